#include "export/Download.h"
#include "export/LargeBuffers.h"
#include "library/AcceptedAddress.h"
#include "plugin/RunningJobs.h"

#include <curl/curl.h>
#include <mutex>

namespace
{
    constexpr long connectionTimeoutMs = 20000;
    constexpr long stallSeconds = 20;
    constexpr long maximumRedirects = 5;
    // Large reads from the socket: a long body arrives in far fewer callbacks.
    constexpr long receiveBufferBytes = 512 * 1024;

    struct Transfer
    {
        CURL* curl = nullptr;
        juce::MemoryBlock body;
        size_t received = 0;
        bool refused = false;

        SlowTransferRule slowTransfers;
        juce::uint32 windowStartMs = juce::Time::getMillisecondCounter();
        juce::int64 windowStartBytes = 0;
    };

    // Room for the announced length at once, so a long body is never copied
    // while it grows; without an announcement it grows by half.
    size_t onBody (char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto bytes = size * count;

        if ((juce::int64) (transfer.received + bytes) > maximumDownloadBytes)
        {
            transfer.refused = true;
            return 0;
        }

        if (transfer.received + bytes > transfer.body.getSize())
        {
            curl_off_t announced = -1;
            curl_easy_getinfo (transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            const auto wanted = juce::jmax (transfer.received + bytes,
                                            announced > 0 ? (size_t) announced : transfer.received + transfer.received / 2 + 65536);

            // Large blocks grow in place or by remapping their pages, never
            // through a copy of the whole body; no memory is a failed download.
            try
            {
                transfer.body.setSize (juce::jmin (wanted, (size_t) maximumDownloadBytes));
            }
            catch (const std::bad_alloc&)
            {
                transfer.refused = true;
                return 0;
            }

            adviseHugePages (transfer.body.getData(), transfer.body.getSize());
        }

        std::memcpy (static_cast<char*> (transfer.body.getData()) + transfer.received, data, bytes);
        transfer.received += bytes;
        return bytes;
    }

    int onProgress (void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto now = juce::Time::getMillisecondCounter();
        const auto seconds = (now - transfer.windowStartMs) / 1000.0;
        const auto bytes = (juce::int64) downloaded - transfer.windowStartBytes;

        if (isTooSlow (transfer.slowTransfers, seconds, bytes))
            return 1;

        if (seconds >= transfer.slowTransfers.windowSeconds)
        {
            transfer.windowStartMs = now;
            transfer.windowStartBytes = (juce::int64) downloaded;
        }

        return RunningJobs::shouldStop() ? 1 : 0;
    }

    // One request, redirects not followed: the caller checks each hop.
    CURLcode fetchOnce (Transfer& transfer, const juce::String& address)
    {
        transfer.body.reset();
        transfer.received = 0;
        transfer.windowStartMs = juce::Time::getMillisecondCounter();
        transfer.windowStartBytes = 0;
        curl_easy_setopt (transfer.curl, CURLOPT_URL, address.toRawUTF8());
        return curl_easy_perform (transfer.curl);
    }

    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }
}

bool isTooSlow (const SlowTransferRule& rule, double secondsInWindow, juce::int64 bytesInWindow)
{
    return secondsInWindow >= rule.windowSeconds && bytesInWindow < rule.minimumBytesPerWindow;
}

// The same GET that the framework's URL stream makes with libcurl (20 s to
// connect, up to 5 redirects), driven directly so that the body lands in one
// block without copies, every redirect is checked, a stalled, slow or
// oversized transfer ends, and a plug-in that is going away can stop it at once.
juce::MemoryBlock downloadToMemory (const juce::String& address, SlowTransferRule slowTransfers)
{
    initialiseCurlOnce();

    Transfer transfer;
    transfer.slowTransfers = slowTransfers;
    transfer.curl = curl_easy_init();

    if (transfer.curl == nullptr || RunningJobs::shouldStop())
        return {};

    static const auto userAgent = juce::String ("Kelo/") + JucePlugin_VersionString;

    auto* curl = transfer.curl;
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, connectionTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt (curl, CURLOPT_LOW_SPEED_TIME, stallSeconds);
    curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maximumDownloadBytes);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);

    auto current = withIllegalCharactersEncoded (address);
    auto complete = false;

    for (int hop = 0; hop <= maximumRedirects && isAcceptedAddress (current); ++hop)
    {
        const auto result = fetchOnce (transfer, current);
        long status = 0;
        curl_easy_getinfo (curl, CURLINFO_RESPONSE_CODE, &status);

        // An error page is not the audio that was asked for; a transfer cut
        // off, stalled or refused is no complete file.
        if (result != CURLE_OK || transfer.refused || status >= 400)
            break;

        const char* redirect = nullptr;
        curl_easy_getinfo (curl, CURLINFO_REDIRECT_URL, &redirect);

        if (status >= 300 && redirect != nullptr)
        {
            current = withIllegalCharactersEncoded (juce::String::fromUTF8 (redirect));
            continue;
        }

        complete = true;
        break;
    }

    curl_easy_cleanup (curl);

    if (! complete)
        return {};

    transfer.body.setSize (transfer.received);
    return std::move (transfer.body);
}

#include "export/Download.h"
#include "export/LargeBuffers.h"
#include "library/AcceptedAddress.h"
#include "library/ConnectionRule.h"
#include "plugin/MemoryBudget.h"
#include "plugin/RunningJobs.h"

#include <curl/curl.h>
#include <mutex>

namespace
{
    constexpr long connectionTimeoutMs = 20000;
    constexpr juce::uint32 stallMs = 20000;
    constexpr long maximumRedirects = 5;
    // Large reads from the socket: a long body arrives in far fewer callbacks.
    constexpr long receiveBufferBytes = 512 * 1024;

    struct Transfer
    {
        explicit Transfer (MemoryClaim& claim)  : memory (claim) {}

        CURL* curl = nullptr;
        juce::MemoryBlock body;
        MemoryClaim& memory;
        size_t received = 0;
        bool refused = false;

        // What the connection rule knows of the hop being fetched.
        bool isLocalhostForm = false;
        bool redirectedFromPublic = false;
        bool connectedToPublic = false;

        SlowTransferRule slowTransfers;
        juce::uint32 windowStartMs = juce::Time::getMillisecondCounter();
        juce::int64 windowStartBytes = 0;
        juce::uint32 lastDataMs = juce::Time::getMillisecondCounter();
    };

    // Waits, if it must, for room in the jobs' memory budget; the time spent
    // waiting does not count against the server.
    bool claimMemory (Transfer& transfer, size_t total)
    {
        const auto startMs = juce::Time::getMillisecondCounter();
        const auto claimed = transfer.memory.growTo ((juce::int64) total);
        transfer.windowStartMs += juce::Time::getMillisecondCounter() - startMs;
        return claimed;
    }

    // The block has room for the announced length at once, so a long body is
    // never copied as it grows; its pages hold memory only once written. The
    // budget holds what has arrived, grown by half at a time, so a server
    // that announces much and trickles holds only what it has sent. Without
    // an announcement the block grows by half too (large blocks in place or
    // by remapping their pages).
    size_t onBody (char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto bytes = size * count;
        const auto arrived = transfer.received + bytes;
        const auto grownByHalf = juce::jmin (juce::jmax (arrived, transfer.received + transfer.received / 2 + 65536),
                                             (size_t) maximumDownloadBytes);

        if ((juce::int64) arrived > maximumDownloadBytes)
        {
            transfer.refused = true;
            return 0;
        }

        if ((juce::int64) arrived > transfer.memory.bytes() && ! claimMemory (transfer, grownByHalf))
        {
            transfer.refused = true;
            return 0;
        }

        if (arrived > transfer.body.getSize())
        {
            curl_off_t announced = -1;
            curl_easy_getinfo (transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
            const auto capacity = juce::jmin (juce::jmax (grownByHalf, announced > 0 ? (size_t) announced : (size_t) 0),
                                              (size_t) maximumDownloadBytes);

            // A block that grows may be copied: the old one and its copy
            // both hold what has arrived until then.
            if (transfer.body.getSize() > 0 && ! claimMemory (transfer, transfer.body.getSize() + capacity))
            {
                transfer.refused = true;
                return 0;
            }

            // No memory is a failed download.
            try
            {
                transfer.body.setSize (capacity);
            }
            catch (const std::bad_alloc&)
            {
                transfer.refused = true;
                return 0;
            }

            transfer.memory.shrinkTo ((juce::int64) grownByHalf);
            adviseHugePages (transfer.body.getData(), transfer.body.getSize());
        }

        transfer.lastDataMs = juce::Time::getMillisecondCounter();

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

        if (isTooSlow (transfer.slowTransfers, seconds, bytes) || now - transfer.lastDataMs >= stallMs)
            return 1;

        if (seconds >= transfer.slowTransfers.windowSeconds)
        {
            transfer.windowStartMs = now;
            transfer.windowStartBytes = (juce::int64) downloaded;
        }

        return RunningJobs::shouldStop() ? 1 : 0;
    }

    // Every socket libcurl opens passes the connection rule for the address
    // it is about to connect to, whatever name led there.
    curl_socket_t onOpenSocket (void* context, curlsocktype, curl_sockaddr* address)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto place = placeOf (address->addr);

        if (! mayConnect (place, transfer.isLocalhostForm, transfer.redirectedFromPublic))
            return CURL_SOCKET_BAD;

        transfer.connectedToPublic = place == NetworkPlace::publicNetwork;
        return ::socket (address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // One request, redirects not followed: the caller checks each hop.
    CURLcode fetchOnce (Transfer& transfer, const juce::String& address)
    {
        transfer.body.reset();
        transfer.memory.shrinkTo (0);
        transfer.received = 0;
        transfer.windowStartMs = transfer.lastDataMs = juce::Time::getMillisecondCounter();
        transfer.windowStartBytes = 0;
        transfer.isLocalhostForm = isLocalhostAddress (address);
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
// Stalls are timed here rather than by libcurl, which would count a wait for
// memory against the server.
juce::MemoryBlock downloadToMemory (const juce::String& address, MemoryClaim& memory, SlowTransferRule slowTransfers)
{
    initialiseCurlOnce();

    Transfer transfer (memory);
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
    curl_easy_setopt (curl, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t) maximumDownloadBytes);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETDATA, &transfer);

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
            transfer.redirectedFromPublic = transfer.redirectedFromPublic || transfer.connectedToPublic;
            current = withIllegalCharactersEncoded (juce::String::fromUTF8 (redirect));
            continue;
        }

        complete = true;
        break;
    }

    curl_easy_cleanup (curl);

    if (! complete)
    {
        memory.shrinkTo (0);
        return {};
    }

    transfer.body.setSize (transfer.received);
    memory.shrinkTo ((juce::int64) transfer.received);
    return std::move (transfer.body);
}

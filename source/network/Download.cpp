#include "network/Download.h"
#include "network/AcceptedAddress.h"
#include "network/ConnectionRule.h"
#include "network/ProxyChoice.h"

#include <curl/curl.h>
#include <mutex>

namespace
{
    constexpr long connectionTimeoutMs = 20000;
    constexpr juce::uint32 stallMs = 20000;
    constexpr long maximumRedirects = 5;
    // Large reads from the socket: a long body arrives in far fewer callbacks.
    constexpr long receiveBufferBytes = 512 * 1024;

    void initialiseCurlOnce()
    {
        static std::once_flag once;
        std::call_once (once, [] { curl_global_init (CURL_GLOBAL_DEFAULT); });
    }
}

struct HttpFetcher::Transfer
{
    CURL* curl = nullptr;
    const BodySink* onBody = nullptr;
    juce::int64 received = 0;
    bool refused = false;
    bool ruleRefused = false;       // a connection the rule refused, since the fetch began
    bool tooSlow = false;           // stalled, or slower than the rule
    juce::String contentRange, entityTag, lastModified;
    bool answersWhole = false;      // the answer under way is a 200, whose length is the source's

    // What the connection rule knows of the hop being fetched.
    ProxyEnvironment proxies;
    bool isLocalhostForm = false;
    bool throughProxy = false;
    RedirectChain chain;

    SlowTransferRule slowTransfers;
    const StopFlag* stop = nullptr;
    JobProgress* progress = &uncountedProgress();
    juce::uint32 lastDataMs = 0;

    // The slow-transfer window, over every request of the source: the time
    // spent fetching and the bytes counted up to the mark, a point in the
    // request under way.
    juce::uint32 windowSpentMs = 0;
    juce::int64 windowBytes = 0;
    juce::uint32 markMs = 0;
    juce::int64 markBytes = 0;
};

namespace
{
    using Transfer = HttpFetcher::Transfer;

    size_t onBodyBytes (char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto bytes = size * count;

        if (! (*transfer.onBody) (data, bytes))
        {
            transfer.refused = true;
            return 0;
        }

        transfer.lastDataMs = juce::Time::getMillisecondCounter();
        transfer.received += (juce::int64) bytes;
        transfer.progress->add (JobProgress::Stage::download, (juce::int64) bytes);
        return bytes;
    }

    size_t onHeader (char* data, size_t size, size_t count, void* context)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto line = juce::String::fromUTF8 (data, (int) (size * count));

        const auto value = [&line] { return line.fromFirstOccurrenceOf (":", false, false).trim(); };

        if (line.startsWithIgnoreCase ("HTTP/"))
        {
            transfer.contentRange = transfer.entityTag = transfer.lastModified = {};
            transfer.answersWhole = line.fromFirstOccurrenceOf (" ", false, false).getIntValue() == 200;
        }
        else if (line.startsWithIgnoreCase ("content-range:"))
        {
            transfer.contentRange = value();

            if (const auto range = parseContentRange (transfer.contentRange); range.isValid() && range.total > 0)
                transfer.progress->sourceSizeIs (range.total);
        }
        else if (line.startsWithIgnoreCase ("content-length:") && transfer.answersWhole)
        {
            if (const auto length = value().getLargeIntValue(); length > 0)
                transfer.progress->sourceSizeIs (length);
        }
        else if (line.startsWithIgnoreCase ("etag:"))
            transfer.entityTag = value();
        else if (line.startsWithIgnoreCase ("last-modified:"))
            transfer.lastModified = value();

        return size * count;
    }

    // Counts what came since the mark and moves the mark to now, starting a
    // new window when this one is over: true when it brought too little.
    bool isSourceTooSlow (Transfer& transfer, juce::int64 bytesSinceMark)
    {
        const auto now = juce::Time::getMillisecondCounter();
        const auto seconds = (transfer.windowSpentMs + (now - transfer.markMs)) / 1000.0;
        const auto bytes = transfer.windowBytes + bytesSinceMark;
        const auto windowEnded = seconds >= transfer.slowTransfers.windowSeconds;

        transfer.windowSpentMs = windowEnded ? 0 : transfer.windowSpentMs + (now - transfer.markMs);
        transfer.windowBytes = windowEnded ? 0 : bytes;
        transfer.markMs = now;
        return isTooSlow (transfer.slowTransfers, seconds, bytes);
    }

    int onProgress (void* context, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t)
    {
        auto& transfer = *static_cast<Transfer*> (context);

        if (isSourceTooSlow (transfer, (juce::int64) downloaded - transfer.markBytes)
            || juce::Time::getMillisecondCounter() - transfer.lastDataMs >= stallMs)
        {
            transfer.tooSlow = true;
            return 1;
        }

        transfer.markBytes = (juce::int64) downloaded;
        return transfer.stop->load() ? 1 : 0;
    }

    // Every socket libcurl opens passes the connection rule for the address
    // it is about to connect to, whatever name led there. A hop through a
    // proxy connects only to the proxy, the user's own choice of route; its
    // target was judged before.
    curl_socket_t onOpenSocket (void* context, curlsocktype, curl_sockaddr* address)
    {
        auto& transfer = *static_cast<Transfer*> (context);

        if (! transfer.throughProxy && ! mayConnect (placeOf (address->addr), transfer.isLocalhostForm, transfer.chain))
        {
            transfer.ruleRefused = true;
            return CURL_SOCKET_BAD;
        }

        return ::socket (address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // A connection libcurl keeps and reuses for a later hop opens no socket:
    // the hop may come after a redirect from elsewhere, which the rule no
    // longer lets reach the address it was opened to. So each request is
    // judged again, on the connection it is about to go over, before it is
    // sent. An address that does not read as one is refused.
    int onRequestReady (void* context, char* primaryAddress, char*, int, int)
    {
        auto& transfer = *static_cast<Transfer*> (context);
        const auto place = placeNamedBy (juce::String::fromUTF8 (primaryAddress)).value_or (NetworkPlace::unspecified);

        if (transfer.throughProxy || mayConnect (place, transfer.isLocalhostForm, transfer.chain))
            return CURL_PREREQFUNC_OK;

        transfer.ruleRefused = true;
        return CURL_PREREQFUNC_ABORT;
    }

    // Chooses how the next hop goes, under the rule: false when it may not go.
    // libcurl is told the proxy outright, so that it takes the route judged here.
    bool routeHop (Transfer& transfer, const juce::String& address)
    {
        const auto proxy = chooseProxy (address, transfer.proxies);
        transfer.isLocalhostForm = isLocalhostAddress (address);
        transfer.throughProxy = proxy.isNotEmpty();
        curl_easy_setopt (transfer.curl, CURLOPT_PROXY, proxy.toRawUTF8());
        return ! transfer.throughProxy || mayAskProxyFor (parseAddress (address).host, transfer.chain);
    }

    // Where the hop just fetched was served from: the address connected to,
    // or through a proxy the place its target names (a name it resolved
    // counts as public, the strictest for the hops after it).
    NetworkPlace placeServedFrom (Transfer& transfer, const juce::String& address)
    {
        if (transfer.throughProxy)
            return placeNamedBy (parseAddress (address).host).value_or (NetworkPlace::publicNetwork);

        const char* ip = nullptr;
        curl_easy_getinfo (transfer.curl, CURLINFO_PRIMARY_IP, &ip);
        return placeNamedBy (juce::String::fromUTF8 (ip != nullptr ? ip : "")).value_or (NetworkPlace::publicNetwork);
    }

    // One request, redirects not followed: the caller checks each hop.
    CURLcode fetchOnce (Transfer& transfer, const juce::String& address, const juce::String& range)
    {
        transfer.refused = false;
        transfer.contentRange = transfer.entityTag = transfer.lastModified = {};
        transfer.markMs = transfer.lastDataMs = juce::Time::getMillisecondCounter();
        transfer.markBytes = 0;
        curl_easy_setopt (transfer.curl, CURLOPT_URL, address.toRawUTF8());
        curl_easy_setopt (transfer.curl, CURLOPT_RANGE, range.isEmpty() ? nullptr : range.toRawUTF8());
        return curl_easy_perform (transfer.curl);
    }
}

JobFailure fetchFailure (const FetchEnd& end)
{
    if (end.stopped)            return { FailureReason::cancelled, 0 };
    if (end.addressRefused)     return { FailureReason::addressRefused, 0 };
    if (end.redirectsExceeded)  return { FailureReason::tooManyRedirects, 0 };
    if (end.bodyRefused)        return {};
    if (end.status >= 300)      return { FailureReason::httpStatus, end.status };
    if (end.tooSlow)            return { FailureReason::tooSlow, 0 };
    if (end.outOfMemory)        return { FailureReason::outOfMemory, 0 };
    if (end.status == 0)        return { FailureReason::unreachable, 0 };
    return { FailureReason::interrupted, 0 };
}

bool isTooSlow (const SlowTransferRule& rule, double secondsInWindow, juce::int64 bytesInWindow)
{
    return secondsInWindow >= rule.windowSeconds && bytesInWindow < rule.minimumBytesPerWindow;
}

juce::String rangeValidator (const FetchAnswer& answer)
{
    // An empty strong tag names nothing: a server that sends it for every
    // version of a file would let any of them pass.
    if (answer.entityTag.isNotEmpty() && ! answer.entityTag.startsWith ("W/") && answer.entityTag != "\"\"")
        return answer.entityTag;

    return answer.lastModified;
}

// A server that ignores If-Range, or matches it against one validator while
// another changed, still tells the file apart by what it sends: a validator
// that is not the first answer's is another file, whether or not it was the
// one asked under. One left out is not judged (a 206 need not repeat
// Last-Modified).
bool isSameFile (const FetchAnswer& first, const FetchAnswer& later)
{
    const auto validator = rangeValidator (first);

    return validator.isNotEmpty() && rangeValidator (later) == validator
        && (later.entityTag.isEmpty() || later.entityTag == first.entityTag)
        && (later.lastModified.isEmpty() || later.lastModified == first.lastModified);
}

ContentRange parseContentRange (const juce::String& headerValue)
{
    const auto text = headerValue.trim();

    if (! text.startsWithIgnoreCase ("bytes "))
        return {};

    const auto span = text.substring (6).upToFirstOccurrenceOf ("/", false, false).trim();
    const auto total = text.fromFirstOccurrenceOf ("/", false, false).trim();
    const auto first = span.upToFirstOccurrenceOf ("-", false, false);
    const auto last = span.fromFirstOccurrenceOf ("-", false, false);

    const auto isNumber = [] (const juce::String& s) { return s.isNotEmpty() && s.length() <= 18 && s.containsOnly ("0123456789"); };

    if (! isNumber (first) || ! isNumber (last) || ! (total == "*" || isNumber (total)))
        return {};

    ContentRange range { first.getLargeIntValue(), last.getLargeIntValue(), total == "*" ? -1 : total.getLargeIntValue() };
    return range.isValid() ? range : ContentRange {};
}

// The same GET that the framework's URL stream makes with libcurl (20 s to
// connect, up to 5 redirects), driven directly so that every redirect is
// checked, a stalled or slow transfer ends, and a plug-in that is going away
// can stop it at once.
HttpFetcher::HttpFetcher (const juce::String& address, const StopFlag& stop, SlowTransferRule slowTransfers)
    : transfer (std::make_unique<Transfer>()), current (withIllegalCharactersEncoded (address))
{
    initialiseCurlOnce();
    transfer->slowTransfers = slowTransfers;
    transfer->proxies = readProxyEnvironment();
    transfer->stop = &stop;
    transfer->curl = curl_easy_init();

    if (transfer->curl == nullptr)
        return;

    static const auto userAgent = juce::String ("Kelo/") + JucePlugin_VersionString;

    auto* curl = transfer->curl;
    curl_easy_setopt (curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt (curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt (curl, CURLOPT_USERAGENT, userAgent.toRawUTF8());
    curl_easy_setopt (curl, CURLOPT_CONNECTTIMEOUT_MS, connectionTimeoutMs);
    curl_easy_setopt (curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt (curl, CURLOPT_BUFFERSIZE, receiveBufferBytes);
    curl_easy_setopt (curl, CURLOPT_WRITEFUNCTION, onBodyBytes);
    curl_easy_setopt (curl, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt (curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt (curl, CURLOPT_HEADERDATA, transfer.get());
    curl_easy_setopt (curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt (curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt (curl, CURLOPT_XFERINFODATA, transfer.get());
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETFUNCTION, onOpenSocket);
    curl_easy_setopt (curl, CURLOPT_OPENSOCKETDATA, transfer.get());
    curl_easy_setopt (curl, CURLOPT_PREREQFUNCTION, onRequestReady);
    curl_easy_setopt (curl, CURLOPT_PREREQDATA, transfer.get());
    // routeHop names each hop's proxy; libcurl is not to apply no_proxy again.
    curl_easy_setopt (curl, CURLOPT_NOPROXY, "");
}

void HttpFetcher::countBytesInto (JobProgress& progress) noexcept
{
    transfer->progress = &progress;
}

HttpFetcher::~HttpFetcher()
{
    if (transfer->curl != nullptr)
        curl_easy_cleanup (transfer->curl);
}

FetchAnswer HttpFetcher::fetch (juce::int64 firstByte, juce::int64 lastByte, const BodySink& onBody, const juce::String& ifRange)
{
    FetchAnswer answer;
    FetchEnd end;

    if (transfer->curl == nullptr || transfer->stop->load())
    {
        end.stopped = transfer->stop->load();
        end.outOfMemory = transfer->curl == nullptr;
        answer.failure = fetchFailure (end);
        return answer;
    }

    const auto range = firstByte == 0 && lastByte < 0 ? juce::String()
                                                      : juce::String (firstByte) + "-" + (lastByte >= 0 ? juce::String (lastByte) : juce::String());

    // Bytes of a redirect's own page are not the resource's.
    auto hopBody = juce::int64 (0);
    auto acceptingRedirectPage = true;
    const BodySink sink = [&] (const char* data, size_t size)
    {
        long status = 0;
        curl_easy_getinfo (transfer->curl, CURLINFO_RESPONSE_CODE, &status);
        acceptingRedirectPage = status >= 300 && status < 400;

        if (acceptingRedirectPage || status >= 400)
            return true;

        hopBody += (juce::int64) size;
        return onBody (data, size);
    };
    transfer->onBody = &sink;

    // Sent to every hop; a redirect does not look at it.
    std::unique_ptr<curl_slist, decltype (&curl_slist_free_all)> headers (nullptr, curl_slist_free_all);
    if (ifRange.isNotEmpty() && range.isNotEmpty() && ! ifRange.containsAnyOf ("\r\n"))
        headers.reset (curl_slist_append (nullptr, ("If-Range: " + ifRange).toRawUTF8()));
    curl_easy_setopt (transfer->curl, CURLOPT_HTTPHEADER, headers.get());

    transfer->ruleRefused = transfer->tooSlow = false;

    for (int hop = 0;; ++hop)
    {
        if (hop > maximumRedirects)
        {
            end.redirectsExceeded = true;
            break;
        }

        if (! isAcceptedAddress (current) || ! routeHop (*transfer, current))
        {
            end.addressRefused = true;
            break;
        }

        hopBody = 0;
        const auto startBytes = transfer->received;
        const auto result = fetchOnce (*transfer, current, range);
        curl_easy_getinfo (transfer->curl, CURLINFO_RESPONSE_CODE, &answer.status);

        // A 206 far shorter than asked counts its time, not its bytes: a
        // server that answers each request with a byte is slow however many
        // requests it answers.
        const auto asked = lastByte >= 0 ? lastByte - firstByte + 1 : (juce::int64) -1;
        const auto farShorter = answer.status == 206 && asked > 0 && hopBody * 16 < asked;
        const auto tooSlow = isSourceTooSlow (*transfer, farShorter ? 0 : transfer->received - startBytes - transfer->markBytes);

        if (answer.status < 300 || answer.status >= 400)
            received += transfer->received - startBytes;

        // An error page is not the audio that was asked for; a transfer cut
        // off, stalled or refused is no complete body.
        if (result != CURLE_OK || transfer->refused || answer.status >= 400 || tooSlow)
        {
            end.tooSlow = tooSlow || transfer->tooSlow;
            end.bodyRefused = transfer->refused;
            end.outOfMemory = result == CURLE_OUT_OF_MEMORY;
            break;
        }

        const char* redirect = nullptr;
        curl_easy_getinfo (transfer->curl, CURLINFO_REDIRECT_URL, &redirect);

        if (answer.status >= 300 && redirect != nullptr)
        {
            transfer->chain = afterHop (transfer->chain, placeServedFrom (*transfer, current));
            current = withIllegalCharactersEncoded (juce::String::fromUTF8 (redirect));
            continue;
        }

        curl_off_t announced = -1;
        curl_easy_getinfo (transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        answer.announcedLength = (juce::int64) announced;
        answer.range = parseContentRange (transfer->contentRange);
        answer.entityTag = transfer->entityTag;
        answer.lastModified = transfer->lastModified;
        answer.complete = answer.status < 300 && (announced < 0 || hopBody == (juce::int64) announced);
        break;
    }

    if (! answer.complete)
    {
        end.stopped = transfer->stop->load();
        end.addressRefused = end.addressRefused || transfer->ruleRefused;
        end.status = answer.status;
        answer.failure = fetchFailure (end);
    }

    transfer->onBody = nullptr;
    curl_easy_setopt (transfer->curl, CURLOPT_HTTPHEADER, nullptr);
    return answer;
}

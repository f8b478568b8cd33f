/*
 * Answers HTTP requests from a table of prepared responses, with one thread accepting and one more
 * per connection. The constructor binds and starts the accepting thread; serve() may add or
 * replace routes while it runs. Each connection carries one request: answer() reads it, counts it,
 * looks up its route, works out the range and status, then sends header and body through
 * sendAll(). The routes and the records of requests and bytes are shared between threads under one
 * mutex. The stopping flag ends the loops, so that the destructor can join every thread.
 */
#include "support/LoopbackServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

// Tries the host as IPv4, then as IPv6. If it is neither, or the bind fails, port stays 0, which
// isListening() reports as false, and no thread is started.
LoopbackServer::LoopbackServer (int wantedPort, const juce::String& host)
{
    sockaddr_storage address {};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*> (&address);
    auto* v6 = reinterpret_cast<sockaddr_in6*> (&address);

    if (::inet_pton (AF_INET, host.toRawUTF8(), &v4->sin_addr) == 1)
    {
        v4->sin_family = AF_INET;
        v4->sin_port = htons ((uint16_t) wantedPort);
        length = sizeof (sockaddr_in);
    }
    else if (::inet_pton (AF_INET6, host.toRawUTF8(), &v6->sin6_addr) == 1)
    {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons ((uint16_t) wantedPort);
        length = sizeof (sockaddr_in6);
    }
    else
    {
        return;
    }

    listener = ::socket (address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Lets a fixed port be bound again while connections of an earlier server on it are still in
    // TIME_WAIT.
    const int yes = 1;
    ::setsockopt (listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof (yes));

    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0)
        return;
    ::listen (listener, 512);

    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    // For a wanted port of 0 the system has chosen one, so it is read back from the socket. It is
    // set before the thread starts.
    port = ntohs (address.ss_family == AF_INET ? v4->sin_port : v6->sin6_port);

    acceptor = std::thread ([this] { acceptConnections(); });
}

LoopbackServer::~LoopbackServer()
{
    // The order matters: the flag comes first so that the loops end, and the acceptor is joined
    // before the connections are walked, since it is what adds to that vector.
    stopping = true;
    ::shutdown (listener, SHUT_RDWR);
    if (acceptor.joinable())
        acceptor.join();
    ::close (listener);

    for (auto& connection : connections)
        connection.join();
}

namespace
{
    // What a server tells of a version of a file: its length and a hash of its bytes.
    juce::String entityTagOf (const juce::MemoryBlock& body, juce::int64 length)
    {
        // FNV-1a over the bytes; the type is unsigned so that the multiplication wraps. An empty
        // block keeps the starting value.
        auto hash = (juce::uint64) 14695981039346656037ull;
        for (size_t i = 0; i < body.getSize(); ++i)
            hash = (hash ^ (juce::uint8) body[i]) * 1099511628211ull;

        // The quotes belong to the tag, and If-Range is compared with them included. A body of 5
        // bytes gives "5-" and the hash in hex, inside quotes.
        return "\"" + juce::String (length) + "-" + juce::String::toHexString ((juce::int64) hash) + "\"";
    }
}

void LoopbackServer::serve (const juce::String& path, Response response)
{
    // Tags are made before the route is published, because a Response is constant from then on.
    // For a generated body the length comes from generatedLength, and the hash covers only the
    // stored block.
    if (response.acceptsRanges && response.tellsValidators && response.entityTag.isEmpty() && response.lastModified.isEmpty())
    {
        const auto length = response.generate != nullptr ? response.generatedLength : (juce::int64) response.body.getSize();
        response.entityTag = entityTagOf (response.body, length);

        if (! response.changedBody.isEmpty() && response.changedEntityTag.isEmpty() && response.changedLastModified.isEmpty())
            response.changedEntityTag = entityTagOf (response.changedBody, (juce::int64) response.changedBody.getSize());
    }

    // Replacing a route leaves requests in progress alone: each holds its own shared pointer to
    // the Response it found.
    const std::lock_guard<std::mutex> guard (lock);
    routes[path] = std::make_shared<const Response> (std::move (response));
}

void LoopbackServer::serveFile (const juce::String& path, const juce::File& file, const juce::String& contentType)
{
    Response response;
    // Read once, here: later changes to the file on disk do not reach the route.
    file.loadFileAsData (response.body);
    response.contentType = contentType;
    serve (path, std::move (response));
}

void LoopbackServer::serve (const juce::String& path, const juce::MemoryBlock& body)
{
    Response response;
    if (! body.isEmpty())   // the framework's copy of an empty block calls memcpy with nullptr
        response.body = body;
    serve (path, std::move (response));
}

int LoopbackServer::totalRequests() const
{
    // Paths without a route are included, since answer() counts a request before looking at what
    // it found.
    const std::lock_guard<std::mutex> guard (lock);
    int total = 0;
    for (const auto& entry : requestCounts)
        total += entry.second;
    return total;
}

juce::String LoopbackServer::url (const juce::String& path) const
{
    return "http://localhost:" + juce::String (port) + path;
}

juce::String LoopbackServer::lastRequestFor (const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    // The key is the path without its query; find() is used so that asking adds no entry.
    const auto found = lastRequests.find (path);
    return found == lastRequests.end() ? juce::String() : found->second;
}

int LoopbackServer::requestsFor (const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = requestCounts.find (path);
    return found == requestCounts.end() ? 0 : found->second;
}

void LoopbackServer::acceptConnections()
{
    while (! stopping)
    {
        pollfd waiting { listener, POLLIN, 0 };
        // The timeout of 100 ms lets the loop look at the stopping flag even when no client comes.
        if (::poll (&waiting, 1, 100) <= 0)
            continue;

        const auto connection = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;

        // Browsers open connections ahead of time; idle ones are let go soon.
        timeval patience { 1, 0 };
        ::setsockopt (connection, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));

        const std::lock_guard<std::mutex> guard (lock);
        // The descriptor is closed here, whichever way answer() returns, so answer() itself must
        // not close it. The thread object stays in the vector until the destructor joins it.
        connections.emplace_back ([this, connection] { answer (connection); ::close (connection); });
    }
}

bool LoopbackServer::sendAll (int connection, const void* data, size_t size)
{
    auto* bytes = static_cast<const char*> (data);

    while (size > 0 && ! stopping)
    {
        // MSG_NOSIGNAL makes a client that hung up an error return instead of a SIGPIPE, which
        // would end the test process. One call may take only part of the data, hence the loop.
        const auto sent = ::send (connection, bytes, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        bytes += sent;
        size -= (size_t) sent;
    }

    // False when stopping interrupted the sending; true for an empty block.
    return size == 0;
}

void LoopbackServer::answer (int connection)
{
    std::string request;
    char buffer[4096];

    // The blank line may arrive split over two reads, so the whole text is searched each time. A
    // client that closes or stays silent past the receive timeout is dropped without being
    // counted.
    while (request.find ("\r\n\r\n") == std::string::npos)
    {
        const auto got = ::recv (connection, buffer, sizeof (buffer), 0);
        if (got <= 0)
            return;
        request.append (buffer, (size_t) got);
    }

    const auto firstLine = juce::String (request.substr (0, request.find ("\r\n")));
    // "GET /a?b=1 HTTP/1.1" gives "/a".
    const auto path = firstLine.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false)
                               .upToFirstOccurrenceOf ("?", false, false);

    std::shared_ptr<const Response> route;
    int requestNumber = 0;
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Numbered from 1 under the lock, so simultaneous requests for a path get different
        // numbers; changedBody and faultyRequest depend on that.
        requestNumber = ++requestCounts[path];
        lastRequests[path] = juce::String (request.substr (0, request.find ("\r\n\r\n")));
        const auto found = routes.find (path);
        if (found != routes.end())
            route = found->second;
    }

    static const auto missing = []
    {
        Response notFound;
        notFound.status = 404;
        notFound.body.append ("not found", 9);
        return notFound;
    }();

    const auto& response = route != nullptr ? *route : missing;

    if (response.delayMs > 0)
        juce::Thread::sleep (response.delayMs);

    // A file replaced after the first request.
    const auto changed = requestNumber > 1 && ! response.changedBody.isEmpty();
    const auto& body = changed ? response.changedBody : response.body;
    const auto& entityTag = changed ? response.changedEntityTag : response.entityTag;
    const auto& lastModified = changed ? response.changedLastModified : response.lastModified;

    const auto headerOf = [&request] (const char* name)
    {
        // The line break before the name keeps "Range" from matching inside "If-Range". Case is
        // ignored, and an absent header gives an empty string.
        return juce::String (request).fromFirstOccurrenceOf ("\r\n" + juce::String (name) + ": ", false, true)
                                     .upToFirstOccurrenceOf ("\r\n", false, false);
    };

    // The part of the body asked for, when the route serves parts.
    const auto bodyLength = response.generate != nullptr ? response.generatedLength : (juce::int64) body.getSize();
    auto status = response.status;
    // Both ends are inclusive: 10 bytes are 0 to 9, and an empty body has last = -1, which makes
    // its length 0.
    juce::int64 first = 0, last = bodyLength - 1;
    juce::String rangeHeader;
    const auto asked = headerOf ("Range").fromFirstOccurrenceOf ("bytes=", false, true);
    const auto ifRange = headerOf ("If-Range");
    // An If-Range naming another version makes the range be ignored, and the whole body goes out
    // with 200.
    const auto sameFile = ! response.honoursIfRange || ifRange.isEmpty() || ifRange == entityTag || ifRange == lastModified;
    const auto fault = requestNumber == response.faultyRequest ? response.rangeFault : Response::RangeFault::none;

    if (response.acceptsRanges && status == 200 && asked.isNotEmpty() && sameFile && fault != Response::RangeFault::wholeBody)
    {
        first = asked.upToFirstOccurrenceOf ("-", false, false).getLargeIntValue();
        const auto end = asked.fromFirstOccurrenceOf ("-", false, false);
        // With 100 bytes, "bytes=90-200" becomes 90 to 99 and "bytes=20-" becomes 20 to 99.
        last = juce::jmin (bodyLength - 1, end.isEmpty() ? bodyLength - 1 : end.getLargeIntValue());

        if (response.oneBytePerRange || fault == Response::RangeFault::oneByte)
            last = juce::jmin (last, first);

        // Placed after the one-byte limit so that it overrides it.
        if (fault == Response::RangeFault::wholeRange)
            first = 0, last = bodyLength - 1;

        // A start at or past the end, such as 100 of 100 bytes, gives 416.
        status = first < bodyLength && first <= last ? 206 : 416;
        rangeHeader << "Content-Range: bytes " << first << "-" << last << "/" << bodyLength << "\r\n";
    }

    // Makes the length computed below 0, so a 416 has no body.
    if (status == 416)
        first = 0, last = -1;

    juce::String header;
    header << "HTTP/1.1 " << status << " Status\r\n";
    // Announces the full part, before any stall or cut shortens it, so the client can tell that
    // bytes are missing.
    if (! response.endless && response.tellsLength)
        header << "Content-Length: " << (last - first + 1) << "\r\n";
    header << "Content-Type: " << response.contentType << "\r\nConnection: close\r\n";
    if (response.location.isNotEmpty())
        header << "Location: " << response.location << "\r\n";
    if (response.acceptsRanges)
        header << "Accept-Ranges: bytes\r\n" << (status == 206 ? rangeHeader : juce::String());
    if (entityTag.isNotEmpty())
        header << "ETag: " << entityTag << "\r\n";
    if (lastModified.isNotEmpty())
        header << "Last-Modified: " << lastModified << "\r\n";
    header << response.extraHeaders << "\r\n";

    if (! sendAll (connection, header.toRawUTF8(), header.getNumBytesAsUTF8()))
        return;

    const auto countSent = [this, &path] (juce::int64 bytes)
    {
        const std::lock_guard<std::mutex> guard (lock);
        bytesSent[path] += bytes;
    };

    if (response.generate != nullptr)
    {
        std::vector<char> chunk (1 << 20);

        // Sent in chunks of at most 1 MiB: 2500000 bytes go as two of 1048576 and one of 402848.
        // The stall, close, speed and endless settings below apply to stored bodies only.
        for (auto offset = first; offset <= last && ! stopping;)
        {
            const auto count = (size_t) juce::jmin ((juce::int64) chunk.size(), last + 1 - offset);
            response.generate (offset, chunk.data(), count);

            if (! sendAll (connection, chunk.data(), count))
                return;

            countSent ((juce::int64) count);
            offset += (juce::int64) count;
        }

        return;
    }

    auto toSend = (size_t) (last - first + 1);
    // Negative means no limit, while 0 sends the header alone. When both limits are set the
    // smaller one wins.
    if (response.stallAfterBytes >= 0)  toSend = juce::jmin (toSend, (size_t) response.stallAfterBytes);
    if (response.closeAfterBytes >= 0)  toSend = juce::jmin (toSend, (size_t) response.closeAfterBytes);
    const auto cutShort = status == 206 && (fault == Response::RangeFault::cutShort || fault == Response::RangeFault::stalled);
    // Halved after the limits: a part of 100 bytes sends 50.
    if (cutShort)  toSend /= 2;
    const auto* bodyStart = static_cast<const char*> (body.getData()) + first;

    if (response.endless)
    {
        while (! stopping && sendAll (connection, body.getData(), body.getSize()))
        {
        }
        return;
    }

    if (response.bytesPerSecond > 0)
    {
        // Ten slices a second: 1000 bytes per second gives 100 every 100 ms. The minimum of 1
        // keeps rates below 10 from giving an empty slice, with which the loop would not advance.
        const size_t slice = (size_t) juce::jmax (1, response.bytesPerSecond / 10);
        for (size_t sent = 0; sent < toSend && ! stopping; sent += slice)
        {
            if (! sendAll (connection, bodyStart + sent, juce::jmin (slice, toSend - sent)))
                return;
            juce::Thread::sleep (100);
        }
    }
    else if (! sendAll (connection, bodyStart, toSend))
    {
        return;
    }

    countSent ((juce::int64) toSend);

    // A stalled body keeps the connection open, silent, until the server ends.
    if (response.stallAfterBytes >= 0 || (cutShort && fault == Response::RangeFault::stalled))
        while (! stopping)
            juce::Thread::sleep (50);
}

// Headers and endless bodies are not in this count.
juce::int64 LoopbackServer::bytesSentFor (const juce::String& path) const
{
    const std::lock_guard<std::mutex> guard (lock);
    const auto found = bytesSent.find (path);
    return found != bytesSent.end() ? found->second : 0;
}

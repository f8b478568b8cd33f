#include "support/LoopbackProxy.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    bool sendAll (int connection, const char* bytes, size_t size)
    {
        // send may take fewer bytes than offered, so each round goes on where the last one ended.
        // MSG_NOSIGNAL turns a closed peer into a false result instead of a SIGPIPE that could end
        // the process.
        while (size > 0)
        {
            const auto sent = ::send (connection, bytes, size, MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes += sent;
            size -= (size_t) sent;
        }

        return true;
    }

    // "host:port", "[::1]:port" or "localhost:port", numeric only.
    int connectTo (const juce::String& authority)
    {
        // Splitting at the last colon leaves an IPv6 host whole: "[::1]:8080" gives "[::1]" and
        // "8080", and the brackets then come off because getaddrinfo wants the bare address.
        auto host = authority.upToLastOccurrenceOf (":", false, false);
        const auto port = authority.fromLastOccurrenceOf (":", false, false);

        if (host.startsWithChar ('['))
            host = host.substring (1, host.length() - 1);
        // The lookup below takes numbers only and never asks a name server, so localhost has to be
        // replaced by its address first; other names end in -1.
        if (host == "localhost")
            host = "127.0.0.1";

        addrinfo hints {};
        hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* found = nullptr;

        if (::getaddrinfo (host.toRawUTF8(), port.toRawUTF8(), &hints, &found) != 0)
            return -1;

        auto upstream = ::socket (found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (upstream >= 0 && ::connect (upstream, found->ai_addr, found->ai_addrlen) != 0)
        {
            ::close (upstream);
            upstream = -1;
        }

        ::freeaddrinfo (found);
        return upstream;
    }
}

LoopbackProxy::LoopbackProxy()
{
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    socklen_t length = sizeof (address);

    // The port in address is still 0, so bind picks a free one and getsockname reads it back.
    // SOCK_CLOEXEC keeps the socket out of programs started by this process, which could otherwise
    // hold it open.
    listener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    // Returning here leaves acceptor without a thread, which is why the destructor asks whether it
    // is joinable.
    if (::bind (listener, reinterpret_cast<sockaddr*> (&address), length) != 0 || ::listen (listener, 64) != 0)
        return;

    ::getsockname (listener, reinterpret_cast<sockaddr*> (&address), &length);
    port = ntohs (address.sin_port);
    acceptor = std::thread ([this] { acceptConnections(); });
}

LoopbackProxy::~LoopbackProxy()
{
    // The listener is closed only after the acceptor has ended, so its number cannot be reused
    // while that thread still polls it.
    stopping = true;
    ::shutdown (listener, SHUT_RDWR);
    if (acceptor.joinable())
        acceptor.join();
    ::close (listener);

    // With the acceptor gone nothing adds to connections, so no lock is needed. Holding it here
    // would deadlock with a client thread waiting to record its request.
    for (auto& connection : connections)
        connection.join();
}

juce::String LoopbackProxy::address (const juce::String& scheme) const
{
    return scheme + "://127.0.0.1:" + juce::String (port);
}

juce::StringArray LoopbackProxy::requests() const
{
    const std::lock_guard<std::mutex> guard (lock);
    return asked;
}

void LoopbackProxy::acceptConnections()
{
    while (! stopping)
    {
        // The wait ends after 100 ms at most, so stopping is looked at again even when no client
        // comes.
        pollfd waiting { listener, POLLIN, 0 };
        if (::poll (&waiting, 1, 100) <= 0)
            continue;

        const auto client = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;

        // A client that never sends its request does not hold the proxy up.
        timeval patience { 1, 0 };
        ::setsockopt (client, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof (patience));

        const std::lock_guard<std::mutex> guard (lock);
        // The thread is kept, not detached, so the destructor can wait for it. Closing the client
        // here covers every return from serve.
        connections.emplace_back ([this, client] { serve (client); ::close (client); });
    }
}

namespace
{
    // Exactly count bytes, or false.
    bool receiveAll (int connection, char* bytes, size_t count)
    {
        // recv may give less than asked. A closed connection, an error or the one-second limit set
        // on accept all end in false.
        while (count > 0)
        {
            const auto got = ::recv (connection, bytes, count, 0);
            if (got <= 0)
                return false;
            bytes += got;
            count -= (size_t) got;
        }

        return true;
    }

    // Bytes up to a zero byte, which is read and dropped.
    bool receiveUntilZero (int connection, std::string& text)
    {
        // Reading one byte at a time takes nothing beyond the zero byte: in SOCKS 4a a host name
        // follows the user name directly and must be left for the next call.
        for (char c = 0; receiveAll (connection, &c, 1);)
        {
            if (c == 0)
                return true;
            text += c;
        }

        return false;
    }

    juce::String addressText (int family, const char* bytes)
    {
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop (family, bytes, text, sizeof (text));
        // The brackets keep an IPv6 address apart from the port added after it, as in "[::1]:443".
        return family == AF_INET6 ? "[" + juce::String (text) + "]" : juce::String (text);
    }

    int portOf (const char* bytes)
    {
        // High byte first: 0x01 0xBB is 256 + 187 = 443. The casts keep bytes from 0x80 up from
        // turning negative where char is signed.
        return ((unsigned char) bytes[0] << 8) | (unsigned char) bytes[1];
    }
}

// Reads one SOCKS request, records the host and port it asks for (a name as
// the name, an address as the address), and refuses it.
void LoopbackProxy::refuseSocks (int client, char version)
{
    juce::String target;

    if (version == 4)
    {
        char request[8] = { 4 };   // the version, read already; command, port, address
        // The user name is not recorded, but it has to be read to reach the name behind it.
        std::string user, name;

        if (! receiveAll (client, request + 1, sizeof (request) - 1) || ! receiveUntilZero (client, user))
            return;

        // 4a: an address 0.0.0.x, other than 0.0.0.0, says a name follows.
        const auto namedLater = request[4] == 0 && request[5] == 0 && request[6] == 0 && request[7] != 0;
        if (namedLater && ! receiveUntilZero (client, name))
            return;

        target = (namedLater ? juce::String (name) : addressText (AF_INET, request + 4)) + ":" + juce::String (portOf (request + 2));
    }
    else
    {
        // The client lists its methods and waits for a choice before it sends the request. Both
        // counts are single bytes, so 255 methods fit, as does a name of 255 bytes after its
        // length byte.
        char count = 0, methods[255], request[4], address[256] = {}, portBytes[2];

        if (! receiveAll (client, &count, 1) || ! receiveAll (client, methods, (unsigned char) count))
            return;

        static constexpr char noAuthentication[] = { 5, 0 };
        if (! sendAll (client, noAuthentication, sizeof (noAuthentication)) || ! receiveAll (client, request, sizeof (request)))
            return;

        const auto type = request[3];
        // Type 1 is an IPv4 address, 4 an IPv6 one, and 3 a name led by its length. An unknown
        // type, a failed read or an empty name leaves 0, and the client is dropped with nothing
        // recorded.
        auto length = type == 1 ? 4 : type == 4 ? 16 : 0;
        if (type == 3 && receiveAll (client, address, 1))
            length = (unsigned char) address[0];

        // A name goes in behind its length byte: "abc" leaves 3 in address[0] and the text from
        // address[1] on. Numeric addresses start at 0.
        if (length == 0 || ! receiveAll (client, address + (type == 3 ? 1 : 0), (size_t) length) || ! receiveAll (client, portBytes, 2))
            return;

        const auto host = type == 3 ? juce::String (address + 1, (size_t) length) : addressText (type == 1 ? AF_INET : AF_INET6, address);
        target = host + ":" + juce::String (portOf (portBytes));
    }

    // Recorded before the client hears the answer, so a test that has its
    // answer reads the request.
    {
        const std::lock_guard<std::mutex> guard (lock);
        asked.add ("SOCKS" + juce::String ((int) version) + " " + target);
    }

    // The second byte of each reply carries the refusal. The zeros stand for an address and port,
    // giving the reply the full length a client waits for.
    static constexpr char refusal4[] = { 0, 0x5b, 0, 0, 0, 0, 0, 0 };
    static constexpr char refusal5[] = { 5, 2, 0, 1, 0, 0, 0, 0, 0, 0 };   // not allowed by the rule set
    if (version == 4)
        sendAll (client, refusal4, sizeof (refusal4));
    else
        sendAll (client, refusal5, sizeof (refusal5));
}

void LoopbackProxy::serve (int client)
{
    std::string head;
    char buffer[16384];

    // A SOCKS request starts with its version byte, an HTTP one with a letter.
    char first = 0;
    // Peeking leaves the byte in the socket, so an HTTP head still arrives whole below; the SOCKS
    // branch takes it off itself.
    if (::recv (client, &first, 1, MSG_PEEK) != 1)
        return;

    if (first == 4 || first == 5)
    {
        ::recv (client, &first, 1, 0);
        refuseSocks (client, first);
        return;
    }

    // The head may come in pieces, and the last read may run past the blank line, so head can also
    // hold the first bytes of a body or tunnel.
    while (head.find ("\r\n\r\n") == std::string::npos)
    {
        const auto got = ::recv (client, buffer, sizeof (buffer), 0);
        if (got <= 0)
            return;
        head.append (buffer, (size_t) got);
    }

    const auto line = juce::String (head.substr (0, head.find ("\r\n")));
    const auto method = line.upToFirstOccurrenceOf (" ", false, false);
    const auto target = line.fromFirstOccurrenceOf (" ", false, false).upToFirstOccurrenceOf (" ", false, false);
    {
        // Recorded before connecting, so a request that ends in the 502 answer is listed too.
        const std::lock_guard<std::mutex> guard (lock);
        asked.add (method + " " + target);
    }

    const auto isTunnel = method == "CONNECT";
    const auto afterScheme = target.fromFirstOccurrenceOf ("http://", false, false);
    const auto authority = isTunnel ? target : afterScheme.upToFirstOccurrenceOf ("/", false, false);
    const auto upstream = isTunnel || target.startsWith ("http://") ? connectTo (authority) : -1;

    if (upstream < 0)
    {
        static constexpr char refusal[] = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        sendAll (client, refusal, sizeof (refusal) - 1);
        return;
    }

    // A tunnel is told it is open; a request goes on in origin form.
    if (isTunnel)
    {
        static constexpr char established[] = "HTTP/1.1 200 Connection established\r\n\r\n";
        sendAll (client, established, sizeof (established) - 1);
        // Bytes behind the CONNECT head already belong to the tunnel, so only the head is removed
        // and the rest is sent upstream.
        head.erase (0, head.find ("\r\n\r\n") + 4);
    }
    else
    {
        // The search drops the slash, so it is put back, and a target with no path becomes "/".
        // Only the request line is replaced; the headers and any body bytes already read stay as
        // they came.
        const auto path = "/" + afterScheme.fromFirstOccurrenceOf ("/", false, false);
        head.replace (0, head.find ("\r\n"), (method + " " + path + " HTTP/1.1").toStdString());
    }

    if (sendAll (upstream, head.data(), head.size()))
    {
        pollfd ends[] = { { client, POLLIN, 0 }, { upstream, POLLIN, 0 } };

        // Copies both ways until either end closes or fails. The 100 ms limit on the wait lets an
        // idle connection notice stopping, so the destructor's join can finish.
        while (! stopping)
        {
            if (::poll (ends, 2, 100) <= 0)
                continue;

            // One end is served per round, the client first; data waiting at the other shows up in
            // the next poll. A hang-up or error also sets revents, and the recv that follows then
            // ends the loop.
            const auto from = (ends[0].revents != 0) ? 0 : 1;
            const auto got = ::recv (ends[from].fd, buffer, sizeof (buffer), 0);

            if (got <= 0 || ! sendAll (ends[1 - from].fd, buffer, (size_t) got))
                break;
        }
    }

    ::close (upstream);
}

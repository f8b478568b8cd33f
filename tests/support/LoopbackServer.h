#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

/** A small HTTP server on loopback (127.0.0.1 unless told) for the download tests: fixed answers per
    path, including error statuses, redirects, slow, stalled and cut-off bodies, a file that
    changes between requests and range requests answered wrongly.
    Serves until destroyed; every connection ends when the server does.
*/
class LoopbackServer
{
public:
    struct Response
    {
        int status = 200;
        juce::MemoryBlock body;
        juce::String contentType = "application/octet-stream";
        juce::String location;          // for redirects
        juce::String extraHeaders;      // whole lines, each ending in CRLF
        int delayMs = 0;                // before the answer
        int stallAfterBytes = -1;       // sends this much of the body, then nothing more
        int closeAfterBytes = -1;       // sends this much of the body, then hangs up
        int bytesPerSecond = 0;         // 0: as fast as possible
        bool endless = false;           // no length announced; the body is sent again and again
        bool tellsLength = true;        // false: no Content-Length, the body ends where the connection does
        bool acceptsRanges = false;     // answers "Range: bytes=a-b" with 206 and its part
        // A body made on the fly, byte by byte from its offset, instead of body:
        // a source of gigabytes that is never stored.
        std::function<void (juce::int64 offset, char* destination, size_t count)> generate;
        juce::int64 generatedLength = 0;

        // Validators, sent when set; a Range request whose If-Range names
        // another one than the body's is answered whole (200), unless the
        // server ignores If-Range. A route that serves ranges and sets
        // neither tells a strong ETag made from its body (and its changed
        // body its own), as real servers do, unless tellsValidators is false.
        juce::String entityTag, lastModified;
        bool honoursIfRange = true;
        bool tellsValidators = true;

        // Not empty: the file was replaced after the first request, and
        // every later request gets this body with these validators.
        juce::MemoryBlock changedBody;
        juce::String changedEntityTag, changedLastModified;

        // One Range request, the faultyRequest-th for the path (1: the
        // first), answered wrongly: its part announced but half of it sent
        // before hanging up, or before falling silent; the whole body (200);
        // a valid 206 of only the first byte asked; or a 206 of the whole body.
        enum class RangeFault { none, cutShort, stalled, wholeBody, oneByte, wholeRange };
        RangeFault rangeFault = RangeFault::none;
        int faultyRequest = 2;
        bool oneBytePerRange = false;   // every Range request is a valid 206 of one byte
    };

    /** Listens on the given port, or on any free one for 0, at a numeric
        address: "127.0.0.1", "127.0.0.2", "::1".
    */
    explicit LoopbackServer (int port = 0, const juce::String& host = "127.0.0.1");
    ~LoopbackServer();

    void serve (const juce::String& path, Response response);
    void serve (const juce::String& path, const juce::MemoryBlock& body);
    void serveFile (const juce::String& path, const juce::File& file, const juce::String& contentType);

    bool isListening() const noexcept  { return port > 0; }

    /** The address of a path on this server, through the accepted "http://localhost" form. */
    juce::String url (const juce::String& path) const;

    int requestsFor (const juce::String& path) const;

    /** Body bytes sent for a path, over all its requests. */
    juce::int64 bytesSentFor (const juce::String& path) const;

    /** Requests for any path. */
    int totalRequests() const;

    int portNumber() const noexcept  { return port; }

    /** The request line and headers of the last request for a path. */
    juce::String lastRequestFor (const juce::String& path) const;

private:
    void acceptConnections();
    void answer (int connection);
    bool sendAll (int connection, const void* data, size_t size);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    std::map<juce::String, std::shared_ptr<const Response>> routes;
    std::map<juce::String, int> requestCounts;
    std::map<juce::String, juce::String> lastRequests;
    std::map<juce::String, juce::int64> bytesSent;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

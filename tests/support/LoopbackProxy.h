#pragma once

#include <juce_core/juce_core.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

/** A small HTTP proxy on 127.0.0.1 for the download tests: tunnels CONNECT and
    forwards absolute-form requests ("GET http://host:port/path"), to a
    numeric address or "localhost" only (anything else is answered 502, so
    no test waits for a resolver). On the same port it hears SOCKS 4, 4a and
    5 requests and refuses them all. Records what every client asked for.
    Serves until destroyed.
*/
class LoopbackProxy
{
public:
    LoopbackProxy();
    ~LoopbackProxy();

    /** The proxy as an environment variable names it: "http://127.0.0.1:port",
        or with another scheme ("socks5://127.0.0.1:port").
    */
    juce::String address (const juce::String& scheme = "http") const;

    /** The request line of every request, as "CONNECT a.example:443" or
        "GET http://localhost:8080/x"; a SOCKS request as "SOCKS5 a.example:443"
        or "SOCKS4 127.0.0.1:443", with a name or the address it was sent.
    */
    juce::StringArray requests() const;

private:
    void acceptConnections();
    void serve (int client);
    void refuseSocks (int client, char version);

    int listener = -1;
    int port = 0;
    std::atomic<bool> stopping { false };
    mutable std::mutex lock;
    juce::StringArray asked;
    std::vector<std::thread> connections;
    std::thread acceptor;
};

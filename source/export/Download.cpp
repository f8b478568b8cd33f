#include "export/Download.h"
#include "plugin/RunningJobs.h"

namespace
{
    constexpr int connectionTimeoutMs = 20000;
    constexpr int maximumRedirects = 5;
    constexpr int chunkBytes = 1 << 16;
}

juce::MemoryBlock downloadToMemory (const juce::String& address)
{
    // Also ends a transfer that delivers (almost) nothing for the same time.
    juce::WebInputStream stream (juce::URL (address), false);
    stream.withConnectionTimeout (connectionTimeoutMs).withNumRedirectsToFollow (maximumRedirects);

    if (! stream.connect (nullptr) || stream.isError())
        return {};

    // An error page is not the audio that was asked for.
    if (stream.getStatusCode() >= 400)
        return {};

    const auto announced = stream.getTotalLength();

    if (announced > maximumDownloadBytes)
        return {};

    juce::MemoryBlock body;
    size_t received = 0;

    while (! stream.isExhausted())
    {
        if (RunningJobs::shouldStop())
            return {};

        // Room for the announced length at once; otherwise grow by half.
        if (received == body.getSize())
            body.setSize (announced > (juce::int64) received ? (size_t) announced
                                                              : received + juce::jmax ((size_t) chunkBytes, received / 2));

        const auto room = (int) juce::jmin ((size_t) chunkBytes, body.getSize() - received);
        const auto got = stream.read (static_cast<char*> (body.getData()) + received, room);

        if (got <= 0)
            break;

        received += (size_t) got;

        if ((juce::int64) received > maximumDownloadBytes)
            return {};
    }

    // A transfer cut off mid-body is no complete file.
    if (stream.isError() || (announced > 0 && (juce::int64) received != announced))
        return {};

    body.setSize (received);
    return body;
}

#include "webview/PageZoom.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    // A saved zoom is "1.25": anything longer is not one.
    constexpr int maximumZoomFileBytes = 16;

    // The steps browsers use, so that a page's zoom feels familiar.
    constexpr double steps[] = { 0.5, 0.67, 0.75, 0.8, 0.9, 1.0, 1.1, 1.25, 1.5, 1.75, 2.0 };

    juce::File zoomFile (const juce::File& settingsFolder)   { return settingsFolder.getChildFile ("PageZoom.txt"); }

    // The file is read on the message thread as an editor opens: whatever
    // stands in its place must neither block (a FIFO) nor be read for long (a
    // device, a huge file). It is opened without blocking and read only when
    // it is a small regular file. The library's guard for regular files sits
    // in a room beside this layer, not below it, so this is done here.
    juce::String readSmallRegularFile (const juce::File& file)
    {
        const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

        if (fd < 0)
            return {};

        juce::String text;
        struct stat status {};

        if (::fstat (fd, &status) == 0 && S_ISREG (status.st_mode) && status.st_size <= maximumZoomFileBytes)
        {
            char bytes[maximumZoomFileBytes];
            auto got = ::read (fd, bytes, sizeof (bytes));

            while (got < 0 && errno == EINTR)
                got = ::read (fd, bytes, sizeof (bytes));

            if (got > 0)
                text = juce::String::fromUTF8 (bytes, (int) got);
        }

        ::close (fd);
        return text;
    }
}

double nextPageZoom (double current, ZoomStep step)
{
    if (step == ZoomStep::reset)
        return 1.0;

    if (step == ZoomStep::in)
    {
        for (const auto candidate : steps)
            if (candidate > current + 0.001)
                return candidate;
        return steps[std::size (steps) - 1];
    }

    for (auto i = std::size (steps); i-- > 0;)
        if (steps[i] < current - 0.001)
            return steps[i];
    return steps[0];
}

std::optional<ZoomStep> readZoomStep (const juce::String& text)
{
    if (text == "in")     return ZoomStep::in;
    if (text == "out")    return ZoomStep::out;
    if (text == "reset")  return ZoomStep::reset;
    return std::nullopt;
}

double readSavedPageZoom (const juce::File& settingsFolder)
{
    const auto text = readSmallRegularFile (zoomFile (settingsFolder)).trim();

    if (! text.containsOnly ("0123456789.") || text.isEmpty())
        return 1.0;

    const auto zoom = text.getDoubleValue();
    return zoom >= steps[0] - 0.001 && zoom <= steps[std::size (steps) - 1] + 0.001 ? zoom : 1.0;
}

void savePageZoom (const juce::File& settingsFolder, double zoom)
{
    // Written whole and renamed into place: another editor reading it meanwhile sees the old or the new.
    settingsFolder.createDirectory();
    zoomFile (settingsFolder).replaceWithText (juce::String (zoom, 2));
}

double shownPageZoom (double userZoom, double screenScale)
{
    return juce::jlimit (0.25, 8.0, userZoom * (screenScale > 0.0 ? screenScale : 1.0));
}

/*
 * Gives out a stream over a descriptor whose file type is checked after opening, so the file
 * checked is the file read even if the path is replaced in between. openRegularFile hands the
 * descriptor and its size to the stream, which closes it when destroyed. isRegularFile asks by
 * path, so its answer holds just for that moment.
 */
#include "library/RegularFile.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
    /** Reads an open regular file through its descriptor, which it owns. */
    class DescriptorInputStream  : public juce::InputStream
    {
    public:
        // The size is fixed at opening: bytes appended later can be read, but getTotalLength and
        // isExhausted do not count them.
        DescriptorInputStream (int fd, juce::int64 size) : descriptor (fd), length (size) {}
        ~DescriptorInputStream() override  { ::close (descriptor); }

        juce::int64 getTotalLength() override  { return length; }
        bool isExhausted() override            { return position >= length; }
        juce::int64 getPosition() override     { return position; }

        bool setPosition (juce::int64 newPosition) override
        {
            position = juce::jlimit ((juce::int64) 0, length, newPosition);
            return true;
        }

        int read (void* destination, int bytes) override
        {
            auto done = 0;

            while (done < bytes)
            {
                // pread takes the position as an argument, so setPosition needs no seek on the
                // descriptor.
                const auto got = ::pread (descriptor, static_cast<char*> (destination) + done, (size_t) (bytes - done), position);

                if (got < 0 && errno == EINTR)
                    continue;

                // End of file and a read error look alike to the caller: a count smaller than
                // asked for.
                if (got <= 0)
                    break;

                done += (int) got;
                position += got;
            }

            return done;
        }

    private:
        int descriptor;
        juce::int64 length;
        juce::int64 position = 0;

        JUCE_DECLARE_NON_COPYABLE (DescriptorInputStream)
    };
}

bool isRegularFile (const juce::File& file)
{
    struct stat status {};
    return file != juce::File() && ::stat (file.getFullPathName().toRawUTF8(), &status) == 0 && S_ISREG (status.st_mode);
}

std::unique_ptr<juce::InputStream> openRegularFile (const juce::File& file)
{
    if (file == juce::File())
        return {};

    // O_NONBLOCK lets a FIFO without a writer open at once, to be turned away below; O_NOCTTY
    // keeps a terminal from becoming the controlling one.
    const auto fd = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);

    if (fd < 0)
        return {};

    struct stat status {};

    if (::fstat (fd, &status) != 0 || ! S_ISREG (status.st_mode))
    {
        ::close (fd);
        return {};
    }

    return std::make_unique<DescriptorInputStream> (fd, (juce::int64) status.st_size);
}

#include "editor/DesktopLaunch.h"

#include <algorithm>
#include <cerrno>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
    void closeDescriptorsFrom (int first)
    {
       #ifdef SYS_close_range
        if (::syscall (SYS_close_range, first, ~0u, 0) == 0)
            return;
       #endif
        for (auto fd = first, last = (int) ::sysconf (_SC_OPEN_MAX); fd < last; ++fd)
            ::close (fd);
    }
}

bool launchDetached (const juce::StringArray& arguments)
{
    if (arguments.isEmpty())
        return false;

    // Everything the child needs is prepared before fork: after it, in a
    // host's multi-threaded process, only exec-safe calls may run.
    std::vector<std::string> storage;
    for (const auto& argument : arguments)
        storage.emplace_back (argument.toStdString());

    std::vector<char*> argv;
    for (auto& argument : storage)
        argv.push_back (argument.data());
    argv.push_back (nullptr);

    const auto child = ::fork();

    if (child < 0)
        return false;

    if (child == 0)
    {
        // The grandchild runs the program; the child exits at once, so the
        // program is adopted by init and never lingers as our zombie.
        ::setsid();

        if (::fork() == 0)
        {
            closeDescriptorsFrom (3);
            ::execvp (argv[0], argv.data());
            ::_exit (127);
        }

        ::_exit (0);
    }

    int status = 0;
    while (::waitpid (child, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED (status) && WEXITSTATUS (status) == 0;
}

bool LaunchAllowance::take (juce::uint32 nowMs)
{
    recentLaunches.erase (std::remove_if (recentLaunches.begin(), recentLaunches.end(),
                                          [this, nowMs] (juce::uint32 t) { return nowMs - t >= windowMs; }),
                          recentLaunches.end());

    if ((int) recentLaunches.size() >= launchesPerWindow)
        return false;

    recentLaunches.push_back (nowMs);
    return true;
}

bool openWithDesktop (const juce::String& addressOrPath)
{
    static LaunchAllowance allowance;   // the message thread is its only user

    return allowance.take (juce::Time::getMillisecondCounter()) && launchDetached ({ "xdg-open", addressOrPath });
}

#include "webview/WebHelperProcess.h"

#include <cerrno>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

JUCE_IMPLEMENT_SINGLETON (WebHelperProcess)

namespace
{
    constexpr auto helperProgramName = "KeloWebHelper";

    juce::File browserDataFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelo").getChildFile ("WebView");
    }

    // The helper must not load the host's libraries: library-path variables
    // stay behind. GTK is told to use X11, where the editor embeds it.
    std::vector<std::string> helperEnvironment()
    {
        std::vector<std::string> result;

        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            if (variable.rfind ("LD_LIBRARY_PATH=", 0) == 0 || variable.rfind ("LD_PRELOAD=", 0) == 0
                || variable.rfind ("GDK_BACKEND=", 0) == 0)
                continue;
            result.push_back (variable);
        }

        result.push_back ("GDK_BACKEND=x11");
        return result;
    }

    std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;
        for (auto& s : strings)
            pointers.push_back (s.data());
        pointers.push_back (nullptr);
        return pointers;
    }
}

WebHelperProcess::~WebHelperProcess()
{
    stop();
    clearSingletonInstance();
}

juce::File WebHelperProcess::findHelperProgram()
{
    Dl_info info {};

    if (::dladdr (reinterpret_cast<void*> (&WebHelperProcess::findHelperProgram), &info) == 0 || info.dli_fname == nullptr)
        return {};

    // In a program, the loader names it by its argv[0], which may be a bare
    // name found through PATH: the kernel knows where it really is.
    const juce::String module (juce::CharPointer_UTF8 (info.dli_fname));
    const auto holder = module.containsChar ('/') ? juce::File (module)
                                                  : juce::File ("/proc/self/exe").getLinkedTarget();
    return holder.getSiblingFile (helperProgramName);
}

bool WebHelperProcess::start()
{
    if (helperPid > 0)
        return true;

    const auto program = findHelperProgram();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! program.existsAsFile())
        return false;

    int down[2], up[2];
    if (::pipe2 (down, O_CLOEXEC) != 0)
        return false;
    if (::pipe2 (up, O_CLOEXEC) != 0)
    {
        ::close (down[0]); ::close (down[1]);
        return false;
    }

    // Prepared before fork: afterwards only exec-safe calls may run.
    std::vector<std::string> arguments { program.getFullPathName().toStdString(), browserDataFolder().getFullPathName().toStdString() };
    auto environment = helperEnvironment();
    auto argv = pointersTo (arguments);
    auto envp = pointersTo (environment);
    const auto parent = ::getpid();

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit (0);

        ::dup2 (down[0], STDIN_FILENO);
        ::dup2 (up[1], STDOUT_FILENO);
       #ifdef SYS_close_range
        ::syscall (SYS_close_range, 3, ~0u, 0);
       #endif
        ::execve (argv[0], argv.data(), envp.data());
        ::_exit (127);
    }

    ::close (down[0]);
    ::close (up[1]);

    if (pid < 0)
    {
        ::close (down[1]); ::close (up[0]);
        return false;
    }

    helperPid = pid;
    startedAtMs = juce::Time::getMillisecondCounter();
    toHelper = down[1];
    fromHelper = up[0];
    ::fcntl (fromHelper, F_SETFL, ::fcntl (fromHelper, F_GETFL) | O_NONBLOCK);
    ::fcntl (toHelper, F_SETFL, ::fcntl (toHelper, F_GETFL) | O_NONBLOCK);

    juce::LinuxEventLoop::registerFdCallback (fromHelper, [this] (int) { readFromHelper(); });
    return true;
}

void WebHelperProcess::closePipesAndReap (bool askToQuit)
{
    juce::LinuxEventLoop::unregisterFdCallback (fromHelper);

    if (askToQuit)
        writeAll (HelperProtocol::frame (0, HelperProtocol::quit, {}));

    ::close (toHelper);
    ::close (fromHelper);
    toHelper = fromHelper = -1;

    // A moment to end on its own (and take its web processes along), then for good.
    for (int i = 0; i < 100 && askToQuit; ++i)
    {
        if (::waitpid (helperPid, nullptr, WNOHANG) == helperPid)
        {
            helperPid = 0;
            break;
        }
        juce::Thread::sleep (10);
    }

    if (helperPid > 0)
    {
        ::kill (-helperPid, SIGKILL);
        ::kill (helperPid, SIGKILL);
        ::waitpid (helperPid, nullptr, 0);
        helperPid = 0;
    }

    incoming.clear();
}

void WebHelperProcess::stop()
{
    stopTimer();
    restartPending = false;

    if (helperPid <= 0)
        return;

    closePipesAndReap (true);

    // Views that are still open learn that their page is gone.
    auto orphans = std::move (handlers);
    handlers.clear();
    pageScripts.clear();
    for (auto& [id, handler] : orphans)
        handler ({ id, HelperProtocol::helperGone, {} });
}

int WebHelperProcess::restartDelayMs (int diedYoungInARow)
{
    if (diedYoungInARow <= 1)
        return 0;

    return juce::jmin (30000, 250 << juce::jmin (diedYoungInARow - 2, 7));
}

// Crashed, killed (out of memory), or speaking nonsense: the open views get
// a new helper, sooner or later.
void WebHelperProcess::helperDied()
{
    if (helperPid <= 0)
        return;

    const auto livedMs = juce::Time::getMillisecondCounter() - startedAtMs;
    closePipesAndReap (false);

    if (handlers.empty())
        return;

    diedYoungInARow = livedMs < 10000 ? diedYoungInARow + 1 : 1;
    restartPending = true;
    startTimer (juce::jmax (1, restartDelayMs (diedYoungInARow)));
}

void WebHelperProcess::restartAfterDeath()
{
    restartPending = false;

    if (handlers.empty() || helperPid > 0)
        return;

    if (! start())
    {
        ++diedYoungInARow;
        restartPending = true;
        startTimer (juce::jmax (1, restartDelayMs (diedYoungInARow)));
        return;
    }

    for (const auto& [id, script] : pageScripts)
        send (id, HelperProtocol::createView, script);

    // Each view loads its page anew in the new helper.
    const auto views = handlers;
    for (const auto& [id, handler] : views)
        if (handlers.count (id) != 0)
            handler ({ id, HelperProtocol::helperRestarted, {} });
}

uint32_t WebHelperProcess::openView (const juce::String& pageScript, FrameHandler handler)
{
    stopTimer();

    if (restartPending)
        restartAfterDeath();

    if (! start())
        return 0;

    const auto id = nextViewId++;
    handlers[id] = std::move (handler);
    pageScripts[id] = pageScript;
    send (id, HelperProtocol::createView, pageScript);

    if (isRunning())
        return id;

    handlers.erase (id);
    pageScripts.erase (id);
    return 0;
}

void WebHelperProcess::closeView (uint32_t viewId)
{
    pageScripts.erase (viewId);

    if (handlers.erase (viewId) == 0)
        return;

    send (viewId, HelperProtocol::destroyView, {});

    if (handlers.empty())
        startTimer (idleTimeoutMs);
}

void WebHelperProcess::send (uint32_t viewId, char command, const juce::String& payload)
{
    const auto bytes = HelperProtocol::frame (viewId, command, payload.toStdString());

    if (bytes.empty())
        return;   // over the protocol's limit: refused whole

    if (helperPid > 0 && ! writeAll (bytes))
        helperDied();
}

// Writes without ever blocking on a helper that is itself waiting for us to
// read: whatever it sends meanwhile is taken in and handled afterwards.
bool WebHelperProcess::writeAll (const std::string& bytes)
{
    size_t done = 0;

    while (done < bytes.size())
    {
        pollfd fds[2] = { { toHelper, POLLOUT, 0 }, { fromHelper, POLLIN, 0 } };

        if (::poll (fds, 2, 5000) <= 0)
            return false;

        if ((fds[1].revents & POLLIN) != 0)
        {
            char buffer[65536];
            const auto got = ::read (fromHelper, buffer, sizeof (buffer));
            if (got > 0)
                incoming.append (buffer, (size_t) got);
        }

        if ((fds[0].revents & (POLLERR | POLLHUP)) != 0)
            return false;

        if ((fds[0].revents & POLLOUT) != 0)
        {
            const auto written = ::write (toHelper, bytes.data() + done, bytes.size() - done);
            if (written < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (written > 0)
                done += (size_t) written;
        }
    }

    if (! incoming.empty())
        juce::MessageManager::callAsync ([] { if (auto* helper = getInstanceWithoutCreating()) helper->dispatchIncoming(); });

    return true;
}

void WebHelperProcess::readFromHelper()
{
    char buffer[65536];

    for (;;)
    {
        const auto got = ::read (fromHelper, buffer, sizeof (buffer));

        if (got > 0)
        {
            incoming.append (buffer, (size_t) got);
            continue;
        }

        if (got == 0 || (errno != EAGAIN && errno != EINTR))
        {
            dispatchIncoming();
            helperDied();
            return;
        }

        break;
    }

    dispatchIncoming();
}

void WebHelperProcess::dispatchIncoming()
{
    HelperProtocol::Frame frame;

    for (;;)
    {
        const auto state = HelperProtocol::readFrame (incoming, frame);

        if (state == HelperProtocol::FrameState::broken)
        {
            helperDied();
            return;
        }

        if (state == HelperProtocol::FrameState::incomplete)
            return;

        const auto found = handlers.find (frame.viewId);
        if (found != handlers.end())
        {
            auto handler = found->second;   // the handler may close its own view
            handler (frame);
        }
    }
}

void WebHelperProcess::timerCallback()
{
    stopTimer();

    if (restartPending)
        restartAfterDeath();
    else if (handlers.empty())
        stop();
}

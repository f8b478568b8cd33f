#include "webview/WebHelperProcess.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <utility>
#include <unistd.h>

extern char** environ;

JUCE_IMPLEMENT_SINGLETON (WebHelperProcess)

namespace
{
    constexpr auto helperProgramName = "KeloWebHelper";

    // What may wait for the pipe, and for how long without any progress,
    // before the helper counts as one that stopped reading: a dead one.
    constexpr size_t maximumQueuedBytes = 2 * (size_t) HelperProtocol::maximumPayload;
    constexpr juce::uint32 maximumWriteStallMs = 10000;

    juce::File browserDataFolder()
    {
        return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory).getChildFile ("Kelo").getChildFile ("WebView");
    }

    // The helper must not load the host's libraries: library-path variables
    // stay behind. GTK is told to use X11, where the editor embeds it, at
    // the window's own pixels: the editor zooms the page to the desktop's scale.
    std::vector<std::string> helperEnvironment()
    {
        std::vector<std::string> result;

        for (auto** entry = environ; *entry != nullptr; ++entry)
        {
            const std::string variable (*entry);
            if (variable.rfind ("LD_LIBRARY_PATH=", 0) == 0 || variable.rfind ("LD_PRELOAD=", 0) == 0
                || variable.rfind ("GDK_BACKEND=", 0) == 0 || variable.rfind ("GDK_SCALE=", 0) == 0
                || variable.rfind ("GDK_DPI_SCALE=", 0) == 0)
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

WebHelperProcess::WebHelperProcess()
{
    writeRetry.retry = [this] { flushOutgoing(); };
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
    // Installed, the program is a link (/usr/bin/kelo) to where it and its
    // helper lie: the helper is beside the file itself.
    const juce::String module (juce::CharPointer_UTF8 (info.dli_fname));
    const auto named = module.containsChar ('/') ? module : juce::String ("/proc/self/exe");
    char resolved[PATH_MAX];

    if (::realpath (named.toRawUTF8(), resolved) == nullptr)
        return {};

    return juce::File (juce::CharPointer_UTF8 (resolved)).getSiblingFile (helperProgramName);
}

bool WebHelperProcess::start()
{
    if (helperPid > 0)
        return true;

    const auto program = findHelperProgram();

    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() || ! program.existsAsFile())
        return false;

    // Towards the helper a socket rather than a pipe: writing to a helper that
    // has died must fail, not raise SIGPIPE in the host.
    int down[2], up[2];
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, down) != 0)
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
    const auto descriptorLimit = (int) ::sysconf (_SC_OPEN_MAX);

    const auto pid = ::fork();

    if (pid == 0)
    {
        ::prctl (PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit (0);

        ::dup2 (down[0], STDIN_FILENO);
        ::dup2 (up[1], STDOUT_FILENO);

        // Kernels before 5.9 have no close_range: every descriptor one by one.
       #ifdef SYS_close_range
        if (::syscall (SYS_close_range, 3, ~0u, 0) != 0)
       #endif
            for (auto fd = 3; fd < descriptorLimit; ++fd)
                ::close (fd);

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
    writeRetry.stopTimer();
    outgoing.clear();
    outgoingSent = 0;
    writeStalledSinceMs = 0;

    // One attempt, never a wait: a helper that cannot take it is killed below.
    if (askToQuit)
    {
        const auto quit = HelperProtocol::frame (0, HelperProtocol::quit, {});
        askToQuit = ::send (toHelper, quit.data(), quit.size(), MSG_NOSIGNAL) == (ssize_t) quit.size();
    }

    ::close (toHelper);
    ::close (fromHelper);
    toHelper = fromHelper = -1;

    // It gets a moment to end on its own (and take its web processes along);
    // the message thread does not wait for it.
    reaper.add (std::exchange (helperPid, 0), askToQuit);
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

namespace
{
    void killHelperGroup (int pid)
    {
        ::kill (-pid, SIGKILL);
        ::kill (pid, SIGKILL);
    }

    bool hasEnded (int pid)
    {
        const auto result = ::waitpid (pid, nullptr, WNOHANG);
        return result == pid || (result < 0 && errno == ECHILD);
    }

    // Reaps what has ended; true when nothing is left.
    template <typename Endings>
    bool reapEnded (Endings& ending)
    {
        ending.erase (std::remove_if (ending.begin(), ending.end(), [] (const auto& e) { return hasEnded (e.pid); }), ending.end());
        return ending.empty();
    }

    template <typename Endings>
    void reapFor (Endings& ending, int milliseconds)
    {
        for (int waited = 0; waited < milliseconds && ! reapEnded (ending); waited += 10)
            juce::Thread::sleep (10);
    }
}

void WebHelperProcess::Reaper::add (int pid, bool askedToQuit)
{
    if (pid <= 0)
        return;

    if (! askedToQuit)
        killHelperGroup (pid);

    ending.push_back ({ pid, juce::Time::getMillisecondCounter() + 1000, ! askedToQuit });
    startTimer (50);
}

void WebHelperProcess::Reaper::timerCallback()
{
    const auto now = juce::Time::getMillisecondCounter();

    for (auto& e : ending)
    {
        if (! e.killed && (juce::int32) (now - e.killAtMs) >= 0)
        {
            killHelperGroup (e.pid);
            e.killed = true;
        }
    }

    if (reapEnded (ending))
        stopTimer();
}

// The framework is shutting down: no timer will come. Helpers still ending
// get a short, bounded moment, then are killed, so that none outlives us.
WebHelperProcess::Reaper::~Reaper()
{
    reapFor (ending, 300);

    for (const auto& e : ending)
        killHelperGroup (e.pid);

    reapFor (ending, 200);
}

int WebHelperProcess::restartDelayMs (int diedYoungInARow)
{
    return HelperProtocol::restartDelayMs (diedYoungInARow);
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

    diedYoungInARow = livedMs < (juce::uint32) HelperProtocol::youngMs ? diedYoungInARow + 1 : 1;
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

void WebHelperProcess::releaseKeptWebProcess()
{
    if (handlers.empty())
        send (0, HelperProtocol::releaseKept, {});
}

bool WebHelperProcess::send (uint32_t viewId, char command, const juce::String& payload)
{
    const auto bytes = HelperProtocol::frame (viewId, command, payload.toStdString());

    if (bytes.empty() || helperPid <= 0)
        return false;   // over the protocol's limit (refused whole), or no helper

    if (outgoing.size() - outgoingSent + bytes.size() > maximumQueuedBytes)
    {
        helperDied();
        return false;
    }

    outgoing += bytes;
    flushOutgoing();
    return true;
}

// Writes what the pipe takes now, and leaves the rest for a moment later.
void WebHelperProcess::flushOutgoing()
{
    while (outgoingSent < outgoing.size())
    {
        const auto written = ::send (toHelper, outgoing.data() + outgoingSent, outgoing.size() - outgoingSent, MSG_NOSIGNAL);

        if (written > 0)
        {
            outgoingSent += (size_t) written;
            writeStalledSinceMs = 0;
            continue;
        }

        if (written < 0 && errno == EINTR)
            continue;

        if (written < 0 && errno == EAGAIN)
            break;

        helperDied();
        return;
    }

    if (outgoingSent == outgoing.size())
    {
        outgoing.clear();
        outgoingSent = 0;
        writeRetry.stopTimer();
        return;
    }

    // A queue that never quite drains must not keep what was sent long ago.
    if (outgoingSent > outgoing.size() / 2)
    {
        outgoing.erase (0, outgoingSent);
        outgoingSent = 0;
    }

    const auto now = juce::Time::getMillisecondCounter();

    if (writeStalledSinceMs == 0)
        writeStalledSinceMs = now;
    else if (now - writeStalledSinceMs > maximumWriteStallMs)
    {
        helperDied();   // it stopped reading
        return;
    }

    if (! writeRetry.isTimerRunning())
        writeRetry.startTimer (5);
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

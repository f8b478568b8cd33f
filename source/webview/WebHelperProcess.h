#pragma once

#include <juce_events/juce_events.h>
#include "webview/HelperProtocol.h"

/** The one web helper process that serves every web view of this process.

    Started on the message thread when the first view needs it (so that it gets
    its parent-death signal when this process ends, not when some worker thread
    does), kept while views come and go, and ended after an idle time without
    views, or when the framework shuts down (the module is unloaded or the
    program ends). Everything here runs on the message thread.
*/
class WebHelperProcess  : public juce::DeletedAtShutdown,
                          private juce::Timer
{
public:
    ~WebHelperProcess() override;

    JUCE_DECLARE_SINGLETON_SINGLETHREADED_MINIMAL (WebHelperProcess)

    /** Called for every frame the helper sends to a view. */
    using FrameHandler = std::function<void (const HelperProtocol::Frame&)>;

    /** Registers a view and creates its page in the helper. Returns 0 when no
        helper can run here (no display, helper program missing or failing).
    */
    uint32_t openView (const juce::String& pageScript, FrameHandler handler);
    void closeView (uint32_t viewId);

    /** Queues a frame for the helper; false when it cannot go (over the
        protocol's limit, or no helper).
    */
    bool send (uint32_t viewId, char command, const juce::String& payload);

    /** No plug-in is left to open an editor: the helper lets go of the web
        process it keeps for the next one (it ends itself after its idle time).
    */
    void releaseKeptWebProcess();

    bool isRunning() const noexcept   { return helperPid > 0; }
    int getProcessId() const noexcept { return helperPid; }

    /** How long a helper without views is kept for the next editor (with
        the web process of the last page, see KeptWebProcess in the helper).
    */
    void setIdleTimeout (int milliseconds)  { idleTimeoutMs = milliseconds; }
    int getIdleTimeout() const noexcept     { return idleTimeoutMs; }

    /** Where the helper program is looked for: beside the module holding this code. */
    static juce::File findHelperProgram();

    /** How long to wait before starting a helper again after it died, given
        how many times in a row it died young. The first comes back at once;
        one that cannot start backs off up to half a minute instead of spinning.
    */
    static int restartDelayMs (int diedYoungInARow);

private:
    WebHelperProcess();

    bool start();
    void stop();
    void helperDied();
    void restartAfterDeath();
    void closePipesAndReap (bool askToQuit);
    void readFromHelper();
    void dispatchIncoming();
    void flushOutgoing();
    void timerCallback() override;

    /** Retries writing what the pipe could not take yet: the message thread
        never waits for the helper.
    */
    struct WriteRetry  : public juce::Timer
    {
        std::function<void()> retry;
        void timerCallback() override  { retry(); }
    };

    /** Ends helpers that were asked to quit or killed, polling without
        waiting: one that has not ended after a second is killed, and every
        one is reaped once it has.
    */
    struct Reaper  : public juce::Timer
    {
        struct Ending { int pid; juce::uint32 killAtMs; bool killed; };
        std::vector<Ending> ending;

        void add (int pid, bool askedToQuit);
        void timerCallback() override;
        ~Reaper() override;
    };

    int helperPid = 0;
    int toHelper = -1, fromHelper = -1;
    std::string incoming;
    std::string outgoing;           // frames not yet taken by the pipe, from outgoingSent on
    size_t outgoingSent = 0;
    juce::uint32 writeStalledSinceMs = 0;
    WriteRetry writeRetry;
    Reaper reaper;
    uint32_t nextViewId = 1;
    std::map<uint32_t, FrameHandler> handlers;
    std::map<uint32_t, juce::String> pageScripts;   // to create each view again in a new helper
    int idleTimeoutMs = 30000;
    bool restartPending = false;
    int diedYoungInARow = 0;
    juce::uint32 startedAtMs = 0;
};

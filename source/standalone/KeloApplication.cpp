/*
 * Runs the standalone program from its start to its quit. The settings have to be described to
 * appProperties before initialise() asks for them, because the window is built on that settings
 * object and goes on using it. So the window always ends before appProperties does, and a
 * requested quit saves the plug-in's state while the window still exists.
 */
#include "standalone/KeloStandaloneWindow.h"

/** The standalone program: one window holding the processor's editor, with
    its position, audio setup and state kept in Kelo.settings.
*/
class KeloApplication  : public juce::JUCEApplication
{
public:
    KeloApplication() = default;

    ~KeloApplication() override
    {
        mainWindow = nullptr;
    }

    const juce::String getApplicationName() override       { return "Kelo"; }
    const juce::String getApplicationVersion() override    { return "3.4.0"; }
    bool moreThanOneInstanceAllowed() override             { return true; }

    void initialise (const juce::String&) override
    {
        juce::PropertiesFile::Options options;
        options.applicationName     = "Kelo";
        options.filenameSuffix      = "settings";
        // The framework would put the folder straight into the home folder on
        // Linux; the per-user application-data folder is where it belongs.
        options.folderName          = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                          .getChildFile ("Kelo").getFullPathName();
        options.osxLibrarySubFolder = "Application Support";
        options.commonToAllUsers    = false;
        options.ignoreCaseOfKeyNames = false;
        options.doNotSave           = false;
        // Each change restarts this delay, so a burst of changes ends in one write, about 3 s
        // after the last.
        options.millisecondsBeforeSaving = 3000;
        options.storageFormat       = juce::PropertiesFile::storeAsXML;
        appProperties.setStorageParameters (options);

        juce::Array<KeloStandaloneWindow::PluginInOuts> channels;
        // The input count comes first: no inputs, two outputs.
        channels.add ({ 0, 2 });

        mainWindow = std::make_unique<KeloStandaloneWindow> (getApplicationName(),
                                                             juce::Colours::black,
                                                             appProperties.getUserSettings(),
                                                             channels);
        mainWindow->setVisible (true);
    }

    void shutdown() override
    {
        mainWindow = nullptr;
    }

    void systemRequestedQuit() override
    {
        // Once quit() has ended the message loop, shutdown() deletes the window and its plug-in
        // holder, so the state is saved before that call.
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        quit();
    }

private:
    juce::ApplicationProperties appProperties;
    // Declared after appProperties, so member destruction too would end the window before the
    // settings it uses.
    std::unique_ptr<KeloStandaloneWindow> mainWindow;
};

juce::JUCEApplicationBase* juce_CreateApplication()
{
    return new KeloApplication();
}

#include <gtest/gtest.h>
#include "standalone/KeloStandaloneWindow.h"
#include "support/MessagePump.h"
#include "support/TemporaryHome.h"

namespace
{
    std::unique_ptr<juce::PropertiesFile> settingsIn (const juce::File& folder)
    {
        juce::PropertiesFile::Options options;
        options.applicationName = "Kelo";
        options.filenameSuffix = "settings";
        options.folderName = folder.getFullPathName();
        options.storageFormat = juce::PropertiesFile::storeAsXML;
        return std::make_unique<juce::PropertiesFile> (options);
    }

    juce::Array<KeloStandaloneWindow::PluginInOuts> stereoOut()
    {
        juce::Array<KeloStandaloneWindow::PluginInOuts> channels;
        channels.add ({ 0, 2 });
        return channels;
    }

    bool anyTextButtonVisible (juce::Component& window)
    {
        for (auto* child : window.getChildren())
            if (dynamic_cast<juce::TextButton*> (child) != nullptr && child->isVisible())
                return true;
        return false;
    }
}

TEST (StandaloneWindow, HidesTheOptionsButtonAndFitsTheEditor)
{
    TemporaryHome home;
    auto settings = settingsIn (home.getFolder());
    KeloStandaloneWindow window ("Kelo", juce::Colours::black, settings.get(), stereoOut());

    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_EQ (window.getBackgroundColour(), juce::Colour (0xff141312));
    EXPECT_FALSE (anyTextButtonVisible (window));

    ASSERT_NE (window.getContentComponent(), nullptr);
    EXPECT_EQ (window.getContentComponent()->getWidth(), 1100);
    EXPECT_EQ (window.getContentComponent()->getHeight(), 700);

    window.setSize (1500, 1000);
    EXPECT_FALSE (anyTextButtonVisible (window));
}

TEST (StandaloneWindow, RestoresItsPositionInsideTheDisplay)
{
    TemporaryHome home;
    const auto area = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea;

    struct PositionCase { int x, y; bool centred; const char* what; };
    const PositionCase cases[] = {
        { -100, -100, true, "nothing saved" },
        { 50, -100, true, "no windowY" },
        { 10000, 10000, false, "far off the screen" },
    };

    for (const auto& c : cases)
    {
        auto settings = settingsIn (home.getFolder());
        settings->setValue ("windowX", c.x);
        settings->setValue ("windowY", c.y);
        KeloStandaloneWindow window ("Kelo", juce::Colours::black, settings.get(), stereoOut());

        if (c.centred)
        {
            EXPECT_EQ (window.getX(), area.getCentreX() - window.getWidth() / 2) << c.what;
            EXPECT_EQ (window.getY(), area.getCentreY() - window.getHeight() / 2) << c.what;
        }
        else
        {
            EXPECT_EQ (window.getRight(), area.getRight()) << c.what;
            EXPECT_EQ (window.getBottom(), area.getBottom()) << c.what;
        }
    }
}

#include "PrefsTestSupport.h"

#include <TaviEditorBase.h>
#include <TaviUpdateCheck.h>

#include <gtest/gtest.h>

namespace
{
// Supplies only the processor reference the editor base takes; it has no editor, buses or state of
// its own.
class SilentProcessor : public juce::AudioProcessor
{
public:
    const juce::String getName() const override { return "Silent"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

// An editor with the Send's design size and prefix; it counts its layouts.
class StandInEditor : public TaviEditorBase
{
public:
    // Defaults are the full design size; the tests expect the opened size to follow the stored
    // scale, for example 480 by 810 at the default half scale gives 240 by 405.
    explicit StandInEditor (juce::AudioProcessor& p, const juce::String& prefix = "send",
                            int w = 480, int h = 810)
        : TaviEditorBase (p, prefix, w, h)
    {
        loadPreferencesAndSize();
        startTimerAndUpdateCheck();
    }

    // Counts layouts so a test can check that opening laid the editor out at least once; the empty
    // timer callback makes ticks do nothing.
    void resized() override { ++layouts; }
    void timerCallback() override {}

    using TaviEditorBase::settingsButton;
    using TaviEditorBase::updateButton;
    int layouts = 0;
};

struct TickedItems
{
    juce::StringArray ticked;
    juce::StringArray all;
};

// Flattens a menu into item texts in menu order, descending into submenus and skipping separators,
// and also keeps the texts of the ticked items.
void collect (const juce::PopupMenu& menu, TickedItems& out)
{
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (item.subMenu != nullptr)
            collect (*item.subMenu, out);
        else if (! item.isSeparator)
        {
            out.all.add (item.text);
            if (item.isTicked)
                out.ticked.add (item.text);
        }
    }
}

class EditorBaseTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No check may reach the network from these tests.
        taviupdate::testing::setVersionFileUrl ("http://127.0.0.1:9/version.txt");
    }

    // Fields are built in declaration order, so the temporary home exists before the GUI and the
    // processor and is destroyed after them.
    tavitest::TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    SilentProcessor processor;
};

TEST_F (EditorBaseTest, OpensAtHalfSizeWithDefaultsTicked)
{
    // Both prefixes are written with their check off, since this test opens a Send and a Sum
    // editor.
    tavitest::writeSettings (home.settingsFile(), { { "sum_checkForUpdates", "0" }, { "send_checkForUpdates", "0" } });
    StandInEditor send (processor);
    EXPECT_EQ (send.getWidth(), 240);
    EXPECT_EQ (send.getHeight(), 405);
    EXPECT_GE (send.layouts, 1);
    // 15 Hz by default gives an interval of 1000 / 15, which is 66 ms in integer division.
    EXPECT_EQ (send.getTimerInterval(), 1000 / 15);
    EXPECT_FALSE (send.isResizable());

    // The Sum's design size of 1900 by 1280 at half scale gives 950 by 640.
    StandInEditor sum (processor, "sum", 1900, 1280);
    EXPECT_EQ (sum.getWidth(), 950);
    EXPECT_EQ (sum.getHeight(), 640);

    TickedItems items;
    collect (send.buildSettingsMenu(), items);
    EXPECT_EQ (items.all, juce::StringArray ({ "50%", "75%", "100%", "15 Hz", "30 Hz", "60 Hz",
                                               "Check for updates", "Email support@northquill.example" }));
    EXPECT_EQ (items.ticked, juce::StringArray ({ "50%", "15 Hz" }));
}

TEST_F (EditorBaseTest, MenuChoicesResizeRestartAndSave)
{
    StandInEditor send (processor);
    // 75% of 480 by 810 is 360 by 607.5.
    send.handleSettingsMenuResult (TaviEditorBase::size75);
    EXPECT_EQ (send.getWidth(), 360);
    EXPECT_EQ (send.getHeight(), 608) << "607.5 rounds to the even neighbour";
    EXPECT_FLOAT_EQ (taviupdate::loadUiPrefs ("send", 0.5f, 15, true).uiScale, 0.75f);
    EXPECT_FLOAT_EQ (taviupdate::loadUiPrefs ("sum", 0.5f, 15, true).uiScale, 0.5f) << "the other editor's key is untouched";

    send.handleSettingsMenuResult (TaviEditorBase::refresh60);
    EXPECT_EQ (send.getTimerInterval(), 1000 / 60);
    EXPECT_EQ (taviupdate::loadUiPrefs ("send", 0.5f, 15, true).refreshHz, 60);

    send.handleSettingsMenuResult (TaviEditorBase::checkForUpdatesItem);
    EXPECT_FALSE (send.getCheckForUpdates());
    EXPECT_FALSE (taviupdate::loadUiPrefs ("send", 0.5f, 15, true).checkForUpdates);

    // An unchanged modification time shows that a dismissed menu (0) and an unknown id (999) write
    // no preferences.
    const auto before = home.settingsFile().getLastModificationTime();
    send.handleSettingsMenuResult (0); // dismissed
    send.handleSettingsMenuResult (999);
    EXPECT_EQ (send.getWidth(), 360);
    EXPECT_EQ (home.settingsFile().getLastModificationTime(), before);

    TickedItems items;
    collect (send.buildSettingsMenu(), items);
    EXPECT_EQ (items.ticked, juce::StringArray ({ "75%", "60 Hz" }));
}

struct StoredCase
{
    const char* scale;
    const char* rate;
    int width, height, timerMs;
    const char* tickedSize; // "" when no size item is ticked
    const char* note;
};

TEST_F (EditorBaseTest, StoredValuesAreUsedUnlessAbsurd)
{
    // Each width and height is the stored scale times 1900 by 1280 once clamped, and each timer is
    // 1000 divided by the clamped rate: 0 and -5 become 10 Hz and 100 ms, 100000 becomes 120 Hz
    // and 8 ms, scale 0 becomes 0.25 (475 by 320), 1e30 becomes 2 (3800 by 2560).
    const StoredCase cases[] = {
        { "0.6", "20", 1140, 768, 50, "", "ordinary values outside the menu are kept" },
        { "0.3", "0", 570, 384, 100, "", "rate 0 is pulled up to 10 Hz, the timer keeps running" },
        { "0", "-5", 475, 320, 100, "", "an absurd scale is clamped, not used" },
        { "0.75", "100000", 1425, 960, 8, "75%", "an absurd rate is pulled down to 120 Hz" },
        { "0.5", "100", 950, 640, 10, "50%", "a fast but sensible rate is kept" },
        { "nan", "15", 950, 640, 66, "50%", "not a number falls back to the default" },
        { "1e30", "30", 3800, 2560, 33, "", "a huge scale is clamped" },
        { "1.0", "60", 1900, 1280, 16, "100%", "a menu value ticks its item" },
    };
    for (const auto& c : cases)
    {
        tavitest::writeSettings (home.settingsFile(), { { "sum_uiScale", c.scale }, { "sum_refreshHz", c.rate },
                                                        { "sum_checkForUpdates", "0" } });
        StandInEditor sum (processor, "sum", 1900, 1280);
        EXPECT_EQ (sum.getWidth(), c.width) << c.note;
        EXPECT_EQ (sum.getHeight(), c.height) << c.note;
        EXPECT_EQ (sum.getTimerInterval(), c.timerMs) << c.note;

        TickedItems items;
        collect (sum.buildSettingsMenu(), items);
        juce::StringArray sizesTicked;
        // Only the size items are compared, so a ticked rate item does not affect this check.
        for (auto* size : { "50%", "75%", "100%" })
            if (items.ticked.contains (size))
                sizesTicked.add (size);
        EXPECT_EQ (sizesTicked.joinIntoString (","), juce::String (c.tickedSize)) << c.note;
    }
}

TEST_F (EditorBaseTest, UpdateButtonFollowsTheCachedVersion)
{
    tavitest::writeSettings (home.settingsFile(), { { "send_checkForUpdates", "0" } });
    {
        StandInEditor send (processor);
        EXPECT_FALSE (send.updateButton.isVisible());
        EXPECT_TRUE (send.settingsButton.isVisible());
        EXPECT_EQ (send.settingsButton.getButtonText(), juce::String::charToString (0x2699));
    }

    // latestKnownVersion is the cached version; the test expects it alone to show the button, with
    // no check running.
    tavitest::writeSettings (home.settingsFile(), { { "send_checkForUpdates", "0" }, { "latestKnownVersion", "1.2.0" } });
    StandInEditor send (processor);
    EXPECT_TRUE (send.updateButton.isVisible()) << "a cached newer version shows the button even with the check off";
    EXPECT_EQ (send.updateButton.getButtonText(), "Update Available");
    EXPECT_EQ (send.updateButton.getTooltip(), "A new version of Tavi is available. Click to visit northquill.example.");
}
} // namespace

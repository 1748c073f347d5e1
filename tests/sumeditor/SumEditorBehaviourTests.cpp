// The open Sum editor: its timer feeds the meter and warns once per rising edge of the own-input
// flag; its readout names the knob under the mouse or the knob that last changed.

#include "SumEditorTestSupport.h"

#include <TaviPalette.h>

namespace
{
using namespace sumeditortest;

// Holds the two texts the readout shows, the title and the value. The defaulted equality lets one
// EXPECT_EQ compare both texts together.
struct Readout
{
    std::string title, value;
    bool operator== (const Readout&) const = default;
};

// Lets gtest print a Readout on a mismatch, as "[title | value]", so both texts show in the
// failure message.
std::ostream& operator<< (std::ostream& os, const Readout& r) { return os << "[" << r.title << " | " << r.value << "]"; }

// Reads both readout labels through Access and converts them to std::string, so a Readout compares
// directly with string literals.
Readout readoutOf (TaviSumAudioProcessorEditor& e)
{
    return { Access::readoutTitle (e).getText().toStdString(), Access::readoutValue (e).getText().toStdString() };
}

// The texts the readout shows when no knob is hovered or has just changed. The layout tests check
// that the editor also opens with these texts.
const Readout kIdle { "TAVI SUM", "ready" };

TEST_F (SumEditorTest, HoverNamesTheKnobAndLeavingRestoresTheIdleTexts)
{
    auto& e = open();
    // Hovering shows each knob's display title, such as "LOW CUT" or "OUTPUT". The value is either
    // the parameter's current text or, where the default is fixed, a literal. The default
    // pre-delay of 53 ms reads as 60 ft.
    const struct { const char* id; Readout hover; } cases[] = {
        { "decay", { "DECAY", tavisum::decayValueText (0.3f).toStdString() } },
        { "damping", { "DAMPING", parameter ("damping").getCurrentValueAsText().toStdString() } },
        { "width", { "WIDTH", parameter ("width").getCurrentValueAsText().toStdString() } },
        { "fullness", { "FULLNESS", parameter ("fullness").getCurrentValueAsText().toStdString() } },
        { "lowcut", { "LOW CUT", "100" } },
        { "highcut", { "HIGH CUT", parameter ("highcut").getCurrentValueAsText().toStdString() } },
        { "wet", { "OUTPUT", "0.0" } },
        { "maxpredelay", { "MAX PRE-DELAY", "53 ms (max dist 60 ft)" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto* knob = e.findChildWithID (c.id);
        ASSERT_NE (knob, nullptr);
        // The event is made on the knob but is handed to the editor's own mouseEnter, so the
        // editor decides what the readout says.
        e.mouseEnter (mouseEventOn (*knob));
        EXPECT_EQ (readoutOf (e), c.hover);
        e.mouseExit (mouseEventOn (*knob));
        // Every exit must restore the idle texts, so each case starts from idle.
        EXPECT_EQ (readoutOf (e), kIdle);
    }
}

TEST_F (SumEditorTest, AValueChangeShowsTheKnobsIdAndItsNewText)
{
    auto& e = open();
    auto& preDelay = Access::preDelaySlider (e);
    e.mouseEnter (mouseEventOn (preDelay));
    // A change made while the mouse is over the knob shows the upper-cased component ID
    // ("MAXPREDELAY"), not the hover title. Leaving after the change still restores idle.
    preDelay.setValue (100.0, juce::sendNotificationSync);
    EXPECT_EQ (readoutOf (e), (Readout { "MAXPREDELAY", "100 ms (max dist 113 ft)" }));
    e.mouseExit (mouseEventOn (preDelay));
    EXPECT_EQ (readoutOf (e), kIdle);

    // No knob is hovered here, yet the readout still follows each change. The cast assumes the
    // child found by this ID is a Slider.
    auto* wet = e.findChildWithID ("wet");
    static_cast<juce::Slider*> (wet)->setValue (-6.5, juce::sendNotificationSync);
    EXPECT_EQ (readoutOf (e), (Readout { "WET", "-6.5" }));

    auto* lowcut = e.findChildWithID ("lowcut");
    static_cast<juce::Slider*> (lowcut)->setValue (250.0, juce::sendNotificationSync);
    EXPECT_EQ (readoutOf (e), (Readout { "LOWCUT", "250" }));
}

TEST_F (SumEditorTest, HostAutomationOfAKnobUpdatesTheReadoutButTypeDoesNot)
{
    auto& e = open();
    auto& decay = parameter ("decay");
    // Automation arriving through the parameter updates the readout the same way a knob change
    // does.
    decay.setValueNotifyingHost (0.8f);
    EXPECT_EQ (readoutOf (e), (Readout { "DECAY", tavisum::decayValueText (0.8f).toStdString() }));

    // Returns the readout to idle, so the next checks can show that type, character and bypass
    // changes leave it untouched.
    e.resetReadout();
    parameter ("type").setValueNotifyingHost (0.0f);
    parameter ("character").setValueNotifyingHost (1.0f);
    parameter ("bypass").setValueNotifyingHost (1.0f);
    EXPECT_EQ (readoutOf (e), kIdle);
}

TEST_F (SumEditorTest, DoubleClickReturnsAKnobToItsDefault)
{
    auto& e = open();
    auto* width = static_cast<juce::Slider*> (e.findChildWithID ("width"));
    width->setValue (0.2, juce::sendNotificationSync);
    ASSERT_TRUE (width->isDoubleClickReturnEnabled());
    // Setting the double-click return value stands in for a double-click. Width's default is
    // normalised 1.0, and the readout reports the change like any other.
    width->setValue (width->getDoubleClickReturnValue(), juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter ("width").getValue(), 1.0f);
    EXPECT_EQ (readoutOf (e), (Readout { "WIDTH", parameter ("width").getCurrentValueAsText().toStdString() }));
}

TEST_F (SumEditorTest, HoveringAnythingButAKnobLeavesTheReadoutAlone)
{
    auto& e = open();
    // Puts arbitrary text in the readout, so any overwrite caused by an enter or exit on these
    // components would show.
    e.updateReadout ("KEPT", "as is");
    for (juce::Component* c : std::initializer_list<juce::Component*> {
             &Access::bypassButton (e), &Access::settingsButton (e), &Access::updateButton (e),
             &Access::typeSelector (e), &Access::display (e), &Access::outputMeter (e), &e })
    {
        e.mouseEnter (mouseEventOn (*c));
        e.mouseExit (mouseEventOn (*c));
        EXPECT_EQ (readoutOf (e), (Readout { "KEPT", "as is" }));
    }
}

TEST_F (SumEditorTest, TimerTickFeedsTheOutputMeter)
{
    auto& e = open();
    for (float level : { -12.0f, -100.0f, 3.5f })
    {
        // Each tick copies the processor's level to the meter unchanged, including -100 dB and
        // values above 0 dB.
        processor->outputLevelDb = level;
        e.timerCallback();
        EXPECT_FLOAT_EQ (Access::outputMeter (e).getLevelDb(), level);
    }
}

TEST_F (SumEditorTest, TimerRepaintsFollowHostTypeChanges)
{
    // Full scale makes the selector 460 wide, so its four segments are 115 wide each. x = 121
    // therefore falls just inside the second segment, which must turn violet once the tick picks
    // up the host's type change.
    auto& e = openAtScale (1.0f);
    parameter ("type").setValueNotifyingHost (1.0f / 3.0f);
    e.timerCallback();
    EXPECT_EQ (Access::display (e).currentScene().typeIndex, 1);
    const auto image = uitest::render (Access::typeSelector (e), juce::Colours::black);
    EXPECT_TRUE (uitest::coloursNear (image.getPixelAt (115 + 6, 35), tavi::kViolet, 1));
}

//==============================================================================
// The own-input warning opens real (modal) message boxes, so these run with windows. The default
// look-and-feel builds the boxes, so it records what each box was asked to show.
struct RecordingLookAndFeel : juce::LookAndFeel_V4
{
    // One recorded alert: every argument the framework passed when it asked for the window.
    struct Box
    {
        juce::String title, message, button1, button2, button3;
        juce::MessageBoxIconType icon;
        int numButtons;
        juce::Component* associated;
    };

    // Records the request and then delegates to the base class, so a real alert window still opens
    // and counts as modal.
    juce::AlertWindow* createAlertWindow (const juce::String& title, const juce::String& message,
                                          const juce::String& button1, const juce::String& button2,
                                          const juce::String& button3, juce::MessageBoxIconType icon,
                                          int numButtons, juce::Component* associated) override
    {
        boxes.push_back ({ title, message, button1, button2, button3, icon, numButtons, associated });
        return juce::LookAndFeel_V4::createAlertWindow (title, message, button1, button2, button3, icon, numButtons, associated);
    }

    std::vector<Box> boxes;
};

class SumEditorWarningTest : public SumEditorTest
{
protected:
    // Must run before open(), so that any box the editor builds goes through the recorder.
    SumEditorWarningTest() { juce::LookAndFeel::setDefaultLookAndFeel (&recorder); }

    // Order matters here. Closing the boxes and destroying the editor both come before the default
    // look-and-feel is cleared, and the recorder member is destroyed only after this body runs.
    ~SumEditorWarningTest() override
    {
        closeWarnings();
        editor.reset();
        juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
    }

    // Counts modal components. Here that means warning boxes still open.
    static int openWarnings() { return juce::ModalComponentManager::getInstance()->getNumModalComponents(); }

    // Deletes whatever modal component sits at index 0 until the manager reports none.
    static void closeWarnings()
    {
        while (auto* box = juce::ModalComponentManager::getInstance()->getModalComponent (0))
            delete box;
    }

    RecordingLookAndFeel recorder;
};

// Every rising edge of the own-input flag warns, unless the previous warning is still open: one
// box at a time.
TEST_F (SumEditorWarningTest, WarnsOnARisingEdgeWhileNoWarningIsOpen)
{
    auto& e = open();
    // Each tick sets the flag and gives the expected open count and the number of boxes recorded
    // so far. Tick 2 is a rising edge and opens a box. Tick 3 stays high, so there is no edge.
    // Tick 5 is an edge, but the first box is still open, so no second box appears.
    const struct { bool detected; int open; size_t shown; } ticks[] = {
        { false, 0, 0 }, { true, 1, 1 }, { true, 1, 1 }, { false, 1, 1 }, { true, 1, 1 }, // the first box still open
    };
    for (size_t i = 0; i < std::size (ticks); ++i)
    {
        SCOPED_TRACE (i);
        processor->inputDetected = ticks[i].detected;
        e.timerCallback();
        EXPECT_EQ (openWarnings(), ticks[i].open);
        EXPECT_EQ (recorder.boxes.size(), ticks[i].shown);
    }

    // The user dismisses it; the next rising edge warns again.
    closeWarnings();
    EXPECT_EQ (openWarnings(), 0);
    // Going low and then high again is needed to make a fresh rising edge. The flag was still true
    // when the box was closed.
    processor->inputDetected = false;
    e.timerCallback();
    processor->inputDetected = true;
    e.timerCallback();
    EXPECT_EQ (openWarnings(), 1);

    ASSERT_EQ (recorder.boxes.size(), 2u);
    // Both boxes share one shape: the title, the editor's warning text, a warning icon, a single
    // "OK" button and no associated component.
    for (const auto& box : recorder.boxes)
    {
        EXPECT_EQ (box.title, "Tavi Sum");
        EXPECT_EQ (box.message, TaviSumAudioProcessorEditor::inputWarningMessage());
        EXPECT_EQ (box.icon, juce::MessageBoxIconType::WarningIcon);
        EXPECT_EQ (box.numButtons, 1);
        EXPECT_EQ (box.button1, "OK");
        EXPECT_EQ (box.associated, nullptr);
    }
}

TEST_F (SumEditorWarningTest, WarningTextIsExact)
{
    const auto text = TaviSumAudioProcessorEditor::inputWarningMessage();
    // Pins the first line, the blank line after it, the presence of the character 0x2014, and the
    // exact closing sentence.
    EXPECT_EQ (text.upToFirstOccurrenceOf ("\n", false, false), "Tavi Sum is receiving audio on its own input.");
    EXPECT_TRUE (text.contains ("input.\n\nSum replaces"));
    EXPECT_TRUE (text.contains (juce::String::charToString (0x2014)));
    EXPECT_TRUE (text.endsWith ("routed to that bus " + juce::String::charToString (0x2014)
                                + " not on a track carrying its own audio."));
}

// The number of alert windows on the desktop, open or not.
int alertWindows()
{
    // Counts AlertWindow instances among the desktop's components, whether or not the modal
    // manager still lists them.
    int count = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        count += dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)) != nullptr ? 1 : 0;
    return count;
}

// An editor opened while audio arrives warns at its first tick; its box closes with it, at once,
// on the message thread. Five openings leave at most one box at any time, and none once the Sum
// is gone.
TEST_F (SumEditorWarningTest, TheWarningClosesWithItsEditorAndNeverPilesUp)
{
    // Set before any editor exists, so each new editor's first tick sees a rising edge.
    processor->inputDetected = true;
    for (int opening = 0; opening < 5; ++opening)
    {
        SCOPED_TRACE (opening);
        auto& e = open();
        e.timerCallback();
        // The second tick, with the flag still high, must not add a box.
        e.timerCallback();
        EXPECT_EQ (openWarnings(), 1);
        EXPECT_EQ (alertWindows(), 1);

        // Destroying the editor must remove its box at once, both from the modal manager and from
        // the desktop.
        editor.reset();
        EXPECT_EQ (openWarnings(), 0) << "closed with its editor";
        EXPECT_EQ (alertWindows(), 0);
    }
    // Five boxes in total: a new editor warns again even though the flag never went low.
    EXPECT_EQ (recorder.boxes.size(), 5u) << "each new editor warns again";

    // After the processor is gone, messages are pumped for 50 ms so that anything posted
    // asynchronously runs before the final checks.
    processor.reset();
    tavitest::pumpMessagesFor (50);
    EXPECT_EQ (openWarnings(), 0);
    EXPECT_EQ (alertWindows(), 0);
}
} // namespace

//==============================================================================
// The editor in a real window: mouse events reach the controls through the framework's own
// dispatch, so the readout hears the knobs' enter and exit and the selector gets its clicks.
class SumEditorWindowTest : public SumEditorTest
{
protected:
    // Takes the editor off the desktop before the base teardown, if it was shown.
    ~SumEditorWindowTest() override
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
    }

    // Opens the editor and gives it a native peer. Raw mouse events injected into that peer then
    // go through the framework's normal dispatch.
    juce::ComponentPeer& showEditor()
    {
        open();
        editor->addToDesktop (0);
        editor->setVisible (true);
        auto* peer = editor->getPeer();
        EXPECT_NE (peer, nullptr);
        return *peer;
    }

    // Injects one mouse event at a position in the peer's coordinates. With a button modifier it
    // acts as a press, and a later event without one acts as the release.
    static void moveMouse (juce::ComponentPeer& peer, juce::Point<int> position, juce::ModifierKeys mods = {})
    {
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), mods,
                               juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                               juce::Time::currentTimeMillis());
    }
};

TEST_F (SumEditorWindowTest, PointingAtKnobsDrivesTheReadout)
{
    auto& peer = showEditor();
    auto& e = *editor;

    // Child bounds are in editor coordinates. These equal peer coordinates because the editor is
    // the top-level component.
    moveMouse (peer, Access::preDelaySlider (e).getBounds().getCentre());
    EXPECT_EQ (readoutOf (e), (Readout { "MAX PRE-DELAY", "53 ms (max dist 60 ft)" }));

    moveMouse (peer, e.findChildWithID ("wet")->getBounds().getCentre());
    EXPECT_EQ (readoutOf (e), (Readout { "OUTPUT", "0.0" }));

    // Over the bypass button the readout goes idle (the knob was left) and stays so.
    moveMouse (peer, Access::bypassButton (e).getBounds().getCentre());
    // Moving from the wet knob onto the button makes the knob's exit reset the readout. Hovering
    // the display afterwards leaves it idle.
    EXPECT_EQ (readoutOf (e), kIdle);
    moveMouse (peer, Access::display (e).getBounds().getCentre());
    EXPECT_EQ (readoutOf (e), kIdle);
}

TEST_F (SumEditorWindowTest, ClickingASegmentSelectsItsTypeAsOneGesture)
{
    auto& peer = showEditor();
    // Records the begin, value and end gesture messages that reach the host.
    HostRecorder host;
    processor->addListener (&host);

    const auto selector = Access::typeSelector (*editor).getBounds();
    // 3/8 of the width lies between 1/4 and 2/4, so the point falls in the second of four
    // segments, which sets type 1/3.
    const auto plate = selector.getTopLeft() + juce::Point<int> (selector.getWidth() * 3 / 8, selector.getHeight() / 2);
    moveMouse (peer, plate);
    moveMouse (peer, plate, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    moveMouse (peer, plate);
    processor->removeListener (&host);

    EXPECT_FLOAT_EQ (parameter ("type").getValue(), 1.0f / 3.0f);
    const int type = parameter ("type").getParameterIndex();
    // Exactly one gesture: begin, a single value of 0.3333, then end, with nothing repeated.
    EXPECT_EQ (host.events, (std::vector<std::string> { "begin " + std::to_string (type),
                                                        "value " + std::to_string (type) + " 0.3333",
                                                        "end " + std::to_string (type) }));
}

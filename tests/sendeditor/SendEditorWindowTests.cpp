// The Send editor in a real window under the virtual display, driven by mouse events through
// its peer: checks that the knobs and the pad are wired to the editor as a user reaches them.

#include "RealWindowSupport.h"
#include "SendEditorTestSupport.h"

using namespace sendeditortest;

namespace
{
// Builds the editor inside a desktop window in its constructor, so the peer already exists when
// each test body runs.
class WindowedSendEditorTest : public ::testing::Test
{
protected:
    WindowedSendEditorTest()
    {
        taviupdate::testing::setVersionFileUrl ("http://127.0.0.1:9/version.txt");
        // Scale 1 makes design coordinates equal window pixels, so positions taken from component
        // bounds can be sent straight to the peer.
        tavitest::writeSettings (home.settingsFile(), { { "send_uiScale", "1" }, { "send_checkForUpdates", "0" } });
        editor = std::make_unique<TaviSendAudioProcessorEditor> (processor);
        editor->addToDesktop (0);
        editor->setVisible (true);
        // Null when no window could be created; every test asserts this before it sends any mouse
        // events.
        peer = editor->getPeer();
    }

    ~WindowedSendEditorTest() override
    {
        // Takes the window down while the editor and the GUI runtime still exist.
        if (editor != nullptr)
            editor->removeFromDesktop();
    }

    // Sends one event through the peer as a real mouse would; down keeps the left button held, so
    // the sequence move, press, held move, release becomes a hover, a press, a drag and a release.
    void mouse (juce::Point<float> at, bool down = false)
    {
        const auto mods = down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, mods,
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    }

    // getBounds is relative to the parent, so this matches window coordinates only for a component
    // placed directly in the editor.
    juce::Point<float> centreOf (juce::Component& c) { return c.getBounds().getCentre().toFloat(); }

    juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }

    tavitest::ClaimsToBeAnApplication claim;
    tavitest::TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    TaviSendProcessor processor;
    std::unique_ptr<TaviSendAudioProcessorEditor> editor;
    juce::ComponentPeer* peer = nullptr;
};
} // namespace

TEST_F (WindowedSendEditorTest, HoveringAKnobNamesItAndLeavingItResetsTheReadout)
{
    ASSERT_NE (peer, nullptr);
    TaviSendEditorInspector ui (*editor);
    // Starts from a point off the knob, so the next move makes the knob receive a mouse enter.
    mouse ({ 5.0f, 700.0f });
    mouse (centreOf (ui.midFreq()));
    EXPECT_EQ (ui.title(), "MID FREQUENCY");
    EXPECT_EQ (ui.value(), param ("midfreq").getCurrentValueAsText());
    // Moving onto the pad puts the readout back to its idle text, because hovering the pad shows
    // nothing of its own.
    mouse (centreOf (ui.pad()));
    EXPECT_EQ (ui.title(), "TAVI SEND");
    EXPECT_EQ (ui.value(), "ready");
}

TEST_F (WindowedSendEditorTest, DraggingTheSendKnobEndsAutoFollowAndDraggingThePadDoesNot)
{
    ASSERT_NE (peer, nullptr);
    TaviSendEditorInspector ui (*editor);
    param ("autofollow").setValueNotifyingHost (1.0f);
    // The tick is called directly so the editor picks up the auto-follow change before the drags
    // start.
    editor->timerCallback();

    // The pad: press, drag to the far wall's centre, release.
    GestureCounter distanceGestures (param ("distance"));
    const auto pad = ui.pad().getBounds().toFloat();
    // A move comes before the press so that the press lands on the pad and the pad captures the
    // drag that follows.
    mouse (pad.getPosition() + juce::Point<float> (160.0f, 200.0f));
    mouse (pad.getPosition() + juce::Point<float> (160.0f, 200.0f), true);
    mouse (pad.getPosition() + juce::Point<float> (160.0f, 24.0f), true);
    mouse (pad.getPosition() + juce::Point<float> (160.0f, 24.0f));
    EXPECT_NEAR (param ("distance").getValue(), 1.0f, 1.0e-3f);
    EXPECT_EQ (distanceGestures.begins, 1);
    EXPECT_EQ (distanceGestures.ends, 1);
    EXPECT_EQ (ui.title(), "DISTANCE / TILT");
    // A pad drag leaves auto-follow on; only the knob drag below turns it off.
    EXPECT_TRUE (param ("autofollow").getValue() > 0.5f);

    // The send knob: a vertical drag upwards.
    const auto knob = centreOf (ui.send());
    mouse (knob);
    mouse (knob, true);
    // Thirty pixels straight up, enough to count as a drag on the send knob.
    mouse (knob - juce::Point<float> (0.0f, 30.0f), true);
    mouse (knob - juce::Point<float> (0.0f, 30.0f));
    EXPECT_FALSE (param ("autofollow").getValue() > 0.5f);
    EXPECT_EQ (ui.autoFollow().getButtonText(), "AUTO OFF");
}

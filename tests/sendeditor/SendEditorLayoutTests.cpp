// Construction and layout of the Send editor: window size, every child's bounds at each scale,
// readout fonts, and how each control is wired to its parameter.

#include "SendEditorTestSupport.h"

#include <NQProperties.h>

using namespace sendeditortest;

namespace
{
// Holds one child's bounds at scale 1.0, with a function that fetches that child from the
// inspector; the scale test derives every expected rectangle from these four numbers through
// scaledLength.
struct Placement
{
    const char* name;
    // Captureless lambdas convert to this plain function pointer, which lets the whole table below
    // be a const array built once.
    juce::Component& (*get) (TaviSendEditorInspector&);
    // Design pixels at scale 1.0, so the 1.0 case expects exactly these values, for example
    // highfreq at 363, 534, 60, 60.
    int x, y, w, h;
};

// The scale test checks every entry at every scale, so a child added to the layout needs a row
// here to be covered.
const Placement kPlacements[] = {
    { "bypass", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.bypass(); }, 300, 40, 76, 34 },
    { "settings", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.settings(); }, 400, 38, 40, 40 },
    { "update", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.update(); }, 170, 6, 130, 20 },
    { "pad", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.pad(); }, 36, 100, 320, 300 },
    { "inputMeter", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.inputMeter(); }, 372, 108, 28, 48 },
    { "outputMeter", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.outputMeter(); }, 410, 108, 28, 48 },
    { "send", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.send(); }, 388, 200, 64, 64 },
    { "gate", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.gate(); }, 388, 320, 64, 64 },
    { "gateLed", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.gateLed(); }, 413, 392, 14, 14 },
    { "toneMode", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.toneMode(); }, 252, 408, 80, 28 },
    { "auto", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.autoFollow(); }, 338, 408, 100, 28 },
    { "lowgain", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.lowGain(); }, 57, 454, 60, 60 },
    { "lowfreq", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.lowFreq(); }, 57, 534, 60, 60 },
    { "midgain", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.midGain(); }, 210, 454, 60, 60 },
    { "midfreq", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.midFreq(); }, 210, 534, 60, 60 },
    { "highgain", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.highGain(); }, 363, 454, 60, 60 },
    { "highfreq", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.highFreq(); }, 363, 534, 60, 60 },
    { "readoutTitle", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.readoutTitle(); }, 44, 626, 180, 30 },
    { "readoutValue", [] (TaviSendEditorInspector& i) -> juce::Component& { return i.readoutValue(); }, 200, 626, 224, 30 },
};

// Rounds a design length at scale s the way the layout must: single precision, halves to even.
int scaledLength (int k, float s)
{
    // The product is taken in float, not double, so expected values match a layout computed in
    // single precision; for example 0.75 × 810 gives 607.5.
    const float product = s * static_cast<float> (k);
    const float floored = std::floor (product);
    const float fraction = product - floored;
    int result = static_cast<int> (floored);
    // A fraction above one half rounds up; exactly one half rounds up only from an odd floor. So
    // 607.5 becomes 608 (607 is odd), 10.5 becomes 10 (10 is even), and 18.75 becomes 19.
    if (fraction > 0.5f || (fraction == 0.5f && (result % 2) != 0))
        ++result;
    return result;
}
} // namespace

TEST_F (SendEditorTest, WindowAndEveryChildFollowTheScale)
{
    // The width is 480 × scale. The height is 810 × scale, so 607.5 becomes 608 at 0.75. The value
    // font of 25 gives 12.5, which becomes 12, at 0.5.
    const struct { float scale; int width, height, titleFont, valueFont; } cases[] = {
        { 0.5f, 240, 405, 8, 12 },   // 25 x 0.5 = 12.5 rounds to the even 12
        { 0.75f, 360, 608, 12, 19 }, // 607.5 rounds to the even 608
        { 1.0f, 480, 810, 16, 25 },  // 16.5 rounds to the even 16
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scale);
        auto& e = open (c.scale);
        EXPECT_EQ (e.getWidth(), c.width);
        EXPECT_EQ (e.getHeight(), c.height);
        // The window cannot be dragged to another size; only the scale passed to open or chosen in
        // the menu sets it.
        EXPECT_FALSE (e.isResizable());
        for (const auto& p : kPlacements)
        {
            SCOPED_TRACE (p.name);
            // Each of x, y, width and height is rounded on its own, so a right edge is not
            // expected to equal the scaled design right edge.
            EXPECT_EQ (p.get (ui()).getBounds(),
                       juce::Rectangle<int> (scaledLength (p.x, c.scale), scaledLength (p.y, c.scale),
                                             scaledLength (p.w, c.scale), scaledLength (p.h, c.scale)));
        }
        // Font heights are compared as exact floats, so the layout must set whole-pixel heights.
        EXPECT_FLOAT_EQ (ui().readoutTitle().getFont().getHeight(), static_cast<float> (c.titleFont));
        EXPECT_FLOAT_EQ (ui().readoutValue().getFont().getHeight(), static_cast<float> (c.valueFont));
        EXPECT_TRUE (ui().readoutTitle().getFont().isBold());
        EXPECT_TRUE (ui().readoutValue().getFont().isBold());
    }
}

TEST_F (SendEditorTest, ThreeQuarterScaleRoundsHalvesToEven)
{
    open (0.75f);
    // These spot checks work the rounding by hand: 413 × 0.75 = 309.75 becomes 310, 392 × 0.75 =
    // 294, and 14 × 0.75 = 10.5 stays 10 because 10 is even. A faulty scaledLength therefore
    // cannot pass both tests.
    EXPECT_EQ (ui().gateLed().getBounds(), juce::Rectangle<int> (310, 294, 10, 10)) << "10.5 rounds to 10";
    // 38 × 0.75 = 28.5 stays 28 because the floor is even; 400 and 40 scale exactly.
    EXPECT_EQ (ui().settings().getBounds(), juce::Rectangle<int> (300, 28, 30, 30));
    // 170 × 0.75 = 127.5 rounds up to 128 from the odd 127, 6 × 0.75 = 4.5 stays 4, and 130 × 0.75
    // = 97.5 becomes 98.
    EXPECT_EQ (ui().update().getBounds(), juce::Rectangle<int> (128, 4, 98, 15));
    // 626 × 0.75 = 469.5 becomes 470, while 30 × 0.75 = 22.5 stays 22.
    EXPECT_EQ (ui().readoutTitle().getBounds(), juce::Rectangle<int> (33, 470, 135, 22));
    // Every pad length is a multiple of 4, so at 0.75 nothing needs rounding.
    EXPECT_EQ (ui().pad().getBounds(), juce::Rectangle<int> (27, 75, 240, 225));
}

TEST_F (SendEditorTest, ChoosingASizeFromTheMenuLaysOutAgain)
{
    auto& e = open (0.5f);
    // After the editor opens at half scale, the size menu result lays it out again at 1.0, so
    // bounds and fonts match the design values without reopening.
    e.handleSettingsMenuResult (TaviEditorBase::size100);
    EXPECT_EQ (e.getWidth(), 480);
    EXPECT_EQ (ui().highFreq().getBounds(), juce::Rectangle<int> (363, 534, 60, 60));
    EXPECT_FLOAT_EQ (ui().readoutValue().getFont().getHeight(), 25.0f);
}

TEST_F (SendEditorTest, KnobsAreRotaryWithTheirAccentsIdsAndTooltips)
{
    open();
    // bipolar is -1 where the knob must carry no bipolar property at all, and otherwise 0 or 1 for
    // the value it must hold.
    const struct { juce::Slider& (TaviSendEditorInspector::*get)(); const char* id; juce::Colour accent; int bipolar; const char* tip; } knobs[] = {
        { &TaviSendEditorInspector::send, "send", tavi::kBrass, -1, "Reverb-feed level only. The cream dot follows the Distance recommendation; turning Level switches Auto off." },
        { &TaviSendEditorInspector::gate, "gate", tavi::kTeal, -1, "Gate: this track only feeds the shared reverb while its own level is above this threshold. Fully down = Off." },
        { &TaviSendEditorInspector::lowGain, "lowgain", tavi::kViolet, 1, "Low shelf boost/cut. The cream dot is the Distance recommendation." },
        { &TaviSendEditorInspector::lowFreq, "lowfreq", tavi::kViolet, 0, "Low shelf or high-pass corner frequency." },
        { &TaviSendEditorInspector::midGain, "midgain", tavi::kBrass, 1, "Mid bell boost/cut. The cream dot is the Distance recommendation." },
        { &TaviSendEditorInspector::midFreq, "midfreq", tavi::kBrass, 0, "Sweep the centre frequency of the mid bell." },
        { &TaviSendEditorInspector::highGain, "highgain", tavi::kPink, 1, "High shelf boost/cut. The cream dot is the Distance recommendation." },
        { &TaviSendEditorInspector::highFreq, "highfreq", tavi::kPink, 0, "High shelf or low-pass corner frequency." },
    };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.id);
        auto& slider = (ui().*k.get)();
        EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_EQ (slider.getComponentID(), k.id);
        // Black is the fallback when no accent is set, so a knob without an accent fails here
        // unless its expected accent is black.
        EXPECT_EQ (nq::accentColourOf (slider, juce::Colours::black), k.accent);
        const auto& bipolar = slider.getProperties()[nq::kBipolar];
        if (k.bipolar < 0)
            EXPECT_TRUE (bipolar.isVoid());
        else
            EXPECT_EQ (static_cast<bool> (bipolar), k.bipolar == 1);
        EXPECT_EQ (slider.getTooltip(), k.tip);
        EXPECT_TRUE (dynamic_cast<TaviKnobLookAndFeel*> (&slider.getLookAndFeel()) != nullptr);

        // Bound to its parameter both ways.
        auto& p = param (k.id);
        // A host-side change to 0.25 normalised must reach the knob through its attachment; the
        // check converts 0.25 to plain units and allows 1e-3 of slack.
        p.setValueNotifyingHost (0.25f);
        EXPECT_NEAR (slider.getValue(), p.convertFrom0to1 (0.25f), 1.0e-3);
    }
}

TEST_F (SendEditorTest, ButtonsMetersAndReadoutStartAsDesigned)
{
    auto& e = open();
    EXPECT_EQ (ui().title(), "TAVI SEND") << "idle readout when Auto Follow is off";
    EXPECT_EQ (ui().value(), "ready");

    const struct { juce::TextButton& (TaviSendEditorInspector::*get)(); const char* text; const char* id; juce::Colour accent; const char* tip; } buttons[] = {
        { &TaviSendEditorInspector::bypass, "Bypass", "bypass", tavi::kPink, "Bypass: stops this track from feeding the shared reverb." },
        { &TaviSendEditorInspector::toneMode, "SHELF", "tonecut", tavi::kPink, "Switch the low/high bands between shelves and 12 dB/oct high/low cuts." },
        { &TaviSendEditorInspector::autoFollow, "AUTO OFF", "autofollow", tavi::kTeal, "Follow Distance automatically for the reverb-feed level and all Source Tone controls." },
    };
    for (const auto& b : buttons)
    {
        SCOPED_TRACE (b.text);
        auto& button = (ui().*b.get)();
        EXPECT_EQ (button.getButtonText(), b.text);
        EXPECT_TRUE (button.getClickingTogglesState());
        EXPECT_EQ (nq::accentColourOf (button, juce::Colours::black), b.accent);
        EXPECT_EQ (button.getTooltip(), b.tip);
        EXPECT_TRUE (dynamic_cast<NQButtonLookAndFeel*> (&button.getLookAndFeel()) != nullptr);
        // Every button starts off, then is driven on by its parameter.
        EXPECT_FALSE (button.getToggleState());
        param (b.id).setValueNotifyingHost (1.0f);
        EXPECT_TRUE (button.getToggleState()) << "follows its parameter";
        // Resetting to 0 leaves the toggle parameters off again for the rest of this test.
        param (b.id).setValueNotifyingHost (0.0f);
    }

    // The settings button's text is a single character made from this code point.
    EXPECT_EQ (ui().settings().getButtonText(), juce::String::charToString (static_cast<juce::juce_wchar> (0x2699)));
    EXPECT_TRUE (ui().settings().isVisible());
    // The test's settings hold no cached newer version, so the update button stays hidden.
    EXPECT_FALSE (ui().update().isVisible()) << "no newer version is cached";

    EXPECT_TRUE (ui().inputMeter().vertical);
    EXPECT_TRUE (ui().outputMeter().vertical);
    EXPECT_FALSE (ui().inputMeter().showMarker);
    EXPECT_EQ (ui().inputMeter().getTooltip(), "Input level (pre send-gain).");
    EXPECT_EQ (ui().outputMeter().getTooltip(), "Output level (dry pass-through).");
    EXPECT_TRUE (ui().gateLed().lit);

    EXPECT_EQ (ui().readoutTitle().getJustificationType(), juce::Justification::centredLeft);
    EXPECT_EQ (ui().readoutValue().getJustificationType(), juce::Justification::centredRight);
    EXPECT_EQ (ui().readoutTitle().findColour (juce::Label::textColourId), tavi::kCreamDim);
    EXPECT_EQ (ui().readoutValue().findColour (juce::Label::textColourId), tavi::kViolet);

    EXPECT_TRUE (e.isOpaque());
    EXPECT_TRUE (dynamic_cast<TaviLookAndFeel*> (&e.getLookAndFeel()) != nullptr);
    // Integer division gives 66 ms, about fifteen refresh ticks per second.
    EXPECT_EQ (e.getTimerInterval(), 1000 / 15);
}

TEST_F (SendEditorTest, CachedNewerVersionShowsTheUpdateButtonAtOnce)
{
    // The settings file is written before the editor exists, so the constructor reads the cached
    // version at once.
    tavitest::writeSettings (home.settingsFile(), { { "send_checkForUpdates", "0" },
                                                    { "latestKnownVersion", "9.9.9" } });
    // The editor is built directly rather than through open(), so no earlier editor has read the
    // settings before this one.
    TaviSendAudioProcessorEditor e (processor);
    EXPECT_TRUE (TaviSendEditorInspector (e).update().isVisible());
}

TEST_F (SendEditorTest, ProcessorCreatesThisEditorAndItClosesCleanly)
{
    // The stored scale of 0.75 is why the created editor is 480 × 0.75 = 360 wide.
    storePrefs (0.75f);
    std::unique_ptr<juce::AudioProcessorEditor> created (processor.createEditorIfNeeded());
    ASSERT_NE (dynamic_cast<TaviSendAudioProcessorEditor*> (created.get()), nullptr);
    EXPECT_EQ (created->getWidth(), 360);
    // Closing with both toggles on exercises the attachments' release before the buttons go.
    param ("tonecut").setValueNotifyingHost (1.0f);
    param ("autofollow").setValueNotifyingHost (1.0f);
    // Telling the processor first lets it drop its pointer to the editor, which is why
    // getActiveEditor is null after the reset.
    processor.editorBeingDeleted (created.get()); // as every wrapper does before deleting it
    created.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);
}

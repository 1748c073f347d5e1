// The Send editor while it is open: refresh tick, recommendation markers, Auto Follow, the
// Shelf/Cut and Auto buttons, and the readout.

#include "SendEditorTestSupport.h"

#include <TaviRecommendations.h>

using namespace sendeditortest;

namespace
{
double ghostOf (juce::Slider& knob)
{
    const auto& v = knob.getProperties()[tavi::kGhostProperty];
    return v.isVoid() ? -1.0 : static_cast<double> (v);
}

// The six recommended tone values for a Distance, in knob order.
std::array<float, 6> toneFor (float distance)
{
    const auto r = tavisend::recommendedTone (distance);
    return { r.lowGain, r.lowFreq, r.midGain, r.midFreq, r.highGain, r.highFreq };
}
} // namespace

TEST_F (SendEditorTest, TickFeedsGateLightMetersAndGateMarker)
{
    auto& e = open();
    processor.gateLedOn = false;
    processor.inputLevelDb = -12.0f;
    processor.outputLevelDb = -3.5f;
    setPlain ("gate", -24.0f);
    e.timerCallback();
    EXPECT_FALSE (ui().gateLed().lit);
    EXPECT_FLOAT_EQ (ui().inputMeter().getLevelDb(), -12.0f);
    EXPECT_FLOAT_EQ (ui().outputMeter().getLevelDb(), -3.5f);
    EXPECT_TRUE (ui().inputMeter().showMarker);
    EXPECT_FLOAT_EQ (ui().inputMeter().markerDb, -24.0f);
    EXPECT_FALSE (ui().outputMeter().showMarker);

    // The light is drawn from what the tick stored.
    const auto image = render (e, "tick_gate_closed_50");
    const auto centre = ui().gateLed().getBounds().getCentre();
    EXPECT_TRUE (near (image.getPixelAt (centre.x, centre.y), tavi::kPink, 2));

    processor.gateLedOn = true;
    setPlain ("gate", -60.0f);
    e.timerCallback();
    EXPECT_TRUE (ui().gateLed().lit);
    EXPECT_FLOAT_EQ (ui().inputMeter().markerDb, -60.0f) << "the marker follows the gate also when it is Off";
}

TEST_F (SendEditorTest, LevelMarkerFollowsDistance)
{
    auto& e = open();
    const struct { float distance, db; } cases[] = { { 0.0f, -6.0f }, { 20.0f, -3.5f }, { 50.0f, -1.1f }, { 100.0f, 2.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.distance);
        setPlain ("distance", c.distance);
        e.timerCallback();
        EXPECT_NEAR (ghostOf (ui().send()), param ("send").convertTo0to1 (c.db), 1.0e-6);
    }
    EXPECT_FLOAT_EQ (plain ("send"), 0.0f) << "Auto Follow off writes nothing";
    EXPECT_DOUBLE_EQ (ghostOf (ui().gate()), -1.0) << "the gate knob never has a marker";
}

TEST_F (SendEditorTest, ToneMarkersFollowDistanceAlsoInCutMode)
{
    auto& e = open();
    EXPECT_NEAR (ghostOf (ui().lowFreq()), param ("lowfreq").convertTo0to1 (toneFor (20.0f)[1]), 1.0e-6)
        << "set at construction";
    setPlain ("tonecut", 1.0f);
    for (const float distance : { 0.0f, 35.0f, 100.0f })
    {
        SCOPED_TRACE (distance);
        setPlain ("distance", distance);
        e.timerCallback();
        const auto tone = toneFor (distance);
        for (int j = 0; j < 6; ++j)
            EXPECT_NEAR (ghostOf (*ui().toneKnob (j)), param (kToneIds[j]).convertTo0to1 (tone[j]), 1.0e-6) << kToneIds[j];
    }
}

TEST_F (SendEditorTest, AutoFollowWritesSnappedRecommendationsWithoutGestures)
{
    auto& e = open();
    setPlain ("autofollow", 1.0f);
    setPlain ("distance", 50.0f);
    std::vector<std::unique_ptr<GestureCounter>> counters;
    for (const char* id : { "send", "lowgain", "lowfreq", "midgain", "midfreq", "highgain", "highfreq" })
        counters.push_back (std::make_unique<GestureCounter> (param (id)));

    e.timerCallback();
    EXPECT_NEAR (plain ("send"), -1.1f, 1.0e-4f);
    const auto tone = toneFor (50.0f);
    for (int j = 0; j < 6; ++j)
    {
        auto& p = param (kToneIds[j]);
        // Stored on the parameter's own step: tenths of a dB, whole Hz.
        EXPECT_FLOAT_EQ (p.getValue(), p.convertTo0to1 (tone[j])) << kToneIds[j];
        const float stored = p.convertFrom0to1 (p.getValue());
        const float step = j % 2 == 0 ? 0.1f : 1.0f;
        EXPECT_NEAR (stored / step, std::round (stored / step), 1.0e-3f) << kToneIds[j] << " on its step";
        EXPECT_NE (stored, tone[j]) << kToneIds[j] << " the unrounded recommendation is not what is stored";
        EXPECT_NEAR (ui().toneKnob (j)->getValue(), p.convertFrom0to1 (p.getValue()), 1.0e-3) << "the knob moved";
    }
    for (const auto& c : counters)
    {
        EXPECT_EQ (c->begins, 0);
        EXPECT_GE (c->changes, 1);
    }
    // Every write moves its knob, which reports it: the readout names the last knob written.
    EXPECT_EQ (ui().title(), "HIGH FREQUENCY");
    EXPECT_EQ (ui().value(), param ("highfreq").getCurrentValueAsText());

    // A host that moves a tone parameter away sees it written back on the next tick.
    setPlain ("midgain", 6.0f);
    e.timerCallback();
    EXPECT_NEAR (plain ("midgain"), param ("midgain").convertFrom0to1 (param ("midgain").convertTo0to1 (tone[2])), 1.0e-4f);

    // A pad change moves the knobs on the next tick.
    auto& pad = ui().pad();
    pad.mouseDown (mouseEventOn (pad, { 80.0f, 138.0f })); // listener point at half scale
    pad.mouseUp (mouseEventOn (pad, { 80.0f, 138.0f }));
    EXPECT_TRUE (param ("autofollow").getValue() > 0.5f) << "the pad leaves Auto Follow on";
    e.timerCallback();
    EXPECT_NEAR (plain ("send"), -6.0f, 1.0e-4f);
}

// Auto Follow writes to the host only where a snapped recommendation differs from the
// parameter: once the parameters hold the recommendations, further ticks write nothing, at any
// Distance; and any difference of one step or more is written back.
TEST_F (SendEditorTest, AutoFollowWritesOnlyWhatDiffers)
{
    auto& e = open();
    setPlain ("autofollow", 1.0f);
    const char* ids[] = { "send", "lowgain", "lowfreq", "midgain", "midfreq", "highgain", "highfreq" };
    std::vector<std::unique_ptr<GestureCounter>> counters;
    for (const char* id : ids)
        counters.push_back (std::make_unique<GestureCounter> (param (id)));
    auto writes = [&counters]
    {
        int n = 0;
        for (const auto& c : counters)
            n += c->changes;
        return n;
    };

    for (const float distance : { 0.0f, 7.3f, 20.0f, 50.0f, 83.9f, 100.0f })
    {
        SCOPED_TRACE (distance);
        setPlain ("distance", distance);
        e.timerCallback();
        EXPECT_GT (writes(), 0) << "the first tick brings the parameters to the recommendations";
        const int afterFirst = writes();
        e.timerCallback();
        e.timerCallback();
        EXPECT_EQ (writes(), afterFirst) << "nothing changed, nothing written";

        // One step away from the snapped recommendation is written back at the next tick.
        for (size_t j = 0; j < counters.size(); ++j)
        {
            SCOPED_TRACE (ids[j]);
            auto& p = param (ids[j]);
            const float snapped = p.convertFrom0to1 (p.getValue());
            const bool frequency = juce::String (ids[j]).endsWith ("freq");
            const float step = frequency ? 1.0f : 0.1f; // whole Hz, tenths of a dB
            const float away = snapped + (snapped + step <= p.getNormalisableRange().end ? step : -step);
            p.setValueNotifyingHost (p.convertTo0to1 (away));
            e.timerCallback();
            EXPECT_FLOAT_EQ (p.convertFrom0to1 (p.getValue()), snapped);
        }
        for (auto& c : counters)
            c->changes = 0;
    }
}

TEST_F (SendEditorTest, OpeningWithAutoFollowOnWritesAtOnce)
{
    setPlain ("autofollow", 1.0f);
    setPlain ("distance", 100.0f);
    open();
    EXPECT_NEAR (plain ("send"), 2.0f, 1.0e-4f) << "before any tick";
    EXPECT_EQ (ui().autoFollow().getButtonText(), "AUTO ON");
    EXPECT_EQ (ui().title(), "HIGH FREQUENCY");
}

TEST_F (SendEditorTest, TurningAutoOnWithTheButtonWritesAtOnce)
{
    open();
    setPlain ("distance", 0.0f);
    ui().autoFollow().setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (param ("autofollow").getValue() > 0.5f);
    EXPECT_EQ (ui().autoFollow().getButtonText(), "AUTO ON");
    EXPECT_NEAR (plain ("send"), -6.0f, 1.0e-4f) << "no tick needed";
    EXPECT_NEAR (plain ("highgain"), 0.0f, 1.0e-4f);

    ui().autoFollow().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (ui().autoFollow().getButtonText(), "AUTO OFF");
}

TEST_F (SendEditorTest, GrabbingLevelOrToneKnobEndsAutoFollowButGateDoesNot)
{
    auto& e = open();
    GestureCounter autoGestures (param ("autofollow"));
    setPlain ("autofollow", 1.0f);
    e.timerCallback();

    e.sliderDragStarted (&ui().gate());
    EXPECT_TRUE (param ("autofollow").getValue() > 0.5f) << "gate knob";

    for (juce::Slider* knob : { &ui().send(), &ui().midFreq() })
    {
        SCOPED_TRACE (knob->getComponentID());
        setPlain ("autofollow", 1.0f);
        e.timerCallback();
        const int begins = autoGestures.begins;
        e.sliderDragStarted (knob);
        EXPECT_FALSE (param ("autofollow").getValue() > 0.5f);
        EXPECT_EQ (autoGestures.begins, begins + 1);
        EXPECT_EQ (autoGestures.open, 0) << "switched off inside one closed gesture";
        EXPECT_EQ (ui().autoFollow().getButtonText(), "AUTO OFF");
    }

    // Grabbing with Auto Follow already off changes nothing.
    const int begins = autoGestures.begins;
    e.sliderDragStarted (&ui().send());
    EXPECT_EQ (autoGestures.begins, begins);
}

TEST_F (SendEditorTest, CutModeGreysTheShelfGainsOnly)
{
    setPlain ("tonecut", 1.0f);
    auto& e = open();
    EXPECT_EQ (ui().toneMode().getButtonText(), "CUT") << "at once on opening";
    for (juce::Slider* knob : { &ui().lowGain(), &ui().highGain() })
    {
        EXPECT_FALSE (knob->isEnabled());
        EXPECT_NEAR (knob->getAlpha(), 0.42f, 1.0f / 255.0f) << "alpha is kept in 8 bits";
    }
    for (juce::Slider* knob : { &ui().midGain(), &ui().lowFreq(), &ui().midFreq(), &ui().highFreq() })
    {
        EXPECT_TRUE (knob->isEnabled());
        EXPECT_FLOAT_EQ (knob->getAlpha(), 1.0f);
    }
    const auto image = render (e, "cut_mode_50");

    // Clicking the button back to shelves restores them.
    ui().toneMode().setToggleState (false, juce::sendNotificationSync);
    EXPECT_EQ (ui().toneMode().getButtonText(), "SHELF");
    EXPECT_TRUE (ui().lowGain().isEnabled());
    EXPECT_FLOAT_EQ (ui().highGain().getAlpha(), 1.0f);
    const auto shelves = render (e, "shelf_mode_50");

    // The greyed knob is drawn differently from the live one.
    const auto area = ui().lowGain().getBounds();
    int differing = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            differing += image.getPixelAt (x, y) != shelves.getPixelAt (x, y) ? 1 : 0;
    EXPECT_GT (differing, area.getWidth());
}

TEST_F (SendEditorTest, ReadoutNamesTheKnobUnderTheMouse)
{
    auto& e = open();
    const struct { juce::Slider& (TaviSendEditorInspector::*get)(); const char* id; const char* title; } knobs[] = {
        { &TaviSendEditorInspector::send, "send", "SEND" },
        { &TaviSendEditorInspector::gate, "gate", "GATE" },
        { &TaviSendEditorInspector::lowGain, "lowgain", "LOW SHELF" },
        { &TaviSendEditorInspector::lowFreq, "lowfreq", "LOW FREQUENCY" },
        { &TaviSendEditorInspector::midGain, "midgain", "MID BOOST/CUT" },
        { &TaviSendEditorInspector::midFreq, "midfreq", "MID FREQUENCY" },
        { &TaviSendEditorInspector::highGain, "highgain", "HIGH SHELF" },
        { &TaviSendEditorInspector::highFreq, "highfreq", "HIGH FREQUENCY" },
    };
    for (const auto& k : knobs)
    {
        SCOPED_TRACE (k.id);
        auto& knob = (ui().*k.get)();
        e.mouseEnter (mouseEventOn (knob, { 5, 5 }));
        EXPECT_EQ (ui().title(), k.title);
        EXPECT_EQ (ui().value(), param (k.id).getCurrentValueAsText());
        e.mouseExit (mouseEventOn (knob, { 5, 5 }));
        EXPECT_EQ (ui().title(), "TAVI SEND");
        EXPECT_EQ (ui().value(), "ready");
    }

    // Entering or leaving anything but a knob leaves the readout alone.
    e.mouseEnter (mouseEventOn (ui().lowGain(), { 5, 5 }));
    for (juce::Component* other : { static_cast<juce::Component*> (&ui().bypass()), static_cast<juce::Component*> (&ui().inputMeter()),
                                    static_cast<juce::Component*> (&e) })
    {
        e.mouseEnter (mouseEventOn (*other, { 1, 1 }));
        e.mouseExit (mouseEventOn (*other, { 1, 1 }));
    }
    EXPECT_EQ (ui().title(), "LOW SHELF");
}

TEST_F (SendEditorTest, ReadoutShowsKnobChanges)
{
    open();
    // Send and gate: the knob's own new value.
    ui().send().setValue (-12.0, juce::sendNotificationSync);
    EXPECT_EQ (ui().title(), "SEND");
    EXPECT_EQ (ui().value(), ui().send().getTextFromValue (-12.0));
    EXPECT_FLOAT_EQ (plain ("send"), -12.0f);
    ui().gate().setValue (-30.0, juce::sendNotificationSync);
    EXPECT_EQ (ui().title(), "GATE");
    EXPECT_EQ (ui().value(), param ("gate").getCurrentValueAsText());

    // A tone knob moved by the user: the attachment, which registered after the editor, hears
    // the change first, so the readout shows the parameter's new value.
    ui().midGain().setValue (4.0, juce::sendNotificationSync);
    EXPECT_EQ (ui().title(), "MID BOOST/CUT");
    EXPECT_NEAR (plain ("midgain"), 4.0f, 1.0e-4f);
    EXPECT_EQ (ui().value(), param ("midgain").getCurrentValueAsText());

    // A change that comes from the parameter already holds the new value.
    setPlain ("lowfreq", 250.0f);
    EXPECT_EQ (ui().title(), "LOW FREQUENCY");
    EXPECT_EQ (ui().value(), param ("lowfreq").getCurrentValueAsText());
}

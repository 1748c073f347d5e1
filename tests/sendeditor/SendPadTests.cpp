// The distance/tilt pad and the gate light, on their own and inside the editor.

#include "SendEditorTestSupport.h"

using namespace sendeditortest;

namespace
{
// Runs a pad on its own, bound to the processor's distance and tilt parameters, at the design size
// of 320 by 300, so pixel and design units are the same.
class PadTest : public SendEditorTest
{
protected:
    PadTest() : pad (processor.apvts.getParameter ("distance"), processor.apvts.getParameter ("tilt"))
    {
        pad.setBounds (0, 0, 320, 300);
    }

    // A press and a release at the same point: one gesture, with no drag.
    void click (juce::Point<float> at)
    {
        pad.mouseDown (mouseEventOn (pad, at));
        pad.mouseUp (mouseEventOn (pad, at));
    }

    float distance() { return param ("distance").getValue(); }
    float tilt() { return param ("tilt").getValue(); }

    TaviPad pad;
};
} // namespace

TEST_F (PadTest, ClicksSetDistanceAndTiltClampedToTheTrapezoid)
{
    // Read from the cases: the far wall at y 24 spans x 114 to 206, the near edge spans 18 to 302,
    // and the middle row at y 150 spans 66 to 254. Points outside are clamped onto the trapezoid;
    // for example, x 100 in the middle row gives tilt (100 - 66) / 188, about 0.181.
    const struct { const char* where; float x, y, distance, tilt; } cases[] = {
        { "listener point", 160, 276, 0.0f, 0.5f },
        { "far wall centre", 160, 24, 1.0f, 0.5f },
        { "far wall left end", 114, 24, 1.0f, 0.0f },
        { "far wall right end", 206, 24, 1.0f, 1.0f },
        { "below the near edge, full edge width", 89, 290, 0.0f, (89.0f - 18.0f) / 284.0f },
        { "above the far wall, far wall width", 137, 5, 1.0f, (137.0f - 114.0f) / 92.0f },
        { "left of a middle row", 20, 150, 0.5f, 0.0f },
        { "right of a middle row", 300, 150, 0.5f, 1.0f },
        { "inside a middle row", 100, 150, 0.5f, (100.0f - 66.0f) / 188.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.where);
        click ({ c.x, c.y });
        EXPECT_NEAR (distance(), c.distance, 1.0e-3f);
        EXPECT_NEAR (tilt(), c.tilt, 1.0e-3f);
    }
    // The far wall's left end gives tilt 0 and distance 1; the plain distance is then 100, and the
    // tilt text is the parameter's own text for 0.
    click ({ 114, 24 });
    EXPECT_EQ (param ("tilt").getCurrentValueAsText(), param ("tilt").getText (0.0f, 20));
    EXPECT_FLOAT_EQ (param ("distance").convertFrom0to1 (distance()), 100.0f);
}

TEST_F (PadTest, HalfScalePadMapsPixelsBackToDesignUnits)
{
    // At half size, (80, 138) maps back to (160, 276), the listener point, and (57, 12) maps back
    // to (114, 24), the far wall's left end.
    pad.setBounds (0, 0, 160, 150);
    pad.mouseDown (mouseEventOn (pad, { 80, 138 }));
    pad.mouseUp (mouseEventOn (pad, { 80, 138 }));
    EXPECT_NEAR (distance(), 0.0f, 1.0e-3f);
    EXPECT_NEAR (tilt(), 0.5f, 1.0e-3f);

    // Checked before the release: the press alone sets both parameters.
    pad.mouseDown (mouseEventOn (pad, { 57, 12 }));
    EXPECT_NEAR (distance(), 1.0f, 1.0e-3f);
    EXPECT_NEAR (tilt(), 0.0f, 1.0e-3f);
    pad.mouseUp (mouseEventOn (pad, { 57, 12 }));
}

TEST_F (PadTest, DragKeepsBothGesturesOpenUntilRelease)
{
    // Counts gestures on both parameters and the pad's callbacks across a single press, drag and
    // release.
    GestureCounter distanceGestures (param ("distance")), tiltGestures (param ("tilt"));
    int changes = 0;
    pad.onChange = [&] { ++changes; };

    pad.mouseDown (mouseEventOn (pad, { 160, 200 }));
    EXPECT_EQ (distanceGestures.open, 1);
    EXPECT_EQ (tiltGestures.open, 1);
    // x 400 is past the right edge, so tilt is clamped to 1; the drag above then clamps distance
    // to 1.
    pad.mouseDrag (mouseEventOn (pad, { 400, 150 }));   // leaves the pad to the right
    EXPECT_NEAR (tilt(), 1.0f, 1.0e-3f);
    pad.mouseDrag (mouseEventOn (pad, { 160, -80 }));   // and above it
    EXPECT_NEAR (distance(), 1.0f, 1.0e-3f);
    EXPECT_EQ (distanceGestures.open, 1) << "still held";
    pad.mouseUp (mouseEventOn (pad, { 160, -80 }));

    EXPECT_EQ (distanceGestures.begins, 1);
    EXPECT_EQ (distanceGestures.ends, 1);
    EXPECT_EQ (tiltGestures.begins, 1);
    EXPECT_EQ (tiltGestures.ends, 1);
    EXPECT_EQ (distanceGestures.changesOutsideGesture, 0);
    EXPECT_EQ (tiltGestures.changesOutsideGesture, 0);
    // Three position changes: the press and the two drags; the release at the last point adds
    // none.
    EXPECT_EQ (changes, 3) << "one callback per position change";
}

TEST_F (PadTest, WithoutACallbackAClickStillSetsBothParameters)
{
    // The callback is an empty function here; the pad must set the parameters without it.
    ASSERT_FALSE (pad.onChange);
    click ({ 160, 150 });
    EXPECT_NEAR (distance(), 0.5f, 1.0e-3f);
    EXPECT_NEAR (tilt(), 0.5f, 1.0e-3f);
}

TEST_F (PadTest, ReadoutTextJoinsBothValueTexts)
{
    const auto dot = juce::String::charToString (static_cast<juce::juce_wchar> (0x00B7));
    // Two spaces, a middle dot and two spaces join the values; a centred tilt reads Center, and
    // any other tilt uses the parameter's own text.
    EXPECT_EQ (pad.readoutValueText(), param ("distance").getCurrentValueAsText() + "  " + dot + "  Center");
    setPlain ("tilt", -100.0f);
    EXPECT_EQ (pad.readoutValueText(), param ("distance").getCurrentValueAsText() + "  " + dot + "  "
                                       + param ("tilt").getCurrentValueAsText());
}

TEST_F (PadTest, SourceDotIsPaintedAtTheParametersPosition)
{
    const struct { float distance, tilt; } cases[] = { { 0.0f, 0.5f }, { 0.5f, 0.0f }, { 1.0f, 1.0f }, { 0.2f, 0.75f } };
    for (const float scale : { 0.5f, 1.0f })
        for (const auto& c : cases)
        {
            SCOPED_TRACE (juce::String (scale) + " " + juce::String (c.distance) + " " + juce::String (c.tilt));
            pad.setBounds (0, 0, juce::roundToInt (320 * scale), juce::roundToInt (300 * scale));
            param ("distance").setValueNotifyingHost (c.distance);
            param ("tilt").setValueNotifyingHost (c.tilt);
            const auto image = render (pad, "pad_" + juce::String (c.distance) + "_" + juce::String (c.tilt)
                                                + "_" + juce::String (juce::roundToInt (scale * 100)));
            // sourcePoint is in design units, so it is scaled to find the pixel at this pad size.
            const auto point = pad.sourcePoint (c.distance, c.tilt) * scale;
            EXPECT_TRUE (near (image.getPixelAt (juce::roundToInt (point.x), juce::roundToInt (point.y)), tavi::kPink, 3));
            // The same spot mirrored across the centre holds no dot (except on the centre line).
            if (std::abs (c.tilt - 0.5f) > 0.1f)
            {
                const auto mirrored = pad.sourcePoint (c.distance, 1.0f - c.tilt) * scale;
                EXPECT_FALSE (near (image.getPixelAt (juce::roundToInt (mirrored.x), juce::roundToInt (mirrored.y)), tavi::kPink, 40));
            }
        }
}

TEST_F (PadTest, PanelFrameListenerAndLabelsArePainted)
{
    const auto image = render (pad, "pad_default_100");
    EXPECT_TRUE (near (image.getPixelAt (1, 150), tavi::kInk, 2)) << "frame";
    EXPECT_TRUE (near (image.getPixelAt (160, 10), tavi::kDisplay, 6)) << "top of the panel gradient";
    EXPECT_TRUE (near (image.getPixelAt (154, 276), tavi::kDisplay, 2)) << "listener fill";
    EXPECT_TRUE (near (image.getPixelAt (151, 276), tavi::kCream, 40)) << "listener ring";
    EXPECT_GT (countNear (image, { 210, 8, 100, 16 }, tavi::kViolet, 6), 0) << "FAR WALL";
    EXPECT_GT (countNear (image, { 10, 8, 100, 16 }, tavi::kCream, 60), 0) << "FACE";
}

TEST_F (SendEditorTest, GateLightIsTealWhenLitAndPinkWhenNot)
{
    // A new light starts lit.
    TaviGateLed led;
    led.setBounds (0, 0, 14, 14);
    EXPECT_TRUE (led.lit);
    auto image = render (led, "gate_led_lit");
    EXPECT_TRUE (near (image.getPixelAt (7, 7), tavi::kTeal, 0));
    EXPECT_EQ (image.getPixelAt (0, 0).getAlpha(), 0) << "outside the 12 x 12 ellipse";
    led.lit = false;
    image = render (led, "gate_led_off");
    EXPECT_TRUE (near (image.getPixelAt (7, 7), tavi::kPink, 0));
    // The outline of 1 at the ellipse's left edge (x 1 .. 2) is ink over the fill.
    EXPECT_LT (image.getPixelAt (1, 7).getPerceivedBrightness(), tavi::kPink.getPerceivedBrightness());
}

TEST_F (SendEditorTest, PadInTheEditorShowsItsReadoutWhenDragged)
{
    open (1.0f);
    auto& pad = ui().pad();
    // Sent to the editor with the pad as the source, just as a hover over the pad would reach it.
    editor->mouseEnter (mouseEventOn (pad, { 160, 150 }));
    EXPECT_EQ (ui().title(), "TAVI SEND") << "hovering the pad changes nothing";
    pad.mouseDown (mouseEventOn (pad, { 160, 150 }));
    pad.mouseUp (mouseEventOn (pad, { 160, 150 }));
    EXPECT_EQ (ui().title(), "DISTANCE / TILT");
    EXPECT_EQ (ui().value(), pad.readoutValueText());
}

namespace
{
// Counts a component's repaint requests: a component that has a cached image hands every repaint
// to it first. This one keeps nothing and lets paint draw as usual.
struct RepaintCounter : juce::CachedComponentImage
{
    // Keeps a reference to the test's counter, which must outlive this object.
    explicit RepaintCounter (int& counter) : requests (counter) {}
    void paint (juce::Graphics&) override {}
    // Both the whole and the partial invalidation count as one request each.
    bool invalidateAll() override { ++requests; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++requests; return true; }
    void releaseResources() override {}
    int& requests;
};
} // namespace

// Host automation and a preset move the pad's dot within one refresh tick; ticks with nothing
// changed leave the pad alone.
TEST_F (SendEditorTest, PadFollowsDistanceAndTiltFromTheHostWithinOneTick)
{
    auto& e = open (1.0f);
    auto& pad = ui().pad();
    int repaints = 0;
    auto countRepaints = [&]
    {
        // The component takes ownership of the new cached image and deletes the previous one.
        pad.setCachedComponentImage (new RepaintCounter (repaints));
        repaints = 0; // installing it repaints once
    };
    countRepaints();

    e.timerCallback();
    e.timerCallback();
    EXPECT_EQ (repaints, 0) << "nothing changed, nothing repainted";

    auto dotAt = [&] (float distance, float tilt)
    {
        // Saves the count, removes the counter so the real paint runs, renders, then installs a
        // new counter and restores the count, so the render's own repaints are not counted.
        const int counted = repaints;
        pad.setCachedComponentImage (nullptr); // paint the real picture
        const auto image = render (pad, "pad_follows_" + juce::String (distance) + "_" + juce::String (tilt));
        countRepaints();
        repaints = counted;
        const auto p = pad.sourcePoint (distance, tilt);
        return near (image.getPixelAt (juce::roundToInt (p.x), juce::roundToInt (p.y)), tavi::kPink, 3);
    };

    // Automation of each parameter, as the host delivers it.
    param ("distance").setValueNotifyingHost (0.8f);
    // Setting a parameter alone does not repaint the pad; only the editor's tick, called next,
    // notices the change.
    EXPECT_EQ (repaints, 0) << "the pad does not listen; the tick notices";
    e.timerCallback();
    EXPECT_EQ (repaints, 1);
    EXPECT_TRUE (dotAt (0.8f, param ("tilt").getValue()));
    param ("tilt").setValueNotifyingHost (0.1f);
    e.timerCallback();
    EXPECT_EQ (repaints, 2);
    e.timerCallback();
    // A tick with nothing changed since the last one leaves the count at 2.
    EXPECT_EQ (repaints, 2);

    // A preset: the whole state replaced.
    TaviSendProcessor other;
    other.apvts.getParameter ("distance")->setValueNotifyingHost (0.3f);
    other.apvts.getParameter ("tilt")->setValueNotifyingHost (0.9f);
    juce::MemoryBlock preset;
    other.getStateInformation (preset);
    // Replacing the whole state moves both parameters at once, and a single tick picks that up as
    // one repaint.
    processor.setStateInformation (preset.getData(), static_cast<int> (preset.getSize()));
    e.timerCallback();
    EXPECT_EQ (repaints, 3);
    EXPECT_TRUE (dotAt (param ("distance").getValue(), param ("tilt").getValue()));
    EXPECT_NEAR (param ("distance").getValue(), 0.3f, 1.0e-3f);
    e.timerCallback();
    EXPECT_EQ (repaints, 3);
}

// Closing the editor in the middle of a pad drag ends both gestures the drag began, once.
TEST_F (SendEditorTest, ClosingDuringAPadDragEndsItsGestures)
{
    open (0.5f);
    GestureCounter distanceGestures (param ("distance")), tiltGestures (param ("tilt"));
    auto& pad = ui().pad();
    pad.mouseDown (mouseEventOn (pad, { 80, 100 }));
    pad.mouseDrag (mouseEventOn (pad, { 90, 60 }));
    ASSERT_EQ (distanceGestures.open, 1);
    ASSERT_EQ (tiltGestures.open, 1);

    // Destroying the editor while the drag is held must close both open gestures, each exactly
    // once.
    editor.reset();
    EXPECT_EQ (distanceGestures.open, 0);
    EXPECT_EQ (tiltGestures.open, 0);
    EXPECT_EQ (distanceGestures.ends, 1);
    EXPECT_EQ (tiltGestures.ends, 1);
}

// A release without a press, or a second press before the release, leaves the gestures balanced.
TEST_F (PadTest, GesturesStayBalancedWhateverTheMouseDoes)
{
    GestureCounter distanceGestures (param ("distance")), tiltGestures (param ("tilt"));
    // A release with no press before it must not end a gesture; the second press while held must
    // not begin another, and the second release must not end one again.
    pad.mouseUp (mouseEventOn (pad, { 160, 150 }));
    pad.mouseDown (mouseEventOn (pad, { 160, 150 }));
    pad.mouseDown (mouseEventOn (pad, { 160, 100 }));
    pad.mouseUp (mouseEventOn (pad, { 160, 100 }));
    pad.mouseUp (mouseEventOn (pad, { 160, 100 }));
    EXPECT_EQ (distanceGestures.begins, 1);
    EXPECT_EQ (distanceGestures.ends, 1);
    EXPECT_EQ (tiltGestures.begins, 1);
    EXPECT_EQ (tiltGestures.ends, 1);
}

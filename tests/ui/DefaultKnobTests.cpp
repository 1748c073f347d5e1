// The main look-and-feel's own rotary knob: a fixed 300 degree sweep, an accent cap and a marker.

#include "KnobSupport.h"
#include "TaviLookAndFeel.h"
#include "TaviPalette.h"

using namespace uitest;

namespace
{
// An editor-like parent that carries the look-and-feel; its knob has none of its own.
struct DefaultKnob
{
    // The look-and-feel is set on the parent only, so the slider draws with the one it inherits.
    // Declaring it first keeps it alive until both components are gone.
    TaviLookAndFeel lookAndFeel;
    juce::Component editor;
    juce::Slider slider;

    DefaultKnob()
    {
        editor.setLookAndFeel (&lookAndFeel);
        editor.setSize (100, 100);
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setBounds (editor.getLocalBounds());
        editor.addAndMakeVisible (slider);
    }

    // Removes the child and detaches the look-and-feel before the members are destroyed.
    ~DefaultKnob()
    {
        editor.removeAllChildren();
        editor.setLookAndFeel (nullptr);
    }

    // Renders the parent, so the slider is drawn as a child using the inherited look-and-feel.
    juce::Image render (double position)
    {
        slider.setValue (position, juce::dontSendNotification);
        return uitest::render (editor, juce::Colours::white);
    }
};

// The knob fills the 100 px editor, so its centre is (50, 50) and its radius 50. The cap's radius
// is 0.76 of that, 38 px.
constexpr float cx = 50.0f, cy = 50.0f, r = 50.0f, cap = 0.76f * r;

juce::Point<float> at (float angleDegrees, float radius)
{
    return polar (cx, cy, degrees (angleDegrees), radius);
}

class DefaultKnobTest : public UiTest
{
};

TEST_F (DefaultKnobTest, PointerSweepsThreeHundredDegreesWhateverTheSliderAngles)
{
    // The expected angle is −150 + 300 × position: 0.25 gives −75 and 0.8 gives 90. The second
    // pass sets different rotary angles on the slider, and they must not move the pointer.
    const struct { double position; float angle; } cases[] = {
        { 0.0, -150.0f }, { 0.25, -75.0f }, { 0.5, 0.0f }, { 0.8, 90.0f }, { 1.0, 150.0f },
    };
    for (const bool ownAngles : { false, true })
    {
        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "position " << c.position << (ownAngles ? ", own angles" : ""));
            DefaultKnob knob;
            if (ownAngles)
                knob.slider.setRotaryParameters (0.3f, 1.9f, true);
            const auto image = knob.render (c.position);
            saveRender (image, currentTestName() + "." + juce::String (c.position) + (ownAngles ? ".own" : ""));

            for (const float along : { 0.2f, 0.5f, 0.7f })
                EXPECT_TRUE (coloursNear (pixelAt (image, at (c.angle, along * cap)), tavi::kInk, 2)) << along;
            EXPECT_TRUE (coloursApart (pixelAt (image, at (c.angle, 0.82f * cap)), tavi::kInk, 40)) << "past its end";
            EXPECT_TRUE (coloursApart (pixelAt (image, at (c.angle + 25.0f, 0.5f * cap)), tavi::kInk, 40)) << "beside";
        }
    }
}

TEST_F (DefaultKnobTest, BodyRingAndCapOutline)
{
    DefaultKnob knob;
    const auto image = knob.render (0.0);
    // Pixels straight below the centre: (50, 93) lies in the body, 98 in the ring (darkened 0.45
    // toward black), and 88 on the cap's edge, 50 + 38.
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 93), tavi::kFace3, 1)) << "body";
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 98), blend (tavi::kFace3, juce::Colours::black, 0.45f), 2)) << "ring";
    EXPECT_TRUE (coloursNear (image.getPixelAt (50, 88), tavi::kInk, 2)) << "cap outline";
    EXPECT_TRUE (coloursNear (image.getPixelAt (0, 0), juce::Colours::white, 0)) << "outside";
}

TEST_F (DefaultKnobTest, CapColoursFollowTheAccentIndex)
{
    struct Case
    {
        const char* name;
        bool set;
        int index;
        juce::Colour hi, lo;
    };
    // The "taviCap" index picks the cap's gradient colours. When the property is absent the knob
    // uses brass, as for 0; −1 gives teal.
    const Case cases[] = {
        { "absent", false, 0, tavi::kBrassHi, tavi::kBrassLo },
        { "brass", true, 0, tavi::kBrassHi, tavi::kBrassLo },
        { "pink", true, 1, tavi::kPinkHi, tavi::kPinkLo },
        { "violet", true, 2, tavi::kVioletHi, tavi::kVioletLo },
        { "teal", true, 3, tavi::kTealHi, tavi::kTealLo },
        { "negative is teal", true, -1, tavi::kTealHi, tavi::kTealLo },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DefaultKnob knob;
        if (c.set)
            knob.slider.getProperties().set ("taviCap", c.index);
        const auto image = knob.render (0.0);
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacter (' ', '_'));

        // The light colour sits above the centre, the dark one at the cap's bottom edge,
        // 1.4 cap radii away.
        EXPECT_TRUE (coloursNear (pixelAt (image, cx, cy - 0.4f * cap), c.hi, 2));
        // With the gradient spread over 1.4 cap radii, a point 1.3 radii below the light sample is
        // expected at 1.3 / 1.4, about 0.93 of the way to the dark colour.
        const float distance = 1.3f * cap;
        EXPECT_TRUE (coloursNear (pixelAt (image, cx, cy - 0.4f * cap + distance),
                                  c.hi.interpolatedWith (c.lo, distance / (1.4f * cap)), 3));
    }
}

TEST_F (DefaultKnobTest, MarkerSitsNearTheRim)
{
    const float none = std::numeric_limits<float>::quiet_NaN();
    // NaN marks cases with no marker. A negative or absent "taviGhost" draws none, and 1.5 is held
    // at the end of the sweep, 150 degrees.
    const struct { const char* name; bool set; double ghost; float angle; } cases[] = {
        { "absent", false, 0.0, none },
        { "negative", true, -0.1, none },
        { "at 0", true, 0.0, -150.0f },
        { "at 0.5", true, 0.5, 0.0f },
        { "above 1", true, 1.5, 150.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        DefaultKnob knob;
        if (c.set)
            knob.slider.getProperties().set ("taviGhost", c.ghost);
        // At position 0.3 the pointer sits at −60 degrees, clear of the three sampled marker
        // angles.
        const auto image = knob.render (0.3);
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacter (' ', '_'));

        for (const float angle : { -150.0f, 0.0f, 150.0f })
        {
            // The marker is cream at 0.9 of the knob's radius, and only at the expected angle.
            const auto seen = pixelAt (image, at (angle, 0.9f * r));
            if (! std::isnan (c.angle) && angle == c.angle)
            {
                EXPECT_TRUE (coloursNear (seen, tavi::kCream, 1)) << angle;
            }
            else
            {
                EXPECT_TRUE (coloursApart (seen, tavi::kCream, 40)) << angle;
            }
        }
    }
}

TEST_F (DefaultKnobTest, DisabledKnobLooksTheSame)
{
    DefaultKnob enabled, disabled;
    disabled.slider.setEnabled (false);
    // Disabling changes nothing: the renders match pixel for pixel.
    EXPECT_EQ (imageDistance (enabled.render (0.4), disabled.render (0.4)), 0);
}
} // namespace

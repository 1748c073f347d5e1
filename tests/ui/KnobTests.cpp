// The kit knob (track, value arc, body, needle, dot), the Tavi knob's recommendation marker and
// the shared grain texture, checked on rendered images.

#include "RealWindowSupport.h"
#include "KnobSupport.h"
#include "NQKnob.h"
#include "NQProperties.h"
#include "TaviPalette.h"

using namespace uitest;

namespace
{
// Cream the kit knob draws its needle in; the track is this colour laid at 0.14 over the
// background.
const juce::Colour kKitCream { 0xfff3ecd8 };
// Accent of the value arc and the dot when no accent property is set on the slider.
const juce::Colour kDefaultAccent { 0xffe8b54a };
// Expected track pixel, since the knob renders over black unless a background is passed to render.
const juce::Colour kTrackOnBlack = blend (juce::Colours::black, kKitCream, 0.14f);

// Adds nothing to UiTest; it only groups these tests under one fixture name.
class KnobTest : public UiTest
{
};

//==============================================================================
enum class Seen
{
    // The three colours a sampled arc pixel may be expected to match: the value arc's accent, the
    // bare track, or the black background in the gap below the sweep.
    accent,
    track,
    background
};

struct ArcCase
{
    const char* name;
    bool bipolar;
    // Normalised slider value, 0 to 1, handed to render.
    double position;
    float angleDeg; // sample on the arc radius at this angle
    Seen expected;
};

// The cases put the ends of the sweep near -144° and 144° (0° at the top, negative to the left)
// and its middle at 0°. A plain arc runs from the start to the value. A bipolar arc runs from the
// middle to the value, so at 0.25 the accent fills the stretch between the value, left of the top,
// and 0°: -40° is accent, while -100° lies before the value and shows bare track.
TEST_F (KnobTest, ValueArcCoversItsRange)
{
    const ArcCase cases[] = {
        { "at 0 there is no arc at the start", false, 0.0, -144.0f, Seen::track },
        { "at 0 there is no arc near the start", false, 0.0, -138.0f, Seen::track },
        { "at 0 there is no arc at the top", false, 0.0, 0.0f, Seen::track },
        { "half: from the start", false, 0.5, -138.0f, Seen::accent },
        { "half: left side", false, 0.5, -90.0f, Seen::accent },
        { "half: not past the value", false, 0.5, 20.0f, Seen::track },
        { "full: to the end", false, 1.0, 138.0f, Seen::accent },
        { "full: nothing in the gap below", false, 1.0, 180.0f, Seen::background },
        { "bipolar 0: start to middle", true, 0.0, -90.0f, Seen::accent },
        { "bipolar 0: nothing right of the middle", true, 0.0, 20.0f, Seen::track },
        { "bipolar half: nothing left", true, 0.5, -20.0f, Seen::track },
        { "bipolar half: nothing at the middle", true, 0.5, 0.0f, Seen::track },
        { "bipolar half: nothing right", true, 0.5, 20.0f, Seen::track },
        { "bipolar full: middle to end", true, 1.0, 90.0f, Seen::accent },
        { "bipolar full: nothing left of the middle", true, 1.0, -20.0f, Seen::track },
        { "bipolar quarter: between value and middle", true, 0.25, -40.0f, Seen::accent },
        { "bipolar quarter: nothing before the value", true, 0.25, -100.0f, Seen::track },
    };

    // One geometry for the whole loop: every case renders a 100 px knob.
    const KnobSizes k (100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A fresh knob per case, so a bipolar property set on one case cannot carry over to the
        // next.
        Knob<NQKnobLookAndFeel> knob (100);
        // With kBipolar set, the arc starts from the middle of the sweep instead of its start, as
        // the bipolar cases expect.
        if (c.bipolar)
            knob.slider.getProperties().set (nq::kBipolar, true);
        const auto image = knob.render (c.position);
        // Spaces and colons in the case name become underscores, giving one saved render per case.
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacters (" :", "__"));

        const auto seen = pixelAt (image, k.at (c.angleDeg, k.arcRadius));
        // The accent and track allow 2 levels for antialiasing and compositing; the background
        // must be exact, since nothing may be drawn in the gap.
        switch (c.expected)
        {
            case Seen::accent:     EXPECT_TRUE (coloursNear (seen, kDefaultAccent, 2)); break;
            case Seen::track:      EXPECT_TRUE (coloursNear (seen, kTrackOnBlack, 2)); break;
            case Seen::background: EXPECT_TRUE (coloursNear (seen, juce::Colours::black, 0)); break;
        }
    }
}

// The accent property set through nq::setAccentColour colours both the arc and the dot; without
// it, both fall back to kDefaultAccent.
TEST_F (KnobTest, AccentComesFromThePropertyWithBrassAsDefault)
{
    struct Case
    {
        const char* name;
        bool set;
        juce::Colour accent;
        juce::Colour expected;
    };
    // The violet case is checked against a literal colour rather than tavi::kViolet, while teal is
    // expected unchanged; "no property" leaves its accent default-constructed and never applies
    // it.
    const Case cases[] = {
        { "no property", false, {}, kDefaultAccent },
        { "violet", true, tavi::kViolet, juce::Colour (0xffa793f5) },
        { "teal", true, tavi::kTeal, tavi::kTeal },
    };

    const KnobSizes k (100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Knob<NQKnobLookAndFeel> knob (100);
        if (c.set)
            nq::setAccentColour (knob.slider, c.accent);
        // At 0.6 the value is past the top, so -90° on the left of the sweep is inside the value
        // arc.
        const auto image = knob.render (0.6);
        // The dot sits on the value's angle, at 0.72 of the body radius.
        const float a = knobAngleDeg (0.6);
        EXPECT_TRUE (coloursNear (pixelAt (image, k.at (-90.0f, k.arcRadius)), c.expected, 2)) << "arc";
        EXPECT_TRUE (coloursNear (pixelAt (image, k.at (a, 0.72f * k.bodyRadius)), c.expected, 2)) << "dot";
    }
}

// Runs both ends and three inner positions; a teal accent keeps the dot apart from the cream
// needle.
TEST_F (KnobTest, NeedleAndDotFollowTheValue)
{
    const KnobSizes k (100);
    for (const double position : { 0.0, 0.3, 0.5, 0.8, 1.0 })
    {
        SCOPED_TRACE (position);
        Knob<NQKnobLookAndFeel> knob (100);
        nq::setAccentColour (knob.slider, tavi::kTeal);
        const auto image = knob.render (position);
        saveRender (image, currentTestName() + "." + juce::String (position));

        // Angle of the needle for this position; every sample below is taken along or beside it.
        const float a = knobAngleDeg (position);
        // The needle runs from 0.28 to 0.86 of the body radius; sample within it, and beside it.
        for (const float along : { 0.32f, 0.4f, 0.5f, 0.55f })
            EXPECT_TRUE (coloursNear (pixelAt (image, k.at (a, along * k.bodyRadius)), kKitCream, 2)) << along;
        // 25° to the side, at the same radius, the pixel must differ from cream by at least 60, so
        // the needle is narrow and not a wedge.
        EXPECT_TRUE (coloursApart (pixelAt (image, k.at (a + 25.0f, 0.5f * k.bodyRadius)), kKitCream, 60));
        EXPECT_TRUE (coloursApart (pixelAt (image, k.at (a, 0.15f * k.bodyRadius)), kKitCream, 60))
            << "the needle starts away from the centre";
        EXPECT_TRUE (coloursApart (pixelAt (image, k.at (a, 0.95f * k.bodyRadius)), kKitCream, 60))
            << "the needle ends inside the body";

        // 0.72 lies inside the needle's span of 0.28 to 0.86, so finding teal here shows the dot
        // is drawn above the needle.
        EXPECT_TRUE (coloursNear (pixelAt (image, k.at (a, 0.72f * k.bodyRadius)), tavi::kTeal, 2)) << "dot";
        // Beside the dot no teal may show, so the dot is a small spot and not a ring.
        EXPECT_TRUE (coloursApart (pixelAt (image, k.at (a + 25.0f, 0.72f * k.bodyRadius)), tavi::kTeal, 60));
    }
}

//==============================================================================
// The body: a radial gradient lit from the upper left, with the grain tiled over it from the
// body's top-left corner at 0.55 opacity. Sampled on the right half, away from needle and dot.
// The grain changes a pixel by a few levels only, so beside the per-pixel check the grain is
// found by regression: the part of each pixel that the gradient does not explain must follow
// the texture at the right anchor, with the right strength.
TEST_F (KnobTest, BodyIsAGradientUnderTheGrain)
{
    const KnobSizes k (100);
    Knob<NQKnobLookAndFeel> knob (100);
    // Position 0 turns the needle down and to the left, away from the right half that is sampled.
    const auto image = knob.render (0.0);

    // centre, middle and edge are the gradient's stops at places 0, 0.55 and 1; umber is the
    // colour the grain pulls each pixel toward.
    const juce::Colour centre (0xff4a4233), middle (0xff2f291f), edge (0xff1c1811), umber (0xff2a2118);
    // The light sits up and to the left of the centre, at 0.32 and 0.44 of the body radius.
    const juce::Point<float> light (k.cx - 0.32f * k.bodyRadius, k.cy - 0.44f * k.bodyRadius);
    // The gradient's full length is the distance from the light to the centre, about 0.544 of the
    // body radius (the square root of 0.32² + 0.44²); farther pixels clamp to the edge stop.
    const float reach = light.getDistanceFrom ({ k.cx, k.cy });
    // Tile origin in whole pixels, so a texel index is an integer offset from the body's left
    // edge.
    const int anchor = static_cast<int> (k.cx - k.bodyRadius); // same on both axes
    const auto& grain = nq::grainTexture();

    // Piecewise linear in place. For example, place 0.775 gives (0.775 - 0.55) / 0.45 = 0.5,
    // halfway from middle to edge.
    auto litAt = [&] (juce::Point<float> p)
    {
        const float place = juce::jmin (1.0f, p.getDistanceFrom (light) / reach);
        return place < 0.55f ? centre.interpolatedWith (middle, place / 0.55f)
                             : middle.interpolatedWith (edge, (place - 0.55f) / 0.45f);
    };
    // One scalar per pixel, the sum of its three channels, so the regression works on a single
    // number.
    auto sum = [] (juce::Colour c) { return static_cast<double> (c.getRed() + c.getGreen() + c.getBlue()); };

    struct Fit
    {
        double slope, correlation;
    };
    // For a trial tile origin, regresses the residual (the image minus the gradient) on the grain
    // effect that the texture at that origin predicts. The slope is the fraction of the ideal
    // strength that shows up, and the correlation tells whether that texture explains the residual
    // at all.
    auto fitGrain = [&] (int tileX, int tileY)
    {
        double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
        int n = 0;
        for (int y = 0; y < 100; ++y)
        {
            for (int x = static_cast<int> (k.cx) + 3; x < 100; ++x)
            {
                const juce::Point<float> p (x + 0.5f, y + 0.5f);
                // Keeps the samples inside the body's edge.
                if (p.getDistanceFrom ({ k.cx, k.cy }) > 0.85f * k.bodyRadius)
                    continue;
                const auto lit = litAt (p);
                // The double modulo keeps the index in 0..95 when x is left of the trial origin.
                // For example, x - tileX = -5 gives (-5 % 96 + 96) % 96 = 91.
                const float alpha = grain.getPixelAt (((x - tileX) % 96 + 96) % 96, ((y - tileY) % 96 + 96) % 96).getFloatAlpha();
                // Blending lit toward umber by 0.55·alpha moves the channel sum by
                // 0.55·alpha·(sum(umber) - sum(lit)).
                const double predicted = 0.55 * alpha * (sum (umber) - sum (lit));
                const double residual = sum (image.getPixelAt (x, y)) - sum (lit);
                sx += predicted; sy += residual; sxx += predicted * predicted; syy += residual * residual; sxy += predicted * residual;
                ++n;
            }
        }
        // Centred sums: cov / vx is the least-squares slope, and cov / √(vx·vy) is the correlation
        // coefficient.
        const double cov = sxy - sx * sy / n, vx = sxx - sx * sx / n, vy = syy - sy * sy / n;
        return Fit { cov / vx, cov / std::sqrt (vx * vy) };
    };

    // The per-pixel check runs on every third pixel of the same region that the fit uses.
    for (int y = 0; y < 100; y += 3)
    {
        for (int x = static_cast<int> (k.cx) + 3; x < 100; x += 3)
        {
            const juce::Point<float> p (x + 0.5f, y + 0.5f);
            if (p.getDistanceFrom ({ k.cx, k.cy }) > 0.85f * k.bodyRadius)
                continue;
            // A plain modulo is enough here: every kept pixel is right of the centre and within
            // 0.85 of the body radius, so it lies below and right of the anchor and both offsets
            // are positive.
            const auto g = grain.getPixelAt ((x - anchor) % 96, (y - anchor) % 96);
            // Expected: the gradient pulled toward umber by 0.55 of the texel's alpha, within 3
            // levels.
            const auto expected = blend (litAt (p), umber, 0.55f * g.getFloatAlpha());
            EXPECT_TRUE (coloursNear (image.getPixelAt (x, y), expected, 3)) << "pixel " << x << "," << y;
        }
    }

    // The framework composites the faint, premultiplied texels in 8 bits, which keeps about two
    // thirds of the ideal effect at this opacity (0.3 would keep almost nothing, 0.75 nearly all,
    // 1.0 nearly twice it); a texture tiled from anywhere else does not correlate at all.
    const auto fit = fitGrain (anchor, anchor);
    // The bounds bracket the roughly two-thirds strength: 0.5 rules out an opacity near 0.3, and
    // 0.82 rules out one near 0.75 or above.
    EXPECT_GT (fit.correlation, 0.5);
    EXPECT_GT (fit.slope, 0.5) << "grain opacity";
    EXPECT_LT (fit.slope, 0.82) << "grain opacity";
    // The origin (0, 0) and one-pixel shifts in x, in y and in both must not correlate, which pins
    // the tile origin to the body's exact top-left corner.
    for (const auto [tx, ty] : { std::pair { 0, 0 }, { anchor + 1, anchor }, { anchor, anchor - 1 }, { anchor + 1, anchor + 1 } })
        EXPECT_LT (fitGrain (tx, ty).correlation, 0.2) << "tiled from " << tx << "," << ty;
}

//==============================================================================
// While a mouse button is held on the knob only the value arc and the dot brighten.
TEST_F (KnobTest, HeldKnobBrightensOnlyArcAndDot)
{
    const KnobSizes k (100);
    Knob<NQKnobLookAndFeel> knob (100);
    // Value 0.5 sets the needle, and so the dot, straight up at 0°.
    knob.slider.setValue (0.5, juce::dontSendNotification);

    // Calls the static drawKnob directly with the held flag, so the held look is produced without
    // any mouse events. The angles 1.2π to 2.8π span 1.6π, that is 288°, starting at 216°, which
    // equals -144°.
    auto draw = [&knob] (bool held)
    {
        return render (100, 100, juce::Colours::black, [&] (juce::Graphics& g)
        {
            NQKnobLookAndFeel::drawKnob (g, 0, 0, 100, 100, 0.5f, 1.2f * juce::MathConstants<float>::pi,
                                         2.8f * juce::MathConstants<float>::pi, knob.slider, held);
        });
    };
    const auto released = draw (false);
    const auto held = draw (true);
    saveRender (held, currentTestName());

    // A 4% brightening of the accent is expected on arc and dot.
    const auto brighter = kDefaultAccent.brighter (0.04f);
    // Guards against the brightening rounding away in 8 bits, since the checks below would then
    // pass without any change.
    ASSERT_NE (brighter, kDefaultAccent);
    EXPECT_TRUE (coloursNear (pixelAt (held, k.at (-90.0f, k.arcRadius)), brighter, 1));
    EXPECT_TRUE (coloursNear (pixelAt (held, k.at (0.0f, 0.72f * k.bodyRadius)), brighter, 1));

    // Every pixel that changed lies on the value arc or on the dot.
    const auto dot = k.at (0.0f, 0.72f * k.bodyRadius);
    // 0.035 of the size, the same rate as in DotRadiusHasAMinimumOfOnePointThree: 3.5 px at size
    // 100.
    const float dotRadius = 0.035f * k.size;
    for (int y = 0; y < 100; ++y)
    {
        for (int x = 0; x < 100; ++x)
        {
            if (held.getPixelAt (x, y) == released.getPixelAt (x, y))
                continue;
            const juce::Point<float> p (x + 0.5f, y + 0.5f);
            const float fromCentre = p.getDistanceFrom ({ k.cx, k.cy });
            // At value 0.5 the value arc only covers the left half up to the top, so a changed arc
            // pixel must be within half the track plus 1 px of the arc radius and not right of the
            // centre by more than that margin.
            const bool onArc = std::abs (fromCentre - k.arcRadius) <= k.track / 2.0f + 1.0f
                               && p.x <= k.cx + k.track / 2.0f + 1.0f;
            const bool onDot = p.getDistanceFrom (dot) <= dotRadius + 1.0f;
            EXPECT_TRUE (onArc || onDot) << "pixel " << x << "," << y << " changed";
        }
    }
}

// The held look is driven by the framework's mouse state: a button pressed on the knob's window.
// Such a test needs a real window on the display.
class WindowedKnobTest : public ::testing::Test
{
protected:
    tavitest::ClaimsToBeAnApplication application;
    // Declared after application, so it is destroyed first, and the GUI runtime shuts down while
    // the application object still exists.
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
};

TEST_F (WindowedKnobTest, MousePressedOnTheKnobBrightensIt)
{
    const KnobSizes k (100);
    Knob<NQKnobLookAndFeel> knob (100);
    knob.slider.setValue (0.5, juce::dontSendNotification);
    // Gives the slider its own top-level peer, with no style flags, so mouse events can be fed
    // straight into it.
    knob.slider.addToDesktop (0);
    knob.slider.setVisible (true);
    auto* peer = knob.slider.getPeer();
    ASSERT_NE (peer, nullptr);

    auto mouse = [peer] (juce::ModifierKeys mods)
    {
        // (50, 80) lies inside the 100 px knob, below its centre.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, { 50.0f, 80.0f }, mods,
                                juce::MouseInputSource::defaultPressure,
                                juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    // A buttonless event first places the mouse over the knob, and the next event presses the left
    // button there.
    mouse ({});
    mouse (juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier));
    ASSERT_TRUE (knob.slider.isMouseButtonDown());
    // Rendered while the framework still reports the button down.
    const auto held = knob.render (0.5);
    mouse ({});
    ASSERT_FALSE (knob.slider.isMouseButtonDown());
    const auto released = knob.render (0.5);
    // Taken off the desktop before the knob goes out of scope.
    knob.slider.removeFromDesktop();

    const auto arc = k.at (-90.0f, k.arcRadius);
    EXPECT_TRUE (coloursNear (pixelAt (held, arc), kDefaultAccent.brighter (0.04f), 1));
    EXPECT_TRUE (coloursNear (pixelAt (released, arc), kDefaultAccent, 1));
}

//==============================================================================
// Thicknesses and radii are measured from renders that differ in one thing only, so the knob's
// other parts cancel out.

// Sum of an arc's coverage down the column through the top of the knob: the stroke thickness.
TEST_F (KnobTest, TrackThicknessHasAMinimumOfTwo)
{
    // Above its floor the track is 0.075 of the size: 40 gives 3, 100 gives 7.5, and 26 would give
    // 1.95 but is raised to 2.
    const struct { int size; float expected; } cases[] = { { 20, 2.0f }, { 26, 2.0f }, { 40, 3.0f }, { 100, 7.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const KnobSizes k (c.size);
        // Red and black accents at a full arc differ only in the arc's pixels, so the red
        // difference over 255 is the arc's coverage of each pixel.
        Knob<NQKnobLookAndFeel> red (c.size), black (c.size);
        nq::setAccentColour (red.slider, juce::Colour (0xffff0000));
        nq::setAccentColour (black.slider, juce::Colour (0xff000000));
        const auto a = red.render (1.0), b = black.render (1.0);
        saveRender (a, currentTestName() + "." + juce::String (c.size));

        // The column through the centre crosses the arc once, at the top, above the centre row.
        const int column = static_cast<int> (k.cx);
        float thickness = 0.0f, weightedY = 0.0f;
        for (int y = 0; y < static_cast<int> (k.cy); ++y)
        {
            const float cover = (a.getPixelAt (column, y).getRed() - b.getPixelAt (column, y).getRed()) / 255.0f;
            thickness += cover;
            weightedY += cover * (y + 0.5f);
        }
        EXPECT_NEAR (thickness, c.expected, 0.08f);
        // The coverage-weighted mean row is the stroke's centre line, which must lie one arc
        // radius above the centre.
        EXPECT_NEAR (weightedY / thickness, k.cy - k.arcRadius, 0.15f) << "arc radius";
    }
}

TEST_F (KnobTest, NeedleThicknessHasAMinimumOfOneAndAHalf)
{
    // Above its floor the needle is 0.045 of the size: 60 gives 2.7, 100 gives 4.5, and 30 would
    // give 1.35 but is raised to 1.5.
    const struct { int size; float expected; } cases[] = { { 20, 1.5f }, { 30, 1.5f }, { 60, 2.7f }, { 100, 4.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const KnobSizes k (c.size);
        Knob<NQKnobLookAndFeel> knob (c.size);
        const auto up = knob.render (0.5);     // needle straight up
        // At 0 the needle points away from the row measured, so this render shows what lies under
        // the upright needle.
        const auto away = knob.render (0.0);   // needle down and left

        // A row crossing the needle between its inner end and the dot.
        const int row = static_cast<int> (k.cy - 0.4f * k.bodyRadius);
        float thickness = 0.0f;
        // A 10 px window around the centre column; coverage turns each pixel pair and the needle's
        // cream red level into the part of the pixel the needle covers.
        for (int x = static_cast<int> (k.cx) - 5; x < static_cast<int> (k.cx) + 5; ++x)
            thickness += coverage (up.getPixelAt (x, row).getRed(), away.getPixelAt (x, row).getRed(), kKitCream.getRed());
        EXPECT_NEAR (thickness, c.expected, 0.06f);
    }
}

// At position 0 nothing but the dot carries the accent; its area gives its radius.
TEST_F (KnobTest, DotRadiusHasAMinimumOfOnePointThree)
{
    // 0.035 of the size above the floor of 1.3: 60 gives 2.1, 100 gives 3.5.
    const struct { int size; float expected; } cases[] = { { 20, 1.3f }, { 30, 1.3f }, { 60, 2.1f }, { 100, 3.5f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        Knob<NQKnobLookAndFeel> red (c.size), black (c.size);
        nq::setAccentColour (red.slider, juce::Colour (0xffff0000));
        nq::setAccentColour (black.slider, juce::Colour (0xff000000));
        const auto a = red.render (0.0), b = black.render (0.0);

        float area = 0.0f;
        for (int y = 0; y < c.size; ++y)
            for (int x = 0; x < c.size; ++x)
                area += (a.getPixelAt (x, y).getRed() - b.getPixelAt (x, y).getRed()) / 255.0f;
        // The area is the sum of per-pixel coverage; its radius is √(area / π), so 3.5 px needs an
        // area of about 38.5.
        EXPECT_NEAR (std::sqrt (area / juce::MathConstants<float>::pi), c.expected, 0.06f);
    }
}

//==============================================================================
TEST_F (KnobTest, DisabledKnobIsDrawnAtReducedOpacityButItsMarkerIsNot)
{
    const KnobSizes k (100);
    Knob<TaviKnobLookAndFeel> enabled (100), disabled (100);
    // Both knobs carry the same marker, so only the enabled state differs between them.
    for (auto* knob : { &enabled, &disabled })
        knob->slider.getProperties().set ("taviGhost", 0.5);
    disabled.slider.setEnabled (false);

    const auto on = enabled.render (0.75);
    const auto off = disabled.render (0.75);
    // The disabled knob at 0 moves its needle and dot away, giving what lies under them at 0.75.
    const auto offAway = disabled.render (0.0);
    saveRender (off, currentTestName());

    const float a = knobAngleDeg (0.75);
    // The disabled knob is drawn at 0.45 opacity: the track's 0.14 becomes 0.14 × 0.45 over black,
    // and the arc, needle and dot are each laid at 0.45 over what is beneath them.
    const auto dimTrack = blend (juce::Colours::black, kKitCream, 0.14f * 0.45f);
    EXPECT_TRUE (coloursNear (pixelAt (off, k.at (120.0f, k.arcRadius)), dimTrack, 2)) << "track";
    EXPECT_TRUE (coloursNear (pixelAt (off, k.at (-90.0f, k.arcRadius)), blend (dimTrack, kDefaultAccent, 0.45f), 2))
        << "value arc";

    const auto needle = k.at (a, 0.5f * k.bodyRadius);
    EXPECT_TRUE (coloursNear (pixelAt (off, needle), blend (pixelAt (offAway, needle), kKitCream, 0.45f), 3)) << "needle";
    const auto dot = k.at (a, 0.72f * k.bodyRadius);
    // The dot lies over the needle.
    const auto underDot = blend (pixelAt (offAway, dot), kKitCream, 0.45f);
    EXPECT_TRUE (coloursNear (pixelAt (off, dot), blend (underDot, kDefaultAccent, 0.45f), 3)) << "dot";

    // Points on the body at 0.6 of its radius, off the needle's angle for 0.75 and away from the
    // marker.
    for (const float angle : { 180.0f, -60.0f })
    {
        const auto p = k.at (angle, 0.6f * k.bodyRadius);
        const auto full = pixelAt (on, p);
        // The enabled body scaled by 0.45, which is what 0.45 opacity over a black background
        // gives.
        const auto dim = juce::Colour::fromFloatRGBA (full.getFloatRed() * 0.45f, full.getFloatGreen() * 0.45f,
                                                      full.getFloatBlue() * 0.45f, 1.0f);
        EXPECT_TRUE (coloursNear (pixelAt (off, p), dim, 4)) << "body at " << angle;
    }

    // A ghost of 0.5 puts the marker at the top; it stays at full cream although the rest of the
    // knob is dimmed.
    EXPECT_TRUE (coloursNear (pixelAt (off, k.at (0.0f, k.arcRadius)), tavi::kCream, 1)) << "marker";
}

//==============================================================================
struct MarkerCase
{
    const char* name;
    bool set;
    double ghost;
    float expectedAngleDeg; // NaN: no marker
};

TEST_F (KnobTest, MarkerSitsOnTheTrackAtItsPosition)
{
    // NaN marks the cases where no marker may appear: no property at all, or a negative ghost.
    const float none = std::numeric_limits<float>::quiet_NaN();
    // Values above 1 are clamped to the end of the sweep at 144°, and 0 draws at the start.
    const MarkerCase cases[] = {
        { "absent", false, 0.0, none },
        { "negative", true, -0.5, none },
        { "at 0", true, 0.0, -144.0f },
        { "at 0.4", true, 0.4, knobAngleDeg (0.4) },
        { "at 1", true, 1.0, 144.0f },
        { "above 1", true, 1.5, 144.0f },
    };

    const KnobSizes k (100);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Knob<TaviKnobLookAndFeel> knob (100);
        if (c.set)
            knob.slider.getProperties().set ("taviGhost", c.ghost);
        const auto image = knob.render (0.25);
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacter (' ', '_'));

        // Places a marker could wrongly take: the ends, the value, and 1.5 of the sweep.
        for (const float angle : { -144.0f, 144.0f, knobAngleDeg (0.4), knobAngleDeg (0.25), knobAngleDeg (1.5) })
        {
            // Every candidate place more than 10° from the expected marker must be clearly not
            // cream; when no marker is expected, all five are checked.
            if (std::isnan (c.expectedAngleDeg) || std::abs (angle - c.expectedAngleDeg) > 10.0f)
            {
                EXPECT_TRUE (coloursApart (pixelAt (image, k.at (angle, k.arcRadius)), tavi::kCream, 40)) << angle;
            }
        }

        if (! std::isnan (c.expectedAngleDeg))
        {
            // Within 1 level of cream, so the marker is drawn opaque on the track.
            EXPECT_TRUE (coloursNear (pixelAt (image, k.at (c.expectedAngleDeg, k.arcRadius)), tavi::kCream, 1));
        }
    }
}

// The marker's outer edge lies half a pixel outside its radius (the 1 px outline); its height
// down the column through its centre is measured as the part of each pixel that hides the
// background (renders over white and over black, with and without the marker).
TEST_F (KnobTest, MarkerRadiusHasAMinimumOfTwo)
{
    // Above its floor of 2 the marker radius is 0.05 of the size: 60 gives 3, 100 gives 5, and 39
    // would give 1.95 but is raised to 2.
    const struct { int size; float expected; } cases[] = { { 20, 2.0f }, { 39, 2.0f }, { 60, 3.0f }, { 100, 5.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.size);
        const KnobSizes k (c.size);
        // Solves start + ghost × sweep = -90° for ghost.
        const double ghost = (-90.0 - kSweepStartDeg) / kSweepDeg; // 9 o'clock
        Knob<TaviKnobLookAndFeel> with (c.size), without (c.size);
        with.slider.getProperties().set ("taviGhost", ghost);

        // Value 0 leaves no value arc at -90°, so the only difference between the renders is the
        // marker.
        const auto withW = with.render (0.0, juce::Colours::white), withB = with.render (0.0, juce::Colours::black);
        const auto noW = without.render (0.0, juce::Colours::white), noB = without.render (0.0, juce::Colours::black);

        // At -90° the marker's centre lies one arc radius left of the centre, on the centre row.
        const float x0 = k.cx - k.arcRadius; // marker centre
        const float outer = c.expected + 0.5f;
        const int column = static_cast<int> (x0);

        float height = 0.0f;
        for (int y = 0; y < c.size; ++y)
        {
            // The difference between the white and black renders measures how much background
            // shows through each pixel, with and without the marker.
            const int shown = withW.getPixelAt (column, y).getGreen() - withB.getPixelAt (column, y).getGreen();
            const int bare = noW.getPixelAt (column, y).getGreen() - noB.getPixelAt (column, y).getGreen();
            // Only pixels where the background shows clearly without the marker count; each adds
            // the fraction of it that the marker hides.
            if (bare > 100)
                height += 1.0f - static_cast<float> (shown) / static_cast<float> (bare);
        }

        // Expected: the circle's chord length averaged across the pixel column.
        float expected = 0.0f;
        // The pixel column is split into 200 strips, and the chord 2√(r² - dx²) is averaged over
        // them; at dx = 0 with r = 5.5 the chord is 11.
        constexpr int steps = 200;
        for (int i = 0; i < steps; ++i)
        {
            const float dx = column + (i + 0.5f) / steps - x0;
            expected += dx * dx < outer * outer ? 2.0f * std::sqrt (outer * outer - dx * dx) : 0.0f;
        }
        expected /= steps;
        EXPECT_NEAR (height, expected, 0.2f);
    }
}

//==============================================================================
TEST (GrainTexture, IsTheSameOnEveryBuild)
{
    const auto& grain = nq::grainTexture();
    // Every call returns the same image object.
    ASSERT_EQ (&grain, &nq::grainTexture()) << "built once";
    ASSERT_EQ (grain.getWidth(), 96);
    ASSERT_EQ (grain.getHeight(), 96);
    ASSERT_EQ (grain.getFormat(), juce::Image::ARGB);

    // The generator's draws, row by row, worked out with its published recurrence.
    juce::uint64 seed = 6958359;
    // A 48-bit linear congruential step. The top 32 of its 48 bits become a float in [0, 1) when
    // divided by 2^32.
    auto nextFloat = [&seed]
    {
        seed = ((seed * 0x5deece66dULL) + 11) & 0xffffffffffffULL;
        const auto bits = static_cast<juce::uint32> (static_cast<int> (seed >> 16));
        return static_cast<float> (bits) / (static_cast<float> (std::numeric_limits<juce::uint32>::max()) + 1.0f);
    };

    // Each of the four bytes of every pixel, low byte first, is xored into a 64-bit value that is
    // then multiplied by a constant, so the final comparison pins the colour channels as well as
    // the alpha.
    juce::uint64 hash = 14695981039346656037ULL;
    for (int y = 0; y < 96; ++y)
    {
        for (int x = 0; x < 96; ++x)
        {
            const float f = nextFloat();
            const auto pixel = grain.getPixelAt (x, y);
            // One draw per pixel in row order; alpha = floor(70·f²), which ranges from 0 to 69 and
            // leans toward low values: f = 0.5 gives 17.
            ASSERT_EQ (pixel.getAlpha(), static_cast<int> (std::floor (70.0f * f * f))) << x << "," << y;
            for (int shift = 0; shift < 32; shift += 8)
            {
                hash ^= (pixel.getARGB() >> shift) & 0xff;
                hash *= 1099511628211ULL;
            }
        }
    }
    EXPECT_EQ (hash, 14039334021266717063ULL);
}

TEST (ConfigureSlider, PreparesARotaryKnobWithoutTextBox)
{
    // A Slider is a Component, so the GUI runtime is initialised for the test's lifetime.
    juce::ScopedJuceInitialiser_GUI gui;
    juce::Slider slider;
    NQKnobLookAndFeel::configureSlider (slider);

    EXPECT_EQ (slider.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
    const auto rotary = slider.getRotaryParameters();
    // The start angle is checked through sine and cosine, so any angle equal to -150° modulo 2π
    // passes, 210° for example.
    EXPECT_NEAR (rotary.endAngleRadians - rotary.startAngleRadians, degrees (300.0f), 1e-5);
    EXPECT_NEAR (std::sin (rotary.startAngleRadians), std::sin (degrees (-150.0f)), 1e-6);
    EXPECT_NEAR (std::cos (rotary.startAngleRadians), std::cos (degrees (-150.0f)), 1e-6);
    EXPECT_TRUE (rotary.stopAtEnd);
    EXPECT_EQ (slider.getTextBoxPosition(), juce::Slider::NoTextBox);
    EXPECT_EQ (slider.getTextBoxWidth(), 0);
    EXPECT_EQ (slider.getTextBoxHeight(), 0);
    EXPECT_FALSE (slider.isTextBoxEditable());
    EXPECT_FALSE (slider.getVelocityBasedMode());
    // In JUCE's slider, this is the drag distance in pixels that covers the full range.
    EXPECT_EQ (slider.getMouseDragSensitivity(), 180);
    EXPECT_TRUE (slider.isScrollWheelEnabled());
}
} // namespace

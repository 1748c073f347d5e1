/*
 * Draws the widget kit's rotary knob and the editors' variant that adds a recommendation marker.
 * KnobGeometry::of turns the drawing area into a centre, a track thickness and two radii. drawKnob
 * uses these to layer the track, value arc, gradient body, grain, outlines, needle and dot.
 * TaviKnobLookAndFeel rebuilds the same geometry to put its marker on the arc radius.
 * drawRotarySlider passes the slider's mouse-down state to the static drawKnob as held, and
 * configureSlider sets up a slider's rotary angles and drag behaviour.
 */
#include "NQKnob.h"

#include "NQProperties.h"
#include "TaviPalette.h"

namespace
{
const juce::Colour kDefaultAccent { 0xffe8b54a };
const juce::Colour kKitCream { 0xfff3ecd8 };
const juce::Colour kBodyCentre { 0xff4a4233 };
const juce::Colour kBodyMiddle { 0xff2f291f };
const juce::Colour kBodyEdge { 0xff1c1811 };
const juce::Colour kUmber { 0xff2a2118 };

constexpr float kDisabledOpacity = 0.45f;
constexpr float kHeldBrightening = 0.04f;
constexpr float kTrackAlpha = 0.14f;
constexpr float kGrainOpacity = 0.55f;

// Builds an arc on the track's centre line between two angles, in radians clockwise from 12
// o'clock; the final true starts it as a new subpath.
juce::Path arcPath (const nq::KnobGeometry& k, float fromAngle, float toAngle)
{
    juce::Path arc;
    arc.addCentredArc (k.centreX, k.centreY, k.arcRadius, k.arcRadius, 0.0f, fromAngle, toAngle, true);
    return arc;
}

// Returns the square bounds of a circle, for fillEllipse and drawEllipse.
juce::Rectangle<float> circle (float cx, float cy, float radius)
{
    return { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius };
}
} // namespace

namespace nq
{
const juce::Image& grainTexture()
{
    // Built on the first paint and owned by this static for the module's life: freed when the
    // module unloads, after every knob has gone.
    static const juce::Image texture = []
    {
        // The final true clears the image to transparent before each pixel is set.
        juce::Image image (juce::Image::ARGB, 96, 96, true);
        juce::Random random (6958359);
        for (int y = 0; y < 96; ++y)
        {
            for (int x = 0; x < 96; ++x)
            {
                const float f = random.nextFloat();
                // Squaring the uniform value biases the grain towards faint: alpha runs from 0 to
                // 69, and every pixel with f below 0.5 stays at 17 or less.
                const auto alpha = static_cast<juce::uint8> (std::floor (70.0f * f * f));
                image.setPixelAt (x, y, kUmber.withAlpha (alpha));
            }
        }
        return image;
    }();
    return texture;
}

KnobGeometry KnobGeometry::of (int x, int y, int width, int height) noexcept
{
    KnobGeometry k {};
    // The knob fits the smaller side and is centred in the area, so a wide area leaves space left
    // and right of it.
    k.size = static_cast<float> (juce::jmin (width, height));
    k.centreX = static_cast<float> (x) + static_cast<float> (width) / 2.0f;
    k.centreY = static_cast<float> (y) + static_cast<float> (height) / 2.0f;
    const float track = 0.075f * k.size;
    // The track is 7.5% of the size, at least 2 px: a 100 px knob gets 7.5, a 20 px one gets 2.
    k.track = track <= 2.0f ? 2.0f : track;
    // Keeps the stroked track's outer edge 1 px inside the square. For size 100 this is 50 - 3.75
    // - 1 = 45.25; the body radius is then 45.25 - 6.75 = 38.5, which leaves a 3 px gap inside the
    // track.
    k.arcRadius = k.size / 2.0f - k.track / 2.0f - 1.0f;
    k.bodyRadius = k.arcRadius - 0.9f * k.track;
    return k;
}

juce::Point<float> KnobGeometry::pointAt (float angle, float radius) const noexcept
{
    // Uses sin for x and minus cos for y because screen y grows downwards: angle 0 is straight up,
    // and pi/2 is to the right.
    return { centreX + radius * std::sin (angle), centreY - radius * std::cos (angle) };
}
} // namespace nq

void NQKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                          float sliderPos, float rotaryStartAngle,
                                          float rotaryEndAngle, juce::Slider& slider)
{
    // Passing false checks the mouse on this slider only, not on its children.
    drawKnob (g, x, y, width, height, sliderPos, rotaryStartAngle, rotaryEndAngle, slider,
              slider.isMouseButtonDown (false));
}

void NQKnobLookAndFeel::drawKnob (juce::Graphics& g, int x, int y, int width, int height,
                                  float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                                  juce::Slider& slider, bool held)
{
    const auto k = nq::KnobGeometry::of (x, y, width, height);

    auto accent = nq::accentColourOf (slider, kDefaultAccent);
    // A missing nqBipolar property reads as a void var, which converts to false.
    const bool bipolar = static_cast<bool> (slider.getProperties()[nq::kBipolar]);
    if (held)
        accent = accent.brighter (kHeldBrightening);

    // The angle is linear in sliderPos; with configureSlider's angles, sliderPos 0.5 gives 2pi,
    // straight up.
    const float angle = rotaryStartAngle + sliderPos * (rotaryEndAngle - rotaryStartAngle);

    // A disabled knob is drawn at reduced opacity: every colour, gradient and the texture fill is
    // scaled by it (the context's own opacity would be lost on the next colour change).
    const float opacity = slider.isEnabled() ? 1.0f : kDisabledOpacity;
    auto paintWith = [&g, opacity] (juce::Colour c) { g.setColour (c.withMultipliedAlpha (opacity)); };

    const juce::PathStrokeType arcStroke (k.track, juce::PathStrokeType::curved,
                                          juce::PathStrokeType::rounded);

    // Track over the whole rotary range.
    paintWith (kKitCream.withAlpha (kTrackAlpha));
    g.strokePath (arcPath (k, rotaryStartAngle, rotaryEndAngle), arcStroke);

    // Value arc.
    float arcFrom = rotaryStartAngle;
    float arcTo = angle;
    if (bipolar)
    {
        // A bipolar arc runs from the middle of the sweep to the value, on either side; min and
        // max put its ends in order.
        const float middle = rotaryStartAngle + (rotaryEndAngle - rotaryStartAngle) / 2.0f;
        arcFrom = juce::jmin (middle, angle);
        arcTo = juce::jmax (middle, angle);
    }
    // Skips a zero-length arc, so no accent shows at a unipolar knob's minimum or at a bipolar
    // knob's centre.
    if (std::abs (arcTo - arcFrom) > 0.001f)
    {
        paintWith (accent);
        g.strokePath (arcPath (k, arcFrom, arcTo), arcStroke);
    }

    // Body: radial gradient lit from the upper left.
    const auto body = circle (k.centreX, k.centreY, k.bodyRadius);
    {
        // The final true makes the gradient radial. Its centre sits up and left, and its radius
        // reaches the knob's centre: 0.544 * bodyRadius, about 20.9 px for a 38.5 px body.
        // kBodyEdge fills everything beyond that.
        juce::ColourGradient gradient (kBodyCentre,
                                       k.centreX - 0.32f * k.bodyRadius, k.centreY - 0.44f * k.bodyRadius,
                                       kBodyEdge, k.centreX, k.centreY, true);
        gradient.addColour (0.55, kBodyMiddle);
        g.setGradientFill (gradient);
        // A gradient fill cannot take paintWith's factor, so the context opacity carries it for
        // this fill.
        g.setOpacity (opacity);
        g.fillEllipse (body);
    }

    // Grain, tiled from the body's top-left corner.
    g.setTiledImageFill (nq::grainTexture(), static_cast<int> (body.getX()),
                         static_cast<int> (body.getY()), kGrainOpacity * opacity);
    // The second fill of the same ellipse lays the grain over the gradient; tiling from the body's
    // corner keeps the grain fixed relative to the knob.
    g.fillEllipse (body);

    // Outline and inner ring.
    paintWith (kUmber);
    g.drawEllipse (body, 1.5f);
    paintWith (juce::Colours::black.withAlpha (0.35f));
    const float ringSide = juce::jmax (0.0f, 2.0f * k.bodyRadius - 3.0f);
    // The inner ring is inset 1.5 px, and its side is clamped at zero for very small bodies.
    g.drawEllipse (k.centreX - k.bodyRadius + 1.5f, k.centreY - k.bodyRadius + 1.5f, ringSide, ringSide, 1.5f);

    // Needle.
    paintWith (kKitCream);
    // The needle runs from 28% to 86% of the body radius; its width is 4.5% of the size, at least
    // 1.5 px.
    g.drawLine (juce::Line<float> (k.pointAt (angle, 0.28f * k.bodyRadius),
                                   k.pointAt (angle, 0.86f * k.bodyRadius)),
                juce::jmax (1.5f, 0.045f * k.size));

    // Dot.
    paintWith (accent);
    // The dot sits on the needle at 72% of the body radius and is drawn after it, so it covers the
    // needle there.
    const auto dotCentre = k.pointAt (angle, 0.72f * k.bodyRadius);
    g.fillEllipse (circle (dotCentre.x, dotCentre.y, juce::jmax (1.3f, 0.035f * k.size)));

    // Leaves the context at full opacity for whatever is painted next.
    g.setOpacity (1.0f);
}

void NQKnobLookAndFeel::configureSlider (juce::Slider& slider)
{
    // 150 degrees either side of 12 o'clock, written as the equivalent non-negative angles that
    // the slider expects (210 to 510 degrees).
    constexpr float halfSweep = 2.6179938f;
    slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    // The start angle is below the end angle, and stopAtEnd is true, so dragging stops at the ends
    // instead of wrapping round.
    slider.setRotaryParameters (juce::MathConstants<float>::twoPi - halfSweep,
                                juce::MathConstants<float>::twoPi + halfSweep, true);
    slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
    slider.setVelocityBasedMode (false);
    // 180 px of drag covers the slider's full range.
    slider.setMouseDragSensitivity (180);
    slider.setScrollWheelEnabled (true);
}

void TaviKnobLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                            float sliderPos, float rotaryStartAngle,
                                            float rotaryEndAngle, juce::Slider& slider)
{
    NQKnobLookAndFeel::drawRotarySlider (g, x, y, width, height, sliderPos, rotaryStartAngle,
                                         rotaryEndAngle, slider);

    // A missing taviGhost property reads as -1, so no marker is drawn; values above 1 are pinned
    // to the end of the sweep.
    const float ghost = static_cast<float> (
        slider.getProperties().getWithDefault (juce::Identifier (tavi::kGhostProperty), -1.0));
    if (ghost < 0.0f)
        return;

    // The marker keeps full opacity on a disabled knob.
    const auto k = nq::KnobGeometry::of (x, y, width, height);
    const float angle = rotaryStartAngle + juce::jmin (1.0f, ghost) * (rotaryEndAngle - rotaryStartAngle);
    const auto centre = k.pointAt (angle, k.arcRadius);
    // The marker radius is 5% of the size, at least 2 px.
    const auto marker = circle (centre.x, centre.y, juce::jmax (2.0f, 0.05f * k.size));
    g.setColour (tavi::kCream);
    g.fillEllipse (marker);
    g.setColour (tavi::kInk);
    g.drawEllipse (marker, 1.0f);
}

/*
 * Paints the editors' default look. Text buttons get a face inset 2 px, a shadow only while off,
 * the given background colour and a dark outline. Labels are bold and coloured by toggle state.
 * The rotary knob is a dark face with a gradient cap chosen by the slider's cap index, a pointer
 * and an optional recommendation marker. The helpers in the anonymous namespace share the face
 * inset, circle bounds and the conversion from degrees to points.
 */
#include "TaviLookAndFeel.h"

#include "TaviFonts.h"
#include "TaviPalette.h"

namespace
{
// The button's face: its local bounds less 2 px on every side.
juce::Rectangle<float> buttonFace (const juce::Button& button)
{
    const auto bounds = button.getLocalBounds().toFloat();
    // jmax keeps the face at zero size, not negative, for a button under 4 px on a side.
    return { bounds.getX() + 2.0f, bounds.getY() + 2.0f,
             juce::jmax (0.0f, bounds.getWidth() - 4.0f), juce::jmax (0.0f, bounds.getHeight() - 4.0f) };
}

juce::Rectangle<float> circle (float cx, float cy, float radius)
{
    return { cx - radius, cy - radius, 2.0f * radius, 2.0f * radius };
}

juce::Point<float> pointAtDegrees (float cx, float cy, float degrees, float radius)
{
    // Degrees run clockwise from 12 o'clock: 0 is up, 90 is right, and -150 is down and to the
    // left.
    const float angle = degrees * juce::MathConstants<float>::pi / 180.0f;
    return { cx + radius * std::sin (angle), cy - radius * std::cos (angle) };
}

// The cap's light and dark colours for an accent index.
std::pair<juce::Colour, juce::Colour> capColours (int index)
{
    // Index 0 is also what a slider without a cap property gets; any index outside 0..2, negatives
    // included, takes the last pair.
    switch (index)
    {
        case 0:  return { tavi::kBrassHi, tavi::kBrassLo };
        case 1:  return { tavi::kPinkHi, tavi::kPinkLo };
        case 2:  return { tavi::kVioletHi, tavi::kVioletLo };
        default: return { tavi::kTealHi, tavi::kTealLo };
    }
}
} // namespace

void TaviLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                            const juce::Colour& backgroundColour,
                                            bool /*shouldDrawButtonAsHighlighted*/,
                                            bool /*shouldDrawButtonAsDown*/)
{
    const auto face = buttonFace (button);
    // The corner has no minimum here: a 30 px button gives 0.22 * 26 = 5.72 px corners, and a tiny
    // button gets nearly square ones.
    const float corner = 0.22f * face.getHeight();

    // Only a button that is off casts a shadow; one that is on looks pressed in.
    if (! button.getToggleState())
    {
        g.setColour (tavi::kInk.withAlpha (0.45f));
        // The shadow is offset 2.5 px down and right, so it shows below and to the right of the
        // face.
        g.fillRoundedRectangle (face.translated (2.5f, 2.5f), corner);
    }

    // The face takes the colour passed in by the caller rather than a fixed one.
    g.setColour (backgroundColour);
    g.fillRoundedRectangle (face, corner);

    g.setColour (tavi::kInk);
    g.drawRoundedRectangle (face, corner, 2.5f);
}

juce::Font TaviLookAndFeel::getTextButtonFont (juce::TextButton& /*button*/, int buttonHeight)
{
    // The font height is 36% of the button height, limited to 10..26: a 40 px button gets 14.4.
    return tavi::makeFont (juce::jlimit (10.0f, 26.0f, 0.36f * static_cast<float> (buttonHeight)),
                           juce::Font::bold);
}

void TaviLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                      bool /*shouldDrawButtonAsHighlighted*/,
                                      bool /*shouldDrawButtonAsDown*/)
{
    // The text colour follows the toggle state, using the button's on or off text colour id.
    const auto colourId = button.getToggleState() ? juce::TextButton::textColourOnId
                                                  : juce::TextButton::textColourOffId;
    g.setColour (button.findColour (colourId));
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawText (button.getButtonText(), button.getLocalBounds(), juce::Justification::centred, false);
}

void TaviLookAndFeel::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                        float sliderPos, float /*rotaryStartAngle*/,
                                        float /*rotaryEndAngle*/, juce::Slider& slider)
{
    // A fixed 300 degree sweep, whatever the slider's own rotary angles and enabled state.
    const float r = static_cast<float> (juce::jmin (width, height)) / 2.0f;
    const float cx = static_cast<float> (x) + static_cast<float> (width) / 2.0f;
    const float cy = static_cast<float> (y) + static_cast<float> (height) / 2.0f;

    g.setColour (tavi::kFace3);
    g.fillEllipse (circle (cx, cy, r));

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    // The shading ring is inset 1.5 px, which keeps its 2.5 px stroke inside the face: its outer
    // edge sits at r - 0.25.
    g.drawEllipse (cx - r + 1.5f, cy - r + 1.5f, 2.0f * r - 3.0f, 2.0f * r - 3.0f, 2.5f);

    // Cap.
    const int capIndex = static_cast<int> (
        slider.getProperties().getWithDefault (juce::Identifier (tavi::kCapProperty), 0));
    // The cap radius is 76% of the face radius.
    const float c = 0.76f * r;
    const auto [hi, lo] = capColours (capIndex);
    // The radial gradient runs from just above the centre to the cap's bottom edge, a radius of
    // 1.4c, so the light colour sits near the top.
    g.setGradientFill (juce::ColourGradient (hi, cx, cy - 0.4f * c, lo, cx, cy + c, true));
    const auto cap = circle (cx, cy, c);
    g.fillEllipse (cap);
    g.setColour (tavi::kInk);
    g.drawEllipse (cap, juce::jmax (2.0f, 0.06f * c));

    // Pointer.
    const float degrees = 300.0f * sliderPos - 150.0f;
    // sliderPos 0 points at -150 degrees, 0.5 straight up and 1 at +150. The pointer runs from the
    // centre to 74% of the cap radius, still in kInk from the cap outline.
    g.drawLine (juce::Line<float> ({ cx, cy }, pointAtDegrees (cx, cy, degrees, 0.74f * c)),
                juce::jmax (3.0f, 0.08f * c));

    // Recommendation marker.
    const float ghost = static_cast<float> (
        slider.getProperties().getWithDefault (juce::Identifier (tavi::kGhostProperty), -1.0));
    // A missing ghost property reads as -1, so the knob ends without a marker.
    if (ghost < 0.0f)
        return;

    // The marker sits at 90% of the face radius, outside the cap; a ghost above 1 is pinned to the
    // end of the sweep, and the marker radius is 9% of r, at least 2 px.
    const auto centre = pointAtDegrees (cx, cy, 300.0f * juce::jmin (1.0f, ghost) - 150.0f, 0.9f * r);
    const auto marker = circle (centre.x, centre.y, juce::jmax (2.0f, 0.09f * r));
    g.setColour (tavi::kCream);
    g.fillEllipse (marker);
    g.setColour (tavi::kInk);
    g.drawEllipse (marker, 1.0f);
}

/*
 * Draws the update button either through the look-and-feel or as a flat rounded face over nearly
 * the whole button. The choice depends on whether the look-and-feel's font and text fit inside the
 * standard face. faceArea, textFont and textLayout all follow fitsTheStandardFace, so the drawn
 * face and the fitted text always agree.
 */
#include "TaviUpdateButton.h"

#include <TaviPalette.h>

namespace
{
// The look-and-feel's face: the bounds less 2 pixels on every side.
constexpr float kStandardInset = 2.0f;

// Width and height stop at zero, so a button smaller than twice the inset gives an empty
// rectangle, not a negative one: 3 wide with inset 2 gives width 0.
juce::Rectangle<float> inset (juce::Rectangle<float> r, float amount)
{
    return { r.getX() + amount, r.getY() + amount,
             juce::jmax (0.0f, r.getWidth() - 2.0f * amount), juce::jmax (0.0f, r.getHeight() - 2.0f * amount) };
}
} // namespace

TaviUpdateButton::TaviUpdateButton() : juce::TextButton ("Update Available") {}

TaviUpdateButton::~TaviUpdateButton() = default;

juce::Font TaviUpdateButton::textFont() const
{
    // getTextButtonFont takes a non-const button; the font is only read.
    auto& self = const_cast<TaviUpdateButton&> (*this);
    auto font = getLookAndFeel().getTextButtonFont (self, getHeight());
    const float faceHeight = faceArea().getHeight();
    // For example, a 10 pixel high button in flat mode has a 9 pixel face, so a 10 pixel font is
    // cut to 9.
    if (font.getHeight() > faceHeight)
        font.setHeight (juce::jmax (1.0f, faceHeight));
    return font;
}

bool TaviUpdateButton::fitsTheStandardFace() const
{
    auto& self = const_cast<TaviUpdateButton&> (*this);
    const auto font = getLookAndFeel().getTextButtonFont (self, getHeight());
    const auto face = inset (getLocalBounds().toFloat(), kStandardInset);
    return font.getHeight() <= face.getHeight() && font.getStringWidthFloat (getButtonText()) <= face.getWidth();
}

juce::Rectangle<float> TaviUpdateButton::faceArea() const
{
    const auto bounds = getLocalBounds().toFloat();
    // The 0.5 inset keeps the flat face's 1 pixel outline, which is centred on the edge, inside
    // the bounds.
    return fitsTheStandardFace() ? inset (bounds, kStandardInset) : inset (bounds, 0.5f);
}

juce::GlyphArrangement TaviUpdateButton::textLayout() const
{
    const auto face = faceArea();
    const auto font = textFont();
    // A little air at both ends, where the rounded corners are.
    const float sideMargin = juce::jmin (0.15f * face.getHeight(), 3.0f);
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, getButtonText(), face.getX() + sideMargin, face.getY(),
                          juce::jmax (0.0f, face.getWidth() - 2.0f * sideMargin), face.getHeight(),
                          juce::Justification::centred, 1, kMinimumHorizontalScale);
    return glyphs;
}

void TaviUpdateButton::paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    auto& lf = getLookAndFeel();
    const auto fill = findColour (getToggleState() ? buttonOnColourId : buttonColourId);

    if (fitsTheStandardFace())
    {
        lf.drawButtonBackground (g, *this, fill, shouldDrawButtonAsHighlighted, shouldDrawButtonAsDown);
    }
    else
    {
        // Too small for the raised face and its shadow: a flat face over the whole button.
        const auto face = faceArea();
        const float corner = 0.22f * face.getHeight();
        g.setColour (fill);
        g.fillRoundedRectangle (face, corner);
        g.setColour (tavi::kInk);
        g.drawRoundedRectangle (face, corner, 1.0f);
    }

    // The text is drawn from the same fitted layout in both modes, so it always sits on the face
    // that was painted.
    g.setColour (findColour (getToggleState() ? textColourOnId : textColourOffId));
    textLayout().draw (g);
}

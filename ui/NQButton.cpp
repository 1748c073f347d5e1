/*
 * Paints the widget kit's text buttons. drawButtonBackground lays a soft shadow, then a cream or
 * accent face, then a dark outline, all on one rounded face inset 2 px. drawButtonText writes the
 * upper-cased label in the font that getTextButtonFont builds. Both methods scale every colour by
 * the same disabled opacity, so a disabled button fades as a whole.
 */
#include "NQButton.h"

#include "NQProperties.h"
#include "TaviFonts.h"

namespace
{
const juce::Colour kDefaultAccent { 0xffe85f93 };
const juce::Colour kFaceCream { 0xffe3d6bd };
const juce::Colour kUmber { 0xff2a2118 };

constexpr float kDisabledOpacity = 0.5f;
} // namespace

void NQButtonLookAndFeel::drawButtonBackground (juce::Graphics& g, juce::Button& button,
                                                const juce::Colour& /*backgroundColour*/,
                                                bool shouldDrawButtonAsHighlighted,
                                                bool shouldDrawButtonAsDown)
{
    // A toggling button looks pressed while it is on, whatever the mouse does; any other button
    // while it is held.
    const bool pressed = button.getClickingTogglesState() ? button.getToggleState()
                                                          : shouldDrawButtonAsDown;
    const auto accent = nq::accentColourOf (button, kDefaultAccent);

    const auto bounds = button.getLocalBounds().toFloat();
    // The 2 px inset leaves room for the shadow drawn 2 px down and right; jmax keeps the face at
    // zero size, not negative, for a button under 4 px on a side.
    const juce::Rectangle<float> face { bounds.getX() + 2.0f, bounds.getY() + 2.0f,
                                        juce::jmax (0.0f, bounds.getWidth() - 4.0f),
                                        juce::jmax (0.0f, bounds.getHeight() - 4.0f) };
    // Corners grow with height but never go below 4 px: a 30 px button has a 26 px face and 0.22 *
    // 26 = 5.72 px corners, and a 12 px one gets 4.
    const float corner = juce::jmax (4.0f, 0.22f * face.getHeight());

    // A disabled button is drawn whole at half opacity: every colour carries the factor.
    const float opacity = button.isEnabled() ? 1.0f : kDisabledOpacity;
    // Every colour is set through this lambda, so none of them misses the opacity factor.
    auto paintWith = [&g, opacity] (juce::Colour c) { g.setColour (c.withMultipliedAlpha (opacity)); };

    paintWith (kUmber.withAlpha (0.3f));
    g.fillRoundedRectangle (face.translated (2.0f, 2.0f), corner);

    if (pressed)
        paintWith (accent);
    else
        paintWith (shouldDrawButtonAsHighlighted ? kFaceCream.brighter (0.06f) : kFaceCream);
    g.fillRoundedRectangle (face, corner);

    paintWith (kUmber);
    // The outline is 4.5% of the face height, at least 2 px.
    g.drawRoundedRectangle (face, corner, juce::jmax (2.0f, 0.045f * face.getHeight()));
}

juce::Font NQButtonLookAndFeel::getTextButtonFont (juce::TextButton& /*button*/, int buttonHeight)
{
    // The height is 34% of the button's, limited to 9..16: a 30 px button gets 10.2, and a 60 px
    // one stops at 16.
    return tavi::makeFont (juce::jlimit (9.0f, 16.0f, 0.34f * static_cast<float> (buttonHeight)),
                           juce::Font::bold, tavi::FontFamily::monospaced)
        .withExtraKerningFactor (0.06f);
}

void NQButtonLookAndFeel::drawButtonText (juce::Graphics& g, juce::TextButton& button,
                                          bool /*shouldDrawButtonAsHighlighted*/,
                                          bool /*shouldDrawButtonAsDown*/)
{
    const float opacity = button.isEnabled() ? 1.0f : kDisabledOpacity;
    g.setColour (kUmber.withMultipliedAlpha (opacity));
    // Asks this class's own font method, with the button's current height, so the font follows
    // resizes.
    g.setFont (getTextButtonFont (button, button.getHeight()));
    g.drawText (button.getButtonText().toUpperCase(), button.getLocalBounds(),
                juce::Justification::centred, false);
}

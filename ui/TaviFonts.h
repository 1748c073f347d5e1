#pragma once

#include <juce_graphics/juce_graphics.h>

// The one place that builds the product's fonts: a height in the framework's font height units,
// a style (plain, bold, italic) and either the default or the default monospaced typeface.
namespace tavi
{
enum class FontFamily
{
    standard,
    monospaced
};

namespace detail
{
// The framework asks for slanted faces by the style names "Italic" and "Bold Italic"; many
// Linux families (DejaVu among them) call theirs "Oblique" and "Bold Oblique", and the font would
// then come out upright. Returns the family's own name for the slanted style, or an empty string
// when it has none under either name.
inline juce::String slantedStyleName (const juce::Font& font, bool bold)
{
    const auto typeface = font.getTypefacePtr();
    if (typeface == nullptr)
        return {};

    const auto styles = juce::Font::findAllTypefaceStyles (typeface->getName());
    for (auto* candidate : { bold ? "Bold Italic" : "Italic", bold ? "Bold Oblique" : "Oblique" })
        if (styles.contains (candidate))
            return candidate;
    return {};
}
} // namespace detail

inline juce::Font makeFont (float height,
                            int styleFlags = juce::Font::plain,
                            FontFamily family = FontFamily::standard)
{
    auto font = family == FontFamily::monospaced
                  ? juce::Font (juce::Font::getDefaultMonospacedFontName(), height, styleFlags)
                  : juce::Font (height, styleFlags);

    if ((styleFlags & juce::Font::italic) != 0)
    {
        const bool bold = (styleFlags & juce::Font::bold) != 0;
        auto upright = font;
        upright.setStyleFlags (bold ? juce::Font::bold : juce::Font::plain);
        const auto style = detail::slantedStyleName (upright, bold);
        if (style.isNotEmpty())
            font.setTypefaceStyle (style);
    }
    return font;
}
} // namespace tavi

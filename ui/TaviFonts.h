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

inline juce::Font makeFont (float height,
                            int styleFlags = juce::Font::plain,
                            FontFamily family = FontFamily::standard)
{
    if (family == FontFamily::monospaced)
        return juce::Font (juce::Font::getDefaultMonospacedFontName(), height, styleFlags);
    return juce::Font (height, styleFlags);
}
} // namespace tavi

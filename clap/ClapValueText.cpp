#include "ClapValueText.h"

#include "TaviValueText.h"

#include <cmath>

namespace taviclap
{
juce::String textWithUnit (const juce::AudioProcessorParameter& parameter, float normalised, int maximumLength)
{
    auto text = parameter.getText (normalised, maximumLength);
    const auto unit = parameter.getLabel().trim();
    if (unit.isNotEmpty() && text.isNotEmpty() && juce::CharacterFunctions::isDigit (text.getLastCharacter()))
        text << " " << unit;
    return text;
}

std::optional<float> valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text)
{
    // A parameter that reads its own texts (every parameter of our plug-ins) knows its units,
    // the one its CLAP text carries included, and which texts name no value.
    if (auto* reader = dynamic_cast<const tavi::TextReadingParameter*> (&parameter))
        return reader->normalisedValueForText (text.trim());

    // Any other parameter reads the text as the framework does.
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return std::nullopt;
    const float normalised = parameter.getValueForText (trimmed);
    if (! std::isfinite (normalised))
        return std::nullopt;
    return normalised;
}
} // namespace taviclap

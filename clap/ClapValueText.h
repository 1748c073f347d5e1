#pragma once

// Parameter value texts as a CLAP host shows and takes them. CLAP has no unit field, so the text
// carries the unit that a VST3 host shows beside the value (the parameter's label); a typed text
// may name the unit or leave it out.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace taviclap
{
// The parameter's text for a normalised value, with its unit where the text is a bare number.
juce::String textWithUnit (const juce::AudioProcessorParameter& parameter, float normalised, int maximumLength);

// The normalised value that a typed text names, or nothing when it names no value. A parameter
// that reads its own texts (tavi::TextReadingParameter) decides; any other takes the framework's
// reading of the text.
std::optional<float> valueForText (const juce::AudioProcessorParameter& parameter, const juce::String& text);
} // namespace taviclap

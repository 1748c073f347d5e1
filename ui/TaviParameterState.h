#pragma once

// The parameter values of a saved or restored state are numbers: a state whose "PARAM" element
// holds a value that is no number (NaN, an infinity), from an older build or a host, never leaves
// it in the parameter tree, and a saved state never carries one.

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavi
{
// Gives every "PARAM" element of `state` whose value is not a finite number the current value of its
// parameter in `parameters`, so that restoring the state leaves that parameter as it was. With
// `fillMissing`, an element without a value gets the current value too (for a state to save).
// Elements of unknown parameters are left alone.
void keepFiniteParameterValues (juce::ValueTree& state, const juce::AudioProcessorValueTreeState& parameters,
                                bool fillMissing);
} // namespace tavi

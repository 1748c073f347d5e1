/*
 * Counts begin and end gestures and value changes on one parameter, tracking how many gestures are
 * open, so a test can check that every change lies inside a gesture and that each begun gesture
 * ends.
 */
#pragma once

// Helpers for tests of both editors.

#include <juce_audio_processors/juce_audio_processors.h>

namespace editortest
{
// Counts change gestures on one parameter.
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    // Registers in the constructor and unregisters in the destructor, so the counter must not
    // outlive its parameter.
    explicit GestureCounter (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~GestureCounter() override { parameter.removeListener (this); }
    void parameterValueChanged (int, float) override
    {
        ++changes;
        // A change arriving while no gesture is open is counted apart.
        if (open == 0)
            ++changesOutsideGesture;
    }
    void parameterGestureChanged (int, bool starting) override
    {
        if (starting)
        {
            ++begins;
            ++open;
        }
        else
        {
            ++ends;
            --open;
        }
    }
    juce::AudioProcessorParameter& parameter;
    int begins = 0, ends = 0, open = 0, changes = 0, changesOutsideGesture = 0;
};
} // namespace editortest

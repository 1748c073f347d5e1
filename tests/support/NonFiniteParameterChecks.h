#pragma once

// A value that is no number (NaN, an infinity) reaching a processor's parameters from a host or
// from a restored state leaves every parameter as it was: its value, the raw value the audio path
// reads, its text and the state that is saved.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace tavitest
{
inline const float kNonFiniteValues[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                          -std::numeric_limits<float>::infinity() };

struct ParameterSnapshot
{
    float normalised, raw;
    juce::String text;
};

inline std::vector<ParameterSnapshot> snapshot (juce::AudioProcessorValueTreeState& tree)
{
    std::vector<ParameterSnapshot> result;
    for (auto* p : tree.processor.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (p);
        result.push_back ({ p->getValue(), tree.getRawParameterValue (ranged->paramID)->load(), p->getCurrentValueAsText() });
    }
    return result;
}

inline void expectUnchanged (juce::AudioProcessorValueTreeState& tree, const std::vector<ParameterSnapshot>& before)
{
    const auto now = snapshot (tree);
    ASSERT_EQ (now.size(), before.size());
    for (size_t i = 0; i < now.size(); ++i)
    {
        SCOPED_TRACE (tree.processor.getParameters()[(int) i]->getName (64).toStdString());
        EXPECT_EQ (now[i].normalised, before[i].normalised);
        EXPECT_EQ (now[i].raw, before[i].raw);
        EXPECT_EQ (now[i].text, before[i].text);
    }
}

// Every "PARAM" element of a saved state holds a finite number.
inline void expectFiniteSavedState (juce::AudioProcessor& processor)
{
    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    int params = 0;
    for (auto* e : xml->getChildIterator())
    {
        SCOPED_TRACE (e->getStringAttribute ("id").toStdString());
        ASSERT_TRUE (e->hasAttribute ("value"));
        const auto text = e->getStringAttribute ("value");
        EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << text;
        EXPECT_TRUE (std::isfinite (e->getDoubleAttribute ("value")));
        ++params;
    }
    EXPECT_EQ (params, processor.getParameters().size());
}

// Sends every non-finite value to every parameter along the roads a host has: the parameter
// itself (as both wrappers set it) and a restored state; then restores a state without values.
inline void expectNonFiniteValuesChangeNothing (juce::AudioProcessor& processor, juce::AudioProcessorValueTreeState& tree)
{
    // Away from the defaults first, so that "as it was" is not the default.
    for (auto* p : processor.getParameters())
        p->setValueNotifyingHost (0.37f);
    const auto before = snapshot (tree);

    for (float bad : kNonFiniteValues)
    {
        SCOPED_TRACE (bad);
        for (auto* p : processor.getParameters())
        {
            p->setValueNotifyingHost (bad);
            p->setValue (bad);
        }
        {
            SCOPED_TRACE ("set by a host");
            expectUnchanged (tree, before);
        }

        // A state whose every value is the bad one, written as C++ streams write it (the
        // framework cannot write such a number).
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        const juce::String badText = std::isnan (bad) ? "nan" : (bad > 0.0f ? "inf" : "-inf");
        for (auto* e : xml->getChildIterator())
            e->setAttribute ("value", badText);
        juce::MemoryBlock badState;
        juce::AudioProcessor::copyXmlToBinary (*xml, badState);
        processor.setStateInformation (badState.getData(), (int) badState.getSize());
        {
            SCOPED_TRACE ("a restored state");
            expectUnchanged (tree, before);
            expectFiniteSavedState (processor);
        }
    }

    // A state whose elements carry no value at all: the parameter tree gives them their
    // defaults, and the state saved next holds every value as a number.
    {
        SCOPED_TRACE ("a state without values");
        juce::MemoryBlock state;
        processor.getStateInformation (state);
        auto xml = juce::AudioProcessor::getXmlFromBinary (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        for (auto* e : xml->getChildIterator())
            e->removeAttribute ("value");
        juce::MemoryBlock withoutValues;
        juce::AudioProcessor::copyXmlToBinary (*xml, withoutValues);
        processor.setStateInformation (withoutValues.getData(), (int) withoutValues.getSize());
        expectFiniteSavedState (processor);
    }
}
} // namespace tavitest

#pragma once

// Helpers for tests that drive a TaviSendProcessor directly, without a host.

#include "AudioBridge.h"
#include "BusTestSupport.h"
#include "TaviSendProcessor.h"
#include "TestPlayHead.h"

#include <cmath>
#include <complex>
#include <cstdint>
#include <memory>
#include <vector>

namespace sendtest
{
using TestPlayHead = tavitest::TestPlayHead;

// Sets a parameter to a real value (percent, dB, Hz, 0/1) as a host would.
inline void setParam (TaviSendProcessor& p, const char* id, float value)
{
    auto* param = p.apvts.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

inline juce::String paramText (TaviSendProcessor& p, const char* id)
{
    return p.apvts.getParameter (id)->getCurrentValueAsText();
}

inline float paramValue (TaviSendProcessor& p, const char* id)
{
    return p.apvts.getRawParameterValue (id)->load();
}

inline bool setChannels (TaviSendProcessor& p, int channels)
{
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return p.setBusesLayout (layout);
}

inline void prepare (TaviSendProcessor& p, double sampleRate, int blockSize)
{
    p.setRateAndBufferSizeDetails (sampleRate, blockSize);
    p.prepareToPlay (sampleRate, blockSize);
}

// Processes one block and moves the playhead on by its length.
inline void process (TaviSendProcessor& p, juce::AudioBuffer<float>& buffer, TestPlayHead* head = nullptr)
{
    juce::MidiBuffer midi;
    p.processBlock (buffer, midi);
    if (head != nullptr && head->hasPosition)
        head->time += buffer.getNumSamples();
}

// A block whose every channel holds `value` at every sample.
inline juce::AudioBuffer<float> constantBlock (int channels, int samples, float value)
{
    juce::AudioBuffer<float> b (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
    return b;
}

struct Feed
{
    std::vector<float> left, right;
};

// Reads a slot's feed for [position, position + n); empty vectors when the read fails.
inline Feed readFeed (int slot, int64_t position, int n)
{
    Feed f { std::vector<float> (static_cast<size_t> (n)), std::vector<float> (static_cast<size_t> (n)) };
    if (! audiobridge::readSlot (slot, f.left.data(), f.right.data(), n, position))
        return {};
    return f;
}

inline int64_t writePosOf (int slot)
{
    return audiobridge::Bridge::get().base[slot].writePos.load();
}
// Magnitude response of a normalised biquad at a frequency, in dB.
inline double responseDb (const BiquadCoefficients& c, double frequency, double sampleRate)
{
    const auto z = std::polar (1.0, -2.0 * M_PI * frequency / sampleRate);
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    const auto h = (b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z);
    return 20.0 * std::log10 (std::abs (h));
}
} // namespace sendtest

#pragma once

// A playhead under a test's control: a time in samples with a playing flag, a position without
// a time in samples, or no position at all.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace tavitest
{
struct TestPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! hasPosition)
            return {};
        PositionInfo info;
        if (hasTime)
            info.setTimeInSamples (time);
        info.setIsPlaying (playing);
        return info;
    }

    int64_t time = 0;
    bool hasPosition = true, hasTime = true, playing = true;
};
} // namespace tavitest

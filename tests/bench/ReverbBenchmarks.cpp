// One second of stereo noise at 48 kHz, rendered in 512-sample blocks, through TaviReverb for
// each type and through JUCE's reverb as the reference.

#include "TaviReverb.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The figures assume a 48 kHz rate, so kSamples below is exactly one second of audio.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// 48000 is not a multiple of 512, so the last of the 94 blocks has only 384 samples.
constexpr int kSamples = 48000;

struct StereoNoise
{
    std::vector<float> left, right;

    StereoNoise() : left (kSamples), right (kSamples)
    {
        uint32_t state = 12345;
        const auto next = [&state]
        {
            state = state * 1664525u + 1013904223u;
            // The top 24 bits of the state divided by 2^23 lie in [0, 2), so the result lies in
            // [-1, 1); scaled by 0.5 the noise stays within [-0.5, 0.5).
            return (float) ((double) (state >> 8) / (double) (1u << 23)) - 1.0f;
        };
        for (int i = 0; i < kSamples; ++i)
        {
            left[(size_t) i] = 0.5f * next();
            right[(size_t) i] = 0.5f * next();
        }
    }
};

const StereoNoise& noise()
{
    // Built once, on the first call, and shared by every benchmark; that call falls in the untimed
    // settling pass, so generating the noise is never timed.
    static const StereoNoise n;
    return n;
}

// Renders the second block by block: each block is copied in (as a host buffer would arrive),
// then processed in place.
template <typename ProcessBlock>
void renderOneSecond (ProcessBlock&& processBlock, std::vector<float>& l, std::vector<float>& r)
{
    const auto& in = noise();
    for (int start = 0; start < kSamples; start += kBlock)
    {
        const int n = std::min (kBlock, kSamples - start);
        std::copy_n (in.left.begin() + start, n, l.begin());
        std::copy_n (in.right.begin() + start, n, r.begin());
        processBlock (n);
        // These calls make the processed buffers count as used, so the compiler cannot drop the
        // processing.
        benchmark::DoNotOptimize (l.data());
        benchmark::DoNotOptimize (r.data());
        benchmark::ClobberMemory();
    }
}

void renderTaviReverb (benchmark::State& state, int typeIndex)
{
    const float type = (float) typeIndex;
    TaviReverb reverb;
    reverb.prepare (kRate, kBlock);
    std::vector<float> l ((size_t) kBlock), r ((size_t) kBlock);
    const auto processBlock = [&] (int n)
    {
        // Parameters are set on every block, so their per-block handling is part of the measured
        // cost.
        reverb.setParameters (type, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
        reverb.process (l.data(), r.data(), n);
    };

    renderOneSecond (processBlock, l, r);  // settle the tank before timing
    for (auto _ : state)
        renderOneSecond (processBlock, l, r);

    // Items are samples, so the reporter's cost per item is a cost per sample.
    state.SetItemsProcessed (state.iterations() * kSamples);
    // The text after "vs " must match the registered name "JuceReverb" exactly, or the main
    // program prints no ratio for this row.
    state.SetLabel ("vs JuceReverb");
}

void renderJuceReverb (benchmark::State& state)
{
    juce::dsp::Reverb reverb;
    reverb.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    std::vector<float> l ((size_t) kBlock), r ((size_t) kBlock);
    const auto processBlock = [&] (int n)
    {
        float* channels[] = { l.data(), r.data() };
        juce::dsp::AudioBlock<float> block (channels, 2, (size_t) n);
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
    };

    // The reference settles for the same second, so both sides are timed from the same state.
    renderOneSecond (processBlock, l, r);
    for (auto _ : state)
        renderOneSecond (processBlock, l, r);

    state.SetItemsProcessed (state.iterations() * kSamples);
}

// The reference first, then TaviReverb per type so the rows read TaviReverb/Room, ...
[[maybe_unused]] const bool reverbBenchmarksRegistered = []
{
    benchmark::RegisterBenchmark ("JuceReverb", renderJuceReverb)->Unit (benchmark::kMillisecond);
    const char* const names[] = { "Room", "Plate", "Hall", "Reflections" };
    for (int type = 0; type < 4; ++type)
        benchmark::RegisterBenchmark ((std::string ("TaviReverb/") + names[type]).c_str(), renderTaviReverb, type)
            ->Unit (benchmark::kMillisecond);
    // The value only forces the registration to run during static initialisation.
    return true;
}();
} // namespace


// The Sum's cost per host block with 16 sources on the bus (Hall), against JUCE's reverb on the
// same block, and the bus's publish and read against a plain copy of the same bytes.

#include "BusTestSupport.h"
#include "TestPlayHead.h"
#include "TaviSumProcessor.h"

#include <juce_dsp/juce_dsp.h>

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int64_t kPosition = 48000; // the Sum's timeline position of every measured block

std::vector<float> makeNoise (int count, uint32_t seed)
{
    std::vector<float> v ((size_t) count);
    for (auto& x : v)
    {
        seed = seed * 1664525u + 1013904223u;
        x = 0.5f * ((float) ((double) (seed >> 8) / (double) (1u << 23)) - 1.0f);
    }
    return v;
}

// Sixteen claimed slots, each with its own distance and tilt and noise published over the
// whole range that the Sum reads.
void fillBusWithSixteenSources()
{
    tavitest::freshBus();
    const auto left = makeNoise (kBlock, 1), right = makeNoise (kBlock, 2);
    for (int i = 0; i < audiobridge::kNumSlots; ++i)
    {
        const int slot = audiobridge::claimSlot();
        const float tilt = (float) (i - 8) / 8.0f;
        const float values[3] = { (float) i * 6.0f, tilt, tilt };
        audiobridge::setSlotParams (slot, values, 3);
        for (int64_t pos = 0; pos < kPosition + kBlock; pos += kBlock)
            audiobridge::publish (slot, 0, left.data(), right.data(), kBlock, kRate, pos);
    }
}

void sumBlockSixteenSources (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juceInit;
    fillBusWithSixteenSources();

    tavitest::TestPlayHead playHead;
    playHead.time = kPosition;
    TaviSumProcessor sum;
    sum.setPlayHead (&playHead);
    sum.prepareToPlay (kRate, kBlock);
    auto* type = sum.apvts.getParameter ("type");
    type->setValueNotifyingHost (type->convertTo0to1 (2.0f)); // Hall

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int i = 0; i < 100; ++i) // let the pre-delays settle
        sum.processBlock (buffer, midi);

    for (auto _ : state)
    {
        sum.processBlock (buffer, midi);
        benchmark::DoNotOptimize (buffer.getReadPointer (0));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    state.SetLabel ("vs JuceReverb/Block512");
}

void juceReverbBlock (benchmark::State& state)
{
    juce::dsp::Reverb reverb;
    reverb.prepare ({ kRate, (juce::uint32) kBlock, 2 });
    auto l = makeNoise (kBlock, 3), r = makeNoise (kBlock, 4);
    float* channels[] = { l.data(), r.data() };
    juce::dsp::AudioBlock<float> block (channels, 2, (size_t) kBlock);
    for (int i = 0; i < 100; ++i)
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));

    for (auto _ : state)
    {
        reverb.process (juce::dsp::ProcessContextReplacing<float> (block));
        benchmark::DoNotOptimize (l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

// Stereo blocks of 512 samples published into a slot, each `stride` positions after the one
// before. Continuous publication (stride = block) is set against memcpy of the same bytes; a
// break in the write positions (a transport jump, a resume after blocks the host never
// processed) lands each publication one ring length further on, so each one silences the whole
// window below its block, a price continuous publication never pays.
void busPublishing (benchmark::State& state, int64_t stride, const char* label)
{
    tavitest::freshBus();
    const int slot = audiobridge::claimSlot();
    const auto l = makeNoise (kBlock, 5), r = makeNoise (kBlock, 6);
    int64_t pos = 0;
    for (auto _ : state)
    {
        audiobridge::publish (slot, 0, l.data(), r.data(), kBlock, kRate, pos);
        pos += stride;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    state.SetLabel (label);
}

void busReadSlot (benchmark::State& state)
{
    tavitest::freshBus();
    const int slot = audiobridge::claimSlot();
    const auto l = makeNoise (kBlock, 7), r = makeNoise (kBlock, 8);
    for (int64_t pos = 0; pos < 65536; pos += kBlock)
        audiobridge::publish (slot, 0, l.data(), r.data(), kBlock, kRate, pos);
    std::vector<float> outL ((size_t) kBlock), outR ((size_t) kBlock);
    int64_t pos = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (audiobridge::readSlot (slot, outL.data(), outR.data(), kBlock, pos));
        pos = (pos + kBlock) & (65536 - 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
    state.SetLabel ("vs BusMemcpy");
}

// The same bytes as one publish or read: two channels of 512 floats, moved across a ring of the
// bus's size so that the caches see the same footprint.
void busMemcpy (benchmark::State& state)
{
    std::vector<float> ringL (65536), ringR (65536);
    const auto l = makeNoise (kBlock, 9), r = makeNoise (kBlock, 10);
    size_t offset = 0;
    for (auto _ : state)
    {
        std::memcpy (ringL.data() + offset, l.data(), kBlock * sizeof (float));
        std::memcpy (ringR.data() + offset, r.data(), kBlock * sizeof (float));
        offset = (offset + kBlock) & (65536 - 1);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed (state.iterations() * kBlock);
}

[[maybe_unused]] const bool sumBenchmarksRegistered = []
{
    benchmark::RegisterBenchmark ("JuceReverb/Block512", juceReverbBlock);
    benchmark::RegisterBenchmark ("TaviSum/Block512/16Sources/Hall", sumBlockSixteenSources);
    benchmark::RegisterBenchmark ("BusMemcpy", busMemcpy);
    benchmark::RegisterBenchmark ("Bus/Publish", busPublishing, int64_t { kBlock }, "vs BusMemcpy");
    benchmark::RegisterBenchmark ("Bus/PublishAfterJump", busPublishing, int64_t { 65536 + kBlock }, "vs Bus/Publish");
    benchmark::RegisterBenchmark ("Bus/ReadSlot", busReadSlot);
    return true;
}();
} // namespace

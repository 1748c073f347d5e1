// CPU cost of the Send's processBlock (not a test: run it by hand, e.g.
// build/tests/send/tavi_send_benchmark). It uses the test bus object.

#include "SendTestSupport.h"

#include <benchmark/benchmark.h>

namespace
{
using namespace sendtest;

// Measures the cost of processBlock for one processor at the block size given by the benchmark
// argument. With everything set, it switches on damping, the gate, auto follow and distance, so
// the costlier feed stages run as well.
void processBlockCost (benchmark::State& state, bool everything)
{
    tavitest::freshBus();
    const int blockSize = static_cast<int> (state.range (0));
    TaviSendProcessor p;
    TestPlayHead head;
    p.setPlayHead (&head);
    prepare (p, 48000.0, blockSize);
    if (everything)
    {
        setParam (p, "lowdamp", 30.0f);
        setParam (p, "highdamp", 40.0f);
        setParam (p, "gate", -40.0f);
        setParam (p, "autofollow", 1.0f);
        setParam (p, "distance", 60.0f);
    }

    juce::AudioBuffer<float> block (2, blockSize);
    // The fixed seed gives the same noise, in -0.5..0.5, on every run.
    juce::Random random (3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            block.setSample (ch, i, random.nextFloat() - 0.5f);

    juce::MidiBuffer midi;
    // The block is processed in place, so later iterations feed the processor its own delayed
    // output rather than the first noise.
    for (auto _ : state)
    {
        p.processBlock (block, midi);
        // Moving the playhead one block on keeps the timeline continuous, so each call publishes
        // at the next positions, as in steady playback.
        head.time += blockSize;
        // Marks the output as used, so the measured work cannot be dropped as dead.
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }
    // Counts samples per channel, so the reported rate reads as samples per second.
    state.SetItemsProcessed (state.iterations() * blockSize);
}

void defaults (benchmark::State& s) { processBlockCost (s, false); }
void everyStage (benchmark::State& s) { processBlockCost (s, true); }
} // namespace

// Each variant runs at a small and a large block size.
BENCHMARK (defaults)->Arg (64)->Arg (512);
BENCHMARK (everyStage)->Arg (64)->Arg (512);
BENCHMARK_MAIN();

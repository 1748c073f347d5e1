// processBlock (and the host-bypassed block) allocates nothing once prepared, in every
// configuration of the feed.

#include "AllocationCounter.h"
#include "SendTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using namespace sendtest;

// One setup of the Send under test. The params hold real values (percent, dB, 0/1) that setParam
// applies after prepare. A channels value of 1 means a mono layout and any other value means
// stereo. When withPlayHead is false the processor never gets a playhead, so that path must also
// run without allocating.
struct Configuration
{
    const char* what;
    std::vector<std::pair<const char*, float>> params;
    int channels = 2;
    bool withPlayHead = true;
};

TEST (SendRealtime, ProcessBlockAllocatesNothingAfterPrepare)
{
    const Configuration configurations[] = {
        { "defaults", {} },
        { "every filter and the gate", { { "lowdamp", 40.0f }, { "highdamp", 60.0f }, { "lowgain", 5.0f },
                                         { "midgain", -3.0f }, { "highgain", 2.0f }, { "gate", -20.0f } } },
        { "cut mode and Auto Follow", { { "tonecut", 1.0f }, { "autofollow", 1.0f }, { "distance", 75.0f } } },
        { "bypass, mono, no playhead", { { "bypass", 1.0f } }, 1, false },
    };

    // Each configuration starts on a fresh bus with a new processor, so allocations made by
    // earlier configurations or by construction stay outside the count.
    for (const auto& c : configurations)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        TaviSendProcessor p;
        ASSERT_TRUE (setChannels (p, c.channels));
        TestPlayHead head;
        if (c.withPlayHead)
            p.setPlayHead (&head);
        prepare (p, 48000.0, 256);
        for (const auto& [id, value] : c.params)
            setParam (p, id, value);

        // The block buffer is allocated before any counting; only the processing call is measured.
        juce::AudioBuffer<float> block (c.channels, 256);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        for (int b = 0; b < 50; ++b)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < 256; ++i)
                    block.setSample (ch, i, (b % 7 == 0) ? 0.0f : 0.3f * std::sin (0.01f * static_cast<float> (i + b * 256)));
            if (b == 20)
                setParam (p, "midgain", 0.0f); // a band switching off mid-run
            // Shorter and longer blocks than prepared, and a cleared one.
            const int n = b == 30 ? 17 : 256;
            // Wraps the block's own channel pointers with n samples. Block 30 gives 17 samples and
            // the rest give 256. The wrapper is built before the counting scope opens, so it is
            // not counted.
            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), c.channels, n);
            if (b == 40)
                view.clear();

            // Counts only the allocations made while this scope is alive, which covers just the
            // processing call below.
            tavitest::ScopedAllocationCount count;
            // True for blocks 4, 9, …, 49, so ten of the fifty blocks go through the bypassed
            // path.
            if (b % 5 == 4) // the host's bypass now and then
                p.processBlockBypassed (view, midi);
            else
                p.processBlock (view, midi);
            allocations += count.count();
            head.time += n;
        }
        // The sum over all fifty blocks, so one allocation in any block fails the configuration.
        EXPECT_EQ (allocations, 0u);
    }
}
} // namespace

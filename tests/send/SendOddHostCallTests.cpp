// Calls a host may make that the Send must survive with defined results: blocks before the first
// prepareToPlay, blocks with no, one or more samples than prepared, fewer channels than its
// layout, and no channels at all. CTest also runs these under Valgrind's memcheck, which reports
// any read of uninitialised memory.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using namespace sendtest;

constexpr double kRate = 48000.0;
constexpr int kPrepared = 64;

TEST (SendOddHostCalls, EveryBlockShapeBeforeAndAfterPrepareHasADefinedResult)
{
    struct Case
    {
        const char* name;
        bool prepared;
        int channels, samples;
        int delay;             // the output is the input this many samples later
        bool publishes;        // the feed reaches the bus
        bool meters;           // the input meter moves
    };
    const Case cases[] = {
        { "before prepare, stereo", false, 2, kPrepared, 0, false, true },
        { "before prepare, longer than any block", false, 2, 5000, 0, false, true },
        { "before prepare, one channel of a stereo layout", false, 1, kPrepared, 0, false, true },
        { "before prepare, no channels", false, 0, kPrepared, 0, false, false },
        { "before prepare, no samples", false, 2, 0, 0, false, false },
        { "prepared, one channel of a stereo layout", true, 1, kPrepared, 2 * kPrepared, true, true },
        { "prepared, no channels", true, 0, kPrepared, 0, false, false },
        { "prepared, longer than prepared", true, 2, 3 * kPrepared + 5, 2 * kPrepared, true, true },
        { "prepared, one sample", true, 2, 1, 2 * kPrepared, true, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        TestPlayHead head;
        head.time = 1000;
        {
            TaviSendProcessor send;
            send.setPlayHead (&head);
            if (c.prepared)
                prepare (send, kRate, kPrepared);

            std::vector<std::vector<float>> in ((size_t) c.channels), out ((size_t) c.channels);
            const int blocks = std::max (8, 1000 / std::max (1, c.samples));
            for (int b = 0; b < blocks; ++b)
            {
                juce::AudioBuffer<float> block (c.channels, c.samples);
                for (int ch = 0; ch < c.channels; ++ch)
                    for (int i = 0; i < c.samples; ++i)
                    {
                        const float v = 0.001f * (float) ((b * c.samples + i) % 500 + 1) * (ch == 0 ? 1.0f : -1.0f);
                        block.setSample (ch, i, v);
                        in[(size_t) ch].push_back (v);
                    }
                process (send, block, &head);
                for (int ch = 0; ch < c.channels; ++ch)
                    out[(size_t) ch].insert (out[(size_t) ch].end(), block.getReadPointer (ch), block.getReadPointer (ch) + c.samples);
            }

            for (int ch = 0; ch < c.channels; ++ch)
                for (size_t t = 0; t < out[(size_t) ch].size(); ++t)
                    ASSERT_EQ (out[(size_t) ch][t], t < (size_t) c.delay ? 0.0f : in[(size_t) ch][t - (size_t) c.delay])
                        << "channel " << ch << " sample " << t;

            EXPECT_EQ (writePosOf (0) > 0, c.publishes);
            EXPECT_EQ (send.inputLevelDb.load() > -100.0f, c.meters);
            if (c.publishes)
            {
                // At most the prepared length per block, from the first channel on both sides
                // when only one is given.
                const int n = std::min (c.samples, kPrepared);
                const auto feed = readFeed (0, writePosOf (0) - n, n);
                ASSERT_EQ (feed.left.size(), (size_t) n);
                EXPECT_EQ (feed.left, std::vector<float> (in[0].end() - c.samples, in[0].end() - c.samples + n));
                if (c.channels == 1)
                    EXPECT_EQ (feed.right, feed.left);
            }
        }
    }
}
} // namespace

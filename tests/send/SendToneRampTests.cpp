// The tone bands glide to new settings within every block, however long the block: automated
// at high sample rates in long blocks, where a low band's poles sit very close to the unit
// circle, the feed stays bounded.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace sendtest;

TEST (SendToneRamp, AutomatedBandsStayBoundedInLongBlocksAtHighRates)
{
    struct Case { const char* name; double rate; std::vector<const char*> automated; };
    const Case cases[] = {
        { "low band, 192 kHz", 192000.0, { "lowfreq", "lowgain" } },
        { "low band, 48 kHz", 48000.0, { "lowfreq", "lowgain" } },
        { "mid band, 192 kHz", 192000.0, { "midfreq", "midgain" } },
        { "cut mode switching, 192 kHz", 192000.0, { "lowfreq", "lowgain", "highfreq", "tonecut" } },
        { "Auto Follow, 192 kHz", 192000.0, { "autofollow", "distance" } },
    };
    constexpr int kBlock = 4096;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        TaviSendProcessor send;
        TestPlayHead head;
        send.setPlayHead (&head);
        prepare (send, c.rate, kBlock);

        // A new random value for each automated parameter before every full-length block of
        // full-scale noise.
        std::mt19937 random (3);
        std::uniform_real_distribution<float> unit (0.0f, 1.0f);
        float peak = 0.0f;
        for (int b = 0; b < 200; ++b)
        {
            for (const auto* id : c.automated)
                send.apvts.getParameter (id)->setValueNotifyingHost (unit (random));
            juce::AudioBuffer<float> block (2, kBlock);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                    block.setSample (ch, i, 2.0f * unit (random) - 1.0f);
            process (send, block, &head);

            const auto feed = readFeed (0, head.time - kBlock, kBlock);
            ASSERT_EQ (feed.left.size(), (size_t) kBlock);
            for (size_t i = 0; i < feed.left.size(); ++i)
                peak = std::max ({ peak, std::abs (feed.left[i]), std::abs (feed.right[i]) });
        }
        // Three bands of at most +12 dB each and the send level of at most +6 dB give far
        // less; a band that runs away gives far more (or infinity).
        EXPECT_LT (peak, 20.0f);
        EXPECT_GT (peak, 0.1f);
    }
}
} // namespace

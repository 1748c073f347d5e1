// The tone bands glide to new settings within every block, however long the block: automated
// at high sample rates in long blocks, where a low band's poles sit very close to the unit
// circle, the feed stays bounded. Every setting of the tone and damping filters keeps the feed
// bounded at every sample rate a host may choose, up to 768 kHz.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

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

// Noise and a 31 Hz sine, which a low band near its lowest corner shapes, together at most 1.
juce::AudioBuffer<float> noiseAndLowSine (int samples, double rate, int64_t start, std::mt19937& random)
{
    std::uniform_real_distribution<float> unit (-1.0f, 1.0f);
    juce::AudioBuffer<float> block (2, samples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
        {
            const double t = static_cast<double> (start + i) / rate;
            block.setSample (ch, i, 0.5f * unit (random) + 0.5f * static_cast<float> (std::sin (2.0 * M_PI * 31.0 * t)));
        }
    return block;
}

TEST (SendToneSweep, FeedStaysBoundedForEverySettingAtEveryRate)
{
    using Settings = std::vector<std::pair<const char*, float>>;
    std::vector<Settings> sweep;
    // The lowest corners with every boost from 1 to 12 dB, other corners boosting and cutting, and
    // high-passes at the lowest corners.
    for (float f : { 30.0f, 31.0f, 32.0f, 33.0f })
        for (float g = 1.0f; g <= 12.0f; g += 0.5f)
            sweep.push_back ({ { "tonecut", 0.0f }, { "lowfreq", f }, { "lowgain", g }, { "midgain", 0.0f }, { "highgain", 0.0f } });
    for (float f : { 45.0f, 120.0f, 800.0f })
        for (float g : { 1.0f, 12.0f, -12.0f })
            sweep.push_back ({ { "tonecut", 0.0f }, { "lowfreq", f }, { "lowgain", g }, { "midgain", 0.0f }, { "highgain", 0.0f } });
    for (float f : { 30.0f, 31.0f, 33.0f, 200.0f })
        sweep.push_back ({ { "tonecut", 1.0f }, { "lowfreq", f }, { "highfreq", 20000.0f } });
    // The other bands at their extremes, all three bands boosting together, and the damping.
    for (float g : { 12.0f, -12.0f })
        sweep.push_back ({ { "tonecut", 0.0f }, { "lowfreq", 30.0f }, { "lowgain", g }, { "midfreq", 120.0f }, { "midgain", g },
                           { "highfreq", 1500.0f }, { "highgain", g } });
    sweep.push_back ({ { "midfreq", 8000.0f }, { "highfreq", 20000.0f }, { "tonecut", 1.0f }, { "lowfreq", 800.0f } });
    sweep.push_back ({ { "tonecut", 0.0f }, { "lowdamp", 0.1f }, { "highdamp", 100.0f } });
    sweep.push_back ({ { "lowdamp", 100.0f }, { "highdamp", 0.1f }, { "autofollow", 1.0f }, { "distance", 100.0f } });

    constexpr int kBlock = 1024;
    for (double rate : { 48000.0, 352800.0, 384000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        TaviSendProcessor send;
        TestPlayHead head;
        send.setPlayHead (&head);
        prepare (send, rate, kBlock);
        setParam (send, "send", 6.0f);

        // Each setting plays for a quarter of a second: long enough for a pole outside the unit
        // circle to carry the feed far beyond any bound.
        const int blocksPerSetting = static_cast<int> (0.25 * rate) / kBlock;
        std::mt19937 random (11);
        int runaways = 0;
        std::string first;
        for (const auto& settings : sweep)
        {
            for (const auto& [id, value] : settings)
                setParam (send, id, value);

            float peak = 0.0f;
            for (int b = 0; b < blocksPerSetting; ++b)
            {
                auto block = noiseAndLowSine (kBlock, rate, head.time, random);
                process (send, block, &head);
                const auto feed = readFeed (0, head.time - kBlock, kBlock);
                ASSERT_EQ (feed.left.size(), (size_t) kBlock);
                for (size_t i = 0; i < feed.left.size(); ++i)
                    peak = std::max ({ peak, std::abs (feed.left[i]), std::abs (feed.right[i]) });
            }
            // +6 dB of send level and three bands of at most +12 dB each stay far below this
            // on an input of at most 1; a runaway band goes far beyond it (or to infinity).
            if (! (peak < 100.0f) && runaways++ == 0)
            {
                for (const auto& [id, value] : settings)
                    first += std::string (id) + " " + std::to_string (value) + ", ";
                first += "peak " + std::to_string (peak);
            }
        }
        EXPECT_EQ (runaways, 0) << "first: " << first;
    }
}

// A knob moving while a tone plays: a band glides to each new design and keeps its state, so
// the feed steps from sample to sample, across block boundaries too, no further than while the
// knob rests at either end. A band whose state started again whenever its target changed would
// click on every move.
TEST (SendToneGlide, MovingATargetKeepsTheBandsStateSoTheFeedDoesNotClick)
{
    struct Case
    {
        const char* what;
        double sineHz;
        std::vector<std::pair<const char*, float>> settings;
        const char* moved;
        float from, to;
    };
    const Case cases[] = {
        { "low shelf gain", 100.0, { { "lowfreq", 120.0f } }, "lowgain", 3.0f, 9.0f },
        { "low shelf frequency", 100.0, { { "lowgain", 6.0f } }, "lowfreq", 100.0f, 140.0f },
        { "high-pass frequency", 100.0, { { "tonecut", 1.0f } }, "lowfreq", 100.0f, 140.0f },
        { "bell gain", 1200.0, { { "midfreq", 1200.0f } }, "midgain", 3.0f, 9.0f },
        { "bell frequency", 1200.0, { { "midgain", 6.0f } }, "midfreq", 1000.0f, 1400.0f },
        { "high shelf gain", 200.0, { { "highfreq", 8000.0f } }, "highgain", 3.0f, 9.0f },
        { "high shelf frequency", 200.0, { { "highgain", 6.0f } }, "highfreq", 6000.0f, 10000.0f },
        { "low-pass frequency", 2000.0, { { "tonecut", 1.0f } }, "highfreq", 2000.0f, 3000.0f },
        { "Auto Follow distance", 100.0, { { "autofollow", 1.0f } }, "distance", 20.0f, 80.0f },
    };
    constexpr double kRate = 48000.0;
    constexpr int kBlock = 256;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        TaviSendProcessor send;
        TestPlayHead head;
        send.setPlayHead (&head);
        prepare (send, kRate, kBlock);
        for (const auto& [id, value] : c.settings)
            setParam (send, id, value);
        setParam (send, c.moved, c.from);

        // The knob rests at one end, then at the other, then moves between them on every block.
        float resting = 0.0f, moving = 0.0f, previous = 0.0f;
        for (int b = 0; b < 120; ++b)
        {
            setParam (send, c.moved, b < 30 ? c.to : b < 60 || b % 2 == 0 ? c.from : c.to);

            juce::AudioBuffer<float> block (2, kBlock);
            for (int i = 0; i < kBlock; ++i)
            {
                const auto v = static_cast<float> (0.25 * std::sin (2.0 * M_PI * c.sineHz * static_cast<double> (head.time + i) / kRate));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            process (send, block, &head);
            const auto feed = readFeed (0, head.time - kBlock, kBlock);
            ASSERT_EQ (feed.left.size(), (size_t) kBlock);

            // Sample-to-sample steps of the feed, the first one across the block boundary; each
            // resting stretch is measured once its band has settled.
            float largest = 0.0f;
            for (size_t i = 0; i < feed.left.size(); ++i)
                largest = std::max (largest, std::abs (feed.left[i] - (i == 0 ? previous : feed.left[i - 1])));
            previous = feed.left.back();
            if ((b >= 15 && b < 30) || (b >= 45 && b < 60))
                resting = std::max (resting, largest);
            else if (b >= 60)
                moving = std::max (moving, largest);
        }
        EXPECT_GT (resting, 0.0f);
        EXPECT_LT (moving, 1.25f * resting);
    }
}
} // namespace

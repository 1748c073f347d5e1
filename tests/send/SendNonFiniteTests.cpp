// NaN and infinities on a Send's track: they count as silence for the meters, the gate and the
// feed, while the track itself passes through untouched; a filter that overflows on absurdly
// loud input starts again.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
using namespace sendtest;
using Params = std::vector<std::pair<const char*, float>>;

constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int64_t kStart = 5000;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

bool sameBits (const float* a, const float* b, int n) { return std::memcmp (a, b, sizeof (float) * (size_t) n) == 0; }

// Tone bands, both damping filters and the gate all at work.
const Params kEveryStage = {
    { "lowgain", 6.0f }, { "midgain", -3.0f }, { "highgain", 4.0f },
    { "lowdamp", 30.0f }, { "highdamp", 40.0f }, { "gate", -30.0f },
};

// Two Sends side by side on a fresh bus (slots 0 and 1), fed block for block; the first one's
// input may differ from the second's.
class SendPair : public ::testing::Test
{
protected:
    void start (int channels, const Params& params)
    {
        for (auto& send : sends)
            send.reset(); // release the slots before the bus is cleared
        ASSERT_NE (tavitest::freshBus(), nullptr);
        for (auto& send : sends)
        {
            send = std::make_unique<TaviSendProcessor>();
            ASSERT_TRUE (setChannels (*send, channels));
            send->setPlayHead (&head);
            prepare (*send, kRate, kBlock);
            for (const auto& [id, value] : params)
                setParam (*send, id, value);
        }
        head.time = kStart;
    }

    // Plays one block into each Send; returns the first Send's output.
    juce::AudioBuffer<float> play (juce::AudioBuffer<float> first, juce::AudioBuffer<float> second)
    {
        process (*sends[0], first);
        process (*sends[1], second);
        head.time += first.getNumSamples();
        return first;
    }

    Feed feed (int slot) const { return readFeed (slot, head.time - kBlock, kBlock); }

    std::unique_ptr<TaviSendProcessor> sends[2];
    TestPlayHead head;
};

TEST_F (SendPair, NonFiniteInputCountsAsSilenceWhileTheTrackPassesUntouched)
{
    struct Case { const char* name; int channels; float values[3]; };
    const Case cases[] = {
        { "NaN", 2, { kNaN, kNaN, kNaN } },
        { "+Inf", 2, { kInf, kInf, kInf } },
        { "-Inf", 2, { -kInf, -kInf, -kInf } },
        { "NaN, +Inf, -Inf", 2, { kNaN, kInf, -kInf } },
        { "NaN, +Inf, -Inf on a mono track", 1, { kNaN, kInf, -kInf } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (c.channels, kEveryStage);

        // 0.1 s of a loud tone with the bad samples in it, 1.5 s of silence (the gate closes),
        // 0.1 s of the tone again (it opens).
        const int loudBlocks = 75, quietBlocks = 1125;
        std::vector<float> inputs;      // the first Send's input, delayed comparison below
        std::vector<float> outputs;
        bool gateClosed = false, gateReopened = false;
        for (int b = 0; b < 2 * loudBlocks + quietBlocks; ++b)
        {
            const bool loud = b < loudBlocks || b >= loudBlocks + quietBlocks;
            juce::AudioBuffer<float> bad (c.channels, kBlock), clean (c.channels, kBlock);
            for (int ch = 0; ch < c.channels; ++ch)
                for (int i = 0; i < kBlock; ++i)
                {
                    const int t = b * kBlock + i;
                    const float v = loud ? 0.5f * std::sin (0.05f * (float) t) : 0.0f;
                    // Three bad samples in a row in block 10, then one in every tenth block.
                    const int badIndex = b == 10 && i >= 20 && i < 23 ? i - 20 : (b % 10 == 3 && i == 7 ? (b / 10) % 3 : -1);
                    bad.setSample (ch, i, badIndex >= 0 ? c.values[badIndex] : v);
                    clean.setSample (ch, i, badIndex >= 0 ? 0.0f : v);
                }
            for (int ch = 0; ch < c.channels; ++ch)
                inputs.insert (inputs.end(), bad.getReadPointer (ch), bad.getReadPointer (ch) + kBlock);

            const auto out = play (bad, clean);
            for (int ch = 0; ch < c.channels; ++ch)
                outputs.insert (outputs.end(), out.getReadPointer (ch), out.getReadPointer (ch) + kBlock);

            // The feed, the meters and the gate are exactly those of the clean twin.
            const auto withBad = feed (0), twin = feed (1);
            ASSERT_EQ (withBad.left.size(), (size_t) kBlock);
            ASSERT_TRUE (sameBits (withBad.left.data(), twin.left.data(), kBlock)) << "block " << b;
            ASSERT_TRUE (sameBits (withBad.right.data(), twin.right.data(), kBlock)) << "block " << b;
            ASSERT_EQ (sends[0]->inputLevelDb.load(), sends[1]->inputLevelDb.load()) << "block " << b;
            ASSERT_EQ (sends[0]->outputLevelDb.load(), sends[1]->outputLevelDb.load()) << "block " << b;
            ASSERT_EQ (sends[0]->gateLedOn.load(), sends[1]->gateLedOn.load()) << "block " << b;

            gateClosed = gateClosed || ! sends[0]->gateLedOn.load();
            gateReopened = gateReopened || (gateClosed && sends[0]->gateLedOn.load());
        }
        EXPECT_TRUE (gateClosed);
        EXPECT_TRUE (gateReopened);
        EXPECT_GT (sends[0]->inputLevelDb.load(), -10.0f) << "the meters follow the tone again";

        // The track comes out as it went in, two blocks later, bit for bit (NaN included).
        const int blocks = (int) outputs.size() / (kBlock * c.channels);
        for (int b = 2; b < blocks; ++b)
            for (int ch = 0; ch < c.channels; ++ch)
                ASSERT_TRUE (sameBits (&outputs[(size_t) ((b * c.channels + ch) * kBlock)],
                                       &inputs[(size_t) (((b - 2) * c.channels + ch) * kBlock)], kBlock))
                    << "block " << b << " channel " << ch;
    }
}

TEST_F (SendPair, FilterThatOverflowsStartsAgain)
{
    // One block of finite samples near the largest float overflows a boosting band or a
    // damping filter; 0.05 s later the feed is finite and matches that of a twin which got
    // silence in that block.
    struct Case { const char* name; Params params; };
    const Case cases[] = {
        { "+12 dB tone bands", { { "lowgain", 12.0f }, { "midgain", 12.0f }, { "highgain", 12.0f } } },
        { "low damp", { { "lowdamp", 100.0f } } },
        { "high damp", { { "highdamp", 100.0f } } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        start (2, c.params);

        float largestDifference = 0.0f, twinPeak = 0.0f;
        for (int b = 0; b < 60; ++b)
        {
            juce::AudioBuffer<float> first (2, kBlock), second (2, kBlock);
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < kBlock; ++i)
                {
                    const float v = 0.25f * std::sin (0.031f * (float) (b * kBlock + i) + (float) ch);
                    first.setSample (ch, i, b == 10 ? (i % 2 == 0 ? 3.0e38f : -3.0e38f) : v);
                    second.setSample (ch, i, b == 10 ? 0.0f : v);
                }
            play (first, second);

            if (b >= 50)
            {
                const auto f = feed (0), twin = feed (1);
                for (int i = 0; i < kBlock; ++i)
                {
                    ASSERT_TRUE (std::isfinite (f.left[(size_t) i]) && std::isfinite (f.right[(size_t) i]));
                    largestDifference = std::max ({ largestDifference, std::abs (f.left[(size_t) i] - twin.left[(size_t) i]),
                                                    std::abs (f.right[(size_t) i] - twin.right[(size_t) i]) });
                    twinPeak = std::max (twinPeak, std::abs (twin.left[(size_t) i]));
                }
            }
        }
        EXPECT_GT (twinPeak, 0.01f);
        EXPECT_LT (largestDifference, 1e-3f * twinPeak);
        EXPECT_TRUE (std::isfinite (sends[0]->inputLevelDb.load()));
    }
}
} // namespace

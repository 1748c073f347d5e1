// The Sum's audio path against the test bus: own-input detection, when and where it reads the
// bus, per-source pre-delay state, the output stage and real-time safety.

#include "AllocationCounter.h"
#include "BusTestSupport.h"
#include "TaviSumProcessor.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int kLag = 2 * kBlock;

using tavitest::TestPlayHead;

class SumAudioTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (tavitest::freshBus(), nullptr) << "the test bus object could not be mapped";
        sum = makeSum();
    }

    std::unique_ptr<TaviSumProcessor> makeSum()
    {
        auto p = std::make_unique<TaviSumProcessor>();
        p->setPlayHead (&playHead);
        p->prepareToPlay (kRate, kBlock);
        return p;
    }

    static void set (TaviSumProcessor& p, const char* id, float value)
    {
        auto* param = p.apvts.getParameter (id);
        param->setValueNotifyingHost (param->convertTo0to1 (value));
    }

    // Claims a slot and gives it a distance and tilt, as a Send would.
    static int addSource (float distance, float tilt)
    {
        const int slot = audiobridge::claimSlot();
        const float values[3] = { distance, juce::jlimit (-1.0f, 1.0f, tilt), tilt };
        audiobridge::setSlotParams (slot, values, 3);
        return slot;
    }

    // Publishes noise into the slot over [from, to), block by block as a Send does.
    void publishNoise (int slot, int64_t from, int64_t to)
    {
        float l[kBlock], r[kBlock];
        for (int64_t pos = from; pos < to; pos += kBlock)
        {
            const int count = (int) std::min<int64_t> (kBlock, to - pos);
            for (int i = 0; i < count; ++i)
            {
                l[i] = random.nextFloat() * 2.0f - 1.0f;
                r[i] = random.nextFloat() * 2.0f - 1.0f;
            }
            audiobridge::publish (slot, 0, l, r, count, kRate, pos);
        }
    }

    // Runs one block of n samples at the play head's time with the given input level.
    juce::AudioBuffer<float> runBlock (TaviSumProcessor& p, int n = kBlock, float input = 0.0f,
                                       int channels = 2)
    {
        juce::AudioBuffer<float> buffer (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), input, n);
        juce::MidiBuffer midi;
        p.processBlock (buffer, midi);
        return buffer;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    juce::Random random { 1234 };
    TestPlayHead playHead;
    std::unique_ptr<TaviSumProcessor> sum;
};

//==============================================================================
TEST_F (SumAudioTest, PrepareSetsLatencyAndClearsSourceStates)
{
    EXPECT_EQ (sum->getLatencySamples(), kLag);
    EXPECT_EQ (sum->readLagSamples, kLag);

    const int slot = addSource (0, 0);
    playHead.time = 100000;
    publishNoise (slot, 0, playHead.time + kBlock);
    runBlock (*sum, kBlock, 0.5f);
    const float highCut = sum->highCutState[0];
    ASSERT_NE (sum->sourceDelayMs[slot][0], 0.0f);
    ASSERT_NE (sum->sourceSmoothing[slot][0], 0.0f);
    ASSERT_NE (sum->lowCutState[0], 0.0f);
    ASSERT_GT (sum->inputEnvelope, 0.0f);
    const float gain = sum->outputGain;
    const float level = sum->outputLevelDb.load();

    sum->prepareToPlay (44100.0, 256);
    EXPECT_EQ (sum->getLatencySamples(), 512);
    EXPECT_EQ (sum->readLagSamples, 512);
    EXPECT_EQ (sum->sumBuffer.getNumSamples(), 256);
    EXPECT_EQ (sum->slotBuffer.getNumChannels(), 2);
    EXPECT_EQ (sum->sourceDelayMs[slot][0], 0.0f);
    EXPECT_EQ (sum->sourceSmoothing[slot][0], 0.0f);
    EXPECT_EQ (sum->lowCutState[0], 0.0f);
    EXPECT_EQ (sum->inputEnvelope, 0.0f);
    EXPECT_EQ (sum->inputActiveSamples, 0);
    // Kept across preparation: the high-cut state, the output gain and the meter.
    EXPECT_EQ (sum->highCutState[0], highCut);
    EXPECT_EQ (sum->outputGain, gain);
    EXPECT_EQ (sum->outputLevelDb.load(), level);
}

TEST_F (SumAudioTest, OwnInputIsDetectedAfterThreeTenthsAndClearedAfterSilence)
{
    // Amplitude 0.01 at 48 kHz in 512-sample blocks: on in the 29th block.
    int block = 0;
    while (! sum->inputDetected.load() && block < 100)
    {
        const auto out = runBlock (*sum, kBlock, 0.01f);
        ++block;
        EXPECT_EQ (out.getMagnitude (0, kBlock), 0.0f) << "own input must never reach the output";
    }
    EXPECT_EQ (block, 29);

    // The envelope falls below the threshold in the 119th silent block; the flag clears once
    // more than 1.5 s of samples (72000) have been counted from there: 141 blocks.
    int silent = 0;
    while (sum->inputDetected.load() && silent < 1000)
    {
        runBlock (*sum, kBlock, 0.0f);
        ++silent;
    }
    EXPECT_EQ (silent, 119 + 140);
}

TEST_F (SumAudioTest, ShortBurstIsNotDetected)
{
    // 0.2 s of audio is not enough.
    for (int i = 0; i < 19; ++i)
        runBlock (*sum, kBlock, 0.5f);
    EXPECT_FALSE (sum->inputDetected.load());
}

TEST_F (SumAudioTest, EmptyBlockChangesNothing)
{
    runBlock (*sum, kBlock, 0.3f);
    const float envelope = sum->inputEnvelope;
    const auto active = sum->inputActiveSamples;
    const float level = sum->outputLevelDb.load();
    const float outEnvelope = sum->outputEnvelope;

    runBlock (*sum, 0, 0.0f);
    EXPECT_EQ (sum->inputEnvelope, envelope);
    EXPECT_EQ (sum->inputActiveSamples, active);
    EXPECT_EQ (sum->outputLevelDb.load(), level);
    EXPECT_EQ (sum->outputEnvelope, outEnvelope);
}

TEST_F (SumAudioTest, OneChannelBufferIsClearedButInputIsStillMeasured)
{
    const int slot = addSource (0, 0);
    playHead.time = 100000;
    publishNoise (slot, 0, playHead.time + kBlock);
    const float level = sum->outputLevelDb.load();

    const auto out = runBlock (*sum, kBlock, 0.5f, 1);
    EXPECT_EQ (out.getMagnitude (0, 0, kBlock), 0.0f);
    EXPECT_GT (sum->inputEnvelope, 0.0f);
    EXPECT_EQ (sum->outputLevelDb.load(), level);
    EXPECT_EQ (sum->sourceDelayMs[slot][0], 0.0f) << "no bus read";
}

TEST_F (SumAudioTest, ReadsOnlyWhilePlayingWithATimeInSamples)
{
    struct Case { const char* name; bool hasPlayHead, hasPosition, hasTime, playing; int64_t time; bool reads; };
    const Case cases[] = {
        { "playing", true, true, true, true, 100000, true },
        { "no play head", false, true, true, true, 100000, false },
        { "no position", true, false, true, true, 100000, false },
        { "no time in samples", true, true, false, true, 100000, false },
        { "stopped", true, true, true, false, 100000, false },
        { "negative time", true, true, true, true, -5, false },
        { "one short of the lag", true, true, true, true, kLag - 1, false },
        { "exactly the lag", true, true, true, true, kLag, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        const int slot = addSource (0, 0);
        publishNoise (slot, 0, 200000);
        playHead.hasPosition = c.hasPosition;
        playHead.hasTime = c.hasTime;
        playHead.playing = c.playing;
        playHead.time = c.time;

        auto p = makeSum();
        if (! c.hasPlayHead)
            p->setPlayHead (nullptr);
        runBlock (*p);
        // The pre-delay is smoothed in every block that reads the bus, whether the read succeeds.
        EXPECT_EQ (p->sourceDelayMs[slot][0] > 0.0f, c.reads);
    }
}

TEST_F (SumAudioTest, PreDelaySmoothsAcrossBlocksAndOneReadServesACentredSource)
{
    set (*sum, "maxpredelay", 80);
    const int slot = addSource (0, 0);
    playHead.time = 100000;
    publishNoise (slot, 0, playHead.time + 10 * kBlock);

    runBlock (*sum);
    EXPECT_NEAR (sum->sourceDelayMs[slot][0], 46.0f, 1e-4f);
    EXPECT_NEAR (sum->sourceDelayMs[slot][1], 46.0f, 1e-4f);
    EXPECT_NE (sum->sourceSmoothing[slot][0], 0.0f);
    EXPECT_NE (sum->sourceSmoothing[slot][1], 0.0f);

    playHead.time += kBlock;
    runBlock (*sum);
    EXPECT_NEAR (sum->sourceDelayMs[slot][0], 51.1f, 1e-4f);
    EXPECT_NEAR (sum->sourceDelayMs[slot][1], 51.1f, 1e-4f);
}

TEST_F (SumAudioTest, SourceContributesOnlyOnceItsWholeRangeIsPublished)
{
    // Centred source at distance 0, maxPre 80: the first block reads 2208 samples earlier.
    set (*sum, "maxpredelay", 80);
    const int slot = addSource (0, 0);
    const int64_t t = 100000;
    const int64_t start = t - kLag - 2208;
    playHead.time = t;

    publishNoise (slot, 0, start + kBlock - 1); // one sample short
    runBlock (*sum);
    EXPECT_EQ (sum->sourceSmoothing[slot][0], 0.0f);
    EXPECT_EQ (sum->sourceSmoothing[slot][1], 0.0f);
    EXPECT_GT (sum->sourceDelayMs[slot][0], 0.0f) << "the delay is smoothed whatever the read";

    // Same range again (a fresh processor), now published to its end.
    ASSERT_NE (tavitest::freshBus(), nullptr);
    const int again = addSource (0, 0);
    publishNoise (again, 0, start + kBlock);
    auto p = makeSum();
    set (*p, "maxpredelay", 80);
    runBlock (*p);
    EXPECT_NE (p->sourceSmoothing[again][0], 0.0f);
    EXPECT_NE (p->sourceSmoothing[again][1], 0.0f);
}

// At 384 and 768 kHz the longest pre-delay (250 ms) reaches further back than the bus keeps; the
// nearest source must still be heard, its delay held to what the ring holds, with the Send run
// before or after the Sum in each cycle.
TEST_F (SumAudioTest, ALongPreDelayAtAHighRateStaysWithinWhatTheBusKeeps)
{
    for (double rate : { 384000.0, 768000.0 })
        for (bool sendFirst : { true, false })
        {
            SCOPED_TRACE (testing::Message() << rate << (sendFirst ? " Send first" : " Sum first"));
            ASSERT_NE (tavitest::freshBus(), nullptr);
            auto p = std::make_unique<TaviSumProcessor>();
            p->setPlayHead (&playHead);
            p->prepareToPlay (rate, kBlock);
            set (*p, "maxpredelay", 250);
            const int slot = addSource (0, 0);
            playHead.time = 1000000;
            publishNoise (slot, playHead.time - audiobridge::kRingLength, playHead.time);

            for (int block = 0; block < 40; ++block)
            {
                if (sendFirst)
                    publishNoise (slot, playHead.time, playHead.time + kBlock);
                runBlock (*p);
                if (! sendFirst)
                    publishNoise (slot, playHead.time, playHead.time + kBlock);
                playHead.time += kBlock;
                if (block >= 30)
                {
                    EXPECT_NE (p->sourceSmoothing[slot][0], 0.0f) << "block " << block;
                    EXPECT_NE (p->sourceSmoothing[slot][1], 0.0f) << "block " << block;
                }
            }
            EXPECT_GT (p->sourceDelayMs[slot][0] * 0.001 * rate, audiobridge::kRingLength)
                << "the pre-delay asked for is longer than the bus keeps";
        }
}

TEST_F (SumAudioTest, FailedRightReReadKeepsTheLeftContribution)
{
    // Close and hard right: the left ear is delayed by the pre-delay, the right ear is not.
    set (*sum, "maxpredelay", 80);
    const int slot = addSource (0, 1);
    const int64_t t = 100000;
    playHead.time = t;

    // Published up to the end of the left ear's range only: the right read (undelayed) fails.
    publishNoise (slot, 0, t - kLag - 2208 + kBlock);
    runBlock (*sum);
    EXPECT_NEAR (sum->sourceDelayMs[slot][0], 46.0f, 1e-4f);
    EXPECT_NEAR (sum->sourceDelayMs[slot][1], 0.0f, 1e-6f);
    EXPECT_NE (sum->sourceSmoothing[slot][0], 0.0f);
    EXPECT_EQ (sum->sourceSmoothing[slot][1], 0.0f);

    // Published far enough for both ears: both channels advance.
    publishNoise (slot, t - kLag - 2208 + kBlock, t + kBlock);
    playHead.time += kBlock;
    runBlock (*sum);
    EXPECT_NE (sum->sourceSmoothing[slot][1], 0.0f);
}

// A source that is not read in a block is silent in it, whatever kept it from being read: its
// low-pass state comes to rest as on that many samples of silence, so nothing it played before
// reaches the reverb when it is read again. Each case against a twin run in which the source is
// read in that block and silent, at 768 kHz in 16-sample blocks, where one block's rest is partial.
TEST_F (SumAudioTest, AnUnreadSourceComesToRestAsOnSilence)
{
    constexpr double rate = 768000.0;
    constexpr int block = 16;
    enum class Unread { stopped, noPosition, slotFree, notPublished };
    struct Case { const char* name; float distance, tilt; Unread unread; };
    const Case cases[] = {
        { "transport stopped", 100, 0, Unread::stopped },
        { "no position", 100, 0, Unread::noPosition },
        { "slot free", 100, 0, Unread::slotFree },
        { "read refused", 100, 0, Unread::notPublished },
        // Close and hard right: the delayed left ear reads what was published, the right fails.
        { "right re-read refused", 0, 1, Unread::notPublished },
    };

    struct States { float before[2], after[2]; };
    auto run = [&] (const Case& c, bool twin)
    {
        EXPECT_NE (tavitest::freshBus(), nullptr);
        const int slot = addSource (c.distance, c.tilt);
        auto p = std::make_unique<TaviSumProcessor>();
        p->setPlayHead (&playHead);
        p->prepareToPlay (rate, block);
        set (*p, "maxpredelay", 1);
        juce::Random noise (99);
        float l[block], r[block];
        // The Send publishes each block just before the Sum reads it undelayed: noise, then
        // (the twin) silence.
        auto publishBlock = [&] (bool silent)
        {
            for (int i = 0; i < block; ++i)
            {
                l[i] = silent ? 0.0f : noise.nextFloat() - 0.5f;
                r[i] = silent ? 0.0f : noise.nextFloat() - 0.5f;
            }
            audiobridge::publish (slot, 0, l, r, block, rate, playHead.time - p->readLagSamples);
        };

        random.setSeed (1234);
        playHead.playing = playHead.hasPosition = true;
        playHead.time = 100000;
        publishNoise (slot, playHead.time - 2 * block - 4096, playHead.time - 2 * block);
        for (int b = 0; b < 20; ++b, playHead.time += block)
        {
            publishBlock (false);
            runBlock (*p, block);
        }
        States s { { p->sourceSmoothing[slot][0], p->sourceSmoothing[slot][1] }, {} };

        if (twin)
            publishBlock (true);
        else if (c.unread == Unread::stopped)
            playHead.playing = false;
        else if (c.unread == Unread::noPosition)
            playHead.hasPosition = false;
        else if (c.unread == Unread::slotFree)
            audiobridge::releaseSlot (slot);
        runBlock (*p, block);
        s.after[0] = p->sourceSmoothing[slot][0];
        s.after[1] = p->sourceSmoothing[slot][1];
        playHead.playing = playHead.hasPosition = true;
        return s;
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto unread = run (c, false);
        const auto silent = run (c, true);
        for (int ch = 0; ch < 2; ++ch)
        {
            ASSERT_EQ (unread.before[ch], silent.before[ch]);
            ASSERT_GT (std::abs (unread.before[ch]), 1e-3f) << "the source was not heard";
            EXPECT_NEAR (unread.after[ch], silent.after[ch], 1e-5f * std::abs (unread.before[ch])) << "channel " << ch;
        }
    }
}

TEST_F (SumAudioTest, FreeSlotsKeepTheirStates)
{
    const int slot = addSource (0, 0);
    playHead.time = 100000;
    publishNoise (slot, 0, playHead.time + kBlock);
    runBlock (*sum);
    const float delay = sum->sourceDelayMs[slot][0];
    ASSERT_GT (delay, 0.0f);

    audiobridge::releaseSlot (slot);
    playHead.time += kBlock;
    runBlock (*sum);
    EXPECT_EQ (sum->sourceDelayMs[slot][0], delay);
    for (int other = 1; other < TaviSumProcessor::kNumSources; ++other)
        EXPECT_EQ (sum->sourceDelayMs[other][0], 0.0f);
}

//==============================================================================
// The output stage, observed against a twin processor that differs only in one parameter: the
// reverb runs identically in both, so the ratio of their outputs is the gain ramp.
class SumOutputStageTest : public SumAudioTest
{
protected:
    void SetUp() override
    {
        SumAudioTest::SetUp();
        twin = makeSum();
        const int slot = addSource (30, 0.2f);
        playHead.time = 200000;
        publishNoise (slot, 0, playHead.time + 40 * kBlock);
        for (int i = 0; i < 8; ++i)
            step();
    }

    // One block of both; with `hostBypassTwin` the twin's block is the host's bypassed one.
    void step (bool hostBypassTwin = false)
    {
        reference = runBlock (*sum);
        if (hostBypassTwin)
        {
            other = juce::AudioBuffer<float> (2, kBlock);
            other.clear();
            juce::MidiBuffer midi;
            twin->processBlockBypassed (other, midi);
        }
        else
        {
            other = runBlock (*twin);
        }
        playHead.time += kBlock;
    }

    void expectRatio (float from, float to)
    {
        int compared = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const float r = reference.getSample (ch, i);
                if (std::abs (r) < 1e-6f)
                    continue;
                const float expected = from + (to - from) * (float) i / (float) kBlock;
                ASSERT_NEAR (other.getSample (ch, i) / r, expected, 1e-3f) << "sample " << i;
                ++compared;
            }
        ASSERT_GT (compared, kBlock) << "the source should be audible";
    }

    std::unique_ptr<TaviSumProcessor> twin;
    juce::AudioBuffer<float> reference, other;
};

TEST_F (SumOutputStageTest, BypassFadesOutOverOneBlockAndBackIn)
{
    expectRatio (1.0f, 1.0f);
    set (*twin, "bypass", 1);
    step();
    expectRatio (1.0f, 0.0f);
    step();
    EXPECT_EQ (other.getMagnitude (0, kBlock), 0.0f);
    EXPECT_GT (reference.getMagnitude (0, kBlock), 0.0f);

    set (*twin, "bypass", 0);
    step();
    expectRatio (0.0f, 1.0f);
    step();
    expectRatio (1.0f, 1.0f);
}

// The host's bypass (the wrapper's own, which calls processBlockBypassed) while the tail rings
// and the sources are silent: the output fades out over one block as with "bypass", the reverb
// runs on, and the running tail fades back in over one block; no step exceeds the ramp's.
TEST_F (SumOutputStageTest, HostBypassFadesTheRunningTailOutAndBackIn)
{
    // Past the published feed every read fails: only the tail rings.
    while (playHead.time < 200000 + 44 * kBlock)
        step();
    ASSERT_GT (reference.getMagnitude (0, kBlock), 1.0e-3f) << "the tail should ring";

    step (true);
    expectRatio (1.0f, 0.0f);
    for (int b = 0; b < 3; ++b)
    {
        step (true);
        EXPECT_EQ (other.getMagnitude (0, kBlock), 0.0f);
    }
    step();
    expectRatio (0.0f, 1.0f);
    step();
    expectRatio (1.0f, 1.0f);
}

TEST_F (SumOutputStageTest, OutputGainRampsToItsDecibelTarget)
{
    set (*twin, "wet", -24);
    step();
    const float target = std::pow (10.0f, -1.2f);
    EXPECT_NEAR (target, 0.0631f, 1e-4f);
    expectRatio (1.0f, target);
    step();
    expectRatio (target, target);
}

TEST_F (SumOutputStageTest, LongerBlockThanPreparedIsSilentBeyondThePreparedLength)
{
    const auto out = runBlock (*sum, 2 * kBlock);
    for (int ch = 0; ch < 2; ++ch)
    {
        EXPECT_GT (out.getMagnitude (ch, 0, kBlock), 0.0f);
        EXPECT_EQ (out.getMagnitude (ch, kBlock, kBlock), 0.0f);
    }
}

TEST_F (SumOutputStageTest, OwnInputNeverReachesTheOutput)
{
    // Same blocks with loud input on one and silence on the other: identical outputs.
    reference = runBlock (*sum, kBlock, 0.0f);
    other = runBlock (*twin, kBlock, 0.9f);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ (other.getSample (ch, i), reference.getSample (ch, i));
}

TEST_F (SumOutputStageTest, MeterFollowsTheOutput)
{
    EXPECT_GT (sum->outputLevelDb.load(), -100.0f);

    set (*sum, "bypass", 1);
    for (int i = 0; i < 400; ++i)
        step();
    EXPECT_LT (sum->outputLevelDb.load(), -90.0f);
}

TEST_F (SumOutputStageTest, MeterRisesWithFiveAndFallsWithFourHundredMilliseconds)
{
    // A fresh Sum: its meter rises while the reverb builds up and falls once bypass silences
    // the output. Every block moves the envelope toward the block's output peak by its share.
    auto p = makeSum();
    int rising = 0, falling = 0;
    for (int block = 0; block < 60; ++block)
    {
        if (block == 20)
            set (*p, "bypass", 1);
        const float before = p->outputEnvelope;
        const auto out = runBlock (*p);
        playHead.time += kBlock;

        const float peak = out.getMagnitude (0, kBlock);
        const bool rises = peak > before;
        const double seconds = rises ? 0.005 : 0.4;
        const float share = 1.0f - std::exp (static_cast<float> (-kBlock / (seconds * kRate)));
        const float expected = before + (peak - before) * share;
        ASSERT_NEAR (p->outputEnvelope, expected, 1e-6f * std::max (1.0f, expected)) << "block " << block;
        if (expected > 0.0f)
            ASSERT_NEAR (p->outputLevelDb.load(), std::max (-100.0f, 20.0f * std::log10 (expected)), 1e-3f) << "block " << block;
        (rises ? rising : falling) += expected > 0.0f;
    }
    EXPECT_GT (rising, 0);
    EXPECT_GT (falling, 30);
}

//==============================================================================
TEST_F (SumAudioTest, ProcessBlockDoesNotAllocateOnceTheBusIsMapped)
{
    for (int sources : { 1, 16 })
    {
        SCOPED_TRACE (sources);
        ASSERT_NE (tavitest::freshBus(), nullptr);
        auto p = makeSum();
        playHead.time = 300000;
        for (int i = 0; i < sources; ++i)
        {
            const int slot = addSource ((float) (i * 6), (float) (i - 8) / 8.0f);
            publishNoise (slot, 0, playHead.time + 20 * kBlock);
        }
        juce::AudioBuffer<float> buffer (2, kBlock);
        juce::MidiBuffer midi;
        size_t allocations = 0;
        for (int block = 0; block < 16; ++block)
        {
            buffer.clear();
            buffer.setSample (0, 0, 0.25f);
            {
                tavitest::ScopedAllocationCount count;
                if (block % 4 == 3) // the host's bypass now and then
                    p->processBlockBypassed (buffer, midi);
                else
                    p->processBlock (buffer, midi);
                allocations += count.count();
            }
            playHead.time += kBlock;
        }
        EXPECT_EQ (allocations, 0u);
    }
}
} // namespace

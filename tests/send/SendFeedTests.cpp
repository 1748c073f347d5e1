// The Send's audio path: dry delay, feed forming, gate, meters and publication on the bus.

#include "SendTestSupport.h"
#include "TaviRecommendations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using namespace sendtest;

// All timing here assumes 48 kHz and a prepared block of 64 samples. The playhead starts at
// kStart.
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int64_t kStart = 10000;

// Values run from 0.001 to 0.997 and repeat every 997 samples. They are never zero, so a delayed
// sample can never be mistaken for the delay line's silence. For example, ramp(0) = 0.001,
// ramp(996) = 0.997 and ramp(997) = 0.001.
float ramp (int i) { return 0.001f * static_cast<float> ((i % 997) + 1); }

class SendFeed : public ::testing::Test
{
protected:
    void SetUp() override
    {
        send.reset(); // release the slot before the bus is cleared
        // On a fresh bus the processor made next claims slot 0, which every readFeed (0, ...) and
        // writePosOf (0) in these tests relies on.
        ASSERT_NE (tavitest::freshBus(), nullptr);
        send = std::make_unique<TaviSendProcessor>();
        // The first block played therefore publishes positions kStart to kStart + kBlock - 1.
        head.time = kStart;
        send->setPlayHead (&head);
        prepare (*send, kRate, kBlock);
    }

    // One block of `value` on every channel; returns the block after processing.
    juce::AudioBuffer<float> playConstant (float value, int channels = 2, int n = kBlock)
    {
        // The block is processed in place, so the returned buffer holds the dry-delayed output,
        // not the value that went in.
        auto block = constantBlock (channels, n, value);
        process (*send, block, &head);
        return block;
    }

    // Feed of the block that ended at the playhead's current time.
    Feed lastFeed (int n = kBlock) { return readFeed (0, head.time - n, n); }

    std::unique_ptr<TaviSendProcessor> send;
    TestPlayHead head;
};

//==============================================================================
struct DelayCase
{
    int channels;
    // When false, the test claims every slot itself before the processor is made, leaving it none.
    bool holdsSlot;
};

void PrintTo (const DelayCase& c, std::ostream* os) { *os << c.channels << " channel(s), " << (c.holdsSlot ? "with" : "without") << " a slot"; }

class SendDryDelay : public ::testing::TestWithParam<DelayCase>
{
protected:
    void SetUp() override { ASSERT_NE (tavitest::freshBus(), nullptr); }
};

TEST_P (SendDryDelay, OutputIsTheInputDelayedByTwiceTheBlock)
{
    const auto [channels, holdsSlot] = GetParam();
    // Taking all kNumSlots slots first leaves the processor none to claim, so the path without a
    // slot is tested.
    if (! holdsSlot)
        for (int i = 0; i < audiobridge::kNumSlots; ++i)
            ASSERT_GE (audiobridge::claimSlot(), 0);

    TaviSendProcessor p;
    ASSERT_TRUE (setChannels (p, channels));
    TestPlayHead head;
    p.setPlayHead (&head);
    prepare (p, kRate, kBlock);
    // The dry delay is two prepared blocks: 128 samples at a block of 64.
    EXPECT_EQ (p.getLatencySamples(), 2 * kBlock);

    // Blocks of varying length, never longer than prepared.
    const int lengths[] = { 64, 17, 1, 64, 30, 64, 64, 5, 64, 64, 64 };
    std::vector<std::vector<float>> in (static_cast<size_t> (channels)), out (static_cast<size_t> (channels));
    // t counts the samples played so far over all blocks; it is also the length of in and out at
    // the end.
    int t = 0;
    for (int n : lengths)
    {
        juce::AudioBuffer<float> block (channels, n);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
            {
                // Channel 1 is negated and halved, so a swapped or copied channel would show in
                // the comparison.
                const float v = ramp (t + i) * (ch == 0 ? 1.0f : -0.5f);
                block.setSample (ch, i, v);
                in[static_cast<size_t> (ch)].push_back (v);
            }
        process (p, block, &head);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                out[static_cast<size_t> (ch)].push_back (block.getSample (ch, i));
        t += n;
    }

    // The first 128 output samples come from the empty delay line and must be 0. After that,
    // output i equals input i - 128 exactly, whatever the block lengths around it.
    const int delay = 2 * kBlock;
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < t; ++i)
            ASSERT_EQ (out[static_cast<size_t> (ch)][static_cast<size_t> (i)],
                       i < delay ? 0.0f : in[static_cast<size_t> (ch)][static_cast<size_t> (i - delay)])
                << "channel " << ch << " sample " << i;

    if (! holdsSlot)
    {
        // Without a slot nothing is metered or gated.
        EXPECT_EQ (p.inputLevelDb.load(), -100.0f);
        EXPECT_EQ (p.outputLevelDb.load(), -100.0f);
        // Without a slot the gate light stays on, as for an open gate.
        EXPECT_TRUE (p.gateLedOn.load());
    }
    else
    {
        // With a slot the input meter has seen the ramp.
        EXPECT_GT (p.inputLevelDb.load(), -100.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (MonoStereoWithAndWithoutSlot, SendDryDelay,
                          ::testing::Values (DelayCase { 2, true }, DelayCase { 1, true },
                                             DelayCase { 2, false }, DelayCase { 1, false }),
                          [] (const auto& info)
                          {
                              // Gives the instances readable names such as MonoWithSlot or
                              // StereoWithoutSlot.
                              return std::string (info.param.channels == 1 ? "Mono" : "Stereo")
                                     + (info.param.holdsSlot ? "WithSlot" : "WithoutSlot");
                          });

TEST_F (SendFeed, BeforePrepareAudioPassesUndelayedAndNothingIsPublished)
{
    // The fixture's prepared processor is dropped so that only the unprepared one runs.
    send.reset();
    TaviSendProcessor fresh;
    fresh.setPlayHead (&head);
    auto block = constantBlock (2, 32, 0.25f);
    process (fresh, block, &head);

    EXPECT_EQ (block.getSample (0, 0), 0.25f);
    EXPECT_EQ (block.getSample (1, 31), 0.25f);
    // Before any prepare, the processor reports 1024 samples of latency even though the audio
    // passed undelayed.
    EXPECT_EQ (fresh.getLatencySamples(), 1024);
    EXPECT_GT (fresh.inputLevelDb.load(), -100.0f); // metered all the same
    // A write position of 0 means that nothing was published on the bus.
    EXPECT_EQ (writePosOf (0), 0);
}

TEST_F (SendFeed, EveryPrepareRestartsTheDelayFromSilence)
{
    for (int b = 0; b < 4; ++b)
        playConstant (0.5f);

    // Re-preparing at 32 samples halves the latency, to 64.
    prepare (*send, kRate, 32);
    EXPECT_EQ (send->getLatencySamples(), 64);

    // The delay line restarts empty. The first two 32-sample blocks are silent, and the third
    // brings back the first 0.25 block, not the 0.5 blocks played before the prepare.
    auto first = playConstant (0.25f, 2, 32);
    auto second = playConstant (0.25f, 2, 32);
    auto third = playConstant (0.25f, 2, 32);
    for (int i = 0; i < 32; ++i)
    {
        EXPECT_EQ (first.getSample (0, i), 0.0f);
        EXPECT_EQ (second.getSample (1, i), 0.0f);
        EXPECT_EQ (third.getSample (0, i), 0.25f);
    }
}

TEST_F (SendFeed, BlockLongerThanPreparedFeedsOnlyThePreparedLength)
{
    // 100 samples against a prepared maximum of 64.
    const int n = kBlock + 36;
    juce::AudioBuffer<float> block (2, n);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < n; ++i)
            block.setSample (ch, i, ramp (i));
    // A copy is kept because process overwrites the block with the delayed output.
    const auto input = block;
    process (*send, block, &head);

    // Only the first B samples are published.
    EXPECT_EQ (writePosOf (0), kStart + kBlock);
    const auto feed = readFeed (0, kStart, kBlock);
    ASSERT_EQ (feed.left.size(), static_cast<size_t> (kBlock));
    for (int i = 0; i < kBlock; ++i)
        EXPECT_EQ (feed.left[static_cast<size_t> (i)], input.getSample (0, i));

    // The dry delay covers the whole block.
    auto next = constantBlock (2, n, 0.0f);
    process (*send, next, &head);
    for (int i = 0; i < n; ++i)
    {
        // Output sample i of the second block is overall sample n + i, delayed by 2B = 128. For
        // example, i = 0 maps to source -28 (silence), and i = 28 maps to source 0.
        const int source = n + i - 2 * kBlock;
        EXPECT_EQ (next.getSample (0, i), source >= 0 ? input.getSample (0, source) : 0.0f) << i;
    }
}

TEST_F (SendFeed, EmptyBlocksChangeNothing)
{
    playConstant (0.5f);
    const float inputDb = send->inputLevelDb.load();
    const int64_t written = writePosOf (0);

    // Two degenerate shapes: stereo with no samples, and samples with no channels.
    juce::AudioBuffer<float> noSamples (2, 0);
    juce::AudioBuffer<float> noChannels (0, kBlock);
    juce::MidiBuffer midi;
    send->processBlock (noSamples, midi);
    send->processBlock (noChannels, midi);

    // Neither the meter nor the bus position moves for an empty block.
    EXPECT_EQ (send->inputLevelDb.load(), inputDb);
    EXPECT_EQ (writePosOf (0), written);

    // The delay line did not move either: the next two blocks still bring silence, then the
    // block played before.
    EXPECT_EQ (playConstant (0.0f).getSample (0, 0), 0.0f);
    EXPECT_EQ (playConstant (0.0f).getSample (0, 0), 0.5f);
}

//==============================================================================
TEST_F (SendFeed, FeedAtUnityIsTheInputPublishedAtTheHostPosition)
{
    juce::AudioBuffer<float> block (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
    {
        block.setSample (0, i, ramp (i));
        block.setSample (1, i, -ramp (i + 7));
    }
    const auto input = block;
    process (*send, block, &head);

    // The write position ends one block past the host's position for that block.
    EXPECT_EQ (writePosOf (0), kStart + kBlock);
    const auto feed = readFeed (0, kStart, kBlock);
    ASSERT_FALSE (feed.left.empty());
    for (int i = 0; i < kBlock; ++i)
    {
        EXPECT_EQ (feed.left[static_cast<size_t> (i)], input.getSample (0, i));
        EXPECT_EQ (feed.right[static_cast<size_t> (i)], input.getSample (1, i));
    }
    // The slot publishes the rate it was prepared at, as a float, and stays in group 0.
    EXPECT_EQ (audiobridge::Bridge::get().base[0].sampleRate, 48000.0f);
    EXPECT_EQ (audiobridge::Bridge::get().base[0].group.load(), 0);
}

TEST_F (SendFeed, MonoInputFeedsBothChannels)
{
    // A change of channel layout only takes effect for the feed after the next prepare.
    ASSERT_TRUE (setChannels (*send, 1));
    prepare (*send, kRate, kBlock);
    playConstant (0.3f, 1);
    const auto feed = lastFeed();
    ASSERT_FALSE (feed.left.empty());
    // The single input channel is copied to both feed channels.
    EXPECT_EQ (feed.left, std::vector<float> (kBlock, 0.3f));
    EXPECT_EQ (feed.right, std::vector<float> (kBlock, 0.3f));
}

TEST_F (SendFeed, SendLevelRampsAcrossOneBlock)
{
    setParam (*send, "send", -6.0f);
    // The stored value is read back, so the expected gain uses exactly what the processor reads
    // (about 0.501 for -6 dB).
    const float g = std::pow (10.0f, paramValue (*send, "send") * 0.05f);

    playConstant (1.0f);
    auto feed = lastFeed();
    // The first block after the change ramps linearly from unity. Sample k is 1 + k(g - 1)/B, so g
    // itself is reached only at the start of the next block. For example, k = 32 gives about 0.75.
    for (int k = 0; k < kBlock; ++k)
        EXPECT_NEAR (feed.left[static_cast<size_t> (k)], 1.0f + static_cast<float> (k) * (g - 1.0f) / kBlock, 1.0e-6f) << k;

    // Once the ramp is done, the whole block sits at g.
    playConstant (1.0f);
    feed = lastFeed();
    for (int k = 0; k < kBlock; ++k)
        EXPECT_NEAR (feed.right[static_cast<size_t> (k)], g, 1.0e-6f);
}

TEST_F (SendFeed, BypassAndMinus60dBSilenceTheFeedButNotTheTrack)
{
    const std::pair<const char*, float> silencers[] = { { "bypass", 1.0f }, { "send", -60.0f } };
    for (const auto& [id, value] : silencers)
    {
        SCOPED_TRACE (id);
        // Each silencer gets a freshly prepared processor on a fresh bus.
        SetUp();
        playConstant (1.0f);
        setParam (*send, id, value);
        // Tilt is changed in the same block to check that per-source values keep updating while
        // the feed is silent.
        setParam (*send, "tilt", -40.0f);

        playConstant (1.0f);
        auto feed = lastFeed();
        // The feed fades from 1 to 0 over one block by the same linear ramp: 1 - k/B.
        for (int k = 0; k < kBlock; ++k)
            EXPECT_NEAR (feed.left[static_cast<size_t> (k)], 1.0f - static_cast<float> (k) / kBlock, 1.0e-6f);

        const auto out = playConstant (1.0f);
        feed = lastFeed();
        EXPECT_EQ (feed.left, std::vector<float> (kBlock, 0.0f));
        EXPECT_EQ (feed.right, std::vector<float> (kBlock, 0.0f));

        // The per-source values still follow; the track plays on at full level.
        float values[3];
        ASSERT_TRUE (audiobridge::getSlotInfo (0, nullptr, values, 3));
        // A tilt of -40 is published as -0.4, that is, tilt / 100.
        EXPECT_FLOAT_EQ (values[1], -0.4f);
        // The track is untouched. After three blocks of 1.0, the output at two blocks of delay is
        // 1.0 as well.
        EXPECT_EQ (out.getSample (0, 0), 1.0f);
        EXPECT_EQ (out.getSample (1, kBlock - 1), 1.0f);
    }
}

// The host's bypass (the wrapper's own, which calls processBlockBypassed): the feed fades out over
// one block and back in over one, by the steps of the Send's own ramp, while the track keeps its
// place in time and every position of the feed is written.
TEST_F (SendFeed, HostBypassFadesTheFeedOutAndBackInOverOneBlock)
{
    juce::MidiBuffer midi;
    std::vector<float> feed;
    for (int b = 0; b < 8; ++b)
    {
        // processBlock is called directly here instead of through process, so the playhead is
        // moved by hand after each block.
        auto block = constantBlock (2, kBlock, 1.0f);
        if (b >= 2 && b < 5)
            send->processBlockBypassed (block, midi);
        else
            send->processBlock (block, midi);
        // The first two blocks carry only the latency's silence, bypassed or not.
        EXPECT_EQ (block.getSample (0, kBlock - 1), b < 2 ? 0.0f : 1.0f) << "the track, delayed by the latency, block " << b;
        // Bypassed blocks are published too, so the write position always ends one block past the
        // head.
        EXPECT_EQ (writePosOf (0), head.time + kBlock) << "block " << b;
        head.time += kBlock;
        const auto f = lastFeed();
        ASSERT_EQ (f.left.size(), static_cast<size_t> (kBlock)) << "block " << b;
        feed.insert (feed.end(), f.left.begin(), f.left.end());
    }

    const float rampStep = 1.0f / kBlock;
    for (int i = 0; i < 8 * kBlock; ++i)
    {
        const int b = i / kBlock, k = i % kBlock;
        // Blocks 2 to 4 are bypassed. Block 2 fades out, blocks 3 and 4 are silent, and block 5,
        // the first processed again, fades back in. The rest stay at 1.
        const float expected = b < 2 || b > 5 ? 1.0f
                             : b == 2       ? 1.0f - static_cast<float> (k) * rampStep
                             : b == 5       ? static_cast<float> (k) * rampStep
                                            : 0.0f;
        ASSERT_NEAR (feed[static_cast<size_t> (i)], expected, 1.0e-6f) << "block " << b << " sample " << k;
        if (i > 0)
            ASSERT_LE (std::abs (feed[static_cast<size_t> (i)] - feed[static_cast<size_t> (i - 1)]), rampStep + 1.0e-6f) << i;
    }
}

// Against a twin whose "bypass" parameter switches at the same blocks: the track, the feed, the
// meters and the gate light are the same sample for sample, and keep running while bypassed.
TEST_F (SendFeed, HostBypassActsAsItsOwnBypassWithMetersAndGateRunning)
{
    // The twin claims the next slot, 1, which readFeed (1, ...) reads below.
    auto twin = std::make_unique<TaviSendProcessor>();
    twin->setPlayHead (&head);
    prepare (*twin, kRate, kBlock);
    for (auto* p : { send.get(), twin.get() })
        setParam (*p, "gate", -30.0f);

    // Silence closes the gate; the track turns loud at block 130, while the host's bypass holds
    // blocks 125 to 139, so the gate opens and the meters rise while bypassed.
    constexpr int loudFrom = 130, bypassFrom = 125, bypassTo = 140, blocks = 150;
    juce::MidiBuffer midi;
    bool lightOnWhileBypassed = false, lightOffBefore = false;
    float inputLevelWhileBypassed = -100.0f;
    for (int b = 0; b < blocks; ++b)
    {
        SCOPED_TRACE (b);
        // The twin's own bypass parameter switches at the blocks where host bypass starts and
        // ends.
        if (b == bypassFrom || b == bypassTo)
            setParam (*twin, "bypass", b == bypassFrom ? 1.0f : 0.0f);

        juce::AudioBuffer<float> hosted (2, kBlock), own (2, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                hosted.setSample (ch, i, b >= loudFrom ? 0.5f * ramp (b * kBlock + i) * (ch == 0 ? 1.0f : -1.0f) : 0.0f);
        // Both processors get identical input.
        own.makeCopyOf (hosted);

        const bool bypassed = b >= bypassFrom && b < bypassTo;
        if (bypassed)
            send->processBlockBypassed (hosted, midi);
        else
            send->processBlock (hosted, midi);
        twin->processBlock (own, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_EQ (hosted.getSample (ch, i), own.getSample (ch, i)) << "track, channel " << ch << " sample " << i;
        ASSERT_EQ (writePosOf (0), head.time + kBlock) << "the feed keeps its positions";
        // Both slots are read at the same positions, which both processors have just written.
        const auto feed = readFeed (0, head.time, kBlock), twinFeed = readFeed (1, head.time, kBlock);
        ASSERT_EQ (feed.left, twinFeed.left);
        ASSERT_EQ (feed.right, twinFeed.right);
        ASSERT_EQ (send->inputLevelDb.load(), twin->inputLevelDb.load());
        ASSERT_EQ (send->outputLevelDb.load(), twin->outputLevelDb.load());
        ASSERT_EQ (send->gateLedOn.load(), twin->gateLedOn.load());

        // The light is sampled on the last block before bypass, after the long silence.
        if (b == bypassFrom - 1)
            lightOffBefore = ! send->gateLedOn.load();
        if (bypassed)
        {
            lightOnWhileBypassed |= send->gateLedOn.load();
            inputLevelWhileBypassed = std::max (inputLevelWhileBypassed, send->inputLevelDb.load());
        }
        head.time += kBlock;
    }
    EXPECT_TRUE (lightOffBefore) << "the silence should have closed the gate";
    EXPECT_TRUE (lightOnWhileBypassed) << "the gate light keeps running while bypassed";
    EXPECT_GT (inputLevelWhileBypassed, -20.0f) << "the input meter keeps running while bypassed";
}

TEST_F (SendFeed, PublishesDistanceAndTiltAsPerSourceValues)
{
    struct Case
    {
        // expected holds the three published values: the distance itself, then tilt / 100 twice.
        float distance, tilt;
        float expected[3];
    };
    const Case cases[] = {
        { 20.0f, 0.0f, { 20.0f, 0.0f, 0.0f } },
        { 35.0f, -100.0f, { 35.0f, -1.0f, -1.0f } },
        { 35.0f, 50.0f, { 35.0f, 0.5f, 0.5f } },
        { 100.0f, 100.0f, { 100.0f, 1.0f, 1.0f } },
        { 0.0f, -12.5f, { 0.0f, -0.125f, -0.125f } },
    };
    for (const auto& c : cases)
    {
        setParam (*send, "distance", c.distance);
        setParam (*send, "tilt", c.tilt);
        // The values are published by processing, so a block is played after each change.
        playConstant (0.1f);
        float values[3];
        ASSERT_TRUE (audiobridge::getSlotInfo (0, nullptr, values, 3));
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR (values[i], c.expected[i], 1.0e-5f) << "distance " << c.distance << " tilt " << c.tilt << " value " << i;
    }
}

TEST_F (SendFeed, WithoutATimelinePositionOnlyThePerSourceValuesAreStored)
{
    struct Case
    {
        const char* what;
        std::function<void (TaviSendProcessor&, TestPlayHead&)> setUp;
    };

    // Reports a time in seconds and playing state, but no time in samples.
    class NoSamplesPlayHead : public juce::AudioPlayHead
    {
    public:
        juce::Optional<PositionInfo> getPosition() const override
        {
            PositionInfo info;
            info.setTimeInSeconds (3.0);
            info.setIsPlaying (true);
            return info;
        }
    };
    // Static, so the lambda without captures below can refer to it.
    static NoSamplesPlayHead secondsOnly;

    const Case cases[] = {
        { "no playhead", [] (TaviSendProcessor& p, TestPlayHead&) { p.setPlayHead (nullptr); } },
        { "no position", [] (TaviSendProcessor&, TestPlayHead& h) { h.hasPosition = false; } },
        { "no time in samples", [] (TaviSendProcessor& p, TestPlayHead&) { p.setPlayHead (&secondsOnly); } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SetUp();
        playConstant (0.5f);
        const int64_t written = writePosOf (0);
        // The ring is addressed by position masked with 0xFFFF. This is the sample the first block
        // wrote at kStart + 3.
        const float before = audiobridge::Bridge::get().base[0].ringL[(kStart + 3) & 0xFFFF];

        c.setUp (*send, head);
        setParam (*send, "distance", 77.0f);
        playConstant (0.9f);

        // Without a sample position nothing is written: the position, the old sample and ring
        // index 3 (where position 0 would land) stay as they were, yet the new distance is
        // published.
        EXPECT_EQ (writePosOf (0), written);
        EXPECT_EQ (audiobridge::Bridge::get().base[0].ringL[(kStart + 3) & 0xFFFF], before);
        EXPECT_EQ (audiobridge::Bridge::get().base[0].ringL[3], 0.0f);
        float values[3];
        ASSERT_TRUE (audiobridge::getSlotInfo (0, nullptr, values, 3));
        EXPECT_NEAR (values[0], 77.0f, 1.0e-4f);
    }
}

TEST_F (SendFeed, PublishesWhereverTheTimelineJumps)
{
    playConstant (0.5f);
    // The jump lands far beyond one ring length from the last position.
    head.time = 500000; // a relocation
    playConstant (0.25f);
    EXPECT_EQ (writePosOf (0), 500000 + kBlock);
    const auto feed = readFeed (0, 500000, kBlock);
    ASSERT_FALSE (feed.left.empty());
    EXPECT_EQ (feed.left[10], 0.25f);
    // A stopped transport still reports its position: the block is published there.
    head.playing = false;
    head.time = 7;
    playConstant (0.125f);
    EXPECT_EQ (writePosOf (0), 7 + kBlock);
}

//==============================================================================
TEST_F (SendFeed, MetersFollowTheirEnvelopesAndShowTheDelay)
{
    // Per-block envelope shares for a 5 ms attack and a 400 ms release. At 64 samples and 48 kHz,
    // attM = 1 - exp(-64/240) ≈ 0.234 and relM ≈ 0.0033.
    const float attM = 1.0f - std::exp (static_cast<float> (-kBlock / (0.005 * kRate)));
    const float relM = 1.0f - std::exp (static_cast<float> (-kBlock / (0.4 * kRate)));

    // A transient in block 0 reaches the output meter two blocks (2B samples) later.
    auto block = constantBlock (2, kBlock, 0.0f);
    block.setSample (1, 10, -0.8f);
    process (*send, block, &head);
    // The detector takes the block's peak magnitude over both channels, 0.8 from the -0.8 on
    // channel 1, and moves one attack share toward it from 0.
    float envelope = 0.8f * attM;
    EXPECT_NEAR (send->inputLevelDb.load(), 20.0f * std::log10 (envelope), 1.0e-4f);
    // The output meter reads the delayed output, which is still silence.
    EXPECT_EQ (send->outputLevelDb.load(), -100.0f);

    playConstant (0.0f);
    envelope -= envelope * relM;
    EXPECT_NEAR (send->inputLevelDb.load(), 20.0f * std::log10 (envelope), 1.0e-4f);
    EXPECT_EQ (send->outputLevelDb.load(), -100.0f);

    playConstant (0.0f);
    // Two blocks later the transient reaches the output. The output meter's first rise from 0
    // matches the input meter's first step.
    EXPECT_NEAR (send->outputLevelDb.load(), 20.0f * std::log10 (0.8f * attM), 1.0e-4f);
}

TEST_F (SendFeed, ClearedInputFeedsSilenceWhileTheDelayPlaysOut)
{
    for (int b = 0; b < 6; ++b)
        playConstant (0.5f);
    const float levelBefore = send->inputLevelDb.load();

    juce::AudioBuffer<float> block (2, kBlock);
    block.clear();
    // A block flagged as cleared takes a separate path, which must still run the delay and the
    // meter.
    ASSERT_TRUE (block.hasBeenCleared());
    process (*send, block, &head);

    // The feed of a cleared block is silence.
    EXPECT_EQ (lastFeed().left, std::vector<float> (kBlock, 0.0f));
    EXPECT_LT (send->inputLevelDb.load(), levelBefore);   // falling with the 400 ms release
    EXPECT_GT (send->inputLevelDb.load(), levelBefore - 2.0f);
    EXPECT_EQ (block.getSample (0, 0), 0.5f);              // earlier audio still plays out
    EXPECT_EQ (block.getSample (1, kBlock - 1), 0.5f);
}

TEST_F (SendFeed, ZeroSampleRateFallsBackTo48kForTimingButPublishesTheRateAsGiven)
{
    send.reset();
    TaviSendProcessor p;
    p.setPlayHead (&head);
    // A rate of 0 is handed to prepare unchanged.
    prepare (p, 0.0, kBlock);
    setParam (p, "lowdamp", 50.0f);
    setParam (p, "midgain", 6.0f);

    auto block = constantBlock (2, kBlock, 0.5f);
    process (p, block, &head);

    // The meter coefficient matches one computed at 48 kHz, so timing used that rate.
    const float attM = 1.0f - std::exp (static_cast<float> (-kBlock / (0.005 * 48000.0)));
    EXPECT_NEAR (p.inputLevelDb.load(), 20.0f * std::log10 (0.5f * attM), 1.0e-4f);
    EXPECT_EQ (audiobridge::Bridge::get().base[0].sampleRate, 0.0f);
    const auto feed = readFeed (0, head.time - kBlock, kBlock);
    ASSERT_FALSE (feed.left.empty());
    // The filters, designed at the fallback rate, still give finite output.
    for (float v : feed.left)
        EXPECT_TRUE (std::isfinite (v));
}

//==============================================================================
// Gate at -30 dB: opens when the detector reaches -30 dB, closes below -33 dB.
class SendGate : public SendFeed
{
protected:
    // Converts decibels to linear amplitude. For example, -20 dB gives 0.1.
    static float amplitude (float db) { return std::pow (10.0f, db / 20.0f); }

    // Plays blocks of a constant level until the detector has settled; returns the gate
    // gain at the end of the last block, derived from the published feed.
    float settle (float db, int blocks = 2000)
    {
        // 2000 blocks is about 2.7 s, long enough for the 250 ms detector release to settle.
        const float a = amplitude (db);
        for (int b = 0; b < blocks; ++b)
            playConstant (a);
        return gateGainAtEnd (a);
    }

    // Within a block the feed is the constant input times a gate gain ramping linearly. The first
    // sample gives the gain at the start, and the per-sample step times B extrapolates it to the
    // end.
    float gateGainAtEnd (float a)
    {
        const auto feed = lastFeed();
        const float g0 = feed.left[0] / a;
        const float step = (feed.left[1] - feed.left[0]) / a;
        return g0 + step * kBlock;
    }
};

TEST_F (SendGate, OpensAtTheThresholdAndClosesThreeDecibelsBelow)
{
    setParam (*send, "gate", -30.0f);

    struct Step
    {
        float levelDb;
        bool open;
    };
    const Step steps[] = {
        { -100.0f, false }, // silence closes it
        { -31.5f, false },  // between the two thresholds: stays closed
        { -29.8f, true },   // at the threshold: opens
        { -31.5f, true },   // between the thresholds: stays open
        { -32.8f, true },
        { -33.3f, false },  // below threshold - 3 dB: closes
        { -30.2f, false },  // just below the threshold: stays closed
        { -29.9f, true },
    };
    for (const auto& s : steps)
    {
        // Each step settles from the state the step before it left, so the order of steps
        // exercises the hysteresis.
        const float gain = settle (s.levelDb);
        EXPECT_NEAR (gain, s.open ? 1.0f : 0.0f, 1.0e-3f) << s.levelDb;
        EXPECT_EQ (send->gateLedOn.load(), s.open) << s.levelDb;
    }
}

TEST_F (SendGate, LightFollowsTheGateGainWhileItFalls)
{
    setParam (*send, "gate", -30.0f);
    settle (-20.0f);
    ASSERT_TRUE (send->gateLedOn.load());

    // Closing: the gain falls with a 150 ms time constant and the light goes off once it is
    // at or below one half.
    const float a = amplitude (-50.0f);
    float previous = 1.0f;
    int blocksUntilDark = 0;
    for (int b = 0; b < 1000; ++b)
    {
        playConstant (a);
        const float gain = gateGainAtEnd (a);
        // While closing, the gain never rises from one block to the next.
        EXPECT_LE (gain, previous + 1.0e-6f);
        EXPECT_EQ (send->gateLedOn.load(), gain > 0.5f) << "block " << b << " gain " << gain;
        if (send->gateLedOn.load())
            ++blocksUntilDark;
        previous = gain;
    }
    // About 0.15 s x ln 2 (plus the detector's release) before the light goes out.
    EXPECT_GT (blocksUntilDark, static_cast<int> (0.1 * kRate / kBlock));
    EXPECT_LT (blocksUntilDark, static_cast<int> (1.0 * kRate / kBlock));
}

TEST_F (SendGate, OffPositionNeverGates)
{
    // -59.95 counts as off as well as -60.
    for (float off : { -60.0f, -59.95f })
    {
        SCOPED_TRACE (off);
        SetUp();
        // The raw value is stored directly, so exactly -59.95 reaches the processor.
        send->apvts.getRawParameterValue ("gate")->store (off);
        for (int b = 0; b < 100; ++b)
            playConstant (0.0f);
        EXPECT_TRUE (send->gateLedOn.load());
        playConstant (0.001f);
        // A -60 dB input passes unchanged, with no gain applied at all.
        EXPECT_EQ (lastFeed().left, std::vector<float> (kBlock, 0.001f));
    }
}

//==============================================================================
// Steady-state gain of the feed for a sine at `frequency`, in dB.
class SendTone : public SendFeed
{
protected:
    // Plays 300 blocks (0.4 s) of a 0.5-amplitude sine so the filters settle. It then correlates
    // the last 9600 published samples (0.2 s) with sine and cosine at the same frequency. Every
    // frequency tested is a multiple of 5 Hz, so the window holds whole cycles.
    double measureDb (double frequency)
    {
        int64_t t = 0;
        for (int b = 0; b < 300; ++b)
        {
            juce::AudioBuffer<float> block (2, kBlock);
            for (int i = 0; i < kBlock; ++i)
            {
                const auto v = static_cast<float> (0.5 * std::sin (2.0 * M_PI * frequency * static_cast<double> (t + i) / kRate));
                block.setSample (0, i, v);
                block.setSample (1, i, v);
            }
            process (*send, block, &head);
            t += kBlock;
        }

        const int n = 9600;
        const int64_t end = head.time;
        const auto feed = readFeed (0, end - n, n);
        double s = 0, c = 0;
        for (int i = 0; i < n; ++i)
        {
            // t counts samples from the start of this measurement, so this phase matches the
            // generated sine at the same sample.
            const double phase = 2.0 * M_PI * frequency * static_cast<double> (t - n + i) / kRate;
            s += feed.left[static_cast<size_t> (i)] * std::sin (phase);
            c += feed.left[static_cast<size_t> (i)] * std::cos (phase);
        }
        // The correlation pair gives the amplitude as 2·sqrt(s² + c²)/n, and the result is
        // returned in dB relative to the 0.5 input.
        const double amplitude = 2.0 * std::sqrt (s * s + c * c) / n;
        return 20.0 * std::log10 (amplitude / 0.5);
    }

    // Fixes the rate at 48 kHz for the shared response helper.
    static double responseDb (const BiquadCoefficients& c, double f) { return sendtest::responseDb (c, f, kRate); }
};

TEST_F (SendTone, AutoFollowUsesTheRecommendationsAndWritesNoParameter)
{
    // The recommendations replace the level and the six tone values; cut mode still comes from
    // its own switch, making the low and high bands a high-pass and a low-pass at the
    // recommended corners.
    for (bool cutMode : { false, true })
    {
        SCOPED_TRACE (cutMode ? "cut mode" : "shelf mode");
        SetUp();
        setParam (*send, "autofollow", 1.0f);
        setParam (*send, "tonecut", cutMode ? 1.0f : 0.0f);
        setParam (*send, "distance", 20.0f);
        // Level and low gain are set away from the recommendations, to show that these settings
        // are ignored.
        setParam (*send, "send", 6.0f);
        setParam (*send, "lowgain", 9.0f);

        const float distance = paramValue (*send, "distance");
        const auto r = tavisend::recommendedTone (distance);
        const double level = tavisend::recommendedLevelDb (distance);
        // At distance 20 the recommended level is -3.5 dB, overriding the +6 set above.
        ASSERT_FLOAT_EQ (static_cast<float> (level), -3.5f);

        const auto low = cutMode ? TaviSendProcessor::makeCut (r.lowFreq, true, kRate)
                                 : TaviSendProcessor::makeLowShelf (r.lowFreq, r.lowGain, kRate);
        const auto high = cutMode ? TaviSendProcessor::makeCut (r.highFreq, false, kRate)
                                  : TaviSendProcessor::makeHighShelf (r.highFreq, r.highGain, kRate);
        for (double f : { 60.0, 1200.0, 12000.0 })
        {
            SCOPED_TRACE (f);
            // Expected gain is the recommended level plus the responses of the three bands in
            // series.
            const double expected = level + responseDb (low, f)
                + responseDb (TaviSendProcessor::makePeak (r.midFreq, r.midGain, kRate), f) + responseDb (high, f);
            // In the high-pass's stop band the coefficient glide leaves the design a few ulps
            // off, as in cut mode without Auto Follow.
            EXPECT_NEAR (measureDb (f), expected, cutMode && f < 100.0 ? 0.15 : 0.02);
        }

        // Auto follow leaves the parameters alone. lowfreq, never set here, stays at 120.
        EXPECT_NEAR (paramValue (*send, "send"), 6.0f, 1.0e-4f);
        EXPECT_NEAR (paramValue (*send, "lowgain"), 9.0f, 1.0e-4f);
        EXPECT_NEAR (paramValue (*send, "lowfreq"), 120.0f, 1.0e-4f);
    }
}

TEST_F (SendFeed, AutoFollowAtZeroDistanceFeedsAtMinus6dBWithoutTone)
{
    setParam (*send, "send", 3.0f);
    setParam (*send, "distance", 0.0f);
    setParam (*send, "autofollow", 1.0f);
    setParam (*send, "tonecut", 0.0f);

    // -6 dB applies at distance 0 even though send is set to +3.
    const float g = std::pow (10.0f, -6.0f * 0.05f);
    playConstant (1.0f);
    auto feed = lastFeed();
    // The first block ramps from unity to that level, like any level change.
    for (int k = 0; k < kBlock; ++k)
        EXPECT_NEAR (feed.left[static_cast<size_t> (k)], 1.0f + static_cast<float> (k) * (g - 1.0f) / kBlock, 1.0e-6f);

    // Every recommended gain is zero: no band runs, the feed is the input at the level alone.
    juce::AudioBuffer<float> block (2, kBlock);
    for (int i = 0; i < kBlock; ++i)
        block.setSample (0, i, ramp (i * 7)), block.setSample (1, i, ramp (i * 5));
    const auto input = block;
    process (*send, block, &head);
    feed = lastFeed();
    for (int i = 0; i < kBlock; ++i)
    {
        // Exact equality: no band filter touched the signal, and only the gain multiplied it.
        EXPECT_EQ (feed.left[static_cast<size_t> (i)], input.getSample (0, i) * g) << i;
        EXPECT_EQ (feed.right[static_cast<size_t> (i)], input.getSample (1, i) * g) << i;
    }
}

TEST_F (SendTone, CutModeMakesHighAndLowPassesWhileTheBellStaysOff)
{
    setParam (*send, "tonecut", 1.0f);
    // The corners are the low and high frequencies left unchanged.
    const auto highPass = TaviSendProcessor::makeCut (120.0f, true, kRate);
    const auto lowPass = TaviSendProcessor::makeCut (8000.0f, false, kRate);
    // Deep in the high-pass's stop band the single-precision coefficient glide leaves the
    // coefficients a few ulps off their design, worth about 0.2 dB there.
    const std::pair<double, double> points[] = { { 40.0, 0.3 }, { 1000.0, 0.02 }, { 16000.0, 0.02 } };
    for (const auto& [f, tolerance] : points)
        EXPECT_NEAR (measureDb (f), responseDb (highPass, f) + responseDb (lowPass, f), tolerance) << f;
}

TEST_F (SendTone, ShelvesAndBellFollowTheirParameters)
{
    setParam (*send, "lowfreq", 200.0f);
    setParam (*send, "lowgain", 6.0f);
    setParam (*send, "midfreq", 2000.0f);
    setParam (*send, "midgain", -4.0f);
    setParam (*send, "highfreq", 9000.0f);
    // -0.05 dB lies just beyond the ±0.049 shown below as transparent, so the high shelf counts as
    // active.
    setParam (*send, "highgain", -0.05f);
    for (double f : { 50.0, 2000.0, 18000.0 })
    {
        const double expected = responseDb (TaviSendProcessor::makeLowShelf (200.0f, 6.0f, kRate), f)
                              + responseDb (TaviSendProcessor::makePeak (2000.0f, -4.0f, kRate), f)
                              + responseDb (TaviSendProcessor::makeHighShelf (9000.0f, paramValue (*send, "highgain"), kRate), f);
        EXPECT_NEAR (measureDb (f), expected, 0.02) << f;
    }
}

TEST_F (SendFeed, BandSwitchedOnStartsFromTheIdentity)
{
    setParam (*send, "midgain", 3.0f);
    playConstant (1.0f);
    const auto target = TaviSendProcessor::makePeak (1200.0f, paramValue (*send, "midgain"), kRate);
    // A step's first output through a biquad is b0. After one glide step from the identity, b0 = 1
    // + (target.b0 - 1)/B.
    const float b0 = 1.0f + (target.b0 - 1.0f) * (1.0f / kBlock);
    EXPECT_NEAR (lastFeed().left[0], b0, 1.0e-6f);
}

TEST_F (SendFeed, OneSampleBlocksJumpToTheirTargets)
{
    setParam (*send, "highgain", -6.0f);
    playConstant (1.0f, 2, 1);
    const auto target = TaviSendProcessor::makeHighShelf (8000.0f, paramValue (*send, "highgain"), kRate);
    // In a one-sample block the single glide step reaches the target, so the first output equals
    // target.b0.
    EXPECT_NEAR (lastFeed (1).left[0], target.b0, 1.0e-6f);
}

TEST_F (SendFeed, BandsBelowTheActivityThresholdStayTransparent)
{
    setParam (*send, "lowgain", 0.0f);
    // Raw stores keep magnitudes below 0.05 exactly, just inside the point where a band switches
    // on.
    send->apvts.getRawParameterValue ("midgain")->store (0.049f);
    send->apvts.getRawParameterValue ("highgain")->store (-0.049f);
    for (int b = 0; b < 3; ++b)
    {
        juce::AudioBuffer<float> block (2, kBlock);
        for (int i = 0; i < kBlock; ++i)
            block.setSample (0, i, ramp (i * 31)), block.setSample (1, i, ramp (i * 17));
        const auto input = block;
        process (*send, block, &head);
        const auto feed = lastFeed();
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ (feed.left[static_cast<size_t> (i)], input.getSample (0, i)) << i;
    }
}

TEST_F (SendFeed, BandSwitchedOffFadesWithinOneBlockAndIsCleared)
{
    const std::pair<const char*, float> switches[] = { { "midgain", 3.0f }, { "tonecut", 1.0f }, { "lowgain", -5.0f } };
    for (const auto& [id, value] : switches)
    {
        SCOPED_TRACE (id);
        SetUp();
        setParam (*send, id, value);
        for (int b = 0; b < 10; ++b)
            playConstant (0.5f);
        // Switching the band back to its neutral value starts a fade to the identity.
        setParam (*send, id, 0.0f);

        // The fading block still differs from the input ...
        playConstant (0.5f);
        const auto fading = lastFeed();
        // The fading block still carries the band's coefficients, so it differs from the constant
        // input.
        EXPECT_NE (fading.left, std::vector<float> (kBlock, 0.5f));

        // ... the next one is the input itself: identity coefficients, state cleared.
        juce::AudioBuffer<float> block (2, kBlock);
        for (int i = 0; i < kBlock; ++i)
            block.setSample (0, i, ramp (i * 13)), block.setSample (1, i, ramp (i * 13));
        const auto input = block;
        process (*send, block, &head);
        const auto feed = lastFeed();
        // Exact equality: the coefficients reached the identity and no filter state remains.
        for (int i = 0; i < kBlock; ++i)
            ASSERT_EQ (feed.left[static_cast<size_t> (i)], input.getSample (0, i)) << i;
    }
}

//==============================================================================
// Damping: one-pole filters whose corners follow the amounts.
TEST_F (SendFeed, DampingCornersFollowTheAmount)
{
    struct Case
    {
        const char* id;
        float amount;
        double cornerHz;
        bool highPass;
    };
    // Low damping corners are 20·25^(amount/100): 50 gives 100 Hz and 100 gives 500 Hz. High
    // damping corners are 18000·(1/12)^(amount/100): 100 gives 1500 Hz and 50 gives about 5196 Hz.
    const Case cases[] = {
        { "lowdamp", 0.1f, 20.0 * std::pow (25.0, 0.001), true },
        { "lowdamp", 50.0f, 100.0, true },
        { "lowdamp", 100.0f, 500.0, true },
        { "highdamp", 0.1f, 18000.0 * std::pow (1.0 / 12.0, 0.001), false },
        { "highdamp", 50.0f, 18000.0 / std::sqrt (12.0), false },
        { "highdamp", 100.0f, 1500.0, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " " + std::to_string (c.amount));
        SetUp();
        setParam (*send, c.id, c.amount);

        // A unit step through the reference one-pole of the expected corner.
        const double a = std::exp (-2.0 * M_PI * c.cornerHz / kRate);
        double s = 0.0;
        for (int b = 0; b < 4; ++b)
        {
            playConstant (1.0f);
            const auto feed = lastFeed();
            for (int k = 0; k < kBlock; ++k)
            {
                s += (1.0 - s) * (1.0 - a);
                const double expected = c.highPass ? 1.0 - s : s;
                ASSERT_NEAR (feed.left[static_cast<size_t> (k)], expected, 2.0e-5) << "block " << b << " sample " << k;
                // Both feed channels come out of identical inputs identically.
                ASSERT_EQ (feed.right[static_cast<size_t> (k)], feed.left[static_cast<size_t> (k)]);
            }
        }

        // An amount of 0 switches the filter off and clears it at once.
        setParam (*send, c.id, 0.0f);
        playConstant (0.75f);
        EXPECT_EQ (lastFeed().left, std::vector<float> (kBlock, 0.75f));
    }
}
} // namespace

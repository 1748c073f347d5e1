// The Send's feed steps against their formulas: the gate's detector and gain time constants, the
// order in which gain, damping, tone and gate act on the feed, and what prepareToPlay resets.

#include "SendTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using namespace sendtest;

constexpr double kRate = 48000.0;
constexpr int64_t kStart = 20000;

// A Send on a fresh bus (so it holds slot 0), prepared for blocks of the given size.
class SendRig
{
public:
    explicit SendRig (int blockSize) : block (blockSize)
    {
        EXPECT_NE (tavitest::freshBus(), nullptr);
        send = std::make_unique<TaviSendProcessor>();
        head.time = kStart;
        send->setPlayHead (&head);
        prepare (*send, kRate, block);
    }

    // Plays one block and returns the feed that it published.
    Feed play (juce::AudioBuffer<float> input)
    {
        process (*send, input, &head);
        return readFeed (0, head.time - input.getNumSamples(), input.getNumSamples());
    }

    Feed playConstant (float value) { return play (constantBlock (2, block, value)); }

    const int block;
    std::unique_ptr<TaviSendProcessor> send;
    TestPlayHead head;
};

// A block of reproducible noise at the given peak, different on the two channels.
juce::AudioBuffer<float> noiseBlock (int samples, float peak, int seed)
{
    juce::Random random (seed);
    juce::AudioBuffer<float> b (2, samples);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < samples; ++i)
            b.setSample (ch, i, peak * (2.0f * random.nextFloat() - 1.0f));
    return b;
}

float blockShare (int n, double seconds) { return 1.0f - std::exp (static_cast<float> (-n / (seconds * kRate))); }

float decibels (float envelope) { return envelope > 0.0f ? std::max (-100.0f, 20.0f * std::log10 (envelope)) : -100.0f; }

// The gate as its formulas give it, block by block: a peak detector (10 ms attack, 250 ms
// release), the open/close decision with 3 dB of hysteresis, and the gain moving toward open
// with 5 ms and toward closed with 150 ms.
struct GateModel
{
    float envelope = 0.0f;
    float gain = 1.0f;
    bool wasOpen = true;

    void block (float peak, int n, float thresholdDb)
    {
        envelope += (peak - envelope) * (peak > envelope ? blockShare (n, 0.01) : blockShare (n, 0.25));
        const float level = decibels (envelope);
        const bool open = thresholdDb <= -59.95f || (wasOpen ? level >= thresholdDb - 3.0f : level >= thresholdDb);
        wasOpen = open;
        const float target = open ? 1.0f : 0.0f;
        gain += (target - gain) * blockShare (n, target > gain ? 0.005 : 0.15);
    }
};
} // namespace

TEST (SendGateTiming, DetectorAndGainFollowTheirTimeConstants)
{
    // Gate at -30 dB. Each phase plays a constant level; the gate gain at the start of every
    // block (the feed's first sample over the input) must follow the model.
    struct Phase
    {
        const char* what;
        float levelDb;
        int blocks;
    };
    const Phase phases[] = {
        { "near silence: the gate closes at once, its gain falls with 150 ms", -80.0f, 40 },
        { "loud: the detector rises with 10 ms and opens, the gain rises with 5 ms", -20.0f, 30 },
        { "quiet: the detector falls with 250 ms until the gate closes, the gain follows", -40.0f, 500 },
    };

    SendRig rig (64);
    setParam (*rig.send, "gate", -30.0f);
    GateModel model;
    int opened = 0, closed = 0;

    for (const auto& phase : phases)
    {
        SCOPED_TRACE (phase.what);
        const float a = std::pow (10.0f, phase.levelDb / 20.0f);
        for (int b = 0; b < phase.blocks; ++b)
        {
            const auto feed = rig.playConstant (a);
            ASSERT_NEAR (feed.left[0] / a, model.gain, 1.0e-5f) << "block " << b;
            const bool wasOpen = model.wasOpen;
            model.block (a, rig.block, -30.0f);
            opened += ! wasOpen && model.wasOpen;
            closed += wasOpen && ! model.wasOpen;
            ASSERT_EQ (rig.send->gateLedOn.load(), model.gain > 0.5f) << "block " << b;
        }
    }
    // The phases made the gate close, open and close again.
    EXPECT_EQ (opened, 1);
    EXPECT_EQ (closed, 2);
}

TEST (SendFeedOrder, GainThenDampingThenToneThenGate)
{
    // One block in which every step changes the feed over time: the send level ramps from unity
    // to -6 dB, the low damp (a high-pass at 27 Hz) starts from rest, a 200 Hz bell glides in
    // from the identity and the gate gain falls. Filters and ramps do not commute: any other
    // order moves the feed by 1e-7 or more, while this one repeats the processor's arithmetic.
    const int n = 1024;
    SendRig rig (n);
    auto& send = *rig.send;
    setParam (send, "send", -6.0f);
    setParam (send, "lowdamp", 10.0f);
    setParam (send, "midfreq", 200.0f);
    setParam (send, "midgain", 12.0f);
    setParam (send, "gate", -30.0f);

    // Noise on an offset, below the gate's threshold.
    auto input = noiseBlock (n, 0.001f, 7);
    for (int ch = 0; ch < 2; ++ch)
        juce::FloatVectorOperations::add (input.getWritePointer (ch), 0.002f, n);
    const auto feed = rig.play (input);
    ASSERT_EQ (feed.left.size(), static_cast<size_t> (n));

    const float inverseN = 1.0f / static_cast<float> (n);
    const float sendGain = std::pow (10.0f, paramValue (send, "send") * 0.05f);
    GateModel gate;
    gate.block (input.getMagnitude (0, n), n, -30.0f);
    ASSERT_LT (gate.gain, 0.9f);

    const float dampCorner = 20.0f * std::pow (25.0f, paramValue (send, "lowdamp") * 0.01f);
    const float dampShare = 1.0f - std::exp (dampCorner * -6.28318548f / static_cast<float> (kRate));
    const auto bell = TaviSendProcessor::makePeak (paramValue (send, "midfreq"), paramValue (send, "midgain"), kRate);

    const std::vector<float>* published[] = { &feed.left, &feed.right };
    for (int ch = 0; ch < 2; ++ch)
    {
        SCOPED_TRACE (ch);
        float damp = 0.0f;
        double s1 = 0.0, s2 = 0.0; // the bands run in double precision
        const double inverseSteps = 1.0 / n;
        const double inc[5] = { (bell.b0 - 1.0) * inverseSteps, bell.b1 * inverseSteps, bell.b2 * inverseSteps,
                                bell.a1 * inverseSteps, bell.a2 * inverseSteps };
        for (int k = 0; k < n; ++k)
        {
            const auto kf = static_cast<float> (k);
            float v = input.getSample (ch, k) * (1.0f + kf * ((sendGain - 1.0f) * inverseN));

            damp += (v - damp) * dampShare;
            v -= damp;

            // The bell's coefficients of sample k: its start (the identity) plus k + 1 increments.
            const double steps = k + 1;
            const BiquadCoefficients c { 1.0 + steps * inc[0], steps * inc[1], steps * inc[2], steps * inc[3], steps * inc[4] };
            const double y = c.b0 * v + s1;
            s1 = c.b1 * v - c.a1 * y + s2;
            s2 = c.b2 * v - c.a2 * y;
            v = static_cast<float> (y) * (1.0f + kf * ((gate.gain - 1.0f) * inverseN));

            ASSERT_NEAR ((*published[ch])[static_cast<size_t> (k)], v, 3.0e-9f) << "sample " << k;
        }
    }
}

TEST (SendPrepare, RestartsToneBandsAndDampingFromRest)
{
    // The first block after every prepareToPlay is the first block of a fresh start: each band
    // glides in from the identity and each damping filter starts from zero state. Gain and gate
    // stay at unity, so nothing else carries over.
    struct Case
    {
        const char* what;
        std::vector<std::pair<const char*, float>> settings;
    };
    const Case cases[] = {
        { "mid bell", { { "midgain", 6.0f } } },
        { "shelves", { { "lowgain", -5.0f }, { "highgain", 4.0f } } },
        { "cut mode", { { "tonecut", 1.0f } } },
        { "low damp", { { "lowdamp", 60.0f } } },
        { "high damp", { { "highdamp", 60.0f } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        SendRig rig (256);
        for (const auto& [id, value] : c.settings)
            setParam (*rig.send, id, value);

        const auto block = noiseBlock (rig.block, 0.5f, 3);
        const auto first = rig.play (block);
        for (int b = 0; b < 20; ++b)
            rig.play (noiseBlock (rig.block, 0.5f, 100 + b));

        prepare (*rig.send, kRate, rig.block);
        const auto afterPrepare = rig.play (block);
        EXPECT_EQ (afterPrepare.left, first.left);
        EXPECT_EQ (afterPrepare.right, first.right);
    }
}

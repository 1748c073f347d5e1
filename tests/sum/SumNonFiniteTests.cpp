// The bus is written by other processes and is not trusted: NaN and infinities in a slot (or on
// the Sum's own input) never reach a state or the output, and absurdly loud finite samples never
// make the output non-finite.

#include "BusTestSupport.h"
#include "TestPlayHead.h"
#include "TaviSumProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
constexpr int64_t kStart = 100000;   // the Sum's timeline position of its first block
constexpr int kBlocks = 60;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// What a writer publishes into its slot for position p and channel ch (0 left, 1 right).
using Signal = std::function<float (int64_t p, int ch)>;

struct Run
{
    std::vector<float> output;            // both channels, block after block
    std::vector<float> inputLevels;       // own-input envelope after each block
    bool statesAlwaysFinite = true;
};

struct SumSettings
{
    int sources = 2;
    float wetDb = 0.0f;
    bool reflectionsRealism = false; // else Hall, Musical (the defaults)
    // Written straight into the raw value that the audio path reads, past the parameter.
    std::optional<float> rawMaxPreDelay;
};

// Publishes the signal into the given number of slots (distance 30, tilts apart so that every
// source reads its ears separately), then plays a fresh Sum over them.
Run play (const Signal& signal, const SumSettings& settings, const Signal& ownInput = {})
{
    Run run;
    auto* bus = tavitest::freshBus();
    if (bus == nullptr)
    {
        ADD_FAILURE() << "the test bus object could not be mapped";
        return run;
    }
    for (int i = 0; i < settings.sources; ++i)
    {
        const int slot = audiobridge::claimSlot();
        const float tilt = 0.3f - 0.4f * (float) i;
        const float values[3] = { 30.0f, tilt, tilt };
        audiobridge::setSlotParams (slot, values, 3);
        std::vector<float> l (kBlock), r (kBlock);
        for (int64_t pos = 0; pos < kStart + kBlocks * kBlock; pos += kBlock)
        {
            for (int k = 0; k < kBlock; ++k)
            {
                l[(size_t) k] = signal (pos + k, 0);
                r[(size_t) k] = signal (pos + k, 1);
            }
            audiobridge::publish (slot, 0, l.data(), r.data(), kBlock, kRate, pos);
        }
    }

    tavitest::TestPlayHead head;
    head.time = kStart;
    TaviSumProcessor sum;
    sum.setPlayHead (&head);
    sum.prepareToPlay (kRate, kBlock);
    auto* wet = sum.apvts.getParameter ("wet");
    wet->setValueNotifyingHost (wet->convertTo0to1 (settings.wetDb));
    if (settings.reflectionsRealism)
    {
        sum.apvts.getParameter ("type")->setValueNotifyingHost (1.0f);
        sum.apvts.getParameter ("character")->setValueNotifyingHost (1.0f);
    }

    juce::AudioBuffer<float> buffer (2, kBlock);
    juce::MidiBuffer midi;
    for (int b = 0; b < kBlocks; ++b)
    {
        if (settings.rawMaxPreDelay)
            sum.maxPreDelayParam->store (*settings.rawMaxPreDelay);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < kBlock; ++k)
                buffer.setSample (ch, k, ownInput ? ownInput (head.time + k, ch) : 0.0f);
        sum.processBlock (buffer, midi);
        head.time += kBlock;

        for (int ch = 0; ch < 2; ++ch)
            run.output.insert (run.output.end(), buffer.getReadPointer (ch), buffer.getReadPointer (ch) + kBlock);
        run.inputLevels.push_back (sum.inputEnvelope);

        auto finite = [] (float v) { return std::isfinite (v); };
        bool states = finite (sum.lowCutState[0]) && finite (sum.lowCutState[1])
                      && finite (sum.highCutState[0]) && finite (sum.highCutState[1]);
        for (const auto& s : sum.sourceSmoothing)
            states = states && finite (s[0]) && finite (s[1]);
        for (const auto& d : sum.sourceDelayMs)
            states = states && finite (d[0]) && finite (d[1]);
        run.statesAlwaysFinite = run.statesAlwaysFinite && states;
    }
    return run;
}

float peakOf (const std::vector<float>& samples)
{
    float peak = 0.0f;
    for (float v : samples)
        peak = std::max (peak, std::abs (v));
    return peak;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

float noise (int64_t p, int ch)
{
    auto x = (uint32_t) (p * 2 + ch) * 2654435761u;
    x ^= x >> 15;
    x *= 2246822519u;
    x ^= x >> 13;
    return (float) (x & 0xffff) / 32768.0f - 1.0f;
}

class SumNonFinite : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (SumNonFinite, NonFiniteSamplesFromTheBusAndTheOwnInputCountAsSilence)
{
    // Every 331st position on the left and every 517th on the right of the bus, and every 97th
    // sample of the Sum's own input, carry the bad value; the reference has silence there.
    struct Case { const char* name; float left, right; };
    const Case cases[] = {
        { "NaN", kNaN, kNaN },
        { "+Inf", kInf, kInf },
        { "-Inf", -kInf, -kInf },
        { "NaN left, -Inf right", kNaN, -kInf },
    };
    auto isBad = [] (int64_t p, int ch) { return ch == 0 ? p % 331 == 0 : p % 517 == 0; };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto bad = [&] (int64_t p, int ch) { return isBad (p, ch) ? (ch == 0 ? c.left : c.right) : 0.5f * noise (p, ch); };
        auto silent = [&] (int64_t p, int ch) { return isBad (p, ch) ? 0.0f : 0.5f * noise (p, ch); };
        auto badInput = [&] (int64_t p, int ch) { return p % 97 == 0 ? (ch == 0 ? c.left : c.right) : 0.01f; };
        auto silentInput = [&] (int64_t p, int) { return p % 97 == 0 ? 0.0f : 0.01f; };

        const auto withBad = play (bad, {}, badInput);
        const auto reference = play (silent, {}, silentInput);

        EXPECT_TRUE (sameBits (withBad.output, reference.output));
        EXPECT_TRUE (sameBits (withBad.inputLevels, reference.inputLevels));
        EXPECT_TRUE (withBad.statesAlwaysFinite);
        EXPECT_GT (peakOf (reference.output), 1e-3f) << "the sources are heard";
    }
}

// A largest pre-delay that is no number, should one reach the audio path, counts as missing (the
// 80 ms fallback): every source is still heard, at the pre-delays of that fallback.
TEST_F (SumNonFinite, NonFiniteMaxPreDelayCountsAsMissing)
{
    auto signal = [] (int64_t p, int ch) { return 0.5f * noise (p, ch); };
    SumSettings fallback;
    fallback.rawMaxPreDelay = 80.0f;
    const auto reference = play (signal, fallback);
    for (float bad : { kNaN, kInf, -kInf })
    {
        SCOPED_TRACE (bad);
        SumSettings settings;
        settings.rawMaxPreDelay = bad;
        const auto run = play (signal, settings);
        EXPECT_TRUE (sameBits (run.output, reference.output));
        EXPECT_TRUE (run.statesAlwaysFinite);
    }
    EXPECT_GT (peakOf (reference.output), 1e-3f) << "the sources are heard";
}

TEST_F (SumNonFinite, AbsurdlyLoudSourcesNeverMakeTheOutputNonFinite)
{
    // Finite samples near the largest float overflow the source filters, their sum, the cut
    // filters, the reverb or the output gain, depending on how loud and how many they are. The
    // reflections alone (no tank) come out of the reverb finite and overflow only in the gain.
    struct Case { float amplitude; SumSettings sum; };
    const Case cases[] = {
        { 1.0e30f, { 1, 12.0f } }, { 2.0e37f, { 1, 12.0f } }, { 1.0e38f, { 1, 0.0f } },
        { 3.0e38f, { 1, 0.0f } },  { 2.0e38f, { 3, 0.0f } },  { 3.0e38f, { 3, 12.0f } },
        { 5.0e37f, { 1, 12.0f, true } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.amplitude << " from " << c.sum.sources << " sources, wet "
                                         << c.sum.wetDb << " dB" << (c.sum.reflectionsRealism ? ", Reflections" : ""));
        // A loud stretch in the middle of what the Sum reads, silence around it.
        const int64_t loudFrom = kStart + 4000, loudTo = loudFrom + 3000;
        auto loud = [&] (int64_t p, int ch)
        {
            return p >= loudFrom && p < loudTo ? c.amplitude * (noise (p, ch) < 0.0f ? -1.0f : 1.0f) : 0.0f;
        };
        const auto run = play (loud, c.sum);

        size_t nonFinite = 0;
        for (float v : run.output)
            nonFinite += std::isfinite (v) ? 0 : 1;
        EXPECT_EQ (nonFinite, 0u);
        EXPECT_TRUE (run.statesAlwaysFinite);
    }
}
} // namespace

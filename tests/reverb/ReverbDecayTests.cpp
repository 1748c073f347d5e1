// The reverb as a listener meets it: its tail dies away in about the time the Decay control names,
// and it stays stable however long it is driven.

#include "ReverbTestSupport.h"
#include "TaviReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using reverbtest::Noise;
using reverbtest::render;
using reverbtest::Settings;

namespace
{
// The rate and block size for every render in this file; all measured times are converted from
// samples with this rate.
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;
// Indexed by the type value, so its order must follow room, plate, hall, reflections as the cases
// use them.
const char* const kTypeNames[] = { "Room", "Plate", "Hall", "Reflections" };

// The reverb time the Decay control names, in seconds.
double namedReverbTime (double decay)
{
    // Runs from 0.5 s at Decay 0 to 12 s at Decay 1. Decay 0.3 gives 11.5 × 0.0967 + 0.5 ≈ 1.61 s,
    // and Decay 0.7 gives 11.5 × 0.501 + 0.5 ≈ 6.26 s.
    return 11.5 * std::pow (decay, 1.94) + 0.5;
}

// When a fit cannot be made, the time stays at 0.
struct DecayFigures
{
    double t30 = 0.0;      // -5..-35 dB slope extrapolated to 60 dB, seconds
    double edt = 0.0;      // 0..-10 dB slope extrapolated to 60 dB, seconds
    // Only the T30 fit sets this; the EDT fit's own flag is thrown away.
    bool reached = false;  // the energy curve fell by 35 dB within the render
};

// Broadband energy decay of the impulse response: Schroeder backward integration of L^2 + R^2
// and a least-squares line through the part of the curve between two levels.
DecayFigures measureDecay (int type, float character, float decay, float damping)
{
    // Three named times plus a second give the curve room to fall well past 35 dB. Decay 0.3
    // renders about 5.84 s, some 280,000 samples per channel.
    const double seconds = 3.0 * namedReverbTime (decay) + 1.0;
    const size_t length = (size_t) (seconds * kRate);

    auto reverb = std::make_unique<TaviReverb>();
    reverb->prepare (kRate, kBlock);
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    // A unit impulse on both channels with silence after it, so the output is the impulse
    // response.
    left[0] = right[0] = 1.0f;
    render (*reverb, { (float) type, character, decay, damping, 1.0f, 1.0f }, left, right, kBlock);

    std::vector<double> curve (length);
    double sum = 0.0;
    // Summing from the end makes curve[i] the energy still to come from sample i onward. The curve
    // therefore never rises, and curve[0] is the energy of the whole response.
    for (size_t i = length; i-- > 0;)
    {
        sum += (double) left[i] * left[i] + (double) right[i] * right[i];
        curve[i] = sum;
    }
    const double total = curve[0];
    // Normalised to 0 dB at the start. Points with no energy left become -400 dB, and a silent
    // response turns the whole curve to -400 dB.
    for (auto& v : curve)
        v = v > 0.0 ? 10.0 * std::log10 (v / total) : -400.0;

    // Finds the first sample at or below upperDb, then the first sample after it at or below
    // lowerDb. It fits a line to the dB values between them against time in seconds and returns
    // how long that slope takes to fall 60 dB; a slope of -20 dB/s gives 3 s.
    const auto fitSeconds = [&] (double upperDb, double lowerDb, bool& reached)
    {
        size_t from = 0;
        while (from < length && curve[from] > upperDb)
            ++from;
        size_t to = from;
        while (to < length && curve[to] > lowerDb)
            ++to;
        // Not reached if the curve never falls to lowerDb within the render.
        reached = to < length;
        // An unreached level, or a span of two points or fewer, returns 0 instead of a fit.
        if (! reached || to <= from + 1)
            return 0.0;
        double sx = 0, sy = 0, sxx = 0, sxy = 0;
        const double n = (double) (to - from + 1);
        for (size_t i = from; i <= to; ++i)
        {
            const double x = (double) i / kRate;
            sx += x;
            sy += curve[i];
            sxx += x * x;
            sxy += x * curve[i];
        }
        // Ordinary least-squares slope, in dB per second, over the n points from 'from' to 'to'
        // inclusive.
        const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
        // A flat or rising fit returns 0 instead of a negative or infinite time.
        return slope < 0.0 ? -60.0 / slope : 0.0;
    };

    DecayFigures figures;
    bool edtReached = false;
    figures.t30 = fitSeconds (-5.0, -35.0, figures.reached);
    // The EDT span starts at the curve's first point, which is 0 dB by construction.
    figures.edt = fitSeconds (0.0, -10.0, edtReached);
    return figures;
}

struct DecayCase
{
    int type;
    float decay;
};

class ReverbDecayTime : public ::testing::TestWithParam<DecayCase>
{
};

TEST_P (ReverbDecayTime, measuredT30IsNearTheNamedReverbTime)
{
    const DecayCase& c = GetParam();
    const double named = namedReverbTime (c.decay);
    // Only Musical character with Damping 0 is checked against the named time; other characters
    // and dampings are just printed by the test below.
    const DecayFigures m = measureDecay (c.type, 0.0f, c.decay, 0.0f);

    std::printf ("[decay] %-11s Musical Damping 0 Decay %.1f: named RT %.3f s, measured T30 %.3f s (%+.1f %%), EDT %.3f s\n",
                 kTypeNames[c.type], (double) c.decay, named, m.t30, 100.0 * (m.t30 / named - 1.0), m.edt);
    // Stored in gtest's result file beside the printed line, so runs can be compared without
    // parsing stdout.
    RecordProperty ("namedSeconds", std::to_string (named));
    RecordProperty ("measuredT30Seconds", std::to_string (m.t30));

    // Stops here when the 35 dB drop was not reached, because t30 would then be 0 and the
    // comparison below would mean nothing.
    ASSERT_TRUE (m.reached) << "the tail did not fall by 35 dB";
    // Accepts anything within 35 % of the named time; Decay 0.7 (named ≈ 6.26 s) accepts about
    // 4.07 to 8.45 s.
    EXPECT_NEAR (m.t30, named, 0.35 * named);
}

INSTANTIATE_TEST_SUITE_P (Types, ReverbDecayTime,
                          ::testing::Values (DecayCase { TaviReverb::room, 0.3f }, DecayCase { TaviReverb::room, 0.7f },
                                             DecayCase { TaviReverb::plate, 0.3f }, DecayCase { TaviReverb::plate, 0.7f },
                                             DecayCase { TaviReverb::hall, 0.3f }, DecayCase { TaviReverb::hall, 0.7f }),
                          [] (const auto& info)
                          {
                              // Builds names such as Room_Decay03 and Hall_Decay07, with the Decay
                              // rounded to tenths.
                              return std::string (kTypeNames[info.param.type]) + "_Decay0"
                                     + std::to_string ((int) std::lround (info.param.decay * 10.0f));
                          });

// Informative: the figures for every type and character, including Reflections (no tank, so its
// "decay" is only the spread of its reflections) and the default Damping.
TEST (ReverbDecayFigures, printedForEveryTypeAndCharacter)
{
    // Sixteen measurements, printed for reading and not compared with the named time.
    for (int type = 0; type < 4; ++type)
        for (float character : { 0.0f, 1.0f })
            for (float damping : { 0.0f, 0.5f })
                for (float decay : { 0.3f, 0.7f })
                {
                    const DecayFigures m = measureDecay (type, character, decay, damping);
                    std::printf ("[decay] %-11s %-7s Damping %.1f Decay %.1f: named RT %.3f s, T30 %.3f s%s, EDT %.3f s\n",
                                 kTypeNames[type], character < 0.5f ? "Musical" : "Realism", (double) damping,
                                 (double) decay, namedReverbTime (decay), m.t30, m.reached ? "" : " (not reached)", m.edt);
                    // Only finiteness is checked, so an unfitted curve, which gives 0, passes.
                    EXPECT_TRUE (std::isfinite (m.t30));
                }
}

// ---- Stability ------------------------------------------------------------------------------

struct StabilityCase
{
    int type;
    float character;
};

class ReverbStability : public ::testing::TestWithParam<StabilityCase>
{
};

TEST_P (ReverbStability, sixtySecondsOfNoiseAtFullDecayStayFiniteAndBounded)
{
    const StabilityCase& c = GetParam();
    auto reverb = std::make_unique<TaviReverb>();
    reverb->prepare (kRate, kBlock);
    // Decay 1 and Damping 0 with full width and fullness, the longest setting the controls give.
    const Settings s { (float) c.type, c.character, 1.0f, 0.0f, 1.0f, 1.0f };

    Noise noise (29);
    std::vector<float> left (kBlock), right (kBlock);
    float peak = 0.0f;
    bool finite = true;
    double energyPerTenSeconds[6] = {};
    // Sixty seconds at 48 kHz is 2,880,000 samples, or 5625 blocks of 512.
    const size_t totalBlocks = (size_t) (60.0 * kRate) / kBlock;
    for (size_t b = 0; b < totalBlocks; ++b)
    {
        for (int i = 0; i < kBlock; ++i)
        {
            // New noise for every block, drawn alternately for left and right.
            left[(size_t) i] = noise.next();
            right[(size_t) i] = noise.next();
        }
        render (*reverb, s, left, right, kBlock);
        for (int i = 0; i < kBlock; ++i)
        {
            const float l = left[(size_t) i], r = right[(size_t) i];
            finite = finite && std::isfinite (l) && std::isfinite (r);
            peak = std::max (peak, std::max (std::abs (l), std::abs (r)));
            // The block's first sample divided by 480,000 (ten seconds) picks bucket 0 to 5. Block
            // 5624 starts at sample 2,879,488 and lands in bucket 5; the min keeps the index in
            // range.
            energyPerTenSeconds[std::min<size_t> (5, b * kBlock / (size_t) (10.0 * kRate))] += (double) l * l + (double) r * r;
        }
    }

    // Each bucket sums both channels over ten seconds, 960,000 values, which is why the RMS
    // divides by 20 × kRate.
    std::printf ("[stability] %-11s %s: peak %.3f, RMS first/last 10 s %.4f / %.4f\n", kTypeNames[c.type],
                 c.character < 0.5f ? "Musical" : "Realism", (double) peak,
                 std::sqrt (energyPerTenSeconds[0] / (20.0 * kRate)), std::sqrt (energyPerTenSeconds[5] / (20.0 * kRate)));
    ASSERT_TRUE (finite);
    // No output sample may reach 8 in magnitude at any point in the minute.
    EXPECT_LT (peak, 8.0f);
    // The output must still carry energy at the end of the minute.
    EXPECT_GT (energyPerTenSeconds[5], 0.0);
    // No slow build-up: the last ten seconds carry no more energy than the second ten.
    EXPECT_LT (energyPerTenSeconds[5], 1.5 * energyPerTenSeconds[1]);
}

INSTANTIATE_TEST_SUITE_P (Types, ReverbStability,
                          ::testing::Values (StabilityCase { 0, 0.0f }, StabilityCase { 0, 1.0f }, StabilityCase { 1, 0.0f },
                                             StabilityCase { 1, 1.0f }, StabilityCase { 2, 0.0f }, StabilityCase { 2, 1.0f },
                                             StabilityCase { 3, 0.0f }, StabilityCase { 3, 1.0f }),
                          [] (const auto& info)
                          {
                              // Builds names such as Room_Musical and Hall_Realism.
                              return std::string (kTypeNames[info.param.type])
                                     + (info.param.character < 0.5f ? "_Musical" : "_Realism");
                          });
} // namespace

// Buffer sizes, line delays and tap positions of the reverb at the common sample rates.
// The expected figures are worked out by hand from the reference lengths; small rounding slips
// in the engine's arithmetic (double instead of float, a missing truncation, a wrong ring rule)
// move at least one of them.

#include "TaviReverb.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace
{
using Ints8 = std::array<int, 8>;
using Ints14 = std::array<int, 14>;

// Every geometry test uses Musical character, Damping 0.5, full width and a 512-sample block; only
// the rate, type, Decay and Fullness change.
std::unique_ptr<TaviReverb> preparedReverb (double sampleRate, int type, float decay = 0.3f, float fullness = 1.0f)
{
    auto reverb = std::make_unique<TaviReverb>();
    reverb->prepare (sampleRate, 512);
    reverb->setParameters ((float) type, 0.0f, decay, 0.5f, 1.0f, fullness);
    return reverb;
}

// modApfL, modApfR, delayL1, delayL2, delayR1, delayR2, decayApfL, decayApfR
Ints8 tankDelays (const TaviReverb& r)
{
    // Indices 2 to 5 hold the four tank delays and 6 to 7 the decay allpasses; the tap-line table
    // in the high-rate test relies on this order.
    return { r.getModApfL().delay, r.getModApfR().delay, r.getDelayL1().delay, r.getDelayL2().delay,
             r.getDelayR1().delay, r.getDelayR2().delay, r.getDecayApfL().delay, r.getDecayApfR().delay };
}

// Same order as tankDelays. The expected lengths are powers of two, matching the masks checked
// below (mask = ring − 1).
Ints8 tankRingSizes (const TaviReverb& r)
{
    return { (int) r.getModApfL().buffer.size(), (int) r.getModApfR().buffer.size(),
             (int) r.getDelayL1().buffer.size(), (int) r.getDelayL2().buffer.size(),
             (int) r.getDelayR1().buffer.size(), (int) r.getDelayR2().buffer.size(),
             (int) r.getDecayApfL().buffer.size(), (int) r.getDecayApfR().buffer.size() };
}

Ints14 outputTaps (const TaviReverb& r)
{
    // Copies the first 14 entries of the engine's tap table into a fixed array, so a whole table
    // compares in one EXPECT_EQ.
    Ints14 taps {};
    for (size_t k = 0; k < taps.size(); ++k)
        taps[k] = r.getOutputTaps()[k];
    return taps;
}

// ---- Sizes that depend on the sample rate only ---------------------------------------------

struct RateCase
{
    double sampleRate;
    // The 96 kHz scale is twice the 48 kHz scale, and the modulation depths below are multiples of
    // it.
    float rateScale;
    std::array<int, 4> diffuserDelays;
    // In these rows each ring is the smallest power of two above its delay: at 48 kHz, 229 needs
    // 256, 611 needs 1024 and 446 needs 512.
    std::array<int, 4> diffuserRings;
    // Each tank ring is a power of two above that line's longest delay across the types. delayR2's
    // Hall delay is 7967 at 44.1 kHz and fits 8192, but at 48 kHz it is 8672 and needs 16384.
    Ints8 tankRings;
    int erLength;
    int erAllpassRing;
    std::array<int, 4> erAllpassDelays;  // L1, L2, R1, R2
    int chorusLength;
    // Musical depth is 16 times rateScale (16 × 1.6128490 ≈ 25.805584 at 48 kHz); Realism depth is
    // 1.92 times it.
    float modDepthMusical;
    float modDepthRealism;
};

const RateCase rateCases[] = {
    { 44100.0, 1.4818051f, { 210, 158, 561, 410 }, { 256, 256, 1024, 512 },
      { 2048, 4096, 16384, 16384, 16384, 8192, 8192, 8192 },
      16384, 128, { 26, 63, 32, 52 }, 1024, 23.708881f, 2.8450656f },
    { 48000.0, 1.6128490f, { 229, 172, 611, 446 }, { 256, 256, 1024, 512 },
      { 2048, 4096, 16384, 16384, 16384, 16384, 8192, 8192 },
      32768, 128, { 28, 69, 35, 56 }, 1024, 25.805584f, 3.0966699f },
    { 96000.0, 3.2256980f, { 458, 345, 1222, 893 }, { 512, 512, 2048, 1024 },
      { 4096, 8192, 32768, 32768, 32768, 32768, 16384, 16384 },
      65536, 256, { 57, 137, 70, 112 }, 2048, 51.611168f, 6.1933398f },
};

class ReverbRateGeometry : public ::testing::TestWithParam<RateCase>
{
};

TEST_P (ReverbRateGeometry, ringsAndDiffusersFollowTheSampleRateForEveryType)
{
    const RateCase& c = GetParam();
    // These sizes must not depend on the type, so the same row is checked for all four types.
    for (int type = 0; type <= 3; ++type)
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        auto reverb = preparedReverb (c.sampleRate, type);
        EXPECT_FLOAT_EQ (reverb->getRateScale(), c.rateScale);

        for (int i = 0; i < 4; ++i)
        {
            const auto& line = reverb->getInputDiffuser (i);
            EXPECT_EQ (line.delay, c.diffuserDelays[(size_t) i]) << "diffuser " << i;
            EXPECT_EQ ((int) line.buffer.size(), c.diffuserRings[(size_t) i]) << "diffuser " << i;
            // A mask one below the ring length works as an index wrap only because the ring length
            // is a power of two.
            EXPECT_EQ (line.mask, c.diffuserRings[(size_t) i] - 1) << "diffuser " << i;
        }
        EXPECT_EQ (tankRingSizes (*reverb), c.tankRings);
        EXPECT_EQ (reverb->getDelayL1().mask, c.tankRings[2] - 1);

        EXPECT_EQ (reverb->getErLength(), c.erLength);
        const std::array<const TaviReverb::AllpassLine*, 4> erAllpasses {
            &reverb->getErApfL1(), &reverb->getErApfL2(), &reverb->getErApfR1(), &reverb->getErApfR2()
        };
        // Listed in the same order as erAllpasses: L1, L2, R1, R2.
        const std::array<float, 4> erCoefs { 0.58f, 0.52f, 0.58f, 0.52f };
        for (size_t i = 0; i < 4; ++i)
        {
            EXPECT_EQ ((int) erAllpasses[i]->buffer.size(), c.erAllpassRing) << "early allpass " << i;
            EXPECT_EQ (erAllpasses[i]->delay, c.erAllpassDelays[i]) << "early allpass " << i;
            EXPECT_FLOAT_EQ (erAllpasses[i]->coef, erCoefs[i]) << "early allpass " << i;
        }
        EXPECT_EQ (reverb->getChorusLength(), c.chorusLength);
    }
}

TEST_P (ReverbRateGeometry, modulationDepthFollowsTheSampleRateAndCharacter)
{
    const RateCase& c = GetParam();
    for (int type = 0; type <= 3; ++type)
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        TaviReverb reverb;
        // A 64-sample block, unlike the 512 used elsewhere, yet the expected depths are the same.
        reverb.prepare (c.sampleRate, 64);
        reverb.setParameters ((float) type, 0.0f, 0.3f, 0.5f, 1.0f, 1.0f);
        EXPECT_FLOAT_EQ (reverb.getModDepth(), c.modDepthMusical);
        // Changing only the character must change the depth, without a new prepare.
        reverb.setParameters ((float) type, 1.0f, 0.3f, 0.5f, 1.0f, 1.0f);
        EXPECT_FLOAT_EQ (reverb.getModDepth(), c.modDepthRealism);
    }
}

// Builds names such as 48000Hz.
INSTANTIATE_TEST_SUITE_P (Rates, ReverbRateGeometry, ::testing::ValuesIn (rateCases),
                          [] (const auto& info) { return std::to_string ((int) info.param.sampleRate) + "Hz"; });

// ---- Tank delays and output taps per type --------------------------------------------------

struct TankCase
{
    double sampleRate;
    int type;
    Ints8 delays;
    Ints14 taps;
};

// At each rate the delays and taps grow from Room to Plate to Hall. The 96 kHz values are close to
// twice the 48 kHz ones but not always exactly twice (878 becomes 1757), so each rate is checked
// on its own.
const TankCase tankCases[] = {
    { 48000.0, TaviReverb::room, { 650, 878, 4309, 3599, 4080, 3060, 1741, 2570 },
      { 257, 2877, 1851, 1931, 1925, 180, 1031, 341, 3509, 1188, 2586, 2042, 324, 117 } },
    { 48000.0, TaviReverb::plate, { 1083, 1464, 7182, 5999, 6801, 5101, 2903, 4283 },
      { 429, 4796, 3085, 3219, 3209, 301, 1719, 569, 5849, 1980, 4311, 3404, 540, 195 } },
    { 48000.0, TaviReverb::hall, { 1842, 2489, 12209, 10199, 11562, 8672, 4935, 7282 },
      { 729, 8154, 5245, 5472, 5456, 512, 2922, 967, 9944, 3366, 7328, 5788, 918, 331 } },
    // Reflections sizes its (idle) tank like the Plate.
    { 48000.0, TaviReverb::reflections, { 1083, 1464, 7182, 5999, 6801, 5101, 2903, 4283 },
      { 429, 4796, 3085, 3219, 3209, 301, 1719, 569, 5849, 1980, 4311, 3404, 540, 195 } },
    { 44100.0, TaviReverb::room, { 597, 807, 3959, 3307, 3749, 2812, 1600, 2361 },
      { 236, 2644, 1700, 1774, 1769, 166, 947, 313, 3224, 1091, 2376, 1876, 297, 107 } },
    { 44100.0, TaviReverb::plate, { 995, 1345, 6598, 5512, 6248, 4686, 2667, 3935 },
      { 394, 4406, 2834, 2957, 2948, 277, 1579, 523, 5374, 1819, 3960, 3128, 496, 179 } },
    { 44100.0, TaviReverb::hall, { 1692, 2287, 11217, 9370, 10622, 7967, 4534, 6690 },
      { 670, 7491, 4818, 5028, 5012, 471, 2685, 889, 9136, 3093, 6733, 5317, 843, 304 } },
    { 96000.0, TaviReverb::room, { 1300, 1757, 8618, 7199, 8161, 6121, 3483, 5140 },
      { 514, 5755, 3702, 3863, 3851, 361, 2063, 683, 7019, 2376, 5173, 4085, 648, 234 } },
    { 96000.0, TaviReverb::plate, { 2167, 2928, 14364, 11999, 13602, 10202, 5806, 8567 },
      { 858, 9593, 6170, 6438, 6419, 603, 3438, 1138, 11699, 3961, 8622, 6809, 1080, 390 } },
    { 96000.0, TaviReverb::hall, { 3685, 4979, 24418, 20399, 23124, 17344, 9870, 14564 },
      { 1458, 16308, 10490, 10945, 10912, 1025, 5845, 1935, 19889, 6733, 14657, 11576, 1837, 663 } },
};

// Used only for test names; the order follows room, plate, hall, reflections.
const char* const kTypeNames[] = { "Room", "Plate", "Hall", "Reflections" };

class ReverbTankGeometry : public ::testing::TestWithParam<TankCase>
{
};

TEST_P (ReverbTankGeometry, lineDelaysAndOutputTapsScaleWithTypeAndRate)
{
    const TankCase& c = GetParam();
    auto reverb = preparedReverb (c.sampleRate, c.type);
    // Exact equality, so a one-sample difference in any delay or tap fails the test.
    EXPECT_EQ (tankDelays (*reverb), c.delays);
    EXPECT_EQ (outputTaps (*reverb), c.taps);
}

TEST_P (ReverbTankGeometry, reachingTheTypeFromAnotherTypeGivesTheSameLengthsWithoutResizing)
{
    const TankCase& c = GetParam();
    // Prepares at another type first: (type + 2) % 4 takes Room to Hall, Plate to Reflections,
    // Hall to Room and Reflections to Plate.
    auto reverb = preparedReverb (c.sampleRate, (c.type + 2) % 4);
    const Ints8 ringsBefore = tankRingSizes (*reverb);
    // The address of one ring's storage, kept to show that the switch reuses the same memory.
    const float* storageBefore = reverb->getDelayL1().buffer.data();

    reverb->setParameters ((float) c.type, 0.0f, 0.3f, 0.5f, 1.0f, 1.0f);
    EXPECT_EQ (tankDelays (*reverb), c.delays);
    EXPECT_EQ (outputTaps (*reverb), c.taps);
    // The ring sizes stay as prepared, so prepare must already size every ring for any type.
    EXPECT_EQ (tankRingSizes (*reverb), ringsBefore);
    EXPECT_EQ (reverb->getDelayL1().buffer.data(), storageBefore);
}

// Builds names such as Hall_44100Hz.
INSTANTIATE_TEST_SUITE_P (TypesAndRates, ReverbTankGeometry, ::testing::ValuesIn (tankCases),
                          [] (const auto& info)
                          {
                              return std::string (kTypeNames[info.param.type]) + "_"
                                     + std::to_string ((int) info.param.sampleRate) + "Hz";
                          });

// ---- Early-reflection taps ------------------------------------------------------------------

struct EarlyTapCase
{
    const char* name;
    double sampleRate;
    int type;
    float decay;
    float fullness;
    std::vector<int> left;
    // Left and right offsets differ for each tap (Hall at 48 kHz starts at 91 on the left and 93
    // on the right), but both sides share one gain list.
    std::vector<int> right;
    std::vector<float> gains;
};

// The first gain is fixed per type: 0.85 for Room, 0.65 for Hall, 0.6 for Reflections. At Fullness
// 1 the Hall gains match for Decay 0.3 at 48 kHz and Decay 0 at 96 kHz. Rows with lower Fullness
// and higher Decay have smaller later gains. Room has six taps, Hall seven, Reflections twelve and
// Plate none.
const EarlyTapCase earlyTapCases[] = {
    { "Hall48kDecay03Full1", 48000.0, TaviReverb::hall, 0.3f, 1.0f,
      { 91, 280, 547, 932, 1367, 2050, 2734 }, { 93, 273, 559, 911, 1398, 2005, 2795 },
      { 0.65f, 0.55f, 0.48f, 0.40f, 0.32f, 0.24f, 0.16f } },
    { "Room48kDecay05Full05", 48000.0, TaviReverb::room, 0.5f, 0.5f,
      { 78, 214, 366, 587, 836, 1228 }, { 80, 209, 374, 574, 854, 1201 },
      { 0.85f, 0.60125f, 0.4675f, 0.34875f, 0.245f, 0.15625f } },
    { "Reflections48kDecay1Full0", 48000.0, TaviReverb::reflections, 1.0f, 0.0f,
      { 80, 247, 405, 713, 970, 1549, 2041, 3193, 4088, 6168, 7724, 11492 },
      { 87, 226, 444, 651, 1062, 1416, 2233, 2918, 4473, 5636, 8451, 10502 },
      { 0.6f, 0.391364f, 0.466364f, 0.286364f, 0.349091f, 0.204318f, 0.242273f, 0.141136f, 0.154545f,
        0.085f, 0.085909f, 0.04f } },
    { "Room44kDecay0Full1", 44100.0, TaviReverb::room, 0.0f, 1.0f,
      { 49, 134, 229, 368, 523, 769 }, { 50, 131, 234, 360, 535, 752 },
      { 0.85f, 0.65f, 0.55f, 0.45f, 0.35f, 0.25f } },
    { "Hall44kDecay1Full0", 44100.0, TaviReverb::hall, 1.0f, 0.0f,
      { 126, 388, 759, 1293, 1897, 2845, 3794 }, { 129, 379, 776, 1265, 1939, 2783, 3879 },
      { 0.65f, 0.48125f, 0.36f, 0.25f, 0.16f, 0.09f, 0.04f } },
    { "Reflections96kDecay05Full05", 96000.0, TaviReverb::reflections, 0.5f, 0.5f,
      { 121, 375, 615, 1081, 1472, 2350, 3096, 4844, 6202, 9358, 11719, 17436 },
      { 132, 343, 673, 988, 1611, 2148, 3388, 4427, 6787, 8552, 12823, 15934 },
      { 0.6f, 0.405682f, 0.503182f, 0.323182f, 0.414545f, 0.257159f, 0.326136f, 0.205568f, 0.247273f,
        0.1525f, 0.177955f, 0.1f } },
    { "Hall96kDecay0Full1", 96000.0, TaviReverb::hall, 0.0f, 1.0f,
      { 142, 437, 854, 1456, 2136, 3203, 4272 }, { 146, 427, 874, 1424, 2184, 3133, 4368 },
      { 0.65f, 0.55f, 0.48f, 0.40f, 0.32f, 0.24f, 0.16f } },
    { "Plate48kHasNoTaps", 48000.0, TaviReverb::plate, 0.7f, 0.5f, {}, {}, {} },
};

class ReverbEarlyTaps : public ::testing::TestWithParam<EarlyTapCase>
{
};

TEST_P (ReverbEarlyTaps, tapTablesBecomeOffsetsAndGains)
{
    const EarlyTapCase& c = GetParam();
    auto reverb = preparedReverb (c.sampleRate, c.type, c.decay, c.fullness);
    // Asserting the count first keeps the loop from reading past the engine's tables when the
    // counts differ.
    ASSERT_EQ (reverb->getTapCount(), (int) c.left.size());
    for (size_t j = 0; j < c.left.size(); ++j)
    {
        EXPECT_EQ (reverb->getTapL()[j], c.left[j]) << "tap " << j;
        EXPECT_EQ (reverb->getTapR()[j], c.right[j]) << "tap " << j;
        // The gains are written to about six significant digits, hence the 2e-6 tolerance.
        EXPECT_NEAR (reverb->getTapGain()[j], c.gains[j], 2e-6f) << "tap " << j;
    }
}

INSTANTIATE_TEST_SUITE_P (Tables, ReverbEarlyTaps, ::testing::ValuesIn (earlyTapCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ReverbEarlyTapLimits, reflectionsShorterThanOneSampleReadOneSampleBack)
{
    // At 100 Hz the first reflection (under 1 ms) rounds to 0 samples and is lifted to 1; the
    // longest stays inside the 128-sample ring.
    TaviReverb reverb;
    // A 100 Hz rate, far below any host rate, makes the earliest reflection shorter than one
    // sample.
    reverb.prepare (100.0, 16);
    reverb.setParameters (3.0f, 0.0f, 0.0f, 0.5f, 1.0f, 1.0f);
    // Even at this rate the early-reflection ring is 128 samples long.
    ASSERT_EQ (reverb.getErLength(), 128);
    ASSERT_EQ (reverb.getTapCount(), 12);
    EXPECT_EQ (reverb.getTapL()[0], 1);
    EXPECT_EQ (reverb.getTapR()[0], 1);
    EXPECT_EQ (reverb.getTapL()[11], 12);
    // The last left and right taps differ by one sample, because their tables differ.
    EXPECT_EQ (reverb.getTapR()[11], 11);
}

TEST (ReverbEarlyTapLimits, reflectionsBeyondTheRingAreClippedToItsLastSample)
{
    // A Decay far above 1 stretches the last Reflections tap to about 470 ms, longer than the
    // 16384-sample ring at 44.1 kHz; the taps before it still fit.
    TaviReverb reverb;
    reverb.prepare (44100.0, 64);
    // Decay 3 is three times the top of the 0 to 1 range the other tests use.
    reverb.setParameters (3.0f, 0.0f, 3.0f, 0.5f, 1.0f, 1.0f);
    ASSERT_EQ (reverb.getErLength(), 16384);
    // Clipped to erLength − 1, the oldest sample the ring holds.
    EXPECT_EQ (reverb.getTapL()[11], 16383);
    EXPECT_EQ (reverb.getTapR()[11], 16383);
    // Only the last tap is clipped; the one before it stays below the end.
    EXPECT_LT (reverb.getTapL()[10], 16383);
    EXPECT_LT (reverb.getTapR()[10], 16383);

    // Rendering with the clipped taps stays inside the ring.
    std::vector<float> left (64, 0.5f), right (64, -0.5f);
    // 400 blocks of 64 make 25,600 samples, more than the 16384-sample ring, so the write position
    // wraps while the clipped tap is being read.
    for (int block = 0; block < 400; ++block)
        reverb.process (left.data(), right.data(), 64);
    // Only one output sample of the last block is checked, for finiteness.
    EXPECT_TRUE (std::isfinite (left[0]));
}


// ---- Every rate a host may choose -----------------------------------------------------------

// Up to 768 kHz, for every type and character with the longest reflections: each line's delay
// (the modulated allpasses' with their whole swing and the interpolation's extra sample), each
// output tap, each early reflection and the chorus's reach fit their rings, so no read wraps
// round onto newer samples; the output taps read within their lines' delays.
TEST (ReverbHighRates, everyDelayAndTapFitsItsRingUpTo768kHz)
{
    for (double rate : { 44100.0, 96000.0, 192000.0, 352800.0, 384000.0, 705600.0, 768000.0 })
        for (int type = 0; type <= 3; ++type)
            for (float character : { 0.0f, 1.0f })
            {
                SCOPED_TRACE (std::to_string (rate) + " Hz, type " + std::to_string (type) + ", character "
                              + std::to_string (character));
                TaviReverb reverb;
                reverb.prepare (rate, 512);
                // Decay 1 and Fullness 0 with full width, the settings that give the longest
                // reflections.
                reverb.setParameters ((float) type, character, 1.0f, 0.5f, 1.0f, 0.0f);

                for (const auto* line : { &reverb.getModApfL(), &reverb.getModApfR() })
                    EXPECT_LT ((int) (line->delay + reverb.getModDepth()) + 1, (int) line->buffer.size());
                for (int i = 0; i < 4; ++i)
                    EXPECT_LT (reverb.getInputDiffuser (i).delay, (int) reverb.getInputDiffuser (i).buffer.size());
                for (const auto* line : { &reverb.getDecayApfL(), &reverb.getDecayApfR(), &reverb.getErApfL1(),
                                          &reverb.getErApfL2(), &reverb.getErApfR1(), &reverb.getErApfR2() })
                    EXPECT_LT (line->delay, (int) line->buffer.size());
                for (const auto* line : { &reverb.getDelayL1(), &reverb.getDelayL2(), &reverb.getDelayR1(), &reverb.getDelayR2() })
                    EXPECT_LT (line->delay, (int) line->buffer.size());

                // The line each output tap reads, in tap order.
                const std::array<int, 14> tapLines { 4, 4, 7, 5, 2, 6, 3, 2, 2, 6, 3, 4, 7, 5 };
                const Ints8 delays = tankDelays (reverb);
                for (size_t k = 0; k < 14; ++k)
                    EXPECT_LE (reverb.getOutputTaps()[k], delays[(size_t) tapLines[k]]) << "tap " << k;

                // The longest reflection is not clipped to the ring's end.
                for (int k = 0; k < reverb.getTapCount(); ++k)
                    EXPECT_LT (std::max (reverb.getTapL()[(size_t) k], reverb.getTapR()[(size_t) k]), reverb.getErLength() - 1);

                // The chorus reach in samples is a 4 ms centre plus a 1.5 ms swing plus one
                // interpolation sample; at 768 kHz that is 3072 + 1152 + 1 = 4225.
                const double chorusReach = 0.004 * rate + 0.0015 * rate + 1.0;
                EXPECT_LT (chorusReach, reverb.getChorusLength());
            }
}
} // namespace

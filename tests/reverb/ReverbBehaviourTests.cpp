// What the reverb does to audio: where the first reflections land, which stages run for each
// type, stereo width, type switches, block limits and real-time safety.

#include "AllocationCounter.h"
#include "ReverbTestSupport.h"
#include "TaviReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using reverbtest::Noise;
using reverbtest::render;
using reverbtest::Settings;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

std::unique_ptr<TaviReverb> preparedReverb (int blockSize = kBlock)
{
    auto reverb = std::make_unique<TaviReverb>();
    reverb->prepare (kRate, blockSize);
    return reverb;
}

double energy (const std::vector<float>& v, size_t from, size_t to)
{
    double e = 0.0;
    for (size_t i = from; i < to && i < v.size(); ++i)
        e += (double) v[i] * v[i];
    return e;
}

size_t firstNonZero (const std::vector<float>& v)
{
    for (size_t i = 0; i < v.size(); ++i)
        if (v[i] != 0.0f)
            return i;
    return v.size();
}

// ---- First arrivals of an impulse -----------------------------------------------------------

struct ArrivalCase
{
    const char* name;
    int type;
    float character;
    bool impulseOnLeft;
    size_t firstIndex;  // where the impulse's first echo appears on the impulse's side
    float firstValue;
};

// At 48 kHz, Decay 0.3 and Fullness 1 the first reflection lies at the first tap: left 68 / right
// 70 (Room), 91 / 93 (Hall), 53 (Reflections). It is the tap gain times the level times the
// direct part of the allpass(es) in front of the ring (0.58, then 0.52 for Reflections). The tank
// answers no earlier than sample 256 (Room) or 428 (Plate).
const ArrivalCase arrivalCases[] = {
    { "RoomMusical", TaviReverb::room, 0.0f, true, 68, 0.85f * 0.51f * 0.58f },
    { "RoomRealism", TaviReverb::room, 1.0f, true, 68, 0.85f * 1.0625f * 0.58f },
    { "RoomRight", TaviReverb::room, 0.0f, false, 70, 0.85f * 0.51f * 0.58f },
    { "HallMusical", TaviReverb::hall, 0.0f, true, 91, 0.65f * 0.3f * 0.58f },
    { "HallRight", TaviReverb::hall, 1.0f, false, 93, 0.65f * 0.625f * 0.58f },
    { "ReflectionsRealism", TaviReverb::reflections, 1.0f, true, 53, 0.6f * 1.35f * 0.58f * 0.52f },
    { "ReflectionsRealismRight", TaviReverb::reflections, 1.0f, false, 58, 0.6f * 1.35f * 0.58f * 0.52f },
    // Plate: the first tank tap (delayR1, 429 samples) hears the mono input (half the impulse)
    // through the direct paths of the diffusers and the modulated allpass; the output is
    // 0.5 x 0.6 x that x lateLevel 1.15.
    { "PlateTankOnly", TaviReverb::plate, 0.0f, true, 428,
      0.5f * 0.75f * 0.75f * 0.625f * 0.625f * 0.7f * 0.3f * 1.15f },
};

class ReverbArrivals : public ::testing::TestWithParam<ArrivalCase>
{
};

TEST_P (ReverbArrivals, impulseReachesTheOutputFirstAtTheFirstEarlyTap)
{
    const ArrivalCase& c = GetParam();
    auto reverb = preparedReverb();
    std::vector<float> left (2048, 0.0f), right (2048, 0.0f);
    (c.impulseOnLeft ? left : right)[0] = 1.0f;
    render (*reverb, { (float) c.type, c.character, 0.3f, 0.5f, 1.0f, 1.0f }, left, right, kBlock);

    const auto& near = c.impulseOnLeft ? left : right;
    const auto& far = c.impulseOnLeft ? right : left;
    EXPECT_EQ (firstNonZero (near), c.firstIndex);
    EXPECT_NEAR (near[c.firstIndex], c.firstValue, 1e-6f);

    // With full width the early reflections stay on their side; the other side hears only the
    // tank, which starts later than any reflection.
    EXPECT_GT (firstNonZero (far), c.firstIndex);
    if (c.type == TaviReverb::reflections)
        EXPECT_EQ (firstNonZero (far), far.size()) << "Reflections has no tank to cross over";
}

INSTANTIATE_TEST_SUITE_P (Types, ReverbArrivals, ::testing::ValuesIn (arrivalCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// ---- Which stages run -----------------------------------------------------------------------

TEST (ReverbStages, reflectionsLeavesTheTankUntouched)
{
    for (float character : { 0.0f, 1.0f })
    {
        auto reverb = preparedReverb();
        Noise noise (7);
        auto left = noise.block (kRate / 2), right = noise.block (kRate / 2);
        render (*reverb, { 3.0f, character, 1.0f, 0.0f, 1.0f, 1.0f }, left, right, kBlock);

        EXPECT_GT (energy (left, 0, left.size()), 0.0) << "character " << character;
        for (const auto* line : { &reverb->getModApfL(), &reverb->getModApfR(), &reverb->getDecayApfL(),
                                  &reverb->getDecayApfR(), &reverb->getInputDiffuser (0) })
            EXPECT_EQ (energy (line->buffer, 0, line->buffer.size()), 0.0) << "character " << character;
        for (const auto* line : { &reverb->getDelayL1(), &reverb->getDelayL2(), &reverb->getDelayR1(),
                                  &reverb->getDelayR2() })
            EXPECT_EQ (energy (line->buffer, 0, line->buffer.size()), 0.0) << "character " << character;
    }
}

TEST (ReverbStages, musicalReflectionsIsTheRealismOutputThroughTheChorus)
{
    // Both characters render the same early reflections for Reflections; Musical then delays each
    // side by 4 ms +- 1.5 ms, the left following the sine and the right the cosine of a 0.35 Hz
    // phase that starts at 0.
    Noise noise (3);
    const auto inL = noise.block (12000), inR = noise.block (12000);

    auto realism = preparedReverb();
    auto dryL = inL, dryR = inR;
    render (*realism, { 3.0f, 1.0f, 0.4f, 0.5f, 1.0f, 1.0f }, dryL, dryR, kBlock);

    auto musical = preparedReverb();
    auto wetL = inL, wetR = inR;
    render (*musical, { 3.0f, 0.0f, 0.4f, 0.5f, 1.0f, 1.0f }, wetL, wetR, kBlock);

    const auto delayed = [] (const std::vector<float>& x, size_t j, double d)
    {
        const auto i = (size_t) d;
        const double f = d - (double) i;
        const auto at = [&] (size_t back) { return back <= j ? (double) x[j - back] : 0.0; };
        return (1.0 - f) * at (i) + f * at (i + 1);
    };

    EXPECT_EQ (wetL[0], 0.0f);
    EXPECT_EQ (wetR[0], 0.0f);
    // The phase advances in single precision, as the engine's does.
    const float increment = 2.1991148f / (float) kRate;
    float phase = 0.0f;
    double worst = 0.0;
    for (size_t j = 0; j < wetL.size(); ++j)
    {
        const double dL = 192.0 + 72.0 * std::sin ((double) phase);
        const double dR = 192.0 + 72.0 * std::cos ((double) phase);
        worst = std::max (worst, std::abs (wetL[j] - delayed (dryL, j, dL)));
        worst = std::max (worst, std::abs (wetR[j] - delayed (dryR, j, dR)));
        phase += increment;
    }
    EXPECT_LT (worst, 5e-4);  // float rounding of the fractional delay; a wrong delay errs by ~1
    EXPECT_GT (energy (wetL, 0, wetL.size()), 0.5 * energy (dryL, 0, dryL.size()));
}

TEST (ReverbStages, widthZeroGivesIdenticalChannels)
{
    // Every type and character, except Musical Reflections: its chorus moves the two sides by
    // different delays after the width is applied.
    for (int type = 0; type < 4; ++type)
    {
        for (float character : { 0.0f, 1.0f })
        {
            if (type == TaviReverb::reflections && character < 0.5f)
                continue;
            SCOPED_TRACE ("type " + std::to_string (type) + " character " + std::to_string (character));
            for (float width : { 0.0f, 1.0f })
            {
                auto reverb = preparedReverb();
                Noise noise (11);
                auto left = noise.block (24000), right = noise.block (24000);
                render (*reverb, { (float) type, character, 0.5f, 0.3f, width, 1.0f }, left, right, kBlock);
                if (width == 0.0f)
                    EXPECT_EQ (left, right);
                else
                    EXPECT_NE (left, right) << "full width keeps the sides apart";
            }
        }
    }
}

// ---- Type switches --------------------------------------------------------------------------

struct SwitchCase
{
    const char* name;
    int from;
    int to;
};

const SwitchCase switchCases[] = {
    { "HallToPlate", TaviReverb::hall, TaviReverb::plate },
    { "PlateToRoom", TaviReverb::plate, TaviReverb::room },
    { "RoomToHall", TaviReverb::room, TaviReverb::hall },
    { "HallToReflectionsAndBack", TaviReverb::hall, TaviReverb::reflections },
};

class ReverbTypeSwitch : public ::testing::TestWithParam<SwitchCase>
{
};

TEST_P (ReverbTypeSwitch, leavesNoTankTailButLetsTheReflectionsPlayOut)
{
    const SwitchCase& c = GetParam();
    const size_t half = (size_t) kRate / 2;
    // Long enough for every early reflection (at most 240 ms) and the chorus to have passed.
    const size_t reflectionsDone = (size_t) (0.26 * kRate);

    const auto silenceAfterNoise = [&] (bool switchType)
    {
        auto reverb = preparedReverb();
        Noise noise (5);
        auto left = noise.block (half), right = noise.block (half);
        Settings s { (float) c.from, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f };
        render (*reverb, s, left, right, kBlock);

        std::vector<float> outL (kRate, 0.0f), outR (kRate, 0.0f);
        if (switchType)
        {
            s.type = (float) c.to;
            if (c.to == TaviReverb::reflections)
            {
                // Through Reflections for one block and back to the first type.
                std::vector<float> l (kBlock, 0.0f), r (kBlock, 0.0f);
                render (*reverb, s, l, r, kBlock);
                s.type = (float) c.from;
            }
        }
        render (*reverb, s, outL, outR, kBlock);
        return std::pair { outL, outR };
    };

    const auto [keptL, keptR] = silenceAfterNoise (false);
    EXPECT_GT (energy (keptL, reflectionsDone, keptL.size()), 1e-3) << "without a switch the tail rings on";

    // The short allpasses in front of the reflection rings may leave a few subnormal values; the
    // tank's tail would be many orders above them.
    const auto [outL, outR] = silenceAfterNoise (true);
    EXPECT_LT (energy (outL, reflectionsDone, outL.size()), 1e-30);
    EXPECT_LT (energy (outR, reflectionsDone, outR.size()), 1e-30);

    if (c.to == TaviReverb::hall)
        EXPECT_GT (energy (outL, 0, 3000), 0.0) << "reflections in the ring play out through the new taps";
}

INSTANTIATE_TEST_SUITE_P (Switches, ReverbTypeSwitch, ::testing::ValuesIn (switchCases),
                          [] (const auto& info) { return std::string (info.param.name); });

TEST (ReverbTypeSwitchControl, decayFullnessAndCharacterChangesKeepTheTail)
{
    auto reverb = preparedReverb();
    Noise noise (9);
    auto left = noise.block (kRate / 2), right = noise.block (kRate / 2);
    render (*reverb, { 2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f }, left, right, kBlock);

    std::vector<float> outL (kRate, 0.0f), outR (kRate, 0.0f);
    render (*reverb, { 2.0f, 1.0f, 0.9f, 0.4f, 0.5f, 0.6f }, outL, outR, kBlock);
    EXPECT_GT (energy (outL, (size_t) (0.26 * kRate), outL.size()), 1e-3);
}

// ---- Lifecycle and block limits -------------------------------------------------------------

TEST (ReverbLifecycle, prepareClearsEveryStage)
{
    for (int type = 0; type < 4; ++type)
    {
        auto reverb = preparedReverb();
        Noise noise (13);
        auto left = noise.block (20000), right = noise.block (20000);
        const Settings s { (float) type, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f };
        render (*reverb, s, left, right, kBlock);

        reverb->prepare (kRate, kBlock);
        std::vector<float> outL (20000, 0.0f), outR (20000, 0.0f);
        render (*reverb, s, outL, outR, kBlock);
        EXPECT_EQ (energy (outL, 0, outL.size()) + energy (outR, 0, outR.size()), 0.0) << "type " << type;
    }
}

TEST (ReverbLifecycle, rendersNoMoreThanThePreparedBlockSize)
{
    for (int type = 0; type < 4; ++type)
    {
        SCOPED_TRACE ("type " + std::to_string (type));
        Noise noise (17);
        const auto inL = noise.block (512), inR = noise.block (512);
        const Settings s { (float) type, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f };

        auto limited = preparedReverb (256);
        auto left = inL, right = inR;
        limited->setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
        limited->process (left.data(), right.data(), 512);

        auto reference = preparedReverb (256);
        auto refL = inL, refR = inR;
        reference->setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
        reference->process (refL.data(), refR.data(), 256);

        EXPECT_EQ (left, refL);
        EXPECT_EQ (right, refR);
        EXPECT_TRUE (std::equal (left.begin() + 256, left.end(), inL.begin() + 256)) << "tail left untouched";
    }
}

TEST (ReverbLifecycle, emptyOrUnpreparedCallsDoNothing)
{
    Noise noise (19);
    const auto in = noise.block (64);

    TaviReverb unprepared;
    auto left = in, right = in;
    unprepared.setParameters (1.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    unprepared.process (left.data(), right.data(), 64);
    EXPECT_EQ (left, in);
    EXPECT_EQ (right, in);

    auto prepared = preparedReverb();
    prepared->setParameters (0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    for (int count : { 0, -1, -512 })
    {
        prepared->process (left.data(), right.data(), count);
        EXPECT_EQ (left, in) << "count " << count;
    }

    // A reverb prepared with no block size renders nothing either.
    auto zeroBlock = preparedReverb (0);
    zeroBlock->setParameters (0.0f, 0.0f, 0.5f, 0.5f, 1.0f, 1.0f);
    zeroBlock->process (left.data(), right.data(), 64);
    EXPECT_EQ (left, in);
}

// ---- Real-time safety -----------------------------------------------------------------------

TEST (ReverbRealtime, parameterUpdatesAndProcessingNeverAllocate)
{
    auto reverb = preparedReverb (512);
    Noise noise (23);
    auto left = noise.block (512), right = noise.block (512);

    // Every type and character, tap rebuilds from Decay and Fullness, width and damping moves.
    const Settings sequence[] = {
        { 2.0f, 0.0f, 0.3f, 0.5f, 1.0f, 1.0f }, { 0.0f, 0.0f, 0.3f, 0.5f, 1.0f, 1.0f },
        { 0.0f, 1.0f, 0.9f, 0.1f, 0.3f, 0.2f }, { 1.0f, 1.0f, 0.9f, 0.1f, 0.3f, 0.2f },
        { 3.0f, 0.0f, 0.1f, 0.9f, 0.0f, 0.7f }, { 3.0f, 1.0f, 0.5f, 0.9f, 1.0f, 0.0f },
        { 2.0f, 0.0f, 1.0f, 0.0f, 1.0f, 1.0f }, { 2.0f, 0.0f, 1.005f, 0.0f, 1.0f, 1.0f },
    };

    tavitest::ScopedAllocationCount allocations;
    for (int round = 0; round < 4; ++round)
    {
        for (const auto& s : sequence)
        {
            reverb->setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
            reverb->process (left.data(), right.data(), 512);
        }
    }
    EXPECT_EQ (allocations.count(), 0u);
}
} // namespace

// NaN and infinities never get into the reverb's state: a non-finite input sample counts as
// silence, and a state that overflows on absurdly loud input starts again from silence.

#include "AllocationCounter.h"
#include "ReverbTestSupport.h"
#include "TaviReverb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

using reverbtest::Noise;
using reverbtest::render;
using reverbtest::Settings;

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 256;

// Every stage: the tank (Room, Plate, Hall), the reflections alone and with the post chorus.
struct TypeCase
{
    const char* name;
    float type;
    float character;
};

const TypeCase kTypes[] = {
    { "RoomMusical", 0.0f, 0.0f },
    { "PlateRealism", 1.0f, 1.0f },
    { "HallMusical", 2.0f, 0.0f },
    { "ReflectionsMusical", 3.0f, 0.0f },
    { "ReflectionsRealism", 3.0f, 1.0f },
};

void PrintTo (const TypeCase& c, std::ostream* os) { *os << c.name; }

Settings settingsFor (const TypeCase& c)
{
    Settings s;
    s.type = c.type;
    s.character = c.character;
    return s;
}

bool allFinite (const std::vector<float>& v)
{
    for (float x : v)
        if (! std::isfinite (x))
            return false;
    return true;
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

class ReverbNonFinite : public ::testing::TestWithParam<TypeCase>
{
protected:
    TaviReverb prepared()
    {
        TaviReverb r;
        r.prepare (kRate, kBlock);
        return r;
    }
};

TEST_P (ReverbNonFinite, NonFiniteInputCountsAsSilence)
{
    const auto s = settingsFor (GetParam());
    const size_t total = 8 * kBlock;
    Noise noise (5);
    auto cleanL = noise.block (total), cleanR = noise.block (total);

    // NaN and both infinities, in the middle of a block, on its last sample and on one side only.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    struct Bad { size_t index; bool left, right; float value; };
    const Bad bad[] = { { 40, true, true, nan }, { 41, true, false, inf }, { 42, false, true, -inf },
                        { kBlock - 1, true, true, nan }, { 3 * kBlock + 7, false, true, inf } };
    auto badL = cleanL, badR = cleanR;
    for (const auto& b : bad)
    {
        if (b.left)
        {
            badL[b.index] = b.value;
            cleanL[b.index] = 0.0f;
        }
        if (b.right)
        {
            badR[b.index] = b.value;
            cleanR[b.index] = 0.0f;
        }
    }

    auto withBad = prepared(), withSilence = prepared();
    render (withBad, s, badL, badR, kBlock);
    render (withSilence, s, cleanL, cleanR, kBlock);

    EXPECT_TRUE (sameBits (badL, cleanL));
    EXPECT_TRUE (sameBits (badR, cleanR));
    EXPECT_GT (std::abs (badL[total - 1]) + std::abs (badR[total - 1]), 0.0f) << "the reverb still sounds";
}

TEST_P (ReverbNonFinite, OverflowStartsAgainFromSilence)
{
    const auto s = settingsFor (GetParam());

    // One block of finite input so loud that the state overflows, then silence, then an impulse.
    const size_t quietFrom = kBlock, impulseAt = (size_t) kRate / kBlock * kBlock, total = impulseAt + 8 * kBlock;
    std::vector<float> l (total, 0.0f), r (total, 0.0f);
    for (size_t i = 0; i < quietFrom; ++i)
        l[i] = r[i] = (i % 2 == 0 ? 3.0e38f : -3.0e38f);
    l[impulseAt] = r[impulseAt] = 0.5f;

    auto reverb = prepared();
    {
        tavitest::ScopedAllocationCount count;
        render (reverb, s, l, r, kBlock);
        EXPECT_EQ (count.count(), 0u);
    }
    EXPECT_TRUE (allFinite (l));
    EXPECT_TRUE (allFinite (r));

    // No loud tail rings on: once the overflow has reached the output the reverb restarts from
    // silence, well before the impulse.
    for (size_t i = impulseAt - (size_t) kRate / 4; i < impulseAt; ++i)
        ASSERT_TRUE (l[i] == 0.0f && r[i] == 0.0f) << "sample " << i;

    // And the impulse rings out about as loud as in a reverb that never saw the loud block (the
    // modulation phases may differ, so not sample for sample).
    std::vector<float> refL (total - impulseAt, 0.0f), refR (total - impulseAt, 0.0f);
    refL[0] = refR[0] = 0.5f;
    auto fresh = prepared();
    render (fresh, s, refL, refR, kBlock);
    double energy = 0.0, freshEnergy = 0.0;
    for (size_t i = 0; i < refL.size(); ++i)
    {
        energy += (double) l[impulseAt + i] * l[impulseAt + i] + (double) r[impulseAt + i] * r[impulseAt + i];
        freshEnergy += (double) refL[i] * refL[i] + (double) refR[i] * refR[i];
    }
    EXPECT_GT (freshEnergy, 1e-4);
    EXPECT_GT (energy, 0.5 * freshEnergy);
    EXPECT_LT (energy, 2.0 * freshEnergy);
}

INSTANTIATE_TEST_SUITE_P (EveryStage, ReverbNonFinite, ::testing::ValuesIn (kTypes),
                          [] (const auto& info) { return std::string (info.param.name); });

// A setting that is no number leaves what it drives as it was, also in a block that changes the
// type (where Decay and Fullness are stored for the taps): the reverb renders exactly what it
// renders when that block repeats the setting it held.
TEST (ReverbNonFiniteSettings, LeaveTheHeldSettingsInPlace)
{
    const char* names[] = { "type", "character", "decay", "damping", "width", "fullness" };
    const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() };
    const float held[6] = { 2.0f, 1.0f, 0.45f, 0.3f, 0.7f, 0.6f };

    for (int which = 0; which < 6; ++which)
        for (float bad : nonFinite)
        {
            SCOPED_TRACE (std::string (names[which]) + " = " + std::to_string (bad));
            TaviReverb withBad, withHeld;
            withBad.prepare (kRate, kBlock);
            withHeld.prepare (kRate, kBlock);
            Noise noise (7);
            for (int b = 0; b < 40; ++b)
            {
                float settings[6];
                std::copy (std::begin (held), std::end (held), settings);
                if (b >= 10 && which != 0)
                    settings[0] = 0.0f; // Room from block 10 on: a type change with the bad value
                float bads[6];
                std::copy (std::begin (settings), std::end (settings), bads);
                if (b == 10)
                    bads[which] = bad;

                auto left = noise.block (kBlock), right = noise.block (kBlock);
                if (b >= 20)
                    std::fill (left.begin(), left.end(), 0.0f), std::fill (right.begin(), right.end(), 0.0f);
                auto left2 = left, right2 = right;
                withBad.setParameters (bads[0], bads[1], bads[2], bads[3], bads[4], bads[5]);
                withHeld.setParameters (settings[0], settings[1], settings[2], settings[3], settings[4], settings[5]);
                withBad.process (left.data(), right.data(), kBlock);
                withHeld.process (left2.data(), right2.data(), kBlock);

                ASSERT_TRUE (std::isfinite (withBad.getStoredDecay()) && std::isfinite (withBad.getStoredFullness()))
                    << "block " << b;
                ASSERT_TRUE (allFinite (left) && allFinite (right)) << "block " << b;
                ASSERT_TRUE (sameBits (left, left2) && sameBits (right, right2)) << "block " << b;
            }
        }
}
} // namespace

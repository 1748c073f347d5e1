// The per-block parameter update: type and character decoding, feedback gain from Decay,
// levels, damping, coefficients, and when the early-reflection taps are rebuilt.

#include "TaviReverb.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>

namespace
{
// Each test gets a fresh engine prepared at 48 kHz with 256-sample blocks. The tests read the
// engine's getters straight after setParameters, with no processing in between, so every value
// checked is fixed by the parameter update alone.
class ReverbParameters : public ::testing::Test
{
protected:
    void SetUp() override { reverb.prepare (48000.0, 256); }

    // Damping, width and fullness default to 0.5, 1 and 1, so tests that pass only type, character
    // and decay see full Fullness and no Fullness scaling.
    void set (float type, float character, float decay, float damping = 0.5f, float width = 1.0f,
              float fullness = 1.0f)
    {
        reverb.setParameters (type, character, decay, damping, width, fullness);
    }

    TaviReverb reverb;
};

// One expected feedback gain per type and Decay.
struct DecayGainCase
{
    int type;
    float decay;
    // Zero for Reflections, which has no tank to feed back.
    float gain;
};

// RT = 11.5 * decay^1.94 + 0.5 s; gain = 10^(-1.5 K / RT) with K growing with the type's size.
// Decay is limited to at most 1 and a negative Decay gives the shortest time.
const DecayGainCase decayGainCases[] = {
    { TaviReverb::room, 0.3f, 0.6274f },  { TaviReverb::plate, 0.3f, 0.4598f }, { TaviReverb::hall, 0.3f, 0.2670f },
    { TaviReverb::room, 0.0f, 0.2224f },  { TaviReverb::plate, 0.0f, 0.0816f }, { TaviReverb::hall, 0.0f, 0.0141f },
    { TaviReverb::room, 1.0f, 0.9393f },  { TaviReverb::plate, 1.0f, 0.9009f }, { TaviReverb::hall, 1.0f, 0.8374f },
    { TaviReverb::room, 1.5f, 0.9393f },  { TaviReverb::hall, 4.0f, 0.8374f },
    { TaviReverb::room, -0.5f, 0.2224f }, { TaviReverb::plate, -2.0f, 0.0816f },
    { TaviReverb::reflections, 0.7f, 0.0f },
};

// Each case runs at character 0 and 1 against the same expected gain, so the gain must not depend
// on character. The room rows fit the formula above with one K: Decay 0 gives RT 0.5 s and Decay
// 0.3 gives RT about 1.613 s, and the two gains 0.2224 and 0.6274 both give K of about 0.2176.
TEST_F (ReverbParameters, feedbackGainFollowsDecayAndType)
{
    for (const auto& c : decayGainCases)
    {
        for (float character : { 0.0f, 1.0f })
        {
            set ((float) c.type, character, c.decay);
            EXPECT_NEAR (reverb.getDecayGain(), c.gain, 1e-4f)
                << "type " << c.type << " decay " << c.decay << " character " << character;
        }
    }
}

struct LevelCase
{
    int type;
    float character;
    float fullness;
    float erLevel;
    float lateLevel;
};

const LevelCase levelCases[] = {
    { TaviReverb::room, 0.0f, 1.0f, 0.51f, 0.6325f },
    { TaviReverb::plate, 0.0f, 1.0f, 0.0f, 1.15f },
    { TaviReverb::hall, 0.0f, 1.0f, 0.3f, 0.7475f },
    { TaviReverb::room, 1.0f, 1.0f, 1.0625f, 0.44f },
    { TaviReverb::plate, 1.0f, 1.0f, 0.0f, 0.8f },
    { TaviReverb::hall, 1.0f, 1.0f, 0.625f, 0.52f },
    // Fullness 0 scales the late level by 0.63; out-of-range Fullness is limited to 0..1.
    { TaviReverb::plate, 0.0f, 0.0f, 0.0f, 1.15f * 0.63f },
    { TaviReverb::hall, 1.0f, 0.0f, 0.625f, 0.52f * 0.63f },
    { TaviReverb::room, 0.0f, 0.5f, 0.51f, 0.6325f * 0.815f },
    { TaviReverb::plate, 0.0f, -3.0f, 0.0f, 1.15f * 0.63f },
    { TaviReverb::plate, 0.0f, 2.0f, 0.0f, 1.15f },
    // Reflections: early reflections only, whatever the character and Fullness.
    { TaviReverb::reflections, 0.0f, 1.0f, 1.35f, 0.0f },
    { TaviReverb::reflections, 1.0f, 0.2f, 1.35f, 0.0f },
};

// Decay stays at 0.3 and width at 1, so only type, character and Fullness vary between rows.
TEST_F (ReverbParameters, levelsFollowTypeCharacterAndFullness)
{
    for (const auto& c : levelCases)
    {
        set ((float) c.type, c.character, 0.3f, 0.5f, 1.0f, c.fullness);
        EXPECT_NEAR (reverb.getErLevel(), c.erLevel, 1e-5f) << "type " << c.type << " character " << c.character
                                                           << " fullness " << c.fullness;
        EXPECT_NEAR (reverb.getLateLevel(), c.lateLevel, 1e-5f) << "type " << c.type << " character " << c.character
                                                               << " fullness " << c.fullness;
    }
}

struct DampingCase
{
    int type;
    float character;
    float damping;
    float coefficient;
};

// Room and Plate rise by 0.5 per unit of Damping from a base set by type and character. Room runs
// 0.15 to 0.65 Musical and 0.35 to 0.85 Realism, and Plate Realism at 0.5 gives 0.525. Hall
// Realism spans 0.2 to 0.75. The 0.64999997 is 0.15 + 0.5 as a float.
const DampingCase dampingCases[] = {
    { TaviReverb::room, 0.0f, 0.0f, 0.15f },   { TaviReverb::room, 0.0f, 1.0f, 0.64999997f },
    { TaviReverb::room, 1.0f, 0.0f, 0.35f },   { TaviReverb::room, 1.0f, 1.0f, 0.85f },
    { TaviReverb::plate, 0.0f, 0.0f, 0.05f },  { TaviReverb::plate, 0.0f, 1.0f, 0.55f },
    { TaviReverb::plate, 1.0f, 0.5f, 0.525f }, { TaviReverb::hall, 0.0f, 1.0f, 0.5f },
    { TaviReverb::hall, 1.0f, 0.0f, 0.2f },    { TaviReverb::hall, 1.0f, 1.0f, 0.75f },
    // Damping is used unlimited.
    { TaviReverb::plate, 0.0f, 2.0f, 1.05f },
};

TEST_F (ReverbParameters, dampingCoefficientPerTypeAndCharacter)
{
    for (const auto& c : dampingCases)
    {
        set ((float) c.type, c.character, 0.3f, c.damping);
        // EXPECT_FLOAT_EQ allows a few units in the last place, so the expected values must match
        // the float arithmetic closely.
        EXPECT_FLOAT_EQ (reverb.getDamping(), c.coefficient)
            << "type " << c.type << " character " << c.character << " damping " << c.damping;
    }
}

// Reflections leaves the damping where Hall Realism set it, 0.75, even though Damping 0 is passed.
// It resets the size scale to 1, and its modulation depth depends on character alone.
TEST_F (ReverbParameters, reflectionsKeepsTheDampingOfThePreviousTypeAndSetsDepthByCharacter)
{
    set (TaviReverb::hall, 1.0f, 0.3f, 1.0f);
    ASSERT_FLOAT_EQ (reverb.getDamping(), 0.75f);
    set (TaviReverb::reflections, 0.0f, 0.3f, 0.0f);
    EXPECT_FLOAT_EQ (reverb.getDamping(), 0.75f);
    EXPECT_FLOAT_EQ (reverb.getModDepth(), 25.805584f);
    EXPECT_FLOAT_EQ (reverb.getSizeScale(), 1.0f);
    set (TaviReverb::reflections, 1.0f, 0.3f, 0.0f);
    EXPECT_FLOAT_EQ (reverb.getModDepth(), 3.0966699f);
}

TEST_F (ReverbParameters, typeIsTruncatedAndLimitedAndCharacterSwitchesAtOneHalf)
{
    struct Case
    {
        float type;
        int expected;
    };
    // Type values are truncated toward zero and then limited to 0..3: 1.9 becomes 1, 12 becomes 3,
    // and -0.5 and -4 become 0.
    for (const Case c : { Case { 0.0f, 0 }, Case { 0.99f, 0 }, Case { 1.0f, 1 }, Case { 1.9f, 1 },
                          Case { 2.5f, 2 }, Case { 3.0f, 3 }, Case { 3.7f, 3 }, Case { 12.0f, 3 },
                          Case { -0.5f, 0 }, Case { -4.0f, 0 } })
    {
        set (c.type, 0.0f, 0.3f);
        EXPECT_EQ (reverb.getType(), c.expected) << "type value " << c.type;
    }

    // The switch is inclusive: 0.49 stays Musical and exactly 0.5 is Realism.
    for (const auto& [character, realism] : { std::pair { 0.0f, false }, std::pair { 0.49f, false },
                                              std::pair { 0.5f, true }, std::pair { 1.0f, true } })
    {
        set (1.0f, character, 0.3f);
        EXPECT_EQ (reverb.isRealism(), realism) << "character " << character;
    }
}

TEST_F (ReverbParameters, sizeFactorPerType)
{
    const std::array<float, 4> sizes { 0.6f, 1.0f, 1.7f, 1.0f };
    for (int t = 0; t < 4; ++t)
    {
        set ((float) t, 0.0f, 0.3f);
        EXPECT_FLOAT_EQ (reverb.getSizeScale(), sizes[(size_t) t]) << "type " << t;
    }
}

TEST_F (ReverbParameters, fullnessScalesEveryDiffusionCoefficient)
{
    struct Case
    {
        float fullness;
        float inputA, inputB, modulated, decayAllpass;
    };
    // The diffusion factor is 0.45 * Fullness + 0.55. Fullness 0 gives 0.55, so 0.75 becomes
    // 0.4125. Fullness 5 gives the same coefficients as Fullness 1.
    for (const Case c : { Case { 1.0f, 0.75f, 0.625f, 0.7f, 0.5f }, Case { 0.0f, 0.4125f, 0.34375f, 0.385f, 0.275f },
                          Case { 5.0f, 0.75f, 0.625f, 0.7f, 0.5f } })
    {
        set (TaviReverb::hall, 0.0f, 0.3f, 0.5f, 1.0f, c.fullness);
        // Diffusers 0 and 1 share one coefficient and 2 and 3 share the other.
        EXPECT_FLOAT_EQ (reverb.getInputDiffuser (0).coef, c.inputA) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getInputDiffuser (1).coef, c.inputA) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getInputDiffuser (2).coef, c.inputB) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getInputDiffuser (3).coef, c.inputB) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getModApfL().coef, c.modulated) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getModApfR().coef, c.modulated) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getDecayApfL().coef, c.decayAllpass) << "fullness " << c.fullness;
        EXPECT_FLOAT_EQ (reverb.getDecayApfR().coef, c.decayAllpass) << "fullness " << c.fullness;
    }
}

// The taps are rebuilt only when Decay moves more than 0.02 from the Decay they were built with.
// The feedback gain is recomputed on every call.
TEST_F (ReverbParameters, smallDecayMovesChangeTheGainButNotTheEarlyTaps)
{
    set (TaviReverb::hall, 0.0f, 0.30f);
    const float gainAt030 = reverb.getDecayGain();
    const auto tapsAt030 = reverb.getTapL();

    set (TaviReverb::hall, 0.0f, 0.315f);
    EXPECT_GT (reverb.getDecayGain(), gainAt030) << "the feedback gain follows every Decay move";
    // At 0.315 the difference is 0.015, so the stored Decay stays 0.30.
    EXPECT_FLOAT_EQ (reverb.getStoredDecay(), 0.30f);
    EXPECT_EQ (reverb.getTapL(), tapsAt030);

    // 0.325 is more than 0.02 from the 0.30 the taps were built with, not from 0.315.
    set (TaviReverb::hall, 0.0f, 0.325f);
    EXPECT_FLOAT_EQ (reverb.getStoredDecay(), 0.325f);
    EXPECT_NE (reverb.getTapL(), tapsAt030);
    // Decay 0.325 scales the times by 0.9775 instead of 0.96.
    EXPECT_EQ (reverb.getTapL()[6], 2784);

    // Moving back down by less than the threshold keeps the new taps.
    set (TaviReverb::hall, 0.0f, 0.31f);
    // At 0.31 the difference from the stored 0.325 is 0.015, so there is no rebuild.
    EXPECT_FLOAT_EQ (reverb.getStoredDecay(), 0.325f);
    EXPECT_EQ (reverb.getTapL()[6], 2784);
}

// Fullness uses the same 0.02 threshold for the tap gains. Tap gain 5 here is (1 - 0.75 * (1 -
// Fullness)) * 0.25, which is 0.15625 at Fullness 0.5.
TEST_F (ReverbParameters, smallFullnessMovesChangeLevelsButNotTheEarlyTapGains)
{
    set (TaviReverb::room, 0.0f, 0.5f, 0.5f, 1.0f, 0.5f);
    ASSERT_NEAR (reverb.getTapGain()[5], 0.15625f, 1e-6f);

    set (TaviReverb::room, 0.0f, 0.5f, 0.5f, 1.0f, 0.515f);
    EXPECT_FLOAT_EQ (reverb.getStoredFullness(), 0.5f);
    EXPECT_NEAR (reverb.getTapGain()[5], 0.15625f, 1e-6f);
    // The late level and diffusers follow 0.515 at once, while tap gain 5 keeps its 0.5 value.
    EXPECT_NEAR (reverb.getLateLevel(), 0.6325f * (0.37f * 0.515f + 0.63f), 1e-5f);
    EXPECT_NEAR (reverb.getInputDiffuser (0).coef, 0.75f * (0.45f * 0.515f + 0.55f), 1e-6f);

    set (TaviReverb::room, 0.0f, 0.5f, 0.5f, 1.0f, 0.53f);
    EXPECT_FLOAT_EQ (reverb.getStoredFullness(), 0.53f);
    // At 0.53 the difference is 0.03, so the gain is rebuilt: (1 - 0.3525) * 0.25, or 0.161875.
    EXPECT_NEAR (reverb.getTapGain()[5], (1.0f - 0.47f * 0.75f) * 0.25f, 1e-6f);
}

// Decay stays 0.3 throughout, so each rebuild comes from the type change alone. The tap counts are
// Room 6, Plate 0, Reflections 12 and Hall 7.
TEST_F (ReverbParameters, aTypeChangeRebuildsTheTapsEvenWithTheSameDecay)
{
    set (TaviReverb::room, 0.0f, 0.3f);
    EXPECT_EQ (reverb.getTapCount(), 6);
    set (TaviReverb::plate, 0.0f, 0.3f);
    EXPECT_EQ (reverb.getTapCount(), 0);
    set (TaviReverb::reflections, 0.0f, 0.3f);
    EXPECT_EQ (reverb.getTapCount(), 12);
    set (TaviReverb::hall, 0.0f, 0.3f);
    EXPECT_EQ (reverb.getTapCount(), 7);
    EXPECT_EQ (reverb.getTapL()[0], 91);
}

TEST_F (ReverbParameters, widthIsStoredUnchangedEveryBlock)
{
    // Width is neither limited nor scaled: 1.5 and -0.25 are stored as given.
    for (float w : { 0.0f, 0.37f, 1.0f, 1.5f, -0.25f })
    {
        set (TaviReverb::hall, 0.0f, 0.3f, 0.5f, w);
        EXPECT_FLOAT_EQ (reverb.getWidth(), w);
    }
}

// Before prepare the engine holds Hall Musical with Decay 0.5 and Fullness 1. The delay lines have
// no buffer, the delay lengths are 1, and the early-reflection and chorus lengths are 0.
TEST (ReverbFreshObject, startsAsAnUnpreparedHallWithDefaults)
{
    TaviReverb reverb;
    EXPECT_EQ (reverb.getType(), TaviReverb::hall);
    EXPECT_FALSE (reverb.isRealism());
    EXPECT_FLOAT_EQ (reverb.getStoredDecay(), 0.5f);
    EXPECT_FLOAT_EQ (reverb.getStoredFullness(), 1.0f);
    EXPECT_FLOAT_EQ (reverb.getRateScale(), 1.6128490f);
    EXPECT_TRUE (reverb.getDelayL1().buffer.empty());
    EXPECT_EQ (reverb.getDelayL1().delay, 1);
    EXPECT_EQ (reverb.getErLength(), 0);
    EXPECT_EQ (reverb.getChorusLength(), 0);
}
} // namespace

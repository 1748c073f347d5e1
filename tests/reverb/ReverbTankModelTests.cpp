// The tank's signal flow, checked against a plain restatement of it: two halves, each fed by
// the other's previous output, through a modulated allpass, a delay, a one-pole damper, a second
// allpass and a second delay, read by fourteen signed taps. Faults in that wiring (an uncrossed
// feedback, a tap of the wrong sign or line, an interpolation from the wrong neighbour, a
// modulation phase that starts wrong) hardly move the decay time but change the output here.
//
// The Plate is used because its output is the tank alone. Line lengths, gains, damping and
// modulation depth are read from the engine; they are checked against tables elsewhere.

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
// One generous ring per line: the model does not depend on the engine's ring sizes.
class ModelRing
{
public:
    float back (int samples) const { return data[(size_t) ((pos - samples) & kMask)]; }
    void push (float v)
    {
        data[(size_t) pos] = v;
        pos = (pos + 1) & kMask;
    }

private:
    static constexpr int kMask = 65535;
    std::vector<float> data = std::vector<float> (kMask + 1, 0.0f);
    int pos = 0;
};

struct ModelAllpass
{
    ModelRing ring;
    int delay;
    float coef;

    float run (float x, float d)
    {
        const float v = x - coef * d;
        ring.push (v);
        return coef * v + d;
    }
    float run (float x) { return run (x, ring.back (delay)); }
};

struct ModelDelay
{
    ModelRing ring;
    int delay;

    float run (float x)
    {
        const float out = ring.back (delay);
        ring.push (x);
        return out;
    }
};

struct TankModel
{
    // Built after the engine's setParameters, from its lengths and gains.
    TankModel (const TaviReverb& r, float fullness, double sampleRate)
        : modL { {}, r.getModApfL().delay, 0.0f },
          modR { {}, r.getModApfR().delay, 0.0f },
          apL { {}, r.getDecayApfL().delay, 0.0f },
          apR { {}, r.getDecayApfR().delay, 0.0f },
          dL1 { {}, r.getDelayL1().delay },
          dL2 { {}, r.getDelayL2().delay },
          dR1 { {}, r.getDelayR1().delay },
          dR2 { {}, r.getDelayR2().delay },
          taps (r.getOutputTaps()),
          gain (r.getDecayGain()),
          damping (r.getDamping()),
          depth (r.getModDepth()),
          width (r.getWidth()),
          level (r.getLateLevel()),
          rate ((float) sampleRate)
    {
        const float f = 0.45f * fullness + 0.55f;
        const float diffuserCoefs[4] = { 0.75f * f, 0.75f * f, 0.625f * f, 0.625f * f };
        for (int i = 0; i < 4; ++i)
            diffusers.push_back ({ {}, r.getInputDiffuser (i).delay, diffuserCoefs[i] });
        modL.coef = modR.coef = 0.7f * f;
        apL.coef = apR.coef = 0.5f * f;
    }

    static float modulated (ModelAllpass& ap, float x, float delay)
    {
        const int whole = (int) delay;
        const float frac = delay - (float) whole;
        const float a = ap.ring.back (whole);
        const float b = ap.ring.back (whole + 1);
        return ap.run (x, a + (b - a) * frac);
    }

    void process (float& left, float& right)
    {
        float x = 0.5f * (left + right);
        for (auto& d : diffusers)
            x = d.run (x);

        const float sL = std::sin (phaseL) * depth;
        const float sR = std::sin (phaseR) * depth;
        const float twoPi = 6.2831855f;
        phaseL += 5.0265484f / rate;
        phaseR += 3.95840693f / rate;
        if (phaseL > twoPi)
            phaseL -= twoPi;
        if (phaseR > twoPi)
            phaseR -= twoPi;

        float l = modulated (modL, gain * fbR + x, sL + (float) modL.delay);
        l = dL1.run (l);
        dampL += (1.0f - damping) * (l - dampL);
        const float nextL = dL2.run (apL.run (gain * dampL));

        float r = modulated (modR, gain * fbL + x, sR + (float) modR.delay);
        r = dR1.run (r);
        dampR += (1.0f - damping) * (r - dampR);
        const float nextR = dR2.run (apR.run (gain * dampR));

        fbL = nextL;
        fbR = nextR;

        // An offset of k reads the sample written k - 1 samples before this one.
        const auto t = [this] (const ModelRing& ring, int k) { return ring.back (taps[(size_t) k]); };
        const float yL = 0.6f * (t (dR1.ring, 1) + t (dR1.ring, 0) - t (apR.ring, 2) + t (dR2.ring, 3)
                                 - t (dL1.ring, 4) - t (apL.ring, 5) - t (dL2.ring, 6));
        const float yR = 0.6f * (t (dL1.ring, 8) + t (dL1.ring, 7) - t (apL.ring, 9) + t (dL2.ring, 10)
                                 - t (dR1.ring, 11) - t (apR.ring, 12) - t (dR2.ring, 13));

        const float mid = 0.5f * (yL + yR);
        const float side = 0.5f * (yL - yR) * width;
        left = 0.5f * (mid + side) * level;
        right = 0.5f * (mid - side) * level;
    }

    std::vector<ModelAllpass> diffusers;
    ModelAllpass modL, modR, apL, apR;
    ModelDelay dL1, dL2, dR1, dR2;
    std::array<int, TaviReverb::numOutputTaps> taps;
    float gain, damping, depth, width, level, rate;
    float dampL = 0.0f, dampR = 0.0f, fbL = 0.0f, fbR = 0.0f;
    float phaseL = 0.0f, phaseR = 1.5707964f;
};

struct ModelCase
{
    const char* name;
    double sampleRate;
    Settings settings;
    bool preparedTwice;  // the second prepare, not a type change, sets the starting state
};

const ModelCase modelCases[] = {
    { "Musical48k", 48000.0, { 1.0f, 0.0f, 0.6f, 0.3f, 0.7f, 0.8f }, false },
    { "Realism44k", 44100.0, { 1.0f, 1.0f, 0.9f, 0.0f, 1.0f, 0.4f }, false },
    { "Musical96kPreparedAgain", 96000.0, { 1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 1.0f }, true },
};

class ReverbTankModel : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P (ReverbTankModel, plateOutputFollowsTheTankSignalFlow)
{
    const ModelCase& c = GetParam();
    const Settings& s = c.settings;
    constexpr int kBlock = 480;

    auto reverb = std::make_unique<TaviReverb>();
    reverb->prepare (c.sampleRate, kBlock);
    reverb->setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
    if (c.preparedTwice)
    {
        std::vector<float> l (kBlock, 0.25f), r (kBlock, -0.5f);
        reverb->process (l.data(), r.data(), kBlock);
        reverb->prepare (c.sampleRate, kBlock);
        reverb->setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
    }
    ASSERT_EQ (reverb->getErLevel(), 0.0f);
    TankModel model (*reverb, s.fullness, c.sampleRate);

    // Half a second of noise, then silence, so both the build-up and the free tail are compared.
    const size_t length = (size_t) c.sampleRate;
    Noise noise (31);
    std::vector<float> left (length, 0.0f), right (length, 0.0f);
    for (size_t i = 0; i < length / 2; ++i)
    {
        left[i] = noise.next();
        right[i] = noise.next();
    }
    auto expectedL = left, expectedR = right;

    render (*reverb, s, left, right, kBlock);
    for (size_t i = 0; i < length; ++i)
        model.process (expectedL[i], expectedR[i]);

    double error = 0.0, signal = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        error += std::pow ((double) left[i] - expectedL[i], 2) + std::pow ((double) right[i] - expectedR[i], 2);
        signal += std::pow ((double) expectedL[i], 2) + std::pow ((double) expectedR[i], 2);
    }
    ASSERT_GT (signal, 0.0);
    EXPECT_LT (std::sqrt (error / signal), 1e-5) << "relative RMS difference from the model";
}

INSTANTIATE_TEST_SUITE_P (Plate, ReverbTankModel, ::testing::ValuesIn (modelCases),
                          [] (const auto& info) { return std::string (info.param.name); });
} // namespace

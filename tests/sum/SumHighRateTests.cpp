// The Sum at every sample rate a host may choose, up to 768 kHz: a sweep of its cut, reverb and
// output settings over a full-scale source keeps the output bounded and finite.

#include "BusTestSupport.h"
#include "TaviSumProcessor.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace
{
constexpr int kBlock = 1024;

// A Sum reading one centred source at distance 0 without pre-delay from the bus.
class SumRig
{
public:
    explicit SumRig (double rateIn) : rate (rateIn)
    {
        EXPECT_NE (tavitest::freshBus(), nullptr);
        slot = audiobridge::claimSlot();
        const float values[3] = { 0.0f, 0.0f, 0.0f };
        audiobridge::setSlotParams (slot, values, 3);
        sum.setPlayHead (&head);
        sum.setRateAndBufferSizeDetails (rate, kBlock);
        sum.prepareToPlay (rate, kBlock);
        set ("maxpredelay", 0.0f);
        head.time = 4 * kBlock;
    }

    ~SumRig() { audiobridge::releaseSlot (slot); }

    void set (const char* id, float value)
    {
        auto* p = sum.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Publishes the block the Sum reads next (noise of peak 0.5 over a 31 Hz sine of 0.5) and
    // returns the peak of the Sum's output for it; infinity when a sample is not finite.
    float step()
    {
        const int64_t from = head.time - sum.readLagSamples;
        std::uniform_real_distribution<float> unit (-0.5f, 0.5f);
        float left[kBlock], right[kBlock];
        for (int i = 0; i < kBlock; ++i)
        {
            const auto sine = static_cast<float> (0.5 * std::sin (2.0 * M_PI * 31.0 * static_cast<double> (from + i) / rate));
            left[i] = sine + unit (random);
            right[i] = sine + unit (random);
        }
        audiobridge::publish (slot, 0, left, right, kBlock, rate, from);

        juce::AudioBuffer<float> buffer (2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        sum.processBlock (buffer, midi);
        head.time += kBlock;

        float peak = 0.0f;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = std::abs (buffer.getSample (ch, i));
                peak = std::isfinite (v) ? std::max (peak, v) : INFINITY;
            }
        return peak;
    }

    const double rate;
    TaviSumProcessor sum;

private:
    tavitest::TestPlayHead head;
    std::mt19937 random { 5 };
    int slot = -1;
};

class SumHighRates : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};

TEST_F (SumHighRates, SweepOfEverySettingKeepsTheOutputBoundedAtEveryRate)
{
    using Settings = std::vector<std::pair<const char*, float>>;
    std::vector<Settings> sweep;
    // Every type and character with the longest, least damped, fullest and widest reverb and both
    // cuts open, then the other ends of each range; the output at +12 dB throughout.
    for (float type : { 0.0f, 1.0f, 2.0f, 3.0f })
        for (float character : { 0.0f, 1.0f })
            sweep.push_back ({ { "type", type }, { "character", character }, { "decay", 1.0f }, { "damping", 0.0f },
                               { "fullness", 1.0f }, { "width", 1.0f }, { "lowcut", 20.0f }, { "highcut", 20000.0f } });
    sweep.push_back ({ { "type", 2.0f }, { "character", 0.0f }, { "decay", 0.0f }, { "damping", 1.0f }, { "fullness", 0.0f },
                       { "width", 0.0f }, { "lowcut", 500.0f }, { "highcut", 1200.0f } });
    sweep.push_back ({ { "type", 0.0f }, { "decay", 0.5f }, { "damping", 0.5f }, { "lowcut", 20.0f }, { "highcut", 1200.0f } });
    sweep.push_back ({ { "type", 1.0f }, { "character", 1.0f }, { "decay", 1.0f }, { "lowcut", 500.0f }, { "highcut", 20000.0f } });

    for (double rate : { 48000.0, 352800.0, 384000.0, 768000.0 })
    {
        SCOPED_TRACE (rate);
        SumRig rig (rate);
        rig.set ("wet", 12.0f);

        // Each setting plays for a quarter of a second.
        const int blocksPerSetting = static_cast<int> (0.25 * rate) / kBlock;
        float loudest = 0.0f;
        for (const auto& settings : sweep)
        {
            for (const auto& [id, value] : settings)
                rig.set (id, value);
            float peak = 0.0f;
            for (int b = 0; b < blocksPerSetting; ++b)
                peak = std::max (peak, rig.step());

            std::string what;
            for (const auto& [id, value] : settings)
                what += std::string (id) + " " + std::to_string (value) + ", ";
            // The source peaks at 1 and the output gain is 4: a reverb that runs away goes far
            // beyond this bound.
            EXPECT_LT (peak, 64.0f) << what;
            loudest = std::max (loudest, peak);
        }
        EXPECT_GT (loudest, 0.1f);
    }
}
} // namespace

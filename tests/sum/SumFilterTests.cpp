// The Sum's one-pole filters against their formulas, c = 1 - exp(-2 pi f / rate): each source's
// 16 kHz low-pass, the low cut (the input minus its low-pass) and the high cut. A sine source
// is read from the bus without pre-delay; a filter's steady-state gain is measured on the state
// the processor keeps for it, sampled at the end of every block.

#include "BusTestSupport.h"
#include "TaviSumProcessor.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>

namespace
{
constexpr int kBlock = 512;

std::complex<double> onePoleLowPass (double cornerHz, double frequency, double rate)
{
    const double c = 1.0 - std::exp (-2.0 * M_PI * cornerHz / rate);
    const auto delay = std::polar (1.0, -2.0 * M_PI * frequency / rate);
    return c / (1.0 - (1.0 - c) * delay);
}

double gainDb (std::complex<double> response) { return 20.0 * std::log10 (std::abs (response)); }

struct Settings
{
    double rate = 48000.0;
    float lowCut = 20.0f;
    float highCut = 20000.0f;
};

// A Sum with one centred source at distance 0 and no pre-delay, playing a sine of amplitude 0.5.
class SineThroughSum
{
public:
    SineThroughSum (const Settings& s, double frequencyIn) : settings (s), frequency (frequencyIn)
    {
        EXPECT_NE (tavitest::freshBus(), nullptr);
        slot = audiobridge::claimSlot();
        const float values[3] = { 0.0f, 0.0f, 0.0f };
        audiobridge::setSlotParams (slot, values, 3);

        sum.setPlayHead (&head);
        sum.prepareToPlay (settings.rate, kBlock);
        set ("maxpredelay", 0.0f);
        set ("lowcut", settings.lowCut);
        set ("highcut", settings.highCut);
        head.time = 100000;
    }

    ~SineThroughSum() { audiobridge::releaseSlot (slot); }

    void set (const char* id, float value)
    {
        auto* p = sum.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (value));
    }

    // Publishes the block the Sum reads next and runs the Sum over it; returns its output.
    juce::AudioBuffer<float> step()
    {
        const int64_t from = head.time - sum.readLagSamples;
        float samples[kBlock];
        for (int i = 0; i < kBlock; ++i)
            samples[i] = static_cast<float> (0.5 * std::sin (phaseAt (from + i)));
        audiobridge::publish (slot, 0, samples, samples, kBlock, settings.rate, from);

        juce::AudioBuffer<float> buffer (2, kBlock);
        buffer.clear();
        juce::MidiBuffer midi;
        sum.processBlock (buffer, midi);
        head.time += kBlock;
        return buffer;
    }

    // Gain in dB of the path up to a state: fits a sine of the source's frequency to the state's
    // value at the end of each block, once the filters have settled.
    double measureDb (const std::function<float (const TaviSumProcessor&)>& state)
    {
        for (int b = 0; b < 60; ++b)
            step();

        double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
        for (int b = 0; b < 240; ++b)
        {
            const int64_t last = head.time - sum.readLagSamples + kBlock - 1;
            step();
            const double y = state (sum), s = std::sin (phaseAt (last)), c = std::cos (phaseAt (last));
            ss += s * s, sc += s * c, cc += c * c, ys += y * s, yc += y * c;
        }
        const double det = ss * cc - sc * sc;
        EXPECT_GT (det, 0.01 * ss * cc) << "the block ends sample too few phases of the sine";
        const double a = (ys * cc - yc * sc) / det, b = (yc * ss - ys * sc) / det;
        return 20.0 * std::log10 (std::hypot (a, b) / 0.5);
    }

    const Settings settings;
    const double frequency;
    TaviSumProcessor sum;

private:
    double phaseAt (int64_t position) const { return 2.0 * M_PI * frequency * static_cast<double> (position) / settings.rate; }

    tavitest::TestPlayHead head;
    int slot = -1;
};

float sourceLowPassState (const TaviSumProcessor& p) { return p.sourceSmoothing[0][0]; }
float cutOutputState (const TaviSumProcessor& p) { return p.highCutState[0]; }

// The whole path up to the high-cut state: source low-pass, low cut, high cut.
double pathDb (const Settings& s, double f)
{
    const auto source = onePoleLowPass (16000.0, f, s.rate);
    const auto lowCut = 1.0 - onePoleLowPass (s.lowCut, f, s.rate);
    const auto highCut = onePoleLowPass (s.highCut, f, s.rate);
    return gainDb (source * lowCut * highCut);
}

class SumFilters : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
};
} // namespace

TEST_F (SumFilters, SourceLowPassHasItsCornerAt16kHzAtEveryRate)
{
    const std::pair<double, double> cases[] = { // rate, frequency
        { 48000, 1000 }, { 48000, 8000 }, { 48000, 16000 }, { 48000, 20000 },
        { 44100, 16000 }, { 96000, 16000 }, { 96000, 30500 },
    };
    for (const auto& [rate, f] : cases)
    {
        SCOPED_TRACE (std::to_string (rate) + " Hz rate, " + std::to_string (f) + " Hz");
        SineThroughSum run ({ rate }, f);
        EXPECT_NEAR (run.measureDb (sourceLowPassState), gainDb (onePoleLowPass (16000.0, f, rate)), 0.01);
    }
}

TEST_F (SumFilters, LowCutFollowsItsParameter)
{
    struct Case
    {
        float lowCut;
        double frequency;
    };
    const Case cases[] = { { 20, 30 }, { 20, 400 }, { 100, 30 }, { 100, 100 }, { 100, 400 }, { 500, 100 }, { 500, 400 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("low cut " + std::to_string (c.lowCut) + " Hz at " + std::to_string (c.frequency) + " Hz");
        const Settings s { 48000.0, c.lowCut, 20000.0f };
        SineThroughSum run (s, c.frequency);
        EXPECT_NEAR (run.measureDb (cutOutputState), pathDb (s, c.frequency), 0.01);
    }
}

TEST_F (SumFilters, HighCutFollowsItsParameter)
{
    struct Case
    {
        float highCut;
        double frequency;
    };
    const Case cases[] = { { 1200, 600 }, { 1200, 2400 }, { 1200, 10000 }, { 5000, 2400 }, { 5000, 10000 }, { 16000, 10000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("high cut " + std::to_string (c.highCut) + " Hz at " + std::to_string (c.frequency) + " Hz");
        const Settings s { 48000.0, 20.0f, c.highCut };
        SineThroughSum run (s, c.frequency);
        EXPECT_NEAR (run.measureDb (cutOutputState), pathDb (s, c.frequency), 0.01);
    }
}

TEST_F (SumFilters, CutsReachTheOutput)
{
    // Two Sums that differ only in one cut play the same sine: the reverb is linear, so their
    // outputs differ in level as the two cut settings differ at that frequency.
    struct Case
    {
        const char* id;
        float open, closed;
        double frequency;
    };
    const Case cases[] = { { "lowcut", 20, 500, 60 }, { "highcut", 20000, 1200, 9000 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        auto outputDb = [&c] (float value)
        {
            Settings s;
            (std::string (c.id) == "lowcut" ? s.lowCut : s.highCut) = value;
            SineThroughSum run (s, c.frequency);
            double energy = 0;
            for (int b = 0; b < 200; ++b)
            {
                const auto out = run.step();
                if (b >= 100)
                    for (int ch = 0; ch < 2; ++ch)
                        for (int i = 0; i < kBlock; ++i)
                            energy += out.getSample (ch, i) * out.getSample (ch, i);
            }
            return std::make_pair (10.0 * std::log10 (energy), pathDb (s, c.frequency));
        };
        const auto [openOut, openPath] = outputDb (c.open);
        const auto [closedOut, closedPath] = outputDb (c.closed);
        ASSERT_LT (closedPath, openPath - 6.0);
        EXPECT_NEAR (closedOut - openOut, closedPath - openPath, 0.1);
    }
}

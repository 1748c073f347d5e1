// Calls a host may make that the Sum must survive with defined results: blocks before the first
// prepareToPlay, blocks with no, one or more samples than prepared, and no channels at all.
// CTest also runs these under Valgrind's memcheck, which reports any read of an uninitialised
// channel pointer.

#include "BusTestSupport.h"
#include "TestPlayHead.h"
#include "TaviSumProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kPrepared = 256;
constexpr int64_t kTime = 100000;

TEST (SumOddHostCalls, EveryBlockShapeBeforeAndAfterPrepareHasADefinedResult)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ASSERT_NE (tavitest::freshBus(), nullptr);

    // A source the Sum would read, so that every block goes as far as the bus allows.
    const int slot = audiobridge::claimSlot();
    const float values[3] = { 0.0f, 0.0f, 0.0f };
    audiobridge::setSlotParams (slot, values, 3);
    std::vector<float> l (1024, 0.5f), r (1024, -0.5f);
    for (int64_t pos = 0; pos < kTime + 8192; pos += 1024)
        audiobridge::publish (slot, 0, l.data(), r.data(), 1024, kRate, pos);

    struct Case
    {
        const char* name;
        bool prepared;
        int channels, samples;
        bool silentOutput;     // every output sample 0
        bool detectsInput;     // the own-input envelope moved
    };
    const Case cases[] = {
        { "before prepare, stereo", false, 2, kPrepared, true, true },
        { "before prepare, longer than any block", false, 2, 5000, true, true },
        { "before prepare, one channel", false, 1, kPrepared, true, true },
        { "before prepare, no channels", false, 0, kPrepared, true, false },
        { "before prepare, no samples", false, 2, 0, true, false },
        { "prepared, one channel", true, 1, kPrepared, true, true },
        { "prepared, no channels", true, 0, kPrepared, true, false },
        { "prepared, longer than prepared", true, 2, 3 * kPrepared, false, true },
        { "prepared, one sample", true, 2, 1, false, true },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        tavitest::TestPlayHead head;
        head.time = kTime;
        auto sum = std::make_unique<TaviSumProcessor>();
        sum->setPlayHead (&head);
        if (c.prepared)
            sum->prepareToPlay (kRate, kPrepared);

        juce::AudioBuffer<float> buffer (c.channels, c.samples);
        juce::MidiBuffer midi;
        float outputPeak = 0.0f;
        for (int block = 0; block < std::max (12, 4000 / std::max (1, c.samples)); ++block)
        {
            for (int ch = 0; ch < c.channels; ++ch)
                juce::FloatVectorOperations::fill (buffer.getWritePointer (ch), 0.25f, c.samples);
            sum->processBlock (buffer, midi);
            for (int ch = 0; ch < c.channels; ++ch)
                outputPeak = std::max (outputPeak, buffer.getMagnitude (ch, 0, c.samples));
        }

        // The own input never comes out; the reverb of the source does once prepared.
        EXPECT_EQ (outputPeak == 0.0f, c.silentOutput) << "peak " << outputPeak;
        EXPECT_EQ (sum->inputEnvelope > 0.0f, c.detectsInput);
        if (c.prepared && c.channels >= 2 && c.samples > kPrepared)
            for (int ch = 0; ch < 2; ++ch)
                EXPECT_EQ (buffer.getMagnitude (ch, kPrepared, c.samples - kPrepared), 0.0f);

        // Preparing afterwards leaves a working Sum.
        sum->prepareToPlay (kRate, kPrepared);
        juce::AudioBuffer<float> normal (2, kPrepared);
        float peak = 0.0f;
        for (int block = 0; block < 12; ++block)
        {
            normal.clear();
            sum->processBlock (normal, midi);
            peak = std::max (peak, normal.getMagnitude (0, 0, kPrepared));
        }
        EXPECT_GT (peak, 0.0f);
    }
    audiobridge::releaseSlot (slot);
}
} // namespace

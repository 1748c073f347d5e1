// A process call whose outputs fail the wrapper's check of the layout, or whose length is
// negative, breaks the VST3 contract. Either module clears at most the host's length of its
// outputs (none for a negative length, where a clear with the length as it came wrote over nearly
// the whole address space), and the blocks after it play on. So does a call whose counts of buses
// or channels are negative (signed fields, which the wrapper walked as they came: an output bus of
// -1 channels walked the address space) or whose arrays are null.

#include "BareVst3Plugin.h"
#include "BothVst3Modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace
{
using tavihost::BareVst3Plugin;

constexpr int kBlock = 256, kRoom = kBlock + 64;

// A module started for stereo blocks of kBlock, and a block that it plays on with.
class Vst3OddOutputs : public ::testing::TestWithParam<tavihost::Vst3Module>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = BareVst3Plugin::load (GetParam().bundle, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->start (48000.0, kBlock));
        playOn();
    }

    // One ordinary block, whose output must be finite.
    void playOn()
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, kBlock);
        ASSERT_TRUE (plugin->process (block, {}, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "channel " << ch << " sample " << i;
    }

    std::unique_ptr<BareVst3Plugin> plugin;
    juce::AudioBuffer<float> block { 2, kBlock };
};

TEST_P (Vst3OddOutputs, ClearNoMoreThanTheHostsLength)
{

    struct Shape
    {
        const char* name;
        int outputChannels; // the plug-in's output is stereo
        bool nullChannel;   // the second output channel's pointer is null
        int length;
    };
    const Shape shapes[] = {
        { "one output channel of two, length -1", 1, false, -1 },
        { "one output channel of two, length -256", 1, false, -kBlock },
        { "a null output channel, length -1", 2, true, -1 },
        { "stereo, length -1", 2, false, -1 },
        { "one output channel of two, length 200", 1, false, 200 },
        { "a null output channel, length 100", 2, true, 100 },
    };

    // The host's buffers hold more than the block; a sample the plug-in must not touch reads 0.5.
    juce::AudioBuffer<float> input (2, kRoom), output (2, kRoom);
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        input.clear();
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), 0.5f, kRoom);

        float* inputs[] = { input.getWritePointer (0), input.getWritePointer (1) };
        float* outputs[] = { output.getWritePointer (0), shape.nullChannel ? nullptr : output.getWritePointer (1) };
        Steinberg::Vst::AudioBusBuffers in {}, out {};
        in.numChannels = 2;
        in.channelBuffers32 = inputs;
        out.numChannels = shape.outputChannels;
        out.channelBuffers32 = outputs;
        Steinberg::Vst::ProcessData data {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = shape.length;
        data.numInputs = 1;
        data.numOutputs = 1;
        data.inputs = &in;
        data.outputs = &out;
        plugin->process (data); // any answer: the call breaks the contract

        // A buffer the host did not hand over (a second channel of a mono bus, a null pointer) stays
        // as it was; one it did is cleared over its length at most.
        const int cleared = std::max (0, shape.length);
        for (int ch = 0; ch < 2; ++ch)
        {
            const bool handedOver = ch < shape.outputChannels && outputs[ch] != nullptr;
            for (int i = 0; i < kRoom; ++i)
                ASSERT_EQ (output.getSample (ch, i), handedOver && i < cleared ? 0.0f : 0.5f)
                    << "channel " << ch << " sample " << i;
        }

        playOn();
    }
}

// Counts of buses and channels as a broken host may give them. Where the outputs fail the wrapper's
// check, the host's buffers stay as they were; where only the inputs do, the plug-in plays silence
// into its outputs over the host's length. Beside them, calls that survived before and must stay so.
TEST_P (Vst3OddOutputs, NegativeCountsAndNullArraysCrashNothing)
{
    constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
    struct Shape
    {
        const char* name;
        int32_t inputBuses, inputChannels;
        int32_t outputBuses, outputChannels;
        bool nullInputChannels, nullOutputChannels; // the bus's array of channels is null
        bool nullInputBuses, nullOutputBuses;       // the call's array of buses is null
        bool outputsPlayed;                         // the plug-in writes its outputs
    };
    const Shape shapes[] = {
        { "an output bus of -1 channels", 1, 2, 1, -1, false, false, false, false, false },
        { "an output bus of -2 channels", 1, 2, 1, -2, false, false, false, false, false },
        { "an output bus of INT32_MIN channels", 1, 2, 1, kMin, false, false, false, false, false },
        { "an input bus of -1 channels", 1, -1, 1, 2, false, false, false, false, true },
        { "an input bus of -2 channels", 1, -2, 1, 2, false, false, false, false, true },
        { "an input bus of INT32_MIN channels", 1, kMin, 1, 2, false, false, false, false, true },
        { "both buses of -1 channels", 1, -1, 1, -1, false, false, false, false, false },
        { "-1 output buses", 1, 2, -1, 2, false, false, false, false, false },
        { "INT32_MIN output buses", 1, 2, kMin, 2, false, false, false, false, false },
        { "-1 input buses", -1, 2, 1, 2, false, false, false, false, true },
        { "INT32_MIN input buses", kMin, 2, 1, 2, false, false, false, false, true },
        { "a null output bus array of one bus", 1, 2, 1, 2, false, false, false, true, false },
        { "a null input bus array of one bus", 1, 2, 1, 2, false, false, true, false, true },
        { "a null output channel array of 2 channels", 1, 2, 1, 2, false, true, false, false, false },
        { "a null input channel array of 2 channels", 1, 2, 1, 2, true, false, false, false, true },
        { "a null output channel array of -1 channels", 1, 2, 1, -1, false, true, false, false, false },
    };

    juce::AudioBuffer<float> input (2, kRoom), output (2, kRoom);
    for (const auto& shape : shapes)
    {
        SCOPED_TRACE (shape.name);
        for (int ch = 0; ch < 2; ++ch)
        {
            juce::FloatVectorOperations::fill (input.getWritePointer (ch), 0.25f, kRoom);
            juce::FloatVectorOperations::fill (output.getWritePointer (ch), 0.5f, kRoom);
        }

        float* inputs[] = { input.getWritePointer (0), input.getWritePointer (1) };
        float* outputs[] = { output.getWritePointer (0), output.getWritePointer (1) };
        Steinberg::Vst::AudioBusBuffers in {}, out {};
        in.numChannels = shape.inputChannels;
        in.channelBuffers32 = shape.nullInputChannels ? nullptr : inputs;
        out.numChannels = shape.outputChannels;
        out.channelBuffers32 = shape.nullOutputChannels ? nullptr : outputs;
        Steinberg::Vst::ProcessData data {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = kBlock;
        data.numInputs = shape.inputBuses;
        data.numOutputs = shape.outputBuses;
        data.inputs = shape.nullInputBuses ? nullptr : &in;
        data.outputs = shape.nullOutputBuses ? nullptr : &out;
        plugin->process (data); // any answer: the call breaks the contract

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kRoom; ++i)
            {
                const float sample = output.getSample (ch, i);
                if (shape.outputsPlayed && i < kBlock)
                    ASSERT_TRUE (std::isfinite (sample)) << "channel " << ch << " sample " << i;
                else
                    ASSERT_EQ (sample, 0.5f) << "channel " << ch << " sample " << i;
            }

        playOn();
    }
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, Vst3OddOutputs, ::testing::ValuesIn (tavihost::kBothModules),
                          tavihost::moduleLabel);
} // namespace

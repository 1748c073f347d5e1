// A process call whose outputs fail the wrapper's check of the layout, or whose length is
// negative, breaks the VST3 contract. Either module clears at most the host's length of its
// outputs (none for a negative length, where a clear with the length as it came wrote over nearly
// the whole address space), and the blocks after it play on.

#include "BareVst3Plugin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using tavihost::BareVst3Plugin;

struct Module
{
    const char* label;
    const char* bundle;
};

const Module kModules[] = { { "Send", TAVI_SEND_VST3 }, { "Sum", TAVI_SUM_VST3 } };

void PrintTo (const Module& m, std::ostream* os) { *os << m.label; }

class Vst3OddOutputs : public ::testing::TestWithParam<Module>
{
};

TEST_P (Vst3OddOutputs, ClearNoMoreThanTheHostsLength)
{
    juce::String error;
    auto plugin = BareVst3Plugin::load (GetParam().bundle, error);
    ASSERT_NE (plugin, nullptr) << error;
    constexpr int kBlock = 256, kRoom = kBlock + 64;
    ASSERT_TRUE (plugin->start (48000.0, kBlock));

    juce::AudioBuffer<float> block (2, kBlock);
    const auto playOn = [&]
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, kBlock);
        ASSERT_TRUE (plugin->process (block, {}, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "channel " << ch << " sample " << i;
    };
    playOn();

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

INSTANTIATE_TEST_SUITE_P (BothPlugins, Vst3OddOutputs, ::testing::ValuesIn (kModules),
                          [] (const auto& info) { return std::string (info.param.label); });
} // namespace

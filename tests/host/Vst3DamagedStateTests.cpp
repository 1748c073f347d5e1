// A project's state for either VST3 module, damaged on disk or in a copy, restored through the
// component's setState as a host restores a project. JUCE's wrapper closes every state with a
// private part (the host bypass as a value tree, its size and the tag "JUCEPrivateData"); a state
// whose size bytes are damaged was read outside its bytes and crashed the host, and a damaged count
// inside the part made JUCE's value tree reader loop or allocate without end. Now nothing is read
// outside the state, the processor still finds its own settings, and the plug-in plays on.

#include "BareVst3Plugin.h"
#include "BothVst3Modules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace
{
using tavihost::BareVst3Plugin;
using tavihost::ParameterPoint;

const std::string kTag = "JUCEPrivateData";
constexpr int kBlock = 256;

using Bytes = std::string;

// A state as the module wrote it: the processor's own bytes, then the private part's data.
struct SavedState
{
    Bytes processor;
    Bytes privateData;
};

// Splits a state that the module itself wrote (and so trusts its sizes).
SavedState split (const juce::MemoryBlock& state)
{
    const Bytes all (static_cast<const char*> (state.getData()), state.getSize());
    if (all.size() < kTag.size() + 16 || all.compare (all.size() - kTag.size(), kTag.size(), kTag) != 0)
        return { all, {} };
    uint64_t privateSize = 0;
    std::memcpy (&privateSize, all.data() + all.size() - kTag.size() - 8, 8);
    const auto processorSize = all.size() - kTag.size() - 16 - (size_t) privateSize;
    return { all.substr (0, processorSize), all.substr (processorSize + 8, (size_t) privateSize) };
}

// A state with this private data and this size written for it (little-endian, as JUCE writes it).
juce::MemoryBlock assemble (const Bytes& processor, const Bytes& privateData, uint64_t declaredSize)
{
    Bytes all = processor + Bytes (8, '\0') + privateData;
    for (int i = 0; i < 8; ++i)
        all.push_back ((char) ((declaredSize >> (8 * i)) & 0xff));
    all += kTag;
    return { all.data(), all.size() };
}

// The host bypass in a state the module wrote.
bool hostBypassIn (const juce::MemoryBlock& state)
{
    const auto privateData = split (state).privateData;
    const auto tree = juce::ValueTree::readFromData (privateData.data(), privateData.size());
    return static_cast<bool> (tree["Bypass"]);
}

// A module whose state was saved with two of its parameters moved and the host bypass on, then
// moved elsewhere with the host bypass off: a restore that reaches the processor brings the saved
// settings back.
class Vst3DamagedStates : public ::testing::TestWithParam<tavihost::Vst3Module>
{
protected:
    void SetUp() override
    {
        juce::String error;
        plugin = BareVst3Plugin::load (GetParam().bundle, error);
        ASSERT_NE (plugin, nullptr) << error;
        ASSERT_TRUE (plugin->start (48000.0, kBlock));

        const auto hostBypass = plugin->hostBypassId();
        ASSERT_TRUE (hostBypass.has_value());
        for (const auto id : plugin->parameterIds())
            if (id != *hostBypass && moved.size() < 2)
                moved.push_back (id);
        ASSERT_EQ (moved.size(), 2u);

        playBlock ({ { moved[0], 0.25 }, { moved[1], 0.75 }, { *hostBypass, 1.0 } });
        savedBlock = plugin->componentState();
        saved = split (savedBlock);
        ASSERT_FALSE (saved.privateData.empty()) << "the module wrote no private part";
        ASSERT_TRUE (hostBypassIn (savedBlock));
        moveAway();
    }

    // One block with these parameter changes; its output must be finite.
    void playBlock (const std::vector<ParameterPoint>& changes = {})
    {
        juce::AudioBuffer<float> block (2, kBlock);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, kBlock);
        ASSERT_TRUE (plugin->process (block, changes, true));
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
                ASSERT_TRUE (std::isfinite (block.getSample (ch, i))) << "channel " << ch << " sample " << i;
    }

    void moveAway()
    {
        playBlock ({ { moved[0], 0.9 }, { moved[1], 0.1 }, { *plugin->hostBypassId(), 0.0 } });
        ASSERT_NE (split (plugin->componentState()).processor, saved.processor);
        ASSERT_FALSE (hostBypassIn (plugin->componentState()));
    }

    std::unique_ptr<BareVst3Plugin> plugin;
    std::vector<Steinberg::Vst::ParamID> moved;
    juce::MemoryBlock savedBlock;
    SavedState saved;
};

// The size of the private part, damaged so that the part cannot lie inside the state: the part is
// not read (the host bypass stays off) and the processor finds its settings in the whole state.
TEST_P (Vst3DamagedStates, APrivatePartThatDoesNotFitIsNotRead)
{
    const uint64_t actual = saved.privateData.size();
    const uint64_t whole = saved.processor.size() + 8 + actual + 8 + kTag.size();
    const struct
    {
        const char* name;
        uint64_t declared;
    } sizes[] = {
        { "one byte more than the state has room for", saved.processor.size() + actual + 1 },
        { "the whole state", whole },
        { "larger than the state", whole + 1 },
        { "2^32 more", actual + (uint64_t { 1 } << 32) },
        { "2^63", uint64_t { 1 } << 63 },
        // With the tag and the size around it, these wrap around to 0 and to past the state's end.
        { "2^64 - 23", std::numeric_limits<uint64_t>::max() - 22 },
        { "2^64 - 24 - the processor's size", std::numeric_limits<uint64_t>::max() - 23 - saved.processor.size() },
        { "2^64 - 1", std::numeric_limits<uint64_t>::max() },
    };
    for (const auto& size : sizes)
    {
        SCOPED_TRACE (size.name);
        plugin->restoreComponentState (assemble (saved.processor, saved.privateData, size.declared));
        const auto now = plugin->componentState();
        EXPECT_EQ (split (now).processor, saved.processor) << "the saved settings did not come back";
        EXPECT_FALSE (hostBypassIn (now)) << "the private part was read";
        playBlock();
        moveAway();
    }

    // The state as saved still restores whole.
    ASSERT_TRUE (plugin->restoreComponentState (savedBlock));
    EXPECT_EQ (plugin->componentState(), savedBlock);
}

// A private part that fits but whose contents are damaged is read within its bytes: a count that
// claims billions of entries ends with the bytes, and a value is decoded only where it lies inside.
TEST_P (Vst3DamagedStates, ADamagedPrivatePartIsReadWithinItsBytes)
{
    const Bytes type = kTag + '\0';
    const Bytes bypassName = Bytes ("Bypass") + '\0';
    const Bytes trueValue ("\x01\x01\x02", 3);
    const Bytes noChildren (1, '\0');
    const Bytes hugeCount ("\x04\xff\xff\xff\x7f", 5);
    const struct
    {
        const char* name;
        Bytes privateData;
        bool bypass;
    } parts[] = {
        { "as written", type + Bytes ("\x01\x01", 2) + bypassName + trueValue + noChildren, true },
        { "2^31 - 1 properties", type + hugeCount + bypassName + trueValue + noChildren, true },
        { "an array of 2^31 - 1 elements", type + Bytes ("\x01\x01", 2) + bypassName + Bytes ("\x01\x06\x07", 3) + hugeCount + noChildren, true },
        { "a count written in five bytes", type + Bytes ("\x05\x01\x00\x00\x00\x00", 6) + bypassName + trueValue + noChildren, false },
        { "a negative count", type + Bytes ("\x81\x01", 2) + bypassName + trueValue + noChildren, false },
        { "a value past the end", type + Bytes ("\x01\x01", 2) + bypassName + Bytes ("\x01\x40\x02", 3) + noChildren, false },
        { "a name without its end", type + Bytes ("\x01\x01", 2) + "Bypass", false },
        { "a type without its end", kTag, false },
        { "a text that is no UTF-8", type + Bytes ("\x01\x01", 2) + bypassName + Bytes ("\x01\x04\x05\xff\xfe\x00", 6) + noChildren, false },
    };
    for (const auto& part : parts)
    {
        SCOPED_TRACE (part.name);
        plugin->restoreComponentState (assemble (saved.processor, part.privateData, part.privateData.size()));
        const auto now = plugin->componentState();
        EXPECT_EQ (split (now).processor, saved.processor) << "the saved settings did not come back";
        EXPECT_EQ (hostBypassIn (now), part.bypass);
        playBlock();
        moveAway();
    }
}

// Copies of the state with 1 to 16 bytes of its private part, its size and its tag changed at
// random: each restore leaves the host running, the plug-in playing finite blocks with a state it
// can save, and the state as saved restores whole afterwards.
TEST_P (Vst3DamagedStates, RandomlyDamagedPrivatePartsCrashNothing)
{
    const auto seed = 20261214u;
    SCOPED_TRACE ("seed " + std::to_string (seed));
    std::mt19937 random (seed);
    const Bytes original (static_cast<const char*> (savedBlock.getData()), savedBlock.getSize());
    const size_t first = saved.processor.size();
    std::uniform_int_distribution<size_t> position (first, original.size() - 1), count (1, 16);
    std::uniform_int_distribution<int> byte (0, 255);

    for (int copy = 0; copy < 400; ++copy)
    {
        SCOPED_TRACE ("copy " + std::to_string (copy));
        Bytes damaged = original;
        for (size_t n = count (random); n > 0; --n)
            damaged[position (random)] = (char) byte (random);
        plugin->restoreComponentState ({ damaged.data(), damaged.size() });
        ASSERT_NO_FATAL_FAILURE (playBlock());
        const auto now = plugin->componentState();
        ASSERT_NE (juce::AudioProcessor::getXmlFromBinary (now.getData(), (int) now.getSize()), nullptr)
            << "the plug-in's state is no longer one it can save";
    }

    ASSERT_TRUE (plugin->restoreComponentState (savedBlock));
    EXPECT_EQ (plugin->componentState(), savedBlock);
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, Vst3DamagedStates, ::testing::ValuesIn (tavihost::kBothModules),
                          tavihost::moduleLabel);
} // namespace

// The Tavi Sum module as a DAW sees it, loaded through JUCE's VST3 hosting.

#include "BusTestSupport.h"
#include "TestHost.h"

#include <gtest/gtest.h>

namespace
{
using tavihost::HostedPlugin;

std::unique_ptr<HostedPlugin> loadSum()
{
    juce::String error;
    auto p = HostedPlugin::load (TAVI_SUM_VST3, error);
    EXPECT_NE (p, nullptr) << error;
    return p;
}

class SumHost : public ::testing::Test
{
protected:
    // Each test starts from a freshly loaded instance. If loading fails, ASSERT_NE ends SetUp and
    // the test body is skipped, so plugin is never null inside a TEST_F of this fixture.
    void SetUp() override
    {
        plugin = loadSum();
        ASSERT_NE (plugin, nullptr);
    }

    std::unique_ptr<HostedPlugin> plugin;
};

TEST_F (SumHost, DescribesItselfAsTheProductDoes)
{
    const auto& d = plugin->description();
    EXPECT_EQ (d.name, "Tavi Sum");
    EXPECT_EQ (d.manufacturerName, "NorthQuill");
    EXPECT_EQ (d.version, "1.1.3");
    EXPECT_EQ (d.category, "Fx|Reverb|Generator");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin->instance().getName(), "Tavi Sum");
    EXPECT_EQ (plugin->tailSeconds(), 10.0);
    EXPECT_FALSE (plugin->instance().acceptsMidi());
    EXPECT_FALSE (plugin->instance().producesMidi());
    EXPECT_TRUE (plugin->instance().hasEditor());
}

TEST (SumModule, FactoryDescribesItsClassesAsNorthQuills)
{
    // readFactory reads the module's class factory directly, without creating a hosted instance,
    // which is why this test does not use the SumHost fixture.
    const auto info = tavihost::readFactory (TAVI_SUM_VST3);
    ASSERT_TRUE (info.loaded);
    EXPECT_EQ (info.vendor, "NorthQuill");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");
    EXPECT_TRUE (info.unicode);

    // Class IDs from the manufacturer code "Nqll" (4E716C6C) and the plug-in code "TaSm"
    // (5461536D) in the framework's standard scheme.
    struct Expected { const char* category; const char* classId; };
    const Expected expected[] = {
        { "Audio Module Class", "ABCDEF019182FAEB4E716C6C5461536D" },
        { "Component Controller Class", "ABCDEF011234ABCD4E716C6C5461536D" },
    };
    // JUCE 7.0.5's wrapper registers no compatibility class; the module has the two above.
    ASSERT_EQ (info.classes.size(), std::size (expected));
    // The classes are compared by index, so the factory's registration order is checked too: the
    // audio module first, then the controller.
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& c = info.classes[i];
        SCOPED_TRACE (c.category);
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (c.classId, expected[i].classId);
        EXPECT_EQ (c.version, "1.1.3");
        EXPECT_EQ (c.subCategories, "Fx|Reverb|Generator");
        EXPECT_EQ (c.name, "Tavi Sum");
    }
}

TEST_F (SumHost, ListsItsParametersInHostOrderWithTheirTexts)
{
    const std::pair<const char*, const char*> expected[] = {
        { "Type", "Hall" },        { "Character", "Musical" },
        { "Decay", "1.6 s" },      { "Damping", "0.500" },
        { "Width", "1.000" },      { "Fullness", "1.000" },
        { "Max Pre-Delay", "53 ms (max dist 60 ft)" },
        { "Low Cut", "100" },      { "High Cut", "16 kHz" },
        { "Output", "0.0" },       { "Bypass", "Off" },
    };
    // parameters() returns the parameters in the order the host lists them. The wrapper adds its
    // own bypass after the Sum's eleven, so the size is one more than expected and only the last
    // entry is marked as host bypass.
    const auto params = plugin->parameters();
    ASSERT_EQ (params.size(), std::size (expected) + 1) << "the eleven and the host's bypass";
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        EXPECT_EQ (params[i].name, expected[i].first);
        EXPECT_EQ (params[i].text, expected[i].second) << expected[i].first;
        EXPECT_FALSE (params[i].isHostBypass) << expected[i].first;
    }
    // Index 7 is Low Cut and index 9 is Output in the list above. These labels are the units the
    // host shows beside the texts.
    EXPECT_EQ (params[7].label, "Hz");
    EXPECT_EQ (params[9].label, "dB");
    EXPECT_TRUE (params.back().isHostBypass);
}

TEST_F (SumHost, ReportsLatency1024BeforePrepareAndTwiceTheBlockAfter)
{
    // The processor reports 1024 samples before prepare. After prepare the latency is twice the
    // block size: 512 gives 1024 and 64 gives 128. Calling release and then prepare again
    // recomputes it.
    EXPECT_EQ (plugin->processorLatencySamples(), 1024);
    plugin->prepare (48000.0, 512);
    EXPECT_EQ (plugin->latencySamples(), 1024);
    plugin->release();
    plugin->prepare (44100.0, 64);
    EXPECT_EQ (plugin->latencySamples(), 128);
}

// The wrapper's own bypass, as a DAW's bypass button sets it, while the tail rings and the source
// is silent, against a second instance that is never bypassed: the output fades out over one
// block, the reverb runs on, and the running tail fades back in over one block. The Sum's own
// input, an impulse in every block, never reaches its output.
TEST_F (SumHost, HostBypassFadesTheRunningTailOutAndBackIn)
{
    // One source on the bus, at distance 100 (no pre-delay): noise that the first blocks read,
    // nothing published after it.
    ASSERT_NE (tavitest::freshBus(), nullptr);
    const int slot = audiobridge::claimSlot();
    // A negative slot means none could be claimed, and the calls below would then use an invalid
    // index.
    ASSERT_GE (slot, 0);
    const float values[3] = { 100.0f, 0.0f, 0.0f };
    audiobridge::setSlotParams (slot, values, 3);
    // The noise has samples in [-0.25, 0.25) and covers positions 0 to 20599. With the timeline
    // starting at 20000, only the first blocks find published samples and later reads find
    // nothing.
    std::vector<float> noise (20600);
    juce::Random random (11);
    for (auto& x : noise)
        x = 0.5f * (random.nextFloat() - 0.5f);
    audiobridge::publish (slot, 0, noise.data(), noise.data(), static_cast<int> (noise.size()), 48000.0, 0);

    auto reference = loadSum();
    ASSERT_NE (reference, nullptr);
    auto* hostBypass = plugin->instance().getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);
    // The run is 24 blocks of 256 samples. The wrapper's bypass turns on at the start of block 8
    // and off at block 16, so the tail builds for 8 blocks, is bypassed for 8 and then runs on for
    // 8.
    constexpr int blockSize = 256, blocks = 24, bypassFrom = 8, bypassTo = 16;
    for (auto* p : { plugin.get(), reference.get() })
    {
        p->prepare (48000.0, blockSize);
        p->playHead().setTimeline (20000, true);
    }

    juce::AudioBuffer<float> block (2, blockSize), referenceBlock (2, blockSize);
    for (int b = 0; b < blocks; ++b)
    {
        SCOPED_TRACE (b);
        if (b == bypassFrom || b == bypassTo)
            hostBypass->setValueNotifyingHost (b == bypassFrom ? 1.0f : 0.0f);
        // Both instances get a unit impulse at sample 100 on both channels as their own input. The
        // gain comparison below holds only if that input never appears in the output.
        for (auto* buffer : { &block, &referenceBlock })
        {
            buffer->clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer->setSample (ch, 100, 1.0f);
        }
        plugin->process (block);
        reference->process (referenceBlock);

        if (b == bypassFrom - 1)
            ASSERT_GT (referenceBlock.getMagnitude (0, 0, blockSize), 1.0e-3f) << "the tail should ring";
        int compared = 0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                // The expected gain against the reference ramps down linearly across block 8 (0.5
                // at sample 128). It is zero through blocks 9 to 15, ramps up across block 16 and
                // is 1 elsewhere.
                const float k = static_cast<float> (i) / blockSize;
                const float gain = b == bypassFrom ? 1.0f - k
                                 : b == bypassTo   ? k
                                 : (b > bypassFrom && b < bypassTo ? 0.0f : 1.0f);
                const float r = referenceBlock.getSample (ch, i);
                // The tolerance is 0.1 % of the reference sample plus 1e-9. A silent reference
                // sample therefore demands near-exact silence, and a loud one allows a small
                // relative error.
                ASSERT_NEAR (block.getSample (ch, i), gain * r, 1.0e-3f * std::abs (r) + 1.0e-9f)
                    << "channel " << ch << " sample " << i;
                // This counts the samples where the reference is audible. From block 7 on, more
                // than 256 of the block's 512 samples must be audible, so the gain check cannot
                // pass on silence alone.
                compared += std::abs (r) > 1.0e-6f;
            }
        if (b >= bypassFrom - 1)
            EXPECT_GT (compared, blockSize) << "the tail should ring";
    }
    // The host's bypass goes through the wrapper's parameter, so the Sum's own Bypass parameter
    // must still read Off.
    EXPECT_EQ (plugin->parameterText ("Bypass"), "Off") << "the Sum's own bypass parameter is untouched";
    audiobridge::releaseSlot (slot);
}

// A host block longer than the prepared maximum (a broken VST3 contract) is silent and never
// written past the wrapper's buffers; the blocks after it play as before.
TEST_F (SumHost, ABlockLongerThanThePreparedMaximumIsSilentAndHarmless)
{
    constexpr int blockSize = 128;
    plugin->prepare (48000.0, blockSize);
    plugin->playHead().setTimeline (5000, true);

    // Lengths 1024 and 129 exceed the prepared maximum of 128. The ordinary blocks between them
    // check that playback continues afterwards. Every block is filled with 0.5 and must come back
    // entirely silent.
    for (int length : { blockSize, 8 * blockSize, blockSize, blockSize + 1, blockSize })
    {
        SCOPED_TRACE (length);
        juce::AudioBuffer<float> block (2, length);
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.5f, length);
        plugin->process (block);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (block.getMagnitude (ch, 0, length), 0.0f) << "the Sum's own input never reaches its output";
    }
}

TEST_F (SumHost, AcceptsOnlyStereo)
{
    // Mono is refused. Stereo is accepted and gives two input and two output channels.
    EXPECT_FALSE (plugin->setChannels (1));
    EXPECT_TRUE (plugin->setChannels (2));
    EXPECT_EQ (plugin->numInputChannels(), 2);
    EXPECT_EQ (plugin->numOutputChannels(), 2);
}

TEST_F (SumHost, RestoresItsOwnStateAndIgnoresASends)
{
    // Type is set by normalised value 0, which reads back as Room. The other two are set from
    // text, and 9000 reads back as "9.0 kHz".
    ASSERT_TRUE (plugin->setParameterNormalised ("Type", 0.0f));
    ASSERT_TRUE (plugin->setParameterFromText ("Max Pre-Delay", "120"));
    ASSERT_TRUE (plugin->setParameterFromText ("High Cut", "9000"));
    const auto saved = plugin->saveState();

    auto other = loadSum();
    ASSERT_NE (other, nullptr);
    other->restoreState (saved);
    EXPECT_EQ (other->parameterText ("Type"), "Room");
    EXPECT_EQ (other->parameterText ("Max Pre-Delay"), "120 ms (max dist 135 ft)");
    EXPECT_EQ (other->parameterText ("High Cut"), "9.0 kHz");

    // This builds a state blob whose root element is TaviSend, holding a maxpredelay of 10. After
    // it is restored the pre-delay still reads 120 ms, so state under that root leaves the
    // parameters unchanged.
    juce::XmlElement send ("TaviSend");
    auto* e = send.createNewChildElement ("PARAM");
    e->setAttribute ("id", "maxpredelay");
    e->setAttribute ("value", 10.0);
    juce::MemoryBlock sendState;
    juce::AudioProcessor::copyXmlToBinary (send, sendState);
    other->restoreState (HostedPlugin::hostStateFromComponentState (sendState));
    EXPECT_EQ (other->parameterText ("Max Pre-Delay"), "120 ms (max dist 135 ft)");
}
} // namespace

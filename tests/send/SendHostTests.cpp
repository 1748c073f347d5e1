// The Tavi Send module as a DAW sees it, loaded through JUCE's VST3 hosting.

#include "BusTestSupport.h"
#include "ChildProcess.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
using tavihost::HostedPlugin;

// Each test starts from a fresh bus and then loads a new instance, so the instance claims the
// bus's first slot; either failure stops the test in SetUp.
class SendHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE (tavitest::freshBus(), nullptr);
        plugin = load();
        ASSERT_NE (plugin, nullptr);
    }

    // Logs the loader's error text on failure and returns null, leaving the caller to assert.
    static std::unique_ptr<HostedPlugin> load()
    {
        juce::String error;
        auto p = HostedPlugin::load (TAVI_SEND_VST3, error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }

    // Plays `blocks` blocks of a ramp signal (sample value = position + 1, scaled) through the
    // plug-in and returns the input and the output, channel by channel.
    struct Run
    {
        juce::AudioBuffer<float> input, output;
    };

    // The ramp makes every sample distinct and nonzero (channel 0 starts at 0.001, the other
    // channel at -0.001), so any shift or loss in the output is detectable. The input is cut into
    // blocks of blockSize and each block is processed in place. The results are copied back at the
    // same offsets.
    Run play (HostedPlugin& p, int channels, int blockSize, int blocks)
    {
        Run run { juce::AudioBuffer<float> (channels, blockSize * blocks),
                  juce::AudioBuffer<float> (channels, blockSize * blocks) };
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < run.input.getNumSamples(); ++i)
                run.input.setSample (ch, i, 0.001f * static_cast<float> (i + 1) * (ch == 0 ? 1.0f : -1.0f));

        // One reused buffer holds each block, which the plug-in overwrites with its output.
        juce::AudioBuffer<float> block (channels, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            for (int ch = 0; ch < channels; ++ch)
                block.copyFrom (ch, 0, run.input, ch, b * blockSize, blockSize);
            p.process (block);
            for (int ch = 0; ch < channels; ++ch)
                run.output.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        }
        return run;
    }

    // Owned by the fixture; tests may move it out or reset it to destroy the instance early.
    std::unique_ptr<HostedPlugin> plugin;
};

// Pins the description, name, zero tail, no MIDI and the presence of an editor as a host reads
// them.
TEST_F (SendHost, DescribesItselfAsTheProductDoes)
{
    const auto& d = plugin->description();
    EXPECT_EQ (d.name, "Tavi Send");
    EXPECT_EQ (d.manufacturerName, "NorthQuill");
    EXPECT_EQ (d.version, "1.1.3");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_EQ (d.category, "Fx|Reverb|Generator");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (plugin->instance().getName(), "Tavi Send");
    EXPECT_EQ (plugin->tailSeconds(), 0.0);
    EXPECT_FALSE (plugin->instance().acceptsMidi());
    EXPECT_FALSE (plugin->instance().producesMidi());
    EXPECT_TRUE (plugin->instance().hasEditor());
}

// Pins the host order, default display text and unit label of each of the fifteen parameters.
TEST_F (SendHost, ListsItsParametersInHostOrderWithTheirTexts)
{
    struct Expected
    {
        const char* name;
        const char* text;
        const char* label;
    };
    const Expected expected[] = {
        { "Distance", "20 %", "" },         { "Send", "0.0", "dB" },
        { "Tilt L/R", "Center", "" },       { "Bypass", "Off", "" },
        { "Gate", "Off", "" },              { "Low Damp", "Off", "" },
        { "High Damp", "Off", "" },         { "Low Frequency", "120 Hz", "" },
        { "Low Shelf", "Flat", "" },        { "Mid Frequency", "1.20 kHz", "" },
        { "Mid Boost/Cut", "Flat", "" },    { "High Frequency", "8.00 kHz", "" },
        { "High Shelf", "Flat", "" },       { "Shelf/Cut Mode", "Off", "" },
        { "Auto Follow", "Off", "" },
    };

    const auto params = plugin->parameters();
    // Guards the indexing below before the exact count is checked afterwards.
    ASSERT_GE (params.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (params[i].name, expected[i].name);
        EXPECT_EQ (params[i].text, expected[i].text);
        EXPECT_EQ (params[i].label, expected[i].label);
        EXPECT_FALSE (params[i].isHostBypass);
    }

    // Beyond the fifteen, only the host bypass that the VST3 wrapper adds.
    ASSERT_EQ (params.size(), std::size (expected) + 1);
    EXPECT_TRUE (params.back().isHostBypass);
}

// Reads the module's factory information directly, without creating an instance.
TEST (SendModule, FactoryDescribesItsClassesAsNorthQuills)
{
    const auto info = tavihost::readFactory (TAVI_SEND_VST3);
    ASSERT_TRUE (info.loaded);
    EXPECT_EQ (info.vendor, "NorthQuill");
    EXPECT_EQ (info.url, "");
    EXPECT_EQ (info.email, "");
    EXPECT_TRUE (info.unicode);

    struct Expected
    {
        const char* category;
        const char* subCategories;
    };
    const Expected expected[] = {
        { "Audio Module Class", "Fx|Reverb|Generator" },
        { "Component Controller Class", "Fx|Reverb|Generator" },
    };
    // JUCE 7.0.5's wrapper registers no compatibility class; the module has the two above.
    ASSERT_EQ (info.classes.size(), std::size (expected));
    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& c = info.classes[i];
        SCOPED_TRACE (c.category);
        EXPECT_EQ (c.category, expected[i].category);
        EXPECT_EQ (c.version, "1.1.3");
        // The SDK that Debian's JUCE bundles, reported as compiled in.
        EXPECT_EQ (c.sdkVersion, "VST 3.7.2");
        EXPECT_EQ (c.subCategories, expected[i].subCategories);
    }
    EXPECT_EQ (info.classes[0].name, "Tavi Send");
}

// Before prepare the reported latency is 1024 samples; after it, twice the prepared block size:
// 256 gives 512. A release followed by a new prepare recomputes it, so 64 gives 128.
TEST_F (SendHost, ReportsLatency1024BeforePrepareAndTwiceTheBlockAfter)
{
    EXPECT_EQ (plugin->processorLatencySamples(), 1024);
    plugin->prepare (48000.0, 256);
    EXPECT_EQ (plugin->processorLatencySamples(), 512);
    EXPECT_EQ (plugin->latencySamples(), 512);
    plugin->release();
    plugin->prepare (44100.0, 64);
    EXPECT_EQ (plugin->latencySamples(), 128);
}

// Stereo reuses the fixture's instance by moving it out; mono loads a new instance for its own
// layout.
TEST_F (SendHost, AcceptsMonoAndStereoAndPassesAudioDelayedByTwoBlocks)
{
    for (int channels : { 2, 1 })
    {
        SCOPED_TRACE (channels);
        auto p = channels == 2 ? std::move (plugin) : load();
        ASSERT_TRUE (p->setChannels (channels));
        EXPECT_EQ (p->numInputChannels(), channels);
        EXPECT_EQ (p->numOutputChannels(), channels);

        constexpr int blockSize = 128;
        p->prepare (48000.0, blockSize);
        const auto run = play (*p, channels, blockSize, 8);

        // With 128-sample blocks the delay is 256 samples: the first 256 outputs are zero, and
        // output sample 256 equals input sample 0 exactly, so default settings leave the audio
        // untouched.
        const int delay = 2 * blockSize;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < run.output.getNumSamples(); ++i)
            {
                const float expected = i < delay ? 0.0f : run.input.getSample (ch, i - delay);
                ASSERT_EQ (run.output.getSample (ch, i), expected) << "channel " << ch << " sample " << i;
            }
    }
}

TEST_F (SendHost, RefusesMismatchedLayouts)
{
    // Layouts with unequal input and output channel counts are refused; a 2-in, 2-out layout is
    // accepted.
    EXPECT_FALSE (plugin->setLayout (2, 1));
    EXPECT_FALSE (plugin->setLayout (1, 2));
    EXPECT_TRUE (plugin->setLayout (2, 2));
}

// The feed goes to the slot the instance claimed, keyed by host timeline position, and carries the
// undelayed input sample for sample. The slot's values report distance 40 and tilt -100 as -1, and
// destroying the instance frees the slot.
TEST_F (SendHost, PublishesItsFeedAtTheHostTimelinePosition)
{
    // The instance took slot 0 of the fresh bus.
    EXPECT_TRUE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0));
    EXPECT_FALSE (audiobridge::getSlotInfo (1, nullptr, nullptr, 0));

    ASSERT_TRUE (plugin->setParameterFromText ("Distance", "40"));
    ASSERT_TRUE (plugin->setParameterFromText ("Tilt L/R", "-100"));
    constexpr int blockSize = 128;
    plugin->prepare (48000.0, blockSize);
    plugin->playHead().setTimeline (50000, true);
    const auto run = play (*plugin, 2, blockSize, 4);

    std::vector<float> left (4 * blockSize), right (4 * blockSize);
    // 512 samples read from timeline position 50000 must equal the input from its first sample,
    // with no latency applied.
    ASSERT_TRUE (audiobridge::readSlot (0, left.data(), right.data(), 4 * blockSize, 50000));
    for (int i = 0; i < 4 * blockSize; ++i)
    {
        ASSERT_EQ (left[static_cast<size_t> (i)], run.input.getSample (0, i)) << i;
        ASSERT_EQ (right[static_cast<size_t> (i)], run.input.getSample (1, i)) << i;
    }

    float values[3];
    ASSERT_TRUE (audiobridge::getSlotInfo (0, nullptr, values, 3));
    EXPECT_NEAR (values[0], 40.0f, 1.0e-4f);
    // values[2] holds the tilt scaled to -1..1 (-100 gives -1, 50 gives 0.5 in the runner test).
    EXPECT_EQ (values[1], -1.0f);
    EXPECT_EQ (values[2], -1.0f);

    // Destroying the instance must release its slot on the bus.
    plugin.reset();
    EXPECT_FALSE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0));
}

TEST_F (SendHost, HostBypassKeepsTheTrackInTimeAndFadesTheFeed)
{
    // The wrapper's own bypass, as a DAW's bypass button sets it.
    auto* hostBypass = plugin->instance().getBypassParameter();
    ASSERT_NE (hostBypass, nullptr);

    // Twelve 256-sample blocks starting at timeline position 50000; the bypass is on for blocks 4
    // to 7.
    constexpr int blockSize = 256, blocks = 12, start = 50000;
    plugin->prepare (48000.0, blockSize);
    plugin->playHead().setTimeline (start, true);

    // A ramp of distinct values; the bypass is engaged for blocks 4 to 7.
    juce::AudioBuffer<float> input (2, blockSize * blocks), output (2, blockSize * blocks), block (2, blockSize);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, 0.0001f * static_cast<float> (i + 1) * (ch == 0 ? 1.0f : -1.0f));

    std::vector<int64_t> writePositions;
    for (int b = 0; b < blocks; ++b)
    {
        // The switch happens before the block is processed, so block 4 is the first bypassed block
        // and block 8 the first after.
        if (b == 4 || b == 8)
            hostBypass->setValueNotifyingHost (b == 4 ? 1.0f : 0.0f);
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, input, ch, b * blockSize, blockSize);
        plugin->process (block);
        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, b * blockSize, block, ch, 0, blockSize);
        // Records slot 0's write position after each block to show it keeps advancing through the
        // bypass.
        writePositions.push_back (audiobridge::Bridge::get().base[0].writePos.load());
        // The slot must stay claimed in every block, bypassed or not.
        EXPECT_TRUE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0)) << "the slot stays claimed, block " << b;
    }

    // Every output sample is the input of exactly the latency earlier, across both switches.
    const int latency = 2 * blockSize;
    ASSERT_EQ (plugin->latencySamples(), latency);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < output.getNumSamples(); ++i)
            ASSERT_EQ (output.getSample (ch, i), i < latency ? 0.0f : input.getSample (ch, i - latency))
                << "channel " << ch << " sample " << i;

    // The feed keeps its positions, so the Sum never reads what the ring held there a lap
    // earlier. As with the Send's own bypass it fades out over the first bypassed block, is
    // silence while bypassed and fades back in over the first block after: the gain moves by
    // at most one ramp step (1 / block) per sample.
    for (int b = 0; b < blocks; ++b)
        EXPECT_EQ (writePositions[static_cast<size_t> (b)], start + int64_t { b + 1 } * blockSize) << "block " << b;
    // After block b the write position must be start + (b + 1) * 256, e.g. 50256 after block 0,
    // bypassed blocks included.
    std::vector<float> left (blocks * blockSize), right (blocks * blockSize);
    ASSERT_TRUE (audiobridge::readSlot (0, left.data(), right.data(), blocks * blockSize, start));
    for (int i = 0; i < blocks * blockSize; ++i)
    {
        const int b = i / blockSize;
        const float k = static_cast<float> (i % blockSize) / blockSize;
        // k runs from 0 to 255/256 across a block, so sample 128 of block 4 gets gain 0.5 while
        // block 8 rises from 0.
        const float gain = b == 4 ? 1.0f - k : b == 8 ? k : (b > 4 && b < 8 ? 0.0f : 1.0f);
        ASSERT_NEAR (left[static_cast<size_t> (i)], gain * input.getSample (0, i), 1.0e-6f) << "block " << b << " sample " << i;
        ASSERT_NEAR (right[static_cast<size_t> (i)], gain * input.getSample (1, i), 1.0e-6f) << "block " << b << " sample " << i;
    }
    // The host bypass must not change the module's own Bypass parameter.
    EXPECT_EQ (plugin->parameterText ("Bypass"), "Off") << "the Send's own bypass parameter is untouched";
}

// A host block longer than the prepared maximum breaks the VST3 contract; the module must not
// write past the wrapper's buffers for it (the checked build's AddressSanitizer sees that). Such
// a block is silent, and the track plays on in time after it.
TEST_F (SendHost, ABlockLongerThanThePreparedMaximumIsSilentAndHarmless)
{
    constexpr int blockSize = 256;
    plugin->prepare (48000.0, blockSize);
    plugin->playHead().setTimeline (1000, true);

    // The sample counter runs across blocks so the signal continues; every input value lies
    // between 0.25 and about 0.35.
    int sample = 0;
    auto playBlock = [&] (int length) {
        juce::AudioBuffer<float> block (2, length);
        for (int i = 0; i < length; ++i, ++sample)
            for (int ch = 0; ch < 2; ++ch)
                block.setSample (ch, i, 0.25f + 0.0001f * static_cast<float> (sample % 1000));
        plugin->process (block);
        return block;
    };

    for (int b = 0; b < 4; ++b)
        playBlock (blockSize);
    // One block four times the maximum and one just a single sample over it.
    for (int length : { 4 * blockSize, blockSize + 1 })
    {
        SCOPED_TRACE (length);
        const auto longBlock = playBlock (length);
        for (int ch = 0; ch < 2; ++ch)
            EXPECT_EQ (longBlock.getMagnitude (ch, 0, length), 0.0f);

        const auto next = playBlock (blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                ASSERT_TRUE (std::isfinite (next.getSample (ch, i)));
                // Every input is at least 0.25, so any lower value in the following block means
                // silence or invalid samples entered the delayed path.
                ASSERT_GE (next.getSample (ch, i), 0.25f) << "the track plays on after the long block";
            }
    }
}

// Runs two instances in a child process: 8 blocks of 128 from position 96000 end at 97024, and the
// latency is 256. The Tilt setting applies only to instance 1, while Distance applies to both.
// --wait keeps the process alive until its input is closed.
TEST (SendRunner, HostsSeveralSendsInAProcessOfItsOwn)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);
    tavitest::ChildProcess runner ({ TAVI_VST3_RUNNER, "--module", TAVI_SEND_VST3, "--instances", "2",
                                     "--block", "128", "--blocks", "8", "--start", "96000",
                                     "--signal", "impulse", "--impulse-at", "5", "--amplitude", "0.5",
                                     "--param", "1:Tilt L/R=50", "--param", "Distance=70", "--wait" });
    ASSERT_TRUE (runner.started());
    EXPECT_EQ (runner.readLine(), "READY instances=2 latency=256 tail=0 name=Tavi Send");
    EXPECT_EQ (runner.readLine(), "PLAYED blocks=8 end=97024");

    // While the runner waits, both of its Sends hold their slots with the feed published.
    for (int slot : { 0, 1 })
    {
        SCOPED_TRACE (slot);
        std::vector<float> left (1024), right (1024);
        // Both slots hold the same undelayed feed: the 0.5 impulse at sample 5, zero elsewhere.
        ASSERT_TRUE (audiobridge::readSlot (slot, left.data(), right.data(), 1024, 96000));
        for (int i = 0; i < 1024; ++i)
            ASSERT_EQ (left[static_cast<size_t> (i)], i == 5 ? 0.5f : 0.0f) << i;
        float values[3];
        ASSERT_TRUE (audiobridge::getSlotInfo (slot, nullptr, values, 3));
        EXPECT_NEAR (values[0], 70.0f, 1.0e-4f);
        // Only slot 1 received the tilt of 50, reported as 0.5; slot 0 keeps 0.
        EXPECT_NEAR (values[2], slot == 1 ? 0.5f : 0.0f, 1.0e-6f);
    }

    // Closing the runner's input ends its wait; a clean exit must free both slots.
    runner.closeInput();
    EXPECT_EQ (runner.wait(), 0);
    EXPECT_FALSE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0));
    EXPECT_FALSE (audiobridge::getSlotInfo (1, nullptr, nullptr, 0));
}

// Four mono blocks of 32 give 128 samples and a latency of 64, so the impulse of 1.0 at sample 0
// appears at sample 64 of the written file.
TEST (SendRunner, WritesTheDelayedOutputAndRejectsBadUsage)
{
    const auto out = juce::File::createTempFile (".raw");
    {
        tavitest::ChildProcess runner ({ TAVI_VST3_RUNNER, "--module", TAVI_SEND_VST3, "--channels", "1",
                                         "--block", "32", "--blocks", "4", "--signal", "impulse",
                                         "--out", out.getFullPathName().toStdString() });
        ASSERT_TRUE (runner.started());
        EXPECT_EQ (runner.wait(), 0);
    }
    juce::MemoryBlock data;
    ASSERT_TRUE (out.loadFileAsData (data));
    ASSERT_EQ (data.getSize(), 128 * sizeof (float));
    const auto* samples = static_cast<const float*> (data.getData());
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ (samples[i], i == 64 ? 1.0f : 0.0f) << i;
    out.deleteFile();

    // Each of these usages must end with exit code 2: no arguments, --module without a path, three
    // channels, an unknown signal and an unknown option.
    const std::vector<std::vector<std::string>> bad = {
        {},
        { "--module" },
        { "--module", TAVI_SEND_VST3, "--channels", "3" },
        { "--module", TAVI_SEND_VST3, "--signal", "square" },
        { "--module", TAVI_SEND_VST3, "--frobnicate" },
    };
    for (const auto& args : bad)
    {
        std::vector<std::string> argv { TAVI_VST3_RUNNER };
        argv.insert (argv.end(), args.begin(), args.end());
        tavitest::ChildProcess runner (argv);
        EXPECT_EQ (runner.wait(), 2) << (args.empty() ? "" : args.back());
    }

    // A module that cannot be loaded or an unknown parameter name ends with exit code 3.
    tavitest::ChildProcess missing ({ TAVI_VST3_RUNNER, "--module", "/nonexistent/Nothing.vst3" });
    EXPECT_EQ (missing.wait(), 3);
    tavitest::ChildProcess unknownParam ({ TAVI_VST3_RUNNER, "--module", TAVI_SEND_VST3, "--param", "Loudness=3" });
    EXPECT_EQ (unknownParam.wait(), 3);
}

// A saved state restores into a second instance. A five-parameter state from an older layout must
// set those five. Every other parameter must return to its default.
TEST_F (SendHost, RestoresItsOwnStateAndMigratesOlderStates)
{
    ASSERT_TRUE (plugin->setParameterFromText ("Distance", "55"));
    ASSERT_TRUE (plugin->setParameterFromText ("High Shelf", "-4.5"));
    ASSERT_TRUE (plugin->setParameterFromText ("Shelf/Cut Mode", "On"));
    const auto saved = plugin->saveState();

    auto other = load();
    ASSERT_NE (other, nullptr);
    other->restoreState (saved);
    EXPECT_EQ (other->parameterText ("Distance"), "55 %");
    EXPECT_EQ (other->parameterText ("High Shelf"), "-4.5 dB");
    EXPECT_EQ (other->parameterText ("Shelf/Cut Mode"), "On");

    // A state from before the damping and tone parameters: only the first five elements.
    juce::XmlElement old ("TaviSend");
    const std::pair<const char*, double> five[] = {
        { "distance", 70.0 }, { "send", -12.0 }, { "tilt", -35.0 }, { "bypass", 0.0 }, { "gate", -24.5 },
    };
    for (const auto& [id, value] : five)
    {
        auto* e = old.createNewChildElement ("PARAM");
        e->setAttribute ("id", id);
        e->setAttribute ("value", value);
    }
    juce::MemoryBlock oldComponentState;
    juce::AudioProcessor::copyXmlToBinary (old, oldComponentState);

    // `other` holds non-default damping and tone values that the old state must reset.
    ASSERT_TRUE (other->setParameterFromText ("Low Damp", "40"));
    other->restoreState (HostedPlugin::hostStateFromComponentState (oldComponentState));

    // The defaults match a fresh instance's texts; Send shows no unit because its dB is the
    // separate label.
    const std::pair<const char*, const char*> expectedTexts[] = {
        { "Distance", "70 %" },       { "Send", "-12.0" },            { "Tilt L/R", "35 L" },
        { "Bypass", "Off" },          { "Gate", "-24.5 dB" },         { "Low Damp", "Off" },
        { "High Damp", "Off" },       { "Low Frequency", "120 Hz" },  { "Low Shelf", "Flat" },
        { "Mid Frequency", "1.20 kHz" }, { "Mid Boost/Cut", "Flat" }, { "High Frequency", "8.00 kHz" },
        { "High Shelf", "Flat" },     { "Shelf/Cut Mode", "Off" },    { "Auto Follow", "Off" },
    };
    for (const auto& [name, text] : expectedTexts)
        EXPECT_EQ (other->parameterText (name), text) << name;
}
} // namespace

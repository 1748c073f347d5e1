// The CLAP adapter driven through the ABI, with a small probe processor behind it.

#include "AllocationCounter.h"
#include "ClapProbe.h"
#include "ClapTestHost.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <thread>

using namespace claptest;

namespace
{
// The adapter's parameter ids; tests check the reported ids against these and address events with
// them.
constexpr clap_id kGain = 3165055;  // "gain"
constexpr clap_id kMode = 3357091;  // "mode"
constexpr clap_id kBypass = 773352680; // "bypass"
constexpr clap_id kFreq = 3151480;  // "freq"

ClapModule& probeModule()
{
    // One module per test binary, loaded on first use and shared by every test and host.
    static ClapModule module (TAVI_PROBE_CLAP_MODULE);
    return module;
}

std::vector<std::vector<float>> constantBlock (int channels, int frames, float value)
{
    return std::vector<std::vector<float>> ((size_t) channels, std::vector<float> ((size_t) frames, value));
}

class ClapAdapter : public ::testing::Test
{
protected:
    // Each test gets a new host and plugin instance, while probe() is shared by all of them, so
    // its block records are cleared first.
    void SetUp() override
    {
        ASSERT_TRUE (probeModule().loaded()) << probeModule().error;
        host = std::make_unique<ClapTestHost> (probeModule());
        ASSERT_NE (host->plugin, nullptr);
        probe().clearBlocks();
    }

    std::unique_ptr<ClapTestHost> host;
};
} // namespace

TEST (ClapModuleEntry, ReportsClapVersionAndCreatesOnlyItsOwnPlugin)
{
    auto& module = probeModule();
    ASSERT_TRUE (module.loaded()) << module.error;

    EXPECT_EQ (module.entry->clap_version.major, 1u);
    EXPECT_EQ (module.entry->clap_version.minor, 2u);
    EXPECT_EQ (module.entry->clap_version.revision, 7u);
    // An unknown factory id gives no factory.
    EXPECT_EQ (module.entry->get_factory ("clap.something-else"), nullptr);
    EXPECT_EQ (module.factory->get_plugin_count (module.factory), 1u);
    // The module has a single plugin, so index 1 is past the end.
    EXPECT_EQ (module.factory->get_plugin_descriptor (module.factory, 1), nullptr);

    const auto* d = module.descriptor();
    ASSERT_NE (d, nullptr);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_STREQ (d->id, "com.northquill.tavi.probe");

    ClapTestHost probeHost (module);
    // Only the module's own plugin id creates an instance; another id or a null id gives none.
    EXPECT_EQ (module.factory->create_plugin (module.factory, &probeHost.host, "com.northquill.tavi.other"), nullptr);
    EXPECT_EQ (module.factory->create_plugin (module.factory, &probeHost.host, nullptr), nullptr);
}

TEST_F (ClapAdapter, OffersItsExtensionsAndNoOthers)
{
    for (const char* id : { CLAP_EXT_AUDIO_PORTS, CLAP_EXT_AUDIO_PORTS_CONFIG, CLAP_EXT_PARAMS, CLAP_EXT_STATE,
                            CLAP_EXT_LATENCY, CLAP_EXT_TAIL, CLAP_EXT_GUI, CLAP_EXT_TIMER_SUPPORT, CLAP_EXT_POSIX_FD_SUPPORT })
        EXPECT_NE (host->plugin->get_extension (host->plugin, id), nullptr) << id;

    // Note ports are not among the extensions offered.
    EXPECT_EQ (host->plugin->get_extension (host->plugin, "clap.note-ports"), nullptr);
}

TEST_F (ClapAdapter, AudioPortsFollowTheSelectedConfiguration)
{
    const auto* ports = host->ext<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    const auto* configs = host->ext<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);

    // Each direction has exactly one port at index 0; index 1 fails.
    auto portOf = [&] (bool isInput)
    {
        clap_audio_port_info_t info {};
        EXPECT_EQ (ports->count (host->plugin, isInput), 1u);
        EXPECT_TRUE (ports->get (host->plugin, 0, isInput, &info));
        EXPECT_FALSE (ports->get (host->plugin, 1, isInput, &info));
        return info;
    };

    auto in = portOf (true);
    auto out = portOf (false);
    EXPECT_STREQ (in.name, "Input");
    EXPECT_STREQ (out.name, "Output");
    EXPECT_EQ (in.channel_count, 2u);
    EXPECT_STREQ (in.port_type, CLAP_PORT_STEREO);
    EXPECT_EQ (in.flags & CLAP_AUDIO_PORT_IS_MAIN, (uint32_t) CLAP_AUDIO_PORT_IS_MAIN);
    // in_place_pair names the output's id, so a host may process in place.
    EXPECT_EQ (in.in_place_pair, out.id);

    ASSERT_EQ (configs->count (host->plugin), 2u);
    clap_audio_ports_config_t stereo {}, mono {};
    ASSERT_TRUE (configs->get (host->plugin, 0, &stereo));
    ASSERT_TRUE (configs->get (host->plugin, 1, &mono));
    EXPECT_FALSE (configs->get (host->plugin, 2, &mono));
    EXPECT_EQ (stereo.main_input_channel_count, 2u);
    EXPECT_EQ (stereo.main_output_channel_count, 2u);
    EXPECT_EQ (mono.main_input_channel_count, 1u);
    EXPECT_STREQ (mono.main_output_port_type, CLAP_PORT_MONO);
    EXPECT_TRUE (mono.has_main_input && mono.has_main_output);

    // An unknown configuration id is refused and leaves the stereo ports in force.
    EXPECT_FALSE (configs->select (host->plugin, 99));
    ASSERT_TRUE (configs->select (host->plugin, mono.id));
    EXPECT_EQ (portOf (true).channel_count, 1u);
    EXPECT_STREQ (portOf (false).port_type, CLAP_PORT_MONO);

    // A mono block is processed on its one channel.
    ASSERT_TRUE (host->activate (48000, 64));
    auto block = constantBlock (1, 64, 0.5f);
    host->process (block, std::nullopt);
    // The probe saw the block with one channel, and the sample passed through at unity gain.
    EXPECT_EQ (probe().records[0].numChannels, 1);
    EXPECT_FLOAT_EQ (block[0][10], 0.5f);

    // No configuration change while active.
    EXPECT_FALSE (configs->select (host->plugin, stereo.id));
    host->deactivate();
    EXPECT_TRUE (configs->select (host->plugin, stereo.id));
    EXPECT_EQ (portOf (false).channel_count, 2u);
}

TEST_F (ClapAdapter, ParametersCarryVst3NumbersRangesAndFlags)
{
    const auto infos = host->parameterInfos();
    // The four parameters come in this order: gain, mode, bypass, freq.
    ASSERT_EQ (infos.size(), 4u);

    struct Expected
    {
        clap_id id;
        const char* name;
        double min, max, def, value;
        bool stepped;
    };
    // Gain runs from −24 to 12, Mode has three steps, and Bypass has two.
    const Expected expected[] = {
        { kGain, "Gain", -24, 12, 0, 0, false },
        { kMode, "Mode", 0, 2, 1, 1, true },
        { kBypass, "Bypass", 0, 1, 0, 0, true },
        // A default between steps: the value stays unsnapped until first set, and the default
        // is that value, so that a host comparing the two sees a fresh instance unchanged.
        { kFreq, "Frequency", 20, 500, 53.3, 53.3, false },
    };

    for (size_t i = 0; i < infos.size(); ++i)
    {
        SCOPED_TRACE (expected[i].name);
        EXPECT_EQ (infos[i].id, expected[i].id);
        EXPECT_STREQ (infos[i].name, expected[i].name);
        EXPECT_DOUBLE_EQ (infos[i].min_value, expected[i].min);
        EXPECT_DOUBLE_EQ (infos[i].max_value, expected[i].max);
        EXPECT_NEAR (infos[i].default_value, expected[i].def, 1e-4);
        EXPECT_EQ ((infos[i].flags & CLAP_PARAM_IS_STEPPED) != 0, expected[i].stepped);
        EXPECT_NE (infos[i].flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        // No parameter carries the host's bypass flag, not even Bypass.
        EXPECT_EQ (infos[i].flags & CLAP_PARAM_IS_BYPASS, 0u);

        EXPECT_NEAR (*host->value (infos[i].id), expected[i].value, 1e-4);
    }

    clap_param_info_t info {};
    // Index 4 is one past the last parameter, and an unknown id has no value.
    EXPECT_FALSE (host->params()->get_info (host->plugin, 4, &info));
    EXPECT_FALSE (host->value (12345).has_value());
}

TEST_F (ClapAdapter, ValueTextsCarryTheUnitOfTheLabel)
{
    struct Case
    {
        clap_id id;
        double value;
        const char* text;
    };
    // For instance, −24 dB is the bottom of Gain's range and reads Off; 40 dB is past the top and
    // reads as 12.0 dB.
    const Case cases[] = {
        { kGain, 0.0, "0.0 dB" },   { kGain, -6.5, "-6.5 dB" }, { kGain, -24.0, "Off" }, // the text has its unit
        { kGain, 40.0, "12.0 dB" }, // out of range: clamped
        { kMode, 0, "Soft" },       { kMode, 2, "Wild" },       { kBypass, 1, "On" },
        { kBypass, 0, "Off" },      { kFreq, 120, "120 Hz" }, // a bare number gets the label
    };
    for (const auto& c : cases)
        EXPECT_EQ (host->text (c.id, c.value), c.text) << c.id << " " << c.value;

    EXPECT_EQ (host->text (4242, 0.0), "<none>");
}

TEST_F (ClapAdapter, TypedTextsNameAValueWithOrWithoutTheUnitOrNone)
{
    struct Case
    {
        clap_id id;
        const char* text;
        std::optional<double> value; // none: the text names no value
    };
    // Units match in any case and may sit around spaces or right after the number. A unit alone,
    // or text with a leading letter, names nothing. Mode takes only its names, not the index 1,
    // while Bypass takes 1.
    const Case cases[] = {
        { kGain, "-6.5 dB", -6.5 }, { kGain, "-6.5", -6.5 }, { kGain, " 3 db ", 3.0 }, { kGain, "Off", -24.0 },
        { kGain, "off", -24.0 },    { kGain, "abc", {} },    { kGain, "", {} },         { kGain, "dB", {} },
        { kFreq, "250 Hz", 250.0 }, { kFreq, "250", 250.0 }, { kFreq, "250hz", 250.0 }, { kFreq, ".5e3", 500.0 },
        { kFreq, "Hz", {} },        { kFreq, "x250", {} },
        { kMode, "Wild", 2.0 },     { kMode, "wild", 2.0 },  { kMode, "1", {} },        { kMode, "Loud", {} },
        { kBypass, "On", 1.0 },     { kBypass, "1", 1.0 },   { kBypass, "Off", 0.0 },   { kBypass, "maybe", {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string ("\"") + c.text + "\"");
        double v = -999;
        const bool named = host->params()->text_to_value (host->plugin, c.id, c.text, &v);
        ASSERT_EQ (named, c.value.has_value());
        if (named)
            EXPECT_NEAR (v, *c.value, 1e-4);
    }

    // Every text the plug-in shows reads back as its value.
    for (const auto& info : host->parameterInfos())
        for (double f : { 0.0, 0.3, 0.5, 0.77, 1.0 })
        {
            const double v = info.min_value + f * (info.max_value - info.min_value);
            const auto text = host->text (info.id, v);
            double back = 0;
            ASSERT_TRUE (host->params()->text_to_value (host->plugin, info.id, text.c_str(), &back)) << text;
            EXPECT_EQ (host->text (info.id, back), text);
        }

    double v = 0;
    EXPECT_FALSE (host->params()->text_to_value (host->plugin, 4242, "1", &v));
}

TEST_F (ClapAdapter, SteppedValuesAreTruncated)
{
    ASSERT_TRUE (host->activate (48000, 64));
    struct Case
    {
        clap_id id;
        double sent, applied;
        const char* text;
    };
    // Stepped values are cut down to the step below, never rounded. Bypass 0.99 is Off, and Mode
    // 1.9 is Hard, step 1.
    const Case cases[] = {
        { kBypass, 0.6, 0.0, "Off" }, { kBypass, 1.0, 1.0, "On" }, { kBypass, 0.99, 0.0, "Off" },
        { kMode, 1.9, 1.0, "Hard" },  { kMode, 2.0, 2.0, "Wild" },  { kMode, 0.5, 0.0, "Soft" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.sent);
        // The text of a value sent already shows the truncated step, matching what is applied
        // after the block.
        EXPECT_EQ (host->text (c.id, c.sent), c.text);
        host->queueParameter (c.id, c.sent);
        auto block = constantBlock (2, 64, 0.0f);
        host->process (block, std::nullopt);
        EXPECT_DOUBLE_EQ (*host->value (c.id), c.applied);
    }
}

TEST_F (ClapAdapter, ParameterEventsApplyBeforeTheAudioThatFollowsThem)
{
    ASSERT_TRUE (host->activate (48000, 128));

    // Events at 0, 40, 40 and 100 split the 128 frames into [0, 40), [40, 100) and [100, 128): 40,
    // 60 and 28 samples. The two events at 40 share one split.
    host->queueParameter (kGain, -6.0, 0);
    host->queueParameter (kGain, -12.0, 40);
    host->queueParameter (kMode, 2.0, 40);
    host->queueParameter (kBypass, 1.0, 100);
    auto block = constantBlock (2, 128, 1.0f);
    host->process (block, Transport { 1.0, true });

    // Split at 40 and 100: three sections, each with the values in force at its start.
    ASSERT_EQ (probe().blocks.load(), 3);
    EXPECT_EQ (probe().records[0].numSamples, 40);
    EXPECT_FLOAT_EQ (probe().records[0].gainDb, -6.0f);
    EXPECT_EQ (probe().records[1].numSamples, 60);
    EXPECT_FLOAT_EQ (probe().records[1].gainDb, -12.0f);
    EXPECT_EQ (probe().records[2].numSamples, 28);
    // Each section's time is 1.0 s × 48000 plus its offset in the block.
    EXPECT_EQ (probe().records[1].timeInSamples, 48000 + 40);
    EXPECT_EQ (probe().records[2].timeInSamples, 48000 + 100);

    for (int ch = 0; ch < 2; ++ch)
    {
        // −6 dB on 1.0 is 0.501187 and −12 dB is 0.251189; from 100 on, bypass passes 1.0.
        EXPECT_NEAR (block[ch][0], 0.501187f, 1e-5);
        EXPECT_NEAR (block[ch][39], 0.501187f, 1e-5);
        EXPECT_NEAR (block[ch][40], 0.251189f, 1e-5);
        EXPECT_FLOAT_EQ (block[ch][100], 1.0f); // bypassed
    }

    EXPECT_DOUBLE_EQ (*host->value (kGain), -12.0);
    EXPECT_DOUBLE_EQ (*host->value (kMode), 2.0);
    EXPECT_DOUBLE_EQ (*host->value (kBypass), 1.0);

    // The host's own changes are never sent back to it.
    EXPECT_TRUE (host->sent.empty());
}

TEST_F (ClapAdapter, EventsAtOrBeyondTheBlockEndStillApply)
{
    ASSERT_TRUE (host->activate (48000, 64));
    // A time of 64 in a 64-frame block, and 500, lie at or past the end. They split nothing, so
    // the single section still plays 0 dB, but both values are in force once the block is done.
    host->queueParameter (kGain, -3.0, 64);
    host->queueParameter (kFreq, 333.0, 500);
    host->queueParameter (0xdeadbeef, 1.0, 0); // unknown IDs are ignored
    auto block = constantBlock (2, 64, 1.0f);
    host->process (block, std::nullopt);

    ASSERT_EQ (probe().blocks.load(), 1);
    EXPECT_FLOAT_EQ (probe().records[0].gainDb, 0.0f);
    EXPECT_DOUBLE_EQ (*host->value (kGain), -3.0);
    EXPECT_DOUBLE_EQ (*host->value (kFreq), 333.0);
}

TEST_F (ClapAdapter, FlushAppliesChangesWhileInactive)
{
    host->queueParameter (kGain, 4.2);
    // The flush applies the values with no audio, so the probe records no block.
    host->queueParameter (kFreq, 77.4); // snapped to the parameter's step
    host->flush();
    EXPECT_NEAR (*host->value (kGain), 4.2, 1e-5);
    // 77.4 snapped to its step gives 77.
    EXPECT_DOUBLE_EQ (*host->value (kFreq), 77.0);
    EXPECT_EQ (probe().blocks.load(), 0);
}

TEST_F (ClapAdapter, EditorEditsReachTheHostAsGesturesAndValues)
{
    ASSERT_TRUE (probe().editParameter);

    // Inactive: the plug-in asks for a flush and sends the events from there.
    probe().editParameter ("gain", 0.5f); // -6 dB
    EXPECT_EQ (host->flushRequests, 1); // one request for the whole edit
    host->flush();

    // Each edit reaches the host as a begin, a value and an end, all for the edited parameter.
    ASSERT_EQ (host->sent.size(), 3u);
    EXPECT_EQ (host->sent[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
    EXPECT_EQ (host->sent[1].type, CLAP_EVENT_PARAM_VALUE);
    EXPECT_EQ (host->sent[2].type, CLAP_EVENT_PARAM_GESTURE_END);
    for (const auto& e : host->sent)
        EXPECT_EQ (e.id, kGain);
    EXPECT_NEAR (host->sent[1].value, -6.0, 1e-5);

    // Processing: the events leave with the next block.
    host->sent.clear();
    ASSERT_TRUE (host->activate (48000, 64));
    const int requestsBefore = host->flushRequests;
    // While active, an edit asks for no flush; its events wait for the next process call.
    probe().editParameter ("mode", 0.0f);
    EXPECT_EQ (host->flushRequests, requestsBefore);
    auto block = constantBlock (2, 64, 0.0f);
    host->process (block, std::nullopt);
    ASSERT_EQ (host->sent.size(), 3u);
    EXPECT_EQ (host->sent[1].id, kMode);
    EXPECT_DOUBLE_EQ (host->sent[1].value, 0.0);

    // A second block sends nothing more, because the edit went out once.
    host->process (block, std::nullopt);
    EXPECT_EQ (host->sent.size(), 3u);
}

TEST_F (ClapAdapter, StateRoundTripsThroughPartialStreams)
{
    host->queueParameter (kGain, -7.5);
    host->queueParameter (kMode, 0.0);
    host->queueParameter (kFreq, 300.0);
    host->flush();
    const auto saved = host->saveState();
    ASSERT_GT (saved.size(), 150u); // more than one partial write and read

    host->queueParameter (kGain, 3.0);
    host->queueParameter (kMode, 2.0);
    host->queueParameter (kFreq, 20.0);
    host->flush();

    ASSERT_TRUE (host->loadState (saved));
    EXPECT_DOUBLE_EQ (*host->value (kGain), -7.5);
    EXPECT_DOUBLE_EQ (*host->value (kMode), 0.0);
    EXPECT_DOUBLE_EQ (*host->value (kFreq), 300.0);
    // Loading tells the host to rescan parameter values.
    ASSERT_FALSE (host->rescans.empty());
    EXPECT_NE (host->rescans.back() & CLAP_PARAM_RESCAN_VALUES, 0u);

    // A fresh instance takes the same bytes.
    ClapTestHost other (probeModule());
    ASSERT_TRUE (other.loadState (saved));
    EXPECT_DOUBLE_EQ (*other.value (kGain), -7.5);
    // A fresh instance that loads the state saves exactly the same bytes.
    EXPECT_EQ (other.saveState(), saved);
}

// JUCE's binary XML container around a text.
static std::vector<uint8_t> binaryXml (const std::string& xml)
{
    std::vector<uint8_t> bytes { 0x56, 0x43, 0x32, 0x21 }; // its magic number, little-endian
    // The length counts the text plus its terminating zero and follows the magic in little-endian
    // order, so "x" gives 4 + 4 + 1 + 1 = 10 bytes.
    const auto length = (uint32_t) xml.size() + 1;
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((uint8_t) (length >> (8 * i)));
    bytes.insert (bytes.end(), xml.begin(), xml.end());
    bytes.push_back (0);
    return bytes;
}

TEST_F (ClapAdapter, StateThatTheProcessorIgnoresIsRefusedAndChangesNothing)
{
    host->queueParameter (kGain, -7.5);
    host->flush();
    const auto saved = host->saveState();
    ASSERT_EQ (binaryXml ("x").size(), 10u);

    auto truncated = saved;
    truncated.resize (saved.size() / 2);
    std::vector<uint8_t> random (400);
    // A fixed seed makes the random bytes the same on every run; each byte is the top 8 bits of
    // the next state.
    uint32_t seed = 12345;
    for (auto& b : random)
        b = (uint8_t) ((seed = seed * 1664525u + 1013904223u) >> 24);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {
        { "empty", {} },
        { "garbage", std::vector<uint8_t> (300, 0x5a) },
        { "random", random },
        { "truncated", truncated },
        { "another root", binaryXml ("<OtherState><PARAM id=\"gain\" value=\"3\"/></OtherState>") },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto rescans = host->rescans.size();
        // A refused load keeps gain at −7.5, saves the same bytes as before and asks for no
        // rescan.
        EXPECT_FALSE (host->loadState (c.bytes));
        EXPECT_DOUBLE_EQ (*host->value (kGain), -7.5);
        EXPECT_EQ (host->saveState(), saved);
        EXPECT_EQ (host->rescans.size(), rescans);
    }

    // The plug-in's own root with a changed value loads.
    EXPECT_TRUE (host->loadState (binaryXml ("<ProbeState><PARAM id=\"gain\" value=\"3\"/></ProbeState>")));
    EXPECT_DOUBLE_EQ (*host->value (kGain), 3.0);
}

TEST_F (ClapAdapter, SavingRefusesAStreamThatClaimsMoreThanItWasGiven)
{
    std::vector<uint8_t> written;
    // The write stores what it got but reports 10 bytes more; save must fail rather than trust
    // that count.
    clap_ostream_t liar { &written, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                          {
                              auto& b = *static_cast<std::vector<uint8_t>*> (s->ctx);
                              b.insert (b.end(), static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + size);
                              return (int64_t) size + 10;
                          } };
    EXPECT_FALSE (host->state()->save (host->plugin, &liar));
}

TEST_F (ClapAdapter, LoadingAStateIsNoEditOfThePlugin)
{
    host->queueParameter (kGain, -7.5);
    host->queueParameter (kMode, 0.0);
    host->flush();
    const auto saved = host->saveState();
    host->queueParameter (kGain, 3.0);
    host->queueParameter (kMode, 2.0);
    host->flush();
    host->sent.clear();
    const int requests = host->flushRequests;

    ASSERT_TRUE (host->loadState (saved));
    EXPECT_DOUBLE_EQ (*host->value (kGain), -7.5);
    // A load asks for no flush, because nothing is pending for the host.
    EXPECT_EQ (host->flushRequests, requests);
    host->flush();
    ASSERT_TRUE (host->activate (48000, 64));
    auto block = constantBlock (2, 64, 0.0f);
    host->process (block, std::nullopt);
    // The loaded values reach the host only through the value rescan, never as edits.
    EXPECT_TRUE (host->sent.empty()) << host->sent.size() << " events";
    EXPECT_NE (host->rescans.back() & CLAP_PARAM_RESCAN_VALUES, 0u);
}

TEST_F (ClapAdapter, LatencyIsReportedBeforeAndAfterActivation)
{
    // Latency is reported before any activation, too.
    EXPECT_EQ (host->latency(), 1024u);
    EXPECT_EQ (host->latencyChanges, 0);

    ASSERT_TRUE (host->activate (44100, 300));
    // In every case here latency is twice the activated maximum block: 300 gives 600, 512 gives
    // 1024 and 2048 gives 4096. Only changes count, so 1024 → 600 → 600 → 1024 → 4096 makes three.
    EXPECT_EQ (host->latency(), 600u);
    EXPECT_EQ (host->latencyChanges, 1);
    EXPECT_EQ (probe().preparedBlockSize, 300);
    EXPECT_DOUBLE_EQ (probe().preparedRate, 44100.0);

    // The same size again: no change to report.
    host->deactivate();
    ASSERT_TRUE (host->activate (44100, 300));
    EXPECT_EQ (host->latencyChanges, 1);

    host->deactivate();
    ASSERT_TRUE (host->activate (96000, 512));
    EXPECT_EQ (host->latency(), 1024u);
    EXPECT_EQ (host->latencyChanges, 2);
    host->deactivate();
    ASSERT_TRUE (host->activate (96000, 2048));
    EXPECT_EQ (host->latency(), 4096u);
    EXPECT_EQ (host->latencyChanges, 3);
    // Latency changes are announced without asking the host to restart the plugin.
    EXPECT_EQ (host->restartRequests, 0);
}

TEST_F (ClapAdapter, TailFollowsTheSampleRateAndIsAnnounced)
{
    ASSERT_TRUE (host->activate (48000, 64));
    // A tail of 2.5 s: 48000 × 2.5 = 120000 samples, and 44100 × 2.5 = 110250.
    EXPECT_EQ (host->tail(), 120000u);
    auto block = constantBlock (2, 64, 0.0f);
    host->process (block, std::nullopt);
    host->process (block, std::nullopt);
    // Two blocks announce the tail only once.
    EXPECT_EQ (host->tailChanges, 1);

    host->deactivate();
    ASSERT_TRUE (host->activate (44100, 64));
    EXPECT_EQ (host->tail(), 110250u);
}

TEST_F (ClapAdapter, TransportBecomesThePlayheadPosition)
{
    ASSERT_TRUE (host->activate (48000, 256));

    struct Case
    {
        const char* what;
        std::optional<Transport> transport;
        bool hasPosition, hasTime;
        int64_t time;
        bool playing;
    };
    // The seconds become samples at 48 kHz: 1.5 s is 72000, and 10.6 samples' worth rounds to 11.
    // Without a seconds timeline there is a position but no time.
    const Case cases[] = {
        { "no transport", std::nullopt, false, false, 0, false },
        { "seconds timeline, playing", Transport { 1.5, true }, true, true, 72000, true },
        { "seconds timeline, stopped", Transport { 2.0, false }, true, true, 96000, false },
        { "fraction rounds to nearest", Transport { 1.0 / 48000.0 * 10.6, true }, true, true, 11, true },
        { "no seconds timeline", Transport { std::nullopt, true }, true, false, 0, true },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        probe().clearBlocks();
        auto block = constantBlock (2, 256, 0.0f);
        host->process (block, c.transport);
        ASSERT_EQ (probe().blocks.load(), 1);
        const auto& r = probe().records[0];
        EXPECT_EQ (r.hasPosition, c.hasPosition);
        EXPECT_EQ (r.hasTimeInSamples, c.hasTime);
        if (c.hasTime)
            EXPECT_EQ (r.timeInSamples, c.time);
        if (c.hasPosition)
            EXPECT_EQ (r.playing, c.playing);
    }
}

TEST_F (ClapAdapter, SeparateInputAndOutputBuffersAreHonoured)
{
    ASSERT_TRUE (host->activate (48000, 64));
    host->queueParameter (kGain, -6.0);
    auto block = constantBlock (2, 64, 1.0f);
    // false passes separate input and output buffers; the output must still carry the −6 dB input.
    host->process (block, std::nullopt, false);
    EXPECT_NEAR (block[0][0], 0.501187f, 1e-5);
    EXPECT_NEAR (block[1][63], 0.501187f, 1e-5);
    EXPECT_EQ (host->lastStatus, CLAP_PROCESS_CONTINUE);
}

TEST_F (ClapAdapter, LifecycleReachesTheProcessor)
{
    const int prepares = probe().prepareCalls, releases = probe().releaseCalls, resets = probe().resetCalls;

    auto block = constantBlock (2, 32, 0.0f);
    host->process (block, std::nullopt); // not active: refused
    EXPECT_EQ (host->lastStatus, CLAP_PROCESS_ERROR);
    EXPECT_EQ (probe().blocks.load(), 0);

    ASSERT_TRUE (host->activate (48000, 32));
    // A second activate while active is refused and does not prepare the processor again.
    EXPECT_FALSE (host->plugin->activate (host->plugin, 48000, 1, 32)); // already active
    EXPECT_EQ (probe().prepareCalls, prepares + 1);
    host->plugin->reset (host->plugin);
    EXPECT_EQ (probe().resetCalls, resets + 1);
    host->deactivate();
    EXPECT_EQ (probe().releaseCalls, releases + 1);

    const int live = probe().liveProcessors;
    // Destroying the instance deletes its processor.
    host->destroy();
    EXPECT_EQ (probe().liveProcessors, live - 1);
}

TEST_F (ClapAdapter, ProcessAllocatesNothingFromTheFirstBlockOn)
{
    {
        // The counter sees what the module allocates (a value text does; the harness's short
        // string does not).
        tavitest::ScopedAllocationCount probeCount;
        (void) host->text (kGain, 0.0);
        // The counter must see the module's allocations at all, or the zero counted below would
        // prove nothing.
        ASSERT_GT (probeCount.count(), 0u);
    }

    auto block = constantBlock (2, 256, 0.25f);
    // Room for the edit's three events is reserved up front, so the host's own pushes do not
    // allocate inside the counted runs.
    host->sent.reserve (64);

    // The first blocks after every activation, with events, transport and the plug-in's own
    // edits, do no one-time work.
    for (int activation = 0; activation < 3; ++activation)
    {
        SCOPED_TRACE (activation);
        probe().clearBlocks();
        host->sent.clear();
        ASSERT_TRUE (host->activate (48000, 256));
        // Sixteen gain events at 0, 16, …, 240 split the first block into sixteen sections.
        for (uint32_t t = 0; t < 256; t += 16)
            host->queueParameter (kGain, -0.1 * t - activation, t);
        // An editor edit each time, so the counted blocks also send events.
        probe().editParameter ("mode", activation == 1 ? 0.0f : 1.0f);
        // Both blocks are prepared outside the counted section; only run is counted.
        auto first = host->prepare (block, Transport { 1.0, true });
        auto second = host->prepare (block, Transport { 1.0 + 256 / 48000.0, true });

        size_t allocations = 0;
        {
            tavitest::ScopedAllocationCount count;
            host->run (*first);
            host->queued.clear();
            host->run (*second);
            allocations = count.count();
        }
        EXPECT_EQ (allocations, 0u);
        // Sixteen sections from the first block's events plus the second block, whole.
        EXPECT_EQ (probe().blocks.load(), 16 + 1); // the events split the first block
        // The edit leaves as its begin, value and end.
        EXPECT_EQ (host->sent.size(), 3u);
        host->deactivate();
    }
}

TEST_F (ClapAdapter, MessageLoopRunsOnHostTimersAndFileDescriptors)
{
    ASSERT_EQ (host->timers.size(), 1u);
    EXPECT_LE (host->timers.begin()->second, 50u); // no editor open: the slow period
    // When destroyed, the instance takes back its timer and every file descriptor it registered.
    EXPECT_FALSE (host->fds.empty()); // JUCE's message queue at least
    host->runMainLoop (3);

    host->destroy();
    EXPECT_TRUE (host->timers.empty());
    EXPECT_TRUE (host->fds.empty());
}

TEST_F (ClapAdapter, WithoutAHostLoopTheEditorIsDescribedButNotCreated)
{
    // Options here are timers first, then file descriptors; this host offers neither.
    ClapTestHost bare (probeModule(), ClapTestHost::Options { false, false });
    ASSERT_NE (bare.plugin, nullptr);
    // The plug-in describes itself, whatever the host offers...
    EXPECT_TRUE (bare.gui()->is_api_supported (bare.plugin, CLAP_WINDOW_API_X11, false));
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (bare.gui()->get_preferred_api (bare.plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);

    // ...but without a timer or file descriptors to run on, no editor is made.
    const int editors = probe().liveEditors;
    // Without a host loop, create fails and no editor is made, so get_size has nothing to report.
    EXPECT_FALSE (bare.gui()->create (bare.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_EQ (probe().liveEditors.load(), editors);
    uint32_t w = 0, h = 0;
    EXPECT_FALSE (bare.gui()->get_size (bare.plugin, &w, &h));

    // The host's own controls work.
    EXPECT_EQ (bare.latency(), 1024u);
    bare.queueParameter (kGain, -6.0);
    bare.flush();
    EXPECT_EQ (bare.text (kGain, *bare.value (kGain)), "-6.0 dB");
    ASSERT_TRUE (bare.activate (48000, 64));
    auto block = constantBlock (2, 64, 1.0f);
    bare.process (block, std::nullopt);
    EXPECT_NEAR (block[0][0], 0.501187f, 1e-5);
    EXPECT_TRUE (bare.threadViolations().empty());
}

TEST_F (ClapAdapter, GuiRefusesOtherWindowApis)
{
    const auto* gui = host->gui();
    EXPECT_TRUE (gui->is_api_supported (host->plugin, CLAP_WINDOW_API_X11, false));
    // Floating windows and every API other than embedded X11 are refused.
    EXPECT_FALSE (gui->is_api_supported (host->plugin, CLAP_WINDOW_API_X11, true));
    EXPECT_FALSE (gui->is_api_supported (host->plugin, CLAP_WINDOW_API_WAYLAND, false));
    EXPECT_FALSE (gui->create (host->plugin, CLAP_WINDOW_API_WIN32, false));

    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE (gui->get_preferred_api (host->plugin, &api, &floating));
    EXPECT_STREQ (api, CLAP_WINDOW_API_X11);
    EXPECT_FALSE (floating);
    EXPECT_FALSE (gui->can_resize (host->plugin));

    uint32_t w = 0, h = 0;
    EXPECT_FALSE (gui->get_size (host->plugin, &w, &h)); // nothing created yet
}

TEST_F (ClapAdapter, TwoInstancesOfOneModuleStayIndependent)
{
    ClapTestHost second (probeModule());
    ASSERT_NE (second.plugin, nullptr);

    host->queueParameter (kGain, -9.0);
    host->flush();
    // An edit on one instance leaves the other at its default of 0 dB.
    EXPECT_DOUBLE_EQ (*second.value (kGain), 0.0);

    // With the first instance destroyed, the second still processes at unity and its main loop
    // still runs.
    host->destroy();
    ASSERT_TRUE (second.activate (48000, 64));
    auto block = constantBlock (2, 64, 1.0f);
    second.process (block, std::nullopt);
    EXPECT_FLOAT_EQ (block[1][5], 1.0f);
    second.runMainLoop (2);
}

// Per parameter, what the host received must read as gestures: begin, values, end, and so on.
static void expectWellFormedGestures (const std::vector<SentEvent>& sent)
{
    // Each id starts closed through the map's default false: a begin must find its gesture closed,
    // an end must find it open, and all must be closed at the end.
    std::map<clap_id, bool> open;
    for (const auto& e : sent)
    {
        if (e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN)
        {
            EXPECT_FALSE (open[e.id]) << "a begin inside a gesture";
            open[e.id] = true;
        }
        else if (e.type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            EXPECT_TRUE (open[e.id]) << "an end without a begin";
            open[e.id] = false;
        }
    }
    for (const auto& [id, isOpen] : open)
        EXPECT_FALSE (isOpen) << "a gesture never ended: " << id;
}

static std::optional<double> lastValueSent (const std::vector<SentEvent>& sent, clap_id id)
{
    // The last value event for id, or none if the host never got one.
    std::optional<double> v;
    for (const auto& e : sent)
        if (e.type == CLAP_EVENT_PARAM_VALUE && e.id == id)
            v = e.value;
    return v;
}

TEST_F (ClapAdapter, EditsOnTheMainThreadReachTheHostWhileTheAudioThreadRuns)
{
    ASSERT_TRUE (host->activate (48000, 64));
    constexpr int kEdits = 300;
    // Room for every edit's begin, value and end.
    host->sent.reserve (4 * kEdits);

    std::atomic<bool> done { false };
    // The audio thread keeps processing blocks while the main thread edits and runs the host loop.
    std::thread audio ([&]
    {
        std::vector<std::vector<float>> block (2, std::vector<float> (64, 0.5f));
        while (! done)
        {
            host->process (block, Transport { 0.0, true });
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
        host->process (block, Transport { 0.0, true }); // takes whatever is left
    });

    for (int i = 0; i < kEdits; ++i)
    {
        probe().editParameter ("gain", (float) (i % 100) / 100.0f);
        host->runMainLoop();
        std::this_thread::sleep_for (std::chrono::microseconds (100));
    }
    done = true;
    audio.join();

    // Edits between two blocks may merge; every gesture arrives whole and the last value last.
    expectWellFormedGestures (host->sent);
    ASSERT_TRUE (lastValueSent (host->sent, kGain).has_value());
    // The last edit, i = 299, sends 99 / 100 of the range: −24 + 36 × 0.99 = 11.64 dB.
    EXPECT_NEAR (*lastValueSent (host->sent, kGain), -24.0 + 36.0 * ((kEdits - 1) % 100) / 100.0, 0.051);
    EXPECT_GE (host->sent.size(), 3u);
    // With blocks running, edits leave with them and no flush is ever asked for.
    EXPECT_EQ (host->flushRequests, 0);
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_F (ClapAdapter, EditsLeftAfterProcessingStopsAskForAFlushAndNoneIsLost)
{
    ASSERT_TRUE (host->activate (48000, 64));
    auto block = constantBlock (2, 64, 0.0f);
    host->process (block, std::nullopt);

    // An edit the last block did not take, then processing stops.
    probe().editParameter ("mode", 0.0f);
    EXPECT_EQ (host->flushRequests, 0);
    host->stopProcessing();
    host->runMainLoop();
    // Once processing stops, the next turn of the main loop asks for a flush for the edit still
    // pending.
    EXPECT_EQ (host->flushRequests, 1);

    // Far more edits than any queue holds before the host flushes: nothing is dropped.
    for (int i = 0; i < 1500; ++i)
        probe().editParameter ("gain", (float) (i % 360) / 360.0f);
    probe().editParameter ("bypass", 1.0f);
    EXPECT_GE (host->flushRequests, 1);
    host->flush();

    expectWellFormedGestures (host->sent);
    EXPECT_DOUBLE_EQ (*lastValueSent (host->sent, kMode), 0.0);
    // The last gain edit, i = 1499, is 1499 % 360 = 59, so −24 + 36 × 59 / 360 = −18.1 dB.
    EXPECT_NEAR (*lastValueSent (host->sent, kGain), -24.0 + 36.0 * (1499 % 360) / 360.0, 0.051);
    EXPECT_DOUBLE_EQ (*lastValueSent (host->sent, kBypass), 1.0);
    // Nine is a begin, a value and an end for each of the three parameters.
    EXPECT_LE (host->sent.size(), 9u) << "repeated values of one parameter are merged";

    // Once flushed, the next edit asks again.
    const int requests = host->flushRequests;
    probe().editParameter ("gain", 0.5f);
    // After the flush, a new edit asks for a flush again.
    EXPECT_EQ (host->flushRequests, requests + 1);
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_F (ClapAdapter, BlocksLongerThanTheActivatedMaximumAreSplit)
{
    struct Case
    {
        const char* what;
        uint32_t outChannels; // the processor has two
        bool inPlace;
    };
    const Case cases[] = {
        { "stereo in place", 2, true },
        { "stereo, separate buffers", 2, false },
        { "one output channel", 1, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ClapTestHost h (probeModule());
        ASSERT_TRUE (h.activate (48000, 64));
        probe().clearBlocks();
        h.queueParameter (kGain, -6.0, 100);

        auto block = constantBlock (2, 200, 1.0f);
        auto prepared = h.prepare (block, std::nullopt, c.inPlace);
        // The third case gives the processor's two channels a single output channel to write.
        prepared->out.channel_count = c.outChannels;
        h.run (*prepared);
        const auto& out = c.inPlace ? block : prepared->outCopies;

        std::vector<int> sections;
        for (int i = 0; i < probe().blocks; ++i)
            sections.push_back (probe().records[i].numSamples);
        // 200 frames with a maximum of 64 and an event at 100 split into 64 and 36 up to the
        // event, then 64 and 36 to the end.
        EXPECT_EQ (sections, (std::vector<int> { 64, 36, 64, 36 }));
        for (uint32_t ch = 0; ch < c.outChannels; ++ch)
        {
            // Sample 99 is still at unity, and from 100 on the −6 dB gain applies.
            EXPECT_FLOAT_EQ (out[ch][99], 1.0f);
            EXPECT_NEAR (out[ch][100], 0.501187f, 1e-5);
            EXPECT_NEAR (out[ch][199], 0.501187f, 1e-5);
        }
    }
}

TEST (ClapModuleThreads, InstancesCreatedOnManyThreadsAtOnceLeaveJuceRunning)
{
    ASSERT_TRUE (probeModule().loaded());
    ClapTestHost survivor (probeModule());
    ASSERT_NE (survivor.plugin, nullptr);

    // Should the module's message loop be gone, the survivor's next timer would never return.
    std::atomic<bool> finished { false };
    std::thread watchdog ([&]
    {
        // 600 waits of 100 ms give the rounds a minute before the process is ended.
        for (int i = 0; i < 600 && ! finished; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        if (! finished)
        {
            std::fprintf (stderr, "the survivor's main loop hung\n");
            // _Exit ends the process at once, without running destructors that could hang too.
            std::_Exit (1);
        }
    });

    const auto* factory = probeModule().factory;
    const auto* id = probeModule().descriptor()->id;
    for (int round = 0; round < 30; ++round)
    {
        std::vector<const clap_plugin_t*> created (8, nullptr);
        std::vector<std::thread> threads;
        for (size_t t = 0; t < created.size(); ++t)
            threads.emplace_back ([&, t] { created[t] = factory->create_plugin (factory, &survivor.host, id); });
        for (auto& t : threads)
            t.join();
        for (auto* p : created)
        {
            ASSERT_NE (p, nullptr);
            p->destroy (p); // never initialised: the host may destroy it right away
        }
        survivor.runMainLoop (2);
    }

    finished = true;
    watchdog.join();

    // JUCE still runs for the survivor: its editor edits still reach the host.
    probe().editParameter ("gain", 0.5f);
    survivor.flush();
    EXPECT_FALSE (survivor.sent.empty());
}

TEST_F (ClapAdapter, NonFiniteValueEventsLeaveEveryParameterAsItWas)
{
    host->queueParameter (kGain, -7.5);
    host->queueParameter (kFreq, 300.0);
    host->flush();
    const auto saved = host->saveState();
    const clap_id ids[] = { kGain, kMode, kBypass, kFreq };
    std::map<clap_id, double> before;
    for (auto id : ids)
        before[id] = *host->value (id);

    // Each parameter is sent NaN and both infinities on three paths, and none of these may change
    // it.
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    auto queueNonFinite = [&]
    {
        for (auto id : ids)
            for (double v : { nan, inf, -inf })
                host->queueParameter (id, v);
    };

    enum class Path { inactiveFlush, activeFlush, process };
    struct Case
    {
        const char* what;
        Path path;
    };
    const Case cases[] = { { "flush while inactive", Path::inactiveFlush },
                           { "flush while active", Path::activeFlush },
                           { "process", Path::process } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        host->sent.clear();
        probe().clearBlocks();
        queueNonFinite();
        if (c.path == Path::inactiveFlush)
            host->flush();
        else
        {
            // The third argument starts processing only for the process path; the active-flush
            // path flushes while active but not processing.
            ASSERT_TRUE (host->activate (48000, 64, c.path == Path::process));
            if (c.path == Path::activeFlush)
                host->flush();
            auto block = constantBlock (2, 64, 1.0f);
            host->process (block, std::nullopt); // the processor plays what it had
            ASSERT_GE (probe().blocks.load(), 1);
            EXPECT_FLOAT_EQ (probe().records[probe().blocks - 1].gainDb, -7.5f);
            // The block still plays the old −7.5 dB: 1.0 × 0.421697.
            EXPECT_NEAR (block[0][10], 0.421697f, 1e-5);
            host->deactivate();
        }

        for (auto id : ids)
        {
            EXPECT_EQ (*host->value (id), before[id]) << id;
            const auto text = host->text (id, *host->value (id));
            EXPECT_EQ (text.find ("nan"), std::string::npos) << text;
            EXPECT_EQ (text.find ("inf"), std::string::npos) << text;
        }
        EXPECT_EQ (host->saveState(), saved);
        host->runMainLoop (2);
        host->flush();
        // Even after the loop and a flush, no non-finite value comes back as an edit.
        EXPECT_TRUE (host->sent.empty()) << "a non-finite value came back as an edit";
    }

    // No text for a value that is no number.
    for (auto id : ids)
        EXPECT_EQ (host->text (id, nan), "<none>");
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_F (ClapAdapter, DefaultsEqualAFreshInstancesValues)
{
    // A host compares value with default to mark a parameter as changed. The probe's frequency
    // has a skewed range, where the default read back through the range is off by rounding.
    for (const auto& info : host->parameterInfos())
        EXPECT_EQ (info.default_value, *host->value (info.id)) << info.name;
}

// A host's input list that hands out null between real events.
struct EventsWithNulls
{
    // events is filled completely before pointers into it are taken, so no later push_back moves
    // an event out from under list.
    std::vector<clap_event_param_value_t> events;
    std::vector<const clap_event_header_t*> list;
    clap_input_events_t in {};

    // list starts with a null and gets one more null after each event, so two events give five
    // entries.
    explicit EventsWithNulls (std::initializer_list<std::pair<uint32_t, double>> gainAt)
    {
        list.push_back (nullptr);
        for (const auto& [time, db] : gainAt)
        {
            clap_event_param_value_t ev {};
            ev.header = { sizeof (ev), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
            ev.param_id = kGain;
            ev.note_id = ev.port_index = ev.channel = ev.key = -1;
            ev.value = db;
            events.push_back (ev);
        }
        for (const auto& ev : events)
        {
            list.push_back (&ev.header);
            list.push_back (nullptr);
        }
        in = { this, [] (const clap_input_events_t* l) { return (uint32_t) static_cast<EventsWithNulls*> (l->ctx)->list.size(); },
               [] (const clap_input_events_t* l, uint32_t i) { return static_cast<EventsWithNulls*> (l->ctx)->list[i]; } };
    }
};

TEST_F (ClapAdapter, UntrustedHostCallsAreRefusedOrIgnored)
{
    {
        SCOPED_TRACE ("null events in process and flush");
        EventsWithNulls flushed ({ { 0, -3.0 } });
        // The flush skips the nulls and applies the −3 dB event.
        host->params()->flush (host->plugin, &flushed.in, nullptr);
        EXPECT_DOUBLE_EQ (*host->value (kGain), -3.0);

        ASSERT_TRUE (host->activate (48000, 64));
        EventsWithNulls processed ({ { 0, -6.0 }, { 32, -12.0 } });
        auto block = constantBlock (2, 64, 1.0f);
        auto prepared = host->prepare (block, std::nullopt);
        // The prepared block's input events are replaced with the list that holds nulls.
        prepared->process.in_events = &processed.in;
        probe().clearBlocks();
        host->run (*prepared);
        EXPECT_EQ (host->lastStatus, CLAP_PROCESS_CONTINUE);
        EXPECT_DOUBLE_EQ (*host->value (kGain), -12.0);
        // The events at 0 and 32 split the block: −6 dB up to 31, −12 dB from 32.
        EXPECT_NEAR (block[0][31], 0.501187f, 1e-5);
        EXPECT_NEAR (block[0][32], 0.251189f, 1e-5);
        host->deactivate();
    }
    {
        SCOPED_TRACE ("init called twice");
        const auto count = host->parameterInfos().size();
        const auto registrations = host->timerRegistrations;
        // A second init is refused and adds neither parameters nor timers.
        EXPECT_FALSE (host->plugin->init (host->plugin));
        EXPECT_EQ (host->parameterInfos().size(), count);
        EXPECT_EQ (host->timerRegistrations, registrations);
        probe().editParameter ("mode", 0.0f);
        host->sent.clear();
        host->flush();
        EXPECT_EQ (host->sent.size(), 3u) << "one begin, value and end, not one per init";
    }
    {
        SCOPED_TRACE ("a gesture end with no begin");
        host->sent.clear();
        // The probe ends a gesture it never began. Nothing is sent for it, so the two later edits
        // give 2 × 3 = 6 events.
        probe().endEarlyGesture();
        host->flush();
        probe().editParameter ("freq", 0.5f);
        host->flush();
        probe().editParameter ("freq", 0.25f);
        host->flush();
        expectWellFormedGestures (host->sent);
        EXPECT_EQ (host->sent.size(), 6u);
    }
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_F (ClapAdapter, LoadingRefusesAStreamThatReturnsMoreThanItWasAskedFor)
{
    host->queueParameter (kGain, -7.5);
    host->flush();
    const auto saved = host->saveState();
    host->queueParameter (kGain, 3.0);
    host->flush();
    const auto rescans = host->rescans.size();

    // The stream writes the whole state (far less than asked for) but claims more than asked.
    struct Liar
    {
        const std::vector<uint8_t>* bytes;
        bool done;
    } liar { &saved, false };
    clap_istream_t in { &liar, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                        {
                            auto& l = *static_cast<Liar*> (s->ctx);
                            if (l.done)
                                return 0;
                            l.done = true;
                            std::memcpy (buffer, l.bytes->data(), std::min<size_t> (size, l.bytes->size()));
                            return (int64_t) size + 64;
                        } };
    // Loading refuses the overlong count; gain stays at 3.0 and the host gets no rescan.
    EXPECT_FALSE (host->state()->load (host->plugin, &in));
    EXPECT_DOUBLE_EQ (*host->value (kGain), 3.0);
    EXPECT_EQ (host->rescans.size(), rescans);
}

TEST_F (ClapAdapter, ARefusedOutputEventAsksForAnotherFlush)
{
    struct Case
    {
        const char* what;
        bool active;
    };
    for (const auto& c : { Case { "inactive, flush on the main thread", false }, Case { "active, not processing", true } })
    {
        SCOPED_TRACE (c.what);
        ClapTestHost h (probeModule());
        if (c.active)
            ASSERT_TRUE (h.activate (48000, 64, false));
        probe().editParameter ("gain", 0.5f);
        EXPECT_EQ (h.flushRequests, 1);

        // The host's list takes the begin and refuses the value: the gesture is open at the host.
        h.pushesTaken = 1;
        // Of the three events, only the begin is taken.
        h.flush();
        ASSERT_EQ (h.sent.size(), 1u);
        EXPECT_EQ (h.sent[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
        h.pushesTaken = -1;
        h.runMainLoop (2);
        EXPECT_EQ (h.flushRequests, 2) << "no new flush asked for after a refused event";
        h.flush();
        expectWellFormedGestures (h.sent);
        // The second flush adds only the value and end, for a total of 3, without a second begin.
        EXPECT_EQ (h.sent.size(), 3u);
        EXPECT_NEAR (lastValueSent (h.sent, kGain).value_or (0.0), -6.0, 1e-5);
        EXPECT_TRUE (h.threadViolations().empty());
        h.runMainLoop (2);
        EXPECT_EQ (h.flushRequests, 2) << "a flush asked for with nothing left";
    }
}

TEST_F (ClapAdapter, OneHostTimerRunsTheModuleForAllItsInstances)
{
    // Timer-only and fd-only hosts beside the fixture's (both): the module's loop needs one timer.
    auto registered = [] (const std::vector<ClapTestHost*>& hosts)
    {
        std::vector<uint32_t> periods;
        for (auto* h : hosts)
            for (const auto& [id, period] : h->timers)
                periods.push_back (period);
        return periods;
    };

    std::vector<std::unique_ptr<ClapTestHost>> owned;
    std::vector<ClapTestHost*> hosts { host.get() };
    for (int i = 0; i < 15; ++i)
    {
        // i % 3 gives timer-only hosts for 0, hosts with both for 1 and fd-only hosts for 2.
        owned.push_back (std::make_unique<ClapTestHost> (probeModule(), ClapTestHost::Options { i % 3 != 2, i % 3 != 0 }));
        hosts.push_back (owned.back().get());
    }
    // Across the 16 hosts only one timer is registered, and only one registration ever happened.
    ASSERT_EQ (registered (hosts).size(), 1u);
    EXPECT_GE (registered (hosts)[0], 50u) << "no editor open: the module's timer ticks slowly";
    int registrations = 0;
    for (auto* h : hosts)
        registrations += h->timerRegistrations;
    EXPECT_EQ (registrations, 1) << "instances ride on the module's timer";

    // One callback per turn of the host's loop, however many instances; the loop still runs
    // (an edit of an instance that holds no timer reaches the host).
    auto callbacks = [&]
    {
        int n = 0;
        for (auto* h : hosts)
            n += h->timerCallbacks;
        return n;
    };
    const int before = callbacks();
    host->runMainLoop (100);
    // 100 turns of the host's loop give 100 callbacks in total, not one per instance.
    EXPECT_EQ (callbacks() - before, 100);

    // Destroyed in every order (the holder first, one in the middle, the newest), the timer
    // moves on to a live instance whose host offers timer-support, until none is left.
    const size_t order[] = { 0, 7, 15, 1, 3, 2, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14 };
    for (size_t k : order)
    {
        hosts[k]->destroy();
        bool anyTimerHostLeft = false;
        for (auto* h : hosts)
            anyTimerHostLeft |= h->plugin != nullptr && h->options.timers;
        const auto periods = registered (hosts);
        ASSERT_EQ (periods.size(), anyTimerHostLeft ? 1u : 0u) << "after destroying " << k;
        for (auto* h : hosts)
            if (! h->timers.empty())
                EXPECT_NE (h->plugin, nullptr) << "a timer left with a destroyed instance";
        const int was = callbacks();
        host->runMainLoop (3);
        // After each destruction, three turns of the loop give three callbacks, or none once no
        // timer host is left.
        EXPECT_EQ (callbacks() - was, anyTimerHostLeft ? 3 : 0);
    }
    for (auto* h : hosts)
        EXPECT_TRUE (h->threadViolations().empty());
}

// The Tavi Send and Tavi Sum CLAP modules (test variants, on the test bus) as a CLAP host sees
// them, compared with their VST3 modules loaded through JUCE's VST3 hosting.

#include "AllocationCounter.h"
#include "BusTestSupport.h"
#include "ChildProcess.h"
#include "ClapTestHost.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "X11HostWindow.h"

using namespace claptest;

namespace
{
// One plug-in under test: its module paths, descriptor strings and parameter tables. The
// per-parameter vectors share one host order, so index i in paramIds, paramNames and freshTexts
// refers to the same parameter.
struct Product
{
    const char* label;
    const char* clapPath;
    const char* vst3Path;
    const char* id;
    const char* name;
    std::vector<std::string> features;
    // The tests hash each of these with hashId to get the CLAP id they expect the module to report
    // at the same index.
    std::vector<std::string> paramIds;          // host order
    std::vector<std::string> paramNames;
    std::vector<std::string> freshTexts;        // as a CLAP host shows them: with the unit
    // Ids whose CLAP info must carry CLAP_PARAM_IS_STEPPED; every other id must not carry it.
    std::vector<std::string> steppedIds;
    // Multiplied by the sample rate to give the expected tail in samples: 10.0 at 48000 Hz expects
    // 480000, and 0.0 expects no tail.
    double tailSeconds;
    // Whether the ports-config list continues with a mono config after the stereo one, which also
    // decides whether selecting config index 1 succeeds.
    bool acceptsMono;
};

const Product& sendProduct()
{
    // Built once on first call, so the reference stays valid for the whole run and tests can
    // compare products by address, as the broken-state test does.
    static const Product p {
        "Send", TAVI_SEND_CLAP, TAVI_SEND_VST3, "com.northquill.tavi.send", "Tavi Send",
        { "audio-effect", "utility" },
        { "distance", "send", "tilt", "bypass", "gate", "lowdamp", "highdamp", "lowfreq", "lowgain", "midfreq",
          "midgain", "highfreq", "highgain", "tonecut", "autofollow" },
        { "Distance", "Send", "Tilt L/R", "Bypass", "Gate", "Low Damp", "High Damp", "Low Frequency", "Low Shelf",
          "Mid Frequency", "Mid Boost/Cut", "High Frequency", "High Shelf", "Shelf/Cut Mode", "Auto Follow" },
        { "20 %", "0.0 dB", "Center", "Off", "Off", "Off", "Off", "120 Hz", "Flat", "1.20 kHz", "Flat", "8.00 kHz", "Flat",
          "Off", "Off" },
        { "bypass", "tonecut", "autofollow" },
        0.0, true
    };
    return p;
}

#ifdef TAVI_SUM_CLAP
// Compiled only when the build defines the Sum's module path.
const Product& sumProduct()
{
    static const Product p {
        "Sum", TAVI_SUM_CLAP, TAVI_SUM_VST3, "com.northquill.tavi.sum", "Tavi Sum",
        { "audio-effect", "reverb" },
        { "type", "character", "decay", "damping", "width", "fullness", "maxpredelay", "lowcut", "highcut", "wet", "bypass" },
        { "Type", "Character", "Decay", "Damping", "Width", "Fullness", "Max Pre-Delay", "Low Cut", "High Cut", "Output", "Bypass" },
        { "Hall", "Musical", "1.6 s", "0.500", "1.000", "1.000", "53 ms (max dist 60 ft)", "100 Hz", "16 kHz", "0.0 dB", "Off" },
        { "type", "character", "bypass" },
        10.0, false
    };
    return p;
}
#endif

// Send always comes first and Sum follows when built, so the parameterised suite runs once per
// product in this order.
std::vector<const Product*> allProducts()
{
    std::vector<const Product*> products { &sendProduct() };
#ifdef TAVI_SUM_CLAP
    products.push_back (&sumProduct());
#endif
    return products;
}

// Loads each module once per process, keyed by its path, and keeps it for the rest of the run, so
// every host built for a product shares one loaded module.
ClapModule& moduleFor (const Product& p)
{
    static std::map<std::string, std::unique_ptr<ClapModule>> modules;
    auto& m = modules[p.clapPath];
    // The map lookup inserts a null entry on first use; it is replaced by the loaded module, which
    // is kept even if loading failed.
    if (m == nullptr)
        m = std::make_unique<ClapModule> (p.clapPath);
    return *m;
}

// The id the tests expect the module to give a string parameter id: h = 31 * h + byte over the
// string, then the top bit cleared. For "ab": 97, then 31 * 97 + 98 = 3105.
uint32_t hashId (const std::string& s)
{
    uint32_t h = 0;
    for (char c : s)
        h = 31u * h + (uint32_t) (unsigned char) c;
    // Clearing bit 31 keeps the result within the non-negative range of a signed 32-bit integer.
    return h & 0x7fffffffu;
}

// Copies the block's bytes into a vector, so that VST3 state can be compared with and passed like
// the CLAP host's state buffers.
std::vector<uint8_t> toBytes (const juce::MemoryBlock& block)
{
    auto* d = static_cast<const uint8_t*> (block.getData());
    return { d, d + block.getSize() };
}

// Fixture run once per product: each test gets a new CLAP host on that product's shared module,
// after the bus has been obtained.
class ClapProduct : public ::testing::TestWithParam<const Product*>
{
protected:
    void SetUp() override
    {
        tavihost::initialiseHost();
        // A fatal assertion here ends the test before its body runs, so no body runs without the
        // bus, a loaded module and an instance.
        ASSERT_NE (tavitest::freshBus(), nullptr);
        // The module's load error is printed on failure; since moduleFor keeps a failed module
        // too, every later test of this product fails here as well.
        ASSERT_TRUE (moduleFor (product()).loaded()) << moduleFor (product()).error;
        host = std::make_unique<ClapTestHost> (moduleFor (product()));
        // Every test body dereferences the plugin, so a refused instance must stop the test here.
        ASSERT_NE (host->plugin, nullptr);
    }

    // The CLAP instance is destroyed before the next SetUp builds another on the same module.
    void TearDown() override { host.reset(); }

    const Product& product() const { return *GetParam(); }

    // Loads a separate VST3 instance for comparison; on failure it records a non-fatal failure and
    // returns null, so callers still assert on the result.
    std::unique_ptr<tavihost::HostedPlugin> loadVst3()
    {
        juce::String error;
        auto p = tavihost::HostedPlugin::load (product().vst3Path, error);
        EXPECT_NE (p, nullptr) << error;
        return p;
    }

    // Every parameter's current text, through the CLAP ABI.
    std::vector<std::string> clapTexts() const
    {
        std::vector<std::string> texts;
        // Each value is read and formatted back through the plug-in in parameterInfos order, so
        // the list lines up with freshTexts.
        for (const auto& info : host->parameterInfos())
            texts.push_back (host->text (info.id, *host->value (info.id)));
        return texts;
    }

    // Every parameter's text as a VST3 host shows it: the value text, then the label beside a
    // bare number.
    static std::vector<std::string> vst3Texts (tavihost::HostedPlugin& p, size_t count)
    {
        std::vector<std::string> texts;
        const auto params = p.parameters();
        // count limits the list to the plug-in's own parameters, leaving out the wrapper's bypass
        // that follows them.
        for (size_t i = 0; i < count && i < params.size(); ++i)
        {
            auto text = params[i].text;
            // The label is appended only after a trailing digit: "120" with label "Hz" becomes
            // "120 Hz", while "Off", "Center" or "1.20 kHz" stay as they are.
            if (params[i].label.isNotEmpty() && juce::CharacterFunctions::isDigit (text.getLastCharacter()))
                text << " " << params[i].label;
            texts.push_back (text.toStdString());
        }
        return texts;
    }

    std::unique_ptr<ClapTestHost> host;
};
} // namespace

TEST_P (ClapProduct, DescriptorNamesTheProduct)
{
    const auto& p = product();
    const auto* d = moduleFor (p).descriptor();
    ASSERT_NE (d, nullptr);

    // Both the entry and the descriptor must report CLAP 1.2.7.
    EXPECT_EQ (moduleFor (p).entry->clap_version.major, 1u);
    EXPECT_EQ (moduleFor (p).entry->clap_version.minor, 2u);
    EXPECT_EQ (moduleFor (p).entry->clap_version.revision, 7u);
    EXPECT_EQ (d->clap_version.minor, 2u);
    EXPECT_EQ (d->clap_version.revision, 7u);
    EXPECT_STREQ (d->id, p.id);
    EXPECT_STREQ (d->name, p.name);
    EXPECT_STREQ (d->description, p.name);
    EXPECT_STREQ (d->vendor, "NorthQuill");
    EXPECT_STREQ (d->version, "1.1.3");
    EXPECT_STREQ (d->url, "");
    EXPECT_STREQ (d->manual_url, "");
    EXPECT_STREQ (d->support_url, "");

    std::vector<std::string> features;
    // The features array ends with a null pointer; copying it into strings lets the whole list
    // compare in order.
    for (auto** f = d->features; *f != nullptr; ++f)
        features.push_back (*f);
    EXPECT_EQ (features, p.features);

    // The bundle's file name must be the display name followed by .clap.
    EXPECT_EQ (juce::File (p.clapPath).getFileName().toStdString(), std::string (p.name) + ".clap");
}

TEST_P (ClapProduct, PortsAreOneMainInputAndOutputInTheLayoutsItAccepts)
{
    const auto* ports = host->ext<clap_plugin_audio_ports_t> (CLAP_EXT_AUDIO_PORTS);
    const auto* configs = host->ext<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);

    // Each direction has exactly one stereo port, input and output named apart.
    for (bool isInput : { true, false })
    {
        ASSERT_EQ (ports->count (host->plugin, isInput), 1u);
        clap_audio_port_info_t info {};
        ASSERT_TRUE (ports->get (host->plugin, 0, isInput, &info));
        EXPECT_STREQ (info.name, isInput ? "Input" : "Output");
        EXPECT_EQ (info.channel_count, 2u);
        EXPECT_STREQ (info.port_type, CLAP_PORT_STEREO);
    }

    // Every config must have equal input and output counts, and the order matters: stereo first,
    // then mono for a product that accepts it.
    std::vector<uint32_t> channelCounts;
    for (uint32_t i = 0; i < configs->count (host->plugin); ++i)
    {
        clap_audio_ports_config_t c {};
        ASSERT_TRUE (configs->get (host->plugin, i, &c));
        EXPECT_EQ (c.main_input_channel_count, c.main_output_channel_count);
        channelCounts.push_back (c.main_input_channel_count);
    }
    const auto expected = product().acceptsMono ? std::vector<uint32_t> { 2, 1 } : std::vector<uint32_t> { 2 };
    EXPECT_EQ (channelCounts, expected);
    // Config index 1 exists only when mono is listed, so select must succeed exactly for a product
    // that accepts mono.
    EXPECT_EQ (configs->select (host->plugin, 1), product().acceptsMono);
}

TEST_P (ClapProduct, ParametersMatchTheVst3ModuleByIdNameAndText)
{
    const auto& p = product();
    const auto infos = host->parameterInfos();
    // The CLAP list must hold exactly the product's parameters before the per-index comparisons
    // below.
    ASSERT_EQ (infos.size(), p.paramIds.size());

    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    const auto& vst3Params = vst3->instance().getParameters();
    // The VST3 wrapper adds its own host bypass after the plug-in's parameters.
    ASSERT_EQ ((size_t) vst3Params.size(), infos.size() + 1);
    const auto vst3Infos = vst3->parameters();

    for (size_t i = 0; i < infos.size(); ++i)
    {
        SCOPED_TRACE (p.paramIds[i]);
        // The CLAP id must be the hash of the string id, and the VST3 wrapper's parameter id its
        // decimal form, so both formats name a parameter by the same number.
        EXPECT_EQ (infos[i].id, hashId (p.paramIds[i]));
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (vst3Params[(int) i]);
        ASSERT_NE (hosted, nullptr);
        EXPECT_EQ (std::to_string (infos[i].id), hosted->getParameterID().toStdString());

        EXPECT_EQ (infos[i].name, p.paramNames[i]);
        EXPECT_EQ (vst3Infos[i].name.toStdString(), p.paramNames[i]);

        const bool stepped = std::find (p.steppedIds.begin(), p.steppedIds.end(), p.paramIds[i]) != p.steppedIds.end();
        // Stepped flags must match the list exactly; every parameter must be automatable, and none
        // may carry the CLAP bypass flag, even the one named bypass.
        EXPECT_EQ ((infos[i].flags & CLAP_PARAM_IS_STEPPED) != 0, stepped);
        EXPECT_NE (infos[i].flags & CLAP_PARAM_IS_AUTOMATABLE, 0u);
        EXPECT_EQ (infos[i].flags & CLAP_PARAM_IS_BYPASS, 0u);
        EXPECT_LT (infos[i].min_value, infos[i].max_value);
    }

    // Both formats must show the same default texts, with the unit joined as vst3Texts joins it.
    EXPECT_EQ (clapTexts(), p.freshTexts);
    EXPECT_EQ (vst3Texts (*vst3, infos.size()), p.freshTexts);
}

TEST_P (ClapProduct, StateCrossesBetweenTheVst3AndClapModules)
{
    const auto& p = product();
    auto vst3 = loadVst3();
    ASSERT_NE (vst3, nullptr);
    const size_t count = p.paramIds.size();

    // VST3 -> CLAP: every parameter away from its default.
    for (size_t i = 0; i < count; ++i)
        ASSERT_TRUE (vst3->setParameterNormalised (p.paramNames[i], i % 2 == 0 ? 0.83f : 0.21f)) << p.paramNames[i];
    // Alternating 0.83 and 0.21 keeps neighbouring parameters apart, so texts from swapped
    // parameters would not match.
    const auto vst3Texts1 = vst3Texts (*vst3, count);
    // The texts must have moved away from the defaults, otherwise the comparisons below would pass
    // even if no value crossed.
    ASSERT_NE (vst3Texts1, p.freshTexts);

    // Only the VST3 component part of the saved state is handed to the CLAP host.
    const auto vst3Component = toBytes (tavihost::HostedPlugin::componentState (vst3->saveState()));
    ASSERT_TRUE (host->loadState (vst3Component));
    EXPECT_EQ (clapTexts(), vst3Texts1);

    // The CLAP module saves the processor's own bytes: those that lead the VST3 module's state,
    // which adds only its wrapper's private trailer.
    const auto clapBytes = host->saveState();
    ASSERT_FALSE (clapBytes.empty());
    // Prefix check: the CLAP bytes must be no longer than the VST3 bytes and equal to their start.
    ASSERT_LE (clapBytes.size(), vst3Component.size());
    EXPECT_TRUE (std::equal (clapBytes.begin(), clapBytes.end(), vst3Component.begin()));

    // CLAP -> VST3: a fresh VST3 instance takes the CLAP module's state.
    auto vst3b = loadVst3();
    ASSERT_NE (vst3b, nullptr);
    juce::MemoryBlock clapBlock (clapBytes.data(), clapBytes.size());
    // The CLAP bytes are wrapped as a host state, and messages are pumped before the texts are
    // read back.
    vst3b->restoreState (tavihost::HostedPlugin::hostStateFromComponentState (clapBlock));
    tavihost::pumpMessages();
    EXPECT_EQ (vst3Texts (*vst3b, count), vst3Texts1);

    // And the CLAP module round-trips its own bytes.
    ClapTestHost fresh (moduleFor (p));
    // A third instance loads the CLAP bytes and must save exactly the same bytes again.
    ASSERT_TRUE (fresh.loadState (clapBytes));
    EXPECT_EQ (fresh.saveState(), clapBytes);
}

TEST_P (ClapProduct, ReportsLatencyAndTailAsTheProcessorDoes)
{
    // Before activation the module reports 1024 samples; activating at block size 256 brings it to
    // 512, and the host's change counter must read exactly 1.
    EXPECT_EQ (host->latency(), 1024u);
    ASSERT_TRUE (host->activate (48000, 256));
    EXPECT_EQ (host->latency(), 512u);
    EXPECT_EQ (host->latencyChanges, 1);
    // Tail in samples is seconds times rate: 10.0 s at 48000 Hz gives 480000, 0.0 gives 0.
    EXPECT_EQ (host->tail(), (uint32_t) (product().tailSeconds * 48000));

    auto block = std::vector<std::vector<float>> (2, std::vector<float> (256, 0.1f));
    // A block of non-silent input must leave the status CLAP_PROCESS_CONTINUE.
    host->process (block, Transport { 1.0, true });
    EXPECT_EQ (host->lastStatus, CLAP_PROCESS_CONTINUE);
}

TEST_P (ClapProduct, EditorOpensAndClosesThroughTheGuiExtension)
{
    HostWindow window;
    // Skipped only when no display is configured; with one configured, a null display is a failure
    // rather than a skip.
    if (! HostWindow::displayExpected())
        GTEST_SKIP() << "no X display";
    ASSERT_NE (window.display, nullptr) << "the X display refused the connection";

    const auto* gui = host->gui();
    const auto parent = window.clapWindow();
    // Two rounds on one instance check that the editor can be created again after being destroyed.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_TRUE (gui->set_scale (host->plugin, 1.0));
        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (host->plugin, &w, &h));
        EXPECT_GT (w, 0u);
        EXPECT_GT (h, 0u);
        // The editor must report a fixed size.
        EXPECT_FALSE (gui->can_resize (host->plugin));
        ASSERT_TRUE (gui->set_parent (host->plugin, &parent));
        EXPECT_TRUE (gui->show (host->plugin));
        // About 200 ms of main-loop turns lets the editor's window appear under the parent before
        // its children are counted.
        for (int i = 0; i < 20; ++i)
        {
            host->runMainLoop();
            juce::Thread::sleep (10);
        }
        EXPECT_EQ (window.childCount(), 1);
        EXPECT_TRUE (gui->hide (host->plugin));
        gui->destroy (host->plugin);
        // A few more main-loop turns after destroy, before the parent must again have no child
        // window.
        host->runMainLoop (5);
        EXPECT_EQ (window.childCount(), 0);
    }
    // Any X error during either round fails the test.
    EXPECT_EQ (xErrors, 0);
}

TEST_P (ClapProduct, ProcessAllocatesNothingOnceRunning)
{
    ASSERT_TRUE (host->activate (48000, 256));
    std::vector<std::vector<float>> block (2, std::vector<float> (256, 0.25f));
    // The first block may create the module's bus mapping (once per module).
    host->process (block, Transport { 1.0, true });

    const auto& ids = product().paramIds;
    // Each parameter gets an event at its minimum, 13 frames after the previous one: the fifteenth
    // lands at frame 182, inside the 256-frame block.
    for (size_t i = 0; i < ids.size(); ++i)
        host->queueParameter (hashId (ids[i]), host->parameterInfos()[i].min_value, (uint32_t) (i * 13));
    // The block is prepared outside the counted region, timed to continue one block after the
    // first.
    auto prepared = host->prepare (block, Transport { 1.0 + 256 / 48000.0, true });

    {
        // The counter sees what the module allocates (a value text does; the harness's short
        // string does not).
        tavitest::ScopedAllocationCount probeCount;
        (void) host->text (hashId (product().paramIds[2]), 0.5);
        // A zero here would mean the counter cannot see the module's allocations, which would make
        // the zero expected below meaningless.
        ASSERT_GT (probeCount.count(), 0u);
    }

    // Only run is counted: applying every queued event and processing the block must allocate
    // nothing.
    tavitest::ScopedAllocationCount count;
    host->run (*prepared);
    EXPECT_EQ (count.count(), 0u);
    EXPECT_EQ (host->lastStatus, CLAP_PROCESS_CONTINUE);
}

TEST_P (ClapProduct, QtractorsScannerListsTheModuleWithItsEditor)
{
    // Qtractor's scanner loads a module with a host that offers no extension at all.
    const std::string scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    ASSERT_TRUE (juce::File (scanner).existsAsFile()) << "qtractor is not installed";
    // The scanner reads a type-prefixed module path on its input and answers with one
    // pipe-separated line.
    tavitest::ChildProcess scan ({ scanner });
    ASSERT_TRUE (scan.started());
    scan.writeLine (std::string ("CLAP:") + product().clapPath);
    scan.closeInput();
    const auto line = scan.readLine();
    EXPECT_EQ (scan.wait(), 0);

    // CLAP|<name>|<audio ins:outs>|<midi>|<parameters>|<flags>|<path>|...
    const auto fields = juce::StringArray::fromTokens (juce::String (line), "|", "");
    // At least seven fields are needed for the indices read below.
    ASSERT_GE (fields.size(), 7) << line;
    EXPECT_EQ (fields[0], "CLAP");
    EXPECT_EQ (fields[1].toStdString(), product().name);
    // Audio inputs and outputs must read 2:2, matching the stereo ports; the parameter field is
    // the count followed by :0.
    EXPECT_EQ (fields[2], "2:2");
    EXPECT_EQ (fields[4].toStdString(), std::to_string (product().paramIds.size()) + ":0");
    const auto flags = juce::StringArray::fromTokens (fields[5], ",", "");
    EXPECT_TRUE (flags.contains ("GUI")) << line;
    EXPECT_TRUE (flags.contains ("EXT")) << line;
    // The line is printed for the log even when every check passes.
    std::printf ("qtractor_plugin_scan: %s\n", line.c_str());
}

// Sets every parameter to a value across its range through the host's events.
static void setAcrossTheRange (ClapTestHost& h, double fraction)
{
    // Each value is min + fraction * (max - min): fraction 0.37 on a range of -100 to 100 gives
    // -100 + 0.37 * 200 = -26.
    for (const auto& info : h.parameterInfos())
        h.queueParameter (info.id, info.min_value + fraction * (info.max_value - info.min_value));
    // The flush applies the queued events outside processing, so the values are in place when this
    // returns.
    h.flush();
}

// Current values in parameterInfos order, comparable element by element between instances of one
// product.
static std::vector<double> valuesOf (const ClapTestHost& h)
{
    std::vector<double> values;
    for (const auto& info : h.parameterInfos())
        values.push_back (*h.value (info.id));
    return values;
}

TEST_P (ClapProduct, StateLoadsBackToTheSameBytesAndValues)
{
    // Both ends of each range and two points between them.
    for (double fraction : { 0.0, 0.37, 0.81, 1.0 })
    {
        SCOPED_TRACE (fraction);
        setAcrossTheRange (*host, fraction);
        const auto saved = host->saveState();
        const auto values = valuesOf (*host);
        ASSERT_FALSE (saved.empty());

        // A new instance must load to the same values and save the very same bytes.
        ClapTestHost fresh (moduleFor (product()));
        ASSERT_TRUE (fresh.loadState (saved));
        EXPECT_EQ (fresh.saveState(), saved);
        EXPECT_EQ (valuesOf (fresh), values);

        ClapTestHost changed (moduleFor (product()));
        // Another instance is first moved elsewhere, to 1.0 - fraction / 2 (0.37 gives 0.815), so
        // loading must overwrite its values rather than match them by chance.
        setAcrossTheRange (changed, 1.0 - fraction / 2);
        ASSERT_TRUE (changed.loadState (saved));
        EXPECT_EQ (valuesOf (changed), values);
        EXPECT_EQ (changed.saveState(), saved);
        // Loading a state must not come back to the host as parameter edits.
        EXPECT_TRUE (changed.sent.empty()) << "a loaded state came back as edits";
    }
}

TEST_P (ClapProduct, BrokenStatesFailAndKeepThePreviousState)
{
    setAcrossTheRange (*host, 0.63);
    const auto saved = host->saveState();
    ASSERT_GT (saved.size(), 16u);

    // Empty input and cuts of a valid state: 1 byte, 9 bytes, half, and 20 bytes short of the end.
    std::vector<std::vector<uint8_t>> broken { {}, { saved.begin(), saved.begin() + 1 }, { saved.begin(), saved.begin() + 9 },
                                               { saved.begin(), saved.begin() + (long) saved.size() / 2 },
                                               { saved.begin(), saved.end() - 20 } };
    // A fixed seed keeps the noise the same on every run; noise is 8 bytes, 100 bytes and the
    // saved state's length.
    juce::Random random (42);
    for (size_t size : { (size_t) 8, (size_t) 100, saved.size() })
    {
        std::vector<uint8_t> noise (size);
        for (auto& b : noise)
            b = (uint8_t) random.nextInt (256);
        broken.push_back (noise);
    }
    // The other plug-in's state.
    for (const auto* other : allProducts())
        if (other != &product())
        {
            ClapTestHost otherHost (moduleFor (*other));
            broken.push_back (otherHost.saveState());
        }

    // Each broken input must be refused and leave the state saved before the attempts unchanged,
    // byte for byte.
    for (size_t i = 0; i < broken.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_FALSE (host->loadState (broken[i]));
        EXPECT_EQ (host->saveState(), saved);
    }
    // No thread violation may be recorded across all these loads.
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_P (ClapProduct, DefaultsEqualAFreshInstancesValues)
{
    // A host that compares value with default must see a fresh instance unchanged.
    for (const auto& info : host->parameterInfos())
        EXPECT_EQ (info.default_value, *host->value (info.id)) << info.name;
}

TEST_P (ClapProduct, NonFiniteValueEventsChangeNothing)
{
    setAcrossTheRange (*host, 0.63);
    const auto saved = host->saveState();
    const auto values = valuesOf (*host);
    const auto texts = clapTexts();

    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    // Once while inactive, where a flush applies the events, and once inside a processed block.
    for (bool active : { false, true })
    {
        SCOPED_TRACE (active ? "process" : "flush");
        for (const auto& info : host->parameterInfos())
            for (double v : { nan, inf, -inf })
                host->queueParameter (info.id, v);
        if (active)
        {
            ASSERT_TRUE (host->activate (48000, 256));
            std::vector<std::vector<float>> block (2, std::vector<float> (256, 0.25f));
            host->process (block, Transport { 0.0, true });
            for (const auto& channel : block)
                for (float x : channel)
                    ASSERT_TRUE (std::isfinite (x));
            host->deactivate();
        }
        else
            host->flush();

        // Values, texts and state must be exactly those from before the NaN and infinite events.
        EXPECT_EQ (valuesOf (*host), values);
        EXPECT_EQ (clapTexts(), texts);
        EXPECT_EQ (host->saveState(), saved);
    }
    // The plug-in must not report any of these events back to the host as its own edits.
    EXPECT_TRUE (host->sent.empty());
}

TEST_P (ClapProduct, TypedTextsOfItsOwnNeverSetAnotherValue)
{
    // Every text the plug-in shows, typed back, names its own value or none: never another.
    for (const auto& info : host->parameterInfos())
        for (double f : { 0.0, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0 })
        {
            // Text at a point across the range, then parsed back; text_to_value may refuse it, but
            // if it accepts, the value it gives must format to the same text.
            const auto text = host->text (info.id, info.min_value + f * (info.max_value - info.min_value));
            SCOPED_TRACE (info.name + std::string (": ") + text);
            double back = 0;
            if (host->params()->text_to_value (host->plugin, info.id, text.c_str(), &back))
                EXPECT_EQ (host->text (info.id, back), text);
        }

    double v = 0;
    // Text that is not a number must be refused for every parameter, stepped ones included.
    for (const auto& info : host->parameterInfos())
        EXPECT_FALSE (host->params()->text_to_value (host->plugin, info.id, "abc", &v)) << info.name;
}

// Processing as a validator drives it: random parameter events at random offsets, blocks of
// random sizes, with and without a transport, at several rates and maximum block sizes, with
// deactivation between runs and a flush while not processing. The audio runs on a thread of its
// own; the host checks every thread and counts allocations from the first block on.
TEST_P (ClapProduct, RandomEventsAtRandomOffsetsAcrossRatesAndBlockSizes)
{
    struct Run
    {
        double rate;
        uint32_t maxBlock;
        bool transport;
    };
    // Rates from 44.1 to 96 kHz and maximum blocks from 32 to 1024 frames, half the runs without a
    // transport.
    const Run runs[] = { { 44100, 64, true }, { 48000, 512, false }, { 96000, 1024, true }, { 48000, 32, false } };

    const auto infos = host->parameterInfos();
    juce::Random random (7);
    // position carries across runs, so the transport time keeps rising after each deactivation.
    int64_t position = 0;
    for (const auto& run : runs)
    {
        SCOPED_TRACE (run.rate);
        ASSERT_TRUE (host->activate (run.rate, run.maxBlock, false));

        // Blocks and events prepared ahead, so that the audio thread runs only the plug-in.
        constexpr int kBlocks = 60;
        std::vector<std::vector<std::vector<float>>> audio;
        std::vector<std::vector<clap_event_param_value_t>> events;
        for (int b = 0; b < kBlocks; ++b)
        {
            // Frames from 1 to maxBlock, never zero: nextInt (64) gives 0 to 63, plus 1 gives 1 to
            // 64.
            const auto frames = (size_t) 1 + (size_t) random.nextInt ((int) run.maxBlock);
            audio.push_back (std::vector<std::vector<float>> (2, std::vector<float> (frames)));
            for (auto& ch : audio.back())
                for (auto& x : ch)
                    x = random.nextFloat() * 2.0f - 1.0f;
            std::vector<uint32_t> times;
            // Zero to five events per block, with times sorted because CLAP expects a block's
            // events in time order.
            for (int e = random.nextInt (6); --e >= 0;)
                times.push_back ((uint32_t) random.nextInt ((int) frames));
            std::sort (times.begin(), times.end());
            events.emplace_back();
            for (auto t : times)
            {
                const auto& info = infos[(size_t) random.nextInt ((int) infos.size())];
                // queueParameter appends to queued; clearing first makes queued[0] the event just
                // built, which is copied into this block's list.
                host->queued.clear();
                host->queueParameter (info.id, info.min_value + random.nextDouble() * (info.max_value - info.min_value), t);
                events.back().push_back (host->queued[0]);
            }
        }
        std::vector<std::unique_ptr<ClapTestHost::PreparedBlock>> blocks;
        for (int b = 0; b < kBlocks; ++b)
        {
            std::optional<Transport> t;
            if (run.transport)
                t = Transport { (double) position / run.rate, true };
            position += (int64_t) audio[(size_t) b][0].size();
            blocks.push_back (host->prepare (audio[(size_t) b], t));
        }
        // Room for eight events is reserved ahead, so assigning a block's at most five events on
        // the audio thread does not allocate.
        host->queued.reserve (8);

        size_t allocations = 0;
        bool finite = true;
        // allocations and finite are written only by this thread and read after join.
        std::thread audioThread ([&]
        {
            host->startProcessing();
            for (int b = 0; b < kBlocks; ++b)
            {
                // Each block's events replace the queue just before its run, outside the counted
                // region.
                host->queued.assign (events[(size_t) b].begin(), events[(size_t) b].end());
                tavitest::ScopedAllocationCount count;
                host->run (*blocks[(size_t) b]);
                allocations += count.count();
                for (const auto& ch : audio[(size_t) b])
                    for (float x : ch)
                        finite = finite && std::isfinite (x);
            }
            host->stopProcessing();
        });
        audioThread.join();
        // Allocations are summed over all 60 blocks, so one allocation in any block fails the run.
        EXPECT_EQ (allocations, 0u);
        EXPECT_TRUE (finite);
        EXPECT_EQ (host->lastStatus, CLAP_PROCESS_CONTINUE);

        // Not processing: a flush applies the host's values at once.
        const auto& info = infos[(size_t) random.nextInt ((int) infos.size())];
        // The flush runs on a thread of its own while the instance is active but not processing.
        std::thread flusher ([&]
        {
            host->queued.clear();
            host->queueParameter (info.id, info.max_value);
            host->flush();
        });
        flusher.join();
        // The value must already equal the maximum right after the flush, with no block processed.
        EXPECT_DOUBLE_EQ (*host->value (info.id), info.max_value) << info.name;
        host->deactivate();
    }
    // The streamed message is evaluated only on failure, so front() is never called on an empty
    // list.
    EXPECT_TRUE (host->threadViolations().empty()) << host->threadViolations().front();
}

// The product's label becomes each test name's suffix, as in
// Modules/ClapProduct.DescriptorNamesTheProduct/Send.
INSTANTIATE_TEST_SUITE_P (Modules, ClapProduct, ::testing::ValuesIn (allProducts()),
                          [] (const auto& info) { return std::string (info.param->label); });

//==================================================================================================
// The Send CLAP module on the test bus.

class SendClapOnBus : public ::testing::Test
{
protected:
    void SetUp() override
    {
        slots = tavitest::freshBus();
        ASSERT_NE (slots, nullptr);
        ASSERT_TRUE (moduleFor (sendProduct()).loaded());
        host = std::make_unique<ClapTestHost> (moduleFor (sendProduct()));
        ASSERT_NE (host->plugin, nullptr);
        // The Send must have claimed slot 0 just by being created, seen as a nonzero owner.
        ASSERT_NE (slots[0].owner.load(), 0) << "the Send claims the first slot";
        ASSERT_TRUE (host->activate (48000, 256));
    }

    // How far the Send's writes into slot 0 have got, in samples of the timeline.
    int64_t writePosition() const { return slots[0].writePos.load(); }

    audiobridge::Slot* slots = nullptr;
    std::unique_ptr<ClapTestHost> host;
};

TEST_F (SendClapOnBus, PublishesOnlyWithASecondsTimeline)
{
    struct Case
    {
        const char* what;
        std::optional<Transport> transport;
        // Where the write position must stand after the case's block.
        int64_t writePosAfter; // 0: nothing published yet
    };
    // Only a seconds timeline leads to a write: at 1 s and 48000 Hz the block spans 48000 to 48000
    // + 256, and a stopped transport at 2 s still writes, up to 96000 + 256.
    const Case cases[] = {
        { "no transport", std::nullopt, 0 },
        { "transport without a seconds timeline", Transport { std::nullopt, true }, 0 },
        { "seconds timeline at 1 s", Transport { 1.0, true }, 48000 + 256 },
        { "seconds timeline, stopped", Transport { 2.0, false }, 96000 + 256 },
        { "no transport again: nothing new", std::nullopt, 96000 + 256 },
    };

    // The cases run in order on one instance, so each expected position builds on the cases before
    // it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto block = std::vector<std::vector<float>> (2, std::vector<float> (256, 0.5f));
        host->process (block, c.transport);
        EXPECT_EQ (writePosition(), c.writePosAfter);
    }

    std::vector<float> left (256), right (256);
    // The 256 frames from 96000 were written; starting one frame later reaches past the write
    // position, so that read fails.
    EXPECT_TRUE (audiobridge::readSlot (0, left.data(), right.data(), 256, 96000));
    EXPECT_FALSE (audiobridge::readSlot (0, left.data(), right.data(), 256, 96000 + 1));
}

TEST (SendClap, PassesMonoAudioDelayedByItsLatency)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);
    ClapTestHost host (moduleFor (sendProduct()));
    ASSERT_NE (host.plugin, nullptr);
    const auto* configs = host.ext<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
    // Config 1 is the mono layout, so the blocks below carry a single channel.
    ASSERT_TRUE (configs->select (host.plugin, 1));
    ASSERT_TRUE (host.activate (48000, 128));
    // At block size 128 the latency must be 256 samples.
    ASSERT_EQ (host.latency(), 256u);

    std::vector<float> output;
    for (int b = 0; b < 4; ++b)
    {
        std::vector<std::vector<float>> block (1, std::vector<float> (128, 0.0f));
        // A single impulse at frame 5 of the first of four blocks.
        if (b == 0)
            block[0][5] = 0.75f;
        host.process (block, Transport { b * 128 / 48000.0, true });
        output.insert (output.end(), block[0].begin(), block[0].end());
    }
    // Across the 512 output samples only frame 5 + 256 = 261 holds the impulse, at full level;
    // every other sample must be silent.
    for (size_t i = 0; i < output.size(); ++i)
        EXPECT_FLOAT_EQ (output[i], i == 5 + 256 ? 0.75f : 0.0f) << i;
}

TEST_F (SendClapOnBus, SendsItsDistanceAndTiltFromHostAutomation)
{
    // Values in the parameters' own ranges: distance 70, tilt -40.
    host->queueParameter (hashId ("distance"), 70.0);
    host->queueParameter (hashId ("tilt"), -40.0);
    auto block = std::vector<std::vector<float>> (2, std::vector<float> (256, 0.5f));
    host->process (block, Transport { 0.0, true });

    // Slot 0 reports three parameter values: index 0 carries the distance as it was set, index 2
    // the tilt, where -40 must read -0.4.
    float params[3] {};
    ASSERT_TRUE (audiobridge::getSlotInfo (0, nullptr, params, 3));
    EXPECT_FLOAT_EQ (params[0], 70.0f);
    EXPECT_FLOAT_EQ (params[2], -0.4f);
}

#ifdef TAVI_SUM_VST3
// A Send CLAP module in this process feeds a Sum VST3 module in another process through the bus.
TEST_F (SendClapOnBus, FeedsASumVst3InAnotherProcess)
{
    // Publish one second of impulses on the timeline from position 0.
    for (int b = 0; b < 48000 / 256; ++b)
    {
        // 48000 / 256 gives 187 blocks, 47872 samples from position 0; every 16th block starts
        // with an impulse on both channels.
        auto block = std::vector<std::vector<float>> (2, std::vector<float> (256, 0.0f));
        if (b % 16 == 0)
            block[0][0] = block[1][0] = 1.0f;
        host->process (block, Transport { b * 256 / 48000.0, true });
    }
    // The write position must end at 47872, after the last whole block.
    ASSERT_EQ (writePosition(), (48000 / 256) * 256);

    const auto out = juce::File::createTempFile (".raw");
    // A separate process renders 150 blocks of 256 from position 0 with silent input through the
    // Sum's VST3 module into a raw float file.
    tavitest::ChildProcess sum ({ TAVI_VST3_RUNNER, "--module", TAVI_SUM_VST3, "--block", "256", "--blocks", "150",
                                  "--start", "0", "--signal", "silence", "--out", out.getFullPathName().toStdString() });
    ASSERT_TRUE (sum.started());
    EXPECT_EQ (sum.wait(), 0);

    juce::MemoryBlock raw;
    ASSERT_TRUE (out.loadFileAsData (raw));
    out.deleteFile();
    const auto* samples = static_cast<const float*> (raw.getData());
    const size_t n = raw.getSize() / sizeof (float);
    // Two channels of 150 blocks of 256 floats: 76800 samples.
    ASSERT_EQ (n, (size_t) 2 * 256 * 150);
    double energy = 0;
    for (size_t i = 0; i < n; ++i)
        energy += (double) samples[i] * samples[i];
    // Since the Sum's own input was silence, any energy above the threshold must have come from
    // the Send's published audio.
    EXPECT_GT (energy, 1e-6) << "the Sum rendered nothing from the Send's feed";
}
#endif

// A value that is no number from a host leaves the parameter as it was, through both formats of
// both plug-ins: a VST3 normalised NaN or infinity (on the edit controller and in the process
// call's parameter changes) and a CLAP value event with NaN change no value, no value text and no
// saved state.

#include "ClapTestHost.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

using claptest::ClapModule;
using claptest::ClapTestHost;

namespace
{
struct Product
{
    const char* label;
    const char* vst3Path;
    const char* clapPath;
};

const Product kProducts[] = { { "Send", TAVI_SEND_VST3, TAVI_SEND_CLAP }, { "Sum", TAVI_SUM_VST3, TAVI_SUM_CLAP } };

void PrintTo (const Product& p, std::ostream* os) { *os << p.label; }

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr int kBlock = 256;

// The "value" of every "PARAM" element of a plug-in's own state, each checked to be a number.
std::map<std::string, double> savedValues (const void* data, size_t size)
{
    std::map<std::string, double> values;
    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, static_cast<int> (size));
    EXPECT_NE (xml, nullptr);
    if (xml == nullptr)
        return values;
    for (auto* e : xml->getChildIterator())
    {
        const auto id = e->getStringAttribute ("id").toStdString();
        const auto text = e->getStringAttribute ("value");
        EXPECT_FALSE (text.containsIgnoreCase ("nan") || text.containsIgnoreCase ("inf")) << id << " = " << text;
        EXPECT_TRUE (std::isfinite (e->getDoubleAttribute ("value"))) << id;
        values[id] = e->getDoubleAttribute ("value");
    }
    return values;
}

class NonFiniteHostValues : public ::testing::TestWithParam<Product>
{
};

TEST_P (NonFiniteHostValues, Vst3NonFiniteNormalisedValueChangesNoParameter)
{
    tavihost::initialiseHost();
    juce::String error;
    auto plugin = tavihost::HostedPlugin::load (GetParam().vst3Path, error);
    ASSERT_NE (plugin, nullptr) << error;
    plugin->prepare (48000.0, kBlock);
    juce::AudioBuffer<float> block (2, kBlock);
    auto play = [&]
    {
        for (int b = 0; b < 2; ++b)
        {
            block.clear();
            plugin->process (block);
        }
        tavihost::pumpMessages();
    };

    std::vector<juce::String> names;
    for (const auto& info : plugin->parameters())
        if (! info.isHostBypass)
            names.push_back (info.name);
    for (const auto& name : names)
        ASSERT_TRUE (plugin->setParameterNormalised (name, 0.37f)) << name;
    play();
    std::map<juce::String, juce::String> texts;
    for (const auto& name : names)
        texts[name] = plugin->parameterText (name);
    const auto before = tavihost::HostedPlugin::componentState (plugin->saveState());
    const auto valuesBefore = savedValues (before.getData(), before.getSize());

    // The host's value reaches the edit controller and the next process call's parameter changes.
    for (float bad : { kNaN, std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity() })
    {
        SCOPED_TRACE (bad);
        for (const auto& name : names)
            ASSERT_TRUE (plugin->setParameterNormalised (name, bad)) << name;
        play();

        const auto state = tavihost::HostedPlugin::componentState (plugin->saveState());
        EXPECT_EQ (savedValues (state.getData(), state.getSize()), valuesBefore);
        for (const auto& name : names)
            EXPECT_EQ (plugin->parameterText (name), texts[name]) << name << ": the text of the host's own value";
    }
    const auto saved = plugin->saveState();

    // What a project saved now brings back.
    auto reloaded = tavihost::HostedPlugin::load (GetParam().vst3Path, error);
    ASSERT_NE (reloaded, nullptr) << error;
    reloaded->restoreState (saved);
    for (const auto& name : names)
        EXPECT_EQ (reloaded->parameterText (name), texts[name]) << name;
}

TEST_P (NonFiniteHostValues, ClapValueEventWithNaNChangesNoParameter)
{
    static std::map<std::string, std::unique_ptr<ClapModule>> modules; // loaded once per process
    auto& module = modules[GetParam().clapPath];
    if (module == nullptr)
        module = std::make_unique<ClapModule> (GetParam().clapPath);
    ClapTestHost host (*module);
    ASSERT_NE (host.plugin, nullptr) << module->error;
    const auto infos = host.parameterInfos();

    // Away from the defaults, on the main thread while inactive.
    for (const auto& info : infos)
        host.queueParameter (info.id, info.min_value + 0.37 * (info.max_value - info.min_value));
    host.flush();
    std::map<clap_id, double> values;
    std::map<clap_id, std::string> texts;
    for (const auto& info : infos)
    {
        values[info.id] = host.value (info.id).value_or (-1.0);
        texts[info.id] = host.text (info.id, values[info.id]);
    }
    const auto before = host.saveState();
    const auto valuesBefore = savedValues (before.data(), before.size());

    auto expectUnchanged = [&] (const char* where)
    {
        SCOPED_TRACE (where);
        for (const auto& info : infos)
        {
            const auto value = host.value (info.id);
            ASSERT_TRUE (value.has_value()) << info.name;
            EXPECT_EQ (*value, values[info.id]) << info.name;
            EXPECT_EQ (host.text (info.id, *value), texts[info.id]) << info.name;
        }
        const auto state = host.saveState();
        EXPECT_EQ (savedValues (state.data(), state.size()), valuesBefore);
    };

    // A NaN value event while inactive (flush on the main thread) ...
    for (const auto& info : infos)
        host.queueParameter (info.id, kNaN);
    host.flush();
    expectUnchanged ("flush");

    // ... and in a process call on the audio thread.
    ASSERT_TRUE (host.activate (48000.0, kBlock));
    std::vector<std::vector<float>> channels (2, std::vector<float> (kBlock));
    auto block = host.prepare (channels, claptest::Transport { 0.0, true });
    for (const auto& info : infos)
        host.queueParameter (info.id, kNaN, 10);
    EXPECT_NE (host.run (*block), CLAP_PROCESS_ERROR);
    host.deactivate();
    expectUnchanged ("process");
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, NonFiniteHostValues, ::testing::ValuesIn (kProducts),
                          [] (const auto& info) { return std::string (info.param.label); });
} // namespace

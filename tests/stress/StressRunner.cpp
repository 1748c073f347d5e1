// tavi_stress_runner: hosts instances of a VST3 or CLAP module in this process and puts them
// through a validator-style stress run (StressDriver.h). The stress tests start one runner for
// the Sends and one for the Sum, so that they meet only on the bus, as in a DAW.
//
// Usage: tavi_stress_runner --format vst3|clap --module PATH [options]
//
//   --instances N        number of instances, played side by side (default 1)
//   --mono I             instance I has a mono layout (repeatable; default: all stereo)
//   --prepare RATE:MAX   a sample rate and maximum block size; the first is prepared at the
//                        start, re-preparations pick any of them (repeatable, at least one)
//   --blocks COUNT       number of checked blocks (default 1000)
//   --seed S             seed of the random plan (default 1)
//   --start POS          timeline position of the first block, in samples (default 0)
//   --follow-bus         wait until a Send has published (at most 10 s), then each block's
//                        timeline position lies up to 0.5 s before the newest write position
//                        on the bus, at random (a Sum reading Sends that run in another
//                        process: it hears whatever they published lately, also once they are
//                        done); without any Send the timeline starts at POS and plays on
//   --hold               after the run, keep the instances (and their bus slots) until stdin
//                        reaches its end
//
// Prints one line and exits 0 once the run is over:
//   STRESS blocks=B samples=S preparations=P loads=L nonfinite=F allocations=A peak=X
// Exit codes: 2 bad usage, 3 the module or an instance could not be loaded or set up.

#include "AudioBridge.h"
#include "ClapTestHost.h"
#include "StressDriver.h"
#include "TestHost.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace
{
class Vst3Target : public stresstest::Target
{
public:
    static std::unique_ptr<Vst3Target> load (const juce::String& path, int channels, const stresstest::Preparation& p)
    {
        juce::String error;
        auto hosted = tavihost::HostedPlugin::load (path, error, p.rate, p.maxBlock);
        if (hosted == nullptr || ! hosted->setChannels (channels))
        {
            std::cerr << "tavi_stress_runner: cannot host " << path << ": " << error << "\n";
            return nullptr;
        }
        return std::unique_ptr<Vst3Target> (new Vst3Target (std::move (hosted), channels));
    }

    int numChannels() const override { return channels; }
    int numParameters() const override { return parameters.size(); }

    // JUCE's VST3 hosting hands a block's changes to the plug-in at the block's start.
    void setParameter (int index, float normalised, int) override { parameters[index]->setValueNotifyingHost (normalised); }

    void prepare (double rate, int maxBlock) override
    {
        auto& p = hosted->instance();
        p.releaseResources();
        p.setRateAndBufferSizeDetails (rate, maxBlock);
        p.prepareToPlay (rate, maxBlock);
        tavihost::pumpMessages (1);

        // JUCE's VST3 hosting sizes its own channel tables in its first process call; a block of
        // no samples lets it do so here, before the blocks whose allocations count.
        juce::AudioBuffer<float> none (channels, 0);
        p.processBlock (none, midi);
    }

    std::vector<uint8_t> saveState() override
    {
        juce::MemoryBlock block;
        hosted->instance().getStateInformation (block);
        auto* bytes = static_cast<const uint8_t*> (block.getData());
        return { bytes, bytes + block.getSize() };
    }

    void loadState (const std::vector<uint8_t>& state) override
    {
        hosted->instance().setStateInformation (state.data(), (int) state.size());
        tavihost::pumpMessages (1);
    }

    void stage (float* const* data, int numSamples, int64_t position) override
    {
        view.setDataToReferTo (data, channels, numSamples);
        hosted->playHead().setTimeline (position, true);
    }

    void run() override { hosted->instance().processBlock (view, midi); }

private:
    Vst3Target (std::unique_ptr<tavihost::HostedPlugin> h, int c)
        : hosted (std::move (h)), channels (c), parameters (hosted->instance().getParameters())
    {
    }

    std::unique_ptr<tavihost::HostedPlugin> hosted;
    int channels;
    juce::Array<juce::AudioProcessorParameter*> parameters;
    juce::AudioBuffer<float> view;
    juce::MidiBuffer midi;
};

class ClapTarget : public stresstest::Target
{
public:
    static std::unique_ptr<ClapTarget> load (const claptest::ClapModule& module, int channels)
    {
        std::unique_ptr<ClapTarget> t (new ClapTarget (module, channels));
        if (t->host.plugin == nullptr)
            return nullptr;
        if (channels == 1)
        {
            const auto* configs = t->host.ext<clap_plugin_audio_ports_config_t> (CLAP_EXT_AUDIO_PORTS_CONFIG);
            if (configs == nullptr || ! configs->select (t->host.plugin, 1))
                return nullptr;
        }
        t->infos = t->host.parameterInfos();
        // Room for the parameter events the plug-in sends back (after a state load), so that
        // collecting them allocates nothing in this host.
        t->host.sent.reserve (4096);
        return t;
    }

    int numChannels() const override { return channels; }
    int numParameters() const override { return (int) infos.size(); }

    // Sample-accurate: the adapter splits the block at every event.
    void setParameter (int index, float normalised, int offset) override
    {
        const auto& info = infos[(size_t) index];
        host.queueParameter (info.id, info.min_value + normalised * (info.max_value - info.min_value), (uint32_t) offset);
    }

    void prepare (double rate, int maxBlock) override
    {
        host.deactivate();
        host.activate (rate, (uint32_t) maxBlock);
    }

    std::vector<uint8_t> saveState() override { return host.saveState(); }
    void loadState (const std::vector<uint8_t>& state) override { host.loadState (state); }

    void stage (float* const* data, int numSamples, int64_t position) override
    {
        // Events must come in time order.
        std::stable_sort (host.queued.begin(), host.queued.end(),
                          [] (const auto& a, const auto& b) { return a.header.time < b.header.time; });
        staged = data;
        io.assign ((size_t) channels, {});
        for (int ch = 0; ch < channels; ++ch)
            io[(size_t) ch].assign (data[ch], data[ch] + numSamples);
        block = host.prepare (io, claptest::Transport { (double) position / host.sampleRate, true });
    }

    void run() override { host.run (*block); }

    void finish() override
    {
        host.queued.clear();
        host.sent.clear();
        for (int ch = 0; ch < channels; ++ch)
            std::copy (io[(size_t) ch].begin(), io[(size_t) ch].end(), staged[ch]);
    }

private:
    ClapTarget (const claptest::ClapModule& module, int c) : host (module), channels (c) {}

    claptest::ClapTestHost host;
    int channels;
    std::vector<clap_param_info_t> infos;
    std::vector<std::vector<float>> io;
    std::unique_ptr<claptest::ClapTestHost::PreparedBlock> block;
    float* const* staged = nullptr;
};

int usage (const std::string& message)
{
    std::cerr << "tavi_stress_runner: " << message << "\n"
              << "usage: tavi_stress_runner --format vst3|clap --module PATH [--instances N] [--mono I]...\n"
                 "       --prepare RATE:MAX [--prepare RATE:MAX]... [--blocks COUNT] [--seed S] [--start POS]\n"
                 "       [--follow-bus] [--hold]\n";
    return 2;
}

// The newest write position of any claimed slot, or 0.
int64_t newestBusPosition()
{
    int64_t newest = 0;
    if (auto* slots = audiobridge::Bridge::get().base)
        for (int i = 0; i < audiobridge::kNumSlots; ++i)
            if (slots[i].owner.load() != 0)
                newest = std::max (newest, (int64_t) slots[i].writePos.load());
    return newest;
}
} // namespace

int main (int argc, char** argv)
{
    std::string format, module;
    int instances = 1;
    std::set<int> mono;
    bool followBus = false, hold = false;
    stresstest::Settings settings;

    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--follow-bus" || arg == "--hold")
        {
            (arg == "--hold" ? hold : followBus) = true;
            continue;
        }
        if (i + 1 >= argc)
            return usage (arg + " needs a value");
        if (arg == "--format") format = argv[++i];
        else if (arg == "--module") module = argv[++i];
        else if (arg == "--instances") instances = std::atoi (argv[++i]);
        else if (arg == "--mono") mono.insert (std::atoi (argv[++i]));
        else if (arg == "--blocks") settings.blocks = std::atoi (argv[++i]);
        else if (arg == "--seed") settings.seed = (uint32_t) std::strtoul (argv[++i], nullptr, 10);
        else if (arg == "--start") settings.start = std::atoll (argv[++i]);
        else if (arg == "--prepare")
        {
            double rate = 0;
            int maxBlock = 0;
            if (std::sscanf (argv[++i], "%lf:%d", &rate, &maxBlock) != 2 || rate <= 0 || maxBlock < 1)
                return usage (std::string ("bad --prepare ") + argv[i]);
            settings.preparations.push_back ({ rate, maxBlock });
        }
        else
            return usage ("unknown option " + arg);
    }
    if ((format != "vst3" && format != "clap") || module.empty() || instances < 1 || settings.preparations.empty())
        return usage ("--format, --module and --prepare are required");

    tavihost::initialiseHost();

    std::unique_ptr<claptest::ClapModule> clapModule;
    if (format == "clap")
    {
        clapModule = std::make_unique<claptest::ClapModule> (module);
        if (! clapModule->loaded())
        {
            std::cerr << "tavi_stress_runner: cannot load " << module << " " << clapModule->error << "\n";
            return 3;
        }
    }

    std::vector<std::unique_ptr<stresstest::Target>> owned;
    std::vector<stresstest::Target*> targets;
    for (int i = 0; i < instances; ++i)
    {
        const int channels = mono.count (i) > 0 ? 1 : 2;
        std::unique_ptr<stresstest::Target> t;
        if (format == "vst3")
            t = Vst3Target::load (module, channels, settings.preparations.front());
        else
            t = ClapTarget::load (*clapModule, channels);
        if (t == nullptr)
        {
            std::cerr << "tavi_stress_runner: instance " << i << " could not be set up\n";
            return 3;
        }
        targets.push_back (t.get());
        owned.push_back (std::move (t));
    }

    // Until a Send has published, the Sum plays a timeline of its own (give it a start far
    // enough from 0 that its first block already reads the bus).
    int64_t ownTimeline = settings.start;
    std::mt19937 jumps (settings.seed);
    std::function<int64_t()> position;
    if (followBus)
        position = [&]
        {
            const int64_t newest = newestBusPosition();
            return newest > 0 ? newest - std::uniform_int_distribution<int64_t> (0, 24000) (jumps) : ownTimeline++;
        };

    // A Sum that follows the bus starts once a Send has published (or after ten seconds).
    if (followBus)
        for (int waited = 0; newestBusPosition() <= 0 && waited < 10000; ++waited)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));

    const auto report = stresstest::run (targets, settings, position);
    std::cout << "STRESS blocks=" << report.blocks << " samples=" << report.samples
              << " preparations=" << report.preparations << " loads=" << report.stateLoads
              << " nonfinite=" << report.nonFinite << " allocations=" << report.allocations
              << " peak=" << report.peak << std::endl;

    if (hold)
        for (std::string line; std::getline (std::cin, line);)
        {
        }

    owned.clear();
    return 0;
}

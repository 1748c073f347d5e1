// tavi_vst3_runner: hosts one or more instances of a VST3 module in this process and plays a
// scripted signal through them on a given host timeline. Cross-process tests start it as a
// child (for example: one process hosting Sends, another hosting a Sum on the same bus).
//
// Usage: tavi_vst3_runner --module PATH [options]
//
//   --module PATH        the .vst3 bundle to load (required)
//   --instances N        number of instances, all fed the same way (default 1)
//   --rate SR            sample rate in Hz (default 48000)
//   --block B            block size in samples, also the prepared maximum (default 512)
//   --channels C         1 = mono in/out, 2 = stereo in/out (default 2)
//   --start POS          timeline position of the first block, in samples (default 0)
//   --blocks COUNT       number of blocks to play (default 100)
//   --stopped            report the transport as stopped (position still given, not advancing)
//   --no-position        the playhead reports no position at all
//   --param [I:]NAME=TEXT
//                        set parameter NAME (display name, e.g. "Distance") from the text a
//                        user would type (e.g. "50"); with "I:" only on instance I. Repeatable.
//   --signal KIND        impulse | noise | sine | silence (default impulse)
//   --amplitude A        peak amplitude of the signal (default 1)
//   --impulse-at K       sample index, counted from the first played sample, of the first
//                        impulse (default 0)
//   --impulse-every K    repeat the impulse every K samples (default: only once)
//   --freq HZ            sine frequency (default 1000)
//   --seed S             noise seed; instance I uses S + I (default 1)
//   --nonfinite-at K     samples K, K + 1 and K + 2 (counted like --impulse-at) are NaN, +Inf
//                        and -Inf on every channel, in place of the signal
//   --realtime           pace the blocks in real time (each block takes B / SR seconds)
//   --out PATH           write the output as raw interleaved float32; with several instances
//                        instance I goes to PATH.I
//   --wait               after playing, keep the instances alive until stdin reaches its end
//                        (or a line "quit" arrives), so their bus slots stay claimed
//
// Output on stdout, one line each:
//   READY instances=N latency=L tail=T name=NAME   after loading and preparing
//   PLAYED blocks=COUNT end=POS                    after the last block
// Exit codes: 0 success, 2 bad usage, 3 the module or an instance could not be loaded or set up,
// 4 an output file could not be written.

#include "TestHost.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <string>
#include <thread>

namespace
{
struct ParamSetting
{
    int instance = -1; // -1: every instance
    juce::String name, text;
};

struct Options
{
    juce::String modulePath;
    int instances = 1;
    double rate = 48000.0;
    int block = 512;
    int channels = 2;
    juce::int64 start = 0;
    int blocks = 100;
    bool stopped = false;
    bool noPosition = false;
    std::vector<ParamSetting> params;
    juce::String signal = "impulse";
    float amplitude = 1.0f;
    juce::int64 impulseAt = 0;
    juce::int64 impulseEvery = 0;
    juce::int64 nonFiniteAt = -1;
    double freq = 1000.0;
    int seed = 1;
    bool realtime = false;
    juce::String outPath;
    bool wait = false;
};

int usage (const juce::String& message)
{
    std::cerr << "tavi_vst3_runner: " << message << "\n"
              << "usage: tavi_vst3_runner --module PATH [--instances N] [--rate SR] [--block B]\n"
                 "       [--channels 1|2] [--start POS] [--blocks COUNT] [--stopped] [--no-position]\n"
                 "       [--param [I:]NAME=TEXT]... [--signal impulse|noise|sine|silence]\n"
                 "       [--amplitude A] [--impulse-at K] [--impulse-every K] [--freq HZ] [--seed S]\n"
                 "       [--nonfinite-at K]\n"
                 "       [--realtime] [--out PATH] [--wait]\n";
    return 2;
}

bool parse (int argc, char** argv, Options& o, juce::String& error)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        auto value = [&]() -> juce::String
        {
            if (i + 1 >= argc)
            {
                error = arg + " needs a value";
                return {};
            }
            return juce::String (argv[++i]);
        };

        if (arg == "--module") o.modulePath = value();
        else if (arg == "--instances") o.instances = value().getIntValue();
        else if (arg == "--rate") o.rate = value().getDoubleValue();
        else if (arg == "--block") o.block = value().getIntValue();
        else if (arg == "--channels") o.channels = value().getIntValue();
        else if (arg == "--start") o.start = value().getLargeIntValue();
        else if (arg == "--blocks") o.blocks = value().getIntValue();
        else if (arg == "--stopped") o.stopped = true;
        else if (arg == "--no-position") o.noPosition = true;
        else if (arg == "--param")
        {
            auto spec = value();
            ParamSetting s;
            const int colon = spec.indexOfChar (':');
            const int equals = spec.indexOfChar ('=');
            if (colon > 0 && colon < equals && spec.substring (0, colon).containsOnly ("0123456789"))
            {
                s.instance = spec.substring (0, colon).getIntValue();
                spec = spec.substring (colon + 1);
            }
            const int eq = spec.indexOfChar ('=');
            if (eq <= 0)
            {
                error = "bad --param " + spec;
                return false;
            }
            s.name = spec.substring (0, eq);
            s.text = spec.substring (eq + 1);
            o.params.push_back (s);
        }
        else if (arg == "--signal") o.signal = value();
        else if (arg == "--amplitude") o.amplitude = value().getFloatValue();
        else if (arg == "--impulse-at") o.impulseAt = value().getLargeIntValue();
        else if (arg == "--impulse-every") o.impulseEvery = value().getLargeIntValue();
        else if (arg == "--nonfinite-at") o.nonFiniteAt = value().getLargeIntValue();
        else if (arg == "--freq") o.freq = value().getDoubleValue();
        else if (arg == "--seed") o.seed = value().getIntValue();
        else if (arg == "--realtime") o.realtime = true;
        else if (arg == "--out") o.outPath = value();
        else if (arg == "--wait") o.wait = true;
        else
        {
            error = "unknown option " + arg;
            return false;
        }
        if (error.isNotEmpty())
            return false;
    }

    if (o.modulePath.isEmpty()) error = "--module is required";
    else if (o.instances < 1) error = "--instances must be at least 1";
    else if (o.rate <= 0.0) error = "--rate must be positive";
    else if (o.block < 1) error = "--block must be at least 1";
    else if (o.channels != 1 && o.channels != 2) error = "--channels must be 1 or 2";
    else if (o.blocks < 0) error = "--blocks must not be negative";
    else if (o.signal != "impulse" && o.signal != "noise" && o.signal != "sine" && o.signal != "silence")
        error = "unknown signal " + o.signal;
    return error.isEmpty();
}

// Fills one block of the scripted signal; `played` counts samples since the first block.
void fillSignal (const Options& o, juce::AudioBuffer<float>& buffer, juce::int64 played, juce::Random& random)
{
    buffer.clear();
    const int n = buffer.getNumSamples();
    for (int i = 0; i < n; ++i)
    {
        const juce::int64 k = played + i;
        float v = 0.0f;
        if (o.signal == "impulse")
        {
            const juce::int64 rel = k - o.impulseAt;
            if (rel == 0 || (rel > 0 && o.impulseEvery > 0 && rel % o.impulseEvery == 0))
                v = o.amplitude;
        }
        else if (o.signal == "noise")
            v = o.amplitude * (random.nextFloat() * 2.0f - 1.0f);
        else if (o.signal == "sine")
            v = o.amplitude * static_cast<float> (std::sin (juce::MathConstants<double>::twoPi * o.freq * static_cast<double> (k) / o.rate));

        if (o.nonFiniteAt >= 0 && k >= o.nonFiniteAt && k < o.nonFiniteAt + 3)
        {
            const float nonFinite[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                        -std::numeric_limits<float>::infinity() };
            v = nonFinite[k - o.nonFiniteAt];
        }

        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.setSample (ch, i, v);
    }
}
} // namespace

int main (int argc, char** argv)
{
    Options o;
    juce::String error;
    if (! parse (argc, argv, o, error))
        return usage (error);

    // Ends JUCE after the plug-ins below are gone, whichever way main returns.
    struct HostSession
    {
        HostSession() { tavihost::initialiseHost(); }
        ~HostSession() { tavihost::shutdownHost(); }
    } session;

    std::vector<std::unique_ptr<tavihost::HostedPlugin>> plugins;
    for (int i = 0; i < o.instances; ++i)
    {
        auto hosted = tavihost::HostedPlugin::load (o.modulePath, error, o.rate, o.block);
        if (hosted == nullptr)
        {
            std::cerr << "tavi_vst3_runner: " << error << "\n";
            return 3;
        }
        if (! hosted->setChannels (o.channels))
        {
            std::cerr << "tavi_vst3_runner: the plug-in refuses " << o.channels << " channel(s)\n";
            return 3;
        }
        for (const auto& s : o.params)
            if ((s.instance < 0 || s.instance == i) && ! hosted->setParameterFromText (s.name, s.text))
            {
                std::cerr << "tavi_vst3_runner: no parameter named " << s.name << "\n";
                return 3;
            }

        if (o.noPosition)
            hosted->playHead().setNoPosition();
        else
            hosted->playHead().setTimeline (o.start, ! o.stopped);

        hosted->prepare (o.rate, o.block);
        plugins.push_back (std::move (hosted));
    }

    std::cout << "READY instances=" << o.instances << " latency=" << plugins[0]->latencySamples()
              << " tail=" << plugins[0]->tailSeconds() << " name=" << plugins[0]->instance().getName()
              << std::endl;

    const int total = o.blocks * o.block;
    std::vector<juce::AudioBuffer<float>> outputs;
    if (o.outPath.isNotEmpty())
        for (int i = 0; i < o.instances; ++i)
            outputs.emplace_back (o.channels, total);

    std::vector<juce::Random> randoms;
    for (int i = 0; i < o.instances; ++i)
        randoms.emplace_back (static_cast<juce::int64> (o.seed + i));

    juce::AudioBuffer<float> block (o.channels, o.block);
    const auto blockDuration = std::chrono::duration<double> (static_cast<double> (o.block) / o.rate);
    auto due = std::chrono::steady_clock::now();

    for (int b = 0; b < o.blocks; ++b)
    {
        const juce::int64 played = static_cast<juce::int64> (b) * o.block;
        for (int i = 0; i < o.instances; ++i)
        {
            fillSignal (o, block, played, randoms[static_cast<size_t> (i)]);
            plugins[static_cast<size_t> (i)]->process (block);
            if (! outputs.empty())
                for (int ch = 0; ch < o.channels; ++ch)
                    outputs[static_cast<size_t> (i)].copyFrom (ch, static_cast<int> (played), block, ch, 0, o.block);
        }

        if (o.realtime)
        {
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (blockDuration);
            std::this_thread::sleep_until (due);
        }
    }

    const auto& head = plugins[0]->playHead();
    std::cout << "PLAYED blocks=" << o.blocks << " end=" << (head.hasPosition() ? head.timeInSamples() : -1)
              << std::endl;

    for (size_t i = 0; i < outputs.size(); ++i)
    {
        const juce::String path = o.instances == 1 ? o.outPath : o.outPath + "." + juce::String (static_cast<int> (i));
        if (! tavihost::writeRawFloats (juce::File (path), outputs[i]))
        {
            std::cerr << "tavi_vst3_runner: cannot write " << path << "\n";
            return 4;
        }
    }

    if (o.wait)
    {
        std::string line;
        while (std::getline (std::cin, line))
            if (line == "quit")
                break;
    }

    plugins.clear();
    return 0;
}

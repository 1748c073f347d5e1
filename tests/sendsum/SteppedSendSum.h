#pragma once

// A Send in a runner process of its own, driven block by block, and a Sum hosted in this process,
// both on the test bus: each host cycle runs the Send's commands before the Sum's block or after
// it, as a host's graph may. The Sum's pre-delay is 0, so that its reads of the bus line up with
// the blocks. Consumers also need the CLAP test host's include directories and the runner's and
// modules' paths (TAVI_SEND_STEP_RUNNER, TAVI_SEND_VST3, TAVI_SUM_VST3, TAVI_SEND_CLAP,
// TAVI_SUM_CLAP).

#include "BusTestSupport.h"
#include "ChildProcess.h"
#include "ClapTestHost.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace steppedsendsum
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 512;

enum class Format { vst3, clap };
enum class Order { sendFirst, sumFirst };

// What breaks the Send's run of positions in a test, in the format, and in the order of the two
// plug-ins in every host cycle.
enum class Event { stopAndJump, hostStopsCallingTheSend, deactivateAndActivate, newInstanceOnTheSlot, longHostBlock };

struct Case
{
    Format format;
    Event event;
    Order order;
};

inline std::string nameOf (const testing::TestParamInfo<Case>& info)
{
    const char* events[] = { "StopAndJump", "HostStopsCallingTheSend", "DeactivateAndActivate", "NewInstanceOnTheSlot",
                             "LongHostBlock" };
    return std::string (info.param.format == Format::vst3 ? "Vst3_" : "Clap_") + events[(int) info.param.event]
         + (info.param.order == Order::sendFirst ? "_SendFirst" : "_SumFirst");
}

// One host cycle: what the Send is told (nothing: the host does not call it), then the Sum's
// block, or the other way round.
struct Step
{
    std::vector<std::string> send;
    int64_t sumPosition;
    bool playing;
    bool afterEvent;
};

// The runner's command for one Send block.
inline std::string play (int64_t position, const char* signal, bool playing = true, int length = kBlock)
{
    return "play " + std::to_string (position) + " " + signal + (playing ? " 1 " : " 0 ") + std::to_string (length);
}

// The Sum, hosted in this process.
class Sum
{
public:
    virtual ~Sum() = default;
    virtual void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) = 0;
};

class Vst3Sum : public Sum
{
public:
    Vst3Sum()
    {
        juce::String error;
        hosted = tavihost::HostedPlugin::load (TAVI_SUM_VST3, error, kRate, kBlock);
        if (hosted == nullptr || ! hosted->setChannels (2) || ! hosted->setParameterFromText ("Max Pre-Delay", "0"))
        {
            hosted.reset();
            return;
        }
        hosted->prepare (kRate, kBlock);
    }

    bool loaded() const { return hosted != nullptr; }

    void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) override
    {
        float* data[2] = { channels[0].data(), channels[1].data() };
        juce::AudioBuffer<float> view (data, 2, kBlock);
        hosted->playHead().setTimeline (position, playing);
        hosted->process (view);
    }

private:
    std::unique_ptr<tavihost::HostedPlugin> hosted;
};

class ClapSum : public Sum
{
public:
    ClapSum() : host (module())
    {
        if (host.plugin == nullptr)
            return;
        for (const auto& info : host.parameterInfos())
            if (std::string (info.name) == "Max Pre-Delay")
                host.queueParameter (info.id, 0.0);
        ok = host.queued.size() == 1 && host.activate (kRate, kBlock);
    }

    bool loaded() const { return ok; }

    void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) override
    {
        host.process (channels, claptest::Transport { (double) position / kRate, playing });
    }

private:
    static const claptest::ClapModule& module()
    {
        static claptest::ClapModule m (TAVI_SUM_CLAP);
        return m;
    }

    claptest::ClapTestHost host;
    bool ok = false;
};

// The Send's runner process.
class SendRunner
{
public:
    explicit SendRunner (Format format)
        : child ({ TAVI_SEND_STEP_RUNNER, "--format", format == Format::vst3 ? "vst3" : "clap", "--module",
                   format == Format::vst3 ? TAVI_SEND_VST3 : TAVI_SEND_CLAP, "--block", std::to_string (kBlock) })
    {
        ready = child.readLine() == "READY";
    }

    ~SendRunner()
    {
        child.writeLine ("quit");
        child.closeInput();
        child.wait();
    }

    bool command (const std::string& line)
    {
        child.writeLine (line);
        return child.readLine() == "OK";
    }

    bool ready = false;

private:
    tavitest::ChildProcess child;
};

struct Run
{
    std::vector<float> left, right; // the Sum's output, block after block
    size_t eventSample = 0;         // where the first cycle marked afterEvent begins
};

// Plays a script through a new Sum here and a new Send in a runner process.
inline Run playScript (Format format, Order order, const std::vector<Step>& steps)
{
    Run run;
    if (tavitest::freshBus() == nullptr)
    {
        ADD_FAILURE() << "no test bus";
        return run;
    }

    std::unique_ptr<Sum> sum;
    if (format == Format::vst3)
    {
        auto s = std::make_unique<Vst3Sum>();
        if (s->loaded())
            sum = std::move (s);
    }
    else
    {
        auto s = std::make_unique<ClapSum>();
        if (s->loaded())
            sum = std::move (s);
    }
    if (sum == nullptr)
    {
        ADD_FAILURE() << "the Sum could not be hosted";
        return run;
    }

    SendRunner send (format);
    if (! send.ready)
    {
        ADD_FAILURE() << "the Send runner did not start";
        return run;
    }

    std::vector<std::vector<float>> channels (2, std::vector<float> (kBlock));
    for (const auto& step : steps)
    {
        auto runSend = [&]
        {
            for (const auto& c : step.send)
                if (! send.command (c))
                {
                    ADD_FAILURE() << "the Send runner did not complete: " << c;
                    return false;
                }
            return true;
        };

        if (step.afterEvent && run.eventSample == 0)
            run.eventSample = run.left.size();
        if (order == Order::sendFirst && ! runSend())
            return run;
        std::fill (channels[0].begin(), channels[0].end(), 0.0f);
        std::fill (channels[1].begin(), channels[1].end(), 0.0f);
        sum->process (channels, step.sumPosition, step.playing);
        run.left.insert (run.left.end(), channels[0].begin(), channels[0].end());
        run.right.insert (run.right.end(), channels[1].begin(), channels[1].end());
        if (order == Order::sumFirst && ! runSend())
            return run;
    }
    return run;
}

// RMS of both channels over samples [from, to).
inline double rms (const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to)
{
    double sum = 0.0;
    for (size_t k = from; k < to; ++k)
        sum += (double) l[k] * l[k] + (double) r[k] * r[k];
    return std::sqrt (sum / (2.0 * (double) std::max<size_t> (to - from, 1)));
}

inline double rmsDb (const std::vector<float>& l, const std::vector<float>& r, size_t from, size_t to)
{
    const double level = rms (l, r, from, to);
    return level > 0.0 ? 20.0 * std::log10 (level) : -200.0;
}

// A case's run and its reference: the same script, but for what the case tests at its event.
struct RunAndReference
{
    Run heard, reference;
};

// Plays a case's script (script (event, false)) and its reference (script (event, true)). The two
// must line up: the same length and the same event, past the start (else a failure is recorded).
template <typename Script>
RunAndReference playWithReference (const Case& c, Script script)
{
    RunAndReference runs { playScript (c.format, c.order, script (c.event, false)),
                           playScript (c.format, c.order, script (c.event, true)) };
    EXPECT_EQ (runs.heard.left.size(), runs.reference.left.size());
    EXPECT_EQ (runs.heard.eventSample, runs.reference.eventSample);
    EXPECT_GT (runs.heard.eventSample, 0u);
    return runs;
}
} // namespace steppedsendsum

// What a loaded module costs its process while nothing happens: one instance, no editor, no audio
// calls, in a process of its own (tavi_idle_probe), watched for two seconds after a settling one.
// Per plug-in and format:
//   wakeups_per_s   context switches of the whole process per second
//   cpu_percent     its CPU time, in percent of one core
// A VST3 module runs its messages on a thread of its own while the host sleeps; a CLAP module on
// the host's main loop, which fires the module's timers at their periods, as a host does.

#include "IdleProbeRun.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

namespace
{
constexpr double kWatchedSeconds = 2.0;

void idleModule (benchmark::State& state, const std::string& format, const std::string& module)
{
    idleprobe::IdleFigures figures;
    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        idleprobe::ProbeRun run;
        const auto measured = idleprobe::measureIdleModule (format, module, kWatchedSeconds, &run);
        if (! measured)
        {
            state.SkipWithError (("the idle probe did not run:\n" + run.text()).c_str());
            return;
        }
        figures = *measured;
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
    }
    state.counters["wakeups_per_s"] = figures.wakeupsPerSecond;
    state.counters["cpu_percent"] = figures.cpuPercent;
}

[[maybe_unused]] const bool idleBenchmarksRegistered = []
{
    struct Case
    {
        const char* name;
        const char* format;
        const char* module;
    };
    static const Case cases[] = { { "Idle/vst3/send", "vst3", TAVI_SEND_VST3 }, { "Idle/vst3/sum", "vst3", TAVI_SUM_VST3 },
                                  { "Idle/clap/send", "clap", TAVI_SEND_CLAP }, { "Idle/clap/sum", "clap", TAVI_SUM_CLAP } };
    for (const auto& c : cases)
        benchmark::RegisterBenchmark (c.name, [&c] (benchmark::State& s) { idleModule (s, c.format, c.module); })
            ->Iterations (1)
            ->UseManualTime()
            ->Unit (benchmark::kSecond);
    return true;
}();
} // namespace

// Worst blocks, not average ones: a Send module plays into a Sum module at 64-sample blocks, each
// run in a fresh process (tavi_realtime_probe), as when the user first presses play. Per plug-in
// and format the row shows, as the median over the runs:
//   first_us   the slowest of the first 20 blocks
//   median_us  the median block after them
//   p99_us     the 99th percentile block after them
//   first_x, p99_x   the first two divided by the median, so that a regression shows as a ratio.

#include "ChildProcess.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <vector>

namespace
{
constexpr int kBlock = 64;
constexpr int kSteadyBlocks = 20000;
constexpr int kRuns = 5;

struct Figures
{
    double firstWorst = 0, median = 0, p99 = 0;
};

// Parses "<name> first <20 values> steady <median> <p99> <max>" (nanoseconds).
bool parse (const std::string& line, const std::string& name, Figures& out)
{
    std::istringstream in (line);
    std::string word;
    if (! (in >> word) || word != name || ! (in >> word) || word != "first")
        return false;
    double value = 0;
    out.firstWorst = 0;
    while (in >> value)
        out.firstWorst = std::max (out.firstWorst, value);
    in.clear();
    if (! (in >> word) || word != "steady" || ! (in >> out.median >> out.p99))
        return false;
    return true;
}

double medianOf (std::vector<double> v)
{
    std::sort (v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

void realtimeBlocks (benchmark::State& state, const std::string& format, const std::string& plugin)
{
    const std::string sendModule = format == "vst3" ? TAVI_SEND_VST3 : TAVI_SEND_CLAP;
    const std::string sumModule = format == "vst3" ? TAVI_SUM_VST3 : TAVI_SUM_CLAP;
    std::vector<double> first, median, p99;

    for (auto _ : state)
    {
        const auto start = std::chrono::steady_clock::now();
        tavitest::ChildProcess probe ({ TAVI_REALTIME_PROBE, format, sendModule, sumModule,
                                        std::to_string (kBlock), std::to_string (kSteadyBlocks) });
        Figures f;
        bool found = false;
        for (auto line = probe.readLine(); ! line.empty(); line = probe.readLine())
            found = parse (line, plugin, f) || found;
        const int status = probe.wait();
        if (! found || status != 0)
        {
            state.SkipWithError ("the probe did not run");
            return;
        }
        state.SetIterationTime (std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count());
        first.push_back (f.firstWorst * 1.0e-3);
        median.push_back (f.median * 1.0e-3);
        p99.push_back (f.p99 * 1.0e-3);
    }

    const double m = medianOf (median);
    state.counters["first_us"] = medianOf (first);
    state.counters["median_us"] = m;
    state.counters["p99_us"] = medianOf (p99);
    state.counters["first_x"] = m > 0 ? medianOf (first) / m : 0;
    state.counters["p99_x"] = m > 0 ? medianOf (p99) / m : 0;
}

[[maybe_unused]] const bool realtimeBenchmarksRegistered = []
{
    for (const char* format : { "vst3", "clap" })
        for (const char* plugin : { "send", "sum" })
            benchmark::RegisterBenchmark ((std::string ("Realtime/") + format + "/" + plugin + "/Block64").c_str(),
                                          [format, plugin] (benchmark::State& s) { realtimeBlocks (s, format, plugin); })
                ->Iterations (kRuns)
                ->UseManualTime()
                ->Unit (benchmark::kMillisecond);
    return true;
}();
} // namespace

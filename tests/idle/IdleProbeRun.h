#pragma once

// Runs tavi_idle_probe (IdleProbe.cpp) in a process of its own and reads what it printed. A probe
// that has not finished within the given time is killed: that is a hang, not a slow machine.

#include "ChildProcess.h"

#include <cstdio>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace idleprobe
{
struct ProbeRun
{
    int exitCode = -1; // tavitest::ChildProcess::kTimedOut when it was killed
    std::vector<std::string> lines;

    std::string text() const
    {
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        return all;
    }

    // The lines that start with the tag, each as its key=value fields.
    std::vector<std::map<std::string, std::string>> records (const std::string& tag) const
    {
        std::vector<std::map<std::string, std::string>> found;
        for (const auto& line : lines)
        {
            std::istringstream in (line);
            std::string word;
            if (! (in >> word) || word != tag)
                continue;
            std::map<std::string, std::string> fields;
            while (in >> word)
                if (const auto eq = word.find ('='); eq != std::string::npos)
                    fields[word.substr (0, eq)] = word.substr (eq + 1);
            found.push_back (fields);
        }
        return found;
    }
};

inline ProbeRun runProbe (std::vector<std::string> args, int timeoutMs)
{
    args.insert (args.begin(), TAVI_IDLE_PROBE);
    tavitest::ChildProcess probe (args);
    ProbeRun run;
    run.exitCode = probe.waitFor (timeoutMs);
    for (auto line = probe.readLine(); ! line.empty(); line = probe.readLine())
        run.lines.push_back (line);
    return run;
}

// What one idle module costs its process: context switches per second and percent of one core.
struct IdleFigures
{
    double wakeupsPerSecond = 0.0;
    double cpuPercent = 0.0;
};

inline std::optional<IdleFigures> idleFigures (const ProbeRun& run)
{
    const auto found = run.records ("IDLE");
    if (found.size() != 1 || found[0].count ("wakeups_per_second") == 0 || found[0].count ("cpu_percent") == 0)
        return std::nullopt;
    return IdleFigures { std::stod (found[0].at ("wakeups_per_second")), std::stod (found[0].at ("cpu_percent")) };
}

// Loads one module of the format ("vst3" or "clap") in a probe and watches it idle for `seconds`.
inline std::optional<IdleFigures> measureIdleModule (const std::string& format, const std::string& module,
                                                     double seconds, ProbeRun* runOut = nullptr)
{
    auto run = runProbe ({ "idle", format, module, std::to_string (seconds) }, 60000 + (int) (seconds * 1000.0));
    auto figures = run.exitCode == 0 ? idleFigures (run) : std::nullopt;
    if (runOut != nullptr)
        *runOut = std::move (run);
    return figures;
}
} // namespace idleprobe

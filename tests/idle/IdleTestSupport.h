#pragma once

// What the idle tests share: the modules, the wakeups an idle module may cost and the time
// beyond which a probe has hung.

#include "BothVst3Modules.h"
#include "IdleProbeRun.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace idletest
{
using idleprobe::ProbeRun;

using Module = tavihost::Vst3Module;
inline constexpr const auto& kModules = tavihost::kBothModules;
inline constexpr auto moduleName = tavihost::moduleLabel;

// An idle module, editors closed, wakes its process at most this often. Its CPU time, which
// follows from its wakeups and the machine, is recorded with the result and reported by the
// benchmarks (Idle/...); a test asserts no CPU time.
constexpr double kMaxWakeupsPerSecond = 100.0;
constexpr double kWatchedSeconds = 2.0;

// Far beyond what any of these runs takes on a loaded machine; reached only by a hang.
constexpr int kHangMs = 120000;

inline void expectIdleWithinGoal (const ProbeRun& run)
{
    const auto figures = idleprobe::idleFigures (run);
    ASSERT_TRUE (figures.has_value()) << run.text();
    ::testing::Test::RecordProperty ("wakeupsPerSecond", std::to_string (figures->wakeupsPerSecond));
    ::testing::Test::RecordProperty ("cpuPercent", std::to_string (figures->cpuPercent));
    EXPECT_LE (figures->wakeupsPerSecond, kMaxWakeupsPerSecond) << run.text();
}
} // namespace idletest

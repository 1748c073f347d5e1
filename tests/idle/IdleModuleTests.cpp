// A loaded VST3 module costs its process next to nothing while nothing happens: its own message
// thread sleeps until there is work, instead of polling every millisecond. That thread must still start and stop as
// before when the module is loaded and unloaded. Every case runs tavi_idle_probe in a process of
// its own; one that does not finish within a generous time has hung.

#include "IdleTestSupport.h"

namespace
{
using namespace idletest;

class IdleVst3Module : public ::testing::TestWithParam<Module>
{
};

TEST_P (IdleVst3Module, WakesItsProcessAtMost100TimesASecond)
{
    ProbeRun run;
    idleprobe::measureIdleModule ("vst3", GetParam().bundle, kWatchedSeconds, &run);
    ASSERT_EQ (run.exitCode, 0) << run.text();
    expectIdleWithinGoal (run);
}

class Vst3MessageThread : public ::testing::TestWithParam<Module>
{
};

// Each load starts the module's message thread and each unload ends it; a stop that waited for
// a message that never comes would hang here.
TEST_P (Vst3MessageThread, StartsWithEveryLoadAndEndsWithEveryUnload)
{
    constexpr int kCycles = 20;
    const auto run = idleprobe::runProbe ({ "cycles", GetParam().bundle, std::to_string (kCycles) }, kHangMs);
    ASSERT_NE (run.exitCode, tavitest::ChildProcess::kTimedOut) << "load and unload hung\n" << run.text();
    ASSERT_EQ (run.exitCode, 0) << run.text();

    const auto cycles = run.records ("CYCLE");
    ASSERT_EQ (cycles.size(), (size_t) kCycles) << run.text();
    for (const auto& c : cycles)
    {
        EXPECT_EQ (c.at ("loaded"), "1") << "cycle " << c.at ("index") << "\n" << run.text();
        EXPECT_EQ (c.at ("unloaded"), "0") << "cycle " << c.at ("index") << "\n" << run.text();
    }
}

INSTANTIATE_TEST_SUITE_P (Modules, IdleVst3Module, ::testing::ValuesIn (kModules), moduleName);
INSTANTIATE_TEST_SUITE_P (Modules, Vst3MessageThread, ::testing::ValuesIn (kModules), moduleName);
} // namespace

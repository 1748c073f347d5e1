// The message thread of a VST3 module and an editor: the editor's host run loop takes the module's
// messages over, and hands them back when it closes. Under the virtual display, alone (it reads
// the screen), in a process of its own that must finish within a generous time.

#include "IdleTestSupport.h"

#include <cstdlib>

namespace
{
using namespace idletest;

class Vst3MessageThreadAndEditor : public ::testing::TestWithParam<Module>
{
};

// An editor's host run loop takes the module's messages over: the module's own thread ends and
// the editor paints from the host's loop. Closed, the editor hands them back to a new thread of
// the module's, which then idles as before. Twice, so that the handing back is no one-off.
TEST_P (Vst3MessageThreadAndEditor, EndsWhileTheEditorUsesTheHostRunLoopAndStartsAgainWhenItCloses)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";

    const auto run = idleprobe::runProbe ({ "editor", GetParam().bundle, std::to_string (kWatchedSeconds) }, kHangMs);
    ASSERT_NE (run.exitCode, tavitest::ChildProcess::kTimedOut) << "the editor hung\n" << run.text();
    ASSERT_EQ (run.exitCode, 0) << run.text();

    const auto stages = run.records ("EDITOR");
    ASSERT_EQ (stages.size(), 5u) << run.text();
    struct Expected
    {
        const char* stage;
        const char* messageThreads;
        bool painted;
    };
    const Expected expected[] = { { "loaded", "1", false }, { "open", "0", true }, { "closed", "1", false },
                                  { "reopen", "0", true }, { "reclosed", "1", false } };
    for (size_t i = 0; i < stages.size(); ++i)
    {
        EXPECT_EQ (stages[i].at ("stage"), expected[i].stage) << run.text();
        EXPECT_EQ (stages[i].at ("message_threads"), expected[i].messageThreads)
            << "at " << expected[i].stage << "\n" << run.text();
        if (expected[i].painted)
            EXPECT_GE (std::stoi (stages[i].at ("colours")), 32)
                << "the editor did not paint at " << expected[i].stage << "\n" << run.text();
    }
    expectIdleWithinGoal (run);
}

INSTANTIATE_TEST_SUITE_P (Modules, Vst3MessageThreadAndEditor, ::testing::ValuesIn (kModules), moduleName);
} // namespace

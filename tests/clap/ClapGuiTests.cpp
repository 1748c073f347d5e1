// The CLAP gui extension: a plug-in editor embedded into a host's X11 window (needs a display;
// the test command provides one through Xvfb).

#include "ClapProbe.h"
#include "ClapTestHost.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "X11HostWindow.h"

using namespace claptest;

namespace
{
ClapModule& probeModule()
{
    static ClapModule module (TAVI_PROBE_CLAP_MODULE);
    return module;
}

void pump (ClapTestHost& host, int milliseconds)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
    while (std::chrono::steady_clock::now() < end)
    {
        host.runMainLoop();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

// The message loop runs on the host's timer alone or on its timer and file descriptors.
class ClapGui : public ::testing::TestWithParam<bool>
{
protected:
    void SetUp() override
    {
        if (! HostWindow::displayExpected())
            GTEST_SKIP() << "no X display";
        ASSERT_NE (window.display, nullptr) << "the X display refused the connection";
        ASSERT_TRUE (probeModule().loaded()) << probeModule().error;
        host = std::make_unique<ClapTestHost> (probeModule(), ClapTestHost::Options { true, GetParam() });
        ASSERT_NE (host->plugin, nullptr);
    }

    HostWindow window;
    std::unique_ptr<ClapTestHost> host;
};
} // namespace

TEST_P (ClapGui, EditorOpensInTheHostWindowAndClosesWithoutLeaks)
{
    const auto* gui = host->gui();
    const auto parent = window.clapWindow();

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        ASSERT_TRUE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_FALSE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false)); // one editor at a time
        EXPECT_EQ (probe().liveEditors.load(), 1);
        EXPECT_TRUE (gui->set_scale (host->plugin, 1.0));

        uint32_t w = 0, h = 0;
        ASSERT_TRUE (gui->get_size (host->plugin, &w, &h));
        EXPECT_EQ (w, 320u);
        EXPECT_EQ (h, 240u);
        EXPECT_FALSE (gui->set_size (host->plugin, 500, 500)); // not resizable
        EXPECT_TRUE (gui->set_size (host->plugin, 320, 240));

        const int paintsBefore = probe().editorPaints;
        ASSERT_TRUE (gui->set_parent (host->plugin, &parent));
        ASSERT_TRUE (gui->show (host->plugin));
        pump (*host, 300);
        EXPECT_EQ (window.childCount(), 1);
        EXPECT_GT (probe().editorPaints.load(), paintsBefore) << "the editor never painted";

        EXPECT_TRUE (gui->hide (host->plugin));
        pump (*host, 50);
        gui->destroy (host->plugin);
        pump (*host, 50);
        EXPECT_EQ (probe().liveEditors.load(), 0);
        EXPECT_EQ (window.childCount(), 0);
    }

    uint32_t w = 0, h = 0;
    EXPECT_FALSE (gui->get_size (host->plugin, &w, &h));
    EXPECT_FALSE (gui->show (host->plugin));
    EXPECT_EQ (xErrors, 0);
}

TEST_P (ClapGui, EditorResizingItselfAsksTheHost)
{
    const auto* gui = host->gui();
    const auto parent = window.clapWindow();
    ASSERT_TRUE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->set_parent (host->plugin, &parent));
    ASSERT_TRUE (gui->show (host->plugin));
    pump (*host, 50);

    ASSERT_TRUE (probe().resizeEditor);
    probe().resizeEditor (400, 300);
    ASSERT_EQ (host->resizeRequests.size(), 1u);
    EXPECT_EQ (host->resizeRequests[0], std::make_pair (400u, 300u));

    uint32_t w = 0, h = 0;
    ASSERT_TRUE (gui->get_size (host->plugin, &w, &h));
    EXPECT_EQ (w, 400u);
    EXPECT_EQ (h, 300u);

    // A host scale enlarges the editor by the factor.
    EXPECT_TRUE (gui->set_scale (host->plugin, 1.5));
    ASSERT_TRUE (gui->get_size (host->plugin, &w, &h));
    EXPECT_EQ (w, 600u);
    EXPECT_EQ (h, 450u);
    EXPECT_FALSE (gui->set_scale (host->plugin, 0.0));

    gui->destroy (host->plugin);
    EXPECT_EQ (probe().liveEditors.load(), 0);
}

TEST_P (ClapGui, DestroyingThePluginWithItsEditorOpenFreesBoth)
{
    const auto* gui = host->gui();
    const auto parent = window.clapWindow();
    ASSERT_TRUE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
    ASSERT_TRUE (gui->set_parent (host->plugin, &parent));
    pump (*host, 50);

    const int processors = probe().liveProcessors;
    host->destroy();
    EXPECT_EQ (probe().liveEditors.load(), 0);
    EXPECT_EQ (probe().liveProcessors.load(), processors - 1);
    EXPECT_EQ (window.childCount(), 0);
}

INSTANTIATE_TEST_SUITE_P (HostLoops, ClapGui, ::testing::Values (true, false),
                          [] (const auto& info) { return info.param ? "TimerAndFds" : "TimerOnly"; });

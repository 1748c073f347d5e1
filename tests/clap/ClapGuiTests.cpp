// The CLAP gui extension: a plug-in editor embedded into a host's X11 window (needs a display;
// the test command provides one through Xvfb).

#include "AllocationCounter.h"
#include "ClapProbe.h"
#include "ClapTestHost.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

#include "X11HostWindow.h"

using namespace claptest;

namespace
{
constexpr clap_id kGain = 3165055; // "gain"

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

// Pumps the host's loop until the condition holds or two seconds pass.
template <typename Condition>
bool pumpUntil (ClapTestHost& host, Condition condition)
{
    for (int i = 0; i < 400 && ! condition(); ++i)
    {
        host.runMainLoop();
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    return condition();
}

std::pair<uint32_t, uint32_t> guiSize (const ClapTestHost& host)
{
    uint32_t w = 0, h = 0;
    EXPECT_TRUE (host.gui()->get_size (host.plugin, &w, &h));
    return { w, h };
}

// Opens the editor the way a host does: create, scale, size, parent, show.
void open (ClapTestHost& h, const HostWindow& into)
{
    const auto* gui = h.gui();
    const auto parent = into.clapWindow();
    ASSERT_TRUE (gui->create (h.plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui->set_scale (h.plugin, 1.0));
    EXPECT_FALSE (gui->can_resize (h.plugin));
    (void) guiSize (h);
    ASSERT_TRUE (gui->set_parent (h.plugin, &parent));
    ASSERT_TRUE (gui->show (h.plugin));
    pump (h, 100);
}

// The periods of the timers registered with these hosts.
std::vector<uint32_t> timerPeriods (const std::vector<const ClapTestHost*>& hosts)
{
    std::vector<uint32_t> all;
    for (const auto* h : hosts)
        for (const auto& [id, period] : h->timers)
            all.push_back (period);
    return all;
}

// What the host offers to run JUCE's message loop on.
struct HostLoop
{
    const char* name;
    bool timers, fds;
};

class ClapGui : public ::testing::TestWithParam<HostLoop>
{
protected:
    void SetUp() override
    {
        if (! HostWindow::displayExpected())
            GTEST_SKIP() << "no X display";
        ASSERT_NE (window.display, nullptr) << "the X display refused the connection";
        ASSERT_TRUE (probeModule().loaded()) << probeModule().error;
        host = makeHost();
        ASSERT_NE (host->plugin, nullptr);
    }

    std::unique_ptr<ClapTestHost> makeHost (bool acceptResize = true) const
    {
        return std::make_unique<ClapTestHost> (probeModule(), ClapTestHost::Options { GetParam().timers, GetParam().fds, acceptResize });
    }

    bool hostRunsTheLoop() const { return GetParam().timers || GetParam().fds; }

    HostWindow window;
    std::unique_ptr<ClapTestHost> host;
};

// The cases that need an editor: hosts that offer something to run the message loop on.
class ClapEditorGui : public ClapGui
{
};

void PrintTo (const HostLoop& loop, std::ostream* out) { *out << loop.name; }
} // namespace

TEST_P (ClapGui, EditorOpensResizesEditsClosesAndOpensAgain)
{
    const auto* gui = host->gui();
    EXPECT_TRUE (gui->is_api_supported (host->plugin, CLAP_WINDOW_API_X11, false));

    if (! hostRunsTheLoop())
    {
        // Nothing to run the editor on: no editor, and the host's own controls work.
        EXPECT_FALSE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
        EXPECT_EQ (probe().liveEditors.load(), 0);
        host->queueParameter (kGain, -6.0);
        host->flush();
        EXPECT_DOUBLE_EQ (*host->value (kGain), -6.0);
        EXPECT_TRUE (host->threadViolations().empty());
        return;
    }

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE (round);
        open (*host, window);
        EXPECT_FALSE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false)); // one editor at a time
        EXPECT_EQ (probe().liveEditors.load(), 1);
        EXPECT_EQ (window.childCount(), 1);
        EXPECT_EQ (guiSize (*host), std::make_pair (320u, 240u));
        EXPECT_FALSE (gui->set_size (host->plugin, 500, 500)); // the host cannot resize it
        EXPECT_TRUE (gui->set_size (host->plugin, 320, 240));
        EXPECT_TRUE (host->resizeRequests.empty()) << "the host sized the editor itself";

        // The editor's own three sizes: the host is asked to follow each.
        const std::pair<uint32_t, uint32_t> sizes[] = { { 160, 120 }, { 240, 180 }, { 320, 240 } };
        for (const auto& size : sizes)
        {
            ASSERT_TRUE (probe().resizeEditor);
            probe().resizeEditor ((int) size.first, (int) size.second);
            ASSERT_FALSE (host->resizeRequests.empty());
            EXPECT_EQ (host->resizeRequests.back(), size);
            EXPECT_EQ (guiSize (*host), size);
        }
        pump (*host, 50);
        EXPECT_GT (probe().editorPaints.load(), 0) << "the editor never painted";

        // A drag in the editor reaches the host; the host's change reaches the editor.
        host->sent.clear();
        probe().dragGainSlider (-12.0);
        host->flush();
        ASSERT_EQ (host->sent.size(), 3u);
        EXPECT_EQ (host->sent[0].type, CLAP_EVENT_PARAM_GESTURE_BEGIN);
        EXPECT_NEAR (host->sent[1].value, -12.0, 1e-4);
        EXPECT_EQ (host->sent[2].type, CLAP_EVENT_PARAM_GESTURE_END);

        host->queueParameter (kGain, 6.0 - round);
        host->flush();
        EXPECT_TRUE (pumpUntil (*host, [&] { return probe().gainSliderValue() == 6.0 - round; }));
        host->sent.clear();
        host->flush();
        EXPECT_TRUE (host->sent.empty()) << "the host's own change came back to it";

        EXPECT_TRUE (gui->hide (host->plugin));
        gui->destroy (host->plugin);
        pump (*host, 50);
        EXPECT_EQ (probe().liveEditors.load(), 0);
        EXPECT_EQ (window.childCount(), 0);
        host->resizeRequests.clear();
    }

    uint32_t w = 0, h = 0;
    EXPECT_FALSE (gui->get_size (host->plugin, &w, &h));
    EXPECT_FALSE (gui->show (host->plugin));
    EXPECT_EQ (xErrors, 0);
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_P (ClapEditorGui, HostScaleIsNoResizeRequest)
{
    // The host's sequence: create, set_scale, get_size, set_parent. Only the host sizes here.
    const auto* gui = host->gui();
    ASSERT_TRUE (gui->create (host->plugin, CLAP_WINDOW_API_X11, false));
    EXPECT_TRUE (gui->set_scale (host->plugin, 1.5));
    EXPECT_EQ (guiSize (*host), std::make_pair (480u, 360u));
    const auto parent = window.clapWindow();
    ASSERT_TRUE (gui->set_parent (host->plugin, &parent));
    EXPECT_TRUE (gui->set_scale (host->plugin, 2.0));
    EXPECT_EQ (guiSize (*host), std::make_pair (640u, 480u));
    EXPECT_FALSE (gui->set_scale (host->plugin, 0.0));
    EXPECT_TRUE (host->resizeRequests.empty());
    gui->destroy (host->plugin);
}

TEST_P (ClapEditorGui, RefusedResizeFitsTheEditorBackIntoTheHostWindow)
{
    auto refusing = makeHost (false);
    open (*refusing, window);
    probe().resizeEditor (400, 300);
    ASSERT_EQ (refusing->resizeRequests.size(), 1u);
    EXPECT_EQ (guiSize (*refusing), std::make_pair (320u, 240u));
    pump (*refusing, 50);
    EXPECT_EQ (window.childCount(), 1);
    refusing->gui()->destroy (refusing->plugin);
}

TEST_P (ClapEditorGui, ANewParentTakesTheEditor)
{
    HostWindow second;
    ASSERT_NE (second.display, nullptr);
    open (*host, window);
    ASSERT_EQ (window.childCount(), 1);

    const auto parent = second.clapWindow();
    ASSERT_TRUE (host->gui()->set_parent (host->plugin, &parent));
    pump (*host, 100);
    EXPECT_EQ (window.childCount(), 0);
    EXPECT_EQ (second.childCount(), 1);
    host->gui()->destroy (host->plugin);
    pump (*host, 50);
    EXPECT_EQ (second.childCount(), 0);
}

TEST_P (ClapEditorGui, ClosingOneEditorLeavesOtherEditorsMenusOpen)
{
    // Two editors of the module; the newest opens a menu.
    auto other = makeHost();
    HostWindow secondWindow (900, 0);
    open (*other, secondWindow);
    open (*host, window);
    ASSERT_TRUE (probe().openMenu);
    probe().openMenu();
    pump (*host, 100);
    ASSERT_EQ (probe().openMenus(), 1);

    other->gui()->destroy (other->plugin);
    pump (*host, 200);
    EXPECT_EQ (probe().openMenus(), 1) << "another editor's menu was closed";

    host->gui()->destroy (host->plugin);
    pump (*host, 100);
}

TEST_P (ClapEditorGui, HostAutomationWithTheEditorOpenAllocatesNothing)
{
    open (*host, window);
    ASSERT_TRUE (host->activate (48000, 64));
    std::vector<std::vector<float>> block (2, std::vector<float> (64, 0.1f));
    std::vector<std::unique_ptr<ClapTestHost::PreparedBlock>> blocks;
    for (int i = 0; i < 8; ++i)
        blocks.push_back (host->prepare (block, Transport { i * 64 / 48000.0, true }));

    // A value every few samples, a new one in every block, the editor pumped between blocks as
    // a host's main thread would.
    size_t allocations = 0;
    double last = 0;
    for (int b = 0; b < 400; ++b)
    {
        host->queued.clear();
        for (uint32_t t = 0; t < 64; t += 16)
            host->queueParameter (kGain, last = -24.0 + 0.01 * (b * 4 + t / 16), t);
        {
            tavitest::ScopedAllocationCount count;
            host->run (*blocks[(size_t) b % blocks.size()]);
            allocations += count.count();
        }
        if (b % 20 == 0)
            host->runMainLoop();
    }
    EXPECT_EQ (allocations, 0u);
    EXPECT_TRUE (pumpUntil (*host, [&] { return std::abs (probe().gainSliderValue() - last) < 0.051; }))
        << "the editor did not follow the host";
    host->deactivate();
    host->gui()->destroy (host->plugin);
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_P (ClapEditorGui, DestroyingThePluginWithItsEditorOpenFreesBoth)
{
    open (*host, window);
    const int processors = probe().liveProcessors;
    host->destroy();
    EXPECT_EQ (probe().liveEditors.load(), 0);
    EXPECT_EQ (probe().liveProcessors.load(), processors - 1);
    EXPECT_EQ (window.childCount(), 0);
}

namespace
{
constexpr HostLoop kTimerAndFds { "TimerAndFds", true, true }, kTimerOnly { "TimerOnly", true, false },
                   kFdsOnly { "FdsOnly", false, true }, kNeither { "Neither", false, false };
const auto loopName = [] (const auto& info) { return std::string (info.param.name); };
} // namespace

INSTANTIATE_TEST_SUITE_P (HostLoops, ClapGui, ::testing::Values (kTimerAndFds, kTimerOnly, kFdsOnly, kNeither), loopName);
INSTANTIATE_TEST_SUITE_P (HostLoops, ClapEditorGui, ::testing::Values (kTimerAndFds, kTimerOnly, kFdsOnly), loopName);

namespace
{
// A processor's block run on an audio thread of its own, while the main thread waits for it.
void processOnAudioThread (ClapTestHost& h, double gainDb)
{
    std::thread audio ([&]
    {
        std::vector<std::vector<float>> block (2, std::vector<float> (64, 1.0f));
        h.queueParameter (kGain, gainDb);
        h.process (block, std::nullopt);
    });
    audio.join();
}
} // namespace

TEST_P (ClapEditorGui, TheHostsLastValueWinsOverTheEditorRelay)
{
    open (*host, window);
    ASSERT_TRUE (host->activate (48000, 64));

    // The audio thread automates the gain while the main thread runs the editor.
    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    std::thread audio ([&]
    {
        std::vector<std::vector<float>> block (2, std::vector<float> (64, 1.0f));
        for (int b = 0; ! done; ++b)
        {
            host->queueParameter (kGain, -24.0 + 0.1 * (b % 360));
            host->process (block, std::nullopt);
            ++blocks;
        }
    });
    while (blocks < 3000)
    {
        host->runMainLoop();
        std::this_thread::sleep_for (std::chrono::microseconds (200));
    }
    done = true;
    audio.join();

    // Then the race at its worst: should the relay to the editor reach the processor's own
    // listeners, the host's next (and last) value arrives on the audio thread while one of
    // them holds the value it read and has yet to store it; and the editor closes before the
    // relay could run again.
    processOnAudioThread (*host, -3.0);
    bool raced = false;
    probe().processorReadGainOnMainThread = [&]
    {
        if (! std::exchange (raced, true))
            processOnAudioThread (*host, 4.5);
    };
    EXPECT_TRUE (pumpUntil (*host, [&] { return probe().gainSliderValue() == -3.0 || raced; }));
    probe().processorReadGainOnMainThread = nullptr;
    host->gui()->destroy (host->plugin);
    if (! raced)
        processOnAudioThread (*host, 4.5);

    // The host repeats its last value, as hosts do; the processor plays it and saves it.
    probe().clearBlocks();
    processOnAudioThread (*host, 4.5);
    ASSERT_EQ (probe().blocks.load(), 1);
    EXPECT_FLOAT_EQ (probe().records[0].gainDb, 4.5f) << "the processor plays an older value";
    EXPECT_FLOAT_EQ (probe().records[0].heardGainDb, 4.5f) << "the processor plays an older value";
    EXPECT_DOUBLE_EQ (*host->value (kGain), 4.5);
    const auto saved = host->saveState();
    ClapTestHost fresh (probeModule());
    ASSERT_TRUE (fresh.loadState (saved));
    EXPECT_DOUBLE_EQ (*fresh.value (kGain), 4.5) << "the saved state lost the host's last value";

    host->sent.clear();
    host->flush();
    EXPECT_TRUE (host->sent.empty()) << "a host change came back to the host";
    host->deactivate();
    EXPECT_TRUE (host->threadViolations().empty());
}

TEST_P (ClapEditorGui, AnEditorBuiltDuringAutomationShowsTheNewestValue)
{
    ASSERT_TRUE (host->activate (48000, 64));
    processOnAudioThread (*host, -6.0);

    // A host value arrives while the editor is being built, after it read its values.
    probe().whileEditorIsBuilt = [&] { processOnAudioThread (*host, 7.0); };
    open (*host, window);
    probe().whileEditorIsBuilt = nullptr;
    EXPECT_TRUE (pumpUntil (*host, [&] { return probe().gainSliderValue() == 7.0; }))
        << "the editor shows " << probe().gainSliderValue();
    host->deactivate();
    host->gui()->destroy (host->plugin);
}

TEST_P (ClapEditorGui, ClosingAnEditorClosesOnlyThePopupsItOpened)
{
    open (*host, window);

    // A menu that no editor opened (as a processor's own warning), while this editor has the
    // keyboard focus and the mouse.
    probe().focusGainSlider();
    probe().openMenuOfNoEditor();
    pump (*host, 100);
    ASSERT_EQ (probe().openMenus(), 1);
    host->gui()->destroy (host->plugin);
    pump (*host, 100);
    EXPECT_EQ (probe().openMenus(), 1) << "a menu this editor did not open was closed";
    probe().dismissMenus();
    pump (*host, 100);
    ASSERT_EQ (probe().openMenus(), 0);

    // A menu opened by a click in the editor closes with it.
    open (*host, window);
    probe().openMenu();
    pump (*host, 100);
    ASSERT_EQ (probe().openMenus(), 1);
    host->gui()->destroy (host->plugin);
    pump (*host, 100);
    EXPECT_EQ (probe().openMenus(), 0);
}

TEST_P (ClapEditorGui, TheModulesTimerTicksFastOnlyWhileAnEditorIsOpen)
{
    // Two instances: the first holds the module's timer (when its host offers one), the editor
    // opens on the second.
    auto second = makeHost();
    const std::vector<const ClapTestHost*> hosts { host.get(), second.get() };
    auto periods = [&] { return timerPeriods (hosts); };
    const bool timers = GetParam().timers;
    const std::vector<uint32_t> none, idle { 50 }, editing { 10 };
    EXPECT_EQ (periods(), timers ? idle : none);

    open (*second, window);
    EXPECT_EQ (periods(), timers ? editing : none);
    const int paints = probe().editorPaints;
    probe().resizeEditor (240, 180);
    pump (*host, 100);
    EXPECT_GT (probe().editorPaints.load(), paints) << "the editor does not repaint";

    // The instance holding the timer goes while the editor stays open: the editor's instance
    // takes the timer over, and the editor goes on repainting.
    host->destroy();
    EXPECT_EQ (periods(), timers ? editing : none);
    const int paintsLater = probe().editorPaints;
    probe().resizeEditor (320, 240);
    pump (*second, 100);
    EXPECT_GT (probe().editorPaints.load(), paintsLater);

    second->gui()->destroy (second->plugin);
    EXPECT_EQ (periods(), timers ? idle : none);
    second->destroy();
    EXPECT_EQ (periods(), none);
    for (auto* h : hosts)
        EXPECT_TRUE (h->threadViolations().empty());
}

namespace
{
// Hosts that refuse some of the module's timer registrations. They offer timer-support alone
// (unless a case says otherwise), so that the module's loop runs on its timer only.
class ClapRefusedTimer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! HostWindow::displayExpected())
            GTEST_SKIP() << "no X display";
        ASSERT_NE (window.display, nullptr) << "the X display refused the connection";
        ASSERT_TRUE (probeModule().loaded()) << probeModule().error;
    }

    struct Refusal
    {
        uint32_t shortestPeriod = 0; // shorter periods are refused
        int registrationsTaken = -1; // then every registration is refused (-1: none is)
        bool fds = false;
    };

    static std::unique_ptr<ClapTestHost> makeHost (Refusal refusal)
    {
        ClapTestHost::Options options;
        options.fds = refusal.fds;
        options.shortestTimerPeriod = refusal.shortestPeriod;
        options.timerRegistrationsTaken = refusal.registrationsTaken;
        auto h = std::make_unique<ClapTestHost> (probeModule(), options);
        EXPECT_NE (h->plugin, nullptr);
        return h;
    }

    // The module's loop runs the open editor's refresh timer: its callbacks within two seconds
    // of the host's loop (60 a second while the loop runs; at least 5 asked for).
    static int editorTicksIn2s (ClapTestHost& h)
    {
        const int was = probe().editorTicks;
        pumpUntil (h, [&] { return probe().editorTicks - was >= 5; });
        return probe().editorTicks - was;
    }

    // The module's loop runs a message posted to it, within two seconds of the host's loop.
    static bool postedMessageRuns (ClapTestHost& h)
    {
        const int was = probe().messagesRun;
        probe().postMessage();
        return pumpUntil (h, [&] { return probe().messagesRun > was; });
    }

    HostWindow window;
};
} // namespace

// An editor opens and closes on a host that refuses the period asked for: the timer already
// running stays, and the editor and the module's loop go on at its period.
TEST_F (ClapRefusedTimer, ARefusedPeriodKeepsTheRunningTimerAndTheEditorLive)
{
    struct Case
    {
        const char* what;
        Refusal refusal;
        uint32_t editing, afterEditing; // the periods registered while the editor is open, and after
    };
    const Case cases[] = {
        { "refuses periods under 50 ms", { 50, -1 }, 50, 50 },
        { "takes the module's first registration only", { 0, 1 }, 50, 50 },
        { "takes the editor's period, not the idle one after it", { 0, 2 }, 10, 10 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto h = makeHost (c.refusal);
        ASSERT_EQ (timerPeriods ({ h.get() }), std::vector<uint32_t> { 50 });

        open (*h, window);
        EXPECT_EQ (timerPeriods ({ h.get() }), std::vector<uint32_t> { c.editing }) << "the module's timer is gone";
        EXPECT_GE (editorTicksIn2s (*h), 5) << "the editor froze";

        h->gui()->destroy (h->plugin);
        EXPECT_EQ (timerPeriods ({ h.get() }), std::vector<uint32_t> { c.afterEditing }) << "the module's timer is gone";
        EXPECT_TRUE (postedMessageRuns (*h)) << "the module's loop stopped";
        EXPECT_GT (h->timerRefusals, 0) << "the host refused nothing: the case tests nothing";
        EXPECT_TRUE (h->guiClosed.empty());

        h->destroy();
        EXPECT_TRUE (h->timers.empty());
        EXPECT_TRUE (h->threadViolations().empty());
    }
}

// The instance holding the module's timer goes while an editor of another is open, and the
// other's host refuses the editor's period or any timer at all.
TEST_F (ClapRefusedTimer, AHandOverTheHostRefusesLeavesNoEditorWithoutALoop)
{
    struct Case
    {
        const char* what;
        Refusal refusal;               // the editor's host
        std::vector<uint32_t> handedOn; // the periods registered once the holder is gone
        bool editorRuns;               // else the host is told that the editor is gone
    };
    const Case cases[] = {
        { "refuses periods under 50 ms", { 50, -1 }, { 50 }, true },
        { "takes no timer, watches file descriptors", { 0, 0, true }, {}, true },
        { "takes no timer", { 0, 0 }, {}, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        auto holding = makeHost ({});
        auto editing = makeHost (c.refusal);
        const std::vector<const ClapTestHost*> hosts { holding.get(), editing.get() };
        open (*editing, window);
        ASSERT_EQ (holding->timers.size(), 1u);
        EXPECT_EQ (holding->timers.begin()->second, 10u);

        holding->destroy();
        EXPECT_EQ (timerPeriods (hosts), c.handedOn);
        if (c.editorRuns)
        {
            EXPECT_GE (editorTicksIn2s (*editing), 5) << "the editor froze";
            EXPECT_TRUE (editing->guiClosed.empty());
            editing->gui()->destroy (editing->plugin);
            EXPECT_EQ (timerPeriods (hosts), c.handedOn);
            EXPECT_TRUE (postedMessageRuns (*editing)) << "the module's loop stopped";
        }
        else
        {
            // The host takes the editor down, as told, and then shows its own controls.
            EXPECT_EQ (editing->guiClosed, std::vector<bool> { true }) << "the host was not told that the editor froze";
            editing->gui()->destroy (editing->plugin);
            EXPECT_EQ (probe().liveEditors.load(), 0);
            EXPECT_FALSE (editing->gui()->create (editing->plugin, CLAP_WINDOW_API_X11, false));
            EXPECT_EQ (probe().liveEditors.load(), 0);
        }
        editing->destroy();
        EXPECT_TRUE (timerPeriods (hosts).empty());
        EXPECT_TRUE (editing->threadViolations().empty());
    }
}

// A host that takes no timer at all: the editor runs on its file descriptors, or is refused.
TEST_F (ClapRefusedTimer, AHostThatTakesNoTimerRunsTheEditorOnItsFileDescriptorsOrRefusesIt)
{
    for (const bool fds : { true, false })
    {
        SCOPED_TRACE (fds ? "with file descriptors" : "without");
        auto h = makeHost ({ 0, 0, fds });
        EXPECT_TRUE (h->timers.empty());
        EXPECT_GT (h->timerRefusals, 0);
        if (fds)
        {
            open (*h, window);
            EXPECT_GE (editorTicksIn2s (*h), 5) << "the editor froze";
            h->gui()->destroy (h->plugin);
        }
        else
        {
            EXPECT_FALSE (h->gui()->create (h->plugin, CLAP_WINDOW_API_X11, false));
            EXPECT_EQ (probe().liveEditors.load(), 0);
        }
        EXPECT_TRUE (h->timers.empty());
        EXPECT_TRUE (h->guiClosed.empty());
    }
}

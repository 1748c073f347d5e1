#include "ChildProcess.h"
#include "PrefsTestSupport.h"
#include "ProcessActivity.h"
#include "TaviUpdateCheck.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <map>
#include <set>
#include <thread>

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Wake-ups so far of each living thread that was not there when the test began.
std::map<int, int64_t> wakeupsOfThreadsNotIn (const std::set<int>& earlier)
{
    std::map<int, int64_t> wakeups;
    for (const auto& [id, thread] : idleprobe::threadActivities())
        if (earlier.count (id) == 0)
            wakeups[id] = thread.activity.wakeups;
    return wakeups;
}

// Another process holds the preferences lock (stopped, or writing to a hung network home
// folder) while this module's threads wait to write: a check that has its answer and waits to
// record it and, in one case, a save the message thread could not make and left to the writer
// thread. Waiting costs them few wake-ups, and closing the editor ends the check's wait at once.
struct WaitCase
{
    const char* name;
    bool deferredSave; // the writer thread waits too, and holds the module's turn first
};

void PrintTo (const WaitCase& c, std::ostream* os) { *os << c.name; }

class HeldPreferences : public ::testing::TestWithParam<WaitCase>
{
protected:
    tavitest::TempHome home;
    juce::ScopedJuceInitialiser_GUI messageThread; // this thread is the message thread
    tavitest::LocalHttpServer server;
};

TEST_P (HeldPreferences, BackgroundWaitsWakeRarelyAndACancelEndsTheChecksWait)
{
    server.setBody ("Tavi: 1.2.0\n");
    taviupdate::testing::setVersionFileUrl (server.url());

    tavitest::ChildProcess holder ({ TAVI_PREFS_PEER_PATH, "hold" });
    ASSERT_TRUE (holder.started());
    ASSERT_EQ (holder.readLine(), "locked");

    std::set<int> threadsBefore;
    for (const auto& [id, thread] : idleprobe::threadActivities())
        threadsBefore.insert (id);

    if (GetParam().deferredSave)
        taviupdate::saveUiPrefs ("sum", { 1.0f, 60, false });
    auto calls = std::make_shared<int> (0);
    taviupdate::startUpdateCheck (true, [calls] { ++*calls; });
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    ASSERT_FALSE (taviupdate::testing::waitForUpdateCheckToEnd (0)) << "the check must be waiting for the file";

    const auto before = wakeupsOfThreadsNotIn (threadsBefore);
    const auto measuring = Clock::now();
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto after = wakeupsOfThreadsNotIn (threadsBefore);
    const double seconds = millisecondsSince (measuring) / 1000.0;
    int64_t wakeups = 0;
    for (const auto& [id, count] : after)
        if (auto it = before.find (id); it != before.end())
            wakeups += count - it->second;
    const double perSecond = static_cast<double> (wakeups) / seconds;
    RecordProperty ("waitingThreads", static_cast<int> (after.size()));
    RecordProperty ("wakeupsPerSecond", juce::String (perSecond, 1).toStdString());
    std::cout << GetParam().name << ": " << after.size() << " waiting threads woke " << perSecond << " times a second\n";
    EXPECT_EQ (after.size(), GetParam().deferredSave ? 2u : 1u);
    EXPECT_LE (perSecond, 100.0) << "the waiting threads poll too often";

    const auto cancelling = Clock::now();
    taviupdate::cancelPendingUpdateCheck();
    const bool ended = taviupdate::testing::waitForUpdateCheckToEnd (2000);
    const double endMs = millisecondsSince (cancelling);
    RecordProperty ("cancelToEndMs", juce::String (endMs, 1).toStdString());
    EXPECT_TRUE (ended) << "a cancel must end the check's wait for the file";
    EXPECT_LT (endMs, 200.0);

    holder.writeLine ("release");
    EXPECT_EQ (holder.wait(), 0);
    if (GetParam().deferredSave)
        EXPECT_TRUE (tavitest::pumpMessagesUntil ([this] { return tavitest::readSettings (home.settingsFile())["sum_refreshHz"] == "60"; }, 5000))
            << "the deferred save is still made once the file is free";
    ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (5000));
    tavitest::pumpMessagesFor (50);
    EXPECT_EQ (*calls, 0);
    EXPECT_EQ (tavitest::readSettings (home.settingsFile()).count ("lastVersionCheckDate"), 0u) << "a cancelled check records nothing";
    taviupdate::testing::setVersionFileUrl ({});
}

INSTANTIATE_TEST_SUITE_P (Waits, HeldPreferences, ::testing::Values (
    WaitCase { "CheckAlone", false },
    WaitCase { "CheckBehindADeferredSave", true }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

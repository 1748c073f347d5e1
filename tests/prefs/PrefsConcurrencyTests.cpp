#include "ChildProcess.h"
#include "PrefsTestSupport.h"
#include "TaviUpdateCheck.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <map>
#include <thread>

namespace
{
constexpr int kSavesEach = 200;

// Every save of every writer must still be in the file: a lost key means two read-modify-write
// cycles overlapped and the later one wrote back a copy without the earlier one's keys.
void expectEverySaveKept (const juce::File& file, const std::vector<std::string>& prefixes)
{
    const auto values = tavitest::readSettings (file);
    for (const auto& prefix : prefixes)
    {
        int missing = 0;
        for (int i = 0; i < kSavesEach; ++i)
        {
            const auto key = prefix + std::to_string (i);
            const auto it = values.find (key + "_refreshHz");
            if (it == values.end() || it->second != std::to_string (i)
                || values.count (key + "_uiScale") == 0 || values.count (key + "_checkForUpdates") == 0)
                ++missing;
        }
        EXPECT_EQ (missing, 0) << "saves of \"" << prefix << "\" lost";
    }
}

TEST (PrefsConcurrency, TwoThreadsSavingDifferentKeysLoseNothing)
{
    tavitest::TempHome home;
    std::atomic<bool> go { false };
    auto writer = [&go] (std::string prefix)
    {
        while (! go) {}
        for (int i = 0; i < kSavesEach; ++i)
            taviupdate::saveUiPrefs (juce::String (prefix) + juce::String (i), { 0.75f, i, true });
    };
    std::thread a (writer, "threadA"), b (writer, "threadB");
    go = true;
    a.join();
    b.join();
    expectEverySaveKept (home.settingsFile(), { "threadA", "threadB" });
}

TEST (PrefsConcurrency, TwoProcessesSavingDifferentKeysLoseNothing)
{
    tavitest::TempHome home; // the children inherit HOME
    tavitest::ChildProcess a ({ TAVI_PREFS_PEER_PATH, "save", "processA", std::to_string (kSavesEach) });
    tavitest::ChildProcess b ({ TAVI_PREFS_PEER_PATH, "save", "processB", std::to_string (kSavesEach) });
    ASSERT_TRUE (a.started() && b.started());
    ASSERT_EQ (a.readLine(), "ready");
    ASSERT_EQ (b.readLine(), "ready");
    a.writeLine ("go");
    b.writeLine ("go");
    EXPECT_EQ (a.wait(), 0);
    EXPECT_EQ (b.wait(), 0);
    expectEverySaveKept (home.settingsFile(), { "processA", "processB" });
}
// A save on the message thread that finds another process in the middle of a slow write waits
// only briefly, then is made once the other has finished, on top of what the other wrote: the
// other's keys survive, and this module sees its own new values all along.
TEST (PrefsConcurrency, AMessageThreadSaveThatCouldNotWaitIsMadeWhenTheFileIsFree)
{
    tavitest::TempHome home;
    juce::ScopedJuceInitialiser_GUI messageThread; // this thread is the message thread
    taviupdate::saveUiPrefs ("sum", { 0.5f, 15, true });

    tavitest::ChildProcess writer ({ TAVI_PREFS_PEER_PATH, "hold-save", "peerKey" });
    ASSERT_TRUE (writer.started());
    ASSERT_EQ (writer.readLine(), "locked");

    const auto saving = std::chrono::steady_clock::now();
    taviupdate::saveUiPrefs ("sum", { 1.0f, 60, false });
    const auto saveMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - saving).count();
    EXPECT_LT (saveMs, 500) << "the message thread must not wait for the other writer";
    EXPECT_EQ (taviupdate::loadUiPrefs ("sum", 0.5f, 15, true).refreshHz, 60) << "this module sees its save at once";

    writer.writeLine ("write");
    EXPECT_EQ (writer.wait(), 0);

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (5);
    std::map<std::string, std::string> values;
    do
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
        values = tavitest::readSettings (home.settingsFile());
    } while (values["sum_refreshHz"] != "60" && std::chrono::steady_clock::now() < deadline);

    EXPECT_EQ (values["sum_refreshHz"], "60");
    EXPECT_EQ (values["sum_uiScale"], "1.0");
    EXPECT_EQ (values["sum_checkForUpdates"], "0");
    EXPECT_EQ (values["peerKey"], "1") << "the other writer's key was dropped";
}
} // namespace

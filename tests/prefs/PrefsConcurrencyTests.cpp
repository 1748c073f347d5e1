#include "ChildProcess.h"
#include "PrefsTestSupport.h"
#include "TaviUpdateCheck.h"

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
} // namespace

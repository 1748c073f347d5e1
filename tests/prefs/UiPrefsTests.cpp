/*
 * Tests the per-editor UI preferences kept in a properties-format XML settings file inside a
 * temporary home. Loading returns the caller's defaults for absent keys and stored values as they
 * stand. Saving writes keys prefixed by the editor's name, keeps every other key and leaves the
 * file alone when nothing changed. An all-users file supplies keys the user's file lacks and is
 * only read. The clamp functions for scale and refresh rate are tested on their own, apart from
 * loading.
 */
#include "PrefsTestSupport.h"
#include "TaviUpdateCheck.h"

#include <cmath>
#include <limits>

namespace
{
using tavitest::readSettings;
using tavitest::stampOf;
using tavitest::writeSettings;

class UiPrefsFile : public ::testing::Test
{
protected:
    // Clears the all-users file override, so a fallback set in one test cannot reach the next.
    void TearDown() override { taviupdate::testing::setAllUsersSettingsFile ({}); }

    // Declared before file because members initialise in declaration order, and file is taken from
    // home.
    tavitest::TempHome home;
    juce::File file = home.settingsFile();
};

TEST_F (UiPrefsFile, NoFileYieldsTheDefaultsAndCreatesNothing)
{
    // The arguments after the editor's prefix are the defaults for scale, refresh rate and the
    // update switch, returned when their keys are absent.
    const auto prefs = taviupdate::loadUiPrefs ("sum", 0.5f, 15, true);
    EXPECT_EQ (prefs.uiScale, 0.5f);
    EXPECT_EQ (prefs.refreshHz, 15);
    EXPECT_TRUE (prefs.checkForUpdates);

    const auto other = taviupdate::loadUiPrefs ("send", 0.75f, 30, false);
    EXPECT_EQ (other.uiScale, 0.75f);
    EXPECT_EQ (other.refreshHz, 30);
    EXPECT_FALSE (other.checkForUpdates);

    EXPECT_FALSE (taviupdate::loadUpdateAvailable());
    // Loading must leave no trace: neither the folder nor any other entry appears in the temporary
    // home.
    EXPECT_FALSE (home.folder().getChildFile ("Tavi").exists()) << "a read must not create the folder";
    EXPECT_EQ (home.folder().getNumberOfChildFiles (juce::File::findFilesAndDirectories | juce::File::ignoreHiddenFiles), 0);
}

TEST_F (UiPrefsFile, FirstSaveCreatesFolderAndFileInThePropertiesFormat)
{
    // The braces fill uiScale, refreshHz and checkForUpdates in that order.
    taviupdate::saveUiPrefs ("send", { 0.75f, 30, false });

    ASSERT_TRUE (file.existsAsFile());
    const auto root = juce::parseXML (file);
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getTagName(), "PROPERTIES");

    // A false switch is stored as "0" and the float 0.75 as the text "0.75".
    const std::map<std::string, std::string> expected {
        { "send_uiScale", "0.75" }, { "send_refreshHz", "30" }, { "send_checkForUpdates", "0" }
    };
    EXPECT_EQ (readSettings (file), expected);

    // The defaults passed here differ from the saved values, so a match shows that the values came
    // from the file.
    const auto back = taviupdate::loadUiPrefs ("send", 0.5f, 15, true);
    EXPECT_EQ (back.uiScale, 0.75f);
    EXPECT_EQ (back.refreshHz, 30);
    EXPECT_FALSE (back.checkForUpdates);
}

TEST_F (UiPrefsFile, SumAndSendKeysAreIndependent)
{
    taviupdate::saveUiPrefs ("sum", { 1.0f, 60, false });
    taviupdate::saveUiPrefs ("send", { 0.75f, 30, true });
    // Saving "sum" again after "send" checks that a later save of one editor leaves the other's
    // keys in place.
    taviupdate::saveUiPrefs ("sum", { 1.0f, 60, false });

    const auto sum = taviupdate::loadUiPrefs ("sum", 0.5f, 15, true);
    const auto send = taviupdate::loadUiPrefs ("send", 0.5f, 15, true);
    EXPECT_EQ (sum.uiScale, 1.0f);
    EXPECT_EQ (sum.refreshHz, 60);
    EXPECT_FALSE (sum.checkForUpdates);
    EXPECT_EQ (send.uiScale, 0.75f);
    EXPECT_EQ (send.refreshHz, 30);
    EXPECT_TRUE (send.checkForUpdates);
}

// What the file holds reaches the caller as it stands: no validation, no clamping; keys match
// only in their exact letter case; an unreadable file reads as empty.
struct StoredCase
{
    const char* name;
    std::map<std::string, std::string> stored;
    float uiScale;
    int refreshHz;
    bool checkForUpdates;
};

// Lets gtest print a case by its name instead of dumping its bytes.
void PrintTo (const StoredCase& c, std::ostream* os) { *os << c.name; }

class StoredValues : public UiPrefsFile, public ::testing::WithParamInterface<StoredCase> {};

TEST_P (StoredValues, ComeBackExactlyAsStored)
{
    const auto& c = GetParam();
    writeSettings (file, c.stored);

    const auto prefs = taviupdate::loadUiPrefs ("sum", 0.5f, 15, true);
    EXPECT_EQ (prefs.uiScale, c.uiScale);
    EXPECT_EQ (prefs.refreshHz, c.refreshHz);
    EXPECT_EQ (prefs.checkForUpdates, c.checkForUpdates);
}

// The generator names each instance after its case, so those names must be unique and valid test
// identifiers.
INSTANTIATE_TEST_SUITE_P (Prefs, StoredValues, ::testing::Values (
    StoredCase { "ScaleBelowTheMenu", { { "sum_uiScale", "0.3" } }, 0.3f, 15, true },
    StoredCase { "ScaleZero", { { "sum_uiScale", "0" } }, 0.0f, 15, true },
    StoredCase { "ScaleNegative", { { "sum_uiScale", "-2" } }, -2.0f, 15, true },
    StoredCase { "RateZero", { { "sum_refreshHz", "0" } }, 0.5f, 0, true },
    StoredCase { "RateOffTheMenu", { { "sum_refreshHz", "20" }, { "sum_uiScale", "0.6" } }, 0.6f, 20, true },
    StoredCase { "SwitchOff", { { "sum_checkForUpdates", "0" } }, 0.5f, 15, false },
    StoredCase { "OtherEditorsKeysIgnored", { { "send_uiScale", "1" }, { "send_refreshHz", "60" } }, 0.5f, 15, true },
    StoredCase { "OtherLetterCaseIsAnotherKey", { { "Sum_uiScale", "1" }, { "sum_UISCALE", "1" }, { "sum_refreshhz", "60" } }, 0.5f, 15, true }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UiPrefsFile, UnparseableFileReadsAsEmpty)
{
    // A fresh home has no settings folder, and replaceWithText needs the folder to exist.
    file.getParentDirectory().createDirectory();
    // The XML is cut off before its closing markup, so parsing fails.
    ASSERT_TRUE (file.replaceWithText ("<PROPERTIES><VALUE name=\"sum_uiScale\" val=\"1\""));
    const auto prefs = taviupdate::loadUiPrefs ("sum", 0.5f, 15, true);
    EXPECT_EQ (prefs.uiScale, 0.5f);
    EXPECT_EQ (prefs.refreshHz, 15);
}

TEST_F (UiPrefsFile, SavingTheStoredValuesLeavesTheFileUntouched)
{
    taviupdate::saveUiPrefs ("sum", { 0.75f, 30, true });
    const auto before = stampOf (file);
    // A nonzero inode shows that the stamp came from a real file, so the comparisons below mean
    // something.
    ASSERT_NE (before.inode, 0u);

    taviupdate::saveUiPrefs ("sum", { 0.75f, 30, true });
    EXPECT_EQ (stampOf (file), before) << "an equal save must not rewrite the file";

    taviupdate::saveUiPrefs ("sum", { 0.75f, 60, true });
    EXPECT_NE (stampOf (file), before) << "a changed value is written";
}

TEST_F (UiPrefsFile, KeysOfOthersSurviveEverySave)
{
    // Foreign keys, including the update check's own, must survive saves of both editors.
    writeSettings (file, { { "someOtherTool_colour", "teal" },
                           { "lastVersionCheckDate", "2026-01-02" },
                           { "latestKnownVersion", "1.2.0" },
                           { "sum_uiScale", "1" } });

    taviupdate::saveUiPrefs ("sum", { 0.5f, 15, true });
    taviupdate::saveUiPrefs ("send", { 0.75f, 30, false });

    const auto values = readSettings (file);
    EXPECT_EQ (values.at ("someOtherTool_colour"), "teal");
    EXPECT_EQ (values.at ("lastVersionCheckDate"), "2026-01-02");
    EXPECT_EQ (values.at ("latestKnownVersion"), "1.2.0");
    EXPECT_EQ (values.at ("sum_uiScale"), "0.5");
    EXPECT_EQ (values.at ("send_refreshHz"), "30");
}

TEST_F (UiPrefsFile, AllUsersFileFillsKeysTheUsersFileLacks)
{
    // The all-users file lies under the temporary home and becomes active only through the
    // override on the next line.
    const auto allUsers = home.folder().getChildFile ("var").getChildFile ("Tavi.settings");
    writeSettings (allUsers, { { "send_refreshHz", "30" }, { "send_uiScale", "1" } });
    taviupdate::testing::setAllUsersSettingsFile (allUsers);

    auto prefs = taviupdate::loadUiPrefs ("send", 0.5f, 15, true);
    EXPECT_EQ (prefs.refreshHz, 30);
    EXPECT_EQ (prefs.uiScale, 1.0f);
    EXPECT_FALSE (file.exists()) << "reading the fallback creates no user file";

    writeSettings (file, { { "send_uiScale", "0.75" } });
    prefs = taviupdate::loadUiPrefs ("send", 0.5f, 15, true);
    // Precedence holds per key: the user's scale wins, while the rate still comes from the
    // fallback.
    EXPECT_EQ (prefs.uiScale, 0.75f) << "the user's own key wins";
    EXPECT_EQ (prefs.refreshHz, 30);

    // The next save of that editor writes the fallback's value into the user's file.
    taviupdate::saveUiPrefs ("send", prefs);
    EXPECT_EQ (readSettings (file).at ("send_refreshHz"), "30");
    // The all-users file still holds exactly its two keys.
    EXPECT_EQ (readSettings (allUsers).size(), 2u) << "nothing is written to the all-users file";
}

// Stored scales outside what an editor can show are pulled into range; ordinary ones stay.
TEST (UiScaleClamp, KeepsOrdinaryScalesAndTamesAbsurdOnes)
{
    const float inf = std::numeric_limits<float>::infinity();
    // Values inside the bounds, 0.25 and 2.0 included, stay as they are. Zero, negative zero,
    // negatives and 0.01 go to the minimum, while huge values and infinity go to the maximum. NaN
    // compares neither below nor above, so it gets the default.
    const struct { float stored, expected; } cases[] = {
        { 0.3f, 0.3f },   { 0.5f, 0.5f },  { 0.6f, 0.6f },   { 0.75f, 0.75f }, { 1.0f, 1.0f },
        { 0.25f, 0.25f }, { 2.0f, 2.0f },  { 1.5f, 1.5f },
        { 0.0f, taviupdate::kMinUiScale }, { -0.0f, taviupdate::kMinUiScale },
        { -1.0f, taviupdate::kMinUiScale }, { 0.01f, taviupdate::kMinUiScale },
        { 1.0e30f, taviupdate::kMaxUiScale }, { 3.0f, taviupdate::kMaxUiScale },
        { inf, taviupdate::kMaxUiScale }, { -inf, taviupdate::kMinUiScale },
        { std::numeric_limits<float>::quiet_NaN(), taviupdate::kDefaultUiScale },
    };
    for (const auto& c : cases)
        EXPECT_EQ (taviupdate::clampUiScale (c.stored), c.expected) << "stored " << c.stored;

    // The bounds must admit the smallest and the largest scale the menu offers.
    EXPECT_LE (taviupdate::kMinUiScale, 0.3f);
    EXPECT_GE (taviupdate::kMaxUiScale, 1.0f);
}

// Stored refresh rates are treated alike: the menu's and other sensible rates stay as stored.
TEST (RefreshRateClamp, KeepsSensibleRatesAndTamesAbsurdOnes)
{
    // A stored 1 goes to the minimum while 10 stays, so the minimum lies between them. The int
    // extremes check that clamping cannot overflow.
    const struct { int stored, expected; } cases[] = {
        { 15, 15 }, { 20, 20 }, { 30, 30 }, { 60, 60 }, { 10, 10 }, { 120, 120 }, { 100, 100 },
        { 0, taviupdate::kMinRefreshHz }, { -5, taviupdate::kMinRefreshHz }, { 1, taviupdate::kMinRefreshHz },
        { 100000, taviupdate::kMaxRefreshHz }, { std::numeric_limits<int>::max(), taviupdate::kMaxRefreshHz },
        { std::numeric_limits<int>::min(), taviupdate::kMinRefreshHz },
    };
    for (const auto& c : cases)
        EXPECT_EQ (taviupdate::clampRefreshHz (c.stored), c.expected) << "stored " << c.stored;
}
} // namespace

// A second process using the preferences file, driven by the cross-process tests.
//
//   tavi_prefs_peer save <prefix> <count>
//       prints "ready", waits for one line on stdin, then saves one editor's three preferences
//       under the prefixes <prefix>0 ... <prefix><count-1>, one save each, and exits 0.
//   tavi_prefs_peer hold
//       takes the preferences lock as a write would, prints "locked", keeps it until one line
//       arrives on stdin (or stdin closes), then exits 0.
//   tavi_prefs_peer hold-save <key>
//       as hold, but a slow writer: reads the file once it has the lock, and when the line
//       arrives sets <key> to "1" in what it read and writes the file, then lets the lock go.
// HOME is inherited from the test, so the peer uses the test's own file.

#include "TaviUpdateCheck.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
void waitForOneLine()
{
    char c;
    while (read (0, &c, 1) == 1 && c != '\n') {}
}
} // namespace

int main (int argc, char** argv)
{
    if (argc == 2 && std::strcmp (argv[1], "hold") == 0)
    {
        taviupdate::testing::holdSettingsLockWhile ([]
        {
            std::printf ("locked\n");
            std::fflush (stdout);
            waitForOneLine();
        });
        return 0;
    }

    if (argc == 3 && std::strcmp (argv[1], "hold-save") == 0)
    {
        const juce::String key (argv[2]);
        taviupdate::testing::holdSettingsLockWhile ([&key]
        {
            juce::PropertiesFile::Options options;
            options.millisecondsBeforeSaving = -1;
            const auto file = juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Tavi/Tavi.settings");
            juce::PropertiesFile settings (file, options);
            std::printf ("locked\n");
            std::fflush (stdout);
            waitForOneLine();
            settings.setValue (key, 1);
            settings.save();
        });
        return 0;
    }

    if (argc != 4 || std::strcmp (argv[1], "save") != 0)
    {
        std::fprintf (stderr, "usage: tavi_prefs_peer save <prefix> <count> | tavi_prefs_peer hold\n");
        return 64;
    }

    const juce::String prefix (argv[2]);
    const int count = std::atoi (argv[3]);

    std::printf ("ready\n");
    std::fflush (stdout);
    waitForOneLine();

    for (int i = 0; i < count; ++i)
        taviupdate::saveUiPrefs (prefix + juce::String (i), { 0.75f, i, (i % 2) == 0 });
    return 0;
}

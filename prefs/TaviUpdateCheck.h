#pragma once

// Per-user preferences of both editors and the background check for a newer version.
//
// Every module of both plug-ins (Sum and Send, VST3 and CLAP) reads and writes one file,
// "~/Tavi/Tavi.settings" in JUCE's XML properties format, with "/var/Tavi/Tavi.settings" as a
// read-only fallback for keys the user's file lacks. Each access opens the file, reads or
// rewrites it and closes it again. Every write holds a lock within the process and one between
// processes for its whole read-modify-write, so editors and update checks that save at the same
// moment never drop each other's keys. The message thread waits for another holder at most
// 250 ms; a write it could not make by then is kept in memory (only its own keys, newest value
// each) and made by a thread of the module as soon as the file is free, re-reading it under the
// lock; meanwhile every access of that module sees those values. A module unloaded before the
// file is free drops such a write of its own; it never drops another writer's keys. Reads take
// no lock and never wait: a write replaces the whole file at once.

#include <juce_core/juce_core.h>

#include <functional>

namespace taviupdate
{
// One editor's preferences. Both editors start from 0.5, 15 and true.
struct UiPrefs
{
    float uiScale = 0.5f;
    int refreshHz = 15;
    bool checkForUpdates = true;
};

// Reads the editor's three keys (keyPrefix followed by "_uiScale", "_refreshHz",
// "_checkForUpdates"); a missing key yields the given default. The values come back exactly as
// stored, unvalidated: see clampUiScale. Never creates the file.
UiPrefs loadUiPrefs (const juce::String& keyPrefix,
                     float defaultUiScale,
                     int defaultRefreshHz,
                     bool defaultCheckForUpdates);

// Writes the editor's three keys at once. The file is rewritten only when a value changed; keys
// it holds that this product does not know survive. A failed write is silent.
void saveUiPrefs (const juce::String& keyPrefix, const UiPrefs& prefs);

// Sizes an editor can live with. A hand-edited or damaged file may hold 0, a negative number,
// NaN, infinity or a huge factor; an editor sized from that would be empty, absurdly large or
// undefined. Editors pass the stored scale through clampUiScale before they size themselves.
inline constexpr float kMinUiScale = 0.25f;
inline constexpr float kMaxUiScale = 2.0f;
inline constexpr float kDefaultUiScale = 0.5f;

// Values within [kMinUiScale, kMaxUiScale] (0.3, 0.6, the menu's 0.5/0.75/1.0) come back
// unchanged; others are pulled to the nearer end of that range; NaN becomes kDefaultUiScale.
float clampUiScale (float storedScale) noexcept;

// Refresh rates an editor can live with, for the same reason: a stored 100000 would repaint the
// editors a thousand times a second, a stored 0 would stop their meters and warnings. Values
// within the range (the menu's 15, 30 and 60, also 20 or 100) come back unchanged; others are
// pulled to the nearer end.
inline constexpr int kMinRefreshHz = 10;
inline constexpr int kMaxRefreshHz = 120;

int clampRefreshHz (int storedHz) noexcept;

// Starts this module's background check for a newer version, at most one at a time and only
// when a check of this build has not already reached the server today. Returns at once; when
// the server names a newer version, onUpdateAvailable is posted to the message thread. Call on
// the message thread. The request goes to HTTPS only, redirects included; an answer longer than
// 4 KiB, or one not complete after 10 s, ends the request and records nothing.
void startUpdateCheck (bool checkForUpdates, std::function<void()> onUpdateAvailable);

// Cancels this module's running check, whichever editor started it, in any state (resolving the
// server's name, connecting, reading, waiting for the preferences file to record what it read):
// the check then ends at once and records nothing. Returns at once; never waits for the network
// or the check's thread.
void cancelPendingUpdateCheck();

// True when the newest version cached by an earlier check is newer than this build. A cached
// text longer than a version can be (32 characters) counts as none: a check never writes one.
bool loadUpdateAvailable();

// Compares dotted versions part by part as integers ("1.1.10" is newer than "1.1.9"); when the
// common parts are equal, the one with more parts is newer. An empty candidate is never newer.
bool isVersionNewer (const juce::String& candidate, const juce::String& reference);

// Hooks for the test suite only; products never call them.
namespace testing
{
    // Fetch the version file from this address instead of the manufacturer's (empty: restore).
    // Only this address may use plain HTTP (a local test server); its redirects, like every
    // request of a product, may go to HTTPS only.
    void setVersionFileUrl (const juce::String& url);

    // Acts as a libcurl before 7.85 would (true) or as the one loaded (false): the network
    // options it does not know (quick exit, protocol lists as text) are refused.
    void refuseNewerNetworkOptions (bool refuse);

    // Use this file as the all-users fallback instead of "/var/Tavi/Tavi.settings"
    // (juce::File(): restore).
    void setAllUsersSettingsFile (const juce::File& file);

    // True while this module keeps a request that it had to leave behind on a libcurl without the
    // quick-exit option (a cancel or time limit that met a name lookup still running).
    bool updateRequestLeftBehind();

    // Waits until no check of this module is running; false when one still runs after timeoutMs.
    bool waitForUpdateCheckToEnd (int timeoutMs);

    // Runs task while holding the preferences lock that writes take, as a write in progress would.
    void holdSettingsLockWhile (const std::function<void()>& task);
} // namespace testing
} // namespace taviupdate

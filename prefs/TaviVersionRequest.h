#pragma once

// The update check's one request: a GET of the version file, bounded in size and time, that a
// cancel ends at once. Used by TaviUpdateCheck only.

#include <juce_core/juce_core.h>

#include <functional>

namespace taviupdate::request
{
// The version file is one short line; an answer longer than this is no version file.
inline constexpr int kMaxVersionFileBytes = 4096;

// No name lookup, connection and secure handshake may take longer than this.
inline constexpr int kConnectionTimeoutMs = 3000;

// No request, however its server trickles, lasts longer than this from start to end.
inline constexpr int kTransferTimeLimitMs = 10000;

// The lowest libcurl the modules run on; newer options that it does not know are done without.
inline constexpr unsigned kMinimumLibcurlVersion = 0x074400; // 7.68.0

struct Settings
{
    std::string url;
    // The request itself may use plain HTTP (a test's local server); redirects never may.
    bool plainHttpAllowed = false;
    // Acts as a libcurl older than 7.85 would: the options it does not know are refused.
    bool refuseNewerOptions = false;
};

// GETs the version file. True when the server answered (whatever the status) and the whole body,
// at most kMaxVersionFileBytes, arrived; false on no connection, a timeout, an answer too long,
// a redirect to anything but HTTPS, or a cancel (cancelled() true; checked after every wake-up).
// Also false, at once and without a request, while an earlier request that a libcurl without the
// quick-exit option had to leave behind still waits for its name lookup.
bool fetchVersionFile (const Settings& settings, const std::function<bool()>& cancelled, juce::String& body);

// Keeps libcurl loaded for the process's life and initialises it, and with it its TLS library,
// whose exit handler then runs after any the caller registers later. Call on the message thread
// before the first request; later calls do nothing.
void prepareNetworkLibrary();

// Wakes the running request, if any, so that it sees a cancel at once. Never waits.
void wakeActiveRequest();

// True while a request that a libcurl without the quick-exit option had to leave behind still
// waits to be freed (see fetchVersionFile).
bool requestLeftBehind();
} // namespace taviupdate::request

#include "TaviUpdateCheck.h"
#include "TaviVendor.h"
#include "TaviVersionRequest.h"

#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
#include <sys/file.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace taviupdate
{
namespace
{
constexpr const char* kBuildVersion = TAVI_VERSION_STRING;
constexpr const char* kDateFormat = "%Y-%m-%d";
constexpr const char* kPlatformToken = "linux";
constexpr const char* kGenericLinePrefix = "Tavi:";

// No version string is longer: a longer text named by the version file is not cached, and a
// longer cached one is ignored.
constexpr int kMaxVersionLength = 32;

// Longest wait of a preferences write on the message thread for another process's or thread's
// hold on the file (the host's interface must not freeze); other threads wait until the file is
// free, and every wait ends at once when the module unloads (the update thread's also when its
// check is cancelled). Reads never wait: every write replaces the file in one rename, so a
// reader sees either the old or the new file, whole.
constexpr int kMessageThreadLockWaitMs = 250;

// Another process's hold on the file is only seen by trying again: the pauses between tries
// double from the first to the longest, so that a short hold costs little delay and a long one
// (a stopped process, a hung network home folder) only a few wake-ups a second.
constexpr auto kFirstLockRetryPause = std::chrono::milliseconds (1);
constexpr auto kLongestLockRetryPause = std::chrono::milliseconds (50);

constexpr const char* kLastCheckDateKey = "lastVersionCheckDate";
constexpr const char* kLastCheckBuildKey = "lastVersionCheckBuild";
constexpr const char* kLatestKnownVersionKey = "latestKnownVersion";

//==============================================================================
// Module-wide state of the update check. The mutexes are allocated once and never freed, so
// that a task still running while static objects are torn down never meets a dead one.
std::atomic<bool> g_updateCheckInFlight { false };
std::atomic<bool> g_updateCancelled { false };
std::atomic<bool> g_moduleUnloading { false };

// A thread that runs this module's code: joinable, not detached, so that module unload can wait
// for it to its last instruction.
struct ModuleThread
{
    std::mutex mutex;
    pthread_t thread {};
    bool joinable = false; // guarded by mutex

    // Waits for the thread started last, if it has not been waited for yet.
    void join()
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (joinable)
            pthread_join (thread, nullptr);
        joinable = false;
    }

    // Waits for the thread started last, then starts a new one; false when none could be started.
    bool start (void* (*entry) (void*), void* argument)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        if (joinable)
            pthread_join (thread, nullptr);
        joinable = pthread_create (&thread, nullptr, entry, argument) == 0;
        return joinable;
    }
};

// The running (or ended but not yet reaped) update thread.
ModuleThread* const g_updateThread = new ModuleThread;

// Serialises the preferences writes of all threads of this module: a thread writes while it has
// the turn. Threads waiting for the turn, or pausing between tries of another process's lock,
// sleep on wake, which a thread giving the turn back, a cancel and the module's unload notify.
struct SettingsWaits
{
    std::mutex mutex;
    std::condition_variable wake;
    bool turnTaken = false; // guarded by mutex
};

SettingsWaits* const g_settingsWaits = new SettingsWaits;

struct TestOverrides
{
    std::mutex mutex;
    juce::String versionFileUrl;
    juce::File allUsersSettingsFile;
    bool refuseNewerNetworkOptions = false;
};

TestOverrides& testOverrides()
{
    static auto* overrides = new TestOverrides;
    return *overrides;
}

juce::File allUsersSettingsOverride()
{
    auto& overrides = testOverrides();
    const std::lock_guard<std::mutex> lock (overrides.mutex);
    return overrides.allUsersSettingsFile;
}
} // namespace

//==============================================================================
static juce::PropertiesFile::Options taviSettingsOptions()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Tavi";
    options.filenameSuffix = "settings";
    options.folderName = "Tavi";
    options.osxLibrarySubFolder = "Application Support";
    // Every access saves at once and closes the file, so a delayed save would never come into
    // play; without it, a value set on the update thread starts no framework timer there (which,
    // after the host has shut the framework down, would start a timer thread nobody stops).
    options.millisecondsBeforeSaving = -1;
    return options;
}

namespace
{
using Deadline = std::chrono::steady_clock::time_point;

bool moduleUnloading() { return g_moduleUnloading.load(); }

// What ends a wait for the preferences before the file is free: for the message thread its
// deadline; for every thread the module's unload, or what else givesUp reports (the update
// thread's cancel).
struct WaitLimits
{
    std::optional<Deadline> deadline;
    bool (*givesUp)() = moduleUnloading;

    bool reached() const { return givesUp() || (deadline.has_value() && std::chrono::steady_clock::now() >= *deadline); }
};

// Lets every waiting thread of this module look at its limits again (a cancel or the unload has
// just been flagged). Never waits for more than the few instructions a waiter holds the mutex.
void wakeSettingsWaits()
{
    const std::lock_guard<std::mutex> lock (g_settingsWaits->mutex);
    g_settingsWaits->wake.notify_all();
}

// Sleeps for the pause, or less when the limits end the wait sooner; false when they have.
bool pauseBeforeRetry (const WaitLimits& limits, std::chrono::milliseconds pause)
{
    std::unique_lock<std::mutex> lock (g_settingsWaits->mutex);
    if (limits.reached())
        return false;
    auto until = std::chrono::steady_clock::now() + pause;
    if (limits.deadline.has_value())
        until = std::min (until, *limits.deadline);
    return ! g_settingsWaits->wake.wait_until (lock, until, limits.givesUp);
}

// Holds an flock on the folder of the preferences file. flock belongs to the open file
// description, so it excludes other processes and also other modules of this process, each of
// which opens the folder anew. Locking the folder rather than a lock file keeps the folder free
// of extra files and lets a read of a missing folder create nothing. It waits until the folder
// is free or the limits end the wait, trying again after ever longer pauses.
class SettingsFolderLock
{
public:
    SettingsFolderLock (const juce::File& folder, const WaitLimits& limits)
    {
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
        {
            writable = true; // no folder to lock: the save finds none to write into either
            return;
        }

        auto pause = kFirstLockRetryPause;
        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            // A file system without locks has no other holder to wait for.
            if (errno != EWOULDBLOCK && errno != EINTR)
                break;
            if (! pauseBeforeRetry (limits, pause))
            {
                release();
                return;
            }
            pause = std::min (pause * 2, kLongestLockRetryPause);
        }
        writable = true;
    }

    ~SettingsFolderLock() { release(); }

    // No other writer holds the folder: a write may go ahead.
    bool allowsWriting() const noexcept { return writable; }

    SettingsFolderLock (const SettingsFolderLock&) = delete;
    SettingsFolderLock& operator= (const SettingsFolderLock&) = delete;

private:
    void release()
    {
        if (fd >= 0)
            ::close (fd); // closing the last descriptor drops the lock
        fd = -1;
    }

    int fd = -1;
    bool writable = false;
};

juce::File settingsFolder()
{
    return taviSettingsOptions().getDefaultFile().getParentDirectory();
}

// The in-process half of a write's lock: the module's write turn. Threads of this module hold
// it only for one read-modify-write each (with the other half's wait). A waiting thread sleeps
// until the turn is given back or its limits end the wait: the message thread gives up at its
// deadline, other threads wait their turn, so that neither of two busy writers can crowd out
// the other's saves.
class SettingsThreadLock
{
public:
    explicit SettingsThreadLock (const WaitLimits& limits) : taken (take (limits)) {}

    ~SettingsThreadLock()
    {
        if (! taken)
            return;
        {
            const std::lock_guard<std::mutex> lock (g_settingsWaits->mutex);
            g_settingsWaits->turnTaken = false;
        }
        g_settingsWaits->wake.notify_all();
    }

    bool held() const noexcept { return taken; }

    SettingsThreadLock (const SettingsThreadLock&) = delete;
    SettingsThreadLock& operator= (const SettingsThreadLock&) = delete;

private:
    static bool take (const WaitLimits& limits)
    {
        std::unique_lock<std::mutex> lock (g_settingsWaits->mutex);
        while (g_settingsWaits->turnTaken)
        {
            if (limits.reached())
                return false;
            if (limits.deadline.has_value())
                g_settingsWaits->wake.wait_until (lock, *limits.deadline);
            else
                g_settingsWaits->wake.wait (lock);
        }
        g_settingsWaits->turnTaken = true;
        return true;
    }

    const bool taken;
};

// A save creates the folder anyway; a write creates it first, to lock it before reading the file.
juce::File createdSettingsFolder()
{
    auto folder = settingsFolder();
    folder.createDirectory();
    return folder;
}

// The message thread waits for both halves together at most kMessageThreadLockWaitMs; another
// thread waits until both are free (or the module unloads, or givesUp reports true).
WaitLimits writeWaitLimits (bool (*givesUp)() = moduleUnloading)
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return { std::nullopt, givesUp };
    return { std::chrono::steady_clock::now() + std::chrono::milliseconds (kMessageThreadLockWaitMs), givesUp };
}

class WriteLocks
{
public:
    explicit WriteLocks (const WaitLimits& limits) : threadLock (limits)
    {
        if (threadLock.held())
            folderLock.emplace (createdSettingsFolder(), limits);
    }

    // Both halves are held: the write may read, change and replace the file.
    bool held() const noexcept { return folderLock.has_value() && folderLock->allowsWriting(); }

private:
    SettingsThreadLock threadLock;
    std::optional<SettingsFolderLock> folderLock;
};

//==============================================================================
// Writes that the message thread could not make in its wait, newest value per key. They are
// made by whichever write of this module next holds the locks: the writer thread started for
// them, or an earlier one. Until then, every access of this module sees them as if written.
using SettingsValues = std::vector<std::pair<juce::String, juce::var>>;

std::mutex* const g_pendingMutex = new std::mutex;
auto* const g_pendingValues = new std::map<juce::String, juce::var>; // guarded by g_pendingMutex
bool g_pendingWriterRunning = false;                                 // guarded by g_pendingMutex

// The writer thread of pending values, joinable like the update thread, for the same reason.
ModuleThread* const g_writerThread = new ModuleThread;

SettingsValues pendingValues()
{
    const std::lock_guard<std::mutex> lock (*g_pendingMutex);
    return { g_pendingValues->begin(), g_pendingValues->end() };
}

// Forgets the pending values that a write has just made, unless a newer value came meanwhile.
void forgetWritten (const SettingsValues& written)
{
    const std::lock_guard<std::mutex> lock (*g_pendingMutex);
    for (const auto& [key, value] : written)
        if (auto it = g_pendingValues->find (key); it != g_pendingValues->end() && it->second == value)
            g_pendingValues->erase (it);
}

// One access of the preferences file: open and read both files, lay this module's pending
// values over them, let the caller read or set values, save at once when something changed,
// close. Nothing outlives it. A write holds the WriteLocks around it.
class SettingsAccess
{
public:
    SettingsAccess()
    {
        properties.setStorageParameters (taviSettingsOptions());
        user = properties.getUserSettings();
        if (user == nullptr)
            return;

        if (auto file = allUsersSettingsOverride(); file != juce::File())
        {
            auto options = taviSettingsOptions();
            options.commonToAllUsers = true;
            allUsersOverride = std::make_unique<juce::PropertiesFile> (file, options);
            user->setFallbackPropertySet (allUsersOverride.get());
        }

        overlaid = pendingValues();
        for (const auto& [key, value] : overlaid)
            user->setValue (key, value);
        user->setNeedsToBeSaved (false);
    }

    ~SettingsAccess()
    {
        if (user != nullptr)
            user->setFallbackPropertySet (nullptr);
    }

    juce::PropertiesFile* settings() const noexcept { return user; }

    // Under the write locks: writes the user's file once when a value changed or pending values
    // were laid over it; a failure is neither reported nor retried, and the pending values count
    // as written either way.
    void save()
    {
        if (user != nullptr)
        {
            if (! overlaid.empty())
                user->setNeedsToBeSaved (true);
            user->saveIfNeeded();
            user->setNeedsToBeSaved (false);
        }
        forgetWritten (overlaid);
    }

    SettingsAccess (const SettingsAccess&) = delete;
    SettingsAccess& operator= (const SettingsAccess&) = delete;

private:
    std::unique_ptr<juce::PropertiesFile> allUsersOverride;
    juce::ApplicationProperties properties;
    juce::PropertiesFile* user = nullptr;
    SettingsValues overlaid;
};

void writeUnderLocks (const SettingsValues& values)
{
    SettingsAccess access;
    if (auto* settings = access.settings())
        for (const auto& [key, value] : values)
            settings->setValue (key, value);
    access.save();
}

bool launchPendingWriter();
void stopThreadsBeforeExit();

// The message thread found the file held past its wait: the values wait in memory, and a writer
// thread makes them (re-reading the file under the locks) as soon as the file is free.
void deferWrite (const SettingsValues& values)
{
    {
        const std::lock_guard<std::mutex> lock (*g_pendingMutex);
        for (const auto& [key, value] : values)
            (*g_pendingValues)[key] = value;
        if (g_pendingWriterRunning)
            return;
        g_pendingWriterRunning = true;
    }

    if (! launchPendingWriter())
    {
        const std::lock_guard<std::mutex> lock (*g_pendingMutex);
        g_pendingWriterRunning = false; // the values stay pending for the next write
    }
}

void* pendingWriterEntry (void*)
{
    for (;;)
    {
        {
            const WriteLocks locks (WaitLimits {});
            if (locks.held())
                writeUnderLocks ({});
        }
        const std::lock_guard<std::mutex> lock (*g_pendingMutex);
        if (g_pendingValues->empty() || g_moduleUnloading.load())
        {
            g_pendingWriterRunning = false;
            return nullptr;
        }
    }
}

// Reaps the writer thread of earlier pending values, which has at most its last instructions
// left, and starts a new one.
bool launchPendingWriter()
{
    stopThreadsBeforeExit();
    return g_writerThread->start (pendingWriterEntry, nullptr);
}

// Unload: the writer gives up its wait at once (g_moduleUnloading is set) and is joined; values
// still pending are dropped with the module.
void stopPendingWriterForUnload()
{
    g_writerThread->join();
    const std::lock_guard<std::mutex> lock (*g_pendingMutex);
    g_pendingValues->clear();
}

// Every write of this module: under both locks, re-reading the file, so that no write drops
// another's keys. The message thread waits at most kMessageThreadLockWaitMs and then leaves the
// write to the pending writer; other threads wait until the file is free. Only a module that
// unloads while another holds the file drops its own write, and the update thread one whose
// check was cancelled meanwhile (givesUp): false then, true when the write was made or deferred.
bool writeSettings (const SettingsValues& values, bool (*givesUp)() = moduleUnloading)
{
    const auto limits = writeWaitLimits (givesUp);
    {
        const WriteLocks locks (limits);
        if (locks.held())
        {
            writeUnderLocks (values);
            return true;
        }
    }
    if (! limits.deadline.has_value() || g_moduleUnloading.load())
        return false;
    deferWrite (values);
    return true;
}
} // namespace

//==============================================================================
UiPrefs loadUiPrefs (const juce::String& keyPrefix,
                     float defaultUiScale,
                     int defaultRefreshHz,
                     bool defaultCheckForUpdates)
{
    UiPrefs prefs { defaultUiScale, defaultRefreshHz, defaultCheckForUpdates };

    SettingsAccess access;
    auto* settings = access.settings();
    if (settings == nullptr)
        return prefs;

    prefs.uiScale = static_cast<float> (settings->getDoubleValue (keyPrefix + "_uiScale",
                                                                  static_cast<double> (defaultUiScale)));
    prefs.refreshHz = settings->getIntValue (keyPrefix + "_refreshHz", defaultRefreshHz);
    prefs.checkForUpdates = settings->getBoolValue (keyPrefix + "_checkForUpdates", defaultCheckForUpdates);
    return prefs;
}

void saveUiPrefs (const juce::String& keyPrefix, const UiPrefs& prefs)
{
    writeSettings ({ { keyPrefix + "_uiScale", juce::var (static_cast<double> (prefs.uiScale)) },
                     { keyPrefix + "_refreshHz", juce::var (prefs.refreshHz) },
                     { keyPrefix + "_checkForUpdates", juce::var (prefs.checkForUpdates) } });
}

float clampUiScale (float storedScale) noexcept
{
    if (std::isnan (storedScale))
        return kDefaultUiScale;
    return juce::jlimit (kMinUiScale, kMaxUiScale, storedScale);
}

int clampRefreshHz (int storedHz) noexcept
{
    return juce::jlimit (kMinRefreshHz, kMaxRefreshHz, storedHz);
}

//==============================================================================
bool isVersionNewer (const juce::String& candidate, const juce::String& reference)
{
    const auto candidateParts = juce::StringArray::fromTokens (candidate, ".", "");
    const auto referenceParts = juce::StringArray::fromTokens (reference, ".", "");
    const int common = juce::jmin (candidateParts.size(), referenceParts.size());

    for (int i = 0; i < common; ++i)
    {
        const int a = candidateParts[i].getIntValue();
        const int b = referenceParts[i].getIntValue();
        if (a > b)
            return true;
        if (a < b)
            return false;
    }

    return candidateParts.size() > referenceParts.size();
}

bool loadUpdateAvailable()
{
    SettingsAccess access;
    auto* settings = access.settings();
    if (settings == nullptr)
        return false;

    const auto cached = settings->getValue (kLatestKnownVersionKey, kBuildVersion);
    return cached.length() <= kMaxVersionLength && isVersionNewer (cached, kBuildVersion);
}

namespace
{
// What a check hands to its thread: the day it was admitted and the editor's callback.
struct UpdateTaskRecord
{
    juce::String admissionDate;
    std::function<void()> onUpdateAvailable;
};

// The newest version that the version file names: a "Tavi-linux:" line beats a "Tavi:" line in
// any order; among lines of one kind the last counts, also when it is empty.
juce::String latestVersionIn (const juce::String& body)
{
    const juce::String platformLinePrefix = juce::String ("Tavi-") + kPlatformToken + ":";
    juce::String platformVersion, genericVersion;

    for (const auto& line : juce::StringArray::fromLines (body))
    {
        if (line.startsWith (platformLinePrefix))
            platformVersion = line.fromFirstOccurrenceOf (":", false, false).trim();
        else if (line.startsWith (kGenericLinePrefix))
            genericVersion = line.fromFirstOccurrenceOf (":", false, false).trim();
    }

    return platformVersion.isNotEmpty() ? platformVersion : genericVersion;
}

bool updateCancelled() { return g_updateCancelled.load() || g_moduleUnloading.load(); }

request::Settings requestSettings()
{
    auto& overrides = testOverrides();
    const std::lock_guard<std::mutex> lock (overrides.mutex);
    request::Settings settings;
    settings.plainHttpAllowed = overrides.versionFileUrl.isNotEmpty();
    settings.url = (settings.plainHttpAllowed ? overrides.versionFileUrl
                                              : juce::String ("https://") + tavi::kManufacturerWebDomain + "/version.txt").toStdString();
    settings.refuseNewerOptions = overrides.refuseNewerNetworkOptions;
    return settings;
}

void updateCheckTask (const UpdateTaskRecord& record)
{
    juce::String body;
    if (! request::fetchVersionFile (requestSettings(), updateCancelled, body))
        return;

    // Whatever body arrived, the server was reached: no module of this build checks again today.
    // A check cancelled while it waits for the file ends there and records nothing.
    if (! writeSettings ({ { kLastCheckDateKey, record.admissionDate }, { kLastCheckBuildKey, kBuildVersion } }, updateCancelled))
        return;

    const auto latest = latestVersionIn (body);
    if (latest.isEmpty() || latest.length() > kMaxVersionLength)
        return;

    const bool newer = isVersionNewer (latest, kBuildVersion);
    if (! writeSettings ({ { kLatestKnownVersionKey, newer ? latest : juce::String (kBuildVersion) } }, updateCancelled))
        return;

    if (newer && record.onUpdateAvailable)
        juce::MessageManager::callAsync (record.onUpdateAvailable);
}

void* updateThreadEntry (void* argument)
{
    {
        std::unique_ptr<UpdateTaskRecord> record (static_cast<UpdateTaskRecord*> (argument));
        updateCheckTask (*record);
    }
    g_updateCheckInFlight.store (false, std::memory_order_release);
    return nullptr;
}

// Called only while no check runs (the flag was false), so the thread of an earlier check, which
// is reaped first, has at most its last few instructions left.
bool launchUpdateThread (UpdateTaskRecord record)
{
    g_updateThread->join();
    stopThreadsBeforeExit();

    auto* argument = new UpdateTaskRecord (std::move (record));
    if (g_updateThread->start (updateThreadEntry, argument))
        return true;
    delete argument;
    return false;
}

// A host may unload a module while its check or a pending preferences write still runs. Those
// threads execute this module's code, so unload must not complete before they have ended: the
// request is cancelled and the threads joined. A cancelled request ends at once, in every state,
// and the threads give up any wait for the preferences file, so the join does not wait for the
// network or another process. Safe to run more than once.
void stopUpdateThreadForUnload()
{
    g_moduleUnloading = true;
    request::wakeActiveRequest();
    wakeSettingsWaits();

    g_updateThread->join();
    stopPendingWriterForUnload();
}

// When a module is unloaded, its destructor functions run before its C++ static objects are
// destroyed, so the threads still find every JUCE object they use alive.
__attribute__ ((destructor)) void stopUpdateThreadAtModuleUnload()
{
    stopUpdateThreadForUnload();
}

// At process exit, handlers run in the reverse order of their registration. The threads are
// stopped by a handler registered when the first of them starts, whichever it is (the writer of
// pending values may start long before any check): the network library, and with it its TLS
// library, is initialised first, so that their exit handlers, registered by the process's first
// initialisation (by this module or an earlier one), run after this one. Otherwise a later
// check just setting up its connection while the process quits meets a torn-down TLS library.
void stopThreadsBeforeExit()
{
    static const bool registered = []
    {
        request::prepareNetworkLibrary();
        return std::atexit (stopUpdateThreadForUnload) == 0;
    }();
    juce::ignoreUnused (registered);
}
} // namespace

void startUpdateCheck (bool checkForUpdates, std::function<void()> onUpdateAvailable)
{
    bool expected = false;
    if (! g_updateCheckInFlight.compare_exchange_strong (expected, true))
        return;

    bool due = false;
    juce::String today;
    {
        SettingsAccess access;
        auto* settings = access.settings();
        if (settings == nullptr)
        {
            g_updateCheckInFlight.store (false, std::memory_order_release);
            return;
        }

        today = juce::Time::getCurrentTime().formatted (kDateFormat);
        const auto lastDate = settings->getValue (kLastCheckDateKey, {});
        const auto lastBuild = settings->getValue (kLastCheckBuildKey, {});
        due = checkForUpdates && (lastDate != today || lastBuild != kBuildVersion);
    }

    g_updateCancelled = false;
    if (! due || ! launchUpdateThread ({ today, std::move (onUpdateAvailable) }))
        g_updateCheckInFlight.store (false, std::memory_order_release);
}

void cancelPendingUpdateCheck()
{
    g_updateCancelled = true;
    request::wakeActiveRequest();
    wakeSettingsWaits();
}

//==============================================================================
namespace testing
{
    void setVersionFileUrl (const juce::String& url)
    {
        auto& overrides = testOverrides();
        const std::lock_guard<std::mutex> lock (overrides.mutex);
        overrides.versionFileUrl = url;
    }

    void refuseNewerNetworkOptions (bool refuse)
    {
        auto& overrides = testOverrides();
        const std::lock_guard<std::mutex> lock (overrides.mutex);
        overrides.refuseNewerNetworkOptions = refuse;
    }

    void setAllUsersSettingsFile (const juce::File& file)
    {
        auto& overrides = testOverrides();
        const std::lock_guard<std::mutex> lock (overrides.mutex);
        overrides.allUsersSettingsFile = file;
    }

    void holdSettingsLockWhile (const std::function<void()>& task)
    {
        const WriteLocks locks (writeWaitLimits());
        task();
    }

    bool updateRequestLeftBehind() { return request::requestLeftBehind(); }

    bool waitForUpdateCheckToEnd (int timeoutMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (g_updateCheckInFlight.load (std::memory_order_acquire))
        {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
        return true;
    }
} // namespace testing
} // namespace taviupdate

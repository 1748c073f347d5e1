#include "TaviUpdateCheck.h"
#include "TaviVendor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace taviupdate
{
namespace
{
constexpr const char* kBuildVersion = TAVI_VERSION_STRING;
constexpr const char* kDateFormat = "%Y-%m-%d";
constexpr const char* kPlatformToken = "linux";
constexpr const char* kGenericLinePrefix = "Tavi:";
constexpr int kConnectionTimeoutMs = 3000;

// Longest wait for another process's hold on the preferences; past it the access goes on
// unlocked rather than stall an editor or the update thread for good.
constexpr int kSettingsLockWaitMs = 3000;

constexpr const char* kLastCheckDateKey = "lastVersionCheckDate";
constexpr const char* kLastCheckBuildKey = "lastVersionCheckBuild";
constexpr const char* kLatestKnownVersionKey = "latestKnownVersion";

//==============================================================================
// Module-wide state of the update check. The mutexes are allocated once and never freed, so
// that a task still running while static objects are torn down never meets a dead one.
std::atomic<bool> g_updateCheckInFlight { false };
std::mutex* const g_updateStreamMutex = new std::mutex;
juce::WebInputStream* g_activeUpdateStream = nullptr; // guarded by g_updateStreamMutex
bool g_moduleUnloading = false;                       // guarded by g_updateStreamMutex

// The running (or ended but not yet reaped) update thread. It is joinable, not detached, so that
// module unload can wait for it: the thread runs this module's code to its last instruction.
std::mutex* const g_updateThreadMutex = new std::mutex;
pthread_t g_updateThread {};
bool g_updateThreadJoinable = false; // guarded by g_updateThreadMutex

// Serialises the preferences accesses of all threads of this module.
std::mutex* const g_settingsMutex = new std::mutex;

struct TestOverrides
{
    std::mutex mutex;
    juce::String versionFileUrl;
    juce::File allUsersSettingsFile;
};

TestOverrides& testOverrides()
{
    static auto* overrides = new TestOverrides;
    return *overrides;
}

juce::String versionFileUrl()
{
    auto& overrides = testOverrides();
    const std::lock_guard<std::mutex> lock (overrides.mutex);
    if (overrides.versionFileUrl.isNotEmpty())
        return overrides.versionFileUrl;
    return juce::String ("https://") + tavi::kManufacturerWebDomain + "/version.txt";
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
    return options;
}

namespace
{
// Holds an flock on the folder of the preferences file. flock belongs to the open file
// description, so it excludes other processes and also other modules of this process, each of
// which opens the folder anew. Locking the folder rather than a lock file keeps the folder free
// of extra files and lets a read of a missing folder create nothing.
class SettingsFolderLock
{
public:
    SettingsFolderLock (const juce::File& folder, bool exclusive)
    {
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;

        const auto deadline = std::chrono::steady_clock::now()
                            + std::chrono::milliseconds (kSettingsLockWaitMs);
        const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;

        while (::flock (fd, operation) != 0)
        {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            {
                release();
                return;
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    ~SettingsFolderLock() { release(); }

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
};

juce::File settingsFolder()
{
    return taviSettingsOptions().getDefaultFile().getParentDirectory();
}

juce::File settingsFolderForAccess (bool forWriting)
{
    auto folder = settingsFolder();
    if (forWriting)
        folder.createDirectory(); // a save creates it anyway; lock it before reading the file
    return folder;
}

// One access of the preferences file: lock, open and read both files, let the caller read or
// set values, save at once when something changed, close, unlock. Nothing outlives it.
class SettingsAccess
{
public:
    explicit SettingsAccess (bool forWriting)
        : threadLock (*g_settingsMutex),
          folderLock (settingsFolderForAccess (forWriting), forWriting)
    {
        properties.setStorageParameters (taviSettingsOptions());
        user = properties.getUserSettings();

        if (user != nullptr)
        {
            if (auto file = allUsersSettingsOverride(); file != juce::File())
            {
                auto options = taviSettingsOptions();
                options.commonToAllUsers = true;
                allUsersOverride = std::make_unique<juce::PropertiesFile> (file, options);
                user->setFallbackPropertySet (allUsersOverride.get());
            }
        }
    }

    ~SettingsAccess()
    {
        if (user != nullptr)
            user->setFallbackPropertySet (nullptr);
    }

    juce::PropertiesFile* settings() const noexcept { return user; }

    // Writes the user's file once when a value changed; a failure is neither reported nor
    // retried when the file object closes.
    void save()
    {
        if (user == nullptr)
            return;
        user->saveIfNeeded();
        user->setNeedsToBeSaved (false);
    }

    SettingsAccess (const SettingsAccess&) = delete;
    SettingsAccess& operator= (const SettingsAccess&) = delete;

private:
    // Declaration order is release order in reverse: the files close before the locks drop.
    std::unique_lock<std::mutex> threadLock;
    SettingsFolderLock folderLock;
    std::unique_ptr<juce::PropertiesFile> allUsersOverride;
    juce::ApplicationProperties properties;
    juce::PropertiesFile* user = nullptr;
};
} // namespace

//==============================================================================
UiPrefs loadUiPrefs (const juce::String& keyPrefix,
                     float defaultUiScale,
                     int defaultRefreshHz,
                     bool defaultCheckForUpdates)
{
    UiPrefs prefs { defaultUiScale, defaultRefreshHz, defaultCheckForUpdates };

    SettingsAccess access (false);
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
    SettingsAccess access (true);
    auto* settings = access.settings();
    if (settings == nullptr)
        return;

    settings->setValue (keyPrefix + "_uiScale", juce::var (static_cast<double> (prefs.uiScale)));
    settings->setValue (keyPrefix + "_refreshHz", juce::var (prefs.refreshHz));
    settings->setValue (keyPrefix + "_checkForUpdates", juce::var (prefs.checkForUpdates));
    access.save();
}

float clampUiScale (float storedScale) noexcept
{
    if (std::isnan (storedScale))
        return kDefaultUiScale;
    return juce::jlimit (kMinUiScale, kMaxUiScale, storedScale);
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
    SettingsAccess access (false);
    auto* settings = access.settings();
    if (settings == nullptr)
        return false;

    return isVersionNewer (settings->getValue (kLatestKnownVersionKey, kBuildVersion), kBuildVersion);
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

void setActiveUpdateStream (juce::WebInputStream* stream)
{
    const std::lock_guard<std::mutex> lock (*g_updateStreamMutex);
    g_activeUpdateStream = stream;
    if (stream != nullptr && g_moduleUnloading)
        stream->cancel();
}

void stopUpdateThreadForUnload();

void stopUpdateThreadAtExit() { stopUpdateThreadForUnload(); }

void updateCheckTask (const UpdateTaskRecord& record)
{
    auto stream = std::make_unique<juce::WebInputStream> (juce::URL (versionFileUrl()), false);
    stream->withConnectionTimeout (kConnectionTimeoutMs);

    // At process exit, static objects go in the reverse order of their making, and JUCE makes
    // some (its leak counters among them) only when a stream is first made. The guard made at
    // load would stop this thread after those are gone; a handler registered now runs before.
    [[maybe_unused]] static const bool stopsAtExit = std::atexit (stopUpdateThreadAtExit) == 0;

    setActiveUpdateStream (stream.get());

    // The stream reports a refused or timed-out connection as connected, with an error set:
    // only a request that got an answer without error counts as reaching the server.
    const bool connected = stream->connect (nullptr) && ! stream->isError();
    const juce::String body = connected ? stream->readEntireStreamAsString() : juce::String();
    setActiveUpdateStream (nullptr);

    if (! connected)
        return;

    {
        // Whatever body arrived, the server was reached: no module of this build checks again today.
        SettingsAccess access (true);
        if (auto* settings = access.settings())
        {
            settings->setValue (kLastCheckDateKey, record.admissionDate);
            settings->setValue (kLastCheckBuildKey, kBuildVersion);
            access.save();
        }
    }

    const auto latest = latestVersionIn (body);
    if (latest.isEmpty())
        return;

    const bool newer = isVersionNewer (latest, kBuildVersion);
    {
        SettingsAccess access (true);
        if (auto* settings = access.settings())
        {
            settings->setValue (kLatestKnownVersionKey, newer ? latest : juce::String (kBuildVersion));
            access.save();
        }
    }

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

// Reaps the thread of an earlier check. Called only while no check runs (the flag was false),
// so that thread has at most its last few instructions left.
void reapEndedUpdateThread()
{
    const std::lock_guard<std::mutex> lock (*g_updateThreadMutex);
    if (g_updateThreadJoinable)
        pthread_join (g_updateThread, nullptr);
    g_updateThreadJoinable = false;
}

bool launchUpdateThread (UpdateTaskRecord record)
{
    reapEndedUpdateThread();

    auto* argument = new UpdateTaskRecord (std::move (record));
    const std::lock_guard<std::mutex> lock (*g_updateThreadMutex);
    if (pthread_create (&g_updateThread, nullptr, updateThreadEntry, argument) != 0)
    {
        delete argument;
        return false;
    }
    g_updateThreadJoinable = true;
    return true;
}

// A host may unload a module while its check still runs. The thread executes this module's
// code, so unload must not complete before it has ended: the request is cancelled and the thread
// joined. A cancelled request ends within about a second; one not yet under way is cancelled as
// soon as it registers. Safe to run more than once.
void stopUpdateThreadForUnload()
{
    {
        const std::lock_guard<std::mutex> lock (*g_updateStreamMutex);
        g_moduleUnloading = true;
        if (g_activeUpdateStream != nullptr)
            g_activeUpdateStream->cancel();
    }

    const std::lock_guard<std::mutex> lock (*g_updateThreadMutex);
    if (g_updateThreadJoinable)
        pthread_join (g_updateThread, nullptr);
    g_updateThreadJoinable = false;
}

// When a module is unloaded, its destructor functions run before its C++ static objects are
// destroyed, so the task still finds every JUCE object it uses alive. At process exit the order
// is the other way round; the static object below covers that case.
__attribute__ ((destructor)) void stopUpdateThreadAtModuleUnload()
{
    stopUpdateThreadForUnload();
}

struct UpdateThreadExitGuard
{
    ~UpdateThreadExitGuard() { stopUpdateThreadForUnload(); }
};

UpdateThreadExitGuard g_updateThreadExitGuard;
} // namespace

void startUpdateCheck (bool checkForUpdates, std::function<void()> onUpdateAvailable)
{
    bool expected = false;
    if (! g_updateCheckInFlight.compare_exchange_strong (expected, true))
        return;

    bool due = false;
    juce::String today;
    {
        SettingsAccess access (false);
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

    if (! due || ! launchUpdateThread ({ today, std::move (onUpdateAvailable) }))
        g_updateCheckInFlight.store (false, std::memory_order_release);
}

void cancelPendingUpdateCheck()
{
    const std::lock_guard<std::mutex> lock (*g_updateStreamMutex);
    if (g_activeUpdateStream != nullptr)
        g_activeUpdateStream->cancel();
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

    void setAllUsersSettingsFile (const juce::File& file)
    {
        auto& overrides = testOverrides();
        const std::lock_guard<std::mutex> lock (overrides.mutex);
        overrides.allUsersSettingsFile = file;
    }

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

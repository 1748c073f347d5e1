#include "TaviUpdateCheck.h"
#include "TaviVendor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <curl/curl.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <dlfcn.h>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <string>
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
constexpr long kMaxRedirects = 5;

// A request that delivers less than this many bytes per second for the connection timeout's
// length has stalled and ends.
constexpr long kStalledBytesPerSecond = 100;

// Longest wait of one preferences write for another process's or thread's hold on the file;
// past it the write goes on unlocked. The message thread waits briefly (the host's interface
// must not freeze); the update thread may wait longer, but gives up at once when the module
// unloads. Reads never wait: every write replaces the file in one rename, so a reader sees
// either the old or the new file, whole.
constexpr int kMessageThreadLockWaitMs = 250;
constexpr int kBackgroundLockWaitMs = 3000;

constexpr const char* kLastCheckDateKey = "lastVersionCheckDate";
constexpr const char* kLastCheckBuildKey = "lastVersionCheckBuild";
constexpr const char* kLatestKnownVersionKey = "latestKnownVersion";

//==============================================================================
// Module-wide state of the update check. The mutexes are allocated once and never freed, so
// that a task still running while static objects are torn down never meets a dead one.
std::atomic<bool> g_updateCheckInFlight { false };
std::mutex* const g_updateRequestMutex = new std::mutex;
CURLM* g_activeUpdateRequest = nullptr;   // guarded by g_updateRequestMutex
std::atomic<bool> g_updateCancelled { false };
std::atomic<bool> g_moduleUnloading { false };

// The running (or ended but not yet reaped) update thread. It is joinable, not detached, so that
// module unload can wait for it: the thread runs this module's code to its last instruction.
std::mutex* const g_updateThreadMutex = new std::mutex;
pthread_t g_updateThread {};
bool g_updateThreadJoinable = false; // guarded by g_updateThreadMutex

// Serialises the preferences writes of all threads of this module.
std::timed_mutex* const g_settingsMutex = new std::timed_mutex;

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
    // Every access saves at once and closes the file, so a delayed save would never come into
    // play; without it, a value set on the update thread starts no framework timer there (which,
    // after the host has shut the framework down, would start a timer thread nobody stops).
    options.millisecondsBeforeSaving = -1;
    return options;
}

namespace
{
// Holds an flock on the folder of the preferences file. flock belongs to the open file
// description, so it excludes other processes and also other modules of this process, each of
// which opens the folder anew. Locking the folder rather than a lock file keeps the folder free
// of extra files and lets a read of a missing folder create nothing.
using Deadline = std::chrono::steady_clock::time_point;

class SettingsFolderLock
{
public:
    SettingsFolderLock (const juce::File& folder, Deadline deadline)
    {
        fd = ::open (folder.getFullPathName().toRawUTF8(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            return;

        while (::flock (fd, LOCK_EX | LOCK_NB) != 0)
        {
            if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline
                || g_moduleUnloading.load())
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

// The in-process half of a write's lock. Threads of this module hold it only for one quick
// read-modify-write each. The message thread gives up at its deadline; other threads wait their
// turn, so that neither of two busy writers can crowd out the other's saves.
class SettingsThreadLock
{
public:
    explicit SettingsThreadLock (std::optional<Deadline> deadline) : locked (acquire (deadline)) {}

    ~SettingsThreadLock()
    {
        if (locked)
            g_settingsMutex->unlock();
    }

    SettingsThreadLock (const SettingsThreadLock&) = delete;
    SettingsThreadLock& operator= (const SettingsThreadLock&) = delete;

private:
    static bool acquire (std::optional<Deadline> deadline)
    {
        if (deadline.has_value())
            return g_settingsMutex->try_lock_until (*deadline);
        g_settingsMutex->lock();
        return true;
    }

    const bool locked;
};

// A save creates the folder anyway; a write creates it first, to lock it before reading the file.
juce::File createdSettingsFolder()
{
    auto folder = settingsFolder();
    folder.createDirectory();
    return folder;
}

// The message thread waits for both halves together at most kMessageThreadLockWaitMs; another
// thread waits for its turn in the process, then at most kBackgroundLockWaitMs for the folder.
std::optional<Deadline> messageThreadDeadline()
{
    if (! juce::MessageManager::existsAndIsCurrentThread())
        return std::nullopt;
    return std::chrono::steady_clock::now() + std::chrono::milliseconds (kMessageThreadLockWaitMs);
}

Deadline folderDeadline (std::optional<Deadline> messageThread)
{
    return messageThread.value_or (std::chrono::steady_clock::now() + std::chrono::milliseconds (kBackgroundLockWaitMs));
}

struct WriteLocks
{
    explicit WriteLocks (std::optional<Deadline> messageThread = messageThreadDeadline())
        : threadLock (messageThread), folderLock (createdSettingsFolder(), folderDeadline (messageThread)) {}

    SettingsThreadLock threadLock;
    SettingsFolderLock folderLock;
};

// One access of the preferences file: for a write, lock; open and read both files, let the
// caller read or set values, save at once when something changed, close, unlock. Nothing
// outlives it.
class SettingsAccess
{
public:
    explicit SettingsAccess (bool forWriting)
    {
        if (forWriting)
            locks = std::make_unique<WriteLocks>();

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
    std::unique_ptr<WriteLocks> locks;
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

// The network library's resolver runs name lookups on threads of its own; a request that ends
// while one still waits leaves that thread to finish by itself, inside the library. The library
// must therefore stay loaded after this module is gone, whatever the host loads or unloads.
void keepNetworkLibraryLoaded()
{
    static const bool kept = []
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&curl_easy_init), &info) != 0 && info.dli_fname != nullptr)
            return dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
        return false;
    }();
    juce::ignoreUnused (kept);
}

size_t appendToBody (char* data, size_t size, size_t count, void* body)
{
    static_cast<std::string*> (body)->append (data, size * count);
    return size * count;
}

// Lends the running request to cancelPendingUpdateCheck, which only wakes it.
void setActiveUpdateRequest (CURLM* request)
{
    const std::lock_guard<std::mutex> lock (*g_updateRequestMutex);
    g_activeUpdateRequest = request;
}

bool updateCancelled() { return g_updateCancelled.load() || g_moduleUnloading.load(); }

// GETs the version file. True when the server answered (whatever the status) and the whole body
// arrived; false on no connection, a timeout, a stalled transfer or a cancel. Everything here is
// non-blocking: the loop waits at most a second at a time and a cancel wakes it at once; ending
// the request never waits for a name lookup still running.
bool fetchVersionFile (juce::String& body)
{
    std::string received;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    const auto userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;
    const auto url = versionFileUrl().toStdString();

    bool ok = easy != nullptr && multi != nullptr
           && curl_easy_setopt (easy, CURLOPT_URL, url.c_str()) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_QUICK_EXIT, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long> (kConnectionTimeoutMs)) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, kStalledBytesPerSecond) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, static_cast<long> (kConnectionTimeoutMs / 1000)) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, appendToBody) == CURLE_OK
           && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &received) == CURLE_OK
           && curl_multi_add_handle (multi, easy) == CURLM_OK;

    bool completed = false;
    if (ok)
    {
        setActiveUpdateRequest (multi);
        for (;;)
        {
            if (updateCancelled())
                break;
            int running = 0;
            if (curl_multi_perform (multi, &running) != CURLM_OK)
                break;
            if (running == 0)
            {
                int queued = 0;
                while (const CURLMsg* message = curl_multi_info_read (multi, &queued))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        completed = message->data.result == CURLE_OK;
                break;
            }
            if (curl_multi_poll (multi, nullptr, 0, 1000, nullptr) != CURLM_OK)
                break;
        }
        setActiveUpdateRequest (nullptr);
        curl_multi_remove_handle (multi, easy);
    }

    if (easy != nullptr)
        curl_easy_cleanup (easy);
    if (multi != nullptr)
        curl_multi_cleanup (multi);

    if (completed)
        body = juce::String::createStringFromData (received.data(), static_cast<int> (received.size()));
    return completed;
}

void updateCheckTask (const UpdateTaskRecord& record)
{
    juce::String body;
    if (! fetchVersionFile (body))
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
    keepNetworkLibraryLoaded();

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

// Wakes the running request, which then sees the cancel and ends; never waits.
void wakeActiveUpdateRequest()
{
    const std::lock_guard<std::mutex> lock (*g_updateRequestMutex);
    if (g_activeUpdateRequest != nullptr)
        curl_multi_wakeup (g_activeUpdateRequest);
}

// A host may unload a module while its check still runs. The thread executes this module's
// code, so unload must not complete before it has ended: the request is cancelled and the thread
// joined. A cancelled request ends at once, in every state, and the thread skips any wait for the
// preferences file, so the join does not wait for the network or another process. Safe to run
// more than once.
void stopUpdateThreadForUnload()
{
    g_moduleUnloading = true;
    wakeActiveUpdateRequest();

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

    g_updateCancelled = false;
    if (! due || ! launchUpdateThread ({ today, std::move (onUpdateAvailable) }))
        g_updateCheckInFlight.store (false, std::memory_order_release);
}

void cancelPendingUpdateCheck()
{
    g_updateCancelled = true;
    wakeActiveUpdateRequest();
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

    void holdSettingsLockWhile (const std::function<void()>& task)
    {
        const WriteLocks locks;
        task();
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

#include "TaviVersionRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <mutex>
#include <string>

namespace taviupdate::request
{
static_assert (LIBCURL_VERSION_NUM >= kMinimumLibcurlVersion, "libcurl 7.68.0 or newer is needed");

namespace
{
// Options newer than the lowest libcurl the modules run on, by number, so that the code also
// builds against older headers. Each is tried, and a libcurl that refuses it is done without.
const auto kQuickExitOption = static_cast<CURLoption> (CURLOPTTYPE_LONG + 322);                 // 7.87
const auto kProtocolsTextOption = static_cast<CURLoption> (CURLOPTTYPE_STRINGPOINT + 318);      // 7.85
const auto kRedirectProtocolsTextOption = static_cast<CURLoption> (CURLOPTTYPE_STRINGPOINT + 319);
// What libcurl before 7.85 has in their place (later ones still honour them).
const auto kProtocolsMaskOption = static_cast<CURLoption> (CURLOPTTYPE_LONG + 181);
const auto kRedirectProtocolsMaskOption = static_cast<CURLoption> (CURLOPTTYPE_LONG + 182);

#if LIBCURL_VERSION_NUM >= 0x075700
static_assert (CURLOPT_QUICK_EXIT == CURLOPTTYPE_LONG + 322);
static_assert (CURLOPT_PROTOCOLS_STR == CURLOPTTYPE_STRINGPOINT + 318);
static_assert (CURLOPT_REDIR_PROTOCOLS_STR == CURLOPTTYPE_STRINGPOINT + 319);
#endif

constexpr long kMaxRedirects = 5;

// Response headers of all hops together; a real answer has well under one KiB per hop.
constexpr size_t kMaxHeaderBytes = 32 * 1024;

// A request that delivers less than this many bytes per second for the connection timeout's
// length has stalled and ends.
constexpr long kStalledBytesPerSecond = 100;

// The running request, lent to wakeActiveRequest. The mutex is never freed, so that a thread
// still running while static objects are torn down never meets a dead one.
std::mutex* const g_activeRequestMutex = new std::mutex;
CURLM* g_activeRequest = nullptr; // guarded by g_activeRequestMutex

void lendActiveRequest (CURLM* request)
{
    const std::lock_guard<std::mutex> lock (*g_activeRequestMutex);
    g_activeRequest = request;
}

// What arrived so far. Past a limit the sink takes nothing more, which ends the transfer with an
// error: an oversized answer is never read to its end, nor kept.
struct Received
{
    std::string body;
    size_t headerBytes = 0;
};

size_t keepBody (char* data, size_t size, size_t count, void* sink)
{
    auto& body = static_cast<Received*> (sink)->body;
    const size_t bytes = size * count;
    if (bytes > kMaxVersionFileBytes - body.size())
        return 0;
    body.append (data, bytes);
    return bytes;
}

size_t countHeader (char*, size_t size, size_t count, void* sink)
{
    auto& headerBytes = static_cast<Received*> (sink)->headerBytes;
    const size_t bytes = size * count;
    if (bytes > kMaxHeaderBytes - headerBytes)
        return 0;
    headerBytes += bytes;
    return bytes;
}

template <typename Value>
CURLcode setNewerOption (CURL* easy, CURLoption option, Value value, const Settings& settings)
{
    return settings.refuseNewerOptions ? CURLE_UNKNOWN_OPTION : curl_easy_setopt (easy, option, value);
}

// Only HTTPS, for the request and for every redirect. A libcurl that takes neither form of the
// restriction makes no request.
bool allowOnlyHttps (CURL* easy, const Settings& settings)
{
    if (setNewerOption (easy, kProtocolsTextOption, settings.plainHttpAllowed ? "https,http" : "https", settings) == CURLE_OK
        && setNewerOption (easy, kRedirectProtocolsTextOption, "https", settings) == CURLE_OK)
        return true;

    const long requestProtocols = CURLPROTO_HTTPS | (settings.plainHttpAllowed ? CURLPROTO_HTTP : 0);
    return curl_easy_setopt (easy, kProtocolsMaskOption, requestProtocols) == CURLE_OK
        && curl_easy_setopt (easy, kRedirectProtocolsMaskOption, static_cast<long> (CURLPROTO_HTTPS)) == CURLE_OK;
}

bool setOptions (CURL* easy, const Settings& settings, const std::string& userAgent, Received& received)
{
    return curl_easy_setopt (easy, CURLOPT_URL, settings.url.c_str()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HTTPGET, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_NOSIGNAL, 1L) == CURLE_OK
        && allowOnlyHttps (easy, settings)
        && curl_easy_setopt (easy, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_MAXREDIRS, kMaxRedirects) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_USERAGENT, userAgent.c_str()) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t> (kMaxVersionFileBytes)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_LIMIT, kStalledBytesPerSecond) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_LOW_SPEED_TIME, static_cast<long> (kConnectionTimeoutMs / 1000)) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEFUNCTION, keepBody) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &received) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, countHeader) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERDATA, &received) == CURLE_OK;
}

// The request has a connection to the server it now talks to (handshake done, request sent).
bool connected (CURL* easy)
{
    curl_off_t pretransferUs = 0;
    return curl_easy_getinfo (easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs) == CURLE_OK && pretransferUs > 0;
}

// A name lookup of this transfer may still be running: none has finished yet, or a redirect
// may have started another.
bool lookupMayStillRun (CURL* easy)
{
    curl_off_t lookupUs = 0;
    long redirects = 0;
    return curl_easy_getinfo (easy, CURLINFO_NAMELOOKUP_TIME_T, &lookupUs) != CURLE_OK || lookupUs == 0
        || curl_easy_getinfo (easy, CURLINFO_REDIRECT_COUNT, &redirects) != CURLE_OK || redirects > 0;
}
} // namespace

// Everything here is non-blocking: the loop waits at most a second at a time, a cancel wakes it
// at once, and both time limits are kept here rather than by the library, which (without the
// quick-exit option) would end a transfer still resolving its host only when the lookup returns.
bool fetchVersionFile (const Settings& settings, const std::function<bool()>& cancelled, juce::String& body)
{
    using Clock = std::chrono::steady_clock;
    prepareNetworkLibrary();

    Received received;
    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    const auto userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    bool ok = easy != nullptr && multi != nullptr && setOptions (easy, settings, userAgent, received);

    // Lets ending the request skip the wait for a name lookup still running. A libcurl before
    // 7.87 refuses it; such a request is then left to end by itself (see below).
    const bool quickExit = ok && setNewerOption (easy, kQuickExitOption, 1L, settings) == CURLE_OK;
    ok = ok && curl_multi_add_handle (multi, easy) == CURLM_OK;

    bool finished = false, completed = false;
    if (ok)
    {
        const auto started = Clock::now();
        const auto connectDeadline = started + std::chrono::milliseconds (kConnectionTimeoutMs);
        const auto endDeadline = started + std::chrono::milliseconds (kTransferTimeLimitMs);

        lendActiveRequest (multi);
        for (;;)
        {
            if (cancelled())
                break;
            int running = 0;
            if (curl_multi_perform (multi, &running) != CURLM_OK)
                break;
            if (running == 0)
            {
                finished = true;
                int queued = 0;
                while (const CURLMsg* message = curl_multi_info_read (multi, &queued))
                    if (message->msg == CURLMSG_DONE && message->easy_handle == easy)
                        completed = message->data.result == CURLE_OK;
                break;
            }

            const auto now = Clock::now();
            const bool hasConnection = connected (easy);
            if (now >= endDeadline || (! hasConnection && now >= connectDeadline))
                break;
            const auto nextDeadline = hasConnection ? endDeadline : std::min (connectDeadline, endDeadline);
            const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds> (nextDeadline - now).count() + 1;
            if (curl_multi_poll (multi, nullptr, 0, static_cast<int> (std::clamp<long long> (waitMs, 1, 1000)), nullptr) != CURLM_OK)
                break;
        }
        lendActiveRequest (nullptr);

        // Without the quick-exit option, libcurl would wait here for a name lookup still running,
        // which may take as long as the system's resolver likes. Such a request is left as it is:
        // its lookup thread runs only the library's code, kept loaded, and its handles (a few KiB
        // and descriptors) are never freed. This happens only on an older libcurl, and only when a
        // cancel, an unload or a time limit meets a lookup that has not answered.
        if (! finished && ! quickExit && lookupMayStillRun (easy))
            return false;

        curl_multi_remove_handle (multi, easy);
    }

    if (easy != nullptr)
        curl_easy_cleanup (easy);
    if (multi != nullptr)
        curl_multi_cleanup (multi);

    if (completed)
        body = juce::String::createStringFromData (received.body.data(), static_cast<int> (received.body.size()));
    return completed;
}

// The library's resolver runs name lookups on threads of its own; a request that ends while one
// still waits leaves that thread to finish by itself, inside the library. The library must
// therefore stay loaded after this module is gone, whatever the host loads or unloads.
void prepareNetworkLibrary()
{
    static const bool prepared = []
    {
        Dl_info info {};
        if (dladdr (reinterpret_cast<void*> (&curl_easy_init), &info) != 0 && info.dli_fname != nullptr)
            dlopen (info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
        return curl_global_init (CURL_GLOBAL_DEFAULT) == CURLE_OK;
    }();
    juce::ignoreUnused (prepared);
}

void wakeActiveRequest()
{
    const std::lock_guard<std::mutex> lock (*g_activeRequestMutex);
    if (g_activeRequest != nullptr)
        curl_multi_wakeup (g_activeRequest);
}
} // namespace taviupdate::request

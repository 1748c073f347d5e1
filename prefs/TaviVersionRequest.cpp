#include "TaviVersionRequest.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <dlfcn.h>
#include <memory>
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

// One request: its two handles and what its callbacks keep. Destroying it ends the transfer and
// frees everything, which libcurl without the quick-exit option does only after waiting for a
// name lookup still running: such a request is left behind instead (see below).
struct Request
{
    Request() = default;

    ~Request()
    {
        if (added)
            curl_multi_remove_handle (multi, easy);
        if (easy != nullptr)
            curl_easy_cleanup (easy);
        if (multi != nullptr)
            curl_multi_cleanup (multi);
    }

    Request (const Request&) = delete;
    Request& operator= (const Request&) = delete;

    CURL* easy = curl_easy_init();
    CURLM* multi = curl_multi_init();
    bool added = false;

    // What arrived so far. Past a limit the sink takes nothing more, which ends the transfer with
    // an error: an oversized answer is never read to its end, nor kept.
    std::string body;
    size_t headerBytes = 0;

    // A name lookup of the host that the request now goes to may run on libcurl's resolver
    // thread. libcurl announces every lookup before it starts one (also of an address written
    // as numbers, which then needs no thread) and opens a socket only once it has answered; a
    // lookup that fails ends the transfer. A host it already knows, or a connection it keeps
    // after a redirect, needs no lookup.
    bool lookupRunning = false;

    // A request left behind opens no connection when its lookup answers.
    bool leftBehind = false;
};

size_t keepBody (char* data, size_t size, size_t count, void* request)
{
    auto& body = static_cast<Request*> (request)->body;
    const size_t bytes = size * count;
    if (bytes > kMaxVersionFileBytes - body.size())
        return 0;
    body.append (data, bytes);
    return bytes;
}

size_t countHeader (char*, size_t size, size_t count, void* request)
{
    auto& headerBytes = static_cast<Request*> (request)->headerBytes;
    const size_t bytes = size * count;
    if (bytes > kMaxHeaderBytes - headerBytes)
        return 0;
    headerBytes += bytes;
    return bytes;
}

int lookupStarting (void*, void*, void* request)
{
    static_cast<Request*> (request)->lookupRunning = true;
    return 0;
}

int socketOpened (void* request, curl_socket_t, curlsocktype)
{
    auto& r = *static_cast<Request*> (request);
    r.lookupRunning = false;
    return r.leftBehind ? CURL_SOCKOPT_ERROR : CURL_SOCKOPT_OK;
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

bool setOptions (Request& request, const Settings& settings, const std::string& userAgent)
{
    CURL* const easy = request.easy;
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
        && curl_easy_setopt (easy, CURLOPT_WRITEDATA, &request) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERFUNCTION, countHeader) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_HEADERDATA, &request) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_RESOLVER_START_FUNCTION, lookupStarting) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_RESOLVER_START_DATA, &request) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_SOCKOPTFUNCTION, socketOpened) == CURLE_OK
        && curl_easy_setopt (easy, CURLOPT_SOCKOPTDATA, &request) == CURLE_OK;
}

// The request has a connection to the server it now talks to (handshake done, request sent).
bool connected (CURL* easy)
{
    curl_off_t pretransferUs = 0;
    return curl_easy_getinfo (easy, CURLINFO_PRETRANSFER_TIME_T, &pretransferUs) == CURLE_OK && pretransferUs > 0;
}

// Without the quick-exit option, libcurl ends a request whose name lookup still runs only after
// that lookup has answered, which may take as long as the system's resolver likes. Such a request
// is left here as it is, its lookup on libcurl's resolver thread (only the library's code, which
// stays loaded), and freed by the module's next request once the lookup has answered; until then
// no other request starts, so that slow lookups never pile up. At most one is ever left behind.
// Guarded by the mutex, never freed: a module unloaded meanwhile leaves it to the process.
std::mutex* const g_leftBehindMutex = new std::mutex;
Request* g_leftBehind = nullptr;

void leaveBehind (std::unique_ptr<Request> request)
{
    const std::lock_guard<std::mutex> lock (*g_leftBehindMutex);
    request->leftBehind = true;
    g_leftBehind = request.release();
}

// Frees the request left behind once its lookup has answered (libcurl then reaps the lookup's
// thread and would connect, which the request refuses). False while the lookup still runs.
bool freeLeftBehindRequest()
{
    const std::lock_guard<std::mutex> lock (*g_leftBehindMutex);
    if (g_leftBehind == nullptr)
        return true;
    int running = 0;
    const bool ended = curl_multi_perform (g_leftBehind->multi, &running) == CURLM_OK && running == 0;
    if (! ended && g_leftBehind->lookupRunning)
        return false;
    delete g_leftBehind;
    g_leftBehind = nullptr;
    return true;
}
} // namespace

bool requestLeftBehind()
{
    const std::lock_guard<std::mutex> lock (*g_leftBehindMutex);
    return g_leftBehind != nullptr;
}

// Everything here is non-blocking: the loop waits at most a second at a time, a cancel wakes it
// at once, and both time limits are kept here rather than by the library, which (without the
// quick-exit option) would end a transfer still resolving its host only when the lookup returns.
bool fetchVersionFile (const Settings& settings, const std::function<bool()>& cancelled, juce::String& body)
{
    using Clock = std::chrono::steady_clock;
    prepareNetworkLibrary();
    if (! freeLeftBehindRequest())
        return false;

    auto request = std::make_unique<Request>();
    CURL* const easy = request->easy;
    CURLM* const multi = request->multi;
    const auto userAgent = std::string ("curl/") + curl_version_info (CURLVERSION_NOW)->version;

    bool ok = easy != nullptr && multi != nullptr && setOptions (*request, settings, userAgent);

    // Lets ending the request skip the wait for a name lookup still running. A libcurl before
    // 7.87 refuses it; such a request is then left behind while its lookup runs (see above).
    const bool quickExit = ok && setNewerOption (easy, kQuickExitOption, 1L, settings) == CURLE_OK;
    if (! ok || curl_multi_add_handle (multi, easy) != CURLM_OK)
        return false;
    request->added = true;

    bool finished = false, completed = false;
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

    if (! finished && ! quickExit && request->lookupRunning)
    {
        leaveBehind (std::move (request));
        return false;
    }

    if (completed)
        body = juce::String::createStringFromData (request->body.data(), static_cast<int> (request->body.size()));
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

#include "ChildProcess.h"
#include "PrefsTestSupport.h"
#include "UnansweredResolver.h"

#include <chrono>
#include <dlfcn.h>
#include <optional>

namespace
{
using StartFn = void (*) (const char*, int);
using RunningFn = int (*)();

// A host unloads a module while its update check is stalled: on a name lookup that never
// answers, on a server that takes the request and never replies, or, with its answer, on the
// preferences file that another process holds. The check's thread runs the module's code, so it
// must be gone before the module is; and the unload must not wait for the network or the other
// process either.
struct StallCase
{
    const char* name;
    bool unansweredLookup;
    bool newerOptionsRefused = false; // as a libcurl before 7.87 (no quick exit) and 7.85 does
    bool preferencesHeld = false;     // the server answers; the check waits to record it
};

void PrintTo (const StallCase& c, std::ostream* os) { *os << c.name; }

class ModuleUnload : public ::testing::TestWithParam<StallCase>
{
protected:
    ModuleUnload() { tavitest::holdUnansweredLookups(); }
    ~ModuleUnload() override { tavitest::releaseUnansweredLookups(); }

    tavitest::TempHome home;
    tavitest::LocalHttpServer server;
};

TEST_P (ModuleUnload, NeitherWaitsForTheNetworkNorLeavesTheCheckRunning)
{
    std::optional<tavitest::ChildProcess> holder;
    if (GetParam().preferencesHeld)
    {
        server.setBody ("Tavi: 1.2.0\n");
        holder.emplace (std::vector<std::string> { TAVI_PREFS_PEER_PATH, "hold" });
        ASSERT_EQ (holder->readLine(), "locked");
    }
    else
    {
        server.setSilent (true);
    }
    const int lookupsBefore = tavitest::unansweredLookupsStarted();

    void* module = dlopen (TAVI_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    auto start = reinterpret_cast<StartFn> (dlsym (module, "taviProbeStartUpdateCheck"));
    auto running = reinterpret_cast<RunningFn> (dlsym (module, "taviProbeUpdateCheckRunning"));
    ASSERT_NE (start, nullptr);
    ASSERT_NE (running, nullptr);

    if (GetParam().unansweredLookup)
    {
        start (tavitest::kUnansweredUrl, GetParam().newerOptionsRefused);
        ASSERT_TRUE (tavitest::waitForUnansweredLookups (lookupsBefore + 1, 5000));
    }
    else
    {
        start (server.url().toRawUTF8(), GetParam().newerOptionsRefused);
        ASSERT_TRUE (server.waitForRequests (1, 5000));
    }
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    ASSERT_EQ (running(), 1) << "the check must still be waiting";

    const auto unloadStart = std::chrono::steady_clock::now();
    EXPECT_EQ (dlclose (module), 0);
    const auto unloadMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - unloadStart).count();
    RecordProperty ("unloadMs", static_cast<int> (unloadMs));
    EXPECT_LT (unloadMs, 1000) << "unload must not wait for the network";

    EXPECT_EQ (dlopen (TAVI_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module must really be gone, or this test proves nothing";

    // The lookup answers after all, and time passes beyond the request's own timeouts: a thread
    // still in the module's code would have crashed this process by now.
    tavitest::releaseUnansweredLookups();
    std::this_thread::sleep_for (std::chrono::milliseconds (3500));
    SUCCEED();
}

INSTANTIATE_TEST_SUITE_P (Stalls, ModuleUnload, ::testing::Values (
    StallCase { "OnANameLookupThatNeverAnswers", true },
    StallCase { "OnASilentServer", false },
    StallCase { "OnANameLookupThatNeverAnswersWithOlderLibcurl", true, true },
    StallCase { "OnASilentServerWithOlderLibcurl", false, true },
    StallCase { "OnThePreferencesFileHeldByAnotherProcess", false, false, true }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

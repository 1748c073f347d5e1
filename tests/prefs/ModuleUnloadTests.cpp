#include "PrefsTestSupport.h"

#include <chrono>
#include <dlfcn.h>

namespace
{
using StartFn = void (*) (const char*);
using RunningFn = int (*)();

// A host unloads a module while its update check waits on a server that never answers. The
// check's thread runs the module's code, so unload must wait for it (after cancelling it);
// otherwise the thread resumes in unmapped memory and takes the host down.
TEST (ModuleUnload, WaitsForARunningCheckInsteadOfCrashing)
{
    tavitest::TempHome home;
    tavitest::LocalHttpServer server;
    server.setSilent (true);

    void* module = dlopen (TAVI_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE (module, nullptr) << dlerror();
    auto start = reinterpret_cast<StartFn> (dlsym (module, "taviProbeStartUpdateCheck"));
    auto running = reinterpret_cast<RunningFn> (dlsym (module, "taviProbeUpdateCheckRunning"));
    ASSERT_NE (start, nullptr);
    ASSERT_NE (running, nullptr);

    start (server.url().toRawUTF8());
    ASSERT_TRUE (server.waitForRequests (1, 5000));
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    ASSERT_EQ (running(), 1) << "the check must still be waiting for the server";

    const auto unloadStart = std::chrono::steady_clock::now();
    EXPECT_EQ (dlclose (module), 0);
    const auto unloadMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - unloadStart).count();
    EXPECT_LT (unloadMs, 3000) << "unload waits only for the cancelled request";

    EXPECT_EQ (dlopen (TAVI_UNLOAD_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD), nullptr)
        << "the module must really be gone, or this test proves nothing";

    // Past the moment the stream would have given up by itself: a thread still in the module's
    // code would have crashed this process by now.
    std::this_thread::sleep_for (std::chrono::milliseconds (1500));
    SUCCEED();
}
} // namespace

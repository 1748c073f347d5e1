#include "ChildProcess.h"
#include "LocalTlsServer.h"
#include "PrefsTestSupport.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A host quits while the update check of one of its modules is still in its secure handshake,
// after a save on the message thread found the preferences held by another process and was left
// to the module's writer thread, which thus started before the check. The process must end
// cleanly every time: the checks' threads are stopped before the TLS library's own exit cleanup.
// Each round is a host process of its own; the exit meets the handshake at a different moment
// each round, from still waiting for the server's answer to taking it in.
struct ExitCase
{
    const char* name;
    int modules; // each with its own copy of the update check, as a Send and a Sum in one host
};

void PrintTo (const ExitCase& c, std::ostream* os) { *os << c.name; }

constexpr int kRounds = 20;

class ExitDuringSecureHandshake : public ::testing::TestWithParam<ExitCase>
{
protected:
    tavitest::TempHome home;
};

TEST_P (ExitDuringSecureHandshake, EveryExitEndsCleanly)
{
    tavitest::LocalTlsServer server;
    ASSERT_TRUE (server.ready());

    tavitest::ChildProcess holder ({ TAVI_PREFS_PEER_PATH, "hold" });
    ASSERT_TRUE (holder.started());
    ASSERT_EQ (holder.readLine(), "locked");

    std::vector<std::string> args { TAVI_PREFS_EXIT_PROBE_PATH, server.url().toStdString(), TAVI_UNLOAD_PROBE_PATH };
    if (GetParam().modules == 2)
    {
        // A copy under another name is a module of its own to the loader.
        const auto copy = home.folder().getChildFile ("second_module.so");
        ASSERT_TRUE (juce::File (TAVI_UNLOAD_PROBE_PATH).copyFileTo (copy));
        args.push_back (copy.getFullPathName().toStdString());
    }

    std::vector<int> failedRounds;
    for (int round = 0; round < kRounds; ++round)
    {
        // The server answers the handshake 0 to 9 ms after it began, and the host quits 0 to
        // 9 ms after the server saw the handshake's first message.
        server.setHandshakeHoldMs (round % 10);
        const int hellosBefore = server.hellosReceived();
        tavitest::ChildProcess host (args);
        ASSERT_TRUE (host.started());
        ASSERT_EQ (host.readLine(), "checking");
        ASSERT_TRUE (server.waitForHellos (hellosBefore + GetParam().modules, 5000));
        std::this_thread::sleep_for (std::chrono::milliseconds ((round * 3) % 10));
        host.writeLine ("quit");
        const int code = host.waitFor (10000);
        if (code != 0)
            failedRounds.push_back (round);
        EXPECT_EQ (code, 0) << "round " << round << ": the host did not end cleanly (128 + signal, or -2: hung)";
    }
    RecordProperty ("failedRounds", static_cast<int> (failedRounds.size()));
    std::cout << GetParam().name << ": " << failedRounds.size() << " of " << kRounds << " exits failed\n";

    holder.writeLine ("release");
    EXPECT_EQ (holder.wait(), 0);
}

INSTANTIATE_TEST_SUITE_P (Hosts, ExitDuringSecureHandshake, ::testing::Values (
    ExitCase { "OneModule", 1 },
    ExitCase { "SendAndSumModules", 2 }),
    [] (const auto& info) { return std::string (info.param.name); });
} // namespace

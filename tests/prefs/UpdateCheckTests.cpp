#include "PrefsTestSupport.h"
#include "TaviUpdateCheck.h"
#include "UnansweredResolver.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace
{
using tavitest::LocalHttpServer;
using tavitest::pumpMessagesFor;
using tavitest::pumpMessagesUntil;
using tavitest::readSettings;
using tavitest::writeSettings;

constexpr const char* kBuild = TAVI_VERSION_STRING;

juce::String today() { return juce::Time::getCurrentTime().formatted ("%Y-%m-%d"); }

class UpdateCheck : public ::testing::Test
{
protected:
    void SetUp() override
    {
        taviupdate::testing::setVersionFileUrl (server.url());
        tavitest::holdUnansweredLookups();
    }

    void TearDown() override
    {
        taviupdate::testing::refuseNewerNetworkOptions (false);
        taviupdate::cancelPendingUpdateCheck();
        EXPECT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (5000));
        taviupdate::testing::setVersionFileUrl ({});
        tavitest::releaseUnansweredLookups();
    }

    // Starts a check whose callback counts its calls, waits for it to end and delivers what it
    // posted.
    int runCheck (bool checkForUpdates = true)
    {
        auto calls = std::make_shared<int> (0);
        taviupdate::startUpdateCheck (checkForUpdates, [calls] { ++*calls; });
        EXPECT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (10000));
        pumpMessagesFor (50);
        return *calls;
    }

    std::optional<std::string> stored (const std::string& key) const
    {
        const auto values = readSettings (home.settingsFile());
        if (auto it = values.find (key); it != values.end())
            return it->second;
        return std::nullopt;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    tavitest::TempHome home;
    LocalHttpServer server;
};

// One body of the version file and what the check makes of it.
struct BodyCase
{
    const char* name;
    std::string body;
    std::optional<std::string> cached; // "latestKnownVersion" afterwards; none: not written
    bool posted;
};

void PrintTo (const BodyCase& c, std::ostream* os) { *os << c.name; }

class VersionFileBodies : public UpdateCheck, public ::testing::WithParamInterface<BodyCase> {};

TEST_P (VersionFileBodies, RecordTheCheckAndCacheTheNewestVersion)
{
    const auto& c = GetParam();
    server.setBody (c.body);

    EXPECT_EQ (runCheck(), c.posted ? 1 : 0);
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_EQ (stored ("latestKnownVersion"), c.cached);
    EXPECT_EQ (taviupdate::loadUpdateAvailable(), c.posted);

    // Any body counts as a completed check of this build today.
    EXPECT_EQ (stored ("lastVersionCheckDate"), today().toStdString());
    EXPECT_EQ (stored ("lastVersionCheckBuild"), kBuild);
}

INSTANTIATE_TEST_SUITE_P (Bodies, VersionFileBodies, ::testing::Values (
    BodyCase { "GenericLineWithBlank", "Tavi: 1.2.0\n", "1.2.0", true },
    BodyCase { "GenericLineWithoutBlank", "Tavi:1.2.0", "1.2.0", true },
    BodyCase { "PlatformLineFirstWins", "Tavi-linux: 1.1.3\nTavi: 1.2.0\n", "1.1.3", false },
    BodyCase { "PlatformLineLastWins", "Tavi: 1.2.0\nTavi-linux: 1.1.3\n", "1.1.3", false },
    BodyCase { "NewerPlatformLine", "Tavi: 1.1.3\nTavi-linux: 1.1.4\n", "1.1.4", true },
    BodyCase { "EmptyPlatformLineLeavesGeneric", "Tavi-linux:\nTavi: 1.2.0\n", "1.2.0", true },
    BodyCase { "LaterEmptyPlatformLineReplacesEarlier", "Tavi-linux: 1.3.0\nTavi-linux:  \nTavi: 1.2.0\n", "1.2.0", true },
    BodyCase { "LastOfTwoGenericLinesCounts", "Tavi: 1.3.0\nTavi: 1.2.0\n", "1.2.0", true },
    BodyCase { "LastOfTwoGenericLinesCountsOlder", "Tavi: 1.2.0\nTavi: 1.1.0\n", kBuild, false },
    BodyCase { "CrLfLines", "# versions\r\nTavi: 1.0\r\nTavi-linux: 1.4\r\n", "1.4", true },
    BodyCase { "CrOnlyLines", "Tavi: 1.0\rTavi: 1.2.0\r", "1.2.0", true },
    BodyCase { "TextAfterTheVersion", "Tavi: 1.2.0 beta\n", "1.2.0 beta", true },
    BodyCase { "SameVersion", "Tavi: 1.1.3\n", kBuild, false },
    BodyCase { "OlderVersion", "Tavi: 1.0.9\n", kBuild, false },
    BodyCase { "LeadingBlankIgnored", " Tavi: 1.2.0\n", std::nullopt, false },
    BodyCase { "OtherLetterCaseIgnored", "tavi: 1.2.0\nTAVI-LINUX: 1.2.0\nTavi-Linux: 1.2.0\n", std::nullopt, false },
    BodyCase { "OtherPlatformIgnored", "Tavi-windows: 1.2.0\n", std::nullopt, false },
    BodyCase { "ErrorPage", "<html><body>404 Not Found</body></html>", std::nullopt, false },
    BodyCase { "VersionAsLongAsAVersionCanBe", "Tavi: 1.2.0.00000000000000000000000000\n", "1.2.0.00000000000000000000000000", true },
    BodyCase { "VersionLongerThanAVersionCanBe", "Tavi: 1.2.0.000000000000000000000000000\n", std::nullopt, false },
    BodyCase { "EmptyBody", "", std::nullopt, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateCheck, AnOlderOrEqualVersionResetsACachedNewerOne)
{
    writeSettings (home.settingsFile(), { { "latestKnownVersion", "1.2.0" } });
    ASSERT_TRUE (taviupdate::loadUpdateAvailable());

    server.setBody ("Tavi: 1.1.3\n");
    EXPECT_EQ (runCheck(), 0);
    EXPECT_EQ (stored ("latestKnownVersion"), kBuild);
    EXPECT_FALSE (taviupdate::loadUpdateAvailable());
}

TEST_F (UpdateCheck, ABodyWithoutVersionKeepsTheCache)
{
    writeSettings (home.settingsFile(), { { "latestKnownVersion", "1.2.0" } });
    server.setBody ("nothing here\n");
    EXPECT_EQ (runCheck(), 0);
    EXPECT_EQ (stored ("latestKnownVersion"), "1.2.0");
    EXPECT_TRUE (taviupdate::loadUpdateAvailable());
}

// The daily record: a check is due unless one of this build already reached the server today.
struct RecordCase
{
    const char* name;
    std::map<std::string, std::string> record; // "today" stands for the current date
    bool switchedOn;
    bool requested;
};

void PrintTo (const RecordCase& c, std::ostream* os) { *os << c.name; }

class DailyRecord : public UpdateCheck, public ::testing::WithParamInterface<RecordCase> {};

TEST_P (DailyRecord, DecidesWhetherACheckIsMade)
{
    const auto& c = GetParam();
    auto record = c.record;
    for (auto& [key, value] : record)
        if (value == "today")
            value = today().toStdString();
    if (! record.empty())
        writeSettings (home.settingsFile(), record);

    server.setBody ("Tavi: 1.2.0\n");
    const int posted = runCheck (c.switchedOn);
    EXPECT_EQ (server.requestCount(), c.requested ? 1 : 0);
    EXPECT_EQ (posted, c.requested ? 1 : 0);
    if (! c.requested)
        EXPECT_EQ (readSettings (home.settingsFile()), record) << "a check not made records nothing";
}

INSTANTIATE_TEST_SUITE_P (Records, DailyRecord, ::testing::Values (
    RecordCase { "NoRecord", {}, true, true },
    RecordCase { "SameDaySameBuild", { { "lastVersionCheckDate", "today" }, { "lastVersionCheckBuild", kBuild } }, true, false },
    RecordCase { "SameDayOtherBuild", { { "lastVersionCheckDate", "today" }, { "lastVersionCheckBuild", "1.1.2" } }, true, true },
    RecordCase { "EarlierDay", { { "lastVersionCheckDate", "2000-01-01" }, { "lastVersionCheckBuild", kBuild } }, true, true },
    RecordCase { "DateOnly", { { "lastVersionCheckDate", "today" } }, true, true },
    RecordCase { "SwitchedOff", {}, false, false },
    RecordCase { "SwitchedOffWithOldRecord", { { "lastVersionCheckDate", "2000-01-01" } }, false, false }),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (UpdateCheck, ASecondCheckTheSameDayMakesNoRequest)
{
    server.setBody ("Tavi: 1.1.3\n");
    runCheck();
    runCheck();
    EXPECT_EQ (server.requestCount(), 1);

    // Another build version recorded the day's check: this build is due again.
    writeSettings (home.settingsFile(), { { "lastVersionCheckDate", today().toStdString() },
                                          { "lastVersionCheckBuild", "1.1.2" } });
    runCheck();
    EXPECT_EQ (server.requestCount(), 2);
    EXPECT_EQ (stored ("lastVersionCheckBuild"), kBuild);
}

TEST_F (UpdateCheck, SwitchedOffStillReportsACachedNewerVersion)
{
    writeSettings (home.settingsFile(), { { "latestKnownVersion", "1.1.10" } });
    EXPECT_EQ (runCheck (false), 0);
    EXPECT_EQ (server.requestCount(), 0);
    EXPECT_TRUE (taviupdate::loadUpdateAvailable());
}

TEST_F (UpdateCheck, ARefusedConnectionRecordsNothingAndMayRetry)
{
    taviupdate::testing::setVersionFileUrl (LocalHttpServer::refusingUrl());
    EXPECT_EQ (runCheck(), 0);
    EXPECT_FALSE (home.settingsFile().exists()) << "no record, no cache, no file";

    // Not recorded, so the next opening the same day tries again and now reaches a server.
    taviupdate::testing::setVersionFileUrl (server.url());
    server.setBody ("Tavi: 1.2.0\n");
    EXPECT_EQ (runCheck(), 1);
    EXPECT_EQ (server.requestCount(), 1);
}

// Closing an editor cancels the running request in whatever state it is: the cancel returns at
// once on the message thread, and the request ends soon after, recording nothing.
enum class Stall { resolving, resolvingAfterARedirect, connecting, reading };

struct StallCase
{
    const char* name;
    Stall stall;
    bool newerOptionsRefused = false; // as a libcurl before 7.87 (no quick exit) and 7.85 does
};

void PrintTo (const StallCase& c, std::ostream* os) { *os << c.name; }

class CancelledCheck : public UpdateCheck, public ::testing::WithParamInterface<StallCase> {};

TEST_P (CancelledCheck, ReturnsAtOnceAndEndsTheRequestSoon)
{
    server.setSilent (true);
    taviupdate::testing::refuseNewerNetworkOptions (GetParam().newerOptionsRefused);
    const int lookupsBefore = tavitest::unansweredLookupsStarted();
    const auto stall = GetParam().stall;
    switch (stall)
    {
        case Stall::resolving:  taviupdate::testing::setVersionFileUrl (tavitest::kUnansweredUrl); break;
        case Stall::resolvingAfterARedirect:
            server.setSilent (false);
            server.setRedirect (juce::String (tavitest::kUnansweredUrl).replace ("http:", "https:").toStdString());
            break;
        case Stall::connecting: taviupdate::testing::setVersionFileUrl (server.url().replace ("http:", "https:")); break;
        case Stall::reading:    break; // the silent server takes the request and never answers
    }

    auto calls = std::make_shared<int> (0);
    taviupdate::startUpdateCheck (true, [calls] { ++*calls; });
    if (stall == Stall::resolving || stall == Stall::resolvingAfterARedirect)
        ASSERT_TRUE (tavitest::waitForUnansweredLookups (lookupsBefore + 1, 5000));
    else
        ASSERT_TRUE (server.waitForRequests (1, 5000));
    std::this_thread::sleep_for (std::chrono::milliseconds (100)); // the request is now stalled

    const auto cancelledAt = std::chrono::steady_clock::now();
    taviupdate::cancelPendingUpdateCheck();
    const auto returnedAt = std::chrono::steady_clock::now();
    ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (5000));
    const auto endedAt = std::chrono::steady_clock::now();

    using std::chrono::duration_cast;
    using std::chrono::microseconds;
    const auto returnUs = duration_cast<microseconds> (returnedAt - cancelledAt).count();
    const auto endUs = duration_cast<microseconds> (endedAt - cancelledAt).count();
    RecordProperty ("cancelReturnUs", static_cast<int> (returnUs));
    RecordProperty ("cancelToEndUs", static_cast<int> (endUs));
    EXPECT_LT (returnUs, 50000) << "the message thread must not wait for the network";
    EXPECT_LT (endUs, 1000000) << "the cancelled request must end within a second";

    pumpMessagesFor (50);
    EXPECT_EQ (*calls, 0);
    EXPECT_FALSE (home.settingsFile().exists()) << "a cancelled check records nothing";
}

INSTANTIATE_TEST_SUITE_P (States, CancelledCheck, ::testing::Values (
    StallCase { "ResolvingTheHostName", Stall::resolving },
    StallCase { "ResolvingTheHostNameAfterARedirect", Stall::resolvingAfterARedirect },
    StallCase { "Connecting", Stall::connecting },
    StallCase { "ReadingTheAnswer", Stall::reading },
    StallCase { "ResolvingTheHostNameWithOlderLibcurl", Stall::resolving, true },
    StallCase { "ResolvingTheHostNameAfterARedirectWithOlderLibcurl", Stall::resolvingAfterARedirect, true },
    StallCase { "ConnectingWithOlderLibcurl", Stall::connecting, true },
    StallCase { "ReadingTheAnswerWithOlderLibcurl", Stall::reading, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// Left alone, a check that cannot resolve its host gives up after its connection timeout, like
// one whose server does not answer, and lets the next opening try again; also with a libcurl
// that knows no quick exit and would wait for the lookup if asked to end the request.
class UnansweredLookup : public UpdateCheck, public ::testing::WithParamInterface<bool> {};

TEST_P (UnansweredLookup, EndsWithTheConnectionTimeout)
{
    taviupdate::testing::refuseNewerNetworkOptions (GetParam());
    taviupdate::testing::setVersionFileUrl (tavitest::kUnansweredUrl);
    const auto startedAt = std::chrono::steady_clock::now();
    taviupdate::startUpdateCheck (true, {});
    ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (10000));
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - startedAt).count();
    EXPECT_GE (tookMs, 2500);
    EXPECT_LT (tookMs, 5000) << "the lookup never answers; the check must not wait for it";
    EXPECT_FALSE (home.settingsFile().exists());
}

INSTANTIATE_TEST_SUITE_P (Libcurl, UnansweredLookup, ::testing::Values (false, true),
    [] (const auto& info) { return std::string (info.param ? "OlderLibcurl" : "LoadedLibcurl"); });

// A libcurl older than 7.85 or 7.87 refuses the options it does not know; the check does without
// them and still reaches its server.
TEST_F (UpdateCheck, WorksWhereNewerNetworkOptionsAreRefused)
{
    taviupdate::testing::refuseNewerNetworkOptions (true);
    server.setBody ("Tavi: 1.2.0\n");
    EXPECT_EQ (runCheck(), 1);
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_EQ (stored ("latestKnownVersion"), "1.2.0");
}

TEST_F (UpdateCheck, ACachedTextLongerThanAVersionCountsAsNone)
{
    writeSettings (home.settingsFile(), { { "latestKnownVersion", "9.0.0.000000000000000000000000000" } });
    EXPECT_FALSE (taviupdate::loadUpdateAvailable());
    writeSettings (home.settingsFile(), { { "latestKnownVersion", "9.0.0.00000000000000000000000000" } });
    EXPECT_TRUE (taviupdate::loadUpdateAvailable());
}

// Redirects may lead to HTTPS only: a redirect to plain HTTP is not followed (the local server
// behind it never hears of the check), one to HTTPS is (there the plain server cannot answer the
// handshake). Either way nothing is recorded. With the newer options refused, the older form of
// the restriction holds the same.
struct RedirectCase
{
    const char* name;
    const char* scheme;
    bool followed;
    bool newerOptionsRefused;
};

void PrintTo (const RedirectCase& c, std::ostream* os) { *os << c.name; }

class Redirect : public UpdateCheck, public ::testing::WithParamInterface<RedirectCase> {};

TEST_P (Redirect, LeadsToHttpsOnly)
{
    const auto& c = GetParam();
    taviupdate::testing::refuseNewerNetworkOptions (c.newerOptionsRefused);
    LocalHttpServer target;
    target.setBody ("Tavi: 1.2.0\n");
    server.setRedirect (target.url().replace ("http:", c.scheme).toStdString());

    EXPECT_EQ (runCheck(), 0);
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_EQ (target.requestCount(), c.followed ? 1 : 0);
    EXPECT_FALSE (home.settingsFile().exists()) << "no answer from the redirect's target, nothing recorded";
}

INSTANTIATE_TEST_SUITE_P (Schemes, Redirect, ::testing::Values (
    RedirectCase { "ToHttpIsRefused", "http:", false, false },
    RedirectCase { "ToHttpsIsFollowed", "https:", true, false },
    RedirectCase { "ToHttpIsRefusedWithOlderLibcurl", "http:", false, true },
    RedirectCase { "ToHttpsIsFollowedWithOlderLibcurl", "https:", true, true }),
    [] (const auto& info) { return std::string (info.param.name); });

// A number from this process's /proc status ("VmRSS:", "Threads:" ...); -1 when absent.
long long processStatus (const std::string& field)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stoll (line.substr (field.size()));
    return -1;
}

// Peak resident memory of this process since the last reset; the reset lets one test measure its
// own peak.
long long peakResidentKiB() { return processStatus ("VmHWM:"); }

void resetPeakResident() { std::ofstream ("/proc/self/clear_refs") << "5"; }

// Memory that the process holds: its resident set; under AddressSanitizer, whose quarantine keeps
// freed blocks resident for a while, the bytes its allocator has handed out and not had back.
long long heldMemoryKiB()
{
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<long long> (__sanitizer_get_current_allocated_bytes() / 1024);
#else
    return processStatus ("VmRSS:");
#endif
}

int threadCount() { return static_cast<int> (processStatus ("Threads:")); }

int openDescriptors()
{
    return static_cast<int> (std::distance (std::filesystem::directory_iterator ("/proc/self/fd"),
                                            std::filesystem::directory_iterator())) - 1; // the iterator's own
}

// Answers a check must not swallow: each ends the request early, leaves memory and the
// preferences file as they were and records nothing, so the next opening tries again.
struct OversizedCase
{
    const char* name;
    tavitest::StreamedBody stream;
    int maxSeconds; // the check ends within this
};

void PrintTo (const OversizedCase& c, std::ostream* os) { *os << c.name; }

class OversizedAnswer : public UpdateCheck, public ::testing::WithParamInterface<OversizedCase> {};

TEST_P (OversizedAnswer, IsNotReadToItsEndAndRecordsNothing)
{
    const auto& c = GetParam();
    server.setStreamedBody (c.stream);
    resetPeakResident();
    const long long before = peakResidentKiB();

    const auto startedAt = std::chrono::steady_clock::now();
    auto calls = std::make_shared<int> (0);
    taviupdate::startUpdateCheck (true, [calls] { ++*calls; });
    EXPECT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (c.maxSeconds * 1000 + 5000));
    pumpMessagesFor (50);
    EXPECT_EQ (*calls, 0);
    const auto tookMs = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - startedAt).count();
    const long long growthKiB = peakResidentKiB() - before;

    RecordProperty ("peakGrowthKiB", static_cast<int> (growthKiB));
    RecordProperty ("bytesSent", std::to_string (server.bytesSent()));
    RecordProperty ("tookMs", static_cast<int> (tookMs));
    std::cout << c.name << ": peak resident memory grew " << growthKiB << " KiB, server sent "
              << server.bytesSent() << " bytes, check took " << tookMs << " ms\n";

    EXPECT_LT (growthKiB, 16 * 1024);
    EXPECT_LT (tookMs, c.maxSeconds * 1000);
    EXPECT_FALSE (home.settingsFile().exists()) << "an oversized answer records nothing";
}

INSTANTIATE_TEST_SUITE_P (Answers, OversizedAnswer, ::testing::Values (
    OversizedCase { "HugeBodyWithItsLength", { 300'000'000, 0, true, "Tavi: 1.2.0\n" }, 5 },
    OversizedCase { "HugeBodyWithoutItsLength", { 300'000'000, 0, false, "Tavi: 1.2.0\n" }, 5 },
    OversizedCase { "EndlessBody", { 0, 0, false, "Tavi: 1.2.0\n" }, 5 },
    OversizedCase { "OverLongVersionLine", { 20'000'000, 0, false, "Tavi: 2." }, 5 },
    OversizedCase { "TricklingBody", { 0, 200, false, "Tavi: 1.2.0\n" }, 13 }),
    [] (const auto& info) { return std::string (info.param.name); });

// Checks with a libcurl that knows no quick exit (before 7.87): it can end a request only once
// the request's name lookup has answered, so only a request whose lookup still runs may stay
// behind.
class OlderLibcurl : public UpdateCheck
{
protected:
    void SetUp() override
    {
        UpdateCheck::SetUp();
        taviupdate::testing::refuseNewerNetworkOptions (true);
    }

    // One editor opening whose check is redirected and cancelled in the handshake. The target
    // goes with the round, so that only what the check itself kept stays open.
    void cancelRedirectedCheck()
    {
        LocalHttpServer target;
        target.setSilent (true);
        server.setRedirect (target.url().replace ("http:", "https:").toStdString());
        const int requests = server.requestCount();
        taviupdate::startUpdateCheck (true, {});
        ASSERT_TRUE (target.waitForRequests (1, 5000));
        ASSERT_EQ (server.requestCount(), requests + 1) << "the check came through the redirect";
        std::this_thread::sleep_for (std::chrono::milliseconds (50)); // the handshake waits
        taviupdate::cancelPendingUpdateCheck();
        ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (2000));
    }
};

// Every check is redirected to HTTPS and cancelled in the TLS handshake with the redirect's
// target, which takes the connection and never answers: no lookup runs, so nothing may stay
// behind (each request left behind would keep a TLS context and its connection).
TEST_F (OlderLibcurl, CancelsAfterARedirectLeaveNothingBehind)
{
    // The first rounds set up what a process keeps anyway (the TLS library, the threads' heaps).
    for (int round = 0; round < 2; ++round)
        ASSERT_NO_FATAL_FAILURE (cancelRedirectedCheck());
    EXPECT_FALSE (taviupdate::testing::updateRequestLeftBehind()) << "a request without a lookup running was left behind";
    const int descriptorsBefore = openDescriptors();
    const long long heldBefore = heldMemoryKiB();

    constexpr int kCancels = 20;
    for (int round = 0; round < kCancels; ++round)
        ASSERT_NO_FATAL_FAILURE (cancelRedirectedCheck());

    const int descriptorsAfter = openDescriptors();
    const long long growthKiB = heldMemoryKiB() - heldBefore;
    RecordProperty ("descriptorsBefore", descriptorsBefore);
    RecordProperty ("descriptorsAfter", descriptorsAfter);
    RecordProperty ("memoryGrowthKiB", static_cast<int> (growthKiB));
    std::cout << kCancels << " cancels: descriptors " << descriptorsBefore << " -> " << descriptorsAfter
              << ", memory held grew " << growthKiB << " KiB\n";
    EXPECT_FALSE (taviupdate::testing::updateRequestLeftBehind()) << "a request without a lookup running was left behind";
    EXPECT_EQ (descriptorsAfter, descriptorsBefore);
    EXPECT_LT (growthKiB, 1024) << "each request left behind keeps a TLS context of about 850 KiB";
    EXPECT_FALSE (home.settingsFile().exists()) << "a cancelled check records nothing";
}

// A name lookup slower than the connection timeout: the check gives up and records nothing, so
// each editor opening tries again. The lookup it leaves must be the only one: an opening while
// it still waits starts no other. Once it answers, failing or with an address (the server's, so
// that a connection made after all would show), its thread is gone, and the next check frees
// what the first one left and reaches its server.
class SlowLookup : public OlderLibcurl, public ::testing::WithParamInterface<bool> {};

TEST_P (SlowLookup, KeepsOneResolverThreadOverRepeatedOpenings)
{
    const bool answersWithAnAddress = GetParam();
    const int threadsBefore = threadCount();
    const int descriptorsBefore = openDescriptors();
    taviupdate::testing::setVersionFileUrl (server.url().replace ("127.0.0.1", tavitest::kUnansweredHost));

    constexpr int kOpenings = 4;
    int mostLookups = 0, mostThreads = 0;
    for (int opening = 0; opening < kOpenings; ++opening)
    {
        taviupdate::startUpdateCheck (true, {});
        ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (6000));
        mostLookups = std::max (mostLookups, tavitest::unansweredLookupsWaiting());
        mostThreads = std::max (mostThreads, threadCount());
    }
    RecordProperty ("mostWaitingLookups", mostLookups);
    RecordProperty ("mostThreadsAboveBaseline", mostThreads - threadsBefore);
    std::cout << kOpenings << " openings: at most " << mostLookups << " lookups waiting, "
              << mostThreads - threadsBefore << " threads above the baseline\n";
    EXPECT_EQ (mostLookups, 1);
    EXPECT_TRUE (taviupdate::testing::updateRequestLeftBehind()) << "the request of the waiting lookup";
    EXPECT_LE (mostThreads, threadsBefore + 2) << "the lookup's thread and at most the last check's";
    EXPECT_FALSE (home.settingsFile().exists()) << "a check that found no server records nothing";

    // The lookup answers at last: its thread ends by itself.
    tavitest::releaseUnansweredLookups (answersWithAnAddress);
    EXPECT_TRUE (pumpMessagesUntil ([&] { return tavitest::unansweredLookupsWaiting() == 0 && threadCount() <= threadsBefore; }, 2000))
        << threadCount() - threadsBefore << " threads above the baseline";

    // The next opening frees what the first check left, which never connects, and reaches its
    // server.
    taviupdate::testing::setVersionFileUrl (server.url());
    server.setBody ("Tavi: 1.2.0\n");
    EXPECT_EQ (runCheck(), 1);
    EXPECT_EQ (server.requestCount(), 1);
    EXPECT_FALSE (taviupdate::testing::updateRequestLeftBehind());
    const int descriptorsAfter = openDescriptors();
    RecordProperty ("descriptorsLeft", descriptorsAfter - descriptorsBefore);
    EXPECT_EQ (descriptorsAfter, descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P (Answers, SlowLookup, ::testing::Values (false, true),
    [] (const auto& info) { return std::string (info.param ? "AnswersWithAnAddress" : "FailsAtLast"); });

TEST_F (UpdateCheck, OneCheckAtATimeAndAnyEditorMayCancelIt)
{
    server.setSilent (true);
    auto first = std::make_shared<int> (0), second = std::make_shared<int> (0);
    taviupdate::startUpdateCheck (true, [first] { ++*first; });
    ASSERT_TRUE (server.waitForRequests (1, 5000));

    // A second editor of the module opens while the first check runs: it starts nothing.
    taviupdate::startUpdateCheck (true, [second] { ++*second; });
    std::this_thread::sleep_for (std::chrono::milliseconds (200));
    EXPECT_EQ (server.requestCount(), 1);

    // Closing the second editor cancels the check that the first one started.
    taviupdate::cancelPendingUpdateCheck();
    ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (2000));
    pumpMessagesFor (50);
    EXPECT_EQ (*first + *second, 0);

    // With the module idle again, the next opening checks anew.
    server.setSilent (false);
    server.setBody ("Tavi: 1.2.0\n");
    EXPECT_EQ (runCheck(), 1);
    EXPECT_EQ (server.requestCount(), 2);
}

TEST_F (UpdateCheck, CallbackFindsItsEditorGone)
{
    server.setBody ("Tavi: 1.2.0\n");
    auto editor = std::make_unique<juce::Component>();
    juce::Component::SafePointer<juce::Component> safeEditor (editor.get());
    bool ran = false, reachedEditor = false;

    taviupdate::startUpdateCheck (true, [safeEditor, &ran, &reachedEditor]
    {
        ran = true;
        if (auto* e = safeEditor.getComponent())
        {
            e->setVisible (true);
            reachedEditor = true;
        }
    });
    ASSERT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (10000));
    editor.reset(); // the editor closes after the result was posted, before it is delivered

    EXPECT_TRUE (pumpMessagesUntil ([&] { return ran; }, 2000));
    EXPECT_FALSE (reachedEditor);
}

// A host may quit just after an editor started a check and closed: the process must end cleanly
// while the check's thread is still setting up its connection. Each round is a process of its
// own that starts a check (a refused port, so no server is needed), cancels it and exits after a
// pause that grows from round to round, so that the exit meets the thread's first steps.
TEST (UpdateCheckAtExit, AProcessThatQuitsRightAfterStartingACheckEndsCleanly)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    for (int round = 0; round < 60; ++round)
    {
        SCOPED_TRACE (round);
        EXPECT_EXIT (
            {
                tavitest::TempHome home;
                taviupdate::testing::setVersionFileUrl ("http://127.0.0.1:9/version.txt");
                {
                    juce::ScopedJuceInitialiser_GUI juce;
                    taviupdate::startUpdateCheck (true, {});
                    taviupdate::cancelPendingUpdateCheck(); // the editor closes
                }
                std::this_thread::sleep_for (std::chrono::microseconds (50 * round));
                std::exit (0);
            },
            ::testing::ExitedWithCode (0), "");
    }
}

// Versions compare part by part as integers; more parts win a tie.
TEST (VersionCompare, PartByPartAsIntegers)
{
    const struct { const char* candidate; const char* reference; bool newer; } cases[] = {
        { "1.1.3.0", "1.1.3", true },  { "1.1", "1.1.3", false },     { "1.01.3", "1.1.3", false },
        { "1.1.10", "1.1.9", true },   { "2", "1.1.3", true },        { "", "1.1.3", false },
        { "1.2.0 beta", "1.1.3", true }, { "1.1.3", "1.1.3", false }, { "1.1.2", "1.1.3", false },
        { "1.1.4", "1.1.3", true },    { "0.9.9", "1.1.3", false },   { "1.1.3", "", true },
        { "", "", false },             { "1..3", "1.1.3", false },    { "1.1.3.", "1.1.3", true },
        { "x.y", "0.0", false },       { "1.1.3-rc1", "1.1.3", false }, { "-1", "0", false },
        { "10.0", "9.99", true },
    };
    for (const auto& c : cases)
        EXPECT_EQ (taviupdate::isVersionNewer (c.candidate, c.reference), c.newer)
            << '"' << c.candidate << "\" against \"" << c.reference << '"';
}
} // namespace

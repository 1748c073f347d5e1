// Both plug-ins through their built modules, under the kind of stress a plug-in validator
// applies: sample rates from 22,050 to 192,000 Hz, blocks of 1 to 4096 samples that change
// length from block to block up to the prepared maximum, every parameter automated to a random
// value before every block, re-preparation and state loads between blocks. Two Sends (one
// stereo, one mono) run in one process and the Sum in another, meeting on the test bus; the Sum
// plays at positions the Sends have lately published, so it reads their feeds.
//
// Pass: no crash, every output sample finite, no allocation in any process call, and a bounded
// level (the Send passes its input of at most full scale; the Sum stays below +40 dBFS, far
// above what any setting gives and far below a runaway filter).

#include "BusTestSupport.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Row
{
    const char* name;
    std::vector<std::string> preparations; // RATE:MAX, the first prepared at the start
    int blocks;
};

// Each row re-prepares between its rates and block sizes at random.
const Row kRows[] = {
    { "22050 Hz x 4096 <-> 192000 Hz x 64", { "22050:4096", "192000:64" }, 600 },
    { "44100 Hz, single-sample blocks <-> 17", { "44100:1", "44100:17" }, 3000 },
    { "48000 Hz x 512 <-> 96000 Hz x 1024", { "48000:512", "96000:1024" }, 1200 },
    { "88200 Hz x 256 <-> 176400 Hz x 2048", { "88200:256", "176400:2048" }, 1000 },
    { "192000 Hz x 4096 <-> 22050 Hz x 128", { "192000:4096", "22050:128" }, 600 },
};

constexpr float kSendPeakLimit = 1.0f;   // its input's full scale: the Send only delays it
constexpr float kSumPeakLimit = 100.0f;  // +40 dBFS

using Summary = std::map<std::string, double>;

struct Runner
{
    int exitCode = -1;
    Summary summary;
    std::string line;
};

std::vector<std::string> runnerArgs (const char* format, const char* module, const Row& row, uint32_t seed)
{
    // A timeline well away from 0, so that the Sum reads the bus from its first block on.
    std::vector<std::string> args { TAVI_STRESS_RUNNER, "--format", format, "--module", module,
                                    "--blocks", std::to_string (row.blocks), "--seed", std::to_string (seed),
                                    "--start", "1000000" };
    for (const auto& p : row.preparations)
        args.insert (args.end(), { "--prepare", p });
    return args;
}

// Reads the runner's summary; a runner that holds its instances is then let go.
Runner finish (tavitest::ChildProcess& child)
{
    Runner r;
    while (r.line.empty())
    {
        const auto line = child.readLine();
        if (line.empty())
            break;
        if (line.rfind ("STRESS ", 0) == 0)
            r.line = line;
    }
    child.closeInput();
    r.exitCode = child.wait();

    std::istringstream words (r.line);
    std::string word;
    while (words >> word)
        if (const auto eq = word.find ('='); eq != std::string::npos)
            r.summary[word.substr (0, eq)] = std::stod (word.substr (eq + 1));
    return r;
}

void expectPassed (const Runner& r, const char* who, const Row& row, float peakLimit)
{
    SCOPED_TRACE (who);
    ASSERT_EQ (r.exitCode, 0) << "the runner crashed or failed";
    ASSERT_FALSE (r.line.empty());
    std::cout << row.name << ", " << who << ": " << r.line << "\n";
    EXPECT_EQ (r.summary.at ("blocks"), row.blocks);
    EXPECT_EQ (r.summary.at ("nonfinite"), 0);
    EXPECT_EQ (r.summary.at ("allocations"), 0);
    EXPECT_LE (r.summary.at ("peak"), peakLimit);
    EXPECT_GT (r.summary.at ("peak"), 0.0) << "the run produced no sound at all";
    EXPECT_GT (r.summary.at ("preparations"), 0);
    EXPECT_GT (r.summary.at ("loads"), 0);
}

void stress (const char* format, const char* sendModule, const char* sumModule)
{
    const auto started = std::chrono::steady_clock::now();
    uint32_t seed = 1;
    for (const auto& row : kRows)
    {
        SCOPED_TRACE (row.name);
        ASSERT_NE (tavitest::freshBus(), nullptr);

        // The Sends keep their slots until the Sum is done, so that it always has feeds to read.
        auto sendArgs = runnerArgs (format, sendModule, row, seed++);
        sendArgs.insert (sendArgs.end(), { "--instances", "2", "--mono", "1", "--hold" });
        auto sumArgs = runnerArgs (format, sumModule, row, seed++);
        sumArgs.push_back ("--follow-bus");

        tavitest::ChildProcess sends (sendArgs), sum (sumArgs);
        ASSERT_TRUE (sends.started() && sum.started());
        const auto sumResult = finish (sum);
        const auto sendResult = finish (sends);
        expectPassed (sendResult, "Sends", row, kSendPeakLimit);
        expectPassed (sumResult, "Sum", row, kSumPeakLimit);
    }
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    std::cout << format << " stress run: " << seconds << " s\n";
}

TEST (PluginStress, Vst3ModulesSurviveAValidatorsRun)
{
    stress ("vst3", TAVI_SEND_VST3, TAVI_SUM_VST3);
}

TEST (PluginStress, ClapModulesSurviveAValidatorsRun)
{
    stress ("clap", TAVI_SEND_CLAP, TAVI_SUM_CLAP);
}
} // namespace

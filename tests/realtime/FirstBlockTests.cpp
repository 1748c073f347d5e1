// From the very first block after prepareToPlay, neither plug-in makes a system call or allocates
// while it processes, and no access to the bus can fault: the modules of both formats as a host
// loads them, a Send playing into a Sum at 64-sample blocks. Each test runs in a fresh process, so the modules are
// fresh too: the Sum module's first bus access and the Send module's first feed happen inside the
// counted blocks.

#include "AllocationCounter.h"
#include "BusTestSupport.h"
#include "ModulePlayer.h"
#include "SystemCallCounter.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;

// What one plug-in did inside its processing calls.
struct Counts
{
    size_t allocations = 0;
    size_t systemCalls = 0;
    std::string callNames;
};

template <typename Fn>
void countInside (Counts& counts, Fn&& process)
{
    tavitest::ScopedSystemCallCount systemCalls;
    {
        tavitest::ScopedAllocationCount allocations;
        process();
        counts.allocations += allocations.count();
    }
    if (systemCalls.count() > 0)
    {
        counts.systemCalls += systemCalls.count();
        counts.callNames += systemCalls.names() + " ";
    }
}

// Size and resident part, in kB, of every mapping of the bus object in this process (one per
// module): a mapping whose every page is resident cannot fault.
struct Residency
{
    long sizeKb = 0, residentKb = 0;
};

std::vector<Residency> busMappings()
{
    std::vector<Residency> result;
    std::ifstream smaps ("/proc/self/smaps");
    bool inBus = false;
    for (std::string line; std::getline (smaps, line);)
    {
        std::istringstream words (line);
        std::string key;
        long kb = 0;
        words >> key;
        if (key.find ('-') != std::string::npos) // a mapping's header line
        {
            inBus = line.find (tavitest::busObjectPath()) != std::string::npos;
            if (inBus)
                result.emplace_back();
        }
        else if (inBus && key == "Size:" && words >> kb)
            result.back().sizeKb = kb;
        else if (inBus && key == "Rss:" && words >> kb)
            result.back().residentKb = kb;
    }
    return result;
}

template <typename Module>
void playSendIntoSum (const char* sendPath, const char* sumPath)
{
    tavitest::removeBusObject(); // the modules create the bus anew, as on a fresh machine

    // Distance 100: no pre-delay, so the Sum reads the Send's feed from its third block on.
    Module send (sendPath, kRate, kBlock, "100");
    Module sum (sumPath, kRate, kBlock, nullptr);

    // Both modules mapped the bus before their first block, with every page resident. (Modules
    // of an earlier test in the same process keep theirs: CTest gives each test its own.)
    const auto mappings = busMappings();
    ASSERT_GE (mappings.size(), 2u);
    for (const auto& m : mappings)
    {
        EXPECT_GE (m.sizeKb * 1024, static_cast<long> (audiobridge::kObjectSize));
        EXPECT_EQ (m.residentKb, m.sizeKb);
    }

    juce::Random random (7);
    Counts sendCounts, sumCounts;
    bool processed = true, sumHeardTheFeed = false;
    // 40 blocks: the feed crosses into a new page of the rings every 16 blocks.
    for (int b = 0; b < 40; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < kBlock; ++i)
            {
                send.channel (ch)[i] = 0.5f * (random.nextFloat() - 0.5f);
                sum.channel (ch)[i] = 0.0f;
            }

        const int64_t position = 48000 + int64_t { b } * kBlock;
        countInside (sendCounts, [&] { processed = send.process (position) && processed; });
        countInside (sumCounts, [&] { processed = sum.process (position) && processed; });
        for (int i = 0; i < kBlock; ++i)
            sumHeardTheFeed = sumHeardTheFeed || sum.channel (0)[i] != 0.0f;
    }

    ASSERT_TRUE (processed);
    EXPECT_TRUE (sumHeardTheFeed) << "the Sum must really have read the bus";

    for (const auto& [name, counts] : { std::pair { "Send", sendCounts }, std::pair { "Sum", sumCounts } })
    {
        SCOPED_TRACE (name);
        EXPECT_EQ (counts.systemCalls, 0u) << counts.callNames;
        EXPECT_EQ (counts.allocations, 0u);
    }
}

TEST (FirstBlocks, Vst3ModulesMakeNoSystemCallOrAllocationAndFindTheBusResident)
{
    playSendIntoSum<tavihost::Vst3ModulePlayer> (TAVI_SEND_VST3, TAVI_SUM_VST3);
}

TEST (FirstBlocks, ClapModulesMakeNoSystemCallOrAllocationAndFindTheBusResident)
{
    playSendIntoSum<tavihost::ClapModulePlayer> (TAVI_SEND_CLAP, TAVI_SUM_CLAP);
}
} // namespace

// Plays a Tavi Send module into a Tavi Sum module in lockstep, block by block, as a host does
// when the user presses play, and times every block of each. Run in a fresh process, so that the
// first blocks carry whatever one-time work a module does on its first processing.
//
//   tavi_realtime_probe vst3|clap <send module> <sum module> <block size> <steady blocks>
//
// prints one line per plug-in:
//   send first <ns of block 1> ... <ns of block 20> steady <median ns> <99th percentile ns> <max ns>
//   sum  first ...

#include "ModulePlayer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <memory>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFirstBlocks = 20;
constexpr int64_t kStart = 48000; // timeline position of the first block

struct Timings
{
    std::vector<int64_t> nanoseconds;

    void print (const char* name) const
    {
        std::printf ("%s first", name);
        for (int i = 0; i < kFirstBlocks; ++i)
            std::printf (" %lld", (long long) nanoseconds[(size_t) i]);
        std::vector<int64_t> steady (nanoseconds.begin() + kFirstBlocks, nanoseconds.end());
        std::sort (steady.begin(), steady.end());
        const auto at = [&] (double q) { return (long long) steady[(size_t) (q * (double) (steady.size() - 1))]; };
        std::printf (" steady %lld %lld %lld\n", at (0.5), at (0.99), (long long) steady.back());
    }
};

template <typename Fn>
int64_t timed (Fn&& fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::nanoseconds> (std::chrono::steady_clock::now() - start).count();
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 6)
    {
        std::fprintf (stderr, "usage: tavi_realtime_probe vst3|clap <send module> <sum module> <block size> <steady blocks>\n");
        return 2;
    }
    const std::string format = argv[1];
    const int blockSize = std::atoi (argv[4]);
    const int steadyBlocks = std::atoi (argv[5]);
    if ((format != "vst3" && format != "clap") || blockSize <= 0 || steadyBlocks <= 0)
        return 2;

    // A fresh test bus: the modules create it again, as on a machine where nothing ran yet.
    shm_unlink (TAVI_TEST_BRIDGE_NAME);

    // Distance 100 gives the source no pre-delay, so the Sum reads the feed from its third block on.
    std::unique_ptr<tavihost::ModulePlayer> send, sum;
    try
    {
        if (format == "vst3")
        {
            send = std::make_unique<tavihost::Vst3ModulePlayer> (argv[2], kRate, blockSize, "100");
            sum = std::make_unique<tavihost::Vst3ModulePlayer> (argv[3], kRate, blockSize, nullptr);
        }
        else
        {
            send = std::make_unique<tavihost::ClapModulePlayer> (argv[2], kRate, blockSize, "100");
            sum = std::make_unique<tavihost::ClapModulePlayer> (argv[3], kRate, blockSize, nullptr);
        }
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "%s\n", e.what());
        return 3;
    }

    Timings sendTimes, sumTimes;
    const int blocks = kFirstBlocks + steadyBlocks;
    sendTimes.nanoseconds.reserve ((size_t) blocks);
    sumTimes.nanoseconds.reserve ((size_t) blocks);

    // Real-time priority where the machine grants it, as a host's audio thread has: the figures
    // are then the modules' own, not the scheduler's.
    sched_param priority {};
    priority.sched_priority = 70;
    sched_setscheduler (0, SCHED_FIFO, &priority);

    // The clock's own first reading is not the plug-ins' cost.
    for (int i = 0; i < 3; ++i)
        timed ([] {});

    uint32_t seed = 1;
    for (int b = 0; b < blocks; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                send->channel (ch)[i] = 0.25f * ((float) (seed >> 8) / (float) (1u << 23) - 1.0f);
                sum->channel (ch)[i] = 0.0f;
            }

        const int64_t position = kStart + (int64_t) b * blockSize;
        sendTimes.nanoseconds.push_back (timed ([&] { send->process (position); }));
        sumTimes.nanoseconds.push_back (timed ([&] { sum->process (position); }));
    }

    sendTimes.print ("send");
    sumTimes.print ("sum");
    std::fflush (stdout);

    send.reset();
    sum.reset();
    shm_unlink (TAVI_TEST_BRIDGE_NAME);
    return 0;
}

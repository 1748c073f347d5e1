// Plays a Tavi Send module into a Tavi Sum module in lockstep, block by block, as a host does
// when the user presses play, and times every block of each. Run in a fresh process, so that the
// first blocks carry whatever one-time work a module does on its first processing.
//
//   tavi_realtime_probe vst3|clap <send module> <sum module> <block size> <steady blocks>
//
// prints one line per plug-in:
//   send first <ns of block 1> ... <ns of block 20> steady <median ns> <99th percentile ns> <max ns>
//   sum  first ...

#include "ClapTestHost.h"
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kFirstBlocks = 20;
constexpr int64_t kStart = 48000; // timeline position of the first block

// One plug-in as the probe drives it: stereo in place, timeline at `position` and playing.
struct Player
{
    virtual ~Player() = default;
    virtual void process (std::vector<std::vector<float>>& channels, int64_t position) = 0;
};

class Vst3Player : public Player
{
public:
    Vst3Player (const std::string& path, int blockSize, const char* distance)
    {
        juce::String error;
        plugin = tavihost::HostedPlugin::load (path, error, kRate, blockSize);
        if (plugin == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", path.c_str(), error.toRawUTF8());
            std::exit (3);
        }
        plugin->setChannels (2);
        if (distance != nullptr)
            plugin->setParameterFromText ("Distance", distance);
        plugin->prepare (kRate, blockSize);
        buffer.setSize (2, blockSize);
    }

    void process (std::vector<std::vector<float>>& channels, int64_t position) override
    {
        plugin->playHead().setTimeline (position, true);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, channels[(size_t) ch].data(), buffer.getNumSamples());
        plugin->process (buffer);
    }

private:
    std::unique_ptr<tavihost::HostedPlugin> plugin;
    juce::AudioBuffer<float> buffer;
};

class ClapPlayer : public Player
{
public:
    ClapPlayer (const std::string& path, int blockSize, const char* distance, std::vector<std::vector<float>>& channels)
        : module (path), host (module)
    {
        if (host.plugin == nullptr)
        {
            std::fprintf (stderr, "cannot load %s: %s\n", path.c_str(), module.error.c_str());
            std::exit (3);
        }
        if (distance != nullptr)
            for (const auto& info : host.parameterInfos())
                if (std::string (info.name) == "Distance")
                    host.queueParameter (info.id, std::atof (distance));
        host.flush();
        host.activate (kRate, (uint32_t) blockSize);
        block = host.prepare (channels, claptest::Transport { 0.0, true });
    }

    void process (std::vector<std::vector<float>>&, int64_t position) override
    {
        block->transport.song_pos_seconds = (clap_sectime) std::llround ((double) position / kRate * (double) CLAP_SECTIME_FACTOR);
        host.run (*block);
    }

private:
    claptest::ClapModule module;
    claptest::ClapTestHost host;
    std::unique_ptr<claptest::ClapTestHost::PreparedBlock> block;
};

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

    std::vector<std::vector<float>> sendChannels (2, std::vector<float> ((size_t) blockSize));
    std::vector<std::vector<float>> sumChannels (2, std::vector<float> ((size_t) blockSize));

    // Distance 100 gives the source no pre-delay, so the Sum reads the feed from its third block on.
    std::unique_ptr<Player> send, sum;
    if (format == "vst3")
    {
        tavihost::initialiseHost();
        send = std::make_unique<Vst3Player> (argv[2], blockSize, "100");
        sum = std::make_unique<Vst3Player> (argv[3], blockSize, nullptr);
    }
    else
    {
        send = std::make_unique<ClapPlayer> (argv[2], blockSize, "100", sendChannels);
        sum = std::make_unique<ClapPlayer> (argv[3], blockSize, nullptr, sumChannels);
    }

    Timings sendTimes, sumTimes;
    const int blocks = kFirstBlocks + steadyBlocks;
    sendTimes.nanoseconds.reserve ((size_t) blocks);
    sumTimes.nanoseconds.reserve ((size_t) blocks);

    // The clock's own first reading is not the plug-ins' cost.
    for (int i = 0; i < 3; ++i)
        timed ([] {});

    uint32_t seed = 1;
    for (int b = 0; b < blocks; ++b)
    {
        for (auto& channel : sendChannels)
            for (auto& x : channel)
            {
                seed = seed * 1664525u + 1013904223u;
                x = 0.25f * ((float) (seed >> 8) / (float) (1u << 23) - 1.0f);
            }
        for (auto& channel : sumChannels)
            std::fill (channel.begin(), channel.end(), 0.0f);

        const int64_t position = kStart + (int64_t) b * blockSize;
        sendTimes.nanoseconds.push_back (timed ([&] { send->process (sendChannels, position); }));
        sumTimes.nanoseconds.push_back (timed ([&] { sum->process (sumChannels, position); }));
    }

    sendTimes.print ("send");
    sumTimes.print ("sum");
    std::fflush (stdout);

    send.reset();
    sum.reset();
    shm_unlink (TAVI_TEST_BRIDGE_NAME);
    return 0;
}

// Plays a Send module into a Sum module (VST3, as a host loads them) in a process whose /dev/shm
// has no room for the bus (the test mounts a tiny one), and prints what a user would hear:
//   bus none|mapped        whether the bus object exists at its full size
//   tavi_no_room_player <send module> <sum module>
//   send delayed|wrong     the Send's output is its input delayed by its latency
//   sum silent|sounding    the Sum's output
// A process that mapped a bus it cannot back dies of SIGBUS before it prints the last lines.

#include "AudioBridge.h"
#include "TestHost.h"

#include <cstdio>
#include <sys/stat.h>

namespace
{
constexpr double kRate = 48000.0;
constexpr int kBlock = 64;
constexpr int kBlocks = 40;
constexpr int kImpulseAt = 10;

std::unique_ptr<tavihost::HostedPlugin> load (const char* path)
{
    juce::String error;
    auto plugin = tavihost::HostedPlugin::load (path, error, kRate, kBlock);
    if (plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", path, error.toRawUTF8());
        std::exit (3);
    }
    plugin->setChannels (2);
    plugin->playHead().setTimeline (48000, true);
    return plugin;
}

// The object is there at its full size and backed by pages: what a mapping needs.
bool busBacked()
{
    struct stat info {};
    const auto path = std::string ("/dev/shm") + audiobridge::kObjectName;
    return stat (path.c_str(), &info) == 0 && info.st_size >= static_cast<off_t> (audiobridge::kObjectSize)
        && info.st_blocks * 512 >= static_cast<off_t> (audiobridge::kObjectSize);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
        return 2;

    tavihost::initialiseHost();
    auto send = load (argv[1]);
    auto sum = load (argv[2]);
    std::printf ("bus %s\n", busBacked() ? "mapped" : "none");
    std::fflush (stdout);

    // Distance 100: no pre-delay, so a Sum with a bus would read the feed from its third block.
    send->setParameterFromText ("Distance", "100");
    send->prepare (kRate, kBlock);
    sum->prepare (kRate, kBlock);

    const int latency = send->latencySamples();
    juce::AudioBuffer<float> sendBlock (2, kBlock), sumBlock (2, kBlock);
    bool delayed = latency == 2 * kBlock, silent = true;
    for (int b = 0; b < kBlocks; ++b)
    {
        sendBlock.clear();
        if (b == 0)
            for (int ch = 0; ch < 2; ++ch)
                sendBlock.setSample (ch, kImpulseAt, 1.0f);
        sumBlock.clear();

        send->process (sendBlock);
        sum->process (sumBlock);

        for (int i = 0; i < kBlock; ++i)
        {
            const int at = b * kBlock + i;
            const float expected = at == kImpulseAt + latency ? 1.0f : 0.0f;
            for (int ch = 0; ch < 2; ++ch)
            {
                delayed = delayed && sendBlock.getSample (ch, i) == expected;
                silent = silent && sumBlock.getSample (ch, i) == 0.0f;
            }
        }
    }

    std::printf ("send %s\nsum %s\n", delayed ? "delayed" : "wrong", silent ? "silent" : "sounding");
    return 0;
}

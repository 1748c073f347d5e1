// tavi_send_step_runner: hosts one Send instance of a VST3 or CLAP module in this process and
// plays it one block at a time on command, so that a test hosting a Sum in another process can
// put the Send before or after the Sum in each cycle, as a host's graph may.
//
// Usage: tavi_send_step_runner --format vst3|clap --module PATH [--rate SR] [--block B]
//                              [--amplitude A] [--seed S]
//
// Commands on stdin, one per line; each is answered with the line "OK" once it is done:
//   play POS noise|silence PLAYING [LENGTH]
//                                    one block at timeline position POS, of B samples or LENGTH
//                                    (longer than the prepared maximum, say), its input noise of
//                                    peak A (one noise stream for the whole run) or silence, the
//                                    transport playing (1) or stopped (0); a block while the Send
//                                    is deactivated or dropped does nothing
//   deactivate | activate            the host deactivates the Send or activates it again
//   renew                            the Send is destroyed (its slot released) and a new instance
//                                    made and activated (it claims the lowest free slot)
//   drop                             the Send is destroyed
//   quit                             ends the runner
// It prints "READY" once the first instance is active. Exit codes: 2 bad usage, 3 the module or
// an instance could not be set up.

#include "ClapTestHost.h"
#include "TestHost.h"

#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace
{
struct Settings
{
    std::string format, module;
    double rate = 48000.0;
    int block = 512;
    float amplitude = 0.25f;
    unsigned seed = 1;
};

// One hosted Send, whatever its format.
class Send
{
public:
    virtual ~Send() = default;
    virtual void activate() = 0;
    virtual void deactivate() = 0;
    // Processes the stereo block in place.
    virtual void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) = 0;
};

class Vst3Send : public Send
{
public:
    static std::unique_ptr<Vst3Send> load (const Settings& s)
    {
        juce::String error;
        auto hosted = tavihost::HostedPlugin::load (s.module, error, s.rate, s.block);
        if (hosted == nullptr || ! hosted->setChannels (2))
            return nullptr;
        return std::unique_ptr<Vst3Send> (new Vst3Send (std::move (hosted), s));
    }

    void activate() override { hosted->prepare (settings.rate, settings.block); }
    void deactivate() override { hosted->release(); }

    void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) override
    {
        float* data[2] = { channels[0].data(), channels[1].data() };
        juce::AudioBuffer<float> view (data, 2, (int) channels[0].size());
        hosted->playHead().setTimeline (position, playing);
        hosted->process (view);
    }

private:
    Vst3Send (std::unique_ptr<tavihost::HostedPlugin> h, const Settings& s) : hosted (std::move (h)), settings (s) {}

    std::unique_ptr<tavihost::HostedPlugin> hosted;
    Settings settings;
};

class ClapSend : public Send
{
public:
    static std::unique_ptr<ClapSend> load (const claptest::ClapModule& module, const Settings& s)
    {
        std::unique_ptr<ClapSend> send (new ClapSend (module, s));
        if (send->host.plugin == nullptr)
            return nullptr;
        return send;
    }

    void activate() override { host.activate (settings.rate, (uint32_t) settings.block); }
    void deactivate() override { host.deactivate(); }

    void process (std::vector<std::vector<float>>& channels, int64_t position, bool playing) override
    {
        host.process (channels, claptest::Transport { (double) position / settings.rate, playing });
    }

private:
    ClapSend (const claptest::ClapModule& module, const Settings& s) : host (module), settings (s) {}

    claptest::ClapTestHost host;
    Settings settings;
};

int usage (const std::string& message)
{
    std::cerr << "tavi_send_step_runner: " << message << "\n"
              << "usage: tavi_send_step_runner --format vst3|clap --module PATH [--rate SR] [--block B]\n"
                 "       [--amplitude A] [--seed S]\n";
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    Settings s;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (i + 1 >= argc)
            return usage (arg + " needs a value");
        const std::string value = argv[++i];
        if (arg == "--format") s.format = value;
        else if (arg == "--module") s.module = value;
        else if (arg == "--rate") s.rate = std::atof (value.c_str());
        else if (arg == "--block") s.block = std::atoi (value.c_str());
        else if (arg == "--amplitude") s.amplitude = (float) std::atof (value.c_str());
        else if (arg == "--seed") s.seed = (unsigned) std::strtoul (value.c_str(), nullptr, 10);
        else
            return usage ("unknown option " + arg);
    }
    if ((s.format != "vst3" && s.format != "clap") || s.module.empty() || s.rate <= 0 || s.block < 1)
        return usage ("--format and --module are required");

    tavihost::initialiseHost();

    std::unique_ptr<claptest::ClapModule> clapModule;
    if (s.format == "clap")
    {
        clapModule = std::make_unique<claptest::ClapModule> (s.module);
        if (! clapModule->loaded())
        {
            std::cerr << "tavi_send_step_runner: cannot load " << s.module << " " << clapModule->error << "\n";
            return 3;
        }
    }

    auto makeSend = [&]() -> std::unique_ptr<Send>
    {
        std::unique_ptr<Send> send;
        if (s.format == "vst3")
            send = Vst3Send::load (s);
        else
            send = ClapSend::load (*clapModule, s);
        if (send != nullptr)
            send->activate();
        return send;
    };

    auto send = makeSend();
    if (send == nullptr)
    {
        std::cerr << "tavi_send_step_runner: the Send could not be set up\n";
        return 3;
    }
    bool active = true;
    std::cout << "READY" << std::endl;

    std::mt19937 noise (s.seed);
    std::uniform_real_distribution<float> uniform (-1.0f, 1.0f);
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) s.block));

    for (std::string line; std::getline (std::cin, line);)
    {
        std::istringstream words (line);
        std::string command;
        words >> command;
        if (command == "quit")
            break;

        if (command == "play")
        {
            long long position = 0;
            std::string signal;
            int playing = 1, length = s.block;
            words >> position >> signal >> playing;
            if (! (words >> length) || length < 1)
                length = s.block;
            for (auto& c : channels)
                c.resize ((size_t) length);
            for (size_t k = 0; k < (size_t) length; ++k)
            {
                const float v = signal == "noise" ? s.amplitude * uniform (noise) : 0.0f;
                channels[0][k] = v;
                channels[1][k] = v;
            }
            if (send != nullptr && active)
                send->process (channels, position, playing != 0);
        }
        else if (command == "deactivate" && send != nullptr)
        {
            send->deactivate();
            active = false;
        }
        else if (command == "activate" && send != nullptr)
        {
            send->activate();
            active = true;
        }
        else if (command == "renew" || command == "drop")
        {
            send.reset();
            if (command == "renew")
            {
                send = makeSend();
                active = true;
                if (send == nullptr)
                    return 3;
            }
        }
        std::cout << "OK" << std::endl;
    }

    send.reset();
    clapModule.reset();
    tavihost::shutdownHost();
    return 0;
}

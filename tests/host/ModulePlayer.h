#pragma once

// A Tavi module of either format as a host's audio thread drives it: stereo in place, a fixed
// block size, the transport playing at a given position. Everything a block needs is built when
// the player is made (loaded, optionally "Distance" set, prepared); process() is the module's own
// process call and nothing else. Consumers also need the CLAP test host's include directories.

#include "ClapTestHost.h"
#include "TestHost.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace tavihost
{
class ModulePlayer
{
public:
    virtual ~ModulePlayer() = default;
    virtual float* channel (int ch) = 0;
    virtual bool process (int64_t position) = 0;
};

class Vst3ModulePlayer : public ModulePlayer
{
public:
    Vst3ModulePlayer (const std::string& path, double sampleRate, int blockSize, const char* distance)
        : buffer (2, blockSize)
    {
        initialiseHost();
        juce::String error;
        plugin = HostedPlugin::load (path, error, sampleRate, blockSize);
        if (plugin == nullptr)
            throw std::runtime_error ("cannot load " + path + ": " + error.toStdString());
        plugin->setChannels (2);
        if (distance != nullptr)
            plugin->setParameterFromText ("Distance", distance);
        plugin->prepare (sampleRate, blockSize);
        call = std::make_unique<DirectProcess> (*plugin, 2, blockSize, sampleRate);
    }

    float* channel (int ch) override { return buffer.getWritePointer (ch); }
    bool process (int64_t position) override { return call->process (buffer, position); }

private:
    std::unique_ptr<HostedPlugin> plugin;
    std::unique_ptr<DirectProcess> call;
    juce::AudioBuffer<float> buffer;
};

class ClapModulePlayer : public ModulePlayer
{
public:
    ClapModulePlayer (const std::string& path, double sampleRate, int blockSize, const char* distance)
        : channels (2, std::vector<float> (static_cast<size_t> (blockSize))), rate (sampleRate), module (path), host (module)
    {
        if (host.plugin == nullptr)
            throw std::runtime_error ("cannot load " + path + ": " + module.error);
        if (distance != nullptr)
            for (const auto& info : host.parameterInfos())
                if (std::string (info.name) == "Distance")
                    host.queueParameter (info.id, std::atof (distance));
        host.flush();
        host.activate (sampleRate, static_cast<uint32_t> (blockSize));
        block = host.prepare (channels, claptest::Transport { 0.0, true });
    }

    float* channel (int ch) override { return channels[static_cast<size_t> (ch)].data(); }

    bool process (int64_t position) override
    {
        block->transport.song_pos_seconds = static_cast<clap_sectime> (
            std::llround (static_cast<double> (position) / rate * static_cast<double> (CLAP_SECTIME_FACTOR)));
        return host.run (*block) != CLAP_PROCESS_ERROR;
    }

private:
    std::vector<std::vector<float>> channels;
    double rate;
    claptest::ClapModule module;
    claptest::ClapTestHost host;
    std::unique_ptr<claptest::ClapTestHost::PreparedBlock> block;
};
} // namespace tavihost

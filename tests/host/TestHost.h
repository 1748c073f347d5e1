#pragma once

// A small VST3 host for tests: loads a built .vst3 bundle through JUCE's own VST3 hosting, sets
// its channel layout, prepares it, feeds it blocks under a scripted playhead and reads what a
// DAW reads (name, vendor, version, parameters with value texts, latency, tail, state).
//
// All calls must be made on the thread that called initialiseHost() first (the message thread
// of the hosting process): VST3 plug-ins expect their state and setup calls there.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Steinberg
{
class IPluginFactory;
}

namespace tavihost
{
// Starts JUCE's message machinery for this process once; later calls do nothing. It lives
// until shutdownHost().
void initialiseHost();

// Ends what initialiseHost() started (JUCE's singletons, the cached plug-in modules), so that
// JUCE's leak detector finds nothing left when the process ends. Every hosted plug-in must be
// gone by then. Test binaries call it after their last test (HostTestEnvironment.cpp).
void shutdownHost();

// Runs the message loop for a while, so that notifications that a plug-in posts to the host
// (latency changes, parameter updates) arrive as they would in a DAW.
void pumpMessages (int milliseconds = 30);

// What a VST3 module's factory tells a DAW before any instance exists.
struct FactoryClass
{
    juce::String name, category, version, sdkVersion, subCategories;
    juce::String classId; // 32 hex digits
};

struct FactoryInfo
{
    bool loaded = false;
    juce::String vendor, url, email;
    int flags = 0;
    bool unicode = false;
    std::vector<FactoryClass> classes;
};

// Loads the module of a .vst3 bundle directly and reads its plug-in factory.
FactoryInfo readFactory (const juce::String& bundlePath);

// Loads a VST3 module's binary by itself, as a DAW's scanner does (dlopen, ModuleEntry), hands
// its plug-in factory to `use`, then releases the factory and leaves and unloads the module
// (ModuleExit, dlclose). False when the module would not load, enter or give a factory.
bool useModuleFactory (const std::string& binaryPath, const std::function<void (Steinberg::IPluginFactory&)>& use);

// Playhead under test control: a time in samples with a playing flag, or no position at all.
class ScriptedPlayHead : public juce::AudioPlayHead
{
public:
    void setTimeline (int64_t timeInSamples, bool isPlaying);
    void setNoPosition();
    void advance (int numSamples);

    bool hasPosition() const { return positionKnown; }
    int64_t timeInSamples() const { return time; }
    bool isPlaying() const { return playing; }

    juce::Optional<PositionInfo> getPosition() const override;

private:
    bool positionKnown = true;
    int64_t time = 0;
    bool playing = true;
};

struct ParameterInfo
{
    int index = 0;
    juce::String name;
    juce::String label;
    juce::String text;      // current value as text
    float value = 0.0f;     // normalised
    float defaultValue = 0.0f;
    int numSteps = 0;
    bool isHostBypass = false;
};

class HostedPlugin
{
public:
    // Loads the first plug-in class of a .vst3 bundle; null with a message in `error` on failure.
    static std::unique_ptr<HostedPlugin> load (const juce::String& bundlePath, juce::String& error,
                                               double sampleRate = 48000.0, int blockSize = 512);
    ~HostedPlugin();

    juce::AudioPluginInstance& instance() { return *plugin; }
    const juce::PluginDescription& description() const { return desc; }

    // Mono (1) or stereo (2) on both main buses; false when the plug-in refuses it.
    bool setChannels (int numChannels);
    // Any mono/stereo combination of the main input and output; false when refused.
    bool setLayout (int inputChannels, int outputChannels);
    int numInputChannels() const { return plugin->getTotalNumInputChannels(); }
    int numOutputChannels() const { return plugin->getTotalNumOutputChannels(); }

    void prepare (double sampleRate, int blockSize);
    void release();

    // Processes one block in place and then moves the playhead on by its length.
    void process (juce::AudioBuffer<float>& buffer);

    ScriptedPlayHead& playHead() { return head; }

    std::vector<ParameterInfo> parameters() const;
    // A parameter by its display name (the first one, so the plug-in's own before the host's
    // bypass of the same name), or null.
    juce::AudioProcessorParameter* parameter (const juce::String& name) const;
    // Sets a parameter from the text a user would type (e.g. "-12" for -12 dB); false if unknown.
    bool setParameterFromText (const juce::String& name, const juce::String& text);
    bool setParameterNormalised (const juce::String& name, float normalisedValue);
    juce::String parameterText (const juce::String& name) const;

    // The latency the host has taken over from the plug-in's notifications.
    int latencySamples() const { return plugin->getLatencySamples(); }
    // The latency the plug-in reports when asked directly (before any prepare, too).
    int processorLatencySamples() const;
    double tailSeconds() const { return plugin->getTailLengthSeconds(); }

    // The host's state blob (what a DAW stores in its project) and its restore.
    juce::MemoryBlock saveState();
    void restoreState (const juce::MemoryBlock& state);

    // The plug-in's own part of a host state blob (its component state), and a host state
    // blob made from such a part, for feeding hand-made states to a plug-in.
    static juce::MemoryBlock componentState (const juce::MemoryBlock& hostState);
    static juce::MemoryBlock hostStateFromComponentState (const juce::MemoryBlock& componentState);

private:
    HostedPlugin() = default;

    std::unique_ptr<juce::AudioPluginInstance> plugin;
    juce::PluginDescription desc;
    ScriptedPlayHead head;
    juce::MidiBuffer midi;
};

// Blocks processed straight through the module's own process call, as a DAW's audio thread makes
// it, with nothing of JUCE's host side in between (so a test can count what the module alone
// does). Everything the call needs is built ahead; the playhead reads playing at the given time.
class DirectProcess
{
public:
    DirectProcess (HostedPlugin& plugin, int numChannels, int blockSize, double sampleRate);
    ~DirectProcess();

    // Processes the buffer (numChannels x blockSize) in place; false when the module refuses.
    bool process (juce::AudioBuffer<float>& buffer, int64_t timeInSamples);

private:
    struct Call;
    std::unique_ptr<Call> call;
};

// The raw-float file format of the runner: interleaved float32 samples, native byte order.
bool writeRawFloats (const juce::File& file, const juce::AudioBuffer<float>& buffer);
} // namespace tavihost

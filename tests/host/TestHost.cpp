/*
 * Implements the test host declared in TestHost.h: one JUCE initialiser owned through a plain
 * pointer, a direct dlopen path to a VST3 module's factory, a playhead the tests script, and a
 * wrapper around JUCE's VST3 instance that also reads latency and state straight from the SDK
 * interfaces. DirectProcess skips JUCE's processing path and calls IAudioProcessor::process with a
 * ProcessData built once, so each block only rebinds the channel pointers and sets the time.
 * HostedPlugin::load installs the member playhead, and HostedPlugin::process moves it on after
 * each block.
 */
#include "TestHost.h"

// The define asks the JUCE header for the VST3 SDK declarations only; IPluginFactory, IComponent
// and IAudioProcessor below come from it.
#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <dlfcn.h>

namespace tavihost
{
namespace
{
// A plain pointer, so that nothing of JUCE is left for static destruction: shutdownHost() ends
// it while JUCE's own objects are all still alive.
juce::ScopedJuceInitialiser_GUI* hostJuce = nullptr;
} // namespace

void initialiseHost()
{
    // A second call finds the pointer set and does nothing, so load() can call this without
    // knowing whether a test already did.
    if (hostJuce == nullptr)
        hostJuce = new juce::ScopedJuceInitialiser_GUI();
}

void shutdownHost()
{
    // Deleting null does nothing, so a shutdown without an init is harmless, and resetting the
    // pointer lets initialiseHost() start JUCE again later.
    delete hostJuce;
    hostJuce = nullptr;
}

void pumpMessages (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

namespace
{
juce::String fromUtf16 (const Steinberg::char16* text)
{
    // Steinberg::char16 and JUCE's UTF-16 unit are both 16-bit code units, so the cast only
    // changes the pointer type; the text is read up to its terminating zero.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)));
}

juce::String classIdText (const Steinberg::TUID cid)
{
    // Sixteen bytes with group size 0 give 32 hex digits with no separators, each byte as two
    // upper-case digits.
    return juce::String::toHexString (cid, 16, 0).toUpperCase();
}
} // namespace

FactoryInfo readFactory (const juce::String& bundlePath)
{
    FactoryInfo info;
    // Only the Linux x86_64 binary folder of the bundle is searched, and not recursively.
    const auto folder = juce::File (bundlePath).getChildFile ("Contents").getChildFile ("x86_64-linux");
    const auto modules = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    // No binary found: the result keeps loaded false and an empty class list.
    if (modules.isEmpty())
        return info;

    // Only the first .so found is used, and useModuleFactory's result is ignored, so a module that
    // fails to load also leaves the default info.
    useModuleFactory (modules[0].getFullPathName().toStdString(), [&] (Steinberg::IPluginFactory& factory)
    {
        Steinberg::PFactoryInfo fi;
        // loaded depends on this call alone; the class loop below still runs when it fails.
        if (factory.getFactoryInfo (&fi) == Steinberg::kResultOk)
        {
            info.loaded = true;
            info.vendor = fi.vendor;
            info.url = fi.url;
            info.email = fi.email;
            info.flags = fi.flags;
            info.unicode = (fi.flags & Steinberg::PFactoryInfo::kUnicode) != 0;
        }

        Steinberg::IPluginFactory2* factory2 = nullptr;
        Steinberg::IPluginFactory3* factory3 = nullptr;
        // queryInterface leaves a pointer null when the factory lacks that interface, and each one
        // obtained is released at the end of the lambda.
        factory.queryInterface (Steinberg::IPluginFactory2::iid, reinterpret_cast<void**> (&factory2));
        factory.queryInterface (Steinberg::IPluginFactory3::iid, reinterpret_cast<void**> (&factory3));

        for (Steinberg::int32 i = 0; i < factory.countClasses(); ++i)
        {
            FactoryClass c;
            Steinberg::PClassInfo ci;
            // A class whose basic info fails is still pushed with empty fields, so classes[i]
            // always matches factory index i.
            if (factory.getClassInfo (i, &ci) == Steinberg::kResultOk)
            {
                c.name = ci.name;
                c.category = ci.category;
                c.classId = classIdText (ci.cid);
            }

            Steinberg::PClassInfoW ciw;
            Steinberg::PClassInfo2 ci2;
            // The Unicode info wins over PClassInfo2 and overwrites the name; category always
            // keeps the value from PClassInfo.
            if (factory3 != nullptr && factory3->getClassInfoUnicode (i, &ciw) == Steinberg::kResultOk)
            {
                c.name = fromUtf16 (ciw.name);
                c.version = fromUtf16 (ciw.version);
                c.sdkVersion = fromUtf16 (ciw.sdkVersion);
                c.subCategories = ciw.subCategories;
            }
            else if (factory2 != nullptr && factory2->getClassInfo2 (i, &ci2) == Steinberg::kResultOk)
            {
                c.version = ci2.version;
                c.sdkVersion = ci2.sdkVersion;
                c.subCategories = ci2.subCategories;
            }
            info.classes.push_back (c);
        }

        // Both extra references go back before useModuleFactory releases the factory and calls
        // ModuleExit.
        if (factory3 != nullptr)
            factory3->release();
        if (factory2 != nullptr)
            factory2->release();
    });
    return info;
}

bool useModuleFactory (const std::string& binaryPath, const std::function<void (Steinberg::IPluginFactory&)>& use)
{
    // RTLD_NOW resolves every symbol now, so a module with unresolved symbols fails here;
    // RTLD_LOCAL keeps its symbols out of later lookups by other modules.
    void* handle = dlopen (binaryPath.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr)
        return false;

    using EntryFn = bool (*) (void*);
    using ExitFn = bool (*)();
    using FactoryFn = Steinberg::IPluginFactory* (*)();
    auto entry = reinterpret_cast<EntryFn> (dlsym (handle, "ModuleEntry"));
    auto exit = reinterpret_cast<ExitFn> (dlsym (handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<FactoryFn> (dlsym (handle, "GetPluginFactory"));

    bool used = false;
    // All three exports are required; when ModuleEntry returns false, ModuleExit is not called.
    if (entry != nullptr && exit != nullptr && getFactory != nullptr && entry (handle))
    {
        if (auto* factory = getFactory())
        {
            use (*factory);
            // The factory is released before ModuleExit, so none of its references outlive the
            // module.
            factory->release();
            used = true;
        }
        // ModuleExit follows every successful ModuleEntry, even when no factory came back.
        exit();
    }
    dlclose (handle);
    return used;
}

//==============================================================================
void ScriptedPlayHead::setTimeline (int64_t timeInSamples, bool isPlaying)
{
    // Also brings the position back after setNoPosition().
    positionKnown = true;
    time = timeInSamples;
    playing = isPlaying;
}

void ScriptedPlayHead::setNoPosition() { positionKnown = false; }

void ScriptedPlayHead::advance (int numSamples)
{
    // Example: stopped at 1000, advance(512) leaves 1000; playing, it gives 1512.
    if (positionKnown && playing)
        time += numSamples;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ScriptedPlayHead::getPosition() const
{
    // An empty Optional tells the plug-in there is no position at all, and a known one carries
    // only the time in samples and the playing flag.
    if (! positionKnown)
        return {};

    PositionInfo info;
    info.setTimeInSamples (time);
    info.setIsPlaying (playing);
    return info;
}

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::load (const juce::String& bundlePath, juce::String& error,
                                                  double sampleRate, int blockSize)
{
    initialiseHost();

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    // Only the first description found is instantiated.
    format.findAllTypesForFile (types, bundlePath);
    if (types.isEmpty())
    {
        error = "no plug-in found in " + bundlePath;
        return nullptr;
    }

    std::unique_ptr<HostedPlugin> hosted (new HostedPlugin());
    hosted->desc = *types[0];
    hosted->plugin = format.createInstanceFromDescription (hosted->desc, sampleRate, blockSize, error);
    // createInstanceFromDescription has filled `error`; the destructor skips cleanup because
    // plugin is null.
    if (hosted->plugin == nullptr)
        return nullptr;

    hosted->plugin->setPlayHead (&hosted->head);
    return hosted;
}

HostedPlugin::~HostedPlugin()
{
    // The member playhead is destroyed before `plugin` (reverse declaration order), so it is
    // detached here first.
    if (plugin != nullptr)
    {
        plugin->releaseResources();
        plugin->setPlayHead (nullptr);
    }
}

bool HostedPlugin::setChannels (int numChannels) { return setLayout (numChannels, numChannels); }

bool HostedPlugin::setLayout (int inputChannels, int outputChannels)
{
    // Every count other than 1 asks for stereo.
    auto setFor = [] (int channels) { return channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (setFor (inputChannels));
    layout.outputBuses.add (setFor (outputChannels));
    return plugin->setBusesLayout (layout);
}

void HostedPlugin::prepare (double sampleRate, int blockSize)
{
    // Example: processor latency 128, host still 0 after the first pump: up to 200 pumps of 10 ms
    // follow. When processorLatencySamples() returns -1 the values never match and the full 2000
    // ms pass.
    plugin->setRateAndBufferSizeDetails (sampleRate, blockSize);
    plugin->prepareToPlay (sampleRate, blockSize);
    pumpMessages();

    // The plug-in announces a new latency to the host, which takes it over on the message
    // thread; under load that can take longer than one short pump.
    for (int waited = 0; waited < 2000 && plugin->getLatencySamples() != processorLatencySamples(); waited += 10)
        pumpMessages (10);
}

void HostedPlugin::release() { plugin->releaseResources(); }

int HostedPlugin::processorLatencySamples() const
{
    // The platform data of a JUCE VST3 instance is taken as the module's IComponent, giving the
    // latency the plug-in itself reports rather than the host's copy.
    auto* component = static_cast<Steinberg::Vst::IComponent*> (plugin->getPlatformSpecificData());
    if (component == nullptr)
        return -1;

    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&processor))
            != Steinberg::kResultOk || processor == nullptr)
        return -1;

    const auto latency = static_cast<int> (processor->getLatencySamples());
    // queryInterface added a reference, which is given back once the value is read.
    processor->release();
    return latency;
}

void HostedPlugin::process (juce::AudioBuffer<float>& buffer)
{
    // Cleared each block so events the plug-in wrote last time are not fed back in as input.
    midi.clear();
    plugin->processBlock (buffer, midi);
    // The playhead moves on after the block, so each block sees its own start time.
    head.advance (buffer.getNumSamples());
}

std::vector<ParameterInfo> HostedPlugin::parameters() const
{
    std::vector<ParameterInfo> result;
    const auto* hostBypass = plugin->getBypassParameter();
    for (auto* p : plugin->getParameters())
    {
        ParameterInfo info;
        info.index = p->getParameterIndex();
        info.name = p->getName (256);
        info.label = p->getLabel();
        info.text = p->getCurrentValueAsText();
        info.value = p->getValue();
        info.defaultValue = p->getDefaultValue();
        info.numSteps = p->getNumSteps();
        // Compared by pointer to mark JUCE's own bypass parameter among the plug-in's.
        info.isHostBypass = p == hostBypass;
        result.push_back (info);
    }
    return result;
}

juce::AudioProcessorParameter* HostedPlugin::parameter (const juce::String& name) const
{
    // The first match by display name wins.
    for (auto* p : plugin->getParameters())
        if (p->getName (256) == name)
            return p;
    return nullptr;
}

bool HostedPlugin::setParameterFromText (const juce::String& name, const juce::String& text)
{
    auto* p = parameter (name);
    if (p == nullptr)
        return false;
    p->setValueNotifyingHost (p->getValueForText (text));
    return true;
}

bool HostedPlugin::setParameterNormalised (const juce::String& name, float normalisedValue)
{
    auto* p = parameter (name);
    if (p == nullptr)
        return false;
    p->setValueNotifyingHost (normalisedValue);
    return true;
}

juce::String HostedPlugin::parameterText (const juce::String& name) const
{
    if (auto* p = parameter (name))
        return p->getCurrentValueAsText();
    return {};
}

juce::MemoryBlock HostedPlugin::saveState()
{
    juce::MemoryBlock state;
    plugin->getStateInformation (state);
    return state;
}

void HostedPlugin::restoreState (const juce::MemoryBlock& state)
{
    plugin->setStateInformation (state.getData(), static_cast<int> (state.getSize()));
    // Lets the notifications the restore posts reach the host side before the caller reads
    // anything.
    pumpMessages();
}

juce::MemoryBlock HostedPlugin::componentState (const juce::MemoryBlock& hostState)
{
    juce::MemoryBlock result;
    // Any step that fails (not JUCE's binary XML, no IComponent child) yields an empty block.
    if (auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), static_cast<int> (hostState.getSize())))
        if (auto* component = xml->getChildByName ("IComponent"))
            result.fromBase64Encoding (component->getAllSubText());
    return result;
}

juce::MemoryBlock HostedPlugin::hostStateFromComponentState (const juce::MemoryBlock& componentState)
{
    // The element names are the ones componentState() reads, so componentState
    // (hostStateFromComponentState (x)) gives back x.
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock result;
    juce::AudioProcessor::copyXmlToBinary (state, result);
    return result;
}

//==============================================================================
struct DirectProcess::Call
{
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    std::vector<float*> channels;
    // Input and output share one channel pointer array, so the module processes in place.
    Steinberg::Vst::AudioBusBuffers input {}, output {};
    Steinberg::Vst::ProcessContext context {};
    Steinberg::Vst::ProcessData data {};
};

DirectProcess::DirectProcess (HostedPlugin& plugin, int numChannels, int blockSize, double sampleRate)
    : call (std::make_unique<Call>())
{
    // Without the interface processor stays null and every process() call returns false.
    if (auto* component = static_cast<Steinberg::Vst::IComponent*> (plugin.instance().getPlatformSpecificData()))
        component->queryInterface (Steinberg::Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&call->processor));

    call->channels.resize (static_cast<size_t> (numChannels));
    call->input.numChannels = numChannels;
    call->input.channelBuffers32 = call->channels.data();
    // Copied after the pointer is set, so both buses point into the same vector, which is never
    // resized after this.
    call->output = call->input;

    call->context.sampleRate = sampleRate;
    call->context.state = Steinberg::Vst::ProcessContext::kPlaying;

    auto& d = call->data;
    d.processMode = Steinberg::Vst::kRealtime;
    d.symbolicSampleSize = Steinberg::Vst::kSample32;
    // Fixed here; process() refuses buffers of any other length.
    d.numSamples = blockSize;
    d.numInputs = 1;
    d.numOutputs = 1;
    d.inputs = &call->input;
    d.outputs = &call->output;
    d.processContext = &call->context;
}

DirectProcess::~DirectProcess()
{
    if (call->processor != nullptr)
        call->processor->release();
}

bool DirectProcess::process (juce::AudioBuffer<float>& buffer, int64_t timeInSamples)
{
    if (call->processor == nullptr || buffer.getNumChannels() != static_cast<int> (call->channels.size())
        || buffer.getNumSamples() != call->data.numSamples)
        return false;

    // The pointers are rebound on each call because the buffer passed in may differ between calls.
    for (size_t ch = 0; ch < call->channels.size(); ++ch)
        call->channels[ch] = buffer.getWritePointer (static_cast<int> (ch));
    call->context.projectTimeSamples = timeInSamples;
    return call->processor->process (call->data) == Steinberg::kResultOk;
}

//==============================================================================
bool writeRawFloats (const juce::File& file, const juce::AudioBuffer<float>& buffer)
{
    // FileOutputStream writes after any existing content, so the old file is removed first to
    // start at zero length.
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (! out.openedOk())
        return false;

    const int channels = buffer.getNumChannels();
    // Frames in order, channels within a frame: stereo gives L0 R0 L1 R1, each a 4-byte float in
    // native byte order.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int ch = 0; ch < channels; ++ch)
        {
            const float v = buffer.getSample (ch, i);
            out.write (&v, sizeof (float));
        }
    out.flush();
    return ! out.getStatus().failed();
}
} // namespace tavihost

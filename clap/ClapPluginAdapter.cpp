/*
 * Wraps one JUCE audio processor as a CLAP plug-in. The host talks to a `clap_plugin_t` handle
 * whose function pointers, and the static extension tables after the class, are capture-free
 * lambdas that recover the `ClapPlugin` through `plugin_data` and forward to its members. `init`
 * must come first: it looks up the host's extensions, creates the processor, picks the port
 * layouts it accepts, builds the parameter table and hooks JUCE's message loop into the host's
 * timer and file-descriptor callbacks. `activate` prepares the processor and its buffers, and
 * `process` then splits each block at parameter event times. Edits made in the editor travel back
 * through a lock-free FIFO that `process` or `flush` empties into the host's event list, and
 * `EditorHolder` places the editor in the host's X11 window.
 */
#include "ClapPluginAdapter.h"

#include "ClapExtraExtensions.h"
#include "ext/audio-ports.h"
#include "ext/gui.h"
#include "ext/latency.h"
#include "ext/params.h"
#include "ext/state.h"
#include "ext/timer-support.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

// Defined by the processor's source unit.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace juce
{
// JUCE's Linux message dispatch (juce_linux_Messaging.cpp): runs the callbacks of every ready
// file descriptor once; returns false when nothing was ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace taviclap
{
// Clearing the sign bit keeps every id in 0..0x7fffffff, so no parameter id can equal
// CLAP_INVALID_ID, which is the all-ones value.
uint32_t parameterIdForString (const char* stringId)
{
    // JUCE's VST3 wrapper: the string's hash code with the sign bit cleared.
    return static_cast<uint32_t> (juce::String::fromUTF8 (stringId).hashCode()) & 0x7fffffffu;
}

namespace
{
// The period the host timer is asked for: roughly 100 ticks a second, each dispatching at most 256
// pending JUCE messages in onTimer.
constexpr uint32_t kMessageTimerPeriodMs = 10;
// Sizes both outgoingFifo and the outgoing array. JUCE's AbstractFifo keeps one slot free, so at
// most 1023 edits wait at once; pushOutgoing drops an edit that finds it full.
constexpr int kOutgoingEventCapacity = 1024;
// withoutJucePrivateData matches these bytes against the very end of a loaded state; the
// terminator is not part of the match.
constexpr const char* kJucePrivateDataTag = "JUCEPrivateData";

// Copies at most size - 1 bytes and always writes the terminator into the last slot, so a longer
// text is cut short. With size 0 nothing is written at all.
void copyString (char* dest, size_t size, const juce::String& text)
{
    if (size == 0)
        return;
    std::strncpy (dest, text.toRawUTF8(), size - 1);
    dest[size - 1] = 0;
}

// A channel configuration that both the host and the processor agree on.
struct PortConfig
{
    // Reported to the host as the config id, and the value selectPortConfig is later called with.
    clap_id id;
    const char* name;
    // The same set is used for the one input bus and the one output bus, both in layoutFor and in
    // portConfigInfo.
    juce::AudioChannelSet set;
    // A CLAP port-type string, or null where the set has no named type.
    const char* portType;
};

// How a parameter's plain CLAP value relates to JUCE's normalised value.
struct ParameterEntry
{
    // Always set by buildParameterTable; the two casts below may leave their pointers null.
    juce::AudioProcessorParameter* parameter = nullptr;
    // Null for a parameter without a NormalisableRange, whose plain value is then its 0..1 value.
    juce::RangedAudioParameter* ranged = nullptr;
    juce::AudioParameterFloat* floatParameter = nullptr;
    // The id the host knows the parameter by; the table is searched by it through sortedIds.
    clap_id id = 0;
    // The processor's own parameter index, which its listener callbacks report.
    int index = 0;
};

// One event that the plug-in's own edits send to the host.
struct OutgoingEvent
{
    // One of CLAP_EVENT_PARAM_VALUE, CLAP_EVENT_PARAM_GESTURE_BEGIN or
    // CLAP_EVENT_PARAM_GESTURE_END. Any type other than a value is sent as a gesture event.
    uint16_t type = 0;
    clap_id id = 0;
    // The plain value, read only for value events; gestures carry 0.
    double value = 0.0;
};

class ClapPlugin;

// Holds the editor inside the host's window and reports its size changes to the host.
class EditorHolder final : public juce::Component
{
public:
    EditorHolder (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn);
    ~EditorHolder() override;

    // The editor's bounds in the holder's coordinates, so any scale transform on the editor is
    // already applied; an empty rectangle when there is no editor.
    juce::Rectangle<int> editorArea() const
    {
        return editor != nullptr ? getLocalArea (editor.get(), editor->getLocalBounds()) : juce::Rectangle<int>();
    }

    // The holder is refitted even without an editor, which shrinks it to the empty editorArea.
    void applyScale (float scale)
    {
        if (editor != nullptr)
            editor->setScaleFactor (scale);
        fitToEditor();
    }

    // While fitting is true, childBoundsChanged returns at once, so a resize started here is never
    // reported back to the host as the editor's own.
    void fitToEditor()
    {
        const juce::ScopedValueSetter<bool> guard (fitting, true);
        setSize (editorArea().getWidth(), editorArea().getHeight());
    }

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void childBoundsChanged (juce::Component*) override;

private:
    ClapPlugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    bool fitting = false;
};

// One instance per host instance. It also listens to the processor for edits, gestures and latency
// changes, and to JUCE's Linux event loop for changes in the file descriptors it watches.
class ClapPlugin final : private juce::AudioProcessorListener,
                         private juce::LinuxEventLoopInternal::Listener
{
public:
    // Fills the handle the host calls through. plugin_data points back here, and each lambda
    // recovers the instance with self and forwards to the member of the same role.
    ClapPlugin (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor) : host (hostIn)
    {
        plugin.desc = descriptor;
        plugin.plugin_data = this;
        plugin.init = [] (const clap_plugin_t* p) { return self (p).init(); };
        // The handle is a member, so destroy frees it together with the instance.
        plugin.destroy = [] (const clap_plugin_t* p) { delete &self (p); };
        plugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
        { return self (p).activate (rate, minFrames, maxFrames); };
        plugin.deactivate = [] (const clap_plugin_t* p) { self (p).deactivate(); };
        plugin.start_processing = [] (const clap_plugin_t* p) { return self (p).startProcessing(); };
        plugin.stop_processing = [] (const clap_plugin_t* p) { self (p).stopProcessing(); };
        plugin.reset = [] (const clap_plugin_t* p) { self (p).reset(); };
        plugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return self (p).process (process); };
        plugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return self (p).getExtension (id); };
        plugin.on_main_thread = [] (const clap_plugin_t* p) { self (p).onMainThread(); };
    }

    // The editor goes first, while the processor it belongs to still exists. The loop hooks are
    // removed next, then the processor is detached from this listener and from playHead, a member
    // that dies with this object, before it is deleted. releaseResources runs only when the host
    // never deactivated.
    ~ClapPlugin() override
    {
        destroyEditor();
        detachFromHostLoop();

        if (processor != nullptr)
        {
            processor->removeListener (this);
            if (active)
                processor->releaseResources();
            processor->setPlayHead (nullptr);
        }
        processor.reset();
    }

    // The address stays valid for the instance's whole life, and createPlugin hands it to the
    // host.
    const clap_plugin_t* clapPlugin() const { return &plugin; }

    static ClapPlugin& self (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

    //==============================================================================================
    // Lifecycle

    bool init()
    {
        // Each pointer stays null where the host lacks that extension; every later use checks it
        // first or depends on a flag set only when it was found.
        hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
        hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
        hostTail = hostExtension<clap_host_tail_t> (CLAP_EXT_TAIL);
        hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
        hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        hostFds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);

        // The host's main thread, which calls init, is JUCE's message thread from here on.
        juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

        // On failure init returns false and processor stays null, so activate refuses and the
        // audio-port queries report no ports.
        processor.reset (createPluginFilter());
        if (processor == nullptr)
            return false;

        // playHead outlives the processor's use of it, since the destructor clears it before
        // deleting the processor.
        processor->setPlayHead (&playHead);
        // Only 32-bit data is handled: process reads and writes data32 alone.
        processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);

        // Stereo is offered before mono, and each only when the processor takes the same set on
        // one input bus and one output bus; an empty list is possible.
        for (const auto& config : candidateConfigs())
            if (processor->checkBusesLayoutSupported (layoutFor (config.set)))
                portConfigs.push_back (config);

        // The table exists before the listener is added, so any notice the processor sends can
        // already be mapped to a parameter.
        buildParameterTable();
        processor->addListener (this);
        // The baseline that activate and onMainThread compare against before telling the host of a
        // change.
        lastReportedLatency = processor->getLatencySamples();

        // Runs last, because once the host timer is registered JUCE messages may start to be
        // dispatched.
        attachToHostLoop();
        return true;
    }

    // minFrames is unused. A maxFrames of 0 becomes a block size of 1, which keeps scratch
    // non-empty.
    bool activate (double rate, uint32_t, uint32_t maxFrames)
    {
        if (processor == nullptr || active)
            return false;

        sampleRate = rate;
        maxBlockSize = (int) std::max<uint32_t> (1, maxFrames);

        // Enough channel pointers for the wider side of the processor. For example, 1 input and 2
        // outputs give 2, and a processor with no channels still gets 1.
        const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
        // The fallback buffer for channels the host does not provide. Its length is the largest
        // block the host promised.
        scratch.setSize (std::max (1, channels), maxBlockSize);
        channelPointers.assign ((size_t) std::max (1, channels), nullptr);

        // The processor is prepared for realtime use at the host's rate and largest block, in the
        // order JUCE's own wrappers use: the details first, then prepareToPlay.
        processor->setNonRealtime (false);
        processor->setRateAndBufferSizeDetails (rate, maxBlockSize);
        processor->prepareToPlay (rate, maxBlockSize);
        // Set before the latency check, so latency notices raised from now on pass the active test
        // in audioProcessorChanged.
        active = true;

        // The latency may change only here, while the host activates the plug-in.
        const int latency = processor->getLatencySamples();
        if (latency != lastReportedLatency)
        {
            lastReportedLatency = latency;
            // This report covers any change still flagged, so onMainThread will not report it a
            // second time.
            latencyChangePending = false;
            if (hostLatency != nullptr)
                hostLatency->changed (host);
        }

        // The first process call after every activation asks the host to re-read the tail, which
        // tail() computes from sampleRate.
        tailNoticeDue = true;
        return true;
    }

    // Repeated calls do nothing; only a matching activate makes it act again.
    void deactivate()
    {
        if (! active)
            return;
        processor->releaseResources();
        active = false;
    }

    bool startProcessing()
    {
        // Read by pushOutgoing, which may run on another thread, hence the atomic.
        processing = true;
        return true;
    }

    // Only the flag changes; edits still queued wait for the next flush or process.
    void stopProcessing() { processing = false; }

    void reset()
    {
        if (processor != nullptr)
            processor->reset();
    }

    // exchange clears the flag in the same step, so one request leads to one check. While active,
    // a changed latency cannot be reported directly: the host is asked to restart, and its
    // reactivation reports the new value in activate. While inactive it is reported at once.
    void onMainThread()
    {
        if (latencyChangePending.exchange (false))
        {
            const int latency = processor->getLatencySamples();
            if (latency != lastReportedLatency)
            {
                if (active)
                {
                    // The new latency is reported when the host reactivates the plug-in.
                    host->request_restart (host);
                }
                else
                {
                    lastReportedLatency = latency;
                    if (hostLatency != nullptr)
                        hostLatency->changed (host);
                }
            }
        }
    }

    //==============================================================================================
    // Audio

    clap_process_status process (const clap_process_t* p)
    {
        // Denormal flushing holds for the whole call, including the event handling between
        // sections.
        juce::ScopedNoDenormals noDenormals;

        // A process call outside activate..deactivate renders nothing.
        if (! active)
            return CLAP_PROCESS_ERROR;

        if (tailNoticeDue)
        {
            tailNoticeDue = false;
            if (hostTail != nullptr)
                hostTail->changed (host);
        }

        // channels was fixed by activate, so a host whose buffers carry more channels has the
        // extra ones ignored.
        const auto numFrames = (int) p->frames_count;
        const int channels = (int) channelPointers.size();

        // The processor works in place on the output channels (or the scratch buffer where the
        // host offers fewer); the input is copied over unless the host already shares buffers.
        const clap_audio_buffer_t* in = p->audio_inputs_count > 0 ? &p->audio_inputs[0] : nullptr;
        clap_audio_buffer_t* out = p->audio_outputs_count > 0 ? &p->audio_outputs[0] : nullptr;

        // Each pointer goes to the host's output channel where one exists, and otherwise to
        // scratch. The input is copied in first (memmove allows overlap), or silence when there is
        // no input channel, and the processor then works in place.
        for (int ch = 0; ch < channels; ++ch)
        {
            float* dest = (out != nullptr && out->data32 != nullptr && ch < (int) out->channel_count)
                              ? out->data32[ch]
                              : scratch.getWritePointer (ch);
            channelPointers[(size_t) ch] = dest;

            const float* src = (in != nullptr && in->data32 != nullptr && ch < (int) in->channel_count)
                                   ? in->data32[ch]
                                   : nullptr;
            // A block of 0 frames touches no data but still applies its events below.
            if (numFrames > 0)
            {
                if (src == nullptr)
                    std::fill (dest, dest + numFrames, 0.0f);
                else if (src != dest)
                    std::memmove (dest, src, sizeof (float) * (size_t) numFrames);
            }
        }

        // Transport: a position only with a seconds timeline, the playing flag from the
        // transport, nothing at all without one.
        playHead.hasTransport = p->transport != nullptr;
        // Without a transport the other playhead fields keep their last values; getPosition then
        // reports nothing, so they are never read.
        if (playHead.hasTransport)
        {
            const auto& t = *p->transport;
            playHead.hasSeconds = (t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0;
            // song_pos_seconds is fixed point. Dividing by CLAP_SECTIME_FACTOR gives seconds, and
            // the sample position is rounded from them: 1.5 s at 48000 Hz gives 72000.
            playHead.seconds = (double) t.song_pos_seconds / (double) CLAP_SECTIME_FACTOR;
            playHead.samples = (int64_t) std::llround (playHead.seconds * sampleRate);
            playHead.playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
            playHead.recording = (t.flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
            playHead.hasTempo = (t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0;
            playHead.tempo = t.tempo;
        }

        // Parameter events take effect before the audio that follows them: the block is split at
        // every event time.
        const auto* events = p->in_events;
        const uint32_t numEvents = events != nullptr ? events->size (events) : 0;
        uint32_t nextEvent = 0;
        int start = 0;

        // Event times are taken as the host's sample offsets within this block.
        auto eventTime = [&] (uint32_t index) { return (int) events->get (events, index)->time; };

        // Worked example with 256 frames and events at 0 and 64: event 0 is applied, then frames
        // 0..64 are rendered; event 64 is applied, then frames 64..256 are rendered.
        while (start < numFrames)
        {
            while (nextEvent < numEvents && eventTime (nextEvent) <= start)
                applyEvent (events->get (events, nextEvent++));

            // With no event left, the rest of the block is one section.
            int end = numFrames;
            if (nextEvent < numEvents)
                end = std::min (numFrames, eventTime (nextEvent));

            renderSection (start, end - start);
            start = end;
        }

        // Events at or past the block's end are applied after its audio, so they first affect the
        // next block.
        while (nextEvent < numEvents)
            applyEvent (events->get (events, nextEvent++));

        if (out != nullptr && out->data32 != nullptr)
        {
            // No output channel is reported constant, since the processor may have written
            // anything.
            out->constant_mask = 0;
            for (int ch = 0; ch < channels && ch < (int) out->channel_count; ++ch)
                if (out->data32[ch] != channelPointers[(size_t) ch] && numFrames > 0)
                    std::memcpy (out->data32[ch], channelPointers[(size_t) ch], sizeof (float) * (size_t) numFrames);
        }

        // Editor edits queued since the last block reach the host here, at the start of this
        // block's output events.
        sendOutgoingEvents (p->out_events);
        return CLAP_PROCESS_CONTINUE;
    }

    //==============================================================================================
    // Extensions

    const void* getExtension (const char* id)
    {
        // Each id is compared exactly. The returned tables are static, so the same pointer serves
        // every instance, and an unknown id gives null.
        if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS) == 0)           return &audioPortsExtension;
        if (std::strcmp (id, CLAP_EXT_AUDIO_PORTS_CONFIG) == 0)    return &audioPortsConfigExtension;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0)                return &paramsExtension;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0)                 return &stateExtension;
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0)               return &latencyExtension;
        if (std::strcmp (id, CLAP_EXT_TAIL) == 0)                  return &tailExtension;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0)                   return &guiExtension;
        if (std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0)         return &timerExtension;
        if (std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0)      return &fdExtension;
        return nullptr;
    }

    // Audio ports ----------------------------------------------------------------------------------

    uint32_t audioPortCount (bool isInput) const
    {
        // At most one port per direction: the processor's first bus, and only when it has
        // channels.
        if (processor == nullptr)
            return 0;
        return processor->getBusCount (isInput) > 0 && processor->getChannelCountOfBus (isInput, 0) > 0 ? 1u : 0u;
    }

    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
    {
        if (index >= audioPortCount (isInput) || info == nullptr)
            return false;

        // The bus exists, because audioPortCount checked both the bus count and its channels.
        auto* bus = processor->getBus (isInput, 0);
        const int channels = bus->getNumberOfChannels();
        // Both directions use id 0, which lets in_place_pair below name the other direction's
        // port.
        info->id = 0;
        copyString (info->name, sizeof (info->name), bus->getName());
        info->flags = CLAP_AUDIO_PORT_IS_MAIN;
        info->channel_count = (uint32_t) channels;
        // Only 1 and 2 channels get a named port type; any other count gets null.
        info->port_type = channels == 2 ? CLAP_PORT_STEREO : channels == 1 ? CLAP_PORT_MONO : nullptr;
        // In-place pairing with the other direction's port 0, when that direction has a port.
        info->in_place_pair = audioPortCount (! isInput) > 0 ? 0 : CLAP_INVALID_ID;
        return true;
    }

    uint32_t portConfigCount() const { return (uint32_t) portConfigs.size(); }

    // Each config describes one main input and one main output of the same channel set.
    bool portConfigInfo (uint32_t index, clap_audio_ports_config_t* config) const
    {
        if (index >= portConfigs.size() || config == nullptr)
            return false;

        const auto& c = portConfigs[index];
        config->id = c.id;
        copyString (config->name, sizeof (config->name), c.name);
        config->input_port_count = 1;
        config->output_port_count = 1;
        config->has_main_input = true;
        config->main_input_channel_count = (uint32_t) c.set.size();
        config->main_input_port_type = c.portType;
        config->has_main_output = true;
        config->main_output_channel_count = (uint32_t) c.set.size();
        config->main_output_port_type = c.portType;
        return true;
    }

    // The layout cannot change while active. An unknown id returns false, and otherwise the result
    // of the processor's setBusesLayout is returned.
    bool selectPortConfig (clap_id configId)
    {
        if (active)
            return false;

        for (const auto& c : portConfigs)
            if (c.id == configId)
                return processor->setBusesLayout (layoutFor (c.set));

        return false;
    }

    // Parameters ---------------------------------------------------------------------------------

    uint32_t parameterCount() const { return (uint32_t) parameters.size(); }

    // The whole struct is zeroed first, so fields not set below, such as the module string's tail,
    // read as zero.
    bool parameterInfo (uint32_t index, clap_param_info_t* info) const
    {
        if (index >= parameters.size() || info == nullptr)
            return false;

        const auto& e = parameters[index];
        *info = {};
        info->id = e.id;
        info->flags = 0;
        if (e.parameter->isAutomatable())
            info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
        // Both discrete and boolean JUCE parameters count as stepped for the host.
        if (e.parameter->isDiscrete() || e.parameter->isBoolean())
            info->flags |= CLAP_PARAM_IS_STEPPED;
        info->cookie = nullptr;
        // JUCE shortens the name to CLAP_NAME_SIZE - 1 characters and copyString terminates it; a
        // multi-byte name can still reach the byte limit first, where copyString cuts it.
        copyString (info->name, sizeof (info->name), e.parameter->getName (CLAP_NAME_SIZE - 1));
        info->module[0] = 0;

        // Ranged parameters report their own plain range; the others report 0..1, matching
        // plainFromNormalised.
        if (e.ranged != nullptr)
        {
            const auto& range = e.ranged->getNormalisableRange();
            info->min_value = range.start;
            info->max_value = range.end;
        }
        else
        {
            info->min_value = 0.0;
            info->max_value = 1.0;
        }
        // Unsnapped, so a default lying between steps is reported as it is.
        info->default_value = plainFromNormalised (e, e.parameter->getDefaultValue(), false);
        return true;
    }

    // Fails for an unknown id or a null output.
    bool parameterValue (clap_id id, double* value) const
    {
        const auto* e = findParameter (id);
        if (e == nullptr || value == nullptr)
            return false;

        // A float parameter's own value is exact, also where it lies between steps (a default).
        if (e->floatParameter != nullptr)
            *value = e->floatParameter->get();
        else
            *value = plainFromNormalised (*e, e->parameter->getValue(), true);
        return true;
    }

    // The plain value is clamped and normalised, then given to JUCE's getText with a maximum
    // length of size - 1.
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const
    {
        const auto* e = findParameter (id);
        if (e == nullptr || display == nullptr || size == 0)
            return false;

        const float normalised = normalisedFromPlain (*e, value);
        copyString (display, size, e->parameter->getText (normalised, (int) size - 1));
        return true;
    }

    // JUCE parses the text to a normalised value, which comes back as a snapped plain value.
    bool textToValue (clap_id id, const char* display, double* value) const
    {
        const auto* e = findParameter (id);
        if (e == nullptr || display == nullptr || value == nullptr)
            return false;

        const float normalised = e->parameter->getValueForText (juce::String::fromUTF8 (display));
        *value = plainFromNormalised (*e, normalised, true);
        return true;
    }

    // Applies incoming events in order without rendering audio, then hands the host any queued
    // editor edits.
    void flush (const clap_input_events_t* in, const clap_output_events_t* out)
    {
        if (in != nullptr)
        {
            const uint32_t n = in->size (in);
            for (uint32_t i = 0; i < n; ++i)
                applyEvent (in->get (in, i));
        }
        sendOutgoingEvents (out);
    }

    // State ----------------------------------------------------------------------------------------

    bool saveState (const clap_ostream_t* stream)
    {
        // The whole state goes out in one JUCE memory block.
        if (processor == nullptr || stream == nullptr)
            return false;

        juce::MemoryBlock block;
        processor->getStateInformation (block);

        auto* data = static_cast<const char*> (block.getData());
        uint64_t remaining = block.getSize();
        // The loop allows partial writes: a stream that takes 1000 of 3000 bytes is called again
        // from byte 1000. A write of 0 or less fails the save.
        while (remaining > 0)
        {
            const int64_t written = stream->write (stream, data, remaining);
            if (written <= 0)
                return false;
            data += written;
            remaining -= (uint64_t) written;
        }
        return true;
    }

    // Reads the whole stream into memory before the processor sees any of it, so a read error
    // returns false with the processor's state untouched.
    bool loadState (const clap_istream_t* stream)
    {
        if (processor == nullptr || stream == nullptr)
            return false;

        juce::MemoryOutputStream all;
        char buffer[4096];
        for (;;)
        {
            // A negative count is an error and 0 marks the end; reads are in chunks of at most
            // 4096 bytes.
            const int64_t got = stream->read (stream, buffer, sizeof (buffer));
            if (got < 0)
                return false;
            if (got == 0)
                break;
            all.write (buffer, (size_t) got);
        }

        const auto size = withoutJucePrivateData (static_cast<const char*> (all.getData()), all.getDataSize());
        // An empty state, or one that is all trailer, is not passed to the processor; the load
        // still succeeds and the rescan still happens.
        if (size > 0)
            processor->setStateInformation (all.getData(), (int) size);

        // Values may all have changed, so the host is asked to read them again.
        if (hostParams != nullptr)
            hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
        return true;
    }

    // Latency and tail -----------------------------------------------------------------------------

    uint32_t latency() const { return processor != nullptr ? (uint32_t) std::max (0, processor->getLatencySamples()) : 0; }

    // Converts JUCE's tail in seconds to samples at the current rate, rounding up: 1.5 s at 48000
    // Hz gives 72000. Zero, negative and NaN give 0, and an infinite or too large tail gives
    // INT32_MAX.
    uint32_t tail() const
    {
        if (processor == nullptr)
            return 0;
        const double seconds = processor->getTailLengthSeconds();
        if (! (seconds > 0.0))
            return 0;
        const double samples = std::ceil (seconds * sampleRate);
        if (! std::isfinite (samples) || samples >= (double) std::numeric_limits<int32_t>::max())
            return (uint32_t) std::numeric_limits<int32_t>::max();
        return (uint32_t) samples;
    }

    // GUI ------------------------------------------------------------------------------------------

    static bool isX11 (const char* api) { return api != nullptr && std::strcmp (api, CLAP_WINDOW_API_X11) == 0; }

    // Only embedded X11 windows, and only when the host offers timers, since JUCE's message loop,
    // which the editor needs, is driven by the host timer.
    bool guiApiSupported (const char* api, bool floating) const
    {
        return isX11 (api) && ! floating && processor != nullptr && processor->hasEditor() && hostTimers != nullptr;
    }

    // One holder at a time: a second create before destroy fails.
    bool guiCreate (const char* api, bool floating)
    {
        if (! guiApiSupported (api, floating) || holder != nullptr)
            return false;

        // JUCE returns the processor's existing editor or creates one; the holder takes ownership
        // of it.
        auto* editor = processor->createEditorIfNeeded();
        if (editor == nullptr)
            return false;

        holder = std::make_unique<EditorHolder> (*this, editor);
        // A scale set before create is applied now.
        holder->applyScale (guiScale);
        return true;
    }

    void guiDestroy() { destroyEditor(); }

    // Zero, negative and NaN are refused. The scale is kept for a later create when no editor
    // exists.
    bool guiSetScale (double scale)
    {
        if (! (scale > 0.0))
            return false;
        guiScale = (float) scale;
        if (holder != nullptr)
            holder->applyScale (guiScale);
        return true;
    }

    // Reports the holder's size, which fitToEditor keeps equal to the editor's scaled area.
    bool guiGetSize (uint32_t* width, uint32_t* height) const
    {
        if (holder == nullptr || width == nullptr || height == nullptr)
            return false;
        *width = (uint32_t) holder->getWidth();
        *height = (uint32_t) holder->getHeight();
        return true;
    }

    // The host's request is accepted only when it already matches the current size; nothing is
    // resized.
    bool guiSetSize (uint32_t width, uint32_t height) const
    {
        // The editor cannot be resized by the host; only its own size is accepted.
        return holder != nullptr && (int) width == holder->getWidth() && (int) height == holder->getHeight();
    }

    // The holder becomes a desktop window whose native parent is the host's X11 window, passed as
    // the handle JUCE expects.
    bool guiSetParent (const clap_window_t* window)
    {
        if (holder == nullptr || window == nullptr || ! isX11 (window->api))
            return false;

        holder->setOpaque (true);
        holder->addToDesktop (0, (void*) window->x11);
        holder->setVisible (true);
        return true;
    }

    // Only visibility changes; the holder stays attached to its parent window.
    bool guiShow()
    {
        if (holder == nullptr)
            return false;
        holder->setVisible (true);
        return true;
    }

    bool guiHide()
    {
        if (holder == nullptr)
            return false;
        holder->setVisible (false);
        return true;
    }

    // Tells the host of the editor's new size. The host's answer is not checked, and without the
    // gui extension nothing is sent.
    void editorSizeChanged (int width, int height)
    {
        if (hostGui != nullptr)
            hostGui->request_resize (host, (uint32_t) width, (uint32_t) height);
    }

    // Lets the processor drop its record of the editor before the holder deletes it.
    void editorBeingDeleted (juce::AudioProcessorEditor* editor)
    {
        if (processor != nullptr)
            processor->editorBeingDeleted (editor);
    }

    // Message loop ---------------------------------------------------------------------------------

    void onTimer (clap_id id)
    {
        // Timers other than this instance's message timer are ignored.
        if (id != messageTimer)
            return;

        // Bounded, so that a flood of messages cannot stall the host's main thread.
        for (int i = 0; i < 256; ++i)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                break;
    }

    // The flags are ignored: JUCE runs whatever callback it registered for the descriptor.
    void onFd (int fd, clap_posix_fd_flags_t) { juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd); }

private:
    //==============================================================================================
    template <typename T>
    const T* hostExtension (const char* id) const
    {
        // Hosts without get_extension are treated as offering no extensions.
        return host->get_extension != nullptr ? static_cast<const T*> (host->get_extension (host, id)) : nullptr;
    }

    // Config ids 0 and 1 are fixed; init keeps only those the processor accepts.
    static std::vector<PortConfig> candidateConfigs()
    {
        return { { 0, "Stereo", juce::AudioChannelSet::stereo(), CLAP_PORT_STEREO },
                 { 1, "Mono", juce::AudioChannelSet::mono(), CLAP_PORT_MONO } };
    }

    // One input bus and one output bus with the same channel set.
    static juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioChannelSet& set)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        return layout;
    }

    // One entry per processor parameter, in processor order, so a table index equals the JUCE
    // parameter index that listener callbacks report.
    void buildParameterTable()
    {
        const auto& all = processor->getParameters();
        parameters.reserve ((size_t) all.size());

        for (int i = 0; i < all.size(); ++i)
        {
            ParameterEntry e;
            e.parameter = all[i];
            e.index = i;
            // Null where the parameter is not of that type; the conversions below then treat it as
            // plain 0..1.
            e.ranged = dynamic_cast<juce::RangedAudioParameter*> (e.parameter);
            e.floatParameter = dynamic_cast<juce::AudioParameterFloat*> (e.parameter);

            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (e.parameter))
                e.id = parameterIdForString (withId->paramID.toRawUTF8());
            else
                e.id = (clap_id) i; // JUCE's VST3 wrapper numbers parameters without ID by index
            parameters.push_back (e);
        }

        // Pairs sort by id first and then by table index, so findParameter can binary-search them.
        sortedIds.reserve (parameters.size());
        for (size_t i = 0; i < parameters.size(); ++i)
            sortedIds.emplace_back (parameters[i].id, i);
        std::sort (sortedIds.begin(), sortedIds.end());
    }

    // Searches with index 0 as the second key, which finds the first pair with this id.
    const ParameterEntry* findParameter (clap_id id) const
    {
        auto it = std::lower_bound (sortedIds.begin(), sortedIds.end(), std::make_pair (id, (size_t) 0));
        if (it == sortedIds.end() || it->first != id)
            return nullptr;
        return &parameters[it->second];
    }

    const ParameterEntry* findParameterByIndex (int index) const
    {
        return index >= 0 && index < (int) parameters.size() ? &parameters[(size_t) index] : nullptr;
    }

    // The snapped form goes through the parameter's own conversion, which also snaps to a legal
    // value. With a range of 0..10 and interval 1, 0.44 gives 4 when snapped and 4.4 when not.
    static double plainFromNormalised (const ParameterEntry& e, float normalised, bool snapped)
    {
        if (e.ranged == nullptr)
            return normalised;
        return snapped ? (double) e.ranged->convertFrom0to1 (normalised)
                       : (double) e.ranged->getNormalisableRange().convertFrom0to1 (normalised);
    }

    // The plain value is clamped to the range first: 15 in a 0..10 range becomes 10 and normalises
    // to 1.
    static float normalisedFromPlain (const ParameterEntry& e, double plain)
    {
        if (e.ranged == nullptr)
            return (float) juce::jlimit (0.0, 1.0, plain);
        const auto& range = e.ranged->getNormalisableRange();
        return range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) plain));
    }

    void applyEvent (const clap_event_header_t* header)
    {
        // Only core parameter-value events act; notes, modulation and any other events are
        // ignored.
        if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE)
            return;

        const auto* ev = reinterpret_cast<const clap_event_param_value_t*> (header);
        const auto* e = findParameter (ev->param_id);
        if (e == nullptr)
            return;

        // The parameter's listeners (the editor's controls among them) hear of the change; this
        // adapter, also one of them, does not echo it back to the host.
        const float normalised = normalisedFromPlain (*e, ev->value);
        // While hostChangeIndex names this parameter, audioProcessorParameterChanged drops the
        // notice that sendValueChangedMessageToListeners sends to processor listeners, so the
        // host's own change is not queued back to it. The index is reset afterwards so that later
        // editor edits pass.
        hostChangeIndex = e->index;
        e->parameter->setValue (normalised);
        e->parameter->sendValueChangedMessageToListeners (normalised);
        hostChangeIndex = -1;
    }

    // The buffer refers to the channel pointers at the section's start frame without copying, so
    // the processor writes straight into the host's output or scratch.
    void renderSection (int start, int length)
    {
        if (length <= 0)
            return;

        // getPosition adds this offset, so the processor sees the time at the section's first
        // frame.
        playHead.offsetSamples = start;
        juce::AudioBuffer<float> section (channelPointers.data(), (int) channelPointers.size(), start, length);
        // MIDI input is always empty, and whatever the processor puts in the buffer is discarded.
        midi.clear();
        processor->processBlock (section, midi);
    }

    //==============================================================================================
    // Outgoing events: the editor's gestures and edits, queued on the message thread and sent
    // from process or flush.

    void pushOutgoing (uint16_t type, clap_id id, double value)
    {
        // Only the edit that finds the queue empty may ask for a flush, so a burst of edits costs
        // one request.
        const bool wasEmpty = outgoingFifo.getNumReady() == 0;
        int start1, size1, start2, size2;
        outgoingFifo.prepareToWrite (1, start1, size1, start2, size2);
        // When the queue is full, size1 is 0 and the edit is dropped.
        if (size1 > 0)
        {
            outgoing[(size_t) start1] = { type, id, value };
            outgoingFifo.finishedWrite (1);
        }

        // While processing, the next block takes the events; otherwise one flush request
        // covers everything queued until the host flushes.
        if (wasEmpty && ! processing && hostParams != nullptr)
            hostParams->request_flush (host);
    }

    // Takes every ready edit, reading the two regions that a wrapped ring gives in order. Without
    // an output list the edits are still consumed, so they are lost instead of piling up; the
    // result of try_push is not checked.
    void sendOutgoingEvents (const clap_output_events_t* out)
    {
        const int ready = outgoingFifo.getNumReady();
        if (ready == 0)
            return;

        int start1, size1, start2, size2;
        outgoingFifo.prepareToRead (ready, start1, size1, start2, size2);

        auto send = [&] (int from, int count)
        {
            for (int i = from; i < from + count; ++i)
            {
                const auto& o = outgoing[(size_t) i];
                if (out == nullptr)
                    continue;

                if (o.type == CLAP_EVENT_PARAM_VALUE)
                {
                    clap_event_param_value_t ev {};
                    // Time 0 places each event at the block's start; the flags are 0.
                    ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                    ev.param_id = o.id;
                    // The value -1 is CLAP's wildcard for note, port, channel and key, so the
                    // value applies to the parameter as a whole.
                    ev.note_id = -1;
                    ev.port_index = -1;
                    ev.channel = -1;
                    ev.key = -1;
                    ev.value = o.value;
                    out->try_push (out, &ev.header);
                }
                else
                {
                    clap_event_param_gesture_t ev {};
                    ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, o.type, 0 };
                    ev.param_id = o.id;
                    out->try_push (out, &ev.header);
                }
            }
        };

        send (start1, size1);
        send (start2, size2);
        outgoingFifo.finishedRead (size1 + size2);
    }

    // juce::AudioProcessorListener: the processor's own changes (its editor), never the host's.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override
    {
        // Skips the echo of a host change that applyEvent is applying to this same parameter.
        if (index == hostChangeIndex.load())
            return;
        // Sent snapped, the same form parameterValue reports for parameters that are not float.
        if (const auto* e = findParameterByIndex (index))
            pushOutgoing (CLAP_EVENT_PARAM_VALUE, e->id, plainFromNormalised (*e, normalised, true));
    }

    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        if (const auto* e = findParameterByIndex (index))
            pushOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, e->id, 0.0);
    }

    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        if (const auto* e = findParameterByIndex (index))
            pushOutgoing (CLAP_EVENT_PARAM_GESTURE_END, e->id, 0.0);
    }

    // Only latency changes while active are flagged. Changes while inactive are caught by
    // activate, which compares against lastReportedLatency.
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // Changes made inside activate are reported there; anything else goes through the main
        // thread callback.
        if (details.latencyChanged && active)
        {
            latencyChangePending = true;
            host->request_callback (host);
        }
    }

    //==============================================================================================
    // JUCE's message loop on the host's main thread: a timer always, file descriptors where the
    // host watches them.

    void attachToHostLoop()
    {
        // If registration fails, messageTimer stays invalid and onTimer ignores every tick.
        if (hostTimers != nullptr)
        {
            clap_id id = CLAP_INVALID_ID;
            if (hostTimers->register_timer (host, kMessageTimerPeriodMs, &id))
                messageTimer = id;
        }

        if (hostFds != nullptr)
        {
            // The listener goes in before the first sync, so changes JUCE makes afterwards reach
            // fdCallbacksChanged; the sync registers the descriptors that already exist.
            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
            listeningToFds = true;
            fdCallbacksChanged();
        }
    }

    void detachFromHostLoop()
    {
        if (listeningToFds)
        {
            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
            listeningToFds = false;
            // Every descriptor this instance registered is given back to the host.
            for (int fd : registeredFds)
                hostFds->unregister_fd (host, fd);
            registeredFds.clear();
        }

        // The timer is dropped last, after the descriptors.
        if (messageTimer != CLAP_INVALID_ID)
        {
            hostTimers->unregister_timer (host, messageTimer);
            messageTimer = CLAP_INVALID_ID;
        }
    }

    // juce::LinuxEventLoopInternal::Listener
    void fdCallbacksChanged() override
    {
        // Both lists are kept sorted, and registeredFds is always a sorted copy, so each can be
        // searched. Worked example: registered {3, 5} and current {5, 7} unregister 3, register 7
        // and keep 5.
        auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
        std::sort (current.begin(), current.end());

        for (int fd : registeredFds)
            if (! std::binary_search (current.begin(), current.end(), fd))
                hostFds->unregister_fd (host, fd);

        for (int fd : current)
            if (! std::binary_search (registeredFds.begin(), registeredFds.end(), fd))
                hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);

        registeredFds = std::move (current);
    }

    void destroyEditor()
    {
        if (holder != nullptr)
        {
            // Open menus are closed before the holder and its editor go, so none is left behind.
            juce::PopupMenu::dismissAllActiveMenus();
            holder.reset();
        }
    }

    //==============================================================================================
    // The playhead that the processor reads during process.
    struct PlayHead final : juce::AudioPlayHead
    {
        bool hasTransport = false, hasSeconds = false, playing = false, recording = false, hasTempo = false;
        double seconds = 0.0, tempo = 0.0;
        int64_t samples = 0;
        int offsetSamples = 0;
        // Refers to the plug-in's sampleRate, so it follows each activate.
        const double& rate;

        explicit PlayHead (const double& rateIn) : rate (rateIn) {}

        juce::Optional<PositionInfo> getPosition() const override
        {
            if (! hasTransport)
                return {};

            PositionInfo info;
            info.setIsPlaying (playing);
            info.setIsRecording (recording);
            if (hasSeconds)
            {
                info.setTimeInSamples (samples + offsetSamples);
                // For example, an offset of 480 at 48000 Hz adds 480 samples and 0.01 s.
                info.setTimeInSeconds (seconds + (double) offsetSamples / rate);
            }
            if (hasTempo)
                info.setBpm (tempo);
            return info;
        }
    };

    //==============================================================================================
    // Members. The JUCE initialiser comes first: it must outlive everything JUCE below it.
    juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The handle the host calls through; plugin_data points back to this instance.
    clap_plugin_t plugin {};
    const clap_host_t* host = nullptr;
    const clap_host_params_t* hostParams = nullptr;
    const clap_host_latency_t* hostLatency = nullptr;
    const clap_host_tail_t* hostTail = nullptr;
    const clap_host_gui_t* hostGui = nullptr;
    const clap_host_timer_support_t* hostTimers = nullptr;
    const clap_host_posix_fd_support_t* hostFds = nullptr;

    std::unique_ptr<juce::AudioProcessor> processor;
    std::vector<ParameterEntry> parameters;
    std::vector<std::pair<clap_id, size_t>> sortedIds;
    std::vector<PortConfig> portConfigs;

    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    // Written only by activate and deactivate; process renders only while it is true.
    bool active = false;
    // Set by start_processing and cleared by stop_processing; while it is set, pushOutgoing leaves
    // queued edits to the next block.
    std::atomic<bool> processing { false };
    int lastReportedLatency = 0;
    // Set by the processor's listener callback, and cleared by onMainThread or by a report made in
    // activate.
    std::atomic<bool> latencyChangePending { false };
    std::atomic<int> hostChangeIndex { -1 }; // the parameter a host event is being applied to
    // Set by activate, then cleared by the next process call when it tells the host to re-read the
    // tail.
    bool tailNoticeDue = false;

    PlayHead playHead { sampleRate };
    juce::AudioBuffer<float> scratch;
    // One pointer per processor channel, pointing at host output or scratch; renderSection wraps
    // them.
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;

    // Indexes outgoing: written on the thread making the edits and read in process or flush.
    juce::AbstractFifo outgoingFifo { kOutgoingEventCapacity };
    std::vector<OutgoingEvent> outgoing = std::vector<OutgoingEvent> ((size_t) kOutgoingEventCapacity);

    // CLAP_INVALID_ID when no host timer is held.
    clap_id messageTimer = CLAP_INVALID_ID;
    bool listeningToFds = false;
    // The descriptors registered with the host, kept sorted by fdCallbacksChanged.
    std::vector<int> registeredFds;

    std::unique_ptr<EditorHolder> holder;
    // Kept even without an editor, so guiCreate can apply it.
    float guiScale = 1.0f;

    //==============================================================================================
    // Extension tables.
    static const clap_plugin_audio_ports_t audioPortsExtension;
    // Each table is shared by all instances; its lambdas find the instance through the handle.
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;
    static const clap_plugin_params_t paramsExtension;
    static const clap_plugin_state_t stateExtension;
    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;
    static const clap_plugin_gui_t guiExtension;
    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    // The private-data trailer JUCE's VST3 wrapper appends to the processor's state; the
    // processor itself is given only its own bytes.
    static size_t withoutJucePrivateData (const char* data, size_t size)
    {
        // Expected tail of the data: the private bytes, then two 64-bit words of which the second
        // holds their size, then the tag.
        const size_t tagSize = std::strlen (kJucePrivateDataTag);
        // Data too short to hold the tag and both words, or not ending in the tag, is returned
        // whole.
        if (size < tagSize + 2 * sizeof (uint64_t) || std::memcmp (data + size - tagSize, kJucePrivateDataTag, tagSize) != 0)
            return size;

        // The size word is copied out, since it need not be aligned, and read in the machine's
        // byte order.
        uint64_t privateSize = 0;
        std::memcpy (&privateSize, data + size - tagSize - sizeof (uint64_t), sizeof (uint64_t));
        const uint64_t trailer = privateSize + tagSize + 2 * sizeof (uint64_t);
        // Worked example: 100 bytes, the 15-byte tag and a private size of 20 make a trailer of
        // 51, so the processor gets the first 49 bytes. A trailer larger than the data leaves it
        // whole.
        return trailer <= size ? (size_t) (size - trailer) : size;
    }
};

// Initialiser order follows the CLAP struct's fields.
const clap_plugin_audio_ports_t ClapPlugin::audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) { return self (p).audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return self (p).audioPortInfo (index, isInput, info); },
};

const clap_plugin_audio_ports_config_t ClapPlugin::audioPortsConfigExtension {
    [] (const clap_plugin_t* p) { return self (p).portConfigCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config) { return self (p).portConfigInfo (index, config); },
    [] (const clap_plugin_t* p, clap_id id) { return self (p).selectPortConfig (id); },
};

const clap_plugin_params_t ClapPlugin::paramsExtension {
    [] (const clap_plugin_t* p) { return self (p).parameterCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return self (p).parameterInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return self (p).parameterValue (id, value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return self (p).valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value) { return self (p).textToValue (id, display, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { self (p).flush (in, out); },
};

const clap_plugin_state_t ClapPlugin::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return self (p).saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return self (p).loadState (stream); },
};

const clap_plugin_latency_t ClapPlugin::latencyExtension {
    [] (const clap_plugin_t* p) { return self (p).latency(); },
};

const clap_plugin_tail_t ClapPlugin::tailExtension {
    [] (const clap_plugin_t* p) { return self (p).tail(); },
};

// The inline lambdas decline resizing, give no resize hints, adjust no size, take no transient
// window and ignore title suggestions, matching an editor whose size only it decides.
const clap_plugin_gui_t ClapPlugin::guiExtension {
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiApiSupported (api, floating); },
    [] (const clap_plugin_t*, const char** api, bool* floating)
    {
        // The preferred API is always embedded X11.
        if (api == nullptr || floating == nullptr)
            return false;
        *api = CLAP_WINDOW_API_X11;
        *floating = false;
        return true;
    },
    [] (const clap_plugin_t* p, const char* api, bool floating) { return self (p).guiCreate (api, floating); },
    [] (const clap_plugin_t* p) { self (p).guiDestroy(); },
    [] (const clap_plugin_t* p, double scale) { return self (p).guiSetScale (scale); },
    [] (const clap_plugin_t* p, uint32_t* w, uint32_t* h) { return self (p).guiGetSize (w, h); },
    [] (const clap_plugin_t*) { return false; },
    [] (const clap_plugin_t*, clap_gui_resize_hints_t*) { return false; },
    [] (const clap_plugin_t*, uint32_t*, uint32_t*) { return false; },
    [] (const clap_plugin_t* p, uint32_t w, uint32_t h) { return self (p).guiSetSize (w, h); },
    [] (const clap_plugin_t* p, const clap_window_t* window) { return self (p).guiSetParent (window); },
    [] (const clap_plugin_t*, const clap_window_t*) { return false; },
    [] (const clap_plugin_t*, const char*) {},
    [] (const clap_plugin_t* p) { return self (p).guiShow(); },
    [] (const clap_plugin_t* p) { return self (p).guiHide(); },
};

// Every tick goes to onTimer, which acts only on the message timer.
const clap_plugin_timer_support_t ClapPlugin::timerExtension {
    [] (const clap_plugin_t* p, clap_id id) { self (p).onTimer (id); },
};

// The fd and flags pass straight through to onFd.
const clap_plugin_posix_fd_support_t ClapPlugin::fdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) { self (p).onFd (fd, flags); },
};

//==================================================================================================
EditorHolder::EditorHolder (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn)
    : owner (ownerIn), editor (editorIn)
{
    // The holder owns the editor from here, and destroys it in its destructor.
    setOpaque (true);
    addAndMakeVisible (editor.get());
    // The editor sits at the origin, so editorArea starts at 0,0 and the holder's size equals the
    // editor's scaled size.
    editor->setTopLeftPosition (0, 0);
    fitToEditor();
}

EditorHolder::~EditorHolder()
{
    // The processor is told before the editor is deleted.
    if (editor != nullptr)
    {
        owner.editorBeingDeleted (editor.get());
        editor.reset();
    }
}

// Runs when the editor resizes itself. For example, an editor growing from 400x300 to 500x300
// refits the holder to 500x300 and asks the host for that size.
void EditorHolder::childBoundsChanged (juce::Component*)
{
    if (fitting || editor == nullptr)
        return;

    const auto area = editorArea();
    // Nothing to do when the holder already matches, as after a move that keeps the size.
    if (area.getWidth() == getWidth() && area.getHeight() == getHeight())
        return;

    fitToEditor();
    owner.editorSizeChanged (getWidth(), getHeight());
}
} // namespace

const clap_plugin_t* createPlugin (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor)
{
    // A null host or descriptor, or a host whose CLAP version is incompatible, gets no instance.
    if (host == nullptr || descriptor == nullptr || ! clap_version_is_compatible (host->clap_version))
        return nullptr;
    // The instance lives until the host calls destroy on the returned handle.
    return (new ClapPlugin (host, descriptor))->clapPlugin();
}
} // namespace taviclap

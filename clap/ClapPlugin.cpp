// The plug-in: creation, lifecycle, process and the lookup of its extensions.

#include "ClapPlugin.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Defined by the processor's source unit.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace taviclap
{
// Copies at most size - 1 bytes and always writes the terminator into the last slot, so a longer
// text is cut short. With size 0 nothing is written at all.
void copyString (char* dest, size_t size, const juce::String& text)
{
    if (size == 0)
        return;
    std::strncpy (dest, text.toRawUTF8(), size - 1);
    dest[size - 1] = 0;
}

// Each lambda captures nothing and can therefore serve as a C function pointer. It recovers the
// instance through plugin_data with of and forwards to the member of the same role.
ClapPlugin::ClapPlugin (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor) : host (hostIn)
{
    clapPlugin.desc = descriptor;
    clapPlugin.plugin_data = this;
    clapPlugin.init = [] (const clap_plugin_t* p) { return of (p).init(); };
    // The handle is a member, so destroy frees it together with the instance.
    clapPlugin.destroy = [] (const clap_plugin_t* p) { delete &of (p); };
    clapPlugin.activate = [] (const clap_plugin_t* p, double rate, uint32_t minFrames, uint32_t maxFrames)
    { return of (p).activate (rate, minFrames, maxFrames); };
    clapPlugin.deactivate = [] (const clap_plugin_t* p) { of (p).deactivate(); };
    clapPlugin.start_processing = [] (const clap_plugin_t* p) { return of (p).startProcessing(); };
    clapPlugin.stop_processing = [] (const clap_plugin_t* p) { of (p).stopProcessing(); };
    clapPlugin.reset = [] (const clap_plugin_t* p) { of (p).reset(); };
    clapPlugin.process = [] (const clap_plugin_t* p, const clap_process_t* process) { return of (p).process (process); };
    clapPlugin.get_extension = [] (const clap_plugin_t* p, const char* id) { return of (p).getExtension (id); };
    clapPlugin.on_main_thread = [] (const clap_plugin_t* p) { of (p).onMainThread(); };
}

// The editor goes while the processor still exists, and the loop hooks are removed next. The
// processor is then detached from this listener and from playHead, a member that dies with this
// object, before it is deleted. releaseResources runs only when the host never deactivated.
ClapPlugin::~ClapPlugin()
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

bool ClapPlugin::init()
{
    // Once only: a second call would build everything again.
    if (processor != nullptr)
        return false;

    // Each pointer stays null where the host lacks that extension.
    hostParams = hostExtension<clap_host_params_t> (CLAP_EXT_PARAMS);
    hostLatency = hostExtension<clap_host_latency_t> (CLAP_EXT_LATENCY);
    hostTail = hostExtension<clap_host_tail_t> (CLAP_EXT_TAIL);
    hostGui = hostExtension<clap_host_gui_t> (CLAP_EXT_GUI);
    hostTimers = hostExtension<clap_host_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    hostFds = hostExtension<clap_host_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);

    // The host's main thread, which calls init, is JUCE's message thread from here on.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    // On failure processor stays null, so a later activate refuses.
    processor.reset (createPluginFilter());
    if (processor == nullptr)
        return false;

    processor->setPlayHead (&playHead);
    // Only 32-bit data is handled: the audio paths read data32 alone.
    processor->setProcessingPrecision (juce::AudioProcessor::singlePrecision);

    // Ports and parameters are set up before the listener is added, so any notice from the
    // processor can already be mapped.
    findPortConfigs();
    buildParameterTable();
    processor->addListener (this);
    // The baseline for later latency reports.
    lastReportedLatency = processor->getLatencySamples();

    // Runs last, once everything the dispatched messages may touch exists.
    attachToHostLoop();
    return true;
}

bool ClapPlugin::activate (double rate, uint32_t, uint32_t maxFrames)
{
    if (processor == nullptr || active)
        return false;

    sampleRate = rate;
    // A maxFrames of 0 becomes 1, which keeps scratch non-empty. process never renders a section
    // longer than this, so scratch always holds a whole section.
    maxBlockSize = (int) std::max<uint32_t> (1, maxFrames);

    // For example, 1 input and 2 outputs give 2 channel pointers, and a processor with no channels
    // still gets 1.
    const int channels = std::max (processor->getTotalNumInputChannels(), processor->getTotalNumOutputChannels());
    scratch.setSize (std::max (1, channels), maxBlockSize);
    channelPointers.assign ((size_t) std::max (1, channels), nullptr);

    processor->setNonRealtime (false);
    processor->setRateAndBufferSizeDetails (rate, maxBlockSize);
    // The details are set first, then prepareToPlay, both at the host's rate and largest block.
    processor->prepareToPlay (rate, maxBlockSize);
    active = true;

    reportLatencyAfterActivation();
    // The first process call after every activation asks the host to re-read the tail.
    tailNoticeDue = true;
    return true;
}

void ClapPlugin::deactivate()
{
    // Repeated calls do nothing.
    if (! active)
        return;
    processor->releaseResources();
    active = false;
}

bool ClapPlugin::startProcessing()
{
    // Atomic because it is read off the audio thread.
    processing = true;
    return true;
}

void ClapPlugin::stopProcessing()
{
    processing = false;
    // Edits that the last block did not take: the main thread asks the host for a flush.
    if (edits.pending())
        host->request_callback (host);
}

void ClapPlugin::reset()
{
    // A reset before a successful init is ignored.
    if (processor != nullptr)
        processor->reset();
}

void ClapPlugin::onMainThread()
{
    reportLatencyChange();
    if (edits.pending())
        requestFlushIfIdle();
}

const void* ClapPlugin::getExtension (const char* id)
{
    // Each id is compared exactly. The tables are static, so every instance returns the same
    // pointer, and an unknown id gives null.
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

//==================================================================================================
// Audio

namespace
{
// Marks the calling thread as the one inside process.
class AudioThreadMark
{
public:
    // Set on entry and cleared on exit, including an early return, so other threads can tell
    // whether they are running inside process.
    explicit AudioThreadMark (std::atomic<std::thread::id>& markIn) : mark (markIn) { mark = std::this_thread::get_id(); }
    ~AudioThreadMark() { mark = std::thread::id {}; }

private:
    std::atomic<std::thread::id>& mark;
};
} // namespace

clap_process_status ClapPlugin::process (const clap_process_t* p)
{
    juce::ScopedNoDenormals noDenormals;

    // Returns before the mark, so an inactive call never counts as the audio thread.
    if (! active)
        return CLAP_PROCESS_ERROR;

    // Held until process returns, so event handling and outgoing sends also run marked.
    const AudioThreadMark mark (audioThread);

    if (tailNoticeDue)
    {
        tailNoticeDue = false;
        if (hostTail != nullptr)
            hostTail->changed (host);
    }

    // The transport is read once per block; sections differ only in their offset.
    playHead.update (p->transport, sampleRate);

    // Only the first port of each direction is used.
    const clap_audio_buffer_t* in = p->audio_inputs_count > 0 ? &p->audio_inputs[0] : nullptr;
    clap_audio_buffer_t* out = p->audio_outputs_count > 0 ? &p->audio_outputs[0] : nullptr;

    // Parameter events take effect before the audio that follows them: the block is split at
    // every event time, and wherever it exceeds the size the processor was prepared for.
    const auto numFrames = (int) p->frames_count;
    const auto* events = p->in_events;
    const uint32_t numEvents = events != nullptr ? events->size (events) : 0;
    uint32_t nextEvent = 0;
    int start = 0;

    // A host's list may hand out a null event: it is skipped, as taking effect at once.
    auto eventTime = [&] (uint32_t index)
    {
        const auto* header = events->get (events, index);
        // An event time past the block is clamped to its end. For example, time 500 in a 256-frame
        // block becomes 256, so that event is applied after all the audio.
        return header != nullptr ? (int) std::min<uint32_t> (header->time, (uint32_t) numFrames) : 0;
    };

    // Worked example with 300 frames, a largest block of 128 and events at 0 and 200: event 0 is
    // applied and frames 0..128 are rendered, then 128..200, then event 200 is applied and frames
    // 200..300 are rendered.
    while (start < numFrames)
    {
        while (nextEvent < numEvents && eventTime (nextEvent) <= start)
            applyEvent (events->get (events, nextEvent++));

        int end = std::min (numFrames, start + maxBlockSize);
        if (nextEvent < numEvents)
            end = std::min (end, eventTime (nextEvent));

        renderSection (in, out, start, end - start);
        start = end;
    }

    // Events at or past the block's end take effect from the next block.
    while (nextEvent < numEvents)
        applyEvent (events->get (events, nextEvent++));

    // No output channel is reported constant, since the processor may have written anything.
    if (out != nullptr)
        out->constant_mask = 0;

    // Queued editor edits reach the host here.
    sendOutgoingEvents (p->out_events);
    return CLAP_PROCESS_CONTINUE;
}

// The processor works in place on the output channels (or the scratch buffer where the host
// offers fewer); the input is copied over unless the host already shares buffers.
void ClapPlugin::renderSection (const clap_audio_buffer_t* in, clap_audio_buffer_t* out, int start, int length)
{
    if (length <= 0)
        return;

    // The count was fixed by activate, so any extra host channels are left alone.
    const int channels = (int) channelPointers.size();
    for (int ch = 0; ch < channels; ++ch)
    {
        // Host channels are offset to the section's start. Scratch is always used from its start,
        // which works because a section never exceeds maxBlockSize.
        float* dest = (out != nullptr && out->data32 != nullptr && ch < (int) out->channel_count)
                          ? out->data32[ch] + start
                          : scratch.getWritePointer (ch);
        const float* src = (in != nullptr && in->data32 != nullptr && ch < (int) in->channel_count)
                               ? in->data32[ch] + start
                               : nullptr;
        // Silence where there is no input channel. memmove allows a host buffer that overlaps the
        // output.
        if (src == nullptr)
            std::fill (dest, dest + length, 0.0f);
        else if (src != dest)
            std::memmove (dest, src, sizeof (float) * (size_t) length);
        channelPointers[(size_t) ch] = dest;
    }

    // getPosition adds this offset, so the processor sees the time at the section's first frame.
    playHead.offsetSamples = start;
    // The buffer refers to the pointers without copying, so processing happens in place.
    juce::AudioBuffer<float> section (channelPointers.data(), channels, length);
    // MIDI input is always empty, and the processor's MIDI output is discarded.
    midi.clear();
    processor->processBlock (section, midi);
}

//==================================================================================================
// Transport: a position only with a seconds timeline, the playing flag from the transport,
// nothing at all without one.

void ClapPlayHead::update (const clap_event_transport_t* transport, double sampleRate)
{
    hasTransport = transport != nullptr;
    // Without a transport the other fields keep their last values, but getPosition returns
    // nothing, so they are never read.
    if (! hasTransport)
        return;

    const auto& t = *transport;
    hasSeconds = (t.flags & CLAP_TRANSPORT_HAS_SECONDS_TIMELINE) != 0;
    // song_pos_seconds is fixed point. Dividing by CLAP_SECTIME_FACTOR gives seconds, and 1.5 s at
    // 48000 Hz rounds to 72000 samples. Both are computed even without the flag, but only reported
    // with it.
    seconds = (double) t.song_pos_seconds / (double) CLAP_SECTIME_FACTOR;
    samples = (int64_t) std::llround (seconds * sampleRate);
    playing = (t.flags & CLAP_TRANSPORT_IS_PLAYING) != 0;
    recording = (t.flags & CLAP_TRANSPORT_IS_RECORDING) != 0;
    hasTempo = (t.flags & CLAP_TRANSPORT_HAS_TEMPO) != 0;
    tempo = t.tempo;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlayHead::getPosition() const
{
    // No transport means no position at all, not even the playing flag.
    if (! hasTransport)
        return {};

    PositionInfo info;
    info.setIsPlaying (playing);
    info.setIsRecording (recording);
    if (hasSeconds)
    {
        info.setTimeInSamples (samples + offsetSamples);
        // rate refers to the plug-in's sampleRate. For example, an offset of 480 at 48000 Hz adds
        // 480 samples and 0.01 s.
        info.setTimeInSeconds (seconds + (double) offsetSamples / rate);
    }
    if (hasTempo)
        info.setBpm (tempo);
    return info;
}

//==================================================================================================
const clap_plugin_t* createPlugin (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor)
{
    // A null host or descriptor, or an incompatible CLAP version, gets no instance.
    if (host == nullptr || descriptor == nullptr || ! clap_version_is_compatible (host->clap_version))
        return nullptr;
    // The instance lives until the host calls destroy on the returned handle.
    return &(new ClapPlugin (host, descriptor))->clapPlugin;
}
} // namespace taviclap

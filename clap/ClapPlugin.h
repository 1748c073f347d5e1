#pragma once

// One CLAP plug-in instance around a JUCE processor. The class is declared here and defined one
// CLAP interface per source file:
//   ClapPlugin.cpp       the plug-in itself: lifecycle, process, extension lookup
//   ClapAudioPorts.cpp   audio-ports and audio-ports-config
//   ClapParams.cpp       params, incoming parameter events and the plug-in's own edits
//                        (ClapOutgoingEdits, ClapValueText)
//   ClapState.cpp        state
//   ClapLatencyTail.cpp  latency and tail
//   ClapGui.cpp          gui, with the editor's holder component
//   ClapMessageLoop.cpp  timer-support and posix-fd-support driving JUCE's message loop, and the
//                        module's one JUCE that its instances share

#include "ClapExtraExtensions.h"
#include "ClapOutgoingEdits.h"
#include "ClapPluginAdapter.h"
#include "ext/audio-ports.h"
#include "ext/gui.h"
#include "ext/latency.h"
#include "ext/params.h"
#include "ext/state.h"
#include "ext/timer-support.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace taviclap
{
// Copies text into a fixed-size C string, always terminated.
void copyString (char* dest, size_t size, const juce::String& text);

// A channel configuration that both the host and the processor agree on.
struct PortConfig
{
    clap_id id;
    const char* name;
    juce::AudioChannelSet set;
    const char* portType;
};

// How a parameter's plain CLAP value relates to JUCE's normalised value.
struct ParameterEntry
{
    juce::AudioProcessorParameter* parameter = nullptr;
    juce::RangedAudioParameter* ranged = nullptr;
    juce::AudioParameterFloat* floatParameter = nullptr;
    clap_id id = 0;
    int index = 0;
    bool stepped = false;
    double defaultValue = 0.0; // plain, as a fresh instance's get_value gives it

    // The listeners the processor itself gave the parameter (its parameter tree's): told of a
    // host change at once, on the audio thread. Listeners added later (an editor's) hear of it
    // on the main thread.
    std::vector<juce::AudioProcessorParameter::Listener*> processorListeners;
};

// Keeps the module's JUCE alive while an instance lives. The host may create and destroy
// instances on any thread; JUCE's own count of its users is not made for that.
class SharedJuce
{
public:
    SharedJuce();
    ~SharedJuce();
    SharedJuce (const SharedJuce&) = delete;
    SharedJuce& operator= (const SharedJuce&) = delete;
};

class ClapPlugin;

// Holds the editor inside the host's window, reports its size changes to the host and keeps
// track of the pop-up windows opened from it.
class EditorHolder final : public juce::Component,
                           private juce::Timer
{
public:
    EditorHolder (ClapPlugin& ownerIn, juce::AudioProcessorEditor* editorIn);
    ~EditorHolder() override;

    // Closes the menus and other modal windows opened from this editor.
    void dismissOwnPopups();

    juce::Rectangle<int> editorArea() const;
    void applyScale (float scale);
    void fitToEditor();

    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
    void childBoundsChanged (juce::Component*) override;

    // A click anywhere in the editor (told after the clicked component handled it), and a key
    // going down or up while the editor has the keyboard focus (unless a control took it).
    void mouseDown (const juce::MouseEvent&) override { noteInput(); }
    void mouseUp (const juce::MouseEvent&) override { noteInput(); }
    bool keyStateChanged (bool) override
    {
        noteInput();
        return false;
    }

private:
    ClapPlugin& owner;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    juce::Rectangle<int> grantedEditorSize; // the editor's own size that the host's window fits
    bool fitting = false;
    juce::Array<juce::Component::SafePointer<juce::Component>> popups;
    int watchesSinceInput = -1; // the pop-up watch's ticks since the editor's last click (-1: none)

    void noteInput();
    void timerCallback() override;
    void claimPopupsOpenedHere();
    bool claimed (juce::Component* popup) const { return popups.contains (popup); }
};

// The playhead that the processor reads during process.
struct ClapPlayHead final : juce::AudioPlayHead
{
    bool hasTransport = false, hasSeconds = false, playing = false, recording = false, hasTempo = false;
    double seconds = 0.0, tempo = 0.0;
    int64_t samples = 0;
    int offsetSamples = 0;
    const double& rate;

    explicit ClapPlayHead (const double& rateIn) : rate (rateIn) {}

    // Takes the transport of one process call (none: no position at all).
    void update (const clap_event_transport_t* transport, double sampleRate);

    juce::Optional<PositionInfo> getPosition() const override;
};

class ClapPlugin final : private juce::AudioProcessorListener,
                         private juce::LinuxEventLoopInternal::Listener
{
public:
    ClapPlugin (const clap_host_t* hostIn, const clap_plugin_descriptor_t* descriptor);
    ~ClapPlugin() override;

    // The instance behind the handle that the host calls it through.
    static ClapPlugin& of (const clap_plugin_t* p) { return *static_cast<ClapPlugin*> (p->plugin_data); }

    // Called by the editor's holder: the host's answer to the editor's new size.
    bool editorWantsSize (int width, int height);
    void editorBeingDeleted (juce::AudioProcessorEditor* editor);

private:
    //==============================================================================================
    // The plug-in (ClapPlugin.cpp)
    bool init();
    bool activate (double rate, uint32_t minFrames, uint32_t maxFrames);
    void deactivate();
    bool startProcessing();
    void stopProcessing();
    void reset();
    void onMainThread();
    clap_process_status process (const clap_process_t* p);
    const void* getExtension (const char* id);
    void renderSection (const clap_audio_buffer_t* in, clap_audio_buffer_t* out, int start, int length);

    template <typename T>
    const T* hostExtension (const char* id) const
    {
        return host->get_extension != nullptr ? static_cast<const T*> (host->get_extension (host, id)) : nullptr;
    }

    //==============================================================================================
    // Audio ports (ClapAudioPorts.cpp)
    void findPortConfigs();
    uint32_t audioPortCount (bool isInput) const;
    bool audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const;
    uint32_t portConfigCount() const;
    bool portConfigInfo (uint32_t index, clap_audio_ports_config_t* config) const;
    bool selectPortConfig (clap_id configId);

    static const clap_plugin_audio_ports_t audioPortsExtension;
    static const clap_plugin_audio_ports_config_t audioPortsConfigExtension;

    //==============================================================================================
    // Parameters and events (ClapParams.cpp)
    void buildParameterTable();
    const ParameterEntry* findParameter (clap_id id) const;
    const ParameterEntry* findParameterByIndex (int index) const;
    static double plainFromNormalised (const ParameterEntry& e, float normalised, bool snapped);
    static float normalisedFromPlain (const ParameterEntry& e, double plain);
    static double plainValueOf (const ParameterEntry& e);

    uint32_t parameterCount() const;
    bool parameterInfo (uint32_t index, clap_param_info_t* info) const;
    bool parameterValue (clap_id id, double* value) const;
    bool valueToText (clap_id id, double value, char* display, uint32_t size) const;
    bool textToValue (clap_id id, const char* display, double* value) const;
    void flush (const clap_input_events_t* in, const clap_output_events_t* out);

    void applyEvent (const clap_event_header_t* header);
    void applyHostValue (const ParameterEntry& e, double plain);
    void tellEditorOfHostChanges();
    void requestFlushIfIdle();
    void sendOutgoingEvents (const clap_output_events_t* out);
    bool ignoresProcessorNotices() const;
    void setStateWithoutEdits (const void* data, int size);

    // juce::AudioProcessorListener: the processor's own changes (its editor), never the host's.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised) override;
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override;
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

    static const clap_plugin_params_t paramsExtension;

    //==============================================================================================
    // State (ClapState.cpp)
    bool saveState (const clap_ostream_t* stream);
    bool loadState (const clap_istream_t* stream);
    bool processorTakesState (const void* data, size_t size) const;

    static const clap_plugin_state_t stateExtension;

    //==============================================================================================
    // Latency and tail (ClapLatencyTail.cpp)
    uint32_t latency() const;
    uint32_t tail() const;
    void reportLatencyAfterActivation();
    void reportLatencyChange();

    static const clap_plugin_latency_t latencyExtension;
    static const clap_plugin_tail_t tailExtension;

    //==============================================================================================
    // GUI (ClapGui.cpp)
    bool guiApiSupported (const char* api, bool floating) const;
    bool guiCreate (const char* api, bool floating);
    void guiDestroy();
    bool guiSetScale (double scale);
    bool guiGetSize (uint32_t* width, uint32_t* height) const;
    bool guiSetSize (uint32_t width, uint32_t height) const;
    bool guiSetParent (const clap_window_t* window);
    bool guiShow();
    bool guiHide();
    void destroyEditor();

    static const clap_plugin_gui_t guiExtension;

    //==============================================================================================
    // JUCE's message loop on the host's main thread (ClapMessageLoop.cpp)
    void attachToHostLoop();
    void detachFromHostLoop();
    void fdCallbacksChanged() override;
    void onTimer (clap_id id);
    void onFd (int fd, clap_posix_fd_flags_t flags);
    bool hostRunsTheLoop() const;

    // The module's one host timer, and its open editors (it ticks faster while there are any).
    struct ModuleTimer;
    static ModuleTimer& moduleTimer();
    static void updateModuleTimer();
    static bool moveModuleTimer (uint32_t period, ClapPlugin* preferred);
    void editorOpened();
    void editorClosed();

    static const clap_plugin_timer_support_t timerExtension;
    static const clap_plugin_posix_fd_support_t fdExtension;

    //==============================================================================================
    // Members. JUCE comes first: it must outlive everything JUCE below it.
    SharedJuce sharedJuce;

    clap_plugin_t clapPlugin {}; // the handle the host calls this instance through
    friend const clap_plugin_t* createPlugin (const clap_host_t*, const clap_plugin_descriptor_t*);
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
    bool active = false;
    std::atomic<bool> processing { false };
    int lastReportedLatency = 0;
    std::atomic<bool> latencyChangePending { false };
    bool tailNoticeDue = false;

    // The thread inside process (or flush while active), if any.
    std::atomic<std::thread::id> audioThread {};

    // Host changes applied on the audio thread that the editor has yet to hear of.
    std::unique_ptr<std::atomic<bool>[]> hostChanged;
    std::atomic<bool> anyHostChanged { false };
    std::atomic<bool> loadingState { false }; // read by ignoresProcessorNotices alone

    ClapPlayHead playHead { sampleRate };
    juce::AudioBuffer<float> scratch;
    std::vector<float*> channelPointers;
    juce::MidiBuffer midi;

    OutgoingEdits edits;
    std::atomic<bool> flushRequested { false };

    bool ridesModuleTimer = false; // the host offers timer-support: this instance may hold the module's timer
    bool listeningToFds = false;
    std::vector<int> registeredFds;

    std::unique_ptr<EditorHolder> holder;
    clap_xwnd parentWindow = 0;
    float guiScale = 1.0f;
    std::unique_ptr<juce::Timer> editorRelay;
};
} // namespace taviclap

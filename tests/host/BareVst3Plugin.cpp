/*
 * Loads a VST3 module's shared library, takes its factory, and makes the audio-effect component
 * and its edit controller, which are connected to each other directly and handed host objects
 * whose reference counts never reach zero. load() enters the module and brings the controller in
 * step with the component's state. start() sets up stereo buses and activates processing.
 * process() builds input and output parameter changes and a context, runs the processor's call on
 * a thread of its own, and records the output changes after the component-handler edits already
 * held by EditRecorder. The editor sits in a HostWindow whose EditorFrame carries the plug-in's
 * descriptor and timer registrations into JUCE's Linux event loop, and the destructor takes all of
 * this down in reverse order.
 */
#include "BareVst3Plugin.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tavihost
{
namespace
{
using namespace Steinberg;

// The host's objects below live for as long as the plug-in may use them; they count no references.
template <typename Interface, typename Object>
bool offer (Object* self, const TUID iid, void** obj)
{
    // Writes to obj only on a match, so that answerQuery can go on to try the next interface when
    // this one fails.
    if (! FUnknownPrivate::iidEqual (iid, Interface::iid))
        return false;
    *obj = static_cast<Interface*> (self);
    return true;
}

// Answers a query for one of the interfaces that a host object implements, or for FUnknown
// (through the first of them).
template <typename First, typename... Others, typename Object>
tresult answerQuery (Object* self, const TUID iid, void** obj)
{
    // The fold tries the interfaces from left to right and stops at the first one that matches the
    // iid.
    if (offer<First> (self, iid, obj) || (offer<Others> (self, iid, obj) || ...))
        return kResultOk;
    if (FUnknownPrivate::iidEqual (iid, FUnknown::iid))
    {
        *obj = static_cast<FUnknown*> (static_cast<First*> (self));
        return kResultOk;
    }
    *obj = nullptr;
    return kNoInterface;
}

// A fixed non-zero count means that no release from the plug-in ever deletes these objects; their
// lifetime belongs to the host code that holds them, either in Parts or on the stack of process().
#define TAVI_HOST_OBJECT_REFERENCES                          \
    uint32 PLUGIN_API addRef() override { return 1000; }  \
    uint32 PLUGIN_API release() override { return 1000; }

// Keeps points in the order they were added, with no sorting or merging by offset; the index
// handed back is the point's position in that order.
class ParamQueue final : public Vst::IParamValueQueue
{
public:
    explicit ParamQueue (Vst::ParamID idIn) : id (idIn) {}

    Vst::ParamID PLUGIN_API getParameterId() override { return id; }
    int32 PLUGIN_API getPointCount() override { return static_cast<int32> (points.size()); }

    tresult PLUGIN_API getPoint (int32 index, int32& offset, Vst::ParamValue& value) override
    {
        // Out-of-range indices, negatives included, answer kResultFalse and leave offset and value
        // untouched.
        if (index < 0 || index >= getPointCount())
            return kResultFalse;
        std::tie (offset, value) = points[static_cast<size_t> (index)];
        return kResultTrue;
    }

    tresult PLUGIN_API addPoint (int32 offset, Vst::ParamValue value, int32& index) override
    {
        // Taken before the push, so the index is the new point's position: on an empty queue it is
        // 0.
        index = getPointCount();
        points.emplace_back (offset, value);
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return answerQuery<Vst::IParamValueQueue> (this, iid, obj);
    }
    TAVI_HOST_OBJECT_REFERENCES

    const Vst::ParamID id;
    // Each pair is (sample offset within the block, normalised value).
    std::vector<std::pair<int32, Vst::ParamValue>> points;
};

// Holds one queue per parameter id, in the order of each id's first appearance.
class ParameterChanges final : public Vst::IParameterChanges
{
public:
    int32 PLUGIN_API getParameterCount() override { return static_cast<int32> (queues.size()); }

    Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override
    {
        return index >= 0 && index < getParameterCount() ? queues[static_cast<size_t> (index)].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override
    {
        // The linear search makes a repeated id reuse its queue; for example, changes to id 5 at
        // offsets 0 and 64 land in one queue holding 2 points.
        for (size_t i = 0; i < queues.size(); ++i)
            if (queues[i]->id == id)
            {
                index = static_cast<int32> (i);
                return queues[i].get();
            }
        index = getParameterCount();
        // Queues are held by unique_ptr so that the pointer handed to the caller stays valid when
        // later pushes grow the vector.
        queues.push_back (std::make_unique<ParamQueue> (id));
        return queues.back().get();
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return answerQuery<Vst::IParameterChanges> (this, iid, obj);
    }
    TAVI_HOST_OBJECT_REFERENCES

    std::vector<std::unique_ptr<ParamQueue>> queues;
};

// Records every beginEdit, performEdit and endEdit in call order; restartComponent is accepted and
// has no effect.
class EditRecorder final : public Vst::IComponentHandler
{
public:
    tresult PLUGIN_API beginEdit (Vst::ParamID id) override { return record (HostEdit::Kind::begin, id, 0.0); }
    tresult PLUGIN_API performEdit (Vst::ParamID id, Vst::ParamValue value) override
    {
        return record (HostEdit::Kind::perform, id, value);
    }
    tresult PLUGIN_API endEdit (Vst::ParamID id) override { return record (HostEdit::Kind::end, id, 0.0); }
    tresult PLUGIN_API restartComponent (int32) override { return kResultOk; }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return answerQuery<Vst::IComponentHandler> (this, iid, obj);
    }
    TAVI_HOST_OBJECT_REFERENCES

    tresult record (HostEdit::Kind kind, Vst::ParamID id, double value)
    {
        // Every call is recorded and answered kResultOk, including a begin with no matching end or
        // an edit for an unknown id.
        edits.push_back ({ kind, id, value });
        return kResultOk;
    }

    std::vector<HostEdit> edits;
};

// The host as the plug-in's objects meet it when they are initialised. It makes no messages: the
// component and the edit controller are connected directly.
class HostApplication final : public Vst::IHostApplication
{
public:
    // Reports the host's name to the plug-in.
    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const juce::String text ("Tavi test host");
        // The size limit is String128's size in bytes, which bounds the UTF-16 write, terminator
        // included, to the 128-unit buffer.
        text.copyToUTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (name), sizeof (Vst::String128));
        return kResultOk;
    }

    // Refuses every class, so the plug-in cannot obtain host-made messages; the component and the
    // controller talk only through their direct connection.
    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        return answerQuery<Vst::IHostApplication> (this, iid, obj);
    }
    TAVI_HOST_OBJECT_REFERENCES
};

// The host's top-level window that the editor's view is attached to.
class HostWindow final : public juce::Component
{
public:
    // Marked opaque because paint() fills every pixel black.
    HostWindow() { setOpaque (true); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }
};

// The frame of an attached view: it resizes the window, and its run loop serves the plug-in's
// descriptors and timers from the host's message loop, as JUCE's own hosting does.
class EditorFrame final : public IPlugFrame, public Linux::IRunLoop
{
public:
    explicit EditorFrame (juce::Component& windowIn) : window (windowIn) {}

    // Unregisters every descriptor still registered, because the JUCE callbacks capture this; the
    // timers stop when their TimerCaller entries are destroyed along with the list.
    ~EditorFrame()
    {
        for (const auto& entry : fdHandlers)
            juce::LinuxEventLoop::unregisterFdCallback (entry.first);
    }

    tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* newSize) override
    {
        if (view == nullptr || newSize == nullptr)
            return kInvalidArgument;
        // The window takes the new size first, and the view is then told through onSize, whose
        // result becomes the answer.
        window.setSize (newSize->getWidth(), newSize->getHeight());
        return view->onSize (newSize);
    }

    tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        // operator[] creates an empty list for a new descriptor, so the JUCE callback is
        // registered once per descriptor, by its first handler; later handlers share that
        // callback.
        auto& handlers = fdHandlers[fd];
        if (handlers.empty())
            juce::LinuxEventLoop::registerFdCallback (fd, [this] (int ready)
            {
                // A handler may change the registrations from its callback.
                const auto current = fdHandlers[ready];
                for (auto* h : current)
                    h->onFDIsSet (ready);
            });
        handlers.push_back (handler);
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
    {
        if (handler == nullptr)
            return kInvalidArgument;
        // One handler may be registered on several descriptors, so every list is searched; a
        // descriptor whose list empties also loses its JUCE callback and its map entry.
        for (auto it = fdHandlers.begin(); it != fdHandlers.end();)
        {
            auto& handlers = it->second;
            handlers.erase (std::remove (handlers.begin(), handlers.end(), handler), handlers.end());
            if (handlers.empty())
            {
                juce::LinuxEventLoop::unregisterFdCallback (it->first);
                it = fdHandlers.erase (it);
            }
            else
            {
                ++it;
            }
        }
        return kResultTrue;
    }

    tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
    {
        // A zero interval is refused rather than passed to a JUCE timer.
        if (handler == nullptr || milliseconds == 0)
            return kInvalidArgument;
        // std::list builds each TimerCaller in place and never moves it, which a running
        // juce::Timer needs; its address stays fixed while other timers come and go.
        timers.emplace_back (handler, static_cast<int> (milliseconds));
        return kResultTrue;
    }

    tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
    {
        // Removes every timer of that handler, each of which stops on destruction; an unknown
        // handler still answers kResultTrue.
        timers.remove_if ([handler] (const TimerCaller& t) { return t.handler == handler; });
        return kResultTrue;
    }

    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        // FUnknown is answered through IPlugFrame, the first base listed.
        return answerQuery<IPlugFrame, Linux::IRunLoop> (this, iid, obj);
    }
    TAVI_HOST_OBJECT_REFERENCES

private:
    // Private inheritance keeps the Timer interface out of reach, so a TimerCaller can only be
    // started by its constructor and stopped by its destructor.
    struct TimerCaller final : private juce::Timer
    {
        TimerCaller (Linux::ITimerHandler* h, int milliseconds) : handler (h) { startTimer (milliseconds); }
        ~TimerCaller() override { stopTimer(); }
        void timerCallback() override { handler->onTimer(); }

        Linux::ITimerHandler* const handler;
    };

    juce::Component& window;
    // Every handler registered for each descriptor, in registration order.
    std::unordered_map<Linux::FileDescriptor, std::vector<Linux::IEventHandler*>> fdHandlers;
    std::list<TimerCaller> timers;
};

#undef TAVI_HOST_OBJECT_REFERENCES

juce::String titleOf (const Vst::ParameterInfo& info)
{
    // The title is taken as a null-terminated UTF-16 string in ParameterInfo's fixed buffer.
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (info.title)));
}
} // namespace

//==============================================================================
struct BareVst3Plugin::Parts
{
    // The dlopen handle; it is closed last in the destructor because all the module's code lives
    // in it.
    void* library = nullptr;
    // Set only after ModuleEntry succeeds, so a module that failed to enter is never sent
    // ModuleExit.
    bool (*moduleExit)() = nullptr;
    IPluginFactory* factory = nullptr;

    HostApplication hostApplication;
    EditRecorder handler;
    Vst::IComponent* component = nullptr;
    Vst::IAudioProcessor* processor = nullptr;
    Vst::IEditController* controller = nullptr;
    Vst::IConnectionPoint* componentPoint = nullptr;
    Vst::IConnectionPoint* controllerPoint = nullptr;

    // Set by a successful start() and read by the destructor to decide whether to deactivate.
    bool processing = false;
    // Used for the process context until start() replaces it.
    double sampleRate = 48000.0;
    // The project position in samples; only blocks processed while playing move it forward.
    int64 position = 0;

    IPlugView* view = nullptr;
    std::unique_ptr<HostWindow> window;
    std::unique_ptr<EditorFrame> frame;
};

BareVst3Plugin::BareVst3Plugin() : parts (std::make_unique<Parts>()) {}

// Each step checks its pointer, so a plug-in from a load() that failed halfway is taken down only
// as far as it was built.
BareVst3Plugin::~BareVst3Plugin()
{
    auto& p = *parts;
    // The editor is closed first, so the view is released before its controller is terminated.
    closeEditor();
    // Processing is turned off before the component is deactivated, the reverse of start().
    if (p.processing)
    {
        p.processor->setProcessing (false);
        p.component->setActive (false);
    }
    // The handler is cleared before terminate, so the plug-in cannot reach the EditRecorder while
    // it shuts down.
    if (p.controller != nullptr)
        p.controller->setComponentHandler (nullptr);
    // Disconnected in both directions, mirroring the two connect calls made in load().
    if (p.componentPoint != nullptr && p.controllerPoint != nullptr)
    {
        p.controllerPoint->disconnect (p.componentPoint);
        p.componentPoint->disconnect (p.controllerPoint);
    }
    // Each point came from a queryInterface, which adds a reference, so each is released on its
    // own.
    for (auto* point : { p.componentPoint, p.controllerPoint })
        if (point != nullptr)
            point->release();
    if (p.controller != nullptr)
    {
        p.controller->terminate();
        p.controller->release();
    }
    // The processor is the component reached through another interface, so only its reference is
    // released here; terminate is sent once, through the component.
    if (p.processor != nullptr)
        p.processor->release();
    if (p.component != nullptr)
    {
        p.component->terminate();
        p.component->release();
    }
    if (p.factory != nullptr)
        p.factory->release();
    // ModuleExit runs only after every object from the module has been released, and dlclose after
    // that.
    if (p.moduleExit != nullptr)
        p.moduleExit();
    if (p.library != nullptr)
        dlclose (p.library);
}

std::unique_ptr<BareVst3Plugin> BareVst3Plugin::load (const juce::String& bundlePath, juce::String& error)
{
    // JUCE's host side has to be running before any window or event-loop call is made.
    initialiseHost();
    const auto binaries = juce::File (bundlePath).getChildFile ("Contents").getChildFile ("x86_64-linux")
                              .findChildFiles (juce::File::findFiles, false, "*.so");
    if (binaries.isEmpty())
    {
        error = "no module in " + bundlePath;
        return nullptr;
    }

    std::unique_ptr<BareVst3Plugin> plugin (new BareVst3Plugin());
    auto& p = *plugin->parts;
    // RTLD_NOW resolves every symbol now, so a missing symbol fails here rather than in the middle
    // of a call; RTLD_LOCAL keeps the module's symbols out of the global namespace.
    p.library = dlopen (binaries[0].getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
    if (p.library == nullptr)
    {
        error = dlerror();
        return nullptr;
    }
    auto entry = reinterpret_cast<bool (*) (void*)> (dlsym (p.library, "ModuleEntry"));
    auto exit = reinterpret_cast<bool (*)()> (dlsym (p.library, "ModuleExit"));
    auto getFactory = reinterpret_cast<IPluginFactory* (*) ()> (dlsym (p.library, "GetPluginFactory"));
    // ModuleEntry runs only once all three symbols have been found, and it is given the library
    // handle.
    if (entry == nullptr || exit == nullptr || getFactory == nullptr || ! entry (p.library))
    {
        error = "the module does not enter";
        return nullptr;
    }
    p.moduleExit = exit;
    p.factory = getFactory();
    if (p.factory == nullptr)
    {
        error = "the module has no factory";
        return nullptr;
    }

    // Stops at the first audio-effect class whose instance can be made; a class whose creation
    // fails leaves component null, and the search moves on.
    for (int32 i = 0; i < p.factory->countClasses() && p.component == nullptr; ++i)
    {
        PClassInfo info;
        if (p.factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstAudioEffectClass) == 0)
            p.factory->createInstance (info.cid, Vst::IComponent::iid, reinterpret_cast<void**> (&p.component));
    }
    TUID controllerClass;
    // The chain short-circuits, so each step runs only if every step before it succeeded; the
    // processor is the component's own IAudioProcessor interface.
    if (p.component == nullptr || p.component->initialize (&p.hostApplication) != kResultOk
        || p.component->getControllerClassId (controllerClass) != kResultOk
        || p.factory->createInstance (controllerClass, Vst::IEditController::iid, reinterpret_cast<void**> (&p.controller)) != kResultOk
        || p.controller == nullptr || p.controller->initialize (&p.hostApplication) != kResultOk
        || p.component->queryInterface (Vst::IAudioProcessor::iid, reinterpret_cast<void**> (&p.processor)) != kResultOk)
    {
        error = "the module's component and edit controller cannot be made";
        return nullptr;
    }

    p.component->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&p.componentPoint));
    p.controller->queryInterface (Vst::IConnectionPoint::iid, reinterpret_cast<void**> (&p.controllerPoint));
    // Both directions have to connect; a plug-in without connection points is refused.
    if (p.componentPoint == nullptr || p.controllerPoint == nullptr
        || p.componentPoint->connect (p.controllerPoint) != kResultOk
        || p.controllerPoint->connect (p.componentPoint) != kResultOk)
    {
        error = "the component and the edit controller do not connect";
        return nullptr;
    }
    // The handler is set only once the pair is connected, so every edit the controller makes from
    // here on is recorded.
    p.controller->setComponentHandler (&p.handler);

    // Hands the controller the component's current state so the two start in step; the result of
    // setComponentState is not checked.
    auto state = plugin->componentState();
    MemoryStream stream (state.getData(), static_cast<TSize> (state.getSize()));
    p.controller->setComponentState (&stream);
    // Edits the controller made while taking that state are dropped, so takeEdits() reports only
    // what happens after load() returns.
    p.handler.edits.clear();
    return plugin;
}

Vst::IComponent& BareVst3Plugin::component() const { return *parts->component; }
Vst::IEditController& BareVst3Plugin::controller() const { return *parts->controller; }

// Indices whose info cannot be read are skipped, so the list may be shorter than
// getParameterCount().
std::vector<Vst::ParamID> BareVst3Plugin::parameterIds() const
{
    std::vector<Vst::ParamID> ids;
    for (int32 i = 0; i < parts->controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (parts->controller->getParameterInfo (i, info) == kResultOk)
            ids.push_back (info.id);
    }
    return ids;
}

// Returns the first parameter whose title matches exactly, searching in the controller's order.
std::optional<Vst::ParamID> BareVst3Plugin::parameterId (const juce::String& title) const
{
    for (int32 i = 0; i < parts->controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (parts->controller->getParameterInfo (i, info) == kResultOk && titleOf (info) == title)
            return info.id;
    }
    return std::nullopt;
}

// Returns the first parameter carrying the kIsBypass flag.
std::optional<Vst::ParamID> BareVst3Plugin::hostBypassId() const
{
    for (int32 i = 0; i < parts->controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        if (parts->controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            return info.id;
    }
    return std::nullopt;
}

bool BareVst3Plugin::start (double sampleRate, int maxBlockSize)
{
    auto& p = *parts;
    // Only bus 0 in each direction is activated.
    p.component->activateBus (Vst::kAudio, Vst::kInput, 0, true);
    p.component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    Vst::SpeakerArrangement in = Vst::SpeakerArr::kStereo, out = Vst::SpeakerArr::kStereo;
    // The brace order is processMode, symbolicSampleSize, maxSamplesPerBlock, sampleRate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    // The order is arrangements, then setup, then activation. On failure nothing done so far is
    // undone, and processing stays false, so the destructor will not deactivate.
    if (p.processor->setBusArrangements (&in, 1, &out, 1) != kResultOk || p.processor->setupProcessing (setup) != kResultOk
        || p.component->setActive (true) != kResultOk)
        return false;
    // The result of setProcessing is ignored; from here the destructor turns processing off and
    // deactivates.
    p.processor->setProcessing (true);
    p.processing = true;
    p.sampleRate = sampleRate;
    return true;
}

bool BareVst3Plugin::process (juce::AudioBuffer<float>& buffer, const std::vector<ParameterPoint>& changes, bool playing)
{
    auto& p = *parts;
    ParameterChanges input, output;
    // Changes sharing an id go into one queue, in the order given; for example, {id 3 at 0, id 7
    // at 0, id 3 at 128} makes two queues, with id 3 holding 2 points.
    for (const auto& change : changes)
    {
        int32 index = 0;
        if (auto* queue = input.addParameterData (change.id, index))
            queue->addPoint (change.offset, change.value, index);
    }

    // Input and output share these pointers, so the plug-in processes the buffer in place.
    std::vector<float*> channels;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        channels.push_back (buffer.getWritePointer (ch));
    Vst::AudioBusBuffers in {}, out {};
    // The channel count is taken from the buffer and not checked against the stereo arrangement
    // set in start().
    in.numChannels = buffer.getNumChannels();
    in.channelBuffers32 = channels.data();
    out = in;

    Vst::ProcessContext context {};
    context.sampleRate = p.sampleRate;
    context.projectTimeSamples = p.position;
    // Every context field not set here stays zero; the state is kPlaying or nothing.
    context.state = playing ? Vst::ProcessContext::kPlaying : 0;

    Vst::ProcessData data {};
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = buffer.getNumSamples();
    data.numInputs = 1;
    data.numOutputs = 1;
    data.inputs = &in;
    data.outputs = &out;
    data.inputParameterChanges = &input;
    data.outputParameterChanges = &output;
    data.processContext = &context;

    // Runs on a thread of its own through the other overload, and returns only once that call has
    // finished.
    const auto result = process (data);
    // Output changes are appended after any handler edits recorded during the call, each point as
    // a separate output edit.
    for (const auto& queue : output.queues)
        for (const auto& point : queue->points)
            p.handler.edits.push_back ({ HostEdit::Kind::output, queue->id, point.second });
    // For example, three playing blocks of 512 samples give the next block a projectTimeSamples of
    // 1536; stopped blocks leave it where it is.
    if (playing)
        p.position += buffer.getNumSamples();
    return result == kResultOk;
}

tresult BareVst3Plugin::process (Vst::ProcessData& data)
{
    tresult result = kResultFalse;
    // The lambda captures by reference; this holds because join() returns before data or result
    // goes out of scope. A new thread is made for every call.
    std::thread audio ([&] { result = parts->processor->process (data); });
    audio.join();
    return result;
}

// Hands back the recorded edits and leaves an empty list in their place.
std::vector<HostEdit> BareVst3Plugin::takeEdits() { return std::exchange (parts->handler.edits, {}); }

juce::MemoryBlock BareVst3Plugin::componentState() const
{
    MemoryStream stream;
    int64 size = 0;
    // After getState the stream's position is at the end of what was written, so tell() gives the
    // state's size; any failure gives an empty block.
    if (parts->component->getState (&stream) != kResultOk || stream.tell (&size) != kResultOk)
        return {};
    return { stream.getData(), static_cast<size_t> (size) };
}

bool BareVst3Plugin::restoreComponentState (const juce::MemoryBlock& state)
{
    // MemoryStream takes a non-const pointer, so the const state is copied; each of the two
    // streams starts reading those bytes at position 0.
    auto copy = state;
    MemoryStream forComponent (copy.getData(), static_cast<TSize> (copy.getSize()));
    MemoryStream forController (copy.getData(), static_cast<TSize> (copy.getSize()));
    if (parts->component->setState (&forComponent) != kResultOk)
        return false;
    // JUCE's edit controller passes on what its base class answers, which implements nothing here.
    const auto controllerResult = parts->controller->setComponentState (&forController);
    // A controller that reports kNotImplemented still counts as restored.
    return controllerResult == kResultOk || controllerResult == kNotImplemented;
}

bool BareVst3Plugin::openEditor()
{
    auto& p = *parts;
    // An editor that is already open is kept, and the call succeeds.
    if (p.view != nullptr)
        return true;
    auto* view = p.controller->createView (Vst::ViewType::kEditor);
    if (view == nullptr)
        return false;
    ViewRect size;
    // Only X11 window embedding is offered, and the view is released when it is refused.
    if (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID) != kResultTrue || view->getSize (&size) != kResultOk)
    {
        view->release();
        return false;
    }

    p.window = std::make_unique<HostWindow>();
    p.window->setBounds (40, 40, size.getWidth(), size.getHeight());
    // addToDesktop gives the window its native handle, which attached() needs below.
    p.window->addToDesktop (0);
    p.window->setVisible (true);
    p.frame = std::make_unique<EditorFrame> (*p.window);
    // The frame is set before attached(), so the plug-in can already register its descriptors and
    // timers while it attaches.
    view->setFrame (p.frame.get());
    if (view->attached (p.window->getWindowHandle(), kPlatformTypeX11EmbedWindowID) != kResultOk)
    {
        // A refused attach is undone in reverse order, so no frame or window outlives the view.
        view->setFrame (nullptr);
        view->release();
        p.frame.reset();
        p.window.reset();
        return false;
    }
    p.view = view;
    return true;
}

juce::Component* BareVst3Plugin::editorWindow() const { return parts->window.get(); }

void BareVst3Plugin::closeEditor()
{
    auto& p = *parts;
    if (p.view != nullptr)
    {
        // removed() comes before setFrame(nullptr), and the frame is destroyed only after the view
        // is released; that destruction unregisters any descriptors the plug-in left behind.
        p.view->removed();
        p.view->setFrame (nullptr);
        p.view->release();
        p.view = nullptr;
    }
    // When the editor is already closed, only these resets run, and they do nothing.
    p.frame.reset();
    p.window.reset();
}
} // namespace tavihost

/*
 * Loads a CLAP module with dlopen, creates its first plug-in and drives it only through the C ABI,
 * while playing the host side of the extensions the plug-in asks for. ClapModule owns the library
 * and its entry, and each ClapTestHost owns one plug-in instance from it, so the module must
 * outlive every host built on it. Each host callback finds its ClapTestHost through host_data and
 * counts or records the call, so tests can read public counters afterwards. Thread roles are
 * simulated: the constructing thread is main, and an AudioThreadScope marks the current thread as
 * audio for its lifetime. Wrong-thread calls are collected under a mutex rather than failing at
 * once. Process blocks read the pending parameter queue and write what the plug-in sends into
 * sent, and runMainLoop serves the timers, file descriptors and callback requests of every live
 * host.
 */
#pragma once

// A small CLAP host for the tests: loads a module file, creates its plug-in and drives it
// through the ABI only (lifecycle, ports, parameters, state, timers and file descriptors,
// process with transport and events). It offers thread-check and records every call that the
// plug-in makes on a thread the call does not belong to, and every call of its own that it makes
// on the wrong thread.

#include "ClapExtraExtensions.h"
#include "entry.h"
#include "ext/audio-ports.h"
#include "ext/gui.h"
#include "ext/latency.h"
#include "ext/params.h"
#include "ext/state.h"
#include "ext/thread-check.h"
#include "ext/timer-support.h"
#include "plugin-factory.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <dlfcn.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace claptest
{
// One loaded module file.
class ClapModule
{
public:
    // RTLD_NOW resolves every symbol at load, so an incomplete module fails here with dlerror's
    // text rather than later mid-test.
    explicit ClapModule (const std::string& path)
    {
        handle = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            error = dlerror();
            return;
        }
        entry = static_cast<const clap_plugin_entry_t*> (dlsym (handle, "clap_entry"));
        // A module without clap_entry, or whose init refuses, is left with a null entry so the
        // destructor skips deinit; loaded() then reports false because factory stays null.
        if (entry == nullptr || ! entry->init (path.c_str()))
        {
            entry = nullptr;
            return;
        }
        factory = static_cast<const clap_plugin_factory_t*> (entry->get_factory (CLAP_PLUGIN_FACTORY_ID));
    }

    // deinit runs before dlclose, since the entry's code lives in the library being unloaded.
    ~ClapModule()
    {
        if (entry != nullptr)
            entry->deinit();
        if (handle != nullptr)
            dlclose (handle);
    }

    ClapModule (const ClapModule&) = delete;
    ClapModule& operator= (const ClapModule&) = delete;

    bool loaded() const { return factory != nullptr; }

    // Only the first plug-in of the factory is used; a factory with zero plug-ins yields null, and
    // the host then creates nothing.
    const clap_plugin_descriptor_t* descriptor() const
    {
        return factory != nullptr && factory->get_plugin_count (factory) > 0 ? factory->get_plugin_descriptor (factory, 0) : nullptr;
    }

    void* handle = nullptr;
    const clap_plugin_entry_t* entry = nullptr;
    const clap_plugin_factory_t* factory = nullptr;
    std::string error;
};

// A parameter or gesture event as the plug-in sent it.
struct SentEvent
{
    uint16_t type;
    clap_id id;
    double value;
};

// The transport of one block.
struct Transport
{
    // Converted to CLAP's fixed-point seconds in prepare.
    std::optional<double> seconds; // seconds timeline, absent = no seconds flag
    bool playing = true;
};

class ClapTestHost
{
public:
    struct Options
    {
        bool timers = true;
        bool fds = true;
        // A refused request is still recorded in resizeRequests.
        bool acceptResize = true; // the answer to the plug-in's request_resize
        uint32_t shortestTimerPeriod = 0; // register_timer refuses shorter periods (ms)
        // The count is never lowered by unregister_timer, so with 2 a third registration is
        // refused even after one timer was removed.
        int timerRegistrationsTaken = -1;  // register_timer takes this many, then refuses (-1: any number)
    };

    // While alive, the current thread is the host's audio thread (the main thread may be it too,
    // one call at a time, as CLAP allows).
    struct AudioThreadScope
    {
        // Saves the previous flag so nested scopes restore correctly: entering an audio scope
        // inside another leaves the thread marked as audio after the inner one ends.
        AudioThreadScope() : was (onAudioThread()) { onAudioThread() = true; }
        ~AudioThreadScope() { onAudioThread() = was; }
        bool was;
    };

    static bool& onAudioThread()
    {
        // Per thread, so marking one thread as audio leaves every other thread's answer unchanged.
        static thread_local bool flag = false;
        return flag;
    }

    // Only the thread that built the host counts as main, and not while it is inside an audio
    // scope, so the same thread can play both roles one call at a time.
    bool isMainThread() const { return std::this_thread::get_id() == mainThread && ! onAudioThread(); }

    explicit ClapTestHost (const ClapModule& module) : ClapTestHost (module, Options {}) {}

    // The host struct and every extension table are filled in before create_plugin, because the
    // plug-in may query extensions or call back during creation and init.
    ClapTestHost (const ClapModule& moduleIn, Options optionsIn) : module (moduleIn), options (optionsIn)
    {
        host.clap_version = CLAP_VERSION;
        host.host_data = this;
        host.name = "Tavi test host";
        host.vendor = "NorthQuill";
        host.url = "";
        host.version = "1";
        // Each lambda captures nothing so it converts to a C function pointer, and recovers its
        // host from host_data instead.
        host.get_extension = [] (const clap_host_t* h, const char* id) { return self (h).extension (id); };
        host.request_restart = [] (const clap_host_t* h) { ++self (h).restartRequests; };
        host.request_process = [] (const clap_host_t* h) { ++self (h).processRequests; };
        // Requests are only counted here; serveMainLoop answers them with one on_main_thread call.
        host.request_callback = [] (const clap_host_t* h) { ++self (h).callbackRequests; };

        hostLatency.changed = [] (const clap_host_t* h)
        {
            self (h).expectMain ("latency.changed");
            ++self (h).latencyChanges;
        };
        hostTail.changed = [] (const clap_host_t* h)
        {
            self (h).expectAudio ("tail.changed");
            ++self (h).tailChanges;
        };
        hostParams.rescan = [] (const clap_host_t* h, clap_param_rescan_flags flags)
        {
            self (h).expectMain ("params.rescan");
            self (h).rescans.push_back (flags);
        };
        hostParams.clear = [] (const clap_host_t* h, clap_id, clap_param_clear_flags) { self (h).expectMain ("params.clear"); };
        hostParams.request_flush = [] (const clap_host_t* h)
        {
            // Only the audio thread is flagged: the plug-in may ask for a flush from the main
            // thread or any other thread.
            if (onAudioThread())
                self (h).violation ("params.request_flush from the audio thread");
            ++self (h).flushRequests;
        };
        hostState.mark_dirty = [] (const clap_host_t* h)
        {
            self (h).expectMain ("state.mark_dirty");
            ++self (h).dirtyMarks;
        };
        hostTimers.register_timer = [] (const clap_host_t* h, uint32_t period, clap_id* id)
        {
            auto& s = self (h);
            s.expectMain ("timer-support.register_timer");
            // Example: with shortestTimerPeriod 10 a request for 5 ms is refused, while 10 ms
            // passes this check.
            if (period < s.options.shortestTimerPeriod
                || (s.options.timerRegistrationsTaken >= 0 && s.timerRegistrations >= s.options.timerRegistrationsTaken))
            {
                ++s.timerRefusals;
                return false;
            }
            *id = s.nextTimerId++;
            s.timers[*id] = period;
            ++s.timerRegistrations;
            return true;
        };
        hostTimers.unregister_timer = [] (const clap_host_t* h, clap_id id)
        {
            self (h).expectMain ("timer-support.unregister_timer");
            return self (h).timers.erase (id) == 1;
        };
        hostFds.register_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t)
        {
            self (h).expectMain ("posix-fd-support.register_fd");
            // A second registration of the same descriptor returns false and leaves the set
            // unchanged.
            return self (h).fds.insert (fd).second;
        };
        hostFds.modify_fd = [] (const clap_host_t* h, int fd, clap_posix_fd_flags_t)
        {
            self (h).expectMain ("posix-fd-support.modify_fd");
            // Flags are ignored; every registered descriptor is polled for reading only.
            return self (h).fds.count (fd) == 1;
        };
        hostFds.unregister_fd = [] (const clap_host_t* h, int fd)
        {
            self (h).expectMain ("posix-fd-support.unregister_fd");
            return self (h).fds.erase (fd) == 1;
        };
        hostThreads.is_main_thread = [] (const clap_host_t* h) { return self (h).isMainThread(); };
        hostThreads.is_audio_thread = [] (const clap_host_t*) { return onAudioThread(); };
        hostGui.resize_hints_changed = [] (const clap_host_t*) {};
        hostGui.request_resize = [] (const clap_host_t* h, uint32_t w, uint32_t ht)
        {
            self (h).resizeRequests.push_back ({ w, ht });
            // The requested size is recorded whether or not it is accepted.
            return self (h).options.acceptResize;
        };
        hostGui.request_show = [] (const clap_host_t*) { return true; };
        hostGui.request_hide = [] (const clap_host_t*) { return true; };
        hostGui.closed = [] (const clap_host_t* h, bool wasDestroyed) { self (h).guiClosed.push_back (wasDestroyed); };

        // Registered before the plug-in exists, so a plug-in that runs the main loop during
        // creation already finds this host in it.
        liveHosts().push_back (this);
        if (auto* d = module.descriptor())
            plugin = module.factory->create_plugin (module.factory, &host, d->id);
        // A plug-in whose init fails is destroyed at once and plugin stays null; tests must check
        // it before calling the other members, which dereference it.
        if (plugin != nullptr && ! plugin->init (plugin))
        {
            plugin->destroy (plugin);
            plugin = nullptr;
        }
    }

    ~ClapTestHost()
    {
        // Tears the plug-in down first, so its callbacks still find this host in the live list.
        destroy();
        auto& all = liveHosts();
        all.erase (std::find (all.begin(), all.end(), this));
    }

    // Every host of the process: one main loop serves all their plug-ins, as in a real host.
    static std::vector<ClapTestHost*>& liveHosts()
    {
        static std::vector<ClapTestHost*> all;
        return all;
    }

    void destroy()
    {
        if (plugin == nullptr)
            return;
        // deactivate stops processing first, keeping CLAP's order of stop_processing, deactivate,
        // destroy.
        deactivate();
        expectMain ("plugin.destroy");
        plugin->destroy (plugin);
        plugin = nullptr;
    }

    ClapTestHost (const ClapTestHost&) = delete;
    ClapTestHost& operator= (const ClapTestHost&) = delete;

    // Returns null when the plug-in lacks the extension; the wrappers below dereference the
    // result, so they expect the extension to exist.
    template <typename T>
    const T* ext (const char* id) const
    {
        return static_cast<const T*> (plugin->get_extension (plugin, id));
    }

    const clap_plugin_params_t* params() const { return ext<clap_plugin_params_t> (CLAP_EXT_PARAMS); }
    const clap_plugin_state_t* state() const { return ext<clap_plugin_state_t> (CLAP_EXT_STATE); }
    const clap_plugin_gui_t* gui() const { return ext<clap_plugin_gui_t> (CLAP_EXT_GUI); }

    // The minimum frame count is fixed at 1, so any block length from 1 up to maxFrames is
    // allowed.
    bool activate (double rate, uint32_t maxFrames, bool startProcessing = true)
    {
        expectMain ("plugin.activate");
        sampleRate = rate;
        activated = plugin->activate (plugin, rate, 1, maxFrames);
        // Processing starts only after a successful activation; a failed activation leaves both
        // flags false.
        if (activated && startProcessing)
            this->startProcessing();
        return activated;
    }

    void startProcessing()
    {
        AudioThreadScope audio;
        // start_processing runs under an audio scope, as CLAP places it on the audio thread.
        processingStarted = plugin->start_processing (plugin);
    }

    void stopProcessing()
    {
        AudioThreadScope audio;
        // stop_processing is skipped when start failed or never ran, so calling this twice is
        // harmless.
        if (processingStarted)
            plugin->stop_processing (plugin);
        processingStarted = false;
    }

    void deactivate()
    {
        stopProcessing();
        expectMain ("plugin.deactivate");
        // Skipped when the plug-in is not active; destroy relies on this to tear down plug-ins
        // that were never activated.
        if (activated)
            plugin->deactivate (plugin);
        activated = false;
    }

    uint32_t latency() const { return ext<clap_plugin_latency_t> (CLAP_EXT_LATENCY)->get (plugin); }
    uint32_t tail() const { return ext<clap_plugin_tail_t> (CLAP_EXT_TAIL)->get (plugin); }

    // Parameter IDs by name, in the plug-in's order.
    std::vector<clap_param_info_t> parameterInfos() const
    {
        std::vector<clap_param_info_t> infos;
        const auto* p = params();
        // count is asked again on each pass, and entries whose get_info fails are left out, so the
        // result may hold fewer entries than count.
        for (uint32_t i = 0; i < p->count (plugin); ++i)
        {
            clap_param_info_t info {};
            if (p->get_info (plugin, i, &info))
                infos.push_back (info);
        }
        return infos;
    }

    std::optional<double> value (clap_id id) const
    {
        double v = 0;
        if (! params()->get_value (plugin, id, &v))
            return std::nullopt;
        return v;
    }

    std::string text (clap_id id, double v) const
    {
        char buffer[256] {};
        // The buffer starts zeroed, and a failed conversion returns the marker text, so tests can
        // compare strings directly.
        if (! params()->value_to_text (plugin, id, v, buffer, sizeof (buffer)))
            return "<none>";
        return buffer;
    }

    std::vector<uint8_t> saveState() const
    {
        std::vector<uint8_t> bytes;
        // Returns fewer bytes than asked, so a plug-in that writes 250 bytes in one call sees 100
        // accepted and must write again for the rest, then again for the last 50.
        clap_ostream_t out { &bytes, [] (const clap_ostream_t* s, const void* data, uint64_t size) -> int64_t
                             {
                                 // Accept at most 100 bytes per call, as a host may.
                                 auto& b = *static_cast<std::vector<uint8_t>*> (s->ctx);
                                 const auto n = std::min<uint64_t> (size, 100);
                                 b.insert (b.end(), static_cast<const uint8_t*> (data), static_cast<const uint8_t*> (data) + n);
                                 return (int64_t) n;
                             } };
        // A failed save yields an empty vector, even if some bytes were written before the
        // failure.
        if (! state()->save (plugin, &out))
            bytes.clear();
        return bytes;
    }

    bool loadState (const std::vector<uint8_t>& bytes) const
    {
        struct Reader
        {
            const std::vector<uint8_t>* bytes;
            size_t pos;
        } reader { &bytes, 0 };
        clap_istream_t in { &reader, [] (const clap_istream_t* s, void* buffer, uint64_t size) -> int64_t
                            {
                                // Hand out at most 77 bytes per call, as a host may.
                                auto& r = *static_cast<Reader*> (s->ctx);
                                // Example: for 200 bytes and large requests the reads return 77,
                                // 77, 46 and then 0, the end of the stream.
                                const auto n = std::min<uint64_t> ({ size, 77, r.bytes->size() - r.pos });
                                if (n > 0) // an empty vector's data() may be null
                                    std::memcpy (buffer, r.bytes->data() + r.pos, n);
                                r.pos += n;
                                return (int64_t) n;
                            } };
        return state()->load (plugin, &in);
    }

    // Queues a parameter change for the next process or flush call.
    void queueParameter (clap_id id, double v, uint32_t time = 0)
    {
        clap_event_param_value_t ev {};
        // Time is the frame offset within the next block; events must be queued in time order, as
        // CLAP requires of input lists.
        ev.header = { sizeof (ev), time, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        ev.param_id = id;
        // The -1 wildcards make the change apply to the whole parameter, not to one note, port,
        // channel or key.
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = v;
        queued.push_back (ev);
    }

    // One block's process call, built ahead so that running it allocates nothing in the host.
    struct PreparedBlock
    {
        // The plug-in receives pointers into these vectors, so the block must stay alive and
        // unmoved until run returns.
        std::vector<float*> inPtrs, outPtrs;
        std::vector<std::vector<float>> outCopies;
        clap_audio_buffer_t in {}, out {};
        clap_event_transport_t transport {};
        clap_input_events_t inEvents {};
        clap_output_events_t outEvents {};
        clap_process_t process {};
    };

    // channels must hold at least one channel, all of the same length; the first channel's size
    // becomes frames_count, and one stereo-or-mono port carries them all.
    std::unique_ptr<PreparedBlock> prepare (std::vector<std::vector<float>>& channels, std::optional<Transport> transport, bool inPlace = true)
    {
        auto b = std::make_unique<PreparedBlock>();
        const auto frames = (uint32_t) channels[0].size();
        for (auto& c : channels)
            b->inPtrs.push_back (c.data());
        if (inPlace)
            b->outPtrs = b->inPtrs;
        else
        {
            // Separate outputs start filled with 123, so any frame the plug-in does not write
            // still reads 123 afterwards.
            b->outCopies.assign (channels.size(), std::vector<float> (frames, 123.0f));
            for (auto& c : b->outCopies)
                b->outPtrs.push_back (c.data());
        }

        // The constant mask, latency and 32-bit buffers only; the 64-bit pointer is null.
        b->in = { b->inPtrs.data(), nullptr, (uint32_t) channels.size(), 0, 0 };
        b->out = { b->outPtrs.data(), nullptr, (uint32_t) channels.size(), 0, 0 };

        auto& t = b->transport;
        if (transport)
        {
            t.header = { sizeof (t), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_TRANSPORT, 0 };
            if (transport->seconds)
            {
                t.flags |= CLAP_TRANSPORT_HAS_SECONDS_TIMELINE;
                // Example: 1.5 s becomes 1.5 times CLAP_SECTIME_FACTOR, rounded to the nearest
                // integer.
                t.song_pos_seconds = (clap_sectime) std::llround (*transport->seconds * (double) CLAP_SECTIME_FACTOR);
            }
            if (transport->playing)
                t.flags |= CLAP_TRANSPORT_IS_PLAYING;
        }

        // The list reads queued live at call time rather than a copy, so queueing after prepare
        // and before run changes what the plug-in sees.
        b->inEvents = { this,
                        [] (const clap_input_events_t* l) { return (uint32_t) static_cast<ClapTestHost*> (l->ctx)->queued.size(); },
                        [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
                        { return &static_cast<ClapTestHost*> (l->ctx)->queued[i].header; } };
        b->outEvents = { this, [] (const clap_output_events_t* l, const clap_event_header_t* e)
                         { return static_cast<ClapTestHost*> (l->ctx)->collect (e); } };

        auto& p = b->process;
        // A steady time of -1 tells the plug-in no sample clock is available.
        p.steady_time = -1;
        p.frames_count = frames;
        // Without a transport the pointer is null, which the plug-in must treat as free-running.
        p.transport = transport ? &t : nullptr;
        p.audio_inputs = &b->in;
        p.audio_outputs = &b->out;
        p.audio_inputs_count = 1;
        p.audio_outputs_count = 1;
        p.in_events = &b->inEvents;
        p.out_events = &b->outEvents;
        return b;
    }

    clap_process_status run (PreparedBlock& b)
    {
        AudioThreadScope audio;
        lastStatus = plugin->process (plugin, &b.process);
        return lastStatus;
    }

    // Runs one block: in-place buffers (or separate output buffers), optional transport.
    void process (std::vector<std::vector<float>>& channels, std::optional<Transport> transport, bool inPlace = true)
    {
        auto b = prepare (channels, transport, inPlace);
        run (*b);
        // The queue is consumed by one block; later blocks get no repeated events.
        queued.clear();
        if (! inPlace)
            channels = b->outCopies;
    }

    // Flushes queued parameter changes outside process.
    void flush()
    {
        clap_input_events_t inEvents { this,
                                       [] (const clap_input_events_t* l) { return (uint32_t) static_cast<ClapTestHost*> (l->ctx)->queued.size(); },
                                       [] (const clap_input_events_t* l, uint32_t i) -> const clap_event_header_t*
                                       { return &static_cast<ClapTestHost*> (l->ctx)->queued[i].header; } };
        clap_output_events_t outEvents { this, [] (const clap_output_events_t* l, const clap_event_header_t* e)
                                         { return static_cast<ClapTestHost*> (l->ctx)->collect (e); } };
        // Active: an audio-thread call; otherwise a main-thread one.
        std::optional<AudioThreadScope> audio;
        if (activated)
            audio.emplace();
        else
            expectMain ("params.flush");
        // Output events go through collect, the same path and limits as process.
        params()->flush (plugin, &inEvents, &outEvents);
        queued.clear();
    }

    // The host's main loop: fires every registered timer and serves ready file descriptors, for
    // the plug-ins of every host of the process (one main loop serves them all).
    void runMainLoop (int iterations = 1)
    {
        expectMain ("main loop");
        for (int i = 0; i < iterations; ++i)
        {
            // Copied because the list changes if a callback creates a host.
            const auto all = liveHosts(); // a callback may destroy a plug-in, never a host
            for (auto* h : all)
                if (h->plugin != nullptr)
                    h->serveMainLoop();
        }
    }

    // One turn of the main loop for this host's plug-in.
    void serveMainLoop()
    {
        const auto* timerExt = ext<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
        const auto* fdExt = ext<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);

        std::vector<pollfd> pfds;
        // Polled with a zero timeout, so a turn never waits; only descriptors ready right now are
        // served, each as readable.
        for (int fd : fds)
            pfds.push_back ({ fd, POLLIN, 0 });
        if (! pfds.empty() && poll (pfds.data(), pfds.size(), 0) > 0)
            for (auto& pfd : pfds)
                if (pfd.revents != 0)
                    fdExt->on_fd (plugin, pfd.fd, CLAP_POSIX_FD_READ);

        const auto ids = timers; // a timer callback may change the set
        for (const auto& [id, period] : ids)
        {
            ++timerCallbacks;
            // Every registered timer fires once per turn, whatever its period; timerCallbacks
            // counts these calls.
            timerExt->on_timer (plugin, id);
        }

        // Several requests since the last turn are answered by one call: three requests lead to a
        // single on_main_thread, and servedCallbacks then equals 3.
        if (callbackRequests > servedCallbacks)
        {
            servedCallbacks = callbackRequests;
            plugin->on_main_thread (plugin);
        }
    }

    // Calls made on a thread they do not belong to.
    std::vector<std::string> threadViolations() const
    {
        // Returns a copy under the lock, since violations may be added from the plug-in's other
        // threads.
        const std::lock_guard<std::mutex> lock (violationLock);
        return violations;
    }

    void expectMain (const char* call)
    {
        if (! isMainThread())
            violation (std::string (call) + " off the main thread");
    }

    void expectAudio (const char* call)
    {
        if (! onAudioThread())
            violation (std::string (call) + " off the audio thread");
    }

    const ClapModule& module;
    Options options;
    std::thread::id mainThread = std::this_thread::get_id();
    clap_host_t host {};
    const clap_plugin_t* plugin = nullptr;
    double sampleRate = 48000.0;
    bool activated = false, processingStarted = false;
    clap_process_status lastStatus = CLAP_PROCESS_ERROR;

    // servedCallbacks trails callbackRequests until the next main-loop turn.
    int restartRequests = 0, processRequests = 0, callbackRequests = 0, servedCallbacks = 0;
    int latencyChanges = 0, tailChanges = 0, flushRequests = 0, dirtyMarks = 0;
    std::vector<clap_param_rescan_flags> rescans;
    std::map<clap_id, uint32_t> timers; // id and period in ms
    int timerRegistrations = 0, timerRefusals = 0, timerCallbacks = 0;
    // Tests set this to make the output list start refusing events; for example 2 takes two events
    // and refuses every later one.
    int pushesTaken = -1; // how many more events the output list takes before refusing (-1: all)
    clap_id nextTimerId = 7;
    std::set<int> fds;
    std::vector<std::pair<uint32_t, uint32_t>> resizeRequests;
    std::vector<bool> guiClosed; // gui.closed's was_destroyed, call by call
    std::vector<clap_event_param_value_t> queued;
    std::vector<SentEvent> sent;

private:
    // Every callback reaches its host through host_data, which the constructor sets to this.
    static ClapTestHost& self (const clap_host_t* h) { return *static_cast<ClapTestHost*> (h->host_data); }

    void violation (std::string what)
    {
        const std::lock_guard<std::mutex> lock (violationLock);
        violations.push_back (std::move (what));
    }

    mutable std::mutex violationLock;
    std::vector<std::string> violations;

    const void* extension (const char* id) const
    {
        if (std::strcmp (id, CLAP_EXT_LATENCY) == 0) return &hostLatency;
        if (std::strcmp (id, CLAP_EXT_TAIL) == 0) return &hostTail;
        if (std::strcmp (id, CLAP_EXT_PARAMS) == 0) return &hostParams;
        if (std::strcmp (id, CLAP_EXT_STATE) == 0) return &hostState;
        if (std::strcmp (id, CLAP_EXT_GUI) == 0) return &hostGui;
        if (std::strcmp (id, CLAP_EXT_THREAD_CHECK) == 0) return &hostThreads;
        // Timer and fd support are withheld when the options turn them off, so a plug-in can be
        // tested without them.
        if (options.timers && std::strcmp (id, CLAP_EXT_TIMER_SUPPORT) == 0) return &hostTimers;
        if (options.fds && std::strcmp (id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &hostFds;
        return nullptr;
    }

    bool collect (const clap_event_header_t* e)
    {
        // A refused event is not recorded, and the plug-in sees false as the list being full.
        if (pushesTaken == 0)
            return false;
        if (pushesTaken > 0)
            --pushesTaken;
        // Only parameter values and gestures are kept; any other accepted event counts against
        // pushesTaken but leaves sent unchanged.
        if (e->type == CLAP_EVENT_PARAM_VALUE)
        {
            const auto* v = reinterpret_cast<const clap_event_param_value_t*> (e);
            sent.push_back ({ e->type, v->param_id, v->value });
        }
        else if (e->type == CLAP_EVENT_PARAM_GESTURE_BEGIN || e->type == CLAP_EVENT_PARAM_GESTURE_END)
        {
            const auto* g = reinterpret_cast<const clap_event_param_gesture_t*> (e);
            // Gestures carry no value, so 0 is stored.
            sent.push_back ({ e->type, g->param_id, 0.0 });
        }
        return true;
    }

    clap_host_latency_t hostLatency {};
    clap_host_tail_t hostTail {};
    clap_host_params_t hostParams {};
    clap_host_state_t hostState {};
    clap_host_timer_support_t hostTimers {};
    clap_host_posix_fd_support_t hostFds {};
    clap_host_thread_check_t hostThreads {};
    clap_host_gui_t hostGui {};
};

// Later duplicates of a name overwrite earlier ones, so the map may hold fewer entries than the
// plug-in has parameters.
inline std::map<std::string, clap_param_info_t> infosByName (const ClapTestHost& h)
{
    std::map<std::string, clap_param_info_t> m;
    for (const auto& info : h.parameterInfos())
        m[info.name] = info;
    return m;
}
} // namespace claptest

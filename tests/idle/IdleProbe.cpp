// tavi_idle_probe: what a loaded Tavi module costs its process while nothing happens, and how the
// message thread of a VST3 module comes and goes. The idle tests and benchmarks start it as a
// child process, so that it measures nothing but the module and its host.
//
//   tavi_idle_probe idle vst3|clap <module> [seconds [settle]]
//       Loads one instance (no editor, no audio calls), lets it settle (default 1 second), then
//       watches the process for the given seconds (default 2). A VST3 module runs on threads of
//       its own while the host's main thread sleeps; a CLAP module runs on the host's main loop,
//       which fires its timers at their periods and serves its descriptors, as a host does.
//
//   tavi_idle_probe cycles <vst3 bundle> <count>
//       Loads and unloads the module <count> times through its VST3 entry points, with one
//       component made, initialised, terminated and released while it is loaded.
//
//   tavi_idle_probe editor <vst3 bundle>
//       Loads one instance, opens its editor in a host window (whose run loop the module then
//       uses), closes it, opens and closes it once more, then watches the idle process as
//       "idle" does. Needs an X display.
//
// Output, one line each:
//   IDLE wakeups_per_second=W cpu_percent=C        the whole process over the watched time
//   THREAD name=NAME wakeups=N cpu_ms=M            per thread living at its end
//   CYCLE index=I loaded=L unloaded=U ms=T         message threads of the module while its
//                                                  component lived and after the unload
//   EDITOR stage=S message_threads=N colours=K     after each step of "editor": the module's
//                                                  message threads, and the distinct colours
//                                                  on the editor's part of the screen
// Exit codes: 0 done, 2 bad usage, 3 the module could not be loaded or its editor not opened.

#include "ProcessActivity.h"

#include "ClapTestHost.h"
#include "RealWindowSupport.h"
#include "TestHost.h"

#define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <poll.h>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

double settleSeconds = 1.0;

void settle() { std::this_thread::sleep_for (std::chrono::duration<double> (settleSeconds)); }

// Runs `idle` (which must last `seconds`) and prints what the process did meanwhile.
void watchIdle (double seconds, const std::function<void()>& idle)
{
    const auto threadsBefore = idleprobe::threadActivities();
    const auto before = idleprobe::processActivity();
    const auto start = Clock::now();
    idle();
    const double elapsed = std::chrono::duration<double> (Clock::now() - start).count();
    const auto after = idleprobe::processActivity();
    const auto threadsAfter = idleprobe::threadActivities();

    std::printf ("IDLE wakeups_per_second=%.1f cpu_percent=%.4f\n",
                 (double) (after.wakeups - before.wakeups) / elapsed,
                 100.0 * (double) (after.cpuNanoseconds - before.cpuNanoseconds) * 1.0e-9 / elapsed);
    for (const auto& [id, t] : threadsAfter)
    {
        idleprobe::Activity start0;
        if (const auto found = threadsBefore.find (id); found != threadsBefore.end())
            start0 = found->second.activity;
        std::printf ("THREAD name=%s wakeups=%lld cpu_ms=%.3f\n", t.name.c_str(),
                     (long long) (t.activity.wakeups - start0.wakeups),
                     (double) (t.activity.cpuNanoseconds - start0.cpuNanoseconds) * 1.0e-6);
    }
    std::fflush (stdout);
}

//==============================================================================
// One instance of a VST3 bundle through JUCE's hosting; null, said on stderr, when it won't load.
std::unique_ptr<tavihost::HostedPlugin> loadVst3 (const std::string& bundle)
{
    juce::String error;
    auto plugin = tavihost::HostedPlugin::load (bundle, error);
    if (plugin == nullptr)
        std::fprintf (stderr, "cannot load %s: %s\n", bundle.c_str(), error.toRawUTF8());
    return plugin;
}

// Watches the process while the host's main thread sleeps: the module's own threads are all
// that can run.
void watchSleepingHost (double seconds)
{
    watchIdle (seconds, [&] { std::this_thread::sleep_for (std::chrono::duration<double> (seconds)); });
}

int idleVst3 (const std::string& bundle, double seconds)
{
    tavihost::initialiseHost();
    {
        auto plugin = loadVst3 (bundle);
        if (plugin == nullptr)
            return 3;
        // The host's main thread has nothing to do: the module's messages are its own threads'.
        settle();
        watchSleepingHost (seconds);
    }
    tavihost::shutdownHost();
    return 0;
}

// The main loop of a CLAP host in real time: sleeps until the next timer is due or one of the
// plug-in's descriptors has input, fires each timer at its period and serves the descriptors and
// the plug-in's callback requests.
void runClapHostLoop (claptest::ClapTestHost& host, Clock::duration duration)
{
    const auto* timerExt = host.ext<clap_plugin_timer_support_t> (CLAP_EXT_TIMER_SUPPORT);
    const auto* fdExt = host.ext<clap_plugin_posix_fd_support_t> (CLAP_EXT_POSIX_FD_SUPPORT);
    std::map<clap_id, Clock::time_point> due;
    const auto end = Clock::now() + duration;

    for (auto now = Clock::now(); now < end; now = Clock::now())
    {
        for (auto it = due.begin(); it != due.end();)
            it = host.timers.count (it->first) == 0 ? due.erase (it) : std::next (it);
        for (const auto& [id, period] : host.timers)
            due.emplace (id, now + Milliseconds (period));

        auto next = end;
        for (const auto& [id, when] : due)
            next = std::min (next, when);

        std::vector<pollfd> pfds;
        for (const int fd : host.fds)
            pfds.push_back ({ fd, POLLIN, 0 });
        const auto timeout = std::chrono::ceil<Milliseconds> (next - now).count();
        if (poll (pfds.data(), pfds.size(), (int) std::max<int64_t> (0, timeout)) > 0 && fdExt != nullptr)
            for (const auto& pfd : pfds)
                if (pfd.revents != 0 && host.fds.count (pfd.fd) != 0)
                    fdExt->on_fd (host.plugin, pfd.fd, CLAP_POSIX_FD_READ);

        now = Clock::now();
        const auto timersNow = due; // a timer callback may change the set
        for (const auto& [id, when] : timersNow)
        {
            const auto period = host.timers.find (id);
            if (when > now || period == host.timers.end() || timerExt == nullptr)
                continue;
            timerExt->on_timer (host.plugin, id);
            // A host that fell behind fires once and goes on from now.
            due[id] = std::max (when + Milliseconds (period->second), now);
        }

        if (host.callbackRequests > host.servedCallbacks)
        {
            host.servedCallbacks = host.callbackRequests;
            host.plugin->on_main_thread (host.plugin);
        }
    }
}

int idleClap (const std::string& path, double seconds)
{
    claptest::ClapModule module (path);
    claptest::ClapTestHost host (module);
    if (host.plugin == nullptr)
    {
        std::fprintf (stderr, "cannot load %s: %s\n", path.c_str(), module.error.c_str());
        return 3;
    }
    const auto window = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (seconds));
    runClapHostLoop (host, std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (settleSeconds)));
    watchIdle (seconds, [&] { runClapHostLoop (host, window); });
    return 0;
}

//==============================================================================
std::string vst3Binary (const std::string& bundle)
{
    const auto folder = juce::File (bundle).getChildFile ("Contents").getChildFile ("x86_64-linux");
    const auto binaries = folder.findChildFiles (juce::File::findFiles, false, "*.so");
    return binaries.isEmpty() ? std::string() : binaries[0].getFullPathName().toStdString();
}

// The module's message threads once they have settled, while the host's main thread does nothing
// else: a thread that the message thread has just started (JUCE's timer thread, with the first
// timer) carries its starter's name until it names itself, and counts as one for that moment.
// Waits up to ten seconds for `expected`; a count that stays otherwise is what it reports.
int settledMessageThreads (int expected)
{
    int count = idleprobe::unnamedThreads();
    for (const auto end = Clock::now() + std::chrono::seconds (10); count != expected && Clock::now() < end;)
    {
        std::this_thread::sleep_for (Milliseconds (5));
        count = idleprobe::unnamedThreads();
    }
    return count;
}

// One load and unload of the module, as a host that scans or opens a project does. Returns the
// module's message threads while its component lived and after the unload, or false when the
// module would not load or make a component.
bool loadAndUnload (const std::string& binary, int& whileLoaded, int& afterUnload)
{
    bool made = false;
    const bool loaded = tavihost::useModuleFactory (binary, [&] (Steinberg::IPluginFactory& factory)
    {
        for (Steinberg::int32 i = 0; i < factory.countClasses() && ! made; ++i)
        {
            Steinberg::PClassInfo info;
            if (factory.getClassInfo (i, &info) != Steinberg::kResultOk
                || std::string (info.category) != kVstAudioEffectClass)
                continue;
            Steinberg::Vst::IComponent* component = nullptr;
            if (factory.createInstance (info.cid, Steinberg::Vst::IComponent::iid, reinterpret_cast<void**> (&component))
                    != Steinberg::kResultOk || component == nullptr)
                continue;
            made = component->initialize (nullptr) == Steinberg::kResultOk;
            whileLoaded = settledMessageThreads (1);
            component->terminate();
            component->release();
        }
    });
    afterUnload = idleprobe::unnamedThreads();
    return loaded && made;
}

int cycles (const std::string& bundle, int count)
{
    const auto binary = vst3Binary (bundle);
    for (int i = 0; i < count; ++i)
    {
        int whileLoaded = -1, afterUnload = -1;
        const auto start = Clock::now();
        if (! loadAndUnload (binary, whileLoaded, afterUnload))
        {
            std::fprintf (stderr, "cannot load %s\n", bundle.c_str());
            return 3;
        }
        std::printf ("CYCLE index=%d loaded=%d unloaded=%d ms=%.1f\n", i, whileLoaded, afterUnload,
                     std::chrono::duration<double, std::milli> (Clock::now() - start).count());
        std::fflush (stdout);
    }
    return 0;
}

//==============================================================================
// A host's top-level window that takes the size of the editor in it.
class EditorWindow : public juce::Component
{
public:
    explicit EditorWindow (juce::AudioProcessorEditor& editorIn) : editor (editorIn)
    {
        setOpaque (true);
        addAndMakeVisible (editor);
        setTopLeftPosition (40, 40);
        fitEditor();
        addToDesktop (0);
        setVisible (true);
    }

    void childBoundsChanged (juce::Component*) override { fitEditor(); }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colours::black); }

private:
    void fitEditor()
    {
        editor.setTopLeftPosition (0, 0);
        setSize (editor.getWidth(), editor.getHeight());
    }

    juce::AudioProcessorEditor& editor;
};

// Distinct colours on the screen where the component is: a black host window shows one, an
// editor that painted its picture shows many.
int coloursOnScreen (const juce::Component& c)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return -1;
    const auto area = c.getScreenBounds().getIntersection ({ 0, 0, DisplayWidth (display, DefaultScreen (display)),
                                                             DisplayHeight (display, DefaultScreen (display)) });
    std::set<unsigned long> colours;
    if (! area.isEmpty())
        if (XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                       (unsigned) area.getWidth(), (unsigned) area.getHeight(), AllPlanes, ZPixmap))
        {
            for (int y = 0; y < area.getHeight(); y += 3)
                for (int x = 0; x < area.getWidth(); x += 3)
                    colours.insert (XGetPixel (image, x, y));
            XDestroyImage (image);
        }
    XCloseDisplay (display);
    return (int) colours.size();
}

// Runs the host's message loop until the condition holds or ten seconds have passed.
void pumpUntil (const std::function<bool()>& condition)
{
    for (const auto end = Clock::now() + std::chrono::seconds (10); ! condition() && Clock::now() < end;)
        tavihost::pumpMessages (20);
}

int editor (const std::string& bundle, double seconds)
{
    // The host, not the module, answers the X errors of a bare virtual display.
    tavitest::ClaimsToBeAnApplication application;
    tavihost::initialiseHost();
    {
        auto plugin = loadVst3 (bundle);
        if (plugin == nullptr)
            return 3;
        const auto report = [] (const char* stage, int messageThreads, int colours)
        {
            std::printf ("EDITOR stage=%s message_threads=%d colours=%d\n", stage, messageThreads, colours);
            std::fflush (stdout);
        };
        report ("loaded", settledMessageThreads (1), 0);

        for (const auto& [openStage, closedStage] : { std::pair { "open", "closed" }, std::pair { "reopen", "reclosed" } })
        {
            std::unique_ptr<juce::AudioProcessorEditor> view (plugin->instance().createEditorIfNeeded());
            if (view == nullptr)
            {
                std::fprintf (stderr, "no editor\n");
                return 3;
            }
            {
                EditorWindow window (*view);
                // The module takes the host's run loop over once a message of its own arrives
                // there, and paints its editor from it.
                constexpr int kPainted = 32;
                pumpUntil ([&] { return idleprobe::unnamedThreads() == 0 && coloursOnScreen (window) >= kPainted; });
                report (openStage, idleprobe::unnamedThreads(), coloursOnScreen (window));
                view.reset();
            }
            pumpUntil ([] { return idleprobe::unnamedThreads() == 1; });
            report (closedStage, idleprobe::unnamedThreads(), 0);
        }

        settle();
        watchSleepingHost (seconds);
    }
    tavihost::shutdownHost();
    return 0;
}

int usage()
{
    std::fprintf (stderr, "usage: tavi_idle_probe idle vst3|clap <module> [seconds [settle seconds]]\n"
                          "       tavi_idle_probe cycles <vst3 bundle> <count>\n"
                          "       tavi_idle_probe editor <vst3 bundle> [seconds]\n");
    return 2;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "idle" && argc >= 4 && argc <= 6)
    {
        const std::string format = argv[2];
        const double seconds = argc >= 5 ? std::atof (argv[4]) : 2.0;
        settleSeconds = argc == 6 ? std::atof (argv[5]) : settleSeconds;
        if (seconds <= 0.0 || settleSeconds < 0.0)
            return usage();
        if (format == "vst3")
            return idleVst3 (argv[3], seconds);
        if (format == "clap")
            return idleClap (argv[3], seconds);
        return usage();
    }
    if (mode == "cycles" && argc == 4 && std::atoi (argv[3]) > 0)
        return cycles (argv[2], std::atoi (argv[3]));
    if (mode == "editor" && (argc == 3 || argc == 4))
    {
        const double seconds = argc == 4 ? std::atof (argv[3]) : 2.0;
        return seconds > 0.0 ? editor (argv[2], seconds) : usage();
    }
    return usage();
}

// A host's value that is no number (NaN, an infinity) changes nothing in either VST3 module while
// its editor is open: sent to the edit controller (setParamNormalized) or in a process call's
// parameter changes, to a knob, to the plug-in's own bypass switch, to the host bypass that the
// wrapper adds, and to every parameter at once. The host's message loop keeps returning, the editor
// looks as it did, the state and the edit controller's values stay, and the plug-in sends the host
// no edit. Under the virtual display, alone (it reads the screen).

#include "BareVst3Plugin.h"
#include "RealWindowSupport.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <optional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Steinberg::Vst::ParamID;
using tavihost::BareVst3Plugin;
using tavihost::ParameterPoint;

// The host, not the module, answers the X errors of a bare virtual display (before any JUCE starts).
const tavitest::ClaimsToBeAnApplication claimsToBeAnApplication;

struct Module
{
    const char* label;
    const char* bundle;
    const char* knob;
};

enum class Route
{
    editController,
    processCall
};

struct Case
{
    Module module;
    Route route;
};

const Case kCases[] = {
    { { "Send", TAVI_SEND_VST3, "Send" }, Route::editController },
    { { "Send", TAVI_SEND_VST3, "Send" }, Route::processCall },
    { { "Sum", TAVI_SUM_VST3, "Decay" }, Route::editController },
    { { "Sum", TAVI_SUM_VST3, "Decay" }, Route::processCall },
};

void PrintTo (const Case& c, std::ostream* os)
{
    *os << c.module.label << (c.route == Route::editController ? " through the edit controller" : " through process calls");
}

std::string caseName (const ::testing::TestParamInfo<Case>& info)
{
    return std::string (info.param.module.label) + (info.param.route == Route::editController ? "ThroughTheEditController" : "ThroughProcessCalls");
}

// Ends the process with a message when a step does not end within the bound: a plug-in that loops
// in its message handling never hands the host's run loop back, and would hold the test for good.
class HangWatch
{
public:
    explicit HangWatch (std::chrono::seconds boundIn) : bound (boundIn), watcher ([this] { watch(); }) {}

    ~HangWatch()
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        watcher.join();
    }

    // A step begins; it must end (the next one begins, or the watch ends) within the bound.
    void step (const std::string& what)
    {
        const std::lock_guard<std::mutex> lock (mutex);
        current = what;
        deadline = Clock::now() + bound;
    }

private:
    using Clock = std::chrono::steady_clock;

    void watch()
    {
        std::unique_lock<std::mutex> lock (mutex);
        while (! wake.wait_for (lock, std::chrono::milliseconds (100), [this] { return stopping; }))
            if (Clock::now() > deadline)
            {
                std::fprintf (stderr, "HUNG: %s did not end within %d s: the host's run loop never came back\n",
                              current.c_str(), static_cast<int> (bound.count()));
                std::fflush (stderr);
                std::_Exit (1);
            }
    }

    const std::chrono::seconds bound;
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::string current = "the test";
    Clock::time_point deadline = Clock::now() + bound;
    std::thread watcher;
};

// The pixels of an area of the screen, row by row.
std::vector<unsigned long> screenPixels (juce::Rectangle<int> area)
{
    std::vector<unsigned long> pixels;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return pixels;
    if (XImage* image = XGetImage (display, DefaultRootWindow (display), area.getX(), area.getY(),
                                   static_cast<unsigned> (area.getWidth()), static_cast<unsigned> (area.getHeight()),
                                   AllPlanes, ZPixmap))
    {
        for (int y = 0; y < area.getHeight(); ++y)
            for (int x = 0; x < area.getWidth(); ++x)
                pixels.push_back (XGetPixel (image, x, y));
        XDestroyImage (image);
    }
    XCloseDisplay (display);
    return pixels;
}

size_t differingPixels (const std::vector<unsigned long>& a, const std::vector<unsigned long>& b)
{
    if (a.size() != b.size())
        return std::max (a.size(), b.size());
    size_t n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i] ? 1 : 0;
    return n;
}

// The host bypass as the component's state keeps it: JUCE's private data closes the state (a value
// tree with the property "Bypass", then its size and the name "JUCEPrivateData").
std::optional<bool> hostBypassInState (const juce::MemoryBlock& state)
{
    const std::string magic = "JUCEPrivateData";
    const auto* bytes = static_cast<const char*> (state.getData());
    const auto size = state.getSize();
    if (size < magic.size() + sizeof (uint64_t) || std::string (bytes + size - magic.size(), magic.size()) != magic)
        return std::nullopt;
    uint64_t treeSize = 0;
    std::memcpy (&treeSize, bytes + size - magic.size() - sizeof (uint64_t), sizeof (uint64_t));
    const auto treeEnd = size - magic.size() - sizeof (uint64_t);
    if (treeSize > treeEnd)
        return std::nullopt;
    const auto tree = juce::ValueTree::readFromData (bytes + treeEnd - treeSize, static_cast<size_t> (treeSize));
    if (! tree.hasProperty ("Bypass"))
        return std::nullopt;
    return static_cast<bool> (tree["Bypass"]);
}

std::string describe (const std::vector<tavihost::HostEdit>& edits)
{
    std::string text;
    for (const auto& e : edits)
    {
        const char* kind = e.kind == tavihost::HostEdit::Kind::begin     ? "beginEdit"
                           : e.kind == tavihost::HostEdit::Kind::perform ? "performEdit"
                           : e.kind == tavihost::HostEdit::Kind::end     ? "endEdit"
                                                                         : "output change";
        text += std::string (kind) + " " + std::to_string (e.id) + " " + std::to_string (e.value) + "; ";
    }
    return text;
}

class NonFiniteVst3Values : public ::testing::TestWithParam<Case>
{
};

TEST_P (NonFiniteVst3Values, ChangeNothingWhileTheEditorIsOpen)
{
    if (std::getenv ("DISPLAY") == nullptr)
        GTEST_SKIP() << "no X display";
    const auto& [module, route] = GetParam();

    HangWatch watch (std::chrono::seconds (20));
    watch.step ("loading the module");
    juce::String error;
    auto plugin = BareVst3Plugin::load (module.bundle, error);
    ASSERT_NE (plugin, nullptr) << error;
    auto& controller = plugin->controller();
    const auto knob = plugin->parameterId (module.knob);
    const auto bypass = plugin->parameterId ("Bypass");
    const auto hostBypass = plugin->hostBypassId();
    ASSERT_TRUE (knob && bypass && hostBypass);
    ASSERT_NE (*bypass, *hostBypass) << "the plug-in's own bypass comes first";
    const auto every = plugin->parameterIds();

    // The transport stands, so that the edit controller hands its values to the processor too.
    constexpr int kBlock = 256;
    ASSERT_TRUE (plugin->start (48000.0, kBlock));
    juce::AudioBuffer<float> block (2, kBlock);
    const auto play = [&] (const std::vector<ParameterPoint>& changes)
    {
        block.clear();
        return plugin->process (block, changes);
    };
    watch.step ("opening the editor");
    ASSERT_TRUE (plugin->openEditor());

    // Away from the defaults as a DAW sets values: on the edit controller, and in the next block.
    const std::vector<ParameterPoint> away { { *knob, 0.37 }, { *bypass, 1.0 }, { *hostBypass, 1.0 } };
    for (const auto& point : away)
        controller.setParamNormalized (point.id, point.value);
    ASSERT_TRUE (play (away));
    // The edit controller takes over the values that the parameters hold (on their steps), as after
    // a project's load, so that restoring the state below changes none of them.
    ASSERT_TRUE (plugin->restoreComponentState (plugin->componentState()));

    // The editor's picture once it has painted its window (which, like the module's own window
    // before its first paint, is black; an editor leaves few pixels black) and has held still for
    // two seconds. A module's first full paint can come seconds after its first parts.
    watch.step ("painting the editor");
    const auto area = plugin->editorWindow()->getScreenBounds();
    const auto black = [] (const std::vector<unsigned long>& pixels) { return std::count (pixels.begin(), pixels.end(), 0ul); };
    std::vector<unsigned long> picture;
    int stillFor = 0;
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (15);
         stillFor < 10 && std::chrono::steady_clock::now() < end;)
    {
        tavihost::pumpMessages (200);
        auto now = screenPixels (area);
        const bool painted = ! now.empty() && black (now) < static_cast<long> (now.size() / 20);
        stillFor = painted && now == picture ? stillFor + 1 : 0;
        picture = std::move (now);
    }
    ASSERT_EQ (stillFor, 10) << "the editor did not paint its window, or never held still: "
                             << black (picture) << " of " << picture.size() << " pixels black";
    ASSERT_GE (std::set<unsigned long> (picture.begin(), picture.end()).size(), 32u) << "the editor did not paint";

    const auto state = plugin->componentState();
    ASSERT_EQ (hostBypassInState (state), std::optional<bool> (true));
    std::map<ParamID, double> values;
    for (const auto id : every)
        values[id] = controller.getParamNormalized (id);
    ASSERT_NEAR (values[*knob], 0.37, 1.0e-3);
    plugin->takeEdits();

    const auto expectUnchanged = [&]
    {
        EXPECT_EQ (differingPixels (screenPixels (area), picture), 0u) << "pixels of the editor changed";
        const auto now = plugin->componentState();
        EXPECT_TRUE (now == state) << "the state changed";
        EXPECT_EQ (hostBypassInState (now), std::optional<bool> (true)) << "the host bypass was released";
        for (const auto id : every)
            EXPECT_EQ (controller.getParamNormalized (id), values[id]) << "the edit controller's value of " << id;
        const auto edits = plugin->takeEdits();
        EXPECT_TRUE (edits.empty()) << "edits sent to the host: " << describe (edits);
    };

    struct Target
    {
        std::string name;
        std::vector<ParamID> ids;
    };
    const Target targets[] = {
        { module.knob, { *knob } }, { "Bypass", { *bypass } }, { "the host bypass", { *hostBypass } }, { "every parameter", every },
    };
    constexpr double kInf = std::numeric_limits<double>::infinity();
    for (const auto& target : targets)
        for (const double bad : { std::numeric_limits<double>::quiet_NaN(), kInf, -kInf })
        {
            const auto what = std::to_string (bad) + " to " + target.name;
            SCOPED_TRACE (what);
            watch.step (what);
            std::vector<ParameterPoint> points;
            for (const auto id : target.ids)
                points.push_back ({ id, bad });
            if (route == Route::editController)
            {
                for (const auto& point : points)
                    controller.setParamNormalized (point.id, point.value);
                points.clear();
            }
            ASSERT_TRUE (play (points));
            tavihost::pumpMessages (250);
            expectUnchanged();
        }

    // A host that restores the state it saved, as it loads a project.
    watch.step ("restoring the state");
    ASSERT_TRUE (plugin->restoreComponentState (state));
    ASSERT_TRUE (play ({}));
    tavihost::pumpMessages (250);
    expectUnchanged();

    watch.step ("closing the editor");
    plugin->closeEditor();
    plugin.reset();
}

INSTANTIATE_TEST_SUITE_P (BothPlugins, NonFiniteVst3Values, ::testing::ValuesIn (kCases), caseName);
} // namespace

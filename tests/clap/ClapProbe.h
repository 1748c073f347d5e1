#pragma once

// What the test processor inside the test CLAP module observed, shared with the test binary
// through one small shared library that both load.

#include <atomic>
#include <cstdint>
#include <functional>

namespace claptest
{
struct BlockRecord
{
    int numSamples = 0;
    int numChannels = 0;
    bool hasPosition = false;
    bool hasTimeInSamples = false;
    int64_t timeInSamples = 0;
    bool playing = false;
    float gainDb = 0.0f;
    float heardGainDb = 0.0f; // the processor's own copy, kept by its listener
};

struct Probe
{
    static constexpr int kMaxBlocks = 4096;

    std::atomic<int> blocks { 0 };
    BlockRecord records[kMaxBlocks];

    std::atomic<int> prepareCalls { 0 };
    double preparedRate = 0.0;
    int preparedBlockSize = 0;
    std::atomic<int> releaseCalls { 0 };
    std::atomic<int> resetCalls { 0 };
    std::atomic<int> liveProcessors { 0 };
    std::atomic<int> liveEditors { 0 };
    std::atomic<int> editorPaints { 0 };
    std::atomic<int> editorTicks { 0 }; // the open editors' refresh timer callbacks
    std::atomic<int> messagesRun { 0 }; // the messages of postMessage that the module's loop ran

    // Installed by the test processor: an edit as its editor makes it (gesture, value, gesture
    // end), and a resize of its open editor.
    std::function<void (const char* paramId, float normalised)> editParameter;
    // The end of the gesture on "freq" that the processor began while it was being built, before
    // anything listened to it: for its listeners, an end with no begin. Once per instance.
    std::function<void()> endEarlyGesture;
    std::function<void (int width, int height)> resizeEditor;

    // Installed by the newest open editor: a drag of its gain slider (attached to "gain") to a
    // value in dB, its gain slider's value, a pop-up menu opened by a click on its menu button,
    // and the keyboard focus taken by its gain slider.
    std::function<void (double db)> dragGainSlider;
    std::function<double()> gainSliderValue;
    std::function<void()> openMenu;
    std::function<void()> focusGainSlider;

    // Set by a test: called by an editor while it is being built, and by the processor's own
    // listener of "gain" when it hears of a change on the main thread, between reading the
    // parameter's value and storing its copy (where a framework's own listener may be preempted).
    std::function<void()> whileEditorIsBuilt;
    std::function<void()> processorReadGainOnMainThread;

    // Installed by the test processor: pop-up menus open in the module, a menu that no editor
    // opened (as a processor's own warning is), and the closing of every menu.
    std::function<int()> openMenus;
    std::function<void()> openMenuOfNoEditor;
    std::function<void()> dismissMenus;

    // Installed by the test processor: posts a message to the module's message loop, which counts
    // it in messagesRun when it runs.
    std::function<void()> postMessage;

    void clearBlocks() { blocks = 0; }
};

__attribute__ ((visibility ("default"))) Probe& probe();
} // namespace claptest

#pragma once

// A VST3 module hosted through its own interfaces alone, as a DAW does, with nothing of JUCE's
// hosting in between: the component and the edit controller made by the module's factory and
// connected to each other, process calls of any shape on an audio thread, every edit the plug-in
// sends to the host recorded, and the editor in a window of the host whose run loop is the host's
// message loop (the JUCE of initialiseHost(), as tests/host starts it). For tests that must reach
// what JUCE's hosting keeps to itself: the edit controller's own calls and values, and the exact
// process call a host makes.
//
// Every call but process() is made on the host's message thread (the one that called
// initialiseHost()); process() makes its call on a thread of its own and waits for it.

#include "TestHost.h"

#ifndef JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY
 #define JUCE_VST3HEADERS_INCLUDE_HEADERS_ONLY 1
#endif
#include <juce_audio_processors/format_types/juce_VST3Headers.h>

#include <memory>
#include <optional>
#include <vector>

namespace tavihost
{
// What the plug-in told the host about a parameter: through its component handler (beginEdit,
// performEdit, endEdit) or in a process call's output parameter changes.
struct HostEdit
{
    enum class Kind
    {
        begin,
        perform,
        end,
        output
    };

    Kind kind;
    Steinberg::Vst::ParamID id;
    double value; // perform and output only
};

// A point of a process call's input parameter changes.
struct ParameterPoint
{
    Steinberg::Vst::ParamID id;
    double value;
    int offset = 0;
};

class BareVst3Plugin
{
public:
    // Loads the module of a .vst3 bundle and makes its first audio class with its edit controller,
    // connected and in step (the controller has the component's state); null with a message in
    // `error` when that fails.
    static std::unique_ptr<BareVst3Plugin> load (const juce::String& bundlePath, juce::String& error);
    ~BareVst3Plugin();

    Steinberg::Vst::IComponent& component() const;
    Steinberg::Vst::IEditController& controller() const;

    // The edit controller's parameters in its order; the one of a title (the first of that title:
    // the plug-in's own before the host bypass), and the host bypass (flagged kIsBypass).
    std::vector<Steinberg::Vst::ParamID> parameterIds() const;
    std::optional<Steinberg::Vst::ParamID> parameterId (const juce::String& title) const;
    std::optional<Steinberg::Vst::ParamID> hostBypassId() const;

    // Stereo in and out, set up for this rate and maximum block, active and processing.
    bool start (double sampleRate, int maxBlockSize);

    // One block in place (stereo, at most the maximum block) with these parameter changes, the
    // transport stopped or playing on from where the last playing block ended.
    bool process (juce::AudioBuffer<float>& buffer, const std::vector<ParameterPoint>& changes = {},
                  bool playing = false);
    // The process call exactly as given (the processing setup's rate fills in no context).
    Steinberg::tresult process (Steinberg::Vst::ProcessData& data);

    // The edits that the plug-in sent since the last call, oldest first.
    std::vector<HostEdit> takeEdits();

    // The component's state (IComponent::getState), and its restore as a host restores a project:
    // the component's setState, then the edit controller's setComponentState.
    juce::MemoryBlock componentState() const;
    bool restoreComponentState (const juce::MemoryBlock& state);

    // The editor in a top-level window of the host at (40, 40); false when the plug-in has none or
    // refuses the window. Its window (black where the editor has not painted), or null while closed.
    bool openEditor();
    juce::Component* editorWindow() const;
    void closeEditor();

private:
    BareVst3Plugin();

    struct Parts;
    std::unique_ptr<Parts> parts;
};
} // namespace tavihost

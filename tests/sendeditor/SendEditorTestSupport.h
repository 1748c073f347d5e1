/*
 * Gives every Send editor test one fixture and a set of pixel helpers. The fixture owns a
 * temporary home, the JUCE GUI runtime and a processor, and at most one editor at a time. open()
 * writes the preferences to disk before it builds the editor, then builds a fresh inspector for
 * that editor. The inspector only forwards to the editor's members, so it is valid only while that
 * editor lives. render, near, countNear and designArea turn components into images and compare
 * pixels against palette colours, channel by channel, at a given scale.
 */
#pragma once

// Shared by the Send editor tests: a fixture with a throw-away home folder, no reachable update
// server and a real Send processor; access to the editor's controls; renders and pixel checks.

#include "EditorTestSupport.h"
#include "PrefsTestSupport.h"

#include <TaviPalette.h>
#include <TaviSendEditor.h>
#include <TaviSendProcessor.h>
#include <TaviUpdateCheck.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

// Reaches the editor's private controls.
struct TaviSendEditorInspector
{
    using E = TaviSendAudioProcessorEditor;
    // Holds a reference, not a copy: it must not outlive the editor, which is why open() replaces
    // it each time it builds an editor.
    explicit TaviSendEditorInspector (E& e) : editor (e) {}
    E& editor;

    TaviPad& pad() { return editor.pad; }
    juce::Slider& send() { return editor.sendSlider; }
    juce::Slider& gate() { return editor.gateSlider; }
    juce::Slider& lowGain() { return editor.lowGainSlider; }
    juce::Slider& lowFreq() { return editor.lowFreqSlider; }
    juce::Slider& midGain() { return editor.midGainSlider; }
    juce::Slider& midFreq() { return editor.midFreqSlider; }
    juce::Slider& highGain() { return editor.highGainSlider; }
    juce::Slider& highFreq() { return editor.highFreqSlider; }
    TaviGateLed& gateLed() { return editor.gateLed; }
    TaviLevelMeter& inputMeter() { return editor.inputMeter; }
    TaviLevelMeter& outputMeter() { return editor.outputMeter; }
    juce::TextButton& bypass() { return editor.bypassButton; }
    juce::TextButton& toneMode() { return editor.toneModeButton; }
    juce::TextButton& autoFollow() { return editor.autoButton; }
    juce::TextButton& settings() { return editor.settingsButton; }
    TaviUpdateButton& update() { return editor.updateButton; }
    juce::Label& readoutTitle() { return editor.readoutTitle; }
    juce::Label& readoutValue() { return editor.readoutValue; }
    // Dereferences the editor's pointer, so the editor must already have created its tooltip
    // window.
    juce::TooltipWindow& tooltipWindow() { return *editor.tooltipWindow; }

    // The six tone knobs in the order lowgain, lowfreq, midgain, midfreq, highgain, highfreq.
    juce::Slider* toneKnob (int j)
    {
        // Rebuilt on each call; j must be 0 to 5, and the order matches kToneIds, so kToneIds[j]
        // is the name of toneKnob(j).
        juce::Slider* knobs[] = { &lowGain(), &lowFreq(), &midGain(), &midFreq(), &highGain(), &highFreq() };
        return knobs[j];
    }

    juce::String title() const { return editor.readoutTitle.getText(); }
    juce::String value() const { return editor.readoutValue.getText(); }
};

namespace sendeditortest
{
// Parameter ids in the same order as toneKnob's knobs, so tests can pair an index with both a knob
// and its parameter.
inline const char* const kToneIds[6] = { "lowgain", "lowfreq", "midgain", "midfreq", "highgain", "highfreq" };

using editortest::GestureCounter;

class SendEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No test may reach the network: port 9 on loopback refuses at once.
        taviupdate::testing::setVersionFileUrl ("http://127.0.0.1:9/version.txt");
    }

    void TearDown() override { editor.reset(); }

    // Stored preferences for the next editor; the update check is always off.
    void storePrefs (float scale, int refreshHz = 15)
    {
        // Overwrites the settings file in the temporary home each time, so a second open() does
        // not inherit the previous scale.
        tavitest::writeSettings (home.settingsFile(), { { "send_uiScale", juce::String (scale).toStdString() },
                                                        { "send_refreshHz", std::to_string (refreshHz) },
                                                        { "send_checkForUpdates", "0" } });
    }

    TaviSendAudioProcessorEditor& open (float scale = 0.5f)
    {
        storePrefs (scale);
        // The old editor is destroyed before the new one is built, so the processor never has two
        // editors at once.
        editor.reset();
        editor = std::make_unique<TaviSendAudioProcessorEditor> (processor);
        // The inspector is rebuilt so that it refers to the new editor and not the destroyed one.
        inspector = std::make_unique<TaviSendEditorInspector> (*editor);
        return *editor;
    }

    TaviSendEditorInspector& ui() { return *inspector; }

    // Dereferences the lookup without a check, so id must be one of the processor's parameter ids.
    juce::RangedAudioParameter& param (const char* id) { return *processor.apvts.getParameter (id); }

    void setPlain (const char* id, float plain)
    {
        auto& p = param (id);
        // Converts a plain value into the parameter's 0 to 1 range and then sets it through the
        // host path, so listeners and gesture counters see it as automation.
        p.setValueNotifyingHost (p.convertTo0to1 (plain));
    }

    // Inverse of setPlain: reads the normalised value and maps it back into the parameter's own
    // units.
    float plain (const char* id) { auto& p = param (id); return p.convertFrom0to1 (p.getValue()); }

    // Declaration order matters: the editor and inspector are declared after the processor and GUI
    // runtime, so they are destroyed first, and TearDown drops the editor even earlier.
    tavitest::TempHome home;
    juce::ScopedJuceInitialiser_GUI gui;
    TaviSendProcessor processor;
    std::unique_ptr<TaviSendAudioProcessorEditor> editor;
    std::unique_ptr<TaviSendEditorInspector> inspector;
};

// A rendered component with its children, saved under the render folder as <name>.png.
inline juce::Image render (juce::Component& c, const juce::String& name)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    {
        juce::Graphics g (image);
        // Draws the component and its children into the cleared image, so any pixel nothing paints
        // keeps alpha 0.
        c.paintEntireComponent (g, false);
    }
    const juce::File folder (TAVI_SEND_EDITOR_RENDER_DIR);
    folder.createDirectory();
    const auto file = folder.getChildFile (name + ".png");
    // FileOutputStream appends to an existing file, so the old render is deleted first; otherwise
    // a rerun would leave a broken PNG.
    file.deleteFile();
    juce::FileOutputStream out (file);
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}

inline bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Compares red, green and blue only, ignoring alpha; a tolerance of 0 requires an exact match
    // on every channel.
    return std::abs (a.getRed() - b.getRed()) <= tolerance && std::abs (a.getGreen() - b.getGreen()) <= tolerance
        && std::abs (a.getBlue() - b.getBlue()) <= tolerance;
}

// Number of pixels in an area whose colour is within tolerance of the given one.
inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    // Clipped to the image, so a box that runs past an edge counts only the pixels that exist.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (near (image.getPixelAt (x, y), colour, tolerance))
                ++count;
    return count;
}

// A design rectangle at scale s, rounded outwards.
inline juce::Rectangle<int> designArea (float x, float y, float w, float h, float s)
{
    // For example, SOURCE TONE at (44, 410, 210, 24) and scale 0.75 gives (33, 307.5, 157.5, 18),
    // which rounds out to (33, 307, 158, 19).
    return juce::Rectangle<float> (x * s, y * s, w * s, h * s).getSmallestIntegerContainer();
}

inline juce::MouseEvent mouseEventOn (juce::Component& component, juce::Point<float> position)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    // A single click at the given position, with the component as both target and originator and
    // the press time set to now; the position is taken in that component's own coordinates.
    return juce::MouseEvent (source, position, {}, juce::MouseInputSource::defaultPressure,
                             juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                             juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
                             &component, &component, now, position, now, 1, false);
}
} // namespace sendeditortest

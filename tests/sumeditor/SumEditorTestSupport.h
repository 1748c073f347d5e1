#pragma once

// Shared by the Sum editor's tests: a processor and its editor opened in a throw-away home folder
// with the update check pointed at a dead loopback address, access to the editor's parts, and
// synthetic mouse events.

#include "RealWindowSupport.h"
#include "PrefsTestSupport.h"
#include "UiTestSupport.h"

#include <TaviSumEditor.h>
#include <TaviUpdateCheck.h>
#include <TaviSumBackplate.h>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

// Reaches the editor's private parts for the tests.
struct TaviSumEditorTestAccess
{
    using Editor = TaviSumAudioProcessorEditor;

    static TaviTypeSelector& typeSelector (Editor& e) { return e.typeSelector; }
    static TaviCharacterSwitch& characterSwitch (Editor& e) { return e.characterSwitch; }
    static TaviDisplay& display (Editor& e) { return e.display; }
    static juce::Slider& knob (Editor& e, size_t i) { return *e.knobs.at (i); }
    static size_t knobCount (Editor& e) { return e.knobs.size(); }
    static juce::Slider& preDelaySlider (Editor& e) { return e.preDelaySlider; }
    static juce::TextButton& bypassButton (Editor& e) { return e.bypassButton; }
    static TaviLevelMeter& outputMeter (Editor& e) { return e.outputMeter; }
    static juce::TextButton& settingsButton (Editor& e) { return e.settingsButton; }
    static TaviUpdateButton& updateButton (Editor& e) { return e.updateButton; }
    static juce::TooltipWindow& tooltipWindow (Editor& e) { return *e.tooltipWindow; }
    static juce::Label& readoutTitle (Editor& e) { return e.readoutTitle; }
    static juce::Label& readoutValue (Editor& e) { return e.readoutValue; }
    static juce::Rectangle<int> readoutBounds (Editor& e) { return e.readoutBounds; }
    static juce::Rectangle<int> displayBounds (Editor& e) { return e.displayBounds; }
    static const std::vector<Editor::GroupBox>& groupBoxes (Editor& e) { return e.groupBoxes; }
    static const std::vector<juce::Rectangle<int>>& knobBounds (Editor& e) { return e.knobBounds; }
    static const std::vector<juce::String>& knobLabels (Editor& e) { return e.knobLabels; }
};

namespace sumeditortest
{
using Access = TaviSumEditorTestAccess;

class SumEditorTest : public ::testing::Test
{
protected:
    SumEditorTest()
    {
        // No test reaches the network: the check finds nothing listening on loopback.
        taviupdate::testing::setVersionFileUrl (tavitest::LocalHttpServer::refusingUrl());
    }

    ~SumEditorTest() override
    {
        editor.reset();
        taviupdate::cancelPendingUpdateCheck();
        taviupdate::testing::waitForUpdateCheckToEnd (5000);
        taviupdate::testing::setVersionFileUrl ({});
        tavisum::testing::setBackplateSuppressed (false);
    }

    // Opens the editor; a scale other than the default is stored first, as the menu would.
    TaviSumAudioProcessorEditor& open (std::map<std::string, std::string> settings = {})
    {
        if (! settings.empty())
            tavitest::writeSettings (home.settingsFile(), settings);
        editor.reset();
        editor = std::make_unique<TaviSumAudioProcessorEditor> (*processor);
        return *editor;
    }

    TaviSumAudioProcessorEditor& openAtScale (float scale)
    {
        return open ({ { "sum_uiScale", juce::String (scale).toStdString() } });
    }

    juce::RangedAudioParameter& parameter (const char* id) { return *processor->apvts.getParameter (id); }

    juce::Image renderEditor (const juce::String& name)
    {
        auto image = uitest::render (*editor, juce::Colours::black);
        uitest::saveRender (image, name);
        return image;
    }

    tavitest::ClaimsToBeAnApplication application;
    juce::ScopedJuceInitialiser_GUI gui;
    tavitest::TempHome home;
    std::unique_ptr<TaviSumProcessor> processor = std::make_unique<TaviSumProcessor>();
    std::unique_ptr<TaviSumAudioProcessorEditor> editor;
};

// A mouse event at a position in the component's own coordinates.
inline juce::MouseEvent mouseEventAt (juce::Component& component, juce::Point<float> position, int clicks = 1)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, {},
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             &component, &component, now, position, now, clicks, false);
}

inline juce::MouseEvent mouseEventOn (juce::Component& component)
{
    return mouseEventAt (component, component.getLocalBounds().getCentre().toFloat());
}

// Records the gestures and values that reach the host.
struct HostRecorder : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        events.push_back ("value " + std::to_string (index) + " " + juce::String (value, 4).toStdString());
        values.push_back (value);
    }
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override
    {
        events.push_back ("begin " + std::to_string (index));
    }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override
    {
        events.push_back ("end " + std::to_string (index));
    }

    std::vector<std::string> events;
    std::vector<float> values;
};

// Counts pixels in an area whose colour is close to the given one.
inline int countNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (uitest::channelDistance (image.getPixelAt (x, y), colour) <= tolerance)
                ++count;
    return count;
}
} // namespace sumeditortest

#pragma once

// The Tavi Send editor: the distance/tilt pad, the level and gate knobs with the gate light and
// the input and output meters, the source tone section with its Shelf/Cut and Auto buttons, the
// bypass toggle, a readout line, and the settings and update buttons of the shared base.
//
// Everything is laid out on the 480 x 810 pixel grid of the background image and scaled by the
// UI scale. While the editor is open it shows Distance's recommended level and tone as markers
// on the knobs and, with Auto Follow on, writes those values into the parameters.

#include "TaviGateLed.h"
#include "TaviPad.h"
#include "TaviSendProcessor.h"

#include <NQButton.h>
#include <NQKnob.h>
#include <TaviEditorBase.h>
#include <TaviLevelMeter.h>
#include <TaviLookAndFeel.h>

#include <array>
#include <memory>

class TaviSendAudioProcessorEditor : public TaviEditorBase,
                                     public juce::Slider::Listener
{
public:
    explicit TaviSendAudioProcessorEditor (TaviSendProcessor& processor);
    ~TaviSendAudioProcessorEditor() override;

    static constexpr int designWidth = 480;
    static constexpr int designHeight = 810;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;

    // Marker and Auto Follow updates from the current Distance, and the Shelf/Cut and Auto
    // buttons' texts with the greying of the shelf gain knobs.
    void updateLevelRecommendation();
    void updateToneModeUi();
    void updateToneRecommendations();

    void updateReadout (const juce::String& title, const juce::String& value);
    void resetReadout();

    // Paints everything that is not a child component over the given background; an invalid
    // image gives the vector frame in its place. paint() passes the embedded backplate.
    void paintWithBackground (juce::Graphics& g, const juce::Image& background);

    // The embedded background image, decoded once per module.
    static const juce::Image& backplate();

private:
    friend struct TaviSendEditorInspector;

    TaviSendProcessor& sendProcessor;
    TaviLookAndFeel mainLookAndFeel;
    TaviKnobLookAndFeel knobLookAndFeel;
    NQButtonLookAndFeel buttonLookAndFeel;

    TaviPad pad;
    juce::Slider sendSlider;
    juce::Slider gateSlider;
    juce::Slider lowGainSlider;
    juce::Slider lowFreqSlider;
    juce::Slider midGainSlider;
    juce::Slider midFreqSlider;
    juce::Slider highGainSlider;
    juce::Slider highFreqSlider;
    TaviGateLed gateLed;
    TaviLevelMeter inputMeter;
    TaviLevelMeter outputMeter;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;
    std::array<std::unique_ptr<SliderAttachment>, 8> sliderAttachments;  // send, gate, lowgain, lowfreq, midgain, midfreq, highgain, highfreq
    std::array<std::unique_ptr<ButtonAttachment>, 3> buttonAttachments;  // bypass, tonecut, autofollow

    float lastLevelGhost = -1.0f;
    float lastToneGhost[6] { -1.0f, -1.0f, -1.0f, -1.0f, -1.0f, -1.0f };  // lowgain, lowfreq, midgain, midfreq, highgain, highfreq
    bool applyingRecommendation = false;

    juce::TextButton bypassButton { "Bypass" };
    juce::TextButton toneModeButton { "SHELF" };
    juce::TextButton autoButton { "AUTO OFF" };
    juce::Label readoutTitle;
    juce::Label readoutValue;

    void setUpKnob (juce::Slider& knob, const char* parameterId, juce::Colour accent,
                    int bipolar, const char* tooltip);
    void writeRecommendation (juce::RangedAudioParameter& parameter, float normalised);
    void paintCard (juce::Graphics& g, juce::Rectangle<float> area, juce::Colour accent, float s) const;
    static void paintVectorFrame (juce::Graphics& g, juce::Rectangle<float> bounds, float s);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviSendAudioProcessorEditor)
};

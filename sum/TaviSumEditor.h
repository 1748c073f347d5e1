#pragma once

// The Tavi Sum editor: a 1900 x 1280 design scaled by the stored UI scale, with the reverb type
// selector, the room display, two framed rows of knobs (Shape, Output), the pre-delay knob in its
// "SPACE" box, a bypass toggle, the output meter, a two-part readout, the gear and update
// buttons, and a warning when audio arrives on the Sum's own input.

#include "TaviDisplay.h"
#include "TaviSumProcessor.h"
#include "TaviTypeSelector.h"

#include <NQButton.h>
#include <NQKnob.h>
#include <TaviEditorBase.h>
#include <TaviLevelMeter.h>
#include <TaviLookAndFeel.h>

#include <memory>
#include <vector>

class TaviSumAudioProcessorEditor : public TaviEditorBase,
                                    public juce::Slider::Listener
{
public:
    static constexpr int kDesignWidth = 1900;
    static constexpr int kDesignHeight = 1280;

    explicit TaviSumAudioProcessorEditor (TaviSumProcessor& processor);
    ~TaviSumAudioProcessorEditor() override;

    void mouseEnter (const juce::MouseEvent& e) override;
    void mouseExit (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;
    void sliderValueChanged (juce::Slider* slider) override;

    void updateReadout (const juce::String& title, const juce::String& value);
    void resetReadout();

    // One knob of a row: its parameter (also the knob's component ID) and its caption.
    struct KSpec
    {
        const char* paramId;
        const char* label;
    };

    // One framed group of knobs in a row.
    struct GSpec
    {
        const char* title;
        int accent;
        std::vector<KSpec> knobs;
    };

    // A framed group as laid out at the current size.
    struct GroupBox
    {
        juce::String title;
        juce::Rectangle<int> bounds;
        int accent;
    };

    // The text of the warning shown when audio arrives on the Sum's own input.
    static juce::String inputWarningMessage();

private:
    void addKnobRow (const std::vector<GSpec>& row);
    void showInputWarning();
    void paintBackground (juce::Graphics& g, juce::Rectangle<float> b, float s);

    TaviSumProcessor& sumProcessor;

    TaviLookAndFeel mainLookAndFeel;
    TaviKnobLookAndFeel knobLookAndFeel;
    NQButtonLookAndFeel buttonLookAndFeel;

    TaviTypeSelector typeSelector;
    TaviCharacterSwitch characterSwitch;
    TaviDisplay display;

    std::vector<std::unique_ptr<juce::Slider>> knobs;
    std::vector<std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment>> knobAttachments;
    std::vector<juce::String> knobLabels;
    std::vector<juce::Rectangle<int>> knobBounds;
    std::vector<GroupBox> groupBoxes;

    juce::Slider preDelaySlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> preDelayAttachment;
    juce::TextButton bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    TaviLevelMeter outputMeter;

    juce::Label readoutTitle;
    juce::Label readoutValue;

    bool inputWarningShown = false;
    // The own-input warning while it is open; at most one per editor, closed with the editor.
    juce::Component::SafePointer<juce::Component> inputWarning;
    juce::Rectangle<int> displayBounds;
    juce::Rectangle<int> readoutBounds;

    friend struct TaviSumEditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviSumAudioProcessorEditor)
};

namespace tavisum::testing
{
// Makes every Sum editor of the module paint as if the embedded background could not be
// decoded (the vector face), or restores the image.
void setBackplateSuppressed (bool suppressed);
} // namespace tavisum::testing

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The look-and-feel each editor sets on itself: raised text buttons, a bold button font, and a
// plain rotary knob with a coloured cap for sliders that have no look-and-feel of their own.
// Everything else keeps the framework's V4 defaults.
class TaviLookAndFeel : public juce::LookAndFeel_V4
{
public:
    TaviLookAndFeel() = default;
    ~TaviLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviLookAndFeel)
};

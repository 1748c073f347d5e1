#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The widget kit's raised cream button: it takes its accent colour (property "nqAccentColour")
// while pressed or on, and writes its text in bold monospaced capitals.
class NQButtonLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NQButtonLookAndFeel() = default;
    ~NQButtonLookAndFeel() override = default;

    void drawButtonBackground (juce::Graphics& g, juce::Button& button,
                               const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted,
                               bool shouldDrawButtonAsDown) override;

    juce::Font getTextButtonFont (juce::TextButton& button, int buttonHeight) override;

    void drawButtonText (juce::Graphics& g, juce::TextButton& button,
                         bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NQButtonLookAndFeel)
};

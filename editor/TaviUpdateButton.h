#pragma once

// The editors' "Update Available" button. It draws like any text button of the editor's
// look-and-feel while its text fits on the look-and-feel's face. On a button too small for that
// (the Send editor at half size is 65 x 10 pixels, where the face would be 6 pixels high under a
// 10 pixel font) the gold face fills the whole button and the text is fitted onto it: its height
// limited to the face, squeezed sideways when it is too wide, and never shortened.

#include <juce_gui_basics/juce_gui_basics.h>

class TaviUpdateButton : public juce::TextButton
{
public:
    TaviUpdateButton();
    ~TaviUpdateButton() override;

    // Squeezing the text sideways stops here; narrower than this it would not be read.
    static constexpr float kMinimumHorizontalScale = 0.7f;

    // Where the gold face is drawn, in the button's own coordinates.
    juce::Rectangle<float> faceArea() const;

    // The glyphs that paint draws: the whole text, fitted onto the face.
    juce::GlyphArrangement textLayout() const;

    // The font before any sideways squeeze.
    juce::Font textFont() const;

    // True while the look-and-feel's own drawing shows the whole text on its face.
    bool fitsTheStandardFace() const;

    void paintButton (juce::Graphics& g, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviUpdateButton)
};

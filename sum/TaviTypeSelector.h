#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// A strip of four segments, one per reverb type (Room, Plate, Hall, Reflections), each with an
// icon and its name. A click selects the segment's type inside one change gesture. The selected
// segment is read from the parameter on every paint, so host changes show at the next repaint.
class TaviTypeSelector : public juce::Component
{
public:
    explicit TaviTypeSelector (juce::RangedAudioParameter* typeParameter);
    ~TaviTypeSelector() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

    static const char* const kLabels[4];

    // The segment that a click at x (component pixels) selects, clamped to the end segments.
    static int segmentAt (float x, int componentWidth) noexcept;

    // The outline that paint clips the segments to and strokes: the bounds less 1 pixel, with
    // rounded corners.
    juce::Path outline() const;

    // The glyphs of segment i's label as paint draws them: the name upper-cased, fitted into the
    // label area of the segment (squeezed, never shortened where the strip leaves room).
    juce::GlyphArrangement labelLayout (int i) const;

private:
    void drawIcon (juce::Graphics& g, int type, juce::Rectangle<float> area, bool selected);

    juce::RangedAudioParameter* typeParameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviTypeSelector)
};

// Two segments, Musical and Realism, for the reverb character. The editor builds one but never
// shows it: the character is reached through the host's own parameter interface.
class TaviCharacterSwitch : public juce::Component
{
public:
    explicit TaviCharacterSwitch (juce::RangedAudioParameter* characterParameter);
    ~TaviCharacterSwitch() override;

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    juce::RangedAudioParameter* characterParameter;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviCharacterSwitch)
};

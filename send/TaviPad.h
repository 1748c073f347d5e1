#pragma once

// The Send editor's distance/tilt pad: the source as a dot in a trapezoid seen in perspective,
// the near edge at the bottom and the far wall at the top. Up and down sets the Distance, across
// the trapezoid's row sets the Tilt. The pad keeps no position of its own: it paints the two
// parameters' current values and writes new ones from the mouse.
//
// The parameters may change from elsewhere (host automation, a preset): the editor calls
// followParameters on every refresh tick, which repaints the pad only when they did. A drag's two
// change gestures stay open until the mouse is released or, at the latest, until the pad goes
// away.
//
// All geometry is in design units on a 320 x 300 panel, scaled by width / 320.

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <utility>

class TaviPad : public juce::Component
{
public:
    TaviPad (juce::RangedAudioParameter* distance, juce::RangedAudioParameter* tilt);
    ~TaviPad() override;

    // Called after every position change made with the mouse.
    std::function<void()> onChange;

    static constexpr float designWidth = 320.0f;
    static constexpr float designHeight = 300.0f;

    // The left and right x of the row at normalised distance d (0 near, 1 far).
    std::pair<float, float> xRangeAt (float d) const noexcept { return { 18.0f + 96.0f * d, 302.0f - 96.0f * d }; }
    // The y of that row.
    float yAt (float d) const noexcept { return 276.0f - 252.0f * d; }

    // The source point in design units for normalised distance d and tilt t (0 left, 1 right).
    juce::Point<float> sourcePoint (float d, float t) const noexcept;

    // Sets both parameters from a position in the pad's own pixels, clamped to the trapezoid.
    void applyFromPosition (juce::Point<float> position);

    // "<distance text>  ·  <tilt text>", from the parameters' current value texts.
    juce::String readoutValueText() const;

    // Repaints when Distance or Tilt differ from what the pad last showed; otherwise nothing.
    void followParameters();

    void mouseDown (const juce::MouseEvent& e) override;
    void mouseDrag (const juce::MouseEvent& e) override;
    void mouseUp (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;

private:
    float scale() const noexcept;
    float distanceValue() const;
    float tiltValue() const;
    void endGestures();

    juce::RangedAudioParameter* distanceParameter;
    juce::RangedAudioParameter* tiltParameter;

    // The normalised values of the last repaint the pad asked for.
    float shownDistance, shownTilt;
    bool gesturesOpen = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviPad)
};

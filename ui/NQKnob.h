#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace nq
{
// The knobs' grain: a 96 x 96 ARGB image, built on first use from a fixed random seed, so every
// module builds the same one. Created once per module and freed when the module unloads.
const juce::Image& grainTexture();

// Sizes of the knob drawn into a drawing area, shared by the knob and the marker drawn on it.
struct KnobGeometry
{
    float size;         // the smaller side of the drawing area
    float centreX;
    float centreY;
    float track;        // stroke thickness of the track and value arcs
    float arcRadius;
    float bodyRadius;

    static KnobGeometry of (int x, int y, int width, int height) noexcept;

    // The point at the given angle (radians, clockwise from 12 o'clock) and radius.
    juce::Point<float> pointAt (float angle, float radius) const noexcept;
};
} // namespace nq

// The widget kit's knob: a faint track over the whole rotary range, a value arc in the knob's
// accent colour (property "nqAccentColour"; starting at the middle when "nqBipolar" is set), a
// dark textured body, a light needle and an accent dot.
class NQKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    NQKnobLookAndFeel() = default;
    ~NQKnobLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

    // Rotary vertical drag over a 300 degree sweep with stops, no text box, 180 px drag
    // sensitivity, scroll wheel on.
    static void configureSlider (juce::Slider& slider);

    // The knob as drawRotarySlider paints it; held says whether a mouse button is down on the
    // slider, which brightens the accent.
    static void drawKnob (juce::Graphics& g, int x, int y, int width, int height,
                          float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                          juce::Slider& slider, bool held);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NQKnobLookAndFeel)
};

// The knob of both editors: the kit's knob plus a recommendation marker on the track at the
// position held in the property "taviGhost".
class TaviKnobLookAndFeel : public NQKnobLookAndFeel
{
public:
    TaviKnobLookAndFeel() = default;
    ~TaviKnobLookAndFeel() override = default;

    void drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                           float sliderPos, float rotaryStartAngle, float rotaryEndAngle,
                           juce::Slider& slider) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviKnobLookAndFeel)
};

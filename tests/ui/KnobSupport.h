#pragma once

#include "UiTestSupport.h"

namespace uitest
{
// A knob as the editors build it: rotary vertical drag, no text box, range 0 to 1, the
// framework's default rotary angles, painted by the given look-and-feel.
template <typename LookAndFeel>
struct Knob
{
    LookAndFeel lookAndFeel;
    juce::Slider slider;

    explicit Knob (int size)
    {
        slider.setSliderStyle (juce::Slider::RotaryVerticalDrag);
        slider.setTextBoxStyle (juce::Slider::NoTextBox, true, 0, 0);
        slider.setRange (0.0, 1.0);
        slider.setSize (size, size);
        slider.setLookAndFeel (&lookAndFeel);
    }

    ~Knob() { slider.setLookAndFeel (nullptr); }

    juce::Image render (double position, juce::Colour background = juce::Colours::black)
    {
        slider.setValue (position, juce::dontSendNotification);
        return uitest::render (slider, background);
    }
};

// The kit knob's sizes, worked out here from its drawing rules.
struct KnobSizes
{
    float size, cx, cy, track, arcRadius, bodyRadius;

    explicit KnobSizes (int side)
    {
        size = static_cast<float> (side);
        cx = cy = size / 2.0f;
        track = 0.075f * size <= 2.0f ? 2.0f : 0.075f * size;
        arcRadius = size / 2.0f - track / 2.0f - 1.0f;
        bodyRadius = arcRadius - 0.9f * track;
    }

    juce::Point<float> at (float angleDegrees, float radius) const
    {
        return polar (cx, cy, degrees (angleDegrees), radius);
    }
};

// The framework's default sweep, in degrees clockwise from 12 o'clock: 144 degrees either side.
constexpr float kSweepStartDeg = -144.0f;
constexpr float kSweepDeg = 288.0f;

inline float knobAngleDeg (double position)
{
    return kSweepStartDeg + static_cast<float> (position) * kSweepDeg;
}

// Fraction of a pixel covered by something opaque drawn over `under`, judged on one channel.
inline float coverage (int drawn, int under, int full)
{
    if (full == under)
        return 0.0f;
    return static_cast<float> (drawn - under) / static_cast<float> (full - under);
}
} // namespace uitest

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Per-control settings of the widget kit, kept in a component's property set and read back by
// the look-and-feels on every paint.
namespace nq
{
// The identifiers are made on the heap when the module loads and never freed, so they stay valid
// for components destroyed during static destruction. One instance per module (inline), whose
// reference stays stored for the module's life, so leak checkers see them as still in use.

// int: a knob's or button's accent colour as 32-bit ARGB (stored as a signed int).
inline const juce::Identifier& kAccentColour = *new juce::Identifier ("nqAccentColour");

// bool: the knob's value arc starts at the middle of its range.
inline const juce::Identifier& kBipolar = *new juce::Identifier ("nqBipolar");

// Sets a component's accent colour, replacing any earlier one. Does not repaint.
inline void setAccentColour (juce::Component& component, juce::Colour colour)
{
    component.getProperties().set (kAccentColour, static_cast<int> (colour.getARGB()));
}

// The accent stored on a component, or the given fallback when the property is absent or void.
inline juce::Colour accentColourOf (const juce::Component& component, juce::Colour fallback)
{
    const auto& value = component.getProperties()[kAccentColour];
    if (value.isVoid())
        return fallback;
    return juce::Colour (static_cast<juce::uint32> (static_cast<int> (value)));
}
} // namespace nq

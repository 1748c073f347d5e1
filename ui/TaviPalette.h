#pragma once

#include <juce_graphics/juce_graphics.h>

// The palette shared by both editors and the Tavi look-and-feels. Every source unit that
// includes this header holds its own copy of the constants (const at namespace scope has
// internal linkage); the values are the same everywhere. All colours are opaque except
// kCreamDim.
namespace tavi
{
// Face, lightest to darkest; kFace3 is also the body of the level meter and the default knob.
const juce::Colour kFace    { 0xff362f7a };
const juce::Colour kFace2   { 0xff2a2461 };
const juce::Colour kFace3   { 0xff211c4d };

const juce::Colour kBezel   { 0xff1a1640 };
const juce::Colour kBezel2  { 0xff110e2b };
const juce::Colour kDisplay { 0xff0b0924 };

// The darkest and the lightest colour.
const juce::Colour kInk     { 0xff0a0820 };
const juce::Colour kCream   { 0xfff4ecd8 };
const juce::Colour kCreamDim = kCream.withAlpha (0.78f);

// Accent families: base, lighter (Hi) and darker (Lo).
const juce::Colour kBrass   { 0xffe8b54a };
const juce::Colour kBrassHi { 0xfff4cf7a };
const juce::Colour kBrassLo { 0xffd49e2e };

const juce::Colour kPink    { 0xffec6a9c };
const juce::Colour kPinkHi  { 0xfff59ec0 };
const juce::Colour kPinkLo  { 0xffd44d80 };

const juce::Colour kTeal    { 0xff7fd1c2 };
const juce::Colour kTealHi  { 0xffb8ebe0 };
const juce::Colour kTealLo  { 0xff4fa89a };

const juce::Colour kGold    { 0xfff0c863 };

const juce::Colour kViolet   { 0xffa793f5 };
const juce::Colour kVioletHi { 0xffcabdfb };
const juce::Colour kVioletLo { 0xff8069e0 };

// Component properties that only the Tavi look-and-feels read. Readers make an identifier from
// the literal at each use.
//   "taviGhost": double, normalised 0..1 position of a recommendation marker; negative or absent
//                means no marker.
//   "taviCap":   int accent index of the default rotary knob's cap (absent: brass).
inline constexpr const char* kGhostProperty = "taviGhost";
inline constexpr const char* kCapProperty   = "taviCap";

// Accent index: 0 brass, 1 pink, 2 violet, any other value teal.
inline juce::Colour accentBase (int index) noexcept
{
    switch (index)
    {
        case 0:  return kBrass;
        case 1:  return kPink;
        case 2:  return kViolet;
        default: return kTeal;
    }
}
} // namespace tavi

/*
 * Draws and handles two segmented controls bound to host parameters: a four-way strip for the
 * reverb type and a two-way switch for character. A click maps its x position to a segment, writes
 * the matching normalised value inside one change gesture, then repaints. Painting reads the
 * parameter back and rounds it to choose the highlighted segment, so the drawing follows the
 * parameter, not a stored index. The type strip clips its fills, dividers, icons and labels to its
 * rounded outline, then strokes that outline on top.
 */
#include "TaviTypeSelector.h"

#include <TaviFonts.h>
#include <TaviPalette.h>

namespace
{
// Unselected segments: dark blue-green at 40 % alpha.
const juce::Colour kSegmentOff { 0x66081820 };

constexpr float kCornerSize = 9.0f;

// The rounded corners of the strip cut into the outer ends of the first and last labels; those
// two label areas keep this far from the strip's ends.
constexpr int kEndLabelInset = 4;

// Wrapping the single write in begin and end gestures lets the host record it as one discrete
// change rather than an open-ended drag.
void writeWithGesture (juce::RangedAudioParameter& parameter, float normalisedValue)
{
    parameter.beginChangeGesture();
    parameter.setValueNotifyingHost (normalisedValue);
    parameter.endChangeGesture();
}
} // namespace

const char* const TaviTypeSelector::kLabels[4] = { "Room", "Plate", "Hall", "Reflections" };

TaviTypeSelector::TaviTypeSelector (juce::RangedAudioParameter* parameter) : typeParameter (parameter) {}

TaviTypeSelector::~TaviTypeSelector() = default;

int TaviTypeSelector::segmentAt (float x, int componentWidth) noexcept
{
    // Each segment is a quarter of the width; a zero, negative or NaN width fails the test below
    // and yields segment 0 instead of dividing by it.
    const float segment = 0.25f * static_cast<float> (componentWidth);
    if (! (segment > 0.0f))
        return 0;
    // Truncation toward zero; clicks outside either end still pick the nearest end segment.
    const float index = x / segment;
    if (! (index > 0.0f))
        return 0;
    // For example, width 200 makes segments 50 wide: x 130 gives index 2.6, truncated to 2; x 170
    // gives 3.4, clamped to 3.
    return index >= 3.0f ? 3 : static_cast<int> (index);
}

void TaviTypeSelector::mouseDown (const juce::MouseEvent& e)
{
    const int index = segmentAt (e.position.x, getWidth());
    // Indices 0..3 become 0, 1/3, 2/3 and 1, which paint turns back into an index by multiplying
    // by 3 and rounding.
    writeWithGesture (*typeParameter, static_cast<float> (index) / 3.0f);
    repaint();
}

juce::Path TaviTypeSelector::outline() const
{
    const auto b = getLocalBounds().toFloat();
    juce::Path path;
    // The one-pixel inset on every side keeps most of the 2.5-pixel stroke inside the bounds; jmax
    // stops a tiny component from producing a negative size.
    path.addRoundedRectangle (b.getX() + 1.0f, b.getY() + 1.0f, juce::jmax (0.0f, b.getWidth() - 2.0f),
                              juce::jmax (0.0f, b.getHeight() - 2.0f), kCornerSize);
    return path;
}

juce::GlyphArrangement TaviTypeSelector::labelLayout (int i) const
{
    const auto b = getLocalBounds().toFloat();
    const float y = b.getY(), h = b.getHeight();
    const float segW = 0.25f * b.getWidth();
    const float segmentX = b.getX() + static_cast<float> (i) * segW;

    // The label band starts 32 % of the height above the bottom and is 30 % tall; with h = 100 it
    // spans y 68 to 98.
    juce::Rectangle<int> area (juce::roundToInt (segmentX), juce::roundToInt ((y + h) - 0.32f * h),
                               juce::roundToInt (segW), juce::roundToInt (juce::jmax (0.0f, 0.3f * h)));
    if (i == 0)
        area.removeFromLeft (kEndLabelInset);
    if (i == 3)
        area.removeFromRight (kEndLabelInset);

    juce::GlyphArrangement glyphs;
    // Font height is 24 % of the component height, held within 11..16; the text stays on one line
    // and may be squeezed to 72 % of its width before it is shortened.
    glyphs.addFittedText (tavi::makeFont (juce::jlimit (11.0f, 16.0f, 0.24f * h), juce::Font::bold),
                          juce::String (kLabels[i]).toUpperCase(),
                          static_cast<float> (area.getX()), static_cast<float> (area.getY()),
                          static_cast<float> (area.getWidth()), static_cast<float> (area.getHeight()),
                          juce::Justification::centred, 1, 0.72f);
    return glyphs;
}

void TaviTypeSelector::paint (juce::Graphics& g)
{
    using namespace tavi;
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), h = b.getHeight();

    // Rounding picks the nearest segment, so an in-between value such as 0.4 (1.2 times 3) still
    // highlights exactly one segment, here Plate.
    const int sel = juce::roundToInt (typeParameter->getValue() * 3.0f);
    const float segW = 0.25f * b.getWidth();
    const auto strip = outline();

    {
        // The saved state drops the clip at the end of this scope, so the outline stroke below is
        // not cut by its own path.
        juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (strip);

        for (int i = 0; i < 4; ++i)
        {
            const juce::Rectangle<float> segment (x + static_cast<float> (i) * segW, y, segW, h);
            const bool selected = (sel == i);

            g.setColour (selected ? kViolet : kSegmentOff);
            g.fillRect (segment);

            // Only the first three segments draw a divider on their right edge; the last edge is
            // covered by the outline.
            if (i != 3)
            {
                g.setColour (kInk);
                g.drawLine (segment.getX() + segW, y, segment.getX() + segW, y + h, 2.0f);
            }

            // The icon fills the top 55 % of the segment, above the label band.
            drawIcon (g, i, { segment.getX(), y, segW, juce::jmax (0.0f, 0.55f * h) }, selected);

            g.setColour (selected ? kInk : kCreamDim);
            labelLayout (i).draw (g);
        }
    }

    g.setColour (kInk);
    g.strokePath (strip, juce::PathStrokeType (2.5f));
}

void TaviTypeSelector::drawIcon (juce::Graphics& g, int type, juce::Rectangle<float> area, bool selected)
{
    g.setColour (selected ? tavi::kInk : tavi::kCream);

    // The icon is a square 62 % of the area's shorter side, centred by ix and iy.
    const float s = 0.62f * juce::jmin (area.getWidth(), area.getHeight());
    const float hs = s / 2.0f;
    const float ix = area.getX() + area.getWidth() / 2.0f - hs;
    const float iy = area.getY() + area.getHeight() / 2.0f - hs;

    switch (type)
    {
        case 0: // Room: a square
            g.drawRoundedRectangle (ix, iy, s, s, 1.5f, 2.4f);
            break;

        case 1: // Plate: a flat ellipse
            g.drawEllipse (ix - 0.1f * s, iy + 0.05f * s, juce::jmax (0.0f, 1.2f * s), juce::jmax (0.0f, 0.9f * s), 2.4f);
            break;

        case 2: // Hall: an arch
        {
            juce::Path arch;
            arch.startNewSubPath (ix, iy + s);
            arch.lineTo (ix, iy + hs);
            // In JUCE's angles, clockwise from twelve o'clock, the arc runs from nine o'clock over
            // the top to three o'clock; passing false joins it to the line ending at the left
            // middle.
            arch.addArc (ix, iy, s, s, -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, false);
            arch.lineTo (ix + s, iy + s);
            g.strokePath (arch, juce::PathStrokeType (2.4f));
            break;
        }

        // Index 3, and any index outside 0..2, draws this icon.
        default: // Reflections: a rising diagonal of dots
            for (auto c : { juce::Point<float> (ix, iy + s), juce::Point<float> (ix + hs, iy + hs), juce::Point<float> (ix + s, iy) })
                g.fillEllipse (c.x - 2.2f, c.y - 2.2f, 4.4f, 4.4f);
            break;
    }
}

//==============================================================================
TaviCharacterSwitch::TaviCharacterSwitch (juce::RangedAudioParameter* parameter) : characterParameter (parameter) {}

TaviCharacterSwitch::~TaviCharacterSwitch() = default;

void TaviCharacterSwitch::mouseDown (const juce::MouseEvent& e)
{
    // The left half writes 0 and the right half writes 1; a click exactly at the midpoint counts
    // as the right half.
    const float value = e.position.x >= 0.5f * static_cast<float> (getWidth()) ? 1.0f : 0.0f;
    writeWithGesture (*characterParameter, value);
    repaint();
}

void TaviCharacterSwitch::paint (juce::Graphics& g)
{
    using namespace tavi;
    const auto b = getLocalBounds().toFloat();
    const float x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    // Rounding shows Realism for any normalised value of 0.5 or more.
    const int sel = juce::roundToInt (characterParameter->getValue());
    const float hw = 0.5f * w;
    const char* const labels[2] = { "Musical", "Realism" };

    for (int i = 0; i < 2; ++i)
    {
        const juce::Rectangle<float> segment (x + static_cast<float> (i) * hw, y, hw, h);
        const bool selected = (sel == i);

        g.setColour (selected ? kPink : kSegmentOff);
        g.fillRect (segment);

        if (i == 0)
        {
            g.setColour (kInk);
            g.drawLine (segment.getX() + hw, y, segment.getX() + hw, y + h, 2.0f);
        }

        g.setFont (tavi::makeFont (13.0f, juce::Font::bold));
        g.setColour (selected ? kInk : kCream);
        g.drawText (juce::String (labels[i]).toUpperCase(), segment, juce::Justification::centred, false);
    }

    g.setColour (kInk);
    g.drawRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f), 9.0f, 2.5f);
}

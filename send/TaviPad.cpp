/*
 * Maps mouse positions to the Distance and Tilt parameters through the header's trapezoid
 * geometry, and paints the room, listener and source from the parameters' current values. Mouse
 * down opens a change gesture on both parameters, drags write new values through
 * applyFromPosition, and mouse up or destruction ends them; gesturesOpen keeps each begin paired
 * with one end. shownDistance and shownTilt hold what was last painted, so followParameters
 * repaints only when a value moved.
 */
#include "TaviPad.h"

#include <TaviFonts.h>
#include <TaviPalette.h>

#include <algorithm>

namespace
{
// Must equal the constants in yAt (the near edge's y and the height up to the far wall), or
// applyFromPosition no longer inverts yAt.
constexpr float kNearY = 276.0f;
constexpr float kRoomDepth = 252.0f;

// Strokes the straight line as a two-entry pattern of one dash and one gap, then fills that
// outline.
void fillDashedLine (juce::Graphics& g, juce::Point<float> from, juce::Point<float> to,
                     float dash, float gap, float width)
{
    juce::Path line;
    line.startNewSubPath (from);
    line.lineTo (to);
    const float pattern[] = { dash, gap };
    juce::Path dashed;
    juce::PathStrokeType (width).createDashedStroke (dashed, line, pattern, 2);
    g.fillPath (dashed);
}
} // namespace

// The shown values read the parameters, which are declared before them, so both pointers are
// already set here.
TaviPad::TaviPad (juce::RangedAudioParameter* distance, juce::RangedAudioParameter* tilt)
    : distanceParameter (distance), tiltParameter (tilt),
      shownDistance (distanceValue()), shownTilt (tiltValue())
{
}

TaviPad::~TaviPad()
{
    // Closing the editor in the middle of a drag must not leave the host waiting for the end.
    endGestures();
    onChange = nullptr;
}

// A missing Distance reads as 0 (near edge) and a missing Tilt as 0.5 (middle of the row).
float TaviPad::distanceValue() const { return distanceParameter != nullptr ? distanceParameter->getValue() : 0.0f; }
float TaviPad::tiltValue() const { return tiltParameter != nullptr ? tiltParameter->getValue() : 0.5f; }

void TaviPad::followParameters()
{
    const float d = distanceValue(), t = tiltValue();
    if (d == shownDistance && t == shownTilt)
        return;
    shownDistance = d;
    shownTilt = t;
    repaint();
}

void TaviPad::endGestures()
{
    // Guards against ending the gestures twice, as when mouseUp runs and the destructor follows.
    if (! gesturesOpen)
        return;
    gesturesOpen = false;
    if (distanceParameter != nullptr)
        distanceParameter->endChangeGesture();
    if (tiltParameter != nullptr)
        tiltParameter->endChangeGesture();
}

float TaviPad::scale() const noexcept
{
    const auto width = static_cast<float> (getWidth());
    // Before the pad is laid out its width is 0; returning 1 keeps applyFromPosition from dividing
    // by zero. A width of 640 gives 2.
    return width < 1.0f ? 1.0f : width / designWidth;
}

juce::Point<float> TaviPad::sourcePoint (float d, float t) const noexcept
{
    // Example: d 0.5, t 0.25 gives left 66 and right 254, so x is 66 + 0.25 × 188 = 113 and y is
    // 150.
    const auto [left, right] = xRangeAt (d);
    return { left + t * (right - left), yAt (d) };
}

void TaviPad::applyFromPosition (juce::Point<float> position)
{
    const float s = scale();
    const float px = position.x / s;
    const float py = position.y / s;

    // Example at scale 1: py 150 gives d = 126 / 252 = 0.5. Clicks above the far wall clamp to 1
    // and below the near edge to 0.
    float d = (kNearY - py) / kRoomDepth;
    d = std::clamp (d, 0.0f, 1.0f);
    const auto [left, right] = xRangeAt (d);
    // The row is 284 − 192·d wide, at least 92 at the far wall, so the division never meets zero.
    const float t = std::clamp ((px - left) / (right - left), 0.0f, 1.0f);

    if (distanceParameter != nullptr)
        distanceParameter->setValueNotifyingHost (d);
    if (tiltParameter != nullptr)
        tiltParameter->setValueNotifyingHost (t);

    if (onChange)
        onChange();
    // Takes back what the parameters now report, so the next followParameters finds no difference
    // and does not repaint again.
    shownDistance = distanceValue();
    shownTilt = tiltValue();
    repaint();
}

juce::String TaviPad::readoutValueText() const
{
    const juce::String separator = juce::String ("  ") + juce::String::charToString (static_cast<juce::juce_wchar> (0x00B7)) + "  ";
    // A missing parameter leaves its side of the separator empty.
    const auto distanceText = distanceParameter != nullptr ? distanceParameter->getCurrentValueAsText() : juce::String();
    const auto tiltText = tiltParameter != nullptr ? tiltParameter->getCurrentValueAsText() : juce::String();
    return distanceText + separator + tiltText;
}

void TaviPad::mouseDown (const juce::MouseEvent& e)
{
    // A second mouseDown without a mouseUp between them opens no second pair of gestures.
    if (! gesturesOpen)
    {
        gesturesOpen = true;
        if (distanceParameter != nullptr)
            distanceParameter->beginChangeGesture();
        if (tiltParameter != nullptr)
            tiltParameter->beginChangeGesture();
    }
    applyFromPosition (e.position);
}

void TaviPad::mouseDrag (const juce::MouseEvent& e)
{
    applyFromPosition (e.position);
}

void TaviPad::mouseUp (const juce::MouseEvent&)
{
    endGestures();
}

void TaviPad::paint (juce::Graphics& g)
{
    using namespace tavi;
    // Everything below is drawn in design units; scaling by width / 320 also sets the drawn
    // height.
    g.addTransform (juce::AffineTransform::scale (scale()));

    // Panel and frame.
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff241f5c), 160.0f, 300.0f, kDisplay, 160.0f, 0.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, 320.0f, 300.0f, 12.0f);
    g.setColour (kInk);
    g.drawRoundedRectangle (1.5f, 1.5f, 317.0f, 297.0f, 12.0f, 3.0f);

    // Room outline: near edge at the bottom, far wall at the top.
    juce::Path room;
    // These corners are xRangeAt and yAt at d 0 and d 1: 18 + 96 = 114, 302 − 96 = 206, 276 − 252
    // = 24.
    room.startNewSubPath (18.0f, 276.0f);
    room.lineTo (114.0f, 24.0f);
    room.lineTo (206.0f, 24.0f);
    room.lineTo (302.0f, 276.0f);
    room.closeSubPath();
    g.setColour (kViolet.withAlpha (0.3f));
    g.strokePath (room, juce::PathStrokeType (2.0f));

    g.setColour (kCream.withAlpha (0.18f));
    // x 160 is the middle of every row, since left + right is always 320: the line of Tilt 0.5.
    fillDashedLine (g, { 160.0f, 276.0f }, { 160.0f, 24.0f }, 3.0f, 5.0f, 1.5f);

    g.setColour (kTeal.withAlpha (0.18f));
    // Depth guides at four fixed distances, each spanning its row's full width.
    for (const float d : { 0.18f, 0.40f, 0.62f, 0.84f })
    {
        const auto [left, right] = xRangeAt (d);
        g.drawLine (left, yAt (d), right, yAt (d), 1.5f);
    }

    // Reads the parameters directly rather than shownDistance and shownTilt, so a paint always
    // shows the latest values.
    const auto source = sourcePoint (distanceValue(), tiltValue());

    g.setColour (kPink.withAlpha (0.35f));
    fillDashedLine (g, { 160.0f, 276.0f }, source, 4.0f, 5.0f, 1.5f);

    // Listener at the middle of the near edge.
    g.setColour (kDisplay);
    // Centred on (160, 276), the middle of the near edge, where the dashed source line starts.
    g.fillEllipse (151.0f, 267.0f, 18.0f, 18.0f);
    g.setColour (kCream);
    g.drawEllipse (151.0f, 267.0f, 18.0f, 18.0f, 2.0f);

    // Source and its halo.
    g.setColour (kPink);
    // An 18-unit dot would hide under this 22-unit source dot; the 40-unit ring is its halo.
    g.fillEllipse (source.x - 11.0f, source.y - 11.0f, 22.0f, 22.0f);
    g.setColour (kInk);
    g.drawEllipse (source.x - 11.0f, source.y - 11.0f, 22.0f, 22.0f, 2.5f);
    g.setColour (kPink.withAlpha (0.35f));
    g.drawEllipse (source.x - 20.0f, source.y - 20.0f, 40.0f, 40.0f, 1.5f);

    g.setFont (makeFont (15.5f, juce::Font::bold));
    g.setColour (kCreamDim);
    g.drawText ("FACE", juce::Rectangle<float> (10.0f, 8.0f, 100.0f, 16.0f), juce::Justification::centredLeft, false);
    g.setColour (kViolet);
    g.drawText ("FAR WALL", juce::Rectangle<float> (210.0f, 8.0f, 100.0f, 16.0f), juce::Justification::centredRight, false);
    g.setColour (kCreamDim);
    g.drawText ("L", juce::Rectangle<float> (10.0f, 278.0f, 40.0f, 16.0f), juce::Justification::centredLeft, false);
    g.drawText ("R", juce::Rectangle<float> (280.0f, 278.0f, 40.0f, 16.0f), juce::Justification::centredRight, false);
}

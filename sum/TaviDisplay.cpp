/*
 * Paints an illustrative reverb room from the host parameters in a fixed kDesignWidth by
 * kDesignHeight space, which is scaled to the component's width. Each paint first reads the
 * parameters into a Scene through currentScene. It then draws the layers back to front:
 * background, perspective lines, depth guides, decay tail, width arcs, room, send, listener and
 * text. Every depth-dependent shape goes through crossSection, and the static label and area
 * helpers work from the same numbers paint uses.
 */
#include "TaviDisplay.h"

#include <TaviFonts.h>
#include <TaviPalette.h>

namespace
{
// The listener stands at the bottom centre of the front frame: crossSection's centre x is 886 for
// every depth, and 570 is the front frame's floor.
constexpr float kListenerX = 886.0f;
constexpr float kListenerY = 570.0f;

// The depth scale's labels start this far right of the floor's centre line, past the listener's
// ears and the send dot, which sit on that line.
constexpr float kDepthLabelOffset = 18.0f;

constexpr float kLegendLabelWidth = 150.0f;
constexpr float kTextHeight = 15.0f;

juce::Font boldFont (float height) { return tavi::makeFont (height, juce::Font::bold); }

// A missing parameter reads as 0, so that setting is drawn at its minimum instead of being read
// through a null pointer.
float normalised (const juce::RangedAudioParameter* p) { return p != nullptr ? p->getValue() : 0.0f; }
} // namespace

TaviDisplay::TaviDisplay (juce::RangedAudioParameter* type, juce::RangedAudioParameter* character,
                          juce::RangedAudioParameter* decay, juce::RangedAudioParameter* damping,
                          juce::RangedAudioParameter* width, juce::RangedAudioParameter* maxPreDelay)
    : typeParameter (type), characterParameter (character), decayParameter (decay),
      dampingParameter (damping), widthParameter (width), maxPreDelayParameter (maxPreDelay)
{
}

TaviDisplay::~TaviDisplay() = default;

// Both sides move inward together, so the centre x stays at 886 while the floor rises 286 and the
// ceiling drops 214 per unit of w. Worked: w = 0 gives (36, 70)-(1736, 570), w = 0.5 gives (461,
// 177)-(1311, 427), and w = 1 collapses to the point (886, 284).
juce::Rectangle<float> TaviDisplay::crossSection (float w) noexcept
{
    return juce::Rectangle<float>::leftTopRightBottom (36.0f + 850.0f * w, 70.0f + 214.0f * w,
                                                       1736.0f - 850.0f * w, 570.0f - 286.0f * w);
}

int TaviDisplay::Scene::tailFrameCount() const noexcept
{
    // Gives one frame per fifth of the decay, plus one, rounded: decay 0 gives 1 frame, 0.4 gives
    // 3 and 1 gives 6. jmax keeps at least one.
    return juce::jmax (1, juce::roundToInt (5.0f * decay + 1.0f));
}

float TaviDisplay::Scene::widthArcRadius (int arc) const noexcept
{
    // The three arcs divide the outer radius into thirds. Width 1 gives an outer radius of 190 and
    // radii 63.3, 126.7 and 190; width 0 gives 13.3, 26.7 and 40.
    const float outer = 150.0f * width + 40.0f;
    return static_cast<float> (arc + 1) / 3.0f * outer;
}

juce::Point<float> TaviDisplay::Scene::sendPoint() const noexcept
{
    // The dot sits on the floor's centre line, a fifth of the way to the back wall. roomDepth 0.62
    // gives ds = 0.124 and the point (886, 534.5).
    const float ds = 0.2f * roomDepth;
    return { crossSection (ds).getCentreX(), kListenerY - 286.0f * ds };
}

std::array<TaviDisplay::Label, 4> TaviDisplay::legendLabels()
{
    const char* const texts[] = { "Room depth", "Width", "Decay tail", "Send (illustrative)" };
    std::array<Label, 4> labels;
    float x = 16.0f;
    for (size_t i = 0; i < labels.size(); ++i)
    {
        const auto text = juce::String (texts[i]).toUpperCase();
        // A label wider than its usual box gets the room it needs; the next entry is far enough.
        const float width = juce::jmax (kLegendLabelWidth, std::ceil (boldFont (kTextHeight).getStringWidthFloat (text)) + 1.0f);
        labels[i] = { text, { x + 20.0f, 8.0f, width, 24.0f }, kTextHeight, juce::Justification::centredLeft };
        x += 172.0f;
    }
    return labels;
}

std::array<TaviDisplay::Label, 5> TaviDisplay::depthScaleLabels (const Scene& scene)
{
    std::array<Label, 5> labels;
    const float fractions[] = { 0.0f, 0.25f, 0.5f, 0.75f, 1.0f };
    for (size_t i = 0; i < labels.size(); ++i)
    {
        // Each label marks a quarter of the room's own depth, not of the whole perspective, and
        // its text is the same quarter of maxDistanceFeet. With 100 ft the labels read 0, 25, 50,
        // 75 and 100 ft, each placed 4 below the floor line at its depth.
        const float w = scene.roomDepth * fractions[i];
        const float cx = crossSection (w).getCentreX();
        labels[i] = { juce::String (juce::roundToInt (fractions[i] * static_cast<float> (scene.maxDistanceFeet))) + " ft",
                      { cx + kDepthLabelOffset, kListenerY - 286.0f * w + 4.0f, 80.0f, 18.0f },
                      kTextHeight, juce::Justification::centredLeft };
    }
    return labels;
}

juce::Rectangle<float> TaviDisplay::listenerArea() noexcept
{
    return { 871.0f, 558.0f, 30.0f, 24.0f }; // the head and both ears
}

juce::Rectangle<float> TaviDisplay::sendDotArea (const Scene& scene) noexcept
{
    const auto p = scene.sendPoint();
    return { p.x - 7.0f, p.y - 7.0f, 14.0f, 14.0f };
}

TaviDisplay::Scene TaviDisplay::currentScene() const
{
    Scene scene;
    // The normalised type maps to the nearest of four steps, so 0.7 gives 2.1 and index 2. jlimit
    // keeps the result a valid index into kTypeTint and kTypeLabel.
    scene.typeIndex = juce::jlimit (0, 3, juce::roundToInt (3.0f * normalised (typeParameter)));
    scene.decay = normalised (decayParameter);
    scene.damping = normalised (dampingParameter);
    scene.width = normalised (widthParameter);

    const float preDelay = normalised (maxPreDelayParameter);
    scene.preDelayMs = maxPreDelayParameter != nullptr ? maxPreDelayParameter->convertFrom0to1 (preDelay) : 0.0f;
    // The back wall goes from 0.34 to 0.9 of the way to the vanishing point: normalised 0 gives
    // 0.34, 0.5 gives 0.62 and 1 gives 0.9.
    scene.roomDepth = 0.34f + (0.9f - 0.34f) * preDelay;
    // Feet are the pre-delay in milliseconds times 1.1253, rounded: 100 ms gives 112.53, shown as
    // 113 ft.
    scene.maxDistanceFeet = juce::roundToInt (scene.preDelayMs * 1.1253f);
    return scene;
}

void TaviDisplay::paint (juce::Graphics& g)
{
    using namespace tavi;

    // A component 886 pixels wide gives s = 0.5. A zero width leaves the scale at 1 instead of 0.
    const float s = getWidth() > 0 ? static_cast<float> (getWidth()) / kDesignWidth : 1.0f;
    g.addTransform (juce::AffineTransform::scale (s));

    const auto scene = currentScene();
    const float D = scene.roomDepth;
    const int F = scene.maxDistanceFeet;

    // Background, tinted by the reverb type, and border.
    g.setGradientFill (juce::ColourGradient (tavisum::kTypeTint[(size_t) scene.typeIndex], kListenerX, 0.0f,
                                             kDisplay, kListenerX, 0.6f * kDesignHeight, false));
    g.fillRoundedRectangle (0.0f, 0.0f, kDesignWidth, kDesignHeight, 12.0f);
    g.setColour (kInk);
    g.drawRoundedRectangle (1.5f, 1.5f, 1769.0f, 707.0f, 12.0f, 3.0f);

    // Perspective edges from the front frame's corners to the vanishing point.
    const auto vanishing = crossSection (1.0f).getTopLeft();
    g.setColour (kViolet.withAlpha (0.22f));
    for (auto corner : { juce::Point<float> (36.0f, 70.0f), juce::Point<float> (1736.0f, 70.0f),
                         juce::Point<float> (36.0f, 570.0f), juce::Point<float> (1736.0f, 570.0f) })
        g.drawLine ({ corner, vanishing }, 1.5f);

    g.setColour (kCream.withAlpha (0.34f));
    g.drawRect (juce::Rectangle<float> (36.0f, 70.0f, 1700.0f, 500.0f), 2.0f);

    // Depth guides inside the room.
    g.setColour (kTeal.withAlpha (0.26f));
    for (float fraction : { 0.25f, 0.5f, 0.75f })
        g.drawRect (crossSection (fraction * D), 1.5f);

    // Decay tail: frames behind the room, the nearest the most opaque.
    const int count = scene.tailFrameCount();
    const auto tailColour = scene.tailIsBrass() ? kBrass : kTeal;
    for (int i = 0; i < count; ++i)
    {
        // Frames spread evenly behind the back wall over 90% of the remaining depth and never
        // reach the vanishing point. D = 0.62 with count 3 gives w = 0.7055, 0.791 and 0.8765.
        const float w = D + 0.9f * (1.0f - D) * static_cast<float> (i + 1) / static_cast<float> (count + 1);
        // Opacity starts at 0.3 and falls by 0.3 / count per frame, so it never reaches zero; with
        // 3 frames it is 0.3, 0.2 and 0.1.
        g.setColour (tailColour.withAlpha (0.3f * (1.0f - static_cast<float> (i) / static_cast<float> (count))));
        g.drawRect (crossSection (w), 2.0f);
    }

    // Width arcs: upper halves of flat ellipses round the listener.
    for (int j = 0; j < 3; ++j)
    {
        const float r = scene.widthArcRadius (j);
        juce::Path arc;
        // The ellipse is centred on the listener, 2r wide and 0.84r high. Path angles run
        // clockwise from twelve o'clock, so the span from -halfPi to halfPi is the upper half.
        arc.addArc (kListenerX - r, kListenerY - 0.42f * r, 2.0f * r, 0.84f * r,
                    -juce::MathConstants<float>::halfPi, juce::MathConstants<float>::halfPi, true);
        g.setColour (kPink.withAlpha (0.5f - 0.12f * static_cast<float> (j)));
        g.strokePath (arc, juce::PathStrokeType (2.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
    }

    // The room.
    const auto room = crossSection (D);
    g.setColour (kViolet.withAlpha (0.08f));
    g.fillRect (room);
    g.setColour (kViolet);
    g.drawRect (room, 3.0f);

    // A send: dashed line from the listener to a dot inside the room.
    const auto p = scene.sendPoint();
    {
        juce::Path line;
        line.startNewSubPath (kListenerX, kListenerY);
        line.lineTo (p);
        juce::Path dashed;
        const float dashes[] = { 4.0f, 5.0f };
        // Dashes are 4 units long with gaps of 5. The result is filled rather than stroked,
        // because createDashedStroke returns the outline of the stroke.
        juce::PathStrokeType (1.5f).createDashedStroke (dashed, line, dashes, 2);
        g.setColour (kCream.withAlpha (0.28f));
        g.fillPath (dashed);
    }
    const auto dot = sendDotArea (scene);
    g.setColour (kBrass);
    g.fillEllipse (dot);
    g.setColour (kInk);
    g.drawEllipse (dot, 2.0f);

    // The listener, with ears.
    const juce::Rectangle<float> head (874.0f, 558.0f, 24.0f, 24.0f);
    g.setColour (kDisplay);
    g.fillEllipse (head);
    g.setColour (kCream);
    g.drawEllipse (head, 2.5f);
    g.fillRoundedRectangle (871.0f, 566.0f, 5.0f, 8.0f, 2.0f);
    g.fillRoundedRectangle (896.0f, 566.0f, 5.0f, 8.0f, 2.0f);

    auto drawLabel = [&g] (const Label& label)
    {
        g.setFont (boldFont (label.fontHeight));
        g.drawText (label.text, label.area, label.justification, false);
    };

    // Depth scale in feet beside the floor's centre line.
    g.setColour (kCream.withAlpha (0.78f));
    for (const auto& label : depthScaleLabels (scene))
        drawLabel (label);

    // Legend.
    {
        const juce::Colour swatches[] = { kViolet, kPink, kTeal, kBrass };
        const auto labels = legendLabels();
        for (size_t i = 0; i < labels.size(); ++i)
        {
            g.setColour (swatches[i]);
            g.fillRoundedRectangle (labels[i].area.getX() - 20.0f, 18.0f, 14.0f, 4.0f, 2.0f);
            g.setColour (kCreamDim);
            drawLabel (labels[i]);
        }
    }

    // Type badge.
    {
        const juce::Rectangle<float> badge (1646.0f, 10.0f, 110.0f, 28.0f);
        g.setColour (kViolet);
        g.fillRoundedRectangle (badge, 6.0f);
        g.setColour (kInk);
        g.drawRoundedRectangle (badge, 6.0f, 2.0f);
        g.setFont (boldFont (14.0f));
        // currentScene limits typeIndex to 0..3, so it fits both four-entry tables.
        g.drawText (tavisum::kTypeLabel[(size_t) scene.typeIndex], badge, juce::Justification::centred, false);
    }

    // Room depth box.
    {
        const juce::Rectangle<float> box (746.0f, 636.0f, 280.0f, 58.0f);
        g.setColour (kDisplay.withAlpha ((juce::uint8) 0xb8));
        g.fillRoundedRectangle (box, 10.0f);
        g.setColour (kViolet.withAlpha (0.25f));
        g.drawRoundedRectangle (box, 10.0f, 1.5f);
        g.setFont (boldFont (15.0f));
        g.setColour (kCreamDim);
        g.drawText ("ROOM DEPTH", juce::Rectangle<float> (746.0f, 640.0f, 280.0f, 18.0f), juce::Justification::centred, false);
        g.setFont (boldFont (36.0f));
        g.setColour (kViolet);
        g.drawText (juce::String (F) + " ft", juce::Rectangle<float> (746.0f, 656.0f, 280.0f, 38.0f),
                    juce::Justification::centred, false);
    }
}

#include "TaviLevelMeter.h"

#include "TaviPalette.h"

namespace
{
constexpr double kPeakFallDbPerMs = 0.03;

// The drawn part of the scale for a level, or a negative value when nothing is drawn.
float drawnFraction (float db) noexcept
{
    const float f = TaviLevelMeter::scaleFraction (db);
    if (f < 0.0f || f <= 0.001f)
        return -1.0f;
    return juce::jmin (f, 1.0f);
}
} // namespace

void TaviLevelMeter::setLevelDb (float newLevelDb)
{
    setLevelDb (newLevelDb, juce::Time::getMillisecondCounterHiRes());
}

void TaviLevelMeter::setLevelDb (float newLevelDb, double nowMs)
{
    const double elapsed = lastUpdateMs > 0.0 ? nowMs - lastUpdateMs : 0.0;
    lastUpdateMs = nowMs;
    levelDb = newLevelDb;

    if (newLevelDb >= peakDb)
        peakDb = newLevelDb;
    else
        peakDb = juce::jmax (peakDb - static_cast<float> (kPeakFallDbPerMs * elapsed), newLevelDb);

    repaint();
}

void TaviLevelMeter::paint (juce::Graphics& g)
{
    const auto bounds = getLocalBounds().toFloat();
    const float x = bounds.getX(), y = bounds.getY(), w = bounds.getWidth(), h = bounds.getHeight();

    g.setColour (tavi::kFace3);
    g.fillRoundedRectangle (bounds, 3.0f);

    g.setColour (juce::Colours::black.withAlpha (0.45f));
    g.drawRoundedRectangle (x + 1.0f, y + 1.0f, juce::jmax (0.0f, w - 2.0f), juce::jmax (0.0f, h - 2.0f),
                            3.0f, 1.5f);

    // Bar. Its gradient spans the whole meter, so each point's colour depends only on its place
    // on the scale. A level so low that the bar would end at or before its start draws nothing.
    const float f = drawnFraction (levelDb);
    if (f > 0.0f)
    {
        const float innerW = juce::jmax (0.0f, w - 4.0f);
        const float innerH = juce::jmax (0.0f, h - 4.0f);
        juce::Rectangle<float> bar;
        juce::ColourGradient gradient;
        if (vertical)
        {
            const float n = juce::jmin (innerH, f * h - 2.0f);
            bar = { x + 2.0f, y + 2.0f + innerH - n, innerW, n };
            gradient = juce::ColourGradient (tavi::kTeal, x, y + h, tavi::kPink, x, y, false);
        }
        else
        {
            bar = { x + 2.0f, y + 2.0f, juce::jmin (innerW, f * w - 2.0f), innerH };
            gradient = juce::ColourGradient (tavi::kTeal, x, y, tavi::kPink, x + w, y, false);
        }
        gradient.addColour (0.75, tavi::kBrass);

        if (bar.getWidth() > 0.0f && bar.getHeight() > 0.0f)
        {
            g.setGradientFill (gradient);
            g.fillRoundedRectangle (bar, 2.0f);
        }
    }

    // Peak-hold tick.
    const float p = drawnFraction (peakDb);
    if (p > 0.0f)
    {
        g.setColour (tavi::kCream);
        if (vertical)
            g.fillRect (x + 1.0f, y + h - p * h - 1.0f, w - 2.0f, 2.0f);
        else
            g.fillRect (x + p * w - 1.0f, y + 1.0f, 2.0f, h - 2.0f);
    }

    // Dashed marker, held on the scale's ends when the level lies beyond them.
    if (showMarker)
    {
        const float q = juce::jlimit (0.0f, 1.0f, scaleFraction (markerDb));
        juce::Path line;
        if (vertical)
        {
            line.startNewSubPath (x + 1.0f, y + h - q * h);
            line.lineTo (x + w - 1.0f, y + h - q * h);
        }
        else
        {
            line.startNewSubPath (x + q * w, y + 1.0f);
            line.lineTo (x + q * w, y + h - 1.0f);
        }

        juce::Path dashed;
        const float dashes[] = { 3.0f, 2.0f };
        juce::PathStrokeType (1.5f).createDashedStroke (dashed, line, dashes, 2);
        g.setColour (tavi::kViolet);
        g.fillPath (dashed);
    }
}

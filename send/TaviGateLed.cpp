/*
 * Fills a circle inset one pixel, teal when lit, else pink, and outlines it in ink.
 */
#include "TaviGateLed.h"

#include <TaviPalette.h>

#include <algorithm>

void TaviGateLed::paint (juce::Graphics& g)
{
    const auto r = getLocalBounds().toFloat().reduced (1.0f);
    g.setColour (lit ? tavi::kTeal : tavi::kPink);
    g.fillEllipse (r);
    g.setColour (tavi::kInk);
    g.drawEllipse (r, std::max (1.0f, 0.08f * r.getWidth()));
}

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A level display on a fixed scale from -60 dB to +6 dB: a bar coloured by its place on the
// scale, a peak-hold tick that falls back at 30 dB per second, and an optional dashed marker.
class TaviLevelMeter : public juce::Component,
                       public juce::SettableTooltipClient
{
public:
    TaviLevelMeter() = default;
    ~TaviLevelMeter() override = default;

    // Shows a new level and repaints. The peak falls by the time since the previous call, read
    // from the high-resolution millisecond counter.
    void setLevelDb (float newLevelDb);

    // The same, at a given time in milliseconds of the same counter.
    void setLevelDb (float newLevelDb, double nowMs);

    float getLevelDb() const noexcept { return levelDb; }
    float getPeakDb() const noexcept { return peakDb; }

    void paint (juce::Graphics& g) override;

    // The place of a level on the scale: 0 at -60 dB, 1 at +6 dB (not clamped).
    static float scaleFraction (float db) noexcept { return (db + 60.0f) / 66.0f; }

    bool vertical = false;    // false: the bar grows rightwards; true: upwards
    float markerDb = -100.0f; // level of the dashed marker, drawn while showMarker is on
    bool showMarker = false;

private:
    float levelDb = -100.0f;
    float peakDb = -100.0f;
    double lastUpdateMs = 0.0; // 0: no call yet

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviLevelMeter)
};

#pragma once

// Recommended feed level and source tone for a Send, derived from its Distance alone.
//
// The farther a source sits, the more it feeds the reverb and the deeper its low, mid and high
// bands are cut, with the high band's corner falling and the low and mid corners rising. The
// audio path uses these values while Auto Follow is on; the editor shows them as markers and
// writes them into the parameters. Both call the same functions so they always agree.

namespace tavisend
{
// The six recommended tone values, in the order in which the editor walks its tone knobs.
struct ToneRecommendation
{
    float lowGain;   // dB, 0 to -2
    float lowFreq;   // Hz, 90 to 220
    float midGain;   // dB, 0 to -1.5
    float midFreq;   // Hz, 900 to 2200
    float highGain;  // dB, 0 to -9
    float highFreq;  // Hz, 14000 to 4200
};

// Recommended feed level in dB for a Distance in percent: a whole number of tenths of a dB,
// -6.0 at 0 % up to +2.0 at 100 %. Distances outside 0 to 100 are clamped.
float recommendedLevelDb (float distancePercent) noexcept;

// Recommended tone for a Distance in percent (clamped to 0 to 100); the values are not rounded.
ToneRecommendation recommendedTone (float distancePercent) noexcept;
} // namespace tavisend

/*
 * Both recommendations clamp the Distance to 0 to 1, then shape it with a power of d below one.
 */
#include "TaviRecommendations.h"

#include <algorithm>
#include <cmath>

namespace tavisend
{
namespace
{
float normalisedDistance (float distancePercent) noexcept
{
    return std::clamp (distancePercent * 0.01f, 0.0f, 1.0f);
}

// Ties go to the even neighbour, as the framework's roundToInt does on a double.
int roundHalfEven (double value) noexcept
{
    return static_cast<int> (std::nearbyint (value));
}
} // namespace

float recommendedLevelDb (float distancePercent) noexcept
{
    const float d = normalisedDistance (distancePercent);
    // Example: d 1 gives (8 − 6) × 10 = 20 tenths, +2.0 dB; d 0 gives −60 tenths, −6.0 dB.
    const float v = (8.0f * std::pow (d, 0.72f) - 6.0f) * 10.0f;
    return static_cast<float> (roundHalfEven (static_cast<double> (v))) * 0.1f;
}

ToneRecommendation recommendedTone (float distancePercent) noexcept
{
    const float d = normalisedDistance (distancePercent);
    const float p = std::pow (d, 0.8f);
    // At p 1 the corners reach 220, 2200 and 4200 Hz; at p 0 both factors are 1.
    const float rise = std::pow (2.4444444f, p); // 22/9 at full distance
    const float fall = std::pow (0.3f, p);

    ToneRecommendation r {};
    r.lowFreq = 90.0f * rise;
    r.lowGain = -2.0f * p;
    r.midFreq = 900.0f * rise;
    r.midGain = -1.5f * p;
    r.highFreq = 14000.0f * fall;
    r.highGain = -9.0f * p;
    return r;
}
} // namespace tavisend

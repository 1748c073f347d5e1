// Every tone design of the Send, over the whole grid of its parameters, at every common sample
// rate up to 768 kHz: the coefficients as the bands use them keep both poles strictly inside
// the unit circle, also while a band glides from one design to another.

#include "TaviRecommendations.h"
#include "TaviSendProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using P = TaviSendProcessor;

// Checks that every tone design of the processor keeps its biquad poles strictly inside the unit
// circle, across each band's parameter grid and at ten sample rates from 44.1 to 768 kHz. Designs
// come from the static factories of TaviSendProcessor, either directly from the grids, from
// recommendedTone over its whole input range, or as linear glides between designs stepped through
// ToneBand. polesInside is the single criterion shared by the three stability tests. A fourth test
// pins the designs at rates up to 192 kHz to recorded coefficient values.
const double kRates[] = { 44100.0, 48000.0, 88200.0, 96000.0, 176400.0, 192000.0,
                          352800.0, 384000.0, 705600.0, 768000.0 };

// The biquad stability triangle, evaluated without rounding on the stored values.
bool polesInside (const BiquadCoefficients& c)
{
    // Widening to long double keeps the comparison from rounding a1 + a2 sums; both inequalities
    // are strict, so a pole exactly on the circle counts as unstable, and the triangle is
    // symmetric in the sign of a1, so either denominator sign convention passes or fails alike.
    const long double a1 = c.a1, a2 = c.a2;
    return std::fabs (a2) < 1.0L && std::fabs (a1) < 1.0L + a2;
}

// A parameter's grid: start, start + step, ... up to end, as the parameter snaps its values.
std::vector<float> grid (float start, float end, float step)
{
    std::vector<float> values;
    // Rounding the quotient keeps float error from dropping the last point: (12 - -12) / 0.1 is
    // close to 240, giving 241 values including both ends.
    const int count = static_cast<int> (std::lround ((end - start) / step));
    for (int i = 0; i <= count; ++i)
        values.push_back (start + step * static_cast<float> (i));
    return values;
}

// Gains that make a shelf or bell active: -12 .. 12 dB in steps of 0.1, without the flat ones.
std::vector<float> activeGains()
{
    std::vector<float> gains;
    // The middle grid point lands near but not exactly on zero, so the 0.05 threshold rather than
    // an equality test removes it, leaving 240 gains.
    for (float g : grid (-12.0f, 12.0f, 0.1f))
        if (std::abs (g) >= 0.05f)
            gains.push_back (g);
    return gains;
}

// One band of the equalizer with its design function and the grids it is swept over; every
// frequency is paired with every gain.
struct Band
{
    const char* name;
    // std::function lets the cut designs, which take no gain, be wrapped in lambdas that ignore
    // it; their gain list is the single value 0 so each frequency is designed once.
    std::function<BiquadCoefficients (float frequency, float gain, double rate)> design;
    std::vector<float> frequencies, gains;
};

// Low shelf and high-pass share 30..800 Hz, high shelf and low-pass share 1500..20000 Hz, and the
// bell covers 120..8000 Hz, all in 1 Hz steps.
std::vector<Band> bands()
{
    const auto gains = activeGains();
    return {
        { "low shelf", P::makeLowShelf, grid (30.0f, 800.0f, 1.0f), gains },
        { "high-pass", [] (float f, float, double r) { return P::makeCut (f, true, r); }, grid (30.0f, 800.0f, 1.0f), { 0.0f } },
        { "bell", P::makePeak, grid (120.0f, 8000.0f, 1.0f), gains },
        { "high shelf", P::makeHighShelf, grid (1500.0f, 20000.0f, 1.0f), gains },
        { "low-pass", [] (float f, float, double r) { return P::makeCut (f, false, r); }, grid (1500.0f, 20000.0f, 1.0f), { 0.0f } },
    };
}

// Builds the failure text naming the band, frequency, gain and rate of one design.
std::string describe (const char* band, float frequency, float gain, double rate)
{
    std::ostringstream s;
    s << band << " " << frequency << " Hz " << gain << " dB at " << rate << " Hz";
    return s.str();
}

TEST (SendFilterStability, EveryDesignOnTheParameterGridsHasItsPolesInsideTheUnitCircle)
{
    for (double rate : kRates)
    {
        for (const auto& band : bands())
        {
            // Failures are counted per band and rate so one report covers the whole grid instead
            // of one assertion per design.
            int unstable = 0;
            std::string first;
            for (float f : band.frequencies)
                for (float g : band.gains)
                    if (! polesInside (band.design (f, g, rate)) && unstable++ == 0)
                        first = describe (band.name, f, g, rate);
            // EXPECT rather than ASSERT lets the remaining bands and rates still be checked after
            // a failure.
            EXPECT_EQ (unstable, 0) << band.name << " at " << rate << " Hz, first: " << first;
        }
    }
}

TEST (SendFilterStability, AutoFollowDesignsHaveTheirPolesInsideTheUnitCircle)
{
    for (double rate : kRates)
    {
        int unstable = 0;
        // 1001 settings from 0 to 100 in steps of 0.1, each feeding recommendedTone.
        for (float d : grid (0.0f, 100.0f, 0.1f))
        {
            const auto r = tavisend::recommendedTone (d);
            // The cuts reuse the recommended low and high frequencies, so each setting yields five
            // designs checked at every rate.
            for (const auto& c : { P::makeLowShelf (r.lowFreq, r.lowGain, rate), P::makeCut (r.lowFreq, true, rate),
                                   P::makePeak (r.midFreq, r.midGain, rate), P::makeHighShelf (r.highFreq, r.highGain, rate),
                                   P::makeCut (r.highFreq, false, rate) })
                unstable += polesInside (c) ? 0 : 1;
        }
        // Only the count per rate is reported here, not which setting failed.
        EXPECT_EQ (unstable, 0) << rate << " Hz";
    }
}

// A band glides by a straight line from one design to the next, and the stability triangle is
// convex, so only the rounding of the glide could carry a pole out: the ends of each glide (the
// first and last samples of a block, where the coefficients lie next to a design) and its middle,
// for glides between the extremes of each low band and to and from the identity, at every rate.
TEST (SendFilterStability, GlidesBetweenDesignsKeepThePolesInside)
{
    // Default-constructed coefficients serve as the neutral end of the glides.
    const BiquadCoefficients identity;
    for (double rate : kRates)
    {
        for (float f : grid (30.0f, 800.0f, 1.0f))
        {
            // Six designs per frequency: the default, both gain extremes, the smallest active
            // gain, the high-pass, and the +12 dB shelf one hertz higher, clamped at 800 so at the
            // top it repeats the +12 dB shelf; all 36 ordered pairs are glided, including each
            // design to itself with zero increments.
            const BiquadCoefficients designs[] = { identity, P::makeLowShelf (f, 12.0f, rate), P::makeLowShelf (f, -12.0f, rate),
                                                   P::makeLowShelf (f, 0.1f, rate), P::makeCut (f, true, rate),
                                                   P::makeLowShelf (std::min (f + 1.0f, 800.0f), 12.0f, rate) };
            for (const auto& from : designs)
                for (const auto& to : designs)
                    for (int n : { 1, 37, 512, 8192 })
                    {
                        ToneBand band;
                        band.coefficients = from;
                        // Dividing the difference by n makes n increments span exactly from one
                        // design to the other, so glides of 1 to 8192 samples are covered.
                        const double step = 1.0 / n;
                        band.increments[0] = (to.b0 - from.b0) * step;
                        band.increments[1] = (to.b1 - from.b1) * step;
                        band.increments[2] = (to.b2 - from.b2) * step;
                        band.increments[3] = (to.a1 - from.a1) * step;
                        band.increments[4] = (to.a2 - from.a2) * step;
                        // Small n filters this list: for n = 1 only sample 0 survives, for n = 37
                        // the samples are 0, 1, 2, 18, 34, 35 and 36.
                        for (int k : { 0, 1, 2, n / 2, n - 3, n - 2, n - 1 })
                            if (k >= 0 && k < n)
                                ASSERT_TRUE (polesInside (band.rampedCoefficients (k)))
                                    << f << " Hz at " << rate << " Hz, sample " << k << " of " << n;
                    }
        }
    }
}
// Up to 192 kHz the designs keep the coefficients that the single-precision designs of earlier
// builds gave, recorded here, within the rounding of those: over the whole parameter grids the
// two differ by at most 11.4 units of 2^-24 (relative to the coefficient, or absolute below 1).
TEST (SendFilterDesigns, KeepTheirEarlierValuesUpTo192kHz)
{
    // Selects which factory reproduces a recorded row.
    enum class Kind { lowShelf, highShelf, peak, highPass, lowPass };
    struct Recorded
    {
        Kind kind;
        float frequency, gain;
        double rate;
        float c[5];
    };
    // Eight rows per rate for six rates, covering both grid ends of each band; the coefficients
    // are stored as floats in the order b0, b1, b2, a1, a2.
    const Recorded recorded[] = {
        { Kind::lowShelf, 30.0f, 12.0f, 44100, { 1.00213182, -1.99570692, 0.993611574, -1.99572062, 0.995729744 } },
        { Kind::lowShelf, 800.0f, -12.0f, 44100, { 0.944922626, -1.78206384, 0.842965066, -1.77338326, 0.796568096 } },
        { Kind::highPass, 30.0f, 0.0f, 44100, { 0.996982276, -1.99396455, 0.996982276, -1.99395537, 0.993973553 } },
        { Kind::peak, 120.0f, 12.0f, 44100, { 1.01495004, -1.9896791, 0.975019991, -1.9896791, 0.989970028 } },
        { Kind::peak, 8000.0f, -6.5f, 44100, { 0.769639254, -0.47020629, 0.355875522, -0.47020629, 0.12551479 } },
        { Kind::highShelf, 1500.0f, 12.0f, 44100, { 3.58183479, -6.39832878, 2.89071536, -1.57939863, 0.653619707 } },
        { Kind::highShelf, 20000.0f, -12.0f, 44100, { 0.857073843, 1.44524932, 0.624979198, 1.39039183, 0.536910295 } },
        { Kind::lowPass, 20000.0f, 0.0f, 44100, { 0.800592422, 1.60118484, 0.800592422, 1.56101799, 0.641351521 } },
        { Kind::lowShelf, 30.0f, 12.0f, 48000, { 1.00195837, -1.99605668, 0.994129121, -1.99606824, 0.996076047 } },
        { Kind::lowShelf, 800.0f, -12.0f, 48000, { 0.949264586, -1.79904354, 0.854738772, -1.79165089, 0.811396062 } },
        { Kind::highPass, 30.0f, 0.0f, 48000, { 0.997227132, -1.99445426, 0.997227132, -1.99444652, 0.994461834 } },
        { Kind::peak, 120.0f, 12.0f, 48000, { 1.01374102, -1.9905355, 0.977040112, -1.9905355, 0.990781128 } },
        { Kind::peak, 8000.0f, -6.5f, 48000, { 0.775834203, -0.574515641, 0.373197228, -0.574515641, 0.149031326 } },
        { Kind::highShelf, 1500.0f, 12.0f, 48000, { 3.61234856, -6.51542091, 2.96673512, -1.61276388, 0.676426888 } },
        { Kind::highShelf, 20000.0f, -12.0f, 48000, { 0.777025878, 1.14865291, 0.45737803, 1.02083802, 0.362218857 } },
        { Kind::lowPass, 20000.0f, 0.0f, 48000, { 0.689306259, 1.37861252, 0.689306259, 1.27963269, 0.477592349 } },
        { Kind::lowShelf, 30.0f, 12.0f, 88200, { 1.00106537, -1.99785721, 0.99680078, -1.99786055, 0.997862637 } },
        { Kind::lowShelf, 800.0f, -12.0f, 88200, { 0.97202301, -1.88859117, 0.918106914, -1.88629794, 0.892423153 } },
        { Kind::highPass, 30.0f, 0.0f, 88200, { 0.998489916, -1.99697983, 0.998489916, -1.99697757, 0.996982217 } },
        { Kind::peak, 120.0f, 12.0f, 88200, { 1.00749409, -1.99489939, 0.987478137, -1.99489939, 0.994972289 } },
        { Kind::peak, 8000.0f, -6.5f, 88200, { 0.833659351, -1.15225065, 0.534885645, -1.15225065, 0.368544996 } },
        { Kind::highShelf, 1500.0f, 12.0f, 88200, { 3.77509332, -7.14647818, 3.39190149, -1.78743231, 0.807949245 } },
        { Kind::highShelf, 20000.0f, -12.0f, 88200, { 0.472813368, 0.109591968, 0.0856199861, -0.559422314, 0.227447584 } },
        { Kind::lowPass, 20000.0f, 0.0f, 88200, { 0.251380026, 0.502760053, 0.251380026, -0.171241283, 0.176761344 } },
        { Kind::lowShelf, 30.0f, 12.0f, 96000, { 1.00097871, -1.99803138, 0.997060299, -1.99803424, 0.998036146 } },
        { Kind::lowShelf, 800.0f, -12.0f, 96000, { 0.974264205, -1.89746106, 0.924501419, -1.8955164, 0.900710046 } },
        { Kind::highPass, 30.0f, 0.0f, 96000, { 0.998612523, -1.99722505, 0.998612523, -1.99722314, 0.997227073 } },
        { Kind::peak, 120.0f, 12.0f, 96000, { 1.0068866, -1.99531841, 0.988493264, -1.99531841, 0.995379806 } },
        { Kind::peak, 8000.0f, -6.5f, 96000, { 0.842200518, -1.21327436, 0.558768094, -1.21327436, 0.400968701 } },
        { Kind::highShelf, 1500.0f, 12.0f, 96000, { 3.79136562, -7.21020269, 3.43630123, -1.80458224, 0.82204628 } },
        { Kind::highShelf, 20000.0f, -12.0f, 96000, { 0.45136404, 0.0425581634, 0.0781513676, -0.683269203, 0.255342782 } },
        { Kind::lowPass, 20000.0f, 0.0f, 96000, { 0.220194712, 0.440389425, 0.220194712, -0.307566255, 0.188345149 } },
        { Kind::lowShelf, 30.0f, 12.0f, 176400, { 1.00053251, -1.99892938, 0.998399019, -1.99893022, 0.998930752 } },
        { Kind::lowShelf, 800.0f, -12.0f, 176400, { 0.985905707, -1.94368541, 0.958175242, -1.94309568, 0.944670618 } },
        { Kind::highPass, 30.0f, 0.0f, 176400, { 0.99924475, -1.9984895, 0.99924475, -1.9984889, 0.998489976 } },
        { Kind::peak, 120.0f, 12.0f, 176400, { 1.00375175, -1.99746466, 0.993731141, -1.99746466, 0.997482896 } },
        { Kind::peak, 8000.0f, -6.5f, 176400, { 0.89789331, -1.54736793, 0.714493752, -1.54736793, 0.612387002 } },
        { Kind::highShelf, 1500.0f, 12.0f, 176400, { 3.87655473, -7.54576826, 3.67461586, -1.89338851, 0.898790896 } },
        { Kind::highShelf, 20000.0f, -12.0f, 176400, { 0.351804435, -0.252185434, 0.0928472579, -1.29084635, 0.483312517 } },
        { Kind::lowPass, 20000.0f, 0.0f, 176400, { 0.0831598788, 0.166319758, 0.0831598788, -1.03517115, 0.367810667 } },
        { Kind::lowShelf, 30.0f, 12.0f, 192000, { 1.00048923, -1.99901628, 0.998529077, -1.99901712, 0.999017537 } },
        { Kind::lowShelf, 800.0f, -12.0f, 192000, { 0.987042964, -1.94821537, 0.961507022, -1.94771659, 0.949048996 } },
        { Kind::highPass, 30.0f, 0.0f, 192000, { 0.999306083, -1.99861217, 0.999306083, -1.99861169, 0.998612583 } },
        { Kind::peak, 120.0f, 12.0f, 192000, { 1.00344729, -1.99767184, 0.994239867, -1.99767184, 0.997687161 } },
        { Kind::peak, 8000.0f, -6.5f, 192000, { 0.904522955, -1.58175588, 0.733031273, -1.58175588, 0.637554228 } },
        { Kind::highShelf, 1500.0f, 12.0f, 192000, { 3.88493538, -7.5789609, 3.6986053, -1.90203416, 0.906613708 } },
        { Kind::highShelf, 20000.0f, -12.0f, 192000, { 0.342922956, -0.276811719, 0.0991751328, -1.3483727, 0.51365912 } },
        { Kind::lowPass, 20000.0f, 0.0f, 192000, { 0.0722308829, 0.144461766, 0.0722308829, -1.10922873, 0.398152262 } },
    };

    for (const auto& r : recorded)
    {
        // The final branch serves both cuts, passing whether the kind is the high-pass as the
        // factory's flag.
        const auto c = r.kind == Kind::lowShelf    ? P::makeLowShelf (r.frequency, r.gain, r.rate)
                     : r.kind == Kind::highShelf ? P::makeHighShelf (r.frequency, r.gain, r.rate)
                     : r.kind == Kind::peak      ? P::makePeak (r.frequency, r.gain, r.rate)
                                                 : P::makeCut (r.frequency, r.kind == Kind::highPass, r.rate);
        // Widened to double so the comparison with the recorded floats is done at double
        // precision.
        const double values[5] = { c.b0, c.b1, c.b2, c.a1, c.a2 };
        for (int i = 0; i < 5; ++i)
            EXPECT_NEAR (values[i], r.c[i], 16.0 * std::ldexp (1.0, -24) * std::max (1.0, std::abs ((double) r.c[i])))
                << r.frequency << " Hz " << r.gain << " dB at " << r.rate << " Hz, coefficient " << i;
    }
}
} // namespace

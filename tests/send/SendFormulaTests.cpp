// The Send's pure functions: parameter value texts, Distance recommendations, filter designs.

#include "TaviRecommendations.h"
#include "TaviSendProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>

namespace
{
using P = TaviSendProcessor;
using TextFunction = juce::String (*) (float, int);

// One table row: a formatter, its input and the exact string it must return; function only labels
// the failure message.
struct TextCase
{
    const char* function;
    // Points at one of the processor's static formatters; every row here is called with 2 as its
    // int argument.
    TextFunction text;
    float value;
    const char* expected;
};

TEST (SendValueText, MatchesTheTableForEveryKindOfParameter)
{
    const TextCase cases[] = {
        { "distance", P::distanceValueText, 20.0f, "20 %" },
        { "distance", P::distanceValueText, 2.5f, "2 %" },     // ties go to the even neighbour
        { "distance", P::distanceValueText, 3.5f, "4 %" },
        { "distance", P::distanceValueText, 99.9f, "100 %" },
        { "distance", P::distanceValueText, 0.0f, "0 %" },

        { "tilt", P::tiltValueText, 0.0f, "Center" },
        { "tilt", P::tiltValueText, 0.049f, "Center" },
        { "tilt", P::tiltValueText, -0.049f, "Center" },
        { "tilt", P::tiltValueText, 0.1f, "0 R" },
        { "tilt", P::tiltValueText, 0.4f, "0 R" },
        { "tilt", P::tiltValueText, -0.4f, "0 L" },
        { "tilt", P::tiltValueText, -35.0f, "35 L" },
        { "tilt", P::tiltValueText, 100.0f, "100 R" },
        { "tilt", P::tiltValueText, -100.0f, "100 L" },

        { "gate", P::gateValueText, -60.0f, "Off" },
        { "gate", P::gateValueText, -59.95f, "Off" },
        { "gate", P::gateValueText, -59.9f, "-59.9 dB" },
        { "gate", P::gateValueText, -24.5f, "-24.5 dB" },
        { "gate", P::gateValueText, 0.0f, "0.0 dB" },
        { "gate", P::gateValueText, 6.0f, "6.0 dB" },

        { "lowdamp", P::lowDampValueText, 0.0f, "Off" },
        { "lowdamp", P::lowDampValueText, 0.049f, "Off" },
        { "lowdamp", P::lowDampValueText, 0.1f, "0 %" },
        { "lowdamp", P::lowDampValueText, 50.5f, "50 %" },
        { "lowdamp", P::lowDampValueText, 100.0f, "100 %" },
        { "highdamp", P::highDampValueText, 0.0f, "Off" },
        { "highdamp", P::highDampValueText, 0.1f, "0 %" },
        { "highdamp", P::highDampValueText, 50.5f, "50 %" },
        { "highdamp", P::highDampValueText, 100.0f, "100 %" },

        { "frequency", P::frequencyValueText, 30.0f, "30 Hz" },
        { "frequency", P::frequencyValueText, 120.0f, "120 Hz" },
        { "frequency", P::frequencyValueText, 999.0f, "999 Hz" },
        { "frequency", P::frequencyValueText, 1000.0f, "1.00 kHz" },
        { "frequency", P::frequencyValueText, 1500.0f, "1.50 kHz" },
        { "frequency", P::frequencyValueText, 9999.0f, "10.00 kHz" },
        { "frequency", P::frequencyValueText, 10000.0f, "10.0 kHz" },
        { "frequency", P::frequencyValueText, 12000.0f, "12.0 kHz" },
        { "frequency", P::frequencyValueText, 20000.0f, "20.0 kHz" },

        { "gain", P::gainValueText, 0.0f, "Flat" },
        { "gain", P::gainValueText, 0.049f, "Flat" },
        { "gain", P::gainValueText, -0.049f, "Flat" },
        { "gain", P::gainValueText, 0.1f, "+0.1 dB" },
        { "gain", P::gainValueText, -0.1f, "-0.1 dB" },
        { "gain", P::gainValueText, 3.5f, "+3.5 dB" },
        { "gain", P::gainValueText, -6.0f, "-6.0 dB" },
        { "gain", P::gainValueText, -12.0f, "-12.0 dB" },
        { "gain", P::gainValueText, 12.0f, "+12.0 dB" },
    };

    // Streaming the parameter name and value into the failure message identifies which of the rows
    // failed, since they share one test.
    for (const auto& c : cases)
        EXPECT_EQ (c.text (c.value, 2), c.expected) << c.function << " text of " << c.value;
}

//==============================================================================
struct RecommendationRow
{
    // One reference row: a distance and the level and six tone values expected for it; frequencies
    // are in Hz and gains and level in dB.
    float distance, level, lowFreq, lowGain, midFreq, midGain, highFreq, highGain;
};

// Each distance from 0 to 100 % must give the tabled level exactly and each tone value within a
// small tolerance.
TEST (SendRecommendations, MatchTheReferenceTable)
{
    const RecommendationRow rows[] = {
        { 0.0f, -6.0f, 90.0f, 0.0f, 900.0f, 0.0f, 14000.0f, 0.0f },
        { 1.0f, -5.7f, 92.0f, -0.050f, 920.0f, -0.038f, 13583.0f, -0.226f },
        { 20.0f, -3.5f, 115.2f, -0.552f, 1152.0f, -0.414f, 10042.5f, -2.484f },
        { 50.0f, -1.1f, 150.4f, -1.149f, 1504.0f, -0.862f, 7011.5f, -5.169f },
        { 75.0f, 0.5f, 183.1f, -1.589f, 1831.0f, -1.192f, 5380.0f, -7.150f },
        { 100.0f, 2.0f, 220.0f, -2.000f, 2200.0f, -1.500f, 4200.0f, -9.000f },
    };

    for (const auto& r : rows)
    {
        // Tags every failure inside the loop with the row's distance.
        SCOPED_TRACE (r.distance);
        // The level is a whole number of tenths of a dB.
        EXPECT_FLOAT_EQ (tavisend::recommendedLevelDb (r.distance), r.level);

        const auto t = tavisend::recommendedTone (r.distance);
        // Low frequencies must lie within 0.06 Hz and the larger mid and high frequencies within
        // 0.6 Hz; every gain within 0.0006 dB.
        EXPECT_NEAR (t.lowFreq, r.lowFreq, 0.06f);
        EXPECT_NEAR (t.lowGain, r.lowGain, 0.0006f);
        EXPECT_NEAR (t.midFreq, r.midFreq, 0.6f);
        EXPECT_NEAR (t.midGain, r.midGain, 0.0006f);
        EXPECT_NEAR (t.highFreq, r.highFreq, 0.6f);
        EXPECT_NEAR (t.highGain, r.highGain, 0.0006f);
        // The low and mid corners keep a ratio of ten.
        EXPECT_NEAR (t.midFreq / t.lowFreq, 10.0f, 1.0e-4f);
    }
}

// Probes the band-activity threshold near 0 % and the clamping of distances below 0 and above 100.
TEST (SendRecommendations, EdgesOfTheDistanceRange)
{
    // At 0 % every recommended gain is a zero, so no tone band switches on in shelf mode.
    const auto zero = tavisend::recommendedTone (0.0f);
    // Each of the three gains must stay under 0.05 dB in magnitude at 0 %.
    for (float g : { zero.lowGain, zero.midGain, zero.highGain })
        EXPECT_LT (std::abs (g), 0.05f);

    // At 1 % the low gain already reaches the 0.05 dB activity threshold, the mid gain does not.
    const auto one = tavisend::recommendedTone (1.0f);
    // The table gives -0.050 dB low and -0.038 dB mid at 1 %, so the low gain sits on the
    // threshold and the mid below it.
    EXPECT_GE (std::abs (one.lowGain), 0.05f);
    EXPECT_LT (std::abs (one.midGain), 0.05f);

    // 20 %: v = -34.89 rounds to -35.
    EXPECT_FLOAT_EQ (tavisend::recommendedLevelDb (20.0f), -3.5f);

    // Distances outside the range are clamped.
    EXPECT_EQ (tavisend::recommendedLevelDb (-10.0f), tavisend::recommendedLevelDb (0.0f));
    // Out-of-range distances must give bit-identical results to the nearest end, so the clamp is
    // applied before any arithmetic.
    EXPECT_EQ (tavisend::recommendedLevelDb (150.0f), tavisend::recommendedLevelDb (100.0f));
    EXPECT_EQ (tavisend::recommendedTone (150.0f).highFreq, tavisend::recommendedTone (100.0f).highFreq);
    EXPECT_EQ (tavisend::recommendedTone (-5.0f).lowFreq, tavisend::recommendedTone (0.0f).lowFreq);
}

//==============================================================================
// Independent reference: the Audio EQ Cookbook in double precision.
struct Reference
{
    double b0, b1, b2, a0, a1, a2;
};

// Any frequency under 20 Hz becomes 20; anything above 0.45 times the rate becomes that bound,
// e.g. 19845 Hz at 44.1 kHz.
double clampedFrequency (double f, double fs) { return f < 20.0 ? 20.0 : std::min (f, 0.45 * fs); }

// Returns the raw coefficients with a0 unnormalised; w is the clamped corner in radians per sample
// and A is 10^(gain/40).
Reference cookbook (const std::string& kind, double f, double gainDb, double fs)
{
    const double w = 2.0 * M_PI * clampedFrequency (f, fs) / fs;
    const double sn = std::sin (w), cs = std::cos (w);
    // Only the shelves and the bell use A; both cuts ignore the gain.
    const double A = std::pow (10.0, gainDb / 40.0);

    if (kind == "lowshelf" || kind == "highshelf")
    {
        // With shelf slope 1 the cookbook square-root term reduces to the square root of 2 for any
        // gain.
        const double alpha = sn / 2.0 * std::sqrt (2.0); // shelf slope 1
        const double k = 2.0 * std::sqrt (A) * alpha;
        if (kind == "lowshelf")
            return { A * ((A + 1) - (A - 1) * cs + k), 2 * A * ((A - 1) - (A + 1) * cs), A * ((A + 1) - (A - 1) * cs - k),
                     (A + 1) + (A - 1) * cs + k, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - k };
        return { A * ((A + 1) + (A - 1) * cs + k), -2 * A * ((A - 1) + (A + 1) * cs), A * ((A + 1) + (A - 1) * cs - k),
                 (A + 1) - (A - 1) * cs + k, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - k };
    }
    if (kind == "peak")
    {
        // The bell uses a fixed Q of 0.85.
        const double alpha = sn / (2.0 * 0.85);
        return { 1 + alpha * A, -2 * cs, 1 - alpha * A, 1 + alpha / A, -2 * cs, 1 - alpha / A };
    }
    // Both cuts use Q = 1/sqrt(2), the Butterworth value; any kind other than "highpass" reaching
    // past here is built as a lowpass.
    const double alpha = sn / (2.0 * (1.0 / std::sqrt (2.0)));
    if (kind == "highpass")
        return { (1 + cs) / 2, -(1 + cs), (1 + cs) / 2, 1 + alpha, -2 * cs, 1 - alpha };
    return { (1 - cs) / 2, 1 - cs, (1 - cs) / 2, 1 + alpha, -2 * cs, 1 - alpha };
}

// Maps the kind to the matching processor factory; every other kind goes to makeCut, which is a
// highpass only for "highpass", and the gain is dropped for cuts.
BiquadCoefficients design (const std::string& kind, float f, float gainDb, double fs)
{
    if (kind == "lowshelf") return P::makeLowShelf (f, gainDb, fs);
    if (kind == "highshelf") return P::makeHighShelf (f, gainDb, fs);
    if (kind == "peak") return P::makePeak (f, gainDb, fs);
    return P::makeCut (f, kind == "highpass", fs);
}

// The processor's coefficients carry no a0, so each reference coefficient is divided by a0 before
// comparing within 2e-5 absolute.
void expectMatches (const BiquadCoefficients& c, const Reference& r, const std::string& what)
{
    const double tolerance = 2.0e-5;
    EXPECT_NEAR (c.b0, r.b0 / r.a0, tolerance) << what;
    EXPECT_NEAR (c.b1, r.b1 / r.a0, tolerance) << what;
    EXPECT_NEAR (c.b2, r.b2 / r.a0, tolerance) << what;
    EXPECT_NEAR (c.a1, r.a1 / r.a0, tolerance) << what;
    EXPECT_NEAR (c.a2, r.a2 / r.a0, tolerance) << what;
}

// Evaluates the transfer function on the unit circle with z standing for e^(-jw), so the b1 and a1
// terms multiply one sample of delay; a0 is taken as 1.
double magnitudeDb (const BiquadCoefficients& c, double f, double fs)
{
    const auto z = std::polar (1.0, -2.0 * M_PI * f / fs);
    const double b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    return 20.0 * std::log10 (std::abs ((b0 + b1 * z + b2 * z * z) / (1.0 + a1 * z + a2 * z * z)));
}

// Sweeps 3 rates, 5 kinds, 5 frequencies and 4 gains, 300 designs in all, including the 20 Hz
// lower bound and a sub-threshold -0.05 dB gain.
TEST (SendFilterDesigns, FollowTheCookbookFormulas)
{
    const char* kinds[] = { "lowshelf", "highshelf", "peak", "highpass", "lowpass" };
    const float frequencies[] = { 20.0f, 120.0f, 1200.0f, 8000.0f, 15000.0f };
    const float gains[] = { -12.0f, -0.05f, 3.5f, 12.0f };
    for (double fs : { 44100.0, 48000.0, 96000.0 })
        for (const char* kind : kinds)
            for (float f : frequencies)
                for (float g : gains)
                    expectMatches (design (kind, f, g, fs), cookbook (kind, f, g, fs),
                                   std::string (kind) + " " + std::to_string (f) + " Hz " + std::to_string (g)
                                       + " dB at " + std::to_string (fs));
}

// Checks response shapes at chosen frequencies rather than coefficients, so it holds however the
// designs are written.
TEST (SendFilterDesigns, ShapeTheSpectrumAsNamed)
{
    const double fs = 48000.0;
    // Shelves reach their gain far from the corner, the bell at its centre.
    EXPECT_NEAR (magnitudeDb (P::makeLowShelf (120.0f, 6.0f, fs), 10.0, fs), 6.0, 0.05);
    EXPECT_NEAR (magnitudeDb (P::makeLowShelf (120.0f, 6.0f, fs), 10000.0, fs), 0.0, 0.05);
    EXPECT_NEAR (magnitudeDb (P::makeHighShelf (2000.0f, -9.0f, fs), 20000.0, fs), -9.0, 0.1);
    EXPECT_NEAR (magnitudeDb (P::makeHighShelf (2000.0f, -9.0f, fs), 50.0, fs), 0.0, 0.05);
    EXPECT_NEAR (magnitudeDb (P::makePeak (1200.0f, -4.0f, fs), 1200.0, fs), -4.0, 0.01);
    // Butterworth cuts: -3 dB at the corner, 12 dB per octave beyond it.
    EXPECT_NEAR (magnitudeDb (P::makeCut (200.0f, true, fs), 200.0, fs), -3.01, 0.02);
    EXPECT_NEAR (magnitudeDb (P::makeCut (200.0f, true, fs), 25.0, fs), -36.1, 0.3);
    EXPECT_NEAR (magnitudeDb (P::makeCut (4000.0f, false, fs), 4000.0, fs), -3.01, 0.02);
    // A gain of 0 dB leaves a shelf or bell transparent.
    for (const auto& c : { P::makeLowShelf (300.0f, 0.0f, fs), P::makeHighShelf (3000.0f, 0.0f, fs), P::makePeak (900.0f, 0.0f, fs) })
        for (double f : { 50.0, 1000.0, 15000.0 })
            EXPECT_NEAR (magnitudeDb (c, f, fs), 0.0, 1.0e-4);
}

// Clamped inputs must give bit-identical coefficients to a design at the limit, so the clamp has
// to happen before any arithmetic.
TEST (SendFilterDesigns, LimitTheFrequencyTo20HzAnd045TimesTheRate)
{
    auto same = [] (const BiquadCoefficients& a, const BiquadCoefficients& b)
    {
        // Exact float comparison on purpose: any difference at all means the input was not clamped
        // to the same value.
        return a.b0 == b.b0 && a.b1 == b.b1 && a.b2 == b.b2 && a.a1 == b.a1 && a.a2 == b.a2;
    };

    // At 44.1 kHz 20 kHz is designed at 19845 Hz.
    EXPECT_TRUE (same (P::makeHighShelf (20000.0f, -6.0f, 44100.0), P::makeHighShelf (19845.0f, -6.0f, 44100.0)));
    EXPECT_TRUE (same (P::makeCut (20000.0f, false, 44100.0), P::makeCut (19845.0f, false, 44100.0)));
    // 19000 Hz is inside the range, so its design must differ; this shows values below the bound
    // are left alone.
    EXPECT_FALSE (same (P::makeCut (19000.0f, false, 44100.0), P::makeCut (19845.0f, false, 44100.0)));
    // Anything below 20 Hz is designed at 20 Hz.
    for (float f : { 19.9f, 5.0f, 0.0f, -100.0f })
    {
        // Zero and negative frequencies are designed at 20 Hz like any other value below it.
        EXPECT_TRUE (same (P::makeLowShelf (f, 4.0f, 48000.0), P::makeLowShelf (20.0f, 4.0f, 48000.0))) << f;
        EXPECT_TRUE (same (P::makeCut (f, true, 48000.0), P::makeCut (20.0f, true, 48000.0))) << f;
        EXPECT_TRUE (same (P::makePeak (f, 4.0f, 48000.0), P::makePeak (20.0f, 4.0f, 48000.0))) << f;
    }
}
} // namespace

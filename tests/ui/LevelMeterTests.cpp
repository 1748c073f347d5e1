// The level meter: bar, gradient, peak hold and its fall, marker.

#include "TaviLevelMeter.h"
#include "TaviPalette.h"
#include "UiTestSupport.h"

using namespace uitest;

namespace
{
// The scale runs from -60 to +6 dB, 66 dB over 200 px, so one dB spans about 3.03 px.
constexpr int kLength = 200, kThickness = 20;

struct Meter
{
    TaviLevelMeter meter;

    // A vertical meter is 20 px wide and 200 px tall; a horizontal one is the other way round.
    explicit Meter (bool vertical)
    {
        meter.vertical = vertical;
        meter.setSize (vertical ? kThickness : kLength, vertical ? kLength : kThickness);
    }

    // Rendered over white, so anything the meter leaves undrawn, such as its rounded corners,
    // shows white.
    juce::Image render() { return uitest::render (meter, juce::Colours::white); }
};

// The meter's gradient at a place along its length (0 at the low end, 1 at the high end).
juce::Colour gradientAt (float place)
{
    // Teal to brass over the first three quarters, then brass to pink. For example, place 0.9 is
    // (0.9 - 0.75) / 0.25 = 0.6 of the way to pink.
    if (place < 0.75f)
        return tavi::kTeal.interpolatedWith (tavi::kBrass, place / 0.75f);
    return tavi::kBrass.interpolatedWith (tavi::kPink, (place - 0.75f) / 0.25f);
}

// Pixel at a distance along the meter from its low end, and across it.
juce::Colour along (const juce::Image& image, bool vertical, float distance, float across)
{
    // A vertical meter grows upward, so its distance from the low end is counted up from the
    // bottom row.
    return vertical ? pixelAt (image, across, kLength - distance) : pixelAt (image, distance, across);
}

class LevelMeterTest : public UiTest
{
};

//==============================================================================
TEST_F (LevelMeterTest, BarEndsAtItsLevel)
{
    for (const bool vertical : { false, true })
    {
        for (const float level : { -50.0f, -40.0f, -27.0f, -12.0f })
        {
            // The two setLevelDb calls share one timestamp, so the peak stays at +3 dB, about 191
            // px along, well clear of the bar's end.
            SCOPED_TRACE (testing::Message() << (vertical ? "vertical " : "horizontal ") << level);
            Meter m (vertical);
            m.meter.setLevelDb (3.0f, 1000.0); // peak tick far above the bar
            m.meter.setLevelDb (level, 1000.0);
            const auto image = m.render();
            saveRender (image, currentTestName() + (vertical ? ".v" : ".h") + juce::String (level));

            // The bar's end in pixels; for example, -27 dB gives 33 / 66 × 200 = 100.
            const float end = (level + 60.0f) / 66.0f * kLength;
            for (const float d : { 2.5f, end * 0.5f, end - 1.5f })
                EXPECT_TRUE (coloursNear (along (image, vertical, d, 10.0f), gradientAt (d / kLength), 3)) << "bar at " << d;
            EXPECT_TRUE (coloursNear (along (image, vertical, end + 1.5f, 10.0f), tavi::kFace3, 1)) << "past the end";
            // 2.5 px across is still bar, while 1.5 px across is the frame.
            EXPECT_TRUE (coloursNear (along (image, vertical, end * 0.5f, 2.5f), gradientAt (end * 0.5f / kLength), 3))
                << "inner edge";
            EXPECT_TRUE (coloursApart (along (image, vertical, end * 0.5f, 1.5f), gradientAt (end * 0.5f / kLength), 10))
                << "frame beside the bar";
        }
    }
}

// The gradient lies over the whole meter, so a point's colour does not depend on the level.
TEST_F (LevelMeterTest, BarColourDependsOnlyOnThePlaceOnTheScale)
{
    for (const bool vertical : { false, true })
    {
        Meter low (vertical), high (vertical);
        low.meter.setLevelDb (-30.0f, 1.0);
        // +5 dB fills nearly the whole scale, so the distances sampled lie inside both bars.
        high.meter.setLevelDb (5.0f, 1.0);
        const auto a = low.render(), b = high.render();
        for (const float d : { 10.0f, 50.0f, 80.0f })
            EXPECT_TRUE (coloursNear (along (a, vertical, d, 10.0f), along (b, vertical, d, 10.0f), 1)) << d;
        // Three quarters of 200 is 150, where the gradient reaches pure brass.
        EXPECT_TRUE (coloursNear (along (b, vertical, 150.5f, 10.0f), tavi::kBrass, 3)) << "brass at three quarters";
        EXPECT_TRUE (coloursNear (along (b, vertical, 180.0f, 10.0f), gradientAt (0.9f), 3));
    }
}

TEST_F (LevelMeterTest, LevelAboveTheScaleFillsTheInnerArea)
{
    for (const bool vertical : { false, true })
    {
        SCOPED_TRACE (vertical ? "vertical" : "horizontal");
        Meter m (vertical);
        // +10 dB is beyond the +6 dB top, so the bar is clamped to the inner area instead of
        // covering the frame.
        m.meter.setLevelDb (10.0f, 1.0);
        const auto image = m.render();
        saveRender (image, currentTestName() + (vertical ? ".v" : ".h"));

        EXPECT_TRUE (coloursNear (along (image, vertical, 196.5f, 10.0f), gradientAt (196.5f / kLength), 3)) << "inner end";
        EXPECT_TRUE (coloursNear (along (image, vertical, 100.0f, 17.5f), gradientAt (0.5f), 3)) << "inner side";
        // The peak tick is clamped as well, landing on the last pixel.
        EXPECT_TRUE (coloursNear (along (image, vertical, 199.5f, 10.0f), tavi::kCream, 1)) << "peak tick at the end";
    }
}

TEST_F (LevelMeterTest, NothingShowsAtOrBelowTheScaleBottom)
{
    // Never given a level, so this is the reference for every level at or below the bottom.
    Meter fresh (false);
    const auto empty = fresh.render();
    saveRender (empty, currentTestName());
    EXPECT_TRUE (coloursNear (empty.getPixelAt (100, 10), tavi::kFace3, 0));
    EXPECT_TRUE (coloursNear (empty.getPixelAt (0, 0), juce::Colours::white, 50)) << "rounded corner";
    const auto frame = blend (tavi::kFace3, juce::Colours::black, 0.45f * 0.75f); // 1.5 px on the 1 px inset
    for (const auto [x, y] : { std::pair { 100, 0 }, { 100, 1 }, { 100, 18 }, { 100, 19 }, { 0, 10 }, { 1, 10 }, { 199, 10 } })
        EXPECT_TRUE (coloursNear (empty.getPixelAt (x, y), frame, 3)) << "frame at " << x << "," << y;
    EXPECT_TRUE (coloursNear (empty.getPixelAt (2, 10), tavi::kFace3, 0));

    // -59.95 dB would be about 0.15 px of bar, which must leave the image unchanged; lower levels
    // must as well.
    for (const float level : { -60.0f, -59.95f, -100.0f, -200.0f })
    {
        SCOPED_TRACE (level);
        Meter m (false);
        m.meter.setLevelDb (level, 1.0);
        EXPECT_EQ (imageDistance (m.render(), empty), 0);
    }

    // Just above the bottom the bar would end before it starts: only the peak tick shows.
    Meter tiny (false);
    // -59.9 dB gives about 0.3 px along, short of the inner area, so no bar pixel appears.
    tiny.meter.setLevelDb (-59.9f, 1.0);
    const auto image = tiny.render();
    EXPECT_TRUE (coloursNear (image.getPixelAt (3, 10), tavi::kFace3, 0));
    EXPECT_TRUE (coloursApart (image.getPixelAt (0, 10), empty.getPixelAt (0, 10), 20)) << "peak tick";
}

TEST_F (LevelMeterTest, PeakTickShowsTheFallenPeak)
{
    for (const bool vertical : { false, true })
    {
        SCOPED_TRACE (vertical ? "vertical" : "horizontal");
        Meter m (vertical);
        // The peak is set at -6 dB; 100 ms later it has fallen 3 dB to -9, which puts the tick at
        // 51 / 66 × 200, about 154.5 px.
        m.meter.setLevelDb (-6.0f, 1000.0);
        m.meter.setLevelDb (-40.0f, 1100.0);
        const auto image = m.render();
        saveRender (image, currentTestName() + (vertical ? ".v" : ".h"));

        const float tick = 51.0f / 66.0f * kLength; // -9 dB
        EXPECT_TRUE (coloursNear (along (image, vertical, tick, 10.0f), tavi::kCream, 1));
        EXPECT_TRUE (coloursNear (along (image, vertical, tick, 1.5f), tavi::kCream, 1)) << "tick spans the meter";
        // The tick fills the inner area but leaves the outermost pixel row to the frame.
        EXPECT_TRUE (coloursApart (along (image, vertical, tick, 0.5f), tavi::kCream, 20)) << "but not its edge";
        EXPECT_TRUE (coloursNear (along (image, vertical, tick + 2.5f, 10.0f), tavi::kFace3, 1));
        EXPECT_TRUE (coloursNear (along (image, vertical, tick - 2.5f, 10.0f), tavi::kFace3, 1));
    }
}

//==============================================================================
struct Step
{
    float db;
    // Timestamp in milliseconds, passed as setLevelDb's second argument.
    double ms;
};

struct PeakCase
{
    const char* name;
    std::vector<Step> steps;
    float peak;
};

TEST (LevelMeterPeak, FallsThirtyDecibelsPerSecondDownToTheLevel)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // At 30 dB per second, 100 ms drops 3 dB and a further 500 ms drops 15 more, giving -24. After
    // 2100 ms the drop would reach -69, but it stops at the level of -40. A first call at -120
    // leaves the peak at its starting -100, while the level itself reads -120. A first call timed
    // at 0 is treated as no call, so the next call does not fall.
    const PeakCase cases[] = {
        { "first call sets the peak", { { -6.0f, 1000.0 } }, -6.0f },
        { "100 ms after -6 dB", { { -6.0f, 1000.0 }, { -40.0f, 1100.0 } }, -9.0f },
        { "keeps falling", { { -6.0f, 1000.0 }, { -40.0f, 1100.0 }, { -40.0f, 1600.0 } }, -24.0f },
        { "stops at the level", { { -6.0f, 1000.0 }, { -40.0f, 1100.0 }, { -40.0f, 3100.0 } }, -40.0f },
        { "a louder level raises it at once", { { -20.0f, 1000.0 }, { -5.0f, 1010.0 } }, -5.0f },
        { "equal level holds it", { { -20.0f, 1000.0 }, { -20.0f, 5000.0 } }, -20.0f },
        { "first call never falls by elapsed time", { { -120.0f, 5.0e6 } }, -100.0f },
        { "no fall without elapsed time", { { -6.0f, 1000.0 }, { -40.0f, 1000.0 } }, -6.0f },
        { "a clock that read 0 counts as no call yet", { { -6.0f, 0.0 }, { -40.0f, 100.0 } }, -6.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TaviLevelMeter meter;
        // Both start at -100 before any call.
        EXPECT_FLOAT_EQ (meter.getLevelDb(), -100.0f);
        EXPECT_FLOAT_EQ (meter.getPeakDb(), -100.0f);
        for (const auto& s : c.steps)
            meter.setLevelDb (s.db, s.ms);
        EXPECT_NEAR (meter.getPeakDb(), c.peak, 1e-4f);
        // The level is stored as given, even below -100.
        EXPECT_FLOAT_EQ (meter.getLevelDb(), c.steps.back().db);
    }
}

TEST (LevelMeterPeak, RealClockMeasuresElapsedTime)
{
    juce::ScopedJuceInitialiser_GUI gui;
    TaviLevelMeter meter;
    // Without a timestamp the real clock is used; two calls made back to back fall by less than 1
    // dB.
    meter.setLevelDb (-6.0f);
    meter.setLevelDb (-40.0f);
    EXPECT_LE (meter.getPeakDb(), -6.0f);
    EXPECT_GT (meter.getPeakDb(), -7.0f);
}

//==============================================================================
struct MarkerCase
{
    const char* name;
    bool vertical;
    bool show;
    float markerDb;
    float line; // distance of the line from the meter's low end
};

// Only the pixels under the marker line change when it is shown.
TEST_F (LevelMeterTest, MarkerIsADashedLineClampedToTheScale)
{
    // -27 dB maps to 100 px; -80 and +20 dB are clamped to the ends, 0 and 200. The hidden case's
    // line is never compared, since no pixel may change.
    const MarkerCase cases[] = {
        { "horizontal middle", false, true, -27.0f, 100.0f },
        { "horizontal below the scale", false, true, -80.0f, 0.0f },
        { "horizontal above the scale", false, true, 20.0f, 200.0f },
        { "vertical middle", true, true, -27.0f, 100.0f },
        { "vertical below the scale", true, true, -80.0f, 0.0f },
        { "vertical above the scale", true, true, 20.0f, 200.0f },
        { "hidden", false, false, -27.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Meter with (c.vertical), without (c.vertical);
        for (auto* m : { &with, &without })
            m->meter.setLevelDb (-20.0f, 1.0);
        with.meter.showMarker = c.show;
        with.meter.markerDb = c.markerDb;
        const auto image = with.render();
        const auto plain = without.render();
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacter (' ', '_'));

        int changed = 0;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            for (int x = 0; x < image.getWidth(); ++x)
            {
                if (image.getPixelAt (x, y) == plain.getPixelAt (x, y))
                    continue;
                ++changed;
                // Each changed pixel's centre, measured from the low end, must lie within 1.3 px
                // of the line.
                const float place = c.vertical ? kLength - (y + 0.5f) : x + 0.5f;
                EXPECT_LE (std::abs (place - c.line), 1.3f) << "pixel " << x << "," << y;
            }
        }
        if (c.show)
        {
            EXPECT_GT (changed, 0);
        }
        else
        {
            EXPECT_EQ (changed, 0);
        }
    }
}

TEST_F (LevelMeterTest, MarkerDashesAreVioletThreeOnTwoOff)
{
    Meter m (false);
    m.meter.showMarker = true;
    m.meter.markerDb = -27.0f; // x = 100, from y = 1 down to y = 19
    const auto image = m.render();
    saveRender (image, currentTestName());

    const auto dash = blend (tavi::kFace3, tavi::kViolet, 0.75f); // 1.5 px line centred on a pixel edge
    // The dashes start at row 1 with a period of 5: rows 1–3 on and 4–5 off, then 6–8 on, and so
    // on. The line straddles the edge between columns 99 and 100, so each gets 0.75 of the violet.
    for (const int y : { 2, 3, 7, 8, 12, 13 })
    {
        EXPECT_TRUE (coloursNear (image.getPixelAt (99, y), dash, 2)) << y;
        EXPECT_TRUE (coloursNear (image.getPixelAt (100, y), dash, 2)) << y;
    }
    // The gaps show the bare face in column 100.
    for (const int y : { 4, 5, 9, 10, 14, 15 })
        EXPECT_TRUE (coloursNear (image.getPixelAt (100, y), tavi::kFace3, 1)) << y;
}
} // namespace

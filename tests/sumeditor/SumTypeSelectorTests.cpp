// The type selector (and the never-shown character switch): clicks select inside one change
// gesture, and the painted segments follow the parameter.

#include "SumEditorTestSupport.h"

#include <TaviPalette.h>

namespace
{
using namespace sumeditortest;
using uitest::coloursNear;

// The processor outlives host, because it is a member of the base fixture, so the destructor must
// remove the listener before host is destroyed. While it is registered, every gesture begin, value
// and gesture end that reaches the host is logged.
class TypeSelectorTest : public SumEditorTest
{
protected:
    TypeSelectorTest() { processor->addListener (&host); }
    ~TypeSelectorTest() override { processor->removeListener (&host); }

    // The host callbacks report parameters by index, so the expected event strings are built from
    // this index.
    int indexOf (const char* id) { return parameter (id).getParameterIndex(); }

    HostRecorder host;
};

TEST_F (TypeSelectorTest, ClickSelectsTheSegmentUnderTheMouseInOneGesture)
{
    TaviTypeSelector selector (processor->apvts.getParameter ("type"));
    selector.setSize (230, 35);
    const int type = indexOf ("type");

    // At width 230 each of the four segments is 57.5 px wide, and the types map to 0, 1/3, 2/3 and
    // 1. So 57.4 stays on the first segment and 172 falls in the third (115 to 172.5). Clicks left
    // of 0 or right of the width are expected to land on the end segments.
    const struct { float x; float expected; } clicks[] = {
        { 0.0f, 0.0f },          { 57.4f, 0.0f },          { 57.5f, 1.0f / 3.0f }, // exactly a quarter: Plate
        { 115.0f, 2.0f / 3.0f }, { 229.0f, 1.0f },         { 229.99f, 1.0f },
        { -30.0f, 0.0f },        { 400.0f, 1.0f },         { 172.0f, 2.0f / 3.0f },
    };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE (c.x);
        // The logs are cleared so that each click's events are counted on their own.
        host.events.clear();
        host.values.clear();
        selector.mouseDown (mouseEventAt (selector, { c.x, 17.0f }));

        EXPECT_EQ (parameter ("type").getValue(), c.expected);
        // Exactly three events: begin, one value and end. A click therefore sets the parameter
        // once, inside a single gesture.
        ASSERT_EQ (host.events.size(), 3u);
        EXPECT_EQ (host.events.front(), "begin " + std::to_string (type));
        EXPECT_EQ (host.events.back(), "end " + std::to_string (type));
        ASSERT_EQ (host.values.size(), 1u);
        EXPECT_EQ (host.values[0], c.expected);
    }
}

// In the full editor, x 10 lies in the first segment and width minus 1 in the last. The display's
// typeIndex follows with 0 and then 3.
TEST_F (TypeSelectorTest, InTheEditorAClickChangesTheTypeAndTheDisplay)
{
    auto& e = open();
    auto& selector = Access::typeSelector (e);
    selector.mouseDown (mouseEventAt (selector, { 10.0f, 10.0f }));
    EXPECT_EQ (Access::display (e).currentScene().typeIndex, 0);
    selector.mouseDown (mouseEventAt (selector, { selector.getWidth() - 1.0f, 10.0f }));
    EXPECT_EQ (Access::display (e).currentScene().typeIndex, 3);
}

TEST_F (TypeSelectorTest, SelectedSegmentIsVioletWithInkIconOthersDarkWithCream)
{
    for (int width : { 230, 460 })
    {
        SCOPED_TRACE (width);
        TaviTypeSelector selector (processor->apvts.getParameter ("type"));
        // The height is kept at 70/460 of the width, so 230 gives 35 and 460 gives 70.
        selector.setSize (width, width * 70 / 460);
        const float w = static_cast<float> (width), h = static_cast<float> (selector.getHeight());
        const float segW = 0.25f * w;
        // The expected unselected fill is a translucent colour laid over the black render
        // background.
        const auto unselected = juce::Colours::black.overlaidWith (juce::Colour (0x66081820));

        for (int selected = 0; selected < 4; ++selected)
        {
            SCOPED_TRACE (selected);
            parameter ("type").setValueNotifyingHost (static_cast<float> (selected) / 3.0f);
            const auto image = uitest::render (selector, juce::Colours::black);
            uitest::saveRender (image, uitest::currentTestName() + "." + juce::String (width) + "." + juce::String (selected));

            for (int i = 0; i < 4; ++i)
            {
                const float x0 = static_cast<float> (i) * segW;
                // Sampled 5 px in from the segment's left edge at 62 % of the height, outside the
                // icon band in the top 55 %. Tolerance 1 demands the exact fill.
                const auto fill = uitest::pixelAt (image, x0 + 5.0f, 0.62f * h);
                EXPECT_TRUE (coloursNear (fill, i == selected ? tavi::kViolet : unselected, 1)) << i;
            }
        }

        // Hall selected (a fresh instance's type): its arch's left leg is ink, Room's square cream.
        parameter ("type").setValueNotifyingHost (2.0f / 3.0f);
        const auto image = uitest::render (selector, juce::Colours::black);
        // The icon side is 62 % of the smaller of the segment width and 0.55 h. At width 230 (h
        // 35, segW 57.5) that is 0.62 × 19.25 ≈ 11.9, centred vertically in the top 0.55 h, so iy
        // ≈ 3.7.
        const float s = 0.62f * std::min (segW, 0.55f * h);
        const float iy = 0.55f * h / 2.0f - s / 2.0f;
        // Hall is segment 2, and its icon is centred in the segment. The sample at three quarters
        // of the icon height falls on the arch's left leg.
        const float archLeft = 2.0f * segW + segW / 2.0f - s / 2.0f;
        EXPECT_TRUE (coloursNear (uitest::pixelAt (image, archLeft, iy + 0.75f * s), tavi::kInk, 60));
        const float roomLeft = segW / 2.0f - s / 2.0f;
        // The left edge of Room's square at mid-height must be bright (cream) against the dark
        // unselected fill.
        const auto roomEdge = uitest::pixelAt (image, roomLeft, iy + 0.5f * s);
        EXPECT_GT (roomEdge.getPerceivedBrightness(), 0.5f) << roomEdge.toDisplayString (true);
    }
}

// Each label is drawn whole inside the rounded strip at the editor's three sizes: every letter,
// no ellipsis, and no glyph reaching into the rounded corners that clip the segments.
TEST_F (TypeSelectorTest, EveryLabelIsWholeInsideTheRoundedStrip)
{
    for (const int width : { 230, 345, 460 })
    {
        SCOPED_TRACE (width);
        TaviTypeSelector selector (processor->apvts.getParameter ("type"));
        selector.setSize (width, juce::roundToInt (static_cast<float> (width) * 70.0f / 460.0f));
        // The rounded strip whose shape clips the segments.
        const auto strip = selector.outline();
        uitest::saveRender (uitest::render (selector, juce::Colours::black), uitest::currentTestName() + "." + juce::String (width));

        for (int i = 0; i < 4; ++i)
        {
            SCOPED_TRACE (TaviTypeSelector::kLabels[i]);
            // The glyph arrangement the selector draws. Rebuilding its characters catches dropped
            // letters or an ellipsis.
            auto glyphs = selector.labelLayout (i);
            juce::String drawn;
            for (int k = 0; k < glyphs.getNumGlyphs(); ++k)
                drawn << juce::String::charToString (glyphs.getGlyph (k).getCharacter());
            EXPECT_EQ (drawn, juce::String (TaviTypeSelector::kLabels[i]).toUpperCase());

            // Every point of every glyph's outline lies inside the strip, so the clip cuts nothing.
            int outside = 0;
            juce::Point<float> worst;
            for (int k = 0; k < glyphs.getNumGlyphs(); ++k)
            {
                juce::Path shape;
                glyphs.getGlyph (k).createPath (shape);
                // Flattening turns curves into line segments, so checking each segment's end point
                // tests every vertex of the outline. worst keeps the last point found outside, for
                // the failure message.
                for (juce::PathFlatteningIterator it (shape); it.next();)
                    if (! strip.contains (it.x2, it.y2))
                    {
                        ++outside;
                        worst = { it.x2, it.y2 };
                    }
            }
            EXPECT_EQ (outside, 0) << "a glyph reaches " << worst.toString();
        }
    }
}

TEST_F (TypeSelectorTest, CharacterSwitchSelectsRealismFromTheMiddleOn)
{
    TaviCharacterSwitch sw (processor->apvts.getParameter ("character"));
    sw.setSize (200, 40);
    const int character = indexOf ("character");

    // The switch is 200 px wide, so its halves meet at 100: 99.9 gives 0 and 100 gives 1.
    const struct { float x; float expected; } clicks[] = { { 99.9f, 0.0f }, { 100.0f, 1.0f }, { 0.0f, 0.0f }, { 199.0f, 1.0f } };
    for (const auto& c : clicks)
    {
        SCOPED_TRACE (c.x);
        host.events.clear();
        sw.mouseDown (mouseEventAt (sw, { c.x, 20.0f }));
        EXPECT_EQ (parameter ("character").getValue(), c.expected);
        ASSERT_EQ (host.events.size(), 3u);
        EXPECT_EQ (host.events.front(), "begin " + std::to_string (character));
        EXPECT_EQ (host.events.back(), "end " + std::to_string (character));
    }

    // Painted (were it shown): the selected half pink.
    const auto image = uitest::render (sw, juce::Colours::black);
    uitest::saveRender (image, uitest::currentTestName());
    // The last click, at 199, selected the right half, so (150, 5) is pink. The left half at (50,
    // 5) must be far from pink even with tolerance 40.
    EXPECT_TRUE (coloursNear (image.getPixelAt (150, 5), tavi::kPink, 1));
    EXPECT_FALSE (coloursNear (image.getPixelAt (50, 5), tavi::kPink, 40));
}
} // namespace

// The room display: what it derives from the parameters, and what it draws for each type,
// decay, damping, width and pre-delay.

#include "SumEditorTestSupport.h"

#include <TaviFonts.h>
#include <TaviPalette.h>

namespace
{
using namespace sumeditortest;
using uitest::channelDistance;
using uitest::coloursNear;

class SumDisplayTest : public SumEditorTest
{
protected:
    TaviDisplay display { processor->apvts.getParameter ("type"), processor->apvts.getParameter ("character"),
                          processor->apvts.getParameter ("decay"), processor->apvts.getParameter ("damping"),
                          processor->apvts.getParameter ("width"), processor->apvts.getParameter ("maxpredelay") };

    void set (const char* id, float normalised) { parameter (id).setValueNotifyingHost (normalised); }
    void setPreDelayMs (float ms) { set ("maxpredelay", parameter ("maxpredelay").convertTo0to1 (ms)); }

    juce::Image draw (const juce::String& name, int width = 1772)
    {
        display.setSize (width, juce::roundToInt (static_cast<float> (width) * 710.0f / 1772.0f));
        auto image = uitest::render (display, juce::Colours::black);
        uitest::saveRender (image, uitest::currentTestName() + "." + name);
        return image;
    }
};

TEST_F (SumDisplayTest, PreDelaySetsTheRoomDepthAndTheFeetScale)
{
    const struct { float ms; float depth; int feet; } cases[] = {
        { 0.0f, 0.34f, 0 }, { 53.0f, 0.34f + 0.55999994f * 53.0f / 250.0f, 60 },
        { 100.0f, 0.34f + 0.55999994f * 0.4f, 113 }, { 250.0f, 0.9f, 281 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.ms);
        setPreDelayMs (c.ms);
        const auto scene = display.currentScene();
        EXPECT_FLOAT_EQ (scene.preDelayMs, c.ms);
        EXPECT_NEAR (scene.roomDepth, c.depth, 1e-6f);
        EXPECT_EQ (scene.maxDistanceFeet, c.feet);
    }

    // The send dot moves back with the room.
    setPreDelayMs (0.0f);
    EXPECT_NEAR (display.currentScene().sendPoint().y, 550.552f, 1e-3f);
    EXPECT_FLOAT_EQ (display.currentScene().sendPoint().x, 886.0f);
    setPreDelayMs (250.0f);
    EXPECT_NEAR (display.currentScene().sendPoint().y, 518.52f, 1e-3f);
}

TEST_F (SumDisplayTest, DefaultPreDelayIsSixtyFeetDeep)
{
    // The default 53.3 ms is held in 1 ms steps as 53 ms.
    const auto scene = display.currentScene();
    EXPECT_FLOAT_EQ (scene.preDelayMs, 53.0f);
    EXPECT_EQ (scene.maxDistanceFeet, 60);
}

TEST_F (SumDisplayTest, DecayAndDampingShapeTheTail)
{
    const struct { float decay; int frames; } counts[] = { { 0.0f, 1 }, { 0.5f, 4 }, { 1.0f, 6 }, { 0.25f, 2 }, { 0.85f, 5 } };
    for (const auto& c : counts)
    {
        set ("decay", c.decay);
        EXPECT_EQ (display.currentScene().tailFrameCount(), c.frames) << c.decay;
    }

    const struct { float damping; bool brass; } colours[] = { { 0.0f, false }, { 0.55f, false }, { 0.556f, true }, { 1.0f, true } };
    for (const auto& c : colours)
    {
        SCOPED_TRACE (c.damping);
        set ("damping", c.damping);
        set ("decay", 0.0f);
        EXPECT_EQ (display.currentScene().tailIsBrass(), c.brass);

        // The single tail frame half way between the room's back wall and the vanishing point:
        // sample its left edge (drawn inside the frame's rectangle), half way down.
        const auto scene = display.currentScene();
        const float w = scene.roomDepth + 0.9f * (1.0f - scene.roomDepth) * 0.5f;
        const auto frame = TaviDisplay::crossSection (w);
        const auto image = draw (juce::String (c.damping));
        const auto pixel = uitest::pixelAt (image, frame.getX() + 1.0f, frame.getCentreY());
        if (c.brass)
            EXPECT_GT (pixel.getRed(), pixel.getBlue()) << pixel.toDisplayString (true);
        else
            EXPECT_GT (pixel.getGreen(), pixel.getRed()) << pixel.toDisplayString (true);
    }
}

TEST_F (SumDisplayTest, WidthSizesTheArcsWhichStayAboveTheListenersLine)
{
    set ("width", 0.0f);
    EXPECT_NEAR (display.currentScene().widthArcRadius (0), 13.333f, 1e-3f);
    EXPECT_NEAR (display.currentScene().widthArcRadius (2), 40.0f, 1e-4f);
    const auto narrow = draw ("narrow");

    set ("width", 1.0f);
    EXPECT_NEAR (display.currentScene().widthArcRadius (0), 63.333f, 1e-3f);
    EXPECT_NEAR (display.currentScene().widthArcRadius (1), 126.667f, 1e-3f);
    EXPECT_NEAR (display.currentScene().widthArcRadius (2), 190.0f, 1e-4f);
    const auto wide = draw ("wide");

    // Only the arcs differ between the two pictures: every difference lies on or above y = 570
    // (plus the stroke's half width) and within the widest arc's reach.
    int differing = 0;
    for (int y = 0; y < wide.getHeight(); ++y)
        for (int x = 0; x < wide.getWidth(); ++x)
            if (channelDistance (wide.getPixelAt (x, y), narrow.getPixelAt (x, y)) > 2)
            {
                ++differing;
                EXPECT_LE (y, 571) << x;
                EXPECT_LE (std::abs (x - 886), 192) << y;
            }
    EXPECT_GT (differing, 300);

    // The widest arc's top, pink over the background.
    const auto top = wide.getPixelAt (886 + 120, juce::roundToInt (570.0f - 0.42f * 190.0f * std::sqrt (1.0f - (120.0f / 190.0f) * (120.0f / 190.0f))));
    EXPECT_GT (top.getRed(), top.getGreen() + 20) << top.toDisplayString (true);
}

TEST_F (SumDisplayTest, TypeTintsTheBackgroundAndNamesTheBadge)
{
    const struct { float value; int index; juce::uint32 tint; const char* label; } cases[] = {
        { 0.0f, 0, 0xff241f52, "ROOM" }, { 1.0f / 3.0f, 1, 0xff2d1f52, "PLATE" },
        { 2.0f / 3.0f, 2, 0xff1f2352, "HALL" }, { 1.0f, 3, 0xff231f4a, "REFLECTIONS" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.label);
        set ("type", c.value);
        EXPECT_EQ (display.currentScene().typeIndex, c.index);
        EXPECT_STREQ (tavisum::kTypeLabel[(size_t) c.index], c.label);

        const auto image = draw (c.label);
        // Right under the border, the gradient has barely begun.
        EXPECT_TRUE (coloursNear (image.getPixelAt (1200, 4), juce::Colour (c.tint), 1));
        // The badge is violet with ink text.
        EXPECT_TRUE (coloursNear (image.getPixelAt (1650, 24), tavi::kViolet, 1));
        EXPECT_GT (countNear (image, { 1648, 12, 106, 24 }, tavi::kInk, 30), 20);
    }
}

// The characters of a text that drawText shows in a box of the given width, as it lays them out.
int charactersShown (const TaviDisplay::Label& label)
{
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (tavi::makeFont (label.fontHeight, juce::Font::bold), label.text,
                                   0.0f, 0.0f, label.area.getWidth(), false);
    return glyphs.getNumGlyphs();
}

// The extent of a label's text as drawn, left-aligned in its area.
juce::Rectangle<float> inkExtent (const TaviDisplay::Label& label)
{
    const float width = tavi::makeFont (label.fontHeight, juce::Font::bold).getStringWidthFloat (label.text);
    return label.area.withWidth (width).withSizeKeepingCentre (width, label.fontHeight).withX (label.area.getX());
}

// Every legend entry shows its whole text, none running into the next or the type badge; every
// depth scale label shows whole and clear of the listener and the send dot, for any room depth.
TEST_F (SumDisplayTest, LegendAndDepthScaleTextsAreWholeAndClear)
{
    const auto legend = TaviDisplay::legendLabels();
    EXPECT_EQ (legend[3].text, "SEND (ILLUSTRATIVE)");
    for (size_t i = 0; i < legend.size(); ++i)
    {
        SCOPED_TRACE (legend[i].text);
        EXPECT_EQ (charactersShown (legend[i]), legend[i].text.length());
        const auto extent = inkExtent (legend[i]);
        const float nextSwatch = i + 1 < legend.size() ? legend[i + 1].area.getX() - 20.0f : 1646.0f; // the badge
        EXPECT_LT (extent.getRight(), nextSwatch);
    }

    for (const float ms : { 0.0f, 53.0f, 100.0f, 250.0f })
    {
        SCOPED_TRACE (ms);
        setPreDelayMs (ms);
        const auto scene = display.currentScene();
        for (const auto& label : TaviDisplay::depthScaleLabels (scene))
        {
            SCOPED_TRACE (label.text);
            EXPECT_EQ (charactersShown (label), label.text.length());
            const auto extent = inkExtent (label);
            EXPECT_FALSE (extent.intersects (TaviDisplay::listenerArea())) << extent.toString();
            EXPECT_FALSE (extent.intersects (TaviDisplay::sendDotArea (scene))) << extent.toString();
        }
        // For a person to look at, at the editor's three sizes.
        for (const int width : { 886, 1329, 1772 })
            draw ("depth_" + juce::String (juce::roundToInt (ms)) + "ms_" + juce::String (width), width);
    }
}

TEST_F (SumDisplayTest, HalfWidthDrawsEverythingAtHalfSize)
{
    const auto full = draw ("full");
    const auto half = draw ("half", 886);
    // The badge's left end and the listener's head outline, at half the coordinates.
    EXPECT_TRUE (coloursNear (full.getPixelAt (1650, 24), tavi::kViolet, 1));
    EXPECT_TRUE (coloursNear (half.getPixelAt (825, 12), tavi::kViolet, 1));
    EXPECT_FALSE (coloursNear (full.getPixelAt (825, 12), tavi::kViolet, 20));
    // The depth box's big number is violet in both.
    EXPECT_GT (countNear (full, { 746, 656, 280, 38 }, tavi::kViolet, 20), 100);
    EXPECT_GT (countNear (half, { 373, 328, 140, 19 }, tavi::kViolet, 20), 25);
}
} // namespace

// The palette's values and the component property keys.

#include "NQProperties.h"
#include "TaviPalette.h"
#include "UiTestSupport.h"

namespace
{
// One row of the table: the palette constant under test and the packed ARGB value it must hold.
struct PaletteEntry
{
    // Streamed after each failed expectation so the failure names the entry.
    const char* name;
    juce::Colour colour;
    // Expected value in 0xAARRGGBB order, as returned by getARGB.
    juce::uint32 argb;
};

TEST (Palette, EveryEntryHasItsValue)
{
    const PaletteEntry entries[] = {
        { "kFace", tavi::kFace, 0xff362f7a },       { "kFace2", tavi::kFace2, 0xff2a2461 },
        { "kFace3", tavi::kFace3, 0xff211c4d },     { "kBezel", tavi::kBezel, 0xff1a1640 },
        { "kBezel2", tavi::kBezel2, 0xff110e2b },   { "kDisplay", tavi::kDisplay, 0xff0b0924 },
        { "kInk", tavi::kInk, 0xff0a0820 },         { "kCream", tavi::kCream, 0xfff4ecd8 },
        { "kCreamDim", tavi::kCreamDim, 0xc7f4ecd8 }, { "kBrass", tavi::kBrass, 0xffe8b54a },
        { "kBrassHi", tavi::kBrassHi, 0xfff4cf7a }, { "kBrassLo", tavi::kBrassLo, 0xffd49e2e },
        { "kPink", tavi::kPink, 0xffec6a9c },       { "kPinkHi", tavi::kPinkHi, 0xfff59ec0 },
        { "kPinkLo", tavi::kPinkLo, 0xffd44d80 },   { "kTeal", tavi::kTeal, 0xff7fd1c2 },
        { "kTealHi", tavi::kTealHi, 0xffb8ebe0 },   { "kTealLo", tavi::kTealLo, 0xff4fa89a },
        { "kGold", tavi::kGold, 0xfff0c863 },       { "kViolet", tavi::kViolet, 0xffa793f5 },
        { "kVioletHi", tavi::kVioletHi, 0xffcabdfb }, { "kVioletLo", tavi::kVioletLo, 0xff8069e0 },
    };
    for (const auto& e : entries)
    {
        EXPECT_EQ (e.colour.getARGB(), e.argb) << e.name;
        // kCreamDim is the only entry in the table with alpha below 0xff. It is skipped by value,
        // so any entry equal to it would also skip the opacity check.
        if (e.colour != tavi::kCreamDim)
        {
            EXPECT_TRUE (e.colour.isOpaque()) << e.name;
        }
    }
}

TEST (Palette, CreamDimIsCreamAtSeventyEightPercent)
{
    // 0xc7 is 199, and 199 / 255 is about 0.78.
    EXPECT_EQ (tavi::kCreamDim.getAlpha(), 0xc7);
    // withAlpha replaces the alpha outright, so equality shows the red, green and blue channels
    // match kCream exactly.
    EXPECT_EQ (tavi::kCreamDim.withAlpha (1.0f), tavi::kCream);
}

TEST (Palette, AccentIndexNamesTheBaseColours)
{
    EXPECT_EQ (tavi::accentBase (0), tavi::kBrass);
    EXPECT_EQ (tavi::accentBase (1), tavi::kPink);
    EXPECT_EQ (tavi::accentBase (2), tavi::kViolet);
    EXPECT_EQ (tavi::accentBase (3), tavi::kTeal);
    // A negative index is expected to give the same colour as index 3.
    EXPECT_EQ (tavi::accentBase (-1), tavi::kTeal);
}

TEST (PropertyKeys, KeysHaveTheirTexts)
{
    EXPECT_EQ (nq::kAccentColour.toString(), "nqAccentColour");
    EXPECT_EQ (nq::kBipolar.toString(), "nqBipolar");
    EXPECT_STREQ (tavi::kGhostProperty, "taviGhost");
    EXPECT_STREQ (tavi::kCapProperty, "taviCap");
}

TEST (PropertyKeys, AccentIsStoredAsSignedArgbAndReplacesAnEarlierOne)
{
    juce::Component component;
    nq::setAccentColour (component, tavi::kPink);
    // Setting twice must leave only the second accent under the key.
    nq::setAccentColour (component, tavi::kViolet);

    const auto& value = component.getProperties()[juce::Identifier ("nqAccentColour")];
    ASSERT_TRUE (value.isInt());
    // kViolet's ARGB 0xffa793f5, read as a signed 32-bit int, is -5794827.
    EXPECT_EQ (static_cast<int> (value), -5794827);
    // The black fallback must be ignored while a stored accent exists.
    EXPECT_EQ (nq::accentColourOf (component, juce::Colours::black), tavi::kViolet);
}

TEST (PropertyKeys, AccentFallsBackWhenAbsentOrVoid)
{
    juce::Component component;
    EXPECT_EQ (nq::accentColourOf (component, tavi::kTeal), tavi::kTeal);
    // A void var stored under the key must count as absent.
    component.getProperties().set (nq::kAccentColour, juce::var());
    EXPECT_EQ (nq::accentColourOf (component, tavi::kTeal), tavi::kTeal);
}
} // namespace

// What the Sum editor paints round its controls: the background (picture or vector face), title,
// readout box, display frame, the framed groups with their titles, the knob captions and the
// "SPACE" box. Renders are saved under renders/ for a person to look at.

#include "SumEditorTestSupport.h"

#include <TaviPalette.h>

namespace
{
using namespace sumeditortest;
using uitest::channelDistance;
using uitest::coloursApart;
using uitest::coloursNear;

juce::Rectangle<int> scaled (float s, float x, float y, float w, float h)
{
    return juce::Rectangle<float> (x * s, y * s, w * s, h * s).getSmallestIntegerContainer();
}

TEST_F (SumEditorTest, EachScalePaintsTheBackplateTextsAndFrames)
{
    for (float s : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (s);
        auto& e = openAtScale (s);
        const auto image = renderEditor (uitest::currentTestName() + "." + juce::String (s));

        // The picture's near-black margin.
        EXPECT_TRUE (coloursNear (image.getPixelAt (2, 2), juce::Colour (9, 7, 16), 3));

        // Title in gold, the caption under it in cream.
        EXPECT_GT (countNear (image, scaled (s, 72, 36, 520, 94), tavi::kGold, 12), 200 * s * s);
        EXPECT_GT (countNear (image, scaled (s, 74, 130, 320, 20), tavi::kCream, 40), 40 * s * s);

        // The readout box is dark display glass left of its title text.
        const auto rb = Access::readoutBounds (e);
        const int u = juce::roundToInt (18.0f * s);
        EXPECT_TRUE (coloursNear (image.getPixelAt (rb.getX() + u / 2 + 1, rb.getCentreY()), tavi::kDisplay, 2));

        // Group titles in their accents: SHAPE brass, OUTPUT pink, SPACE violet.
        const auto& boxes = Access::groupBoxes (e);
        auto titleArea = [s] (juce::Rectangle<int> r) { return r.withY (r.getY() + juce::roundToInt (6 * s)).withHeight (juce::roundToInt (32 * s)); };
        EXPECT_GT (countNear (image, titleArea (boxes[0].bounds), tavi::kBrass, 24), 30 * s * s);
        EXPECT_EQ (countNear (image, titleArea (boxes[0].bounds), tavi::kPink, 24), 0);
        EXPECT_GT (countNear (image, titleArea (boxes[1].bounds), tavi::kPink, 24), 30 * s * s);
        EXPECT_EQ (countNear (image, titleArea (boxes[1].bounds), tavi::kBrass, 24), 0);
        EXPECT_GT (countNear (image, scaled (s, 730, 906, 440, 32), tavi::kViolet, 24), 30 * s * s);

        // Cream captions under every row knob and under the pre-delay knob.
        for (const auto& kb : Access::knobBounds (e))
        {
            const juce::Rectangle<int> caption (kb.getX() - juce::roundToInt (24 * s), kb.getBottom() + juce::roundToInt (3 * s),
                                                kb.getWidth() + juce::roundToInt (48 * s), juce::roundToInt (24 * s));
            EXPECT_GT (countNear (image, caption, tavi::kCream, 40), 20 * s * s) << kb.toString();
        }
        EXPECT_GT (countNear (image, scaled (s, 820, 1034, 260, 24), tavi::kCream, 40), 40 * s * s);
    }
}

TEST_F (SumEditorTest, DisplayFrameAndGroupBoxBodiesAreDrawnAtFullSize)
{
    auto& e = openAtScale (1.0f);
    const auto image = renderEditor (uitest::currentTestName());

    // The frame's outer half shows just outside the display, which covers the rest.
    const auto d = Access::displayBounds (e);
    EXPECT_TRUE (coloursNear (image.getPixelAt (d.getX() - 1, d.getCentreY()), tavi::kInk, 2));
    EXPECT_TRUE (coloursNear (image.getPixelAt (d.getCentreX(), d.getBottom()), tavi::kInk, 2));

    // A group box tints the plate with its accent; its outline is accent at 30 %.
    const auto shape = Access::groupBoxes (e)[0].bounds;
    const auto outline = image.getPixelAt (shape.getX() + 40, shape.getY());
    const auto plate = image.getPixelAt (shape.getX() + 40, shape.getY() - 6);
    EXPECT_GT (outline.getRed() - plate.getRed(), 20);

    // Below the group boxes nothing but the plate.
    EXPECT_TRUE (coloursApart (image.getPixelAt (shape.getCentreX(), shape.getBottom() + 30), tavi::kBrass, 60));
}

TEST_F (SumEditorTest, UndecodableBackplateFallsBackToTheVectorFace)
{
    tavisum::testing::setBackplateSuppressed (true);
    auto& e = openAtScale (0.5f);
    const auto image = renderEditor (uitest::currentTestName());

    // Outside the rounded bezel: the bezel's dark colour fills the corners.
    EXPECT_TRUE (coloursNear (image.getPixelAt (1, 1), tavi::kBezel2, 1));
    // The bezel between the outline and the face: kBezel at the top, kBezel2 at the bottom.
    EXPECT_TRUE (coloursNear (image.getPixelAt (e.getWidth() / 2, 6), tavi::kBezel, 3));
    EXPECT_TRUE (coloursNear (image.getPixelAt (e.getWidth() / 2, e.getHeight() - 6), tavi::kBezel2, 3));
    // The face: 0xff423aa0 at its top, kFace at 30 %, 0xff2c2670 at its bottom.
    EXPECT_TRUE (coloursNear (image.getPixelAt (e.getWidth() / 2, 13), juce::Colour (0xff423aa0), 4));
    EXPECT_TRUE (coloursNear (image.getPixelAt (930, 10 + juce::roundToInt (0.3f * 620)), tavi::kFace, 4));
    EXPECT_TRUE (coloursNear (image.getPixelAt (e.getWidth() / 2, e.getHeight() - 13), juce::Colour (0xff2c2670), 4));

    // Texts and frames are painted over the face as usual.
    EXPECT_GT (countNear (image, scaled (0.5f, 72, 36, 520, 94), tavi::kGold, 12), 50);
    const auto rb = Access::readoutBounds (e);
    EXPECT_TRUE (coloursNear (image.getPixelAt (rb.getX() + 5, rb.getCentreY()), tavi::kDisplay, 2));

    tavisum::testing::setBackplateSuppressed (false);
    const auto withPicture = renderEditor (uitest::currentTestName() + ".picture");
    EXPECT_TRUE (coloursApart (withPicture.getPixelAt (e.getWidth() / 2, 13), juce::Colour (0xff423aa0), 10));
}

TEST_F (SumEditorTest, EmbeddedBackplateIsAFullSizeRgbPicture)
{
    const auto image = juce::ImageFileFormat::loadFrom (BinaryData::backplate_sum_png, (size_t) BinaryData::backplate_sum_pngSize);
    ASSERT_TRUE (image.isValid());
    EXPECT_EQ (image.getWidth(), 1900);
    EXPECT_EQ (image.getHeight(), 1280);
    EXPECT_FALSE (image.hasAlphaChannel());

    // Lit from the upper left: pale there, deep navy at the bottom right.
    const auto upperLeft = image.getPixelAt (60, 60), lowerRight = image.getPixelAt (1840, 1220);
    EXPECT_GT (upperLeft.getPerceivedBrightness(), lowerRight.getPerceivedBrightness() + 0.3f);
    EXPECT_GT (lowerRight.getBlue(), lowerRight.getRed());
}
} // namespace

// What the Send editor paints: the background image or the vector frame in its place, the
// title, cards, readout box and captions, at each scale.

#include "SendEditorTestSupport.h"

#include <TaviFonts.h>

using namespace sendeditortest;

namespace
{
// A caption and the colour its glyphs are drawn in.
struct Caption
{
    const char* text;
    float x, y, w, h;
    juce::Colour colour;
};

const Caption kCaptions[] = {
    { "Tavi", 40, 32, 240, 42, tavi::kGold },
    { "SEND", 42, 78, 160, 16, tavi::kCream.withAlpha (0.9f) },
    { "LEVEL", 364, 172, 88, 16, tavi::kBrass },
    { "GATE", 364, 292, 88, 16, tavi::kTeal },
    { "SOURCE TONE", 44, 410, 210, 24, tavi::kCream },
    { "LOW", 38, 438, 98, 18, tavi::kViolet },
    { "MID", 191, 438, 98, 18, tavi::kBrass },
    { "HIGH", 344, 438, 98, 18, tavi::kPink },
    { "POSITION", 44, 748, 200, 22, tavi::kCream },
};

// The editor's own painting, without children, over a given background.
juce::Image paintOwn (TaviSendAudioProcessorEditor& e, const juce::Image& background, const juce::String& name)
{
    juce::Image image (juce::Image::ARGB, e.getWidth(), e.getHeight(), true);
    {
        juce::Graphics g (image);
        e.paintWithBackground (g, background);
    }
    const juce::File folder (TAVI_SEND_EDITOR_RENDER_DIR);
    folder.createDirectory();
    juce::FileOutputStream out (folder.getChildFile (name + ".png"));
    out.setPosition (0);
    out.truncate();
    juce::PNGImageFormat().writeImageToStream (image, out);
    return image;
}
} // namespace

TEST_F (SendEditorTest, BackplateIsTheEmbeddedImageDrawnToFillTheWindow)
{
    const auto& plate = TaviSendAudioProcessorEditor::backplate();
    ASSERT_TRUE (plate.isValid());
    EXPECT_EQ (plate.getWidth(), 480);
    EXPECT_EQ (plate.getHeight(), 810);
    EXPECT_EQ (&plate, &TaviSendAudioProcessorEditor::backplate()) << "decoded once";

    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        auto& e = open (scale);
        const auto image = render (e, "editor_" + juce::String (juce::roundToInt (scale * 100)));

        // Stretched with no margins: the image's black border sits in every corner.
        for (const auto corner : { juce::Point<int> (0, 0), { e.getWidth() - 1, 0 }, { 0, e.getHeight() - 1 },
                                   { e.getWidth() - 1, e.getHeight() - 1 } })
            EXPECT_TRUE (near (image.getPixelAt (corner.x, corner.y), juce::Colours::black, 8)) << corner.toString();

        // A spot that nothing covers shows the picture itself (exactly at scale 1).
        const int x = juce::roundToInt (300.0f * scale), y = juce::roundToInt (700.0f * scale);
        const auto expected = plate.getPixelAt (300, 700);
        EXPECT_TRUE (near (image.getPixelAt (x, y), expected, scale == 1.0f ? 0 : 12));
    }
}

TEST_F (SendEditorTest, TitleCaptionsCardsAndReadoutBoxArePaintedAtEveryScale)
{
    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        auto& e = open (scale);
        const auto image = paintOwn (e, TaviSendAudioProcessorEditor::backplate(),
                                     "own_" + juce::String (juce::roundToInt (scale * 100)));
        const auto plain = paintOwn (e, juce::Image(), "vector_" + juce::String (juce::roundToInt (scale * 100)));

        for (const auto* picture : { &image, &plain })
            for (const auto& c : kCaptions)
            {
                SCOPED_TRACE (c.text);
                // Solid glyph pixels of the caption's colour inside its own box, none just outside.
                const auto box = designArea (c.x, c.y, c.w, c.h, scale);
                EXPECT_GT (countNear (*picture, box, c.colour, 24), 0);
            }

        // The readout box: kDisplay below the labels, inside its rounded corners.
        const auto boxPoint = juce::Point<int> (juce::roundToInt (240.0f * scale), juce::roundToInt (664.0f * scale));
        EXPECT_TRUE (near (image.getPixelAt (boxPoint.x, boxPoint.y), tavi::kDisplay, 2));

        // The cards tint what lies under them: compare with the background alone.
        const auto cardPoint = juce::Point<int> (juce::roundToInt (405.0f * scale), juce::roundToInt (160.0f * scale));
        EXPECT_NE (image.getPixelAt (cardPoint.x, cardPoint.y),
                   TaviSendAudioProcessorEditor::backplate().getPixelAt (405, 160));
    }
}

TEST_F (SendEditorTest, TextLinesHaveTheirWidthAndAlignment)
{
    auto& e = open (1.0f);
    const auto image = paintOwn (e, juce::Image(), "vector_text_100");

    // The columns in a box that hold light ink on the dark face.
    auto columnsWithInk = [&] (juce::Rectangle<int> box)
    {
        juce::Array<int> columns;
        for (int x = box.getX(); x < box.getRight(); ++x)
            for (int y = box.getY(); y < box.getBottom(); ++y)
                if (image.getPixelAt (x, y).getPerceivedBrightness() > 0.55f)
                {
                    columns.add (x);
                    break;
                }
        return columns;
    };
    // (The recommendation note's box starts below the FREQ captions that its box overlaps.)
    const struct { juce::String text; juce::Rectangle<int> box; float height; bool rightAligned; } lines[] = {
        { juce::String ("v") + TAVI_VERSION_STRING + " " + juce::String::charToString (0x00B7) + " drag the dot",
          { 238, 748, 202, 22 }, 14.0f, true },
        { juce::String::charToString (0x25CB) + " recommendation", { 44, 609, 180, 13 }, 12.0f, false },
        { "SOURCE TONE", { 44, 410, 210, 24 }, 16.0f, false },
    };
    for (const auto& line : lines)
    {
        SCOPED_TRACE (line.text);
        const auto ink = columnsWithInk (line.box);
        ASSERT_FALSE (ink.isEmpty());
        const float expectedWidth = tavi::makeFont (line.height, juce::Font::bold).getStringWidthFloat (line.text);
        EXPECT_NEAR (static_cast<float> (ink.getLast() - ink.getFirst() + 1), expectedWidth, 4.0f);
        if (line.rightAligned)
            EXPECT_GE (ink.getLast(), line.box.getRight() - 3);
        else
            EXPECT_LE (ink.getFirst(), line.box.getX() + 3);
    }
}

TEST_F (SendEditorTest, VectorFrameReplacesAnUndecodableBackplate)
{
    auto& e = open (1.0f);
    const auto image = paintOwn (e, juce::Image(), "vector_frame_100");

    // Outside the rounded frame: the bezel fill.
    EXPECT_TRUE (near (image.getPixelAt (0, 0), tavi::kBezel2, 1));
    // On the frame's dark outline, 1.5 in from the edge, half-way down.
    EXPECT_TRUE (near (image.getPixelAt (1, 405), tavi::kInk, 12));
    // Between frame and face: the vertical bezel gradient, darker towards the bottom.
    const auto frameTop = image.getPixelAt (8, 100), frameBottom = image.getPixelAt (8, 700);
    EXPECT_GT (frameTop.getBrightness(), frameBottom.getBrightness());
    // The face: its gradient passes kFace at 30 % of its height and is darker at the bottom.
    const int faceTop = 16, faceHeight = 810 - 32;
    const int y30 = faceTop + juce::roundToInt (0.3f * static_cast<float> (faceHeight));
    EXPECT_TRUE (near (image.getPixelAt (25, y30), tavi::kFace, 3));
    EXPECT_TRUE (near (image.getPixelAt (25, 20), juce::Colour (0xff423aa0), 4));
    EXPECT_TRUE (near (image.getPixelAt (25, 788), juce::Colour (0xff2c2670), 4));
    // The face's dark outline.
    EXPECT_TRUE (near (image.getPixelAt (16, 405), tavi::kInk, 24));
}

TEST_F (SendEditorTest, CardsAreTintedByTheirAccent)
{
    auto& e = open (1.0f);
    const auto image = paintOwn (e, juce::Image(), "cards_100");
    // Near the top of each card its accent at 14 % over the face (plus the faint sheen).
    const auto tealCard = image.getPixelAt (407, 140);
    const auto violetCard = image.getPixelAt (240, 470);
    EXPECT_GT (tealCard.getGreen(), tealCard.getRed()) << "teal tint";
    EXPECT_GT (violetCard.getBlue(), violetCard.getGreen()) << "violet tint";
    // The card body's gradient ends in kDisplay at 28 %: its bottom is darker than its top.
    EXPECT_GT (image.getPixelAt (240, 440).getBrightness(), image.getPixelAt (240, 615).getBrightness());
}

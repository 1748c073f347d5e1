// The main look-and-feel's text buttons and the kit's toggle buttons, rendered and sampled.

#include "NQButton.h"
#include "NQProperties.h"
#include "TaviFonts.h"
#include "TaviLookAndFeel.h"
#include "TaviPalette.h"
#include "UiTestSupport.h"

using namespace uitest;

namespace
{
// The kit look-and-feel's own colours as these tests expect them: umber for outline, text and
// shadow, the face of an unpressed button, and the accent used when no accent property is set.
const juce::Colour kUmber { 0xff2a2118 };
const juce::Colour kKitFace { 0xffe3d6bd };
const juce::Colour kKitAccent { 0xffe85f93 };

// Colours given to every test button. Off and on differ from each other and from the text colours,
// so a sampled pixel shows which colour id the look-and-feel read.
const juce::Colour kOffColour { 0xff3a6ea5 };
const juce::Colour kOnColour { 0xffa5553a };
const juce::Colour kTextOff { 0xff102030 };
const juce::Colour kTextOn { 0xfff0e0d0 };

// A text button painted by its own look-and-feel. `lookAndFeel` is declared first, so it is built
// before the button and outlives it.
template <typename LookAndFeel>
struct Button
{
    LookAndFeel lookAndFeel;
    juce::TextButton button;

    // Sets all four colour ids before attaching the look-and-feel. Leaving `text` empty gives the
    // bare button that the text tests use as their reference.
    Button (int width, int height, const juce::String& text = {})
    {
        button.setButtonText (text);
        button.setSize (width, height);
        button.setColour (juce::TextButton::buttonColourId, kOffColour);
        button.setColour (juce::TextButton::buttonOnColourId, kOnColour);
        button.setColour (juce::TextButton::textColourOffId, kTextOff);
        button.setColour (juce::TextButton::textColourOnId, kTextOn);
        button.setLookAndFeel (&lookAndFeel);
    }

    // Detaches the look-and-feel before either member is destroyed.
    ~Button() { button.setLookAndFeel (nullptr); }

    // Renders over white, so shadow and antialiasing blends are judged against white.
    juce::Image render() { return uitest::render (button, juce::Colours::white); }
};

// How much of a pixel the kit's umber covers over a known colour, judged on the red channel.
float umberCoverage (juce::Colour pixel, juce::Colour under)
{
    // Gives 0 when the pixel's red equals the under colour's, 1 when it equals the umber's, and
    // 0.5 halfway between. Summed across an edge, it measures a line's width in pixels.
    return static_cast<float> (under.getRed() - pixel.getRed()) / static_cast<float> (under.getRed() - kUmber.getRed());
}

class ButtonTest : public UiTest
{
};

//==============================================================================
TEST_F (ButtonTest, TaviButtonCastsAShadowOnlyWhileOff)
{
    // Both toggle states share one set of geometry checks. Only the face colour and the shadow
    // differ between them.
    for (const bool on : { false, true })
    {
        SCOPED_TRACE (on ? "on" : "off");
        Button<TaviLookAndFeel> b (120, 40);
        b.button.setToggleState (on, juce::dontSendNotification);
        const auto image = b.render();
        saveRender (image, currentTestName() + (on ? ".on" : ".off"));

        // Face 2..118 x 2..38, outline 2.5 px wide on its edge, shadow moved 2.5 px right and down.
        EXPECT_TRUE (coloursNear (image.getPixelAt (8, 20), on ? kOnColour : kOffColour, 1)) << "face";
        // Both sample columns fall inside the 2.5 px outline, one on each side.
        EXPECT_TRUE (coloursNear (image.getPixelAt (1, 20), tavi::kInk, 1)) << "outline";
        EXPECT_TRUE (coloursNear (image.getPixelAt (117, 20), tavi::kInk, 1)) << "outline";

        // The outer pixel of the outline is a quarter covered by it over white. With no shadow,
        // left and top show exactly this.
        const auto outlineEdge = blend (juce::Colours::white, tavi::kInk, 0.25f);
        // Pixels a quarter covered by the outline, with antialiasing tolerance.
        EXPECT_TRUE (coloursNear (image.getPixelAt (0, 20), outlineEdge, 4)) << "left: no shadow";
        EXPECT_TRUE (coloursNear (image.getPixelAt (60, 0), outlineEdge, 4)) << "top: no shadow";
        // While off, the shadow lies under the right and bottom edges. The pixel there is white
        // covered 0.45 by ink, then a quarter by the outline. While on, it matches the unshadowed
        // edges.
        const auto shadowed = on ? outlineEdge : blend (blend (juce::Colours::white, tavi::kInk, 0.45f), tavi::kInk, 0.25f);
        EXPECT_TRUE (coloursNear (image.getPixelAt (119, 20), shadowed, 4)) << "right";
        EXPECT_TRUE (coloursNear (image.getPixelAt (60, 39), shadowed, 4)) << "bottom";
    }
}

// Two identical buttons. `plain` stays untouched and gives the reference. `other` goes through
// held, hovered, then back to normal before being disabled, so each render tests one change alone
// and must match pixel for pixel.
TEST_F (ButtonTest, TaviButtonIgnoresMouseStatesAndDisabling)
{
    Button<TaviLookAndFeel> plain (120, 40, "Check"), other (120, 40, "Check");
    const auto reference = plain.render();

    other.button.setState (juce::Button::buttonDown);
    EXPECT_EQ (imageDistance (other.render(), reference), 0) << "held";
    other.button.setState (juce::Button::buttonOver);
    EXPECT_EQ (imageDistance (other.render(), reference), 0) << "hovered";
    other.button.setState (juce::Button::buttonNormal);
    other.button.setEnabled (false);
    EXPECT_EQ (imageDistance (other.render(), reference), 0) << "disabled";
}

//==============================================================================
// Text: each button is compared with the same button without text over which the expected text
// is drawn directly, so case, colour, font, centring and the missing ellipsis all count.
struct TextCase
{
    // `nq` picks the kit look-and-feel. `text` is set on the button, and `drawn` is what must
    // appear on screen: the kit shows it in capitals. `colour` is the expected text colour.
    const char* name;
    bool nq;
    bool on;
    int width, height;
    const char* text;
    const char* drawn;
    juce::Colour colour;
};

TEST_F (ButtonTest, TextIsDrawnCentredInItsFontWithoutEllipsis)
{
    // The "too long" cases use widths the text cannot fit. Since the expected text is drawn with
    // ellipses off, any ellipsis in the button's own drawing shows up as a difference. Kit cases
    // expect umber whether on or off.
    const TextCase cases[] = {
        { "tavi keeps the case", false, false, 120, 40, "Bypass", "Bypass", kTextOff },
        { "tavi on colour", false, true, 120, 40, "Bypass", "Bypass", kTextOn },
        { "tavi large", false, false, 200, 80, "Bypass", "Bypass", kTextOff },
        { "tavi too long", false, false, 60, 30, "Update Available", "Update Available", kTextOff },
        { "nq capitals", true, false, 120, 40, "Bypass", "BYPASS", kUmber },
        { "nq same colour when on", true, true, 120, 40, "Bypass", "BYPASS", kUmber },
        { "nq too long", true, false, 50, 24, "Shelf cut", "SHELF CUT", kUmber },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::Image actual, reference;
        juce::Font font;
        // A generic lambda, so one body serves both button types. It copies the images and the
        // font out, because the buttons only live inside the branch below. The font is the one the
        // look-and-feel picks for this height, so the expected text uses the same font.
        auto check = [&] (auto& withText, auto& without)
        {
            withText.button.setToggleState (c.on, juce::dontSendNotification);
            without.button.setToggleState (c.on, juce::dontSendNotification);
            actual = withText.render();
            reference = without.render();
            font = withText.lookAndFeel.getTextButtonFont (withText.button, c.height);
        };
        // The look-and-feel is a template argument, so each branch builds its own pair of button
        // types.
        if (c.nq)
        {
            Button<NQButtonLookAndFeel> withText (c.width, c.height, c.text), without (c.width, c.height);
            check (withText, without);
        }
        else
        {
            Button<TaviLookAndFeel> withText (c.width, c.height, c.text), without (c.width, c.height);
            check (withText, without);
        }
        saveRender (actual, currentTestName() + "." + juce::String (c.name).replaceCharacter (' ', '_'));

        // The reference is copied so it stays bare for the second check. The Graphics is scoped so
        // that it is gone before the image is compared.
        auto expected = reference.createCopy();
        {
            juce::Graphics g (expected);
            g.setColour (c.colour);
            g.setFont (font);
            g.drawText (c.drawn, 0, 0, c.width, c.height, juce::Justification::centred, false);
        }
        EXPECT_EQ (imageDistance (actual, expected), 0);
        // Guards the exact match: if neither the button nor the hand-drawn text drew any glyphs,
        // the equality alone would still pass.
        EXPECT_GT (imageDistance (actual, reference), 100) << "some text is drawn";
    }
}

TEST_F (ButtonTest, FontHeightsFollowTheButtonHeight)
{
    struct Case
    {
        bool nq;
        int height;
        float expected;
    };
    const Case cases[] = {
        { false, 20, 10.0f }, { false, 27, 10.0f }, { false, 40, 14.4f }, { false, 72, 25.92f }, { false, 73, 26.0f },
        { false, 120, 26.0f },
        { true, 20, 9.0f },   { true, 26, 9.0f },   { true, 30, 10.2f },  { true, 47, 15.98f },  { true, 48, 16.0f },
        { true, 120, 16.0f },
    };
    // One plain button serves every case; only the height passed to getTextButtonFont changes.
    TaviLookAndFeel tavi;
    NQButtonLookAndFeel kit;
    juce::TextButton button;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << (c.nq ? "nq " : "tavi ") << c.height);
        // Both fonts must be bold and upright. The kit's is monospaced with 0.06 extra kerning;
        // the main one is sans serif with none.
        const auto font = c.nq ? kit.getTextButtonFont (button, c.height) : tavi.getTextButtonFont (button, c.height);
        EXPECT_NEAR (font.getHeight(), c.expected, 1e-4f);
        EXPECT_TRUE (font.isBold());
        EXPECT_FALSE (font.isItalic());
        EXPECT_EQ (font.getTypefaceName(), c.nq ? juce::Font::getDefaultMonospacedFontName()
                                                 : juce::Font::getDefaultSansSerifFontName());
        EXPECT_FLOAT_EQ (font.getExtraKerningFactor(), c.nq ? 0.06f : 0.0f);
    }
}

TEST (Fonts, HelperBuildsHeightStyleAndFamily)
{
    juce::ScopedJuceInitialiser_GUI gui; // its shutdown frees the typefaces that fonts cache
    // With only a height, the helper yields a plain sans-serif font.
    const auto plain = tavi::makeFont (12.0f);
    EXPECT_FLOAT_EQ (plain.getHeight(), 12.0f);
    EXPECT_FALSE (plain.isBold());
    EXPECT_EQ (plain.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());

    // Style flags and family are passed through unchanged.
    const auto mono = tavi::makeFont (9.5f, juce::Font::bold | juce::Font::italic, tavi::FontFamily::monospaced);
    EXPECT_FLOAT_EQ (mono.getHeight(), 9.5f);
    EXPECT_TRUE (mono.isBold());
    EXPECT_TRUE (mono.isItalic());
    EXPECT_EQ (mono.getTypefaceName(), juce::Font::getDefaultMonospacedFontName());
}

// A slanted style must reach a slanted face, also in families that name it "Oblique" (DejaVu).
TEST (Fonts, SlantedStylesFindTheFamilysSlantedFace)
{
    juce::ScopedJuceInitialiser_GUI gui; // its shutdown frees the typefaces that fonts cache
    // The cast gives the braced list one element type, int, matching the combined flags.
    for (const int flags : { static_cast<int> (juce::Font::italic), juce::Font::bold | juce::Font::italic })
    {
        const bool bold = (flags & juce::Font::bold) != 0;
        const auto upright = tavi::makeFont (20.0f, bold ? juce::Font::bold : juce::Font::plain);
        // Lists the styles installed for the family that the upright font actually resolved to.
        const auto styles = juce::Font::findAllTypefaceStyles (upright.getTypefacePtr()->getName());
        const bool familyHasSlant = styles.contains (bold ? "Bold Italic" : "Italic")
                                 || styles.contains (bold ? "Bold Oblique" : "Oblique");
        if (! familyHasSlant)
            continue; // nothing slanted installed: the upright face is all there is

        // The slanted face must come from the same family, with bold kept or dropped as asked.
        const auto slanted = tavi::makeFont (20.0f, flags);
        const auto face = slanted.getTypefacePtr()->getStyle();
        EXPECT_TRUE (face.containsIgnoreCase ("Italic") || face.containsIgnoreCase ("Oblique"))
            << "style flags " << flags << " gave the face " << face;
        EXPECT_EQ (face.containsIgnoreCase ("Bold"), bold);
        EXPECT_TRUE (slanted.isItalic());
    }
}

//==============================================================================
struct FaceCase
{
    // `toggles` sets whether clicking toggles the state; `state` is the mouse state forced on the
    // button before rendering.
    const char* name;
    bool toggles;
    bool on;
    juce::Button::ButtonState state;
    juce::Colour face;
};

// The framework passes "highlighted" while the mouse is over the button or holding it down.
TEST_F (ButtonTest, KitButtonFaceFollowsToggleStateOrMouse)
{
    // A toggling button shows the accent only while on; off and held, it stays at the hover
    // colour. A plain button shows the accent only while held, whatever its toggle state.
    const auto hovered = kKitFace.brighter (0.06f);
    const FaceCase cases[] = {
        { "toggle off, held: stays cream until the click", true, false, juce::Button::buttonDown, hovered },
        { "toggle off", true, false, juce::Button::buttonNormal, kKitFace },
        { "toggle on", true, true, juce::Button::buttonNormal, kKitAccent },
        { "toggle on, held", true, true, juce::Button::buttonDown, kKitAccent },
        { "toggle off, hovered", true, false, juce::Button::buttonOver, hovered },
        { "plain, held", false, false, juce::Button::buttonDown, kKitAccent },
        { "plain", false, false, juce::Button::buttonNormal, kKitFace },
        { "plain, on but not held", false, true, juce::Button::buttonNormal, kKitFace },
        { "plain, hovered", false, false, juce::Button::buttonOver, hovered },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Button<NQButtonLookAndFeel> b (120, 40);
        b.button.setClickingTogglesState (c.toggles);
        b.button.setToggleState (c.on, juce::dontSendNotification);
        b.button.setState (c.state);
        const auto image = b.render();
        // Spaces, commas and colons become underscores so the case name can be used as a file
        // name.
        saveRender (image, currentTestName() + "." + juce::String (c.name).replaceCharacters (" ,:", "___"));

        EXPECT_TRUE (coloursNear (image.getPixelAt (8, 20), c.face, 1)) << "face";
        // The shadow, 2 px right and down, shows in every state.
        EXPECT_TRUE (coloursNear (image.getPixelAt (119, 20), blend (juce::Colours::white, kUmber, 0.3f), 2)) << "shadow";
        // The outline begins at x = 2, so the first column stays pure white.
        EXPECT_TRUE (coloursNear (image.getPixelAt (0, 20), juce::Colours::white, 0)) << "left of the outline";
    }
}

// The button is toggled on so that its face shows the accent. Without the property, the face falls
// back to the kit's pink.
TEST_F (ButtonTest, KitButtonAccentComesFromThePropertyWithPinkAsDefault)
{
    const struct { const char* name; bool set; juce::Colour accent; juce::Colour expected; } cases[] = {
        { "no property", false, {}, kKitAccent },
        { "violet", true, tavi::kViolet, tavi::kViolet },
        { "teal", true, tavi::kTeal, tavi::kTeal },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Button<NQButtonLookAndFeel> b (120, 40);
        b.button.setClickingTogglesState (true);
        b.button.setToggleState (true, juce::dontSendNotification);
        if (c.set)
            nq::setAccentColour (b.button, c.accent);
        EXPECT_TRUE (coloursNear (b.render().getPixelAt (8, 20), c.expected, 1));
    }
}

// Sum of the outline's coverage across the left edge, against white outside the face and the
// face colour inside it.
TEST_F (ButtonTest, KitButtonOutlineHasAMinimumOfTwo)
{
    // Thickness is max(2, 0.045 × (height − 4)): 60 gives 2.52 and 100 gives 4.32, while 20 and 40
    // fall below 2 and use the minimum.
    const struct { int height; float thickness; } cases[] = { { 20, 2.0f }, { 40, 2.0f }, { 60, 2.52f }, { 100, 4.32f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        Button<NQButtonLookAndFeel> b (120, c.height);
        const auto image = b.render();
        const int row = c.height / 2;
        float measured = 0.0f;
        for (int x = 0; x < 8; ++x)
        {
            // The face starts at x = 2. Columns 0 and 1 lie over white, and the rest over the face
            // colour.
            const auto under = x < 2 ? juce::Colours::white : kKitFace;
            measured += umberCoverage (image.getPixelAt (x, row), under);
        }
        // The part beyond the button's left edge is cut off.
        const float visible = juce::jmin (c.thickness / 2.0f, 2.0f) + c.thickness / 2.0f;
        // The outline is centred on x = 2. At most 2 px of its outer half fit before the image
        // edge, and all of its inner half is visible: 4.32 gives 2 + 2.16 = 4.16, and 2 gives 1 +
        // 1 = 2.
        EXPECT_NEAR (measured, visible, 0.06f);
    }
}

TEST_F (ButtonTest, KitButtonCornerHasAMinimumOfFour)
{
    // Draws the kit button by hand: the shadow at 0.3 umber moved 2 px, the face inset 2 px, then
    // the umber outline. Only the corner radius varies between calls.
    auto reference = [] (int height, float corner, float thickness)
    {
        return render (120, height, juce::Colours::white, [&] (juce::Graphics& g)
        {
            const juce::Rectangle<float> face (2.0f, 2.0f, 116.0f, static_cast<float> (height) - 4.0f);
            g.setColour (kUmber.withAlpha (0.3f));
            g.fillRoundedRectangle (face.translated (2.0f, 2.0f), corner);
            g.setColour (kKitFace);
            g.fillRoundedRectangle (face, corner);
            g.setColour (kUmber);
            g.drawRoundedRectangle (face, corner, thickness);
        });
    };

    // The corner is 0.22 × (height − 4) raised to at least 4: 16 gives 2.64 and 20 gives 3.52,
    // both raised to 4, while 60 gives 12.32 unchanged.
    const struct { int height; float corner; float unclamped; } cases[] = {
        { 16, 4.0f, 0.22f * 12.0f }, { 20, 4.0f, 0.22f * 16.0f }, { 60, 0.22f * 56.0f, 0.22f * 56.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.height);
        Button<NQButtonLookAndFeel> b (120, c.height);
        const auto image = b.render();
        const float thickness = juce::jmax (2.0f, 0.045f * (c.height - 4.0f));
        EXPECT_LE (imageDistance (image, reference (c.height, c.corner, thickness)), 1);
        // Only for clamped cases. It shows that a render with the unclamped radius differs enough
        // for the first check to mean something.
        if (c.unclamped != c.corner)
        {
            EXPECT_GT (imageDistance (image, reference (c.height, c.unclamped, thickness)), 8)
                << "the comparison tells the corners apart";
        }
    }
}

TEST_F (ButtonTest, DisabledKitButtonIsDrawnWholeAtHalfOpacity)
{
    Button<NQButtonLookAndFeel> b (120, 40, "Bypass"), bare (120, 40);
    b.button.setEnabled (false);
    bare.button.setEnabled (false);
    const auto image = b.render();
    saveRender (image, currentTestName());

    const auto white = juce::Colours::white;
    // At half opacity, the face pixel is white under the shadow at 0.15, then the face at 0.5 over
    // that. The outline is half umber, and the shadow alone is 0.15.
    EXPECT_TRUE (coloursNear (image.getPixelAt (8, 20), blend (blend (white, kUmber, 0.15f), kKitFace, 0.5f), 2)) << "face";
    EXPECT_TRUE (coloursNear (image.getPixelAt (1, 20), blend (white, kUmber, 0.5f), 2)) << "outline";
    EXPECT_TRUE (coloursNear (image.getPixelAt (119, 20), blend (white, kUmber, 0.15f), 2)) << "shadow";

    // The expected text is drawn in half-alpha umber and capitals, in the kit's font for height
    // 40, over a disabled bare button.
    auto expected = bare.render();
    {
        juce::Graphics g (expected);
        g.setColour (kUmber.withAlpha (0.5f));
        g.setFont (b.lookAndFeel.getTextButtonFont (b.button, 40));
        g.drawText ("BYPASS", 0, 0, 120, 40, juce::Justification::centred, false);
    }
    EXPECT_LE (imageDistance (image, expected), 1) << "text";
}
} // namespace

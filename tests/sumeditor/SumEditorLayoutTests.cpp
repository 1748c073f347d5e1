// The Sum editor's frame: its size from the stored scale, every control's bounds on the scaled
// design grid, the knob rows with their parameters and accents, and what it shows on opening.

#include "SumEditorTestSupport.h"

#include <NQProperties.h>
#include <TaviPalette.h>

namespace
{
using namespace sumeditortest;
using Rect = juce::Rectangle<int>;

// The expected frame at one UI scale: the editor size, the bounds of each control, the shared knob
// row and the two readout font heights.
struct LayoutCase
{
    float scale;
    int width, height;
    Rect typeSelector, bypass, readout, readoutTitle, readoutValue, meter, settings, update, display, preDelay;
    Rect shapeBox, outputBox;
    int knobY, knobSize;
    int knobX[7];
    float titleFont, valueFont;
};

// Each design value times the scale, rounded on its own with halves to even.
const LayoutCase kLayouts[] = {
    { 0.5f, 950, 640,
      { 210, 34, 230, 35 }, { 460, 34, 70, 35 }, { 540, 34, 280, 35 }, { 549, 38, 70, 27 }, { 549, 38, 262, 27 },
      { 828, 40, 58, 23 }, { 893, 34, 35, 35 }, { 800, 7, 93, 14 }, { 32, 75, 886, 355 }, { 450, 465, 50, 50 },
      { 31, 535, 505, 66 }, { 542, 535, 377, 66 },
      553, 31, { 76, 204, 332, 460, 587, 715, 843 }, 9.0f, 15.0f },
    { 0.75f, 1425, 960,
      { 315, 51, 345, 52 }, { 690, 51, 105, 52 }, { 810, 51, 420, 52 }, { 824, 57, 105, 40 }, { 824, 57, 392, 40 },
      { 1242, 60, 87, 34 }, { 1340, 51, 52, 52 }, { 1200, 10, 140, 21 }, { 48, 112, 1329, 532 }, { 675, 698, 75, 75 },
      { 46, 802, 757, 99 }, { 813, 802, 566, 99 },
      830, 46, { 115, 306, 498, 689, 881, 1072, 1264 }, 14.0f, 22.0f },
    { 1.0f, 1900, 1280,
      { 420, 68, 460, 70 }, { 920, 68, 140, 70 }, { 1080, 68, 560, 70 }, { 1098, 76, 140, 54 }, { 1098, 76, 524, 54 },
      { 1656, 80, 116, 46 }, { 1786, 68, 70, 70 }, { 1600, 14, 186, 28 }, { 64, 150, 1772, 710 }, { 900, 930, 100, 100 },
      { 62, 1070, 1010, 132 }, { 1084, 1070, 754, 132 },
      1106, 62, { 153, 408, 664, 919, 1174, 1430, 1685 }, 18.0f, 30.0f },
};

// Checks every bound. The display's and knobs' bounds are checked both on the components and as
// stored by the editor, and the two must agree.
void expectLayout (TaviSumAudioProcessorEditor& e, const LayoutCase& c)
{
    EXPECT_EQ (e.getWidth(), c.width);
    EXPECT_EQ (e.getHeight(), c.height);
    EXPECT_EQ (Access::typeSelector (e).getBounds(), c.typeSelector);
    EXPECT_EQ (Access::bypassButton (e).getBounds(), c.bypass);
    EXPECT_EQ (Access::readoutBounds (e), c.readout);
    EXPECT_EQ (Access::readoutTitle (e).getBounds(), c.readoutTitle);
    EXPECT_EQ (Access::readoutValue (e).getBounds(), c.readoutValue);
    EXPECT_EQ (Access::outputMeter (e).getBounds(), c.meter);
    EXPECT_EQ (Access::settingsButton (e).getBounds(), c.settings);
    EXPECT_EQ (Access::updateButton (e).getBounds(), c.update);
    EXPECT_EQ (Access::display (e).getBounds(), c.display);
    EXPECT_EQ (Access::displayBounds (e), c.display);
    EXPECT_EQ (Access::preDelaySlider (e).getBounds(), c.preDelay);

    const auto& boxes = Access::groupBoxes (e);
    // ASSERTs stop the test before indexing when the count is wrong.
    ASSERT_EQ (boxes.size(), 2u);
    EXPECT_EQ (boxes[0].bounds, c.shapeBox);
    EXPECT_EQ (boxes[1].bounds, c.outputBox);

    ASSERT_EQ (Access::knobCount (e), 7u);
    ASSERT_EQ (Access::knobBounds (e).size(), 7u);
    for (size_t i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        // All seven knobs share one y and one square size. Only x differs.
        const Rect expected (c.knobX[i], c.knobY, c.knobSize, c.knobSize);
        EXPECT_EQ (Access::knob (e, i).getBounds(), expected);
        EXPECT_EQ (Access::knobBounds (e)[i], expected);
    }

    // Fonts scale with the frame too, for example 18 and 30 at 1.0 become 9 and 15 at 0.5.
    EXPECT_FLOAT_EQ (Access::readoutTitle (e).getFont().getHeight(), c.titleFont);
    EXPECT_FLOAT_EQ (Access::readoutValue (e).getFont().getHeight(), c.valueFont);
}

TEST_F (SumEditorTest, WithoutPreferencesTheEditorOpensAtHalfSize)
{
    auto& e = open();
    expectLayout (e, kLayouts[0]);
    // With no stored preferences the scale is 0.5. The refresh rate is 15 Hz, so the timer
    // interval is the integer 1000 / 15 = 66 ms.
    EXPECT_FLOAT_EQ (e.getUiScale(), 0.5f);
    EXPECT_EQ (e.getRefreshHz(), 15);
    EXPECT_TRUE (e.isTimerRunning());
    EXPECT_EQ (e.getTimerInterval(), 1000 / 15);
    EXPECT_FALSE (e.isResizable());
    EXPECT_TRUE (e.isOpaque());
}

TEST_F (SumEditorTest, EveryControlSitsOnTheScaledDesignGridAtEachStoredScale)
{
    for (const auto& c : kLayouts)
    {
        SCOPED_TRACE (c.scale);
        expectLayout (openAtScale (c.scale), c);
    }
}

TEST_F (SumEditorTest, ChangingTheScaleLaysEverythingOutAgain)
{
    // Rescales an editor that is already open, from 1.0 down to 0.5, and each step must give the
    // same layout as an editor opened at that scale.
    auto& e = open();
    for (const auto& c : { kLayouts[2], kLayouts[1], kLayouts[0] })
    {
        SCOPED_TRACE (c.scale);
        e.setUiScale (c.scale);
        expectLayout (e, c);
    }
}

TEST_F (SumEditorTest, KnobRowsAreBoundToTheirParametersWithTheirGroupsAccents)
{
    auto& e = open();
    // Knob order in Access matches this table. The first four carry brass, the last three pink.
    const struct { const char* id; const char* label; juce::Colour accent; } rows[] = {
        { "decay", "Decay", tavi::kBrass },     { "damping", "Damping", tavi::kBrass },
        { "width", "Width", tavi::kBrass },     { "fullness", "Fullness", tavi::kBrass },
        { "lowcut", "Low Cut", tavi::kPink },   { "highcut", "High Cut", tavi::kPink },
        { "wet", "Output", tavi::kPink },
    };
    for (size_t i = 0; i < std::size (rows); ++i)
    {
        SCOPED_TRACE (rows[i].id);
        auto& knob = Access::knob (e, i);
        EXPECT_EQ (knob.getComponentID(), rows[i].id);
        EXPECT_EQ (Access::knobLabels (e)[i], rows[i].label);
        EXPECT_EQ (nq::accentColourOf (knob, {}), rows[i].accent);
        EXPECT_EQ (knob.getSliderStyle(), juce::Slider::RotaryVerticalDrag);
        EXPECT_EQ (knob.getTextBoxPosition(), juce::Slider::NoTextBox);
        EXPECT_TRUE (knob.isVisible());

        // Bound both ways: the knob shows the parameter and moves it.
        auto& p = parameter (rows[i].id);
        EXPECT_DOUBLE_EQ (knob.getValue(), p.convertFrom0to1 (p.getValue()));
        // Moving the knob to the value of normalised 0.25 must move the parameter to within 0.01
        // of it.
        knob.setValue (p.convertFrom0to1 (0.25f), juce::sendNotificationSync);
        EXPECT_NEAR (p.getValue(), 0.25f, 0.01f);
    }

    const auto& boxes = Access::groupBoxes (e);
    EXPECT_EQ (boxes[0].title, "Shape");
    // The Shape box has accent index 0 and the Output box index 1, matching the brass and pink
    // knob groups.
    EXPECT_EQ (boxes[0].accent, 0);
    EXPECT_EQ (boxes[1].title, "Output");
    EXPECT_EQ (boxes[1].accent, 1);

    auto& preDelay = Access::preDelaySlider (e);
    EXPECT_EQ (preDelay.getComponentID(), "maxpredelay");
    EXPECT_EQ (nq::accentColourOf (preDelay, {}), tavi::kViolet);
    // The pre-delay slider works in milliseconds. Setting 100 must store 100 ms in the parameter.
    preDelay.setValue (100.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter ("maxpredelay").convertFrom0to1 (parameter ("maxpredelay").getValue()), 100.0f);
}

TEST_F (SumEditorTest, BypassToggleIsBoundAndExplainsItself)
{
    auto& e = open();
    auto& bypass = Access::bypassButton (e);
    EXPECT_EQ (bypass.getButtonText(), "Bypass");
    EXPECT_TRUE (bypass.getClickingTogglesState());
    EXPECT_EQ (nq::accentColourOf (bypass, {}), tavi::kPink);
    EXPECT_EQ (bypass.getTooltip(), "Bypass: mutes the wet contribution, ring-out included.");
    EXPECT_EQ (Access::outputMeter (e).getTooltip(), "Output level (final wet + bus input).");

    EXPECT_FALSE (bypass.getToggleState());
    // The binding works both ways: the toggle sets the parameter to 1, and a host write of 0
    // clears the toggle.
    bypass.setToggleState (true, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (parameter ("bypass").getValue(), 1.0f);
    parameter ("bypass").setValueNotifyingHost (0.0f);
    EXPECT_FALSE (bypass.getToggleState());
}

TEST_F (SumEditorTest, CharacterSwitchExistsButIsNeverShown)
{
    for (float scale : { 0.5f, 1.0f })
    {
        auto& e = openAtScale (scale);
        auto& sw = Access::characterSwitch (e);
        // At both scales the switch has no parent, is not among the editor's children, and has
        // empty bounds.
        EXPECT_EQ (sw.getParentComponent(), nullptr);
        EXPECT_FALSE (sw.isShowing());
        EXPECT_TRUE (sw.getBounds().isEmpty());
        EXPECT_EQ (e.getIndexOfChildComponent (&sw), -1);
    }
}

TEST_F (SumEditorTest, OpensWithTheIdleReadoutNotTheLastKnobAttached)
{
    auto& e = open();
    EXPECT_EQ (Access::readoutTitle (e).getText(), "TAVI SUM");
    EXPECT_EQ (Access::readoutValue (e).getText(), "ready");
    EXPECT_EQ (Access::readoutTitle (e).getJustificationType(), juce::Justification (juce::Justification::centredLeft));
    EXPECT_EQ (Access::readoutValue (e).getJustificationType(), juce::Justification (juce::Justification::centredRight));
    EXPECT_EQ (Access::readoutTitle (e).findColour (juce::Label::textColourId), tavi::kCreamDim);
    EXPECT_EQ (Access::readoutValue (e).findColour (juce::Label::textColourId), tavi::kViolet);
}

TEST_F (SumEditorTest, UpdateButtonFollowsTheCachedNewestVersion)
{
    // With update checks turned off, only the cached "1.2.0" shows the button. The button text and
    // the settings button stay the same in every case.
    const struct { const char* cached; bool visible; } cases[] = { { "", false }, { "1.1.3", false }, { "1.2.0", true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.cached);
        auto& e = open ({ { "latestKnownVersion", c.cached }, { "sum_checkForUpdates", "0" } });
        EXPECT_EQ (Access::updateButton (e).isVisible(), c.visible);
        EXPECT_EQ (Access::updateButton (e).getButtonText(), "Update Available");
        EXPECT_TRUE (Access::settingsButton (e).isVisible());
    }
}

TEST_F (SumEditorTest, ProcessorCreatesThisEditor)
{
    std::unique_ptr<juce::AudioProcessorEditor> made (processor->createEditor());
    EXPECT_NE (dynamic_cast<TaviSumAudioProcessorEditor*> (made.get()), nullptr);
    // The processor's own factory gives the same 950 × 640 half-size frame as an editor opened
    // without preferences.
    EXPECT_EQ (made->getWidth(), 950);
    EXPECT_EQ (made->getHeight(), 640);
}
} // namespace

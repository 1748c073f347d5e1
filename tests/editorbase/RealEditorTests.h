#pragma once

// What both real editors must do alike, written once and instantiated by the Send and the Sum
// editor test programs with a traits type:
//
//   struct Traits
//   {
//       using Processor = ...;  using Editor = ...;
//       static constexpr const char* prefix;        // preferences key prefix
//       static constexpr const char* name;          // for render file names
//       static TaviUpdateButton& updateButton (Editor&);
//       static juce::TooltipWindow& tooltipWindow (Editor&);
//       static juce::Image backplate();            // the decoded background picture
//   };
//
// The program must link UnansweredResolver.cpp and define TAVI_UI_RENDER_DIR.

#include "ChildProcess.h"
#include "EditorTestSupport.h"
#include "PrefsTestSupport.h"
#include "RealWindowSupport.h"
#include "UiTestSupport.h"
#include "UnansweredResolver.h"

#include <TaviPalette.h>
#include <TaviUpdateButton.h>
#include <TaviUpdateCheck.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <type_traits>

namespace realeditortest
{
using editortest::GestureCounter;
using tavitest::pumpMessagesUntil;

inline double millisecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
}

// Every component inside c (c included) that offers a tooltip, with its tip.
inline std::vector<std::pair<juce::Component*, juce::String>> tooltipsIn (juce::Component& c)
{
    std::vector<std::pair<juce::Component*, juce::String>> tips;
    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        if (auto tip = client->getTooltip(); tip.isNotEmpty())
            tips.emplace_back (&c, tip);
    for (auto* child : c.getChildren())
        for (auto& t : tooltipsIn (*child))
            tips.push_back (t);
    return tips;
}

// How much a picture departs from a flat background inside an area: the sum over its pixels of
// the largest channel difference. Text drawn whole gives the same amount wherever it sits.
inline double inkIn (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background)
{
    double ink = 0.0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            ink += uitest::channelDistance (image.getPixelAt (x, y), background);
    return ink;
}

template <typename Traits>
class RealEditor : public ::testing::Test
{
protected:
    using Processor = typename Traits::Processor;
    using Editor = typename Traits::Editor;

    RealEditor()
    {
        // Nothing listens there: a check that is not meant to reach a server ends at once.
        taviupdate::testing::setVersionFileUrl (tavitest::LocalHttpServer::refusingUrl());
        tavitest::holdUnansweredLookups();
    }

    ~RealEditor() override
    {
        closeEditor();
        taviupdate::cancelPendingUpdateCheck();
        taviupdate::testing::waitForUpdateCheckToEnd (5000);
        taviupdate::testing::setVersionFileUrl ({});
        tavitest::releaseUnansweredLookups();
    }

    // Stores the editor's preferences (and any further keys), then opens the editor.
    Editor& open (float scale, bool checkForUpdates, std::map<std::string, std::string> more = {})
    {
        const std::string prefix = Traits::prefix;
        more[prefix + "_uiScale"] = juce::String (scale).toStdString();
        more[prefix + "_checkForUpdates"] = checkForUpdates ? "1" : "0";
        tavitest::writeSettings (home.settingsFile(), more);
        closeEditor();
        editor = std::make_unique<Editor> (*processor);
        return *editor;
    }

    void closeEditor()
    {
        if (editor != nullptr && editor->isOnDesktop())
            editor->removeFromDesktop();
        editor.reset();
    }

    juce::String renderName (const juce::String& what, float scale) const
    {
        return juce::String (Traits::name) + "_" + what + "_" + juce::String (juce::roundToInt (scale * 100.0f));
    }

    tavitest::ClaimsToBeAnApplication application;
    juce::ScopedJuceInitialiser_GUI gui;
    tavitest::TempHome home;
    std::unique_ptr<Processor> processor = std::make_unique<Processor>();
    std::unique_ptr<Editor> editor;
};

TYPED_TEST_SUITE_P (RealEditor);

// A check that finds a newer version shows the editor's own update button.
TYPED_TEST_P (RealEditor, ShowsItsUpdateButtonWhenACheckFindsANewerVersion)
{
    tavitest::LocalHttpServer server;
    server.setBody ("Tavi: 9.0.0\n");
    taviupdate::testing::setVersionFileUrl (server.url());

    auto& e = this->open (0.5f, true);
    auto& button = TypeParam::updateButton (e);
    EXPECT_FALSE (button.isVisible()) << "nothing cached yet";
    EXPECT_TRUE (pumpMessagesUntil ([&button] { return button.isVisible(); }, 10000));
    EXPECT_EQ (server.requestCount(), 1);
}

// Closing the editor cancels its module's check, also one stalled on a name lookup, and returns
// at once.
TYPED_TEST_P (RealEditor, ClosingCancelsItsModulesRunningCheck)
{
    taviupdate::testing::setVersionFileUrl (tavitest::kUnansweredUrl);
    const int lookups = tavitest::unansweredLookupsStarted();
    this->open (0.5f, true);
    ASSERT_TRUE (tavitest::waitForUnansweredLookups (lookups + 1, 5000));

    const auto closing = std::chrono::steady_clock::now();
    this->closeEditor();
    const double closeMs = millisecondsSince (closing);
    EXPECT_TRUE (taviupdate::testing::waitForUpdateCheckToEnd (1000))
        << "the check must end with its editor, not at its own timeout";
    const double endMs = millisecondsSince (closing);
    this->RecordProperty ("closeMs", juce::String (closeMs, 2).toStdString());
    this->RecordProperty ("checkEndedAfterMs", juce::String (endMs, 2).toStdString());
    EXPECT_LT (closeMs, 100.0) << "closing must not wait for the lookup";
    EXPECT_EQ (tavitest::readSettings (this->home.settingsFile()).count ("lastVersionCheckDate"), 0u)
        << "a cancelled check records nothing";
}

// Another process holding the preferences lock does not hold up an editor's opening: reads take
// no lock, and the stored values still arrive.
TYPED_TEST_P (RealEditor, OpensWithoutWaitingForAPreferencesLockHeldElsewhere)
{
    this->open (0.75f, false); // warms up fonts and images
    this->closeEditor();

    tavitest::ChildProcess holder ({ TAVI_PREFS_PEER_PATH, "hold" });
    ASSERT_TRUE (holder.started());
    ASSERT_EQ (holder.readLine(), "locked");

    // Reads take no lock, so an opening never waits the 250 ms that a write may wait for it. The
    // quickest of three openings counts, so that a busy machine does not decide the result.
    std::remove_reference_t<decltype (this->open (0.75f, false))>* opened = nullptr;
    double openMs = 1.0e9;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        const auto opening = std::chrono::steady_clock::now();
        opened = &this->open (0.75f, false);
        openMs = std::min (openMs, millisecondsSince (opening));
    }
    auto& e = *opened;
    this->RecordProperty ("openMs", juce::String (openMs, 2).toStdString());
    EXPECT_LT (openMs, 250.0);
    EXPECT_FLOAT_EQ (e.getUiScale(), 0.75f) << "the stored scale is read although the lock is held";

    // A choice from the menu returns after a short wait; the module sees it at once, and it is
    // written once the other process lets the file go.
    const auto saving = std::chrono::steady_clock::now();
    e.setUiScale (1.0f);
    const double saveMs = millisecondsSince (saving);
    this->RecordProperty ("saveMs", juce::String (saveMs, 2).toStdString());
    EXPECT_LT (saveMs, 500.0);
    EXPECT_FLOAT_EQ (taviupdate::loadUiPrefs (TypeParam::prefix, 0.5f, 15, true).uiScale, 1.0f);

    holder.writeLine ("release");
    EXPECT_EQ (holder.wait(), 0);
    const auto key = std::string (TypeParam::prefix) + "_uiScale";
    EXPECT_TRUE (tavitest::pumpMessagesUntil ([&] { return tavitest::readSettings (this->home.settingsFile())[key] == "1.0"; }, 5000));
}

// Every tooltip, shown over its control at every scale, draws its whole text inside its window,
// and the window stays on the screen.
TYPED_TEST_P (RealEditor, EveryTooltipShowsItsWholeText)
{
    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        auto& e = this->open (scale, false, { { "latestKnownVersion", "9.0.0" } });
        ASSERT_TRUE (TypeParam::updateButton (e).isVisible());
        e.setTopLeftPosition (40, 40);
        e.addToDesktop (0);
        e.setVisible (true);

        auto& window = TypeParam::tooltipWindow (e);
        const auto editorImage = uitest::render (e, juce::Colours::black);
        const auto tips = tooltipsIn (e);
        EXPECT_FALSE (tips.empty());

        for (const auto& [component, tip] : tips)
        {
            SCOPED_TRACE (tip);
            window.displayTip (component->getScreenBounds().getCentre(), tip);
            ASSERT_TRUE (window.isVisible());
            const auto bounds = window.getScreenBounds();
            const auto screen = juce::Desktop::getInstance().getDisplays().getDisplayForRect (bounds)->userArea;
            EXPECT_TRUE (screen.contains (bounds)) << bounds.toString();

            // The window as shown, and the same window with room to spare: the text inside the
            // border must carry the same ink in both.
            const auto background = window.findColour (juce::TooltipWindow::backgroundColourId);
            const auto shown = uitest::render (window, background);
            const double inkShown = inkIn (shown, shown.getBounds().reduced (2), background);
            const auto size = window.getBounds();
            window.setSize (size.getWidth() + 200, size.getHeight() + 60);
            const auto roomy = uitest::render (window, background);
            window.setBounds (size);
            const double inkRoomy = inkIn (roomy, roomy.getBounds().reduced (2), background);
            EXPECT_GT (inkRoomy, 0.0);
            EXPECT_NEAR (inkShown, inkRoomy, 0.02 * inkRoomy) << "text cut by the tooltip's window";

            // For a person to look at: the editor with the tip where the screen shows it.
            const auto editorBounds = e.getScreenBounds();
            const auto all = editorBounds.getUnion (bounds);
            juce::Image picture (juce::Image::ARGB, all.getWidth(), all.getHeight(), true);
            {
                juce::Graphics g (picture);
                g.fillAll (juce::Colours::darkgrey);
                g.drawImageAt (editorImage, editorBounds.getX() - all.getX(), editorBounds.getY() - all.getY());
                g.drawImageAt (shown, bounds.getX() - all.getX(), bounds.getY() - all.getY());
            }
            const auto id = component->getComponentID().isNotEmpty()
                              ? component->getComponentID()
                              : tip.upToFirstOccurrenceOf (" ", false, false).retainCharacters ("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
            uitest::saveRender (picture, this->renderName ("tooltip_" + id, scale));
            window.hideTip();
        }
        this->closeEditor();
    }
}

// The update button's text sits whole on the button's gold face, at a size a person can read.
TYPED_TEST_P (RealEditor, UpdateButtonTextIsReadable)
{
    for (const float scale : { 0.5f, 0.75f, 1.0f })
    {
        SCOPED_TRACE (scale);
        auto& e = this->open (scale, false, { { "latestKnownVersion", "9.0.0" } });
        auto& button = TypeParam::updateButton (e);
        ASSERT_TRUE (button.isVisible());

        auto glyphs = button.textLayout();
        const auto face = button.faceArea();
        juce::String drawn;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
        EXPECT_EQ (drawn, "Update Available") << "every character, no ellipsis";
        const auto box = glyphs.getBoundingBox (0, -1, true);
        EXPECT_TRUE (face.contains (box)) << box.toString() << " outside the face " << face.toString();
        EXPECT_GE (button.textFont().getHeight(), 8.0f) << "as large as the editors' smallest readout text";
        EXPECT_LE (button.textFont().getHeight(), face.getHeight());
        EXPECT_GE (box.getWidth(), TaviUpdateButton::kMinimumHorizontalScale * button.textFont().getStringWidthFloat ("Update Available") - 1.0f)
            << "squeezed no further than the minimum scale";

        // Ink on gold: the face under the text is gold, the text dark.
        const auto image = uitest::render (e, juce::Colours::black);
        const auto onEditor = face.translated ((float) button.getX(), (float) button.getY()).toNearestInt();
        int gold = 0, ink = 0;
        for (int y = onEditor.getY(); y < onEditor.getBottom(); ++y)
            for (int x = onEditor.getX(); x < onEditor.getRight(); ++x)
            {
                const auto c = image.getPixelAt (x, y);
                gold += uitest::channelDistance (c, tavi::kGold) < 40 ? 1 : 0;
                ink += uitest::channelDistance (c, tavi::kInk) < 60 ? 1 : 0;
            }
        EXPECT_GT (gold, onEditor.getWidth() * onEditor.getHeight() / 5);
        EXPECT_GT (ink, 4 * 16) << "the text is drawn";

        // For a person to look at: the button and its surroundings, four times enlarged.
        const auto area = button.getBounds().expanded (button.getHeight()).getIntersection (e.getLocalBounds());
        juce::Image enlarged (juce::Image::ARGB, area.getWidth() * 4, area.getHeight() * 4, true);
        {
            juce::Graphics g (enlarged);
            g.setImageResamplingQuality (juce::Graphics::lowResamplingQuality);
            g.drawImage (image, 0, 0, enlarged.getWidth(), enlarged.getHeight(),
                         area.getX(), area.getY(), area.getWidth(), area.getHeight());
        }
        uitest::saveRender (enlarged, this->renderName ("update_button_x4", scale));
        uitest::saveRender (image, this->renderName ("with_update_button", scale));
    }
}

// No control sits on the background picture's frame: under every control, the update button
// included, the picture is the smooth surface, not the frame's rims, bevel or groove (which
// change by far more from one pixel to the next than the surface's grain does).
TYPED_TEST_P (RealEditor, NoControlSitsOnTheBackplatesFrame)
{
    const auto picture = TypeParam::backplate();
    ASSERT_TRUE (picture.isValid());
    auto& e = this->open (1.0f, false, { { "latestKnownVersion", "9.0.0" } });
    ASSERT_EQ (e.getWidth(), picture.getWidth()) << "at full size the picture is drawn 1:1";

    for (auto* child : e.getChildren())
    {
        if (! child->isVisible() || child->getBounds().isEmpty())
            continue;
        const auto area = child->getBounds().getIntersection (picture.getBounds());
        int steepest = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
            {
                const auto here = picture.getPixelAt (x, y);
                if (x + 1 < area.getRight())
                    steepest = juce::jmax (steepest, uitest::channelDistance (here, picture.getPixelAt (x + 1, y)));
                if (y + 1 < area.getBottom())
                    steepest = juce::jmax (steepest, uitest::channelDistance (here, picture.getPixelAt (x, y + 1)));
            }
        EXPECT_LT (steepest, 40) << "a control at " << child->getBounds().toString() << " sits on the frame";
    }
    uitest::saveRender (uitest::render (e, juce::Colours::black), this->renderName ("with_update_button", 1.0f));
}

// Closing the editor while the mouse drags a knob ends the change gesture the drag began.
TYPED_TEST_P (RealEditor, ClosingDuringAKnobDragEndsItsGesture)
{
    auto& e = this->open (1.0f, false);
    e.addToDesktop (0);
    e.setVisible (true);
    auto* peer = e.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::Slider* knob = nullptr;
    for (auto* child : e.getChildren())
        if (auto* slider = dynamic_cast<juce::Slider*> (child); slider != nullptr && knob == nullptr && slider->isEnabled())
            knob = slider;
    ASSERT_NE (knob, nullptr);
    auto* parameter = this->processor->apvts.getParameter (knob->getComponentID());
    ASSERT_NE (parameter, nullptr);
    GestureCounter gestures (*parameter);

    auto mouse = [peer] (juce::Point<float> at, bool down)
    {
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at,
                                down ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                                juce::Time::currentTimeMillis());
    };
    const auto centre = knob->getBounds().getCentre().toFloat();
    mouse (centre, false);
    mouse (centre, true);
    mouse (centre - juce::Point<float> (0.0f, 20.0f), true);
    ASSERT_EQ (gestures.open, 1) << "the drag is under way";

    this->closeEditor();
    EXPECT_EQ (gestures.open, 0);
    EXPECT_EQ (gestures.ends, 1);
}

REGISTER_TYPED_TEST_SUITE_P (RealEditor,
                            ClosingDuringAKnobDragEndsItsGesture,
                            NoControlSitsOnTheBackplatesFrame,
                            ShowsItsUpdateButtonWhenACheckFindsANewerVersion,
                            ClosingCancelsItsModulesRunningCheck,
                            OpensWithoutWaitingForAPreferencesLockHeldElsewhere,
                            EveryTooltipShowsItsWholeText,
                            UpdateButtonTextIsReadable);
} // namespace realeditortest

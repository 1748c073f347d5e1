/*
 * Keeps the editor's stored preferences (UI scale, refresh rate, update-check switch), sizes the
 * editor from its design size, and turns settings-menu choices into changes.
 * loadPreferencesAndSize reads and clamps the stored values and sets the size.
 * startTimerAndUpdateCheck then starts the refresh timer and the background check, whose callback
 * may show the update button. Every menu change is saved at once through savePreferences. The
 * destructor cancels the pending check and stops the timer.
 */
#include "TaviEditorBase.h"

#include "TaviUpdateCheck.h"
#include "TaviVendor.h"

#include <TaviPalette.h>

namespace
{
juce::URL homePage() { return juce::URL (juce::String ("https://") + tavi::kManufacturerWebDomain + "/"); }

// For example, a design length of 130 at factor 0.5 gives 65.0, which rounds to 65.
int roundedLength (int designLength, float factor) noexcept
{
    return juce::roundToInt (static_cast<float> (designLength) * factor);
}
} // namespace

TaviEditorBase::TaviEditorBase (juce::AudioProcessor& processor, const juce::String& preferencesPrefix,
                                int designW, int designH)
    : juce::AudioProcessorEditor (processor), prefix (preferencesPrefix),
      designWidth (designW), designHeight (designH)
{
    settingsButton.setButtonText (juce::String::charToString (static_cast<juce::juce_wchar> (0x2699)));
    settingsButton.setColour (juce::TextButton::buttonColourId, juce::Colour (0x80081820));
    settingsButton.setColour (juce::TextButton::textColourOffId, tavi::kCream);
    settingsButton.onClick = [this] { showSettingsMenu(); };
    addAndMakeVisible (settingsButton);

    updateButton.setColour (juce::TextButton::buttonColourId, tavi::kGold);
    updateButton.setColour (juce::TextButton::textColourOffId, tavi::kInk);
    updateButton.setTooltip (juce::String ("A new version of Tavi is available. Click to visit ")
                             + tavi::kManufacturerWebDomain + ".");
    updateButton.onClick = [] { homePage().launchInDefaultBrowser(); };
    addChildComponent (updateButton);
    // Starts hidden unless an earlier check already stored that an update is available, in which
    // case it shows at once.
    updateButton.setVisible (taviupdate::loadUpdateAvailable());
}

TaviEditorBase::~TaviEditorBase()
{
    // The check's callback is also guarded by a SafePointer, so cancelling here only stops work
    // nobody will see.
    taviupdate::cancelPendingUpdateCheck();
    stopTimer();
}

void TaviEditorBase::loadPreferencesAndSize()
{
    const auto prefs = taviupdate::loadUiPrefs (prefix, uiScale, refreshHz, checkForUpdates);
    // A damaged or hand-edited file must not size the editor to nothing or to something no
    // host could allocate, nor stop or race its timer; ordinary stored values pass unchanged.
    uiScale = taviupdate::clampUiScale (prefs.uiScale);
    refreshHz = taviupdate::clampRefreshHz (prefs.refreshHz);
    checkForUpdates = prefs.checkForUpdates;

    // The host cannot drag-resize the editor; its size changes only through the menu's scale
    // choices.
    setResizable (false, false);
    const auto size = sizeForScale (uiScale);
    setSize (size.getWidth(), size.getHeight());
}

void TaviEditorBase::startTimerAndUpdateCheck()
{
    // Comes after sizing, so the first timer tick sees the final layout.
    startTimerHz (refreshHz);

    // The check may finish after the editor has closed; the SafePointer is then null and the
    // callback does nothing.
    juce::Component::SafePointer<TaviEditorBase> safeThis (this);
    taviupdate::startUpdateCheck (checkForUpdates, [safeThis]
    {
        if (safeThis != nullptr)
            safeThis->updateButton.setVisible (true);
    });
}

void TaviEditorBase::watchKnobDrags (juce::Slider& knob)
{
    knob.addListener (&knobDrags);
}

void TaviEditorBase::endKnobDragGestures (juce::AudioProcessorValueTreeState& parameters)
{
    // A knob whose component ID names no parameter is skipped. Clearing the list afterwards means
    // a second call ends no gesture twice.
    for (auto* knob : knobDrags.dragging)
        if (auto* parameter = parameters.getParameter (knob->getComponentID()))
            parameter->endChangeGesture();
    knobDrags.dragging.clear();
}

juce::Rectangle<int> TaviEditorBase::sizeForScale (float factor) const noexcept
{
    return { roundedLength (designWidth, factor), roundedLength (designHeight, factor) };
}

juce::PopupMenu TaviEditorBase::buildSettingsMenu() const
{
    juce::PopupMenu sizes;
    // The 0.01 tolerance absorbs float error, so a stored 0.75 still shows its tick; a clamped
    // value such as 0.6 ticks no size.
    sizes.addItem (size50, "50%", true, std::abs (uiScale - 0.5f) < 0.01f);
    sizes.addItem (size75, "75%", true, std::abs (uiScale - 0.75f) < 0.01f);
    sizes.addItem (size100, "100%", true, std::abs (uiScale - 1.0f) < 0.01f);

    juce::PopupMenu rates;
    // A stored rate other than these three shows no tick.
    rates.addItem (refresh15, "15 Hz", true, refreshHz == 15);
    rates.addItem (refresh30, "30 Hz", true, refreshHz == 30);
    rates.addItem (refresh60, "60 Hz", true, refreshHz == 60);

    juce::PopupMenu menu;
    menu.addSubMenu ("UI size", sizes);
    menu.addSubMenu ("Refresh rate", rates);
    menu.addItem (checkForUpdatesItem, "Check for updates", true, checkForUpdates);
    menu.addSeparator();
    menu.addItem (emailSupport, juce::String ("Email ") + tavi::kSupportEmailAddress);
    return menu;
}

void TaviEditorBase::showSettingsMenu()
{
    juce::Component::SafePointer<TaviEditorBase> safeThis (this);
    // The menu is asynchronous and can outlive the editor, so the result goes through a
    // SafePointer.
    buildSettingsMenu().showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&settingsButton),
                                       [safeThis] (int result)
                                       {
                                           if (safeThis != nullptr)
                                               safeThis->handleSettingsMenuResult (result);
                                       });
}

void TaviEditorBase::handleSettingsMenuResult (int result)
{
    switch (result)
    {
        case refresh15: setRefreshRate (15); break;
        case refresh30: setRefreshRate (30); break;
        case refresh60: setRefreshRate (60); break;
        case checkForUpdatesItem:
            // Takes effect at the next editor opening: no check starts now.
            checkForUpdates = ! checkForUpdates;
            savePreferences();
            break;
        case emailSupport:
            juce::URL (juce::String ("mailto:") + tavi::kSupportEmailAddress).launchInDefaultBrowser();
            break;
        case size50: setUiScale (0.5f); break;
        case size75: setUiScale (0.75f); break;
        case size100: setUiScale (1.0f); break;
        // This covers 0, which a dismissed menu returns, and any ID not listed.
        default: break;
    }
}

void TaviEditorBase::setRefreshRate (int hz)
{
    refreshHz = hz;
    // Stopping first means the new rate replaces the old interval, not just adds to it.
    stopTimer();
    startTimerHz (hz);
    savePreferences();
}

void TaviEditorBase::setUiScale (float factor)
{
    uiScale = factor;
    const auto size = sizeForScale (factor);
    // Resizing runs the editor's layout for the new scale.
    setSize (size.getWidth(), size.getHeight());
    savePreferences();
}

void TaviEditorBase::savePreferences() const
{
    // All three values are written together, so a change to one keeps the others as they are now.
    taviupdate::saveUiPrefs (prefix, { uiScale, refreshHz, checkForUpdates });
}

#pragma once

// What both editors share around their own controls: the stored UI scale, refresh rate and
// update-check switch, the gear button with its settings menu, the "Update Available" button,
// and the start and stop of the background update check.
//
// An editor derives from this class, builds its own controls, then calls
// loadPreferencesAndSize() (which sizes it and so runs its layout), does any work of its own that
// needs the final size, and last calls startTimerAndUpdateCheck(). Its destructor runs first and
// this base's destructor cancels the module's running check and stops the timer.

#include "TaviUpdateButton.h"

#include <juce_audio_processors/juce_audio_processors.h>

class TaviEditorBase : public juce::AudioProcessorEditor,
                       public juce::Timer
{
public:
    // Result IDs of the settings menu.
    enum MenuItem
    {
        refresh15 = 101, refresh30 = 102, refresh60 = 103,
        checkForUpdatesItem = 201, emailSupport = 202,
        size50 = 301, size75 = 302, size100 = 303
    };

    ~TaviEditorBase() override;

    // Shows the settings menu at the gear button; returns at once.
    void showSettingsMenu();
    // Restarts the timer at hz and saves the preferences.
    void setRefreshRate (int hz);
    // Resizes the editor to factor x its design size and saves the preferences.
    void setUiScale (float factor);

    // The menu as it would be shown now, and what choosing one of its results does.
    juce::PopupMenu buildSettingsMenu() const;
    void handleSettingsMenuResult (int result);

    float getUiScale() const noexcept { return uiScale; }
    int getRefreshHz() const noexcept { return refreshHz; }
    bool getCheckForUpdates() const noexcept { return checkForUpdates; }

    // The editor's size at a given factor: each design length times the factor in single
    // precision, rounded to the nearest integer with halves to even.
    juce::Rectangle<int> sizeForScale (float factor) const noexcept;

protected:
    TaviEditorBase (juce::AudioProcessor& processor, const juce::String& preferencesPrefix,
                    int designWidth, int designHeight);

    // Reads the stored preferences and sizes the editor from them.
    void loadPreferencesAndSize();
    // Starts the refresh timer and the module's background update check.
    void startTimerAndUpdateCheck();

    // A knob's attachment begins a change gesture when a drag on the knob starts and ends it when
    // the drag ends. The editor lets the base watch each knob, and its destructor, before the
    // attachments go, ends the gesture of any knob still being dragged: a host would otherwise
    // wait for an end that never comes. Each knob's component ID names its parameter.
    void watchKnobDrags (juce::Slider& knob);
    void endKnobDragGestures (juce::AudioProcessorValueTreeState& parameters);

    // The factor from design coordinates to the current size.
    float scaleFactor() const noexcept { return static_cast<float> (getWidth()) / static_cast<float> (designWidth); }

    float uiScale = 0.5f;
    int refreshHz = 15;
    bool checkForUpdates = true;

    juce::TextButton settingsButton;
    TaviUpdateButton updateButton;

    // Shows the tooltips of every editor of the module. It is a window of its own on the desktop,
    // not a child of an editor, so that a tip wider than a small editor is shown whole; one
    // window serves all open editors, so that a tip never shows twice.
    struct TooltipWindow : juce::TooltipWindow
    {
        TooltipWindow() : juce::TooltipWindow (nullptr, 600) {}
    };
    juce::SharedResourcePointer<TooltipWindow> tooltipWindow;

private:
    void savePreferences() const;

    struct KnobDrags : juce::Slider::Listener
    {
        void sliderValueChanged (juce::Slider*) override {}
        void sliderDragStarted (juce::Slider* knob) override { dragging.addIfNotAlreadyThere (knob); }
        void sliderDragEnded (juce::Slider* knob) override { dragging.removeFirstMatchingValue (knob); }
        juce::Array<juce::Slider*> dragging;
    };
    KnobDrags knobDrags;

    const juce::String prefix;
    const int designWidth, designHeight;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviEditorBase)
};

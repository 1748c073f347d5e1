#pragma once

// For tests that put components into real windows under the virtual display.
//
// A plug-in leaves X errors to its host; a test binary is no host, and JUCE 7 installs its own
// (ignoring) X error handlers only for an application. Under bare Xvfb a window manager's atoms
// may be missing and the first window would then kill the process with an X error. While an
// object of this class lives, the process claims to be an application; create it before the GUI
// side of the framework starts (declare it before any ScopedJuceInitialiser_GUI).

#include <juce_events/juce_events.h>

namespace tavitest
{
class ClaimsToBeAnApplication
{
public:
    ClaimsToBeAnApplication() { juce::JUCEApplicationBase::createInstance = &noApplication; }
    ~ClaimsToBeAnApplication() { juce::JUCEApplicationBase::createInstance = nullptr; }

    ClaimsToBeAnApplication (const ClaimsToBeAnApplication&) = delete;
    ClaimsToBeAnApplication& operator= (const ClaimsToBeAnApplication&) = delete;

private:
    static juce::JUCEApplicationBase* noApplication() { return nullptr; }
};
} // namespace tavitest

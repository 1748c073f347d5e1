#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// A round light: teal while the Send's gate is open, pink while it is closed. The editor's timer
// sets lit and repaints the light when it changes.
class TaviGateLed : public juce::Component
{
public:
    TaviGateLed() = default;
    ~TaviGateLed() override = default;

    void paint (juce::Graphics& g) override;

    bool lit = true;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviGateLed)
};

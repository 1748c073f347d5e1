// Compiled into test binaries that make plug-in processors without a host: JUCE's message
// manager exists for the whole run, as it does in every host process before a plug-in is made
// (a parameter tree starts a timer in its constructor), and ends after the last test.
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <memory>

namespace
{
class JuceTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

[[maybe_unused]] const auto* const juceTestEnvironment =
    ::testing::AddGlobalTestEnvironment (new JuceTestEnvironment());
} // namespace

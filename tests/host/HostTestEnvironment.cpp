// Compiled into every test binary that links the test host: ends the host's JUCE after the
// last test, while the process is still whole.
#include "TestHost.h"

#include <gtest/gtest.h>

namespace
{
class HostTestEnvironment : public ::testing::Environment
{
public:
    void TearDown() override { tavihost::shutdownHost(); }
};

[[maybe_unused]] const auto* const hostTestEnvironment =
    ::testing::AddGlobalTestEnvironment (new HostTestEnvironment());
} // namespace

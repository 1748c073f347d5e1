// A child process that JUCE starts (every editor's first window asks gsettings for the desktop
// theme) must reach exec whatever the parent's other threads are doing: between fork() and exec the
// child may only call what is safe after a fork. A child that allocates there can find the
// allocator's lock as another thread held it at the fork and wait for it for good, left behind
// spinning once the parent gives up on it (seen with AddressSanitizer's allocator, whose locks a
// fork does not reset as glibc's does).

#include "AllocationCounter.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

TEST (JuceChildProcess, AllocatesNothingBetweenForkAndExec)
{
    constexpr int kAllocated = 97;
    tavitest::endChildrenThatAllocateBeforeExec (kAllocated);

    // As the editors' theme lookup starts its child, and with arguments of its own.
    for (const auto& arguments : { juce::StringArray { "/bin/sh", "-c", "exit 7" }, juce::StringArray { "sh", "-c", "exit 7" } })
    {
        SCOPED_TRACE (arguments.joinIntoString (" ").toStdString());
        juce::ChildProcess child;
        ASSERT_TRUE (child.start (arguments, juce::ChildProcess::wantStdOut));
        // Far beyond what a shell takes on a loaded machine: reached only by a child held up for good.
        ASSERT_TRUE (child.waitForProcessToFinish (60000)) << "the child never ended";
        EXPECT_EQ (child.getExitCode(), 7u) << (child.getExitCode() == kAllocated ? "the child allocated between fork and exec"
                                                                                : "the child did not run its command");
    }
}

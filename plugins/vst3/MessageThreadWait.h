#pragma once

// The idle wait of a VST3 module's own message thread.
//
// Until a host hands a VST3 module its run loop (when it opens an editor), JUCE runs the module's
// messages on a thread of the module's own. Between messages that thread sleeps here: until
// JUCE's message queue (where its timers post theirs too) or another descriptor that JUCE's run
// loop watches, such as the X display, has input, until that set of descriptors changes, or until
// wake() is called because the thread is to stop. An idle module then costs its process nothing.

#include <memory>
#include <vector>

struct pollfd;

namespace tavivst3
{
class MessageThreadWait
{
public:
    MessageThreadWait();
    ~MessageThreadWait();

    MessageThreadWait (const MessageThreadWait&) = delete;
    MessageThreadWait& operator= (const MessageThreadWait&) = delete;

    // Returns when there may be work: one of JUCE's descriptors is readable, the set of them
    // changed, or wake() was called since the last return. Called by the message thread only.
    void waitForWork();

    // Ends the current or the next waitForWork(). Any thread.
    void wake() noexcept;

private:
    class DescriptorWatch;

    int wakeFd = -1;
    std::unique_ptr<DescriptorWatch> watch;
    std::vector<pollfd> pollFds;
};
} // namespace tavivst3

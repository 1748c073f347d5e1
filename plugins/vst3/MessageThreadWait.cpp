#include "MessageThreadWait.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vector>

// JUCE's hooks into its Linux run loop (the descriptors it watches, and news when they change).
#include <juce_events/native/juce_linux_EventLoopInternal.h>

namespace tavivst3
{
// Wakes the wait when JUCE's run loop gains or loses a descriptor, so that the next wait
// watches the new set.
class MessageThreadWait::DescriptorWatch final : public juce::LinuxEventLoopInternal::Listener
{
public:
    explicit DescriptorWatch (MessageThreadWait& ownerIn) : owner (ownerIn)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
    }

    ~DescriptorWatch() override
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
    }

    void fdCallbacksChanged() override { owner.wake(); }

private:
    MessageThreadWait& owner;
};

MessageThreadWait::MessageThreadWait()
    : wakeFd (eventfd (0, EFD_NONBLOCK | EFD_CLOEXEC)),
      watch (std::make_unique<DescriptorWatch> (*this))
{
}

MessageThreadWait::~MessageThreadWait()
{
    watch.reset();
    if (wakeFd >= 0)
        close (wakeFd);
}

void MessageThreadWait::waitForWork()
{
    // Without a wake descriptor nothing could end an endless wait: poll every millisecond then,
    // as JUCE's own loop does.
    if (wakeFd < 0)
    {
        poll (nullptr, 0, 1);
        return;
    }

    pollFds.clear();
    pollFds.push_back ({ wakeFd, POLLIN, 0 });
    for (const int fd : juce::LinuxEventLoopInternal::getRegisteredFds())
        pollFds.push_back ({ fd, POLLIN, 0 });

    if (poll (pollFds.data(), static_cast<nfds_t> (pollFds.size()), -1) > 0 && pollFds.front().revents != 0)
    {
        eventfd_t count = 0;
        eventfd_read (wakeFd, &count);
    }
}

void MessageThreadWait::wake() noexcept
{
    if (wakeFd >= 0)
        eventfd_write (wakeFd, 1);
}
} // namespace tavivst3

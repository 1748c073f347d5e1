// timer-support and posix-fd-support: JUCE's message loop runs on the host's main thread, from a
// host timer and, where the host watches them, from JUCE's file descriptors.

#include "ClapPlugin.h"

#include <algorithm>
#include <mutex>

namespace juce
{
// JUCE's Linux message dispatch (juce_linux_Messaging.cpp): runs the callbacks of every ready
// file descriptor once; returns false when nothing was ready.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace taviclap
{
namespace
{
constexpr uint32_t kMessageTimerPeriodMs = 10;

std::mutex& juceUsersLock()
{
    static std::mutex lock;
    return lock;
}

int juceUsers = 0;                                           // guarded by juceUsersLock
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> moduleJuce; // guarded by juceUsersLock

bool juceLoopRuns() { return juce::MessageManager::getInstanceWithoutCreating() != nullptr; }
} // namespace

SharedJuce::SharedJuce()
{
    const std::lock_guard<std::mutex> lock (juceUsersLock());
    if (juceUsers++ == 0)
        moduleJuce = std::make_unique<juce::ScopedJuceInitialiser_GUI>();
}

SharedJuce::~SharedJuce()
{
    const std::lock_guard<std::mutex> lock (juceUsersLock());
    if (--juceUsers == 0)
        moduleJuce.reset();
}

void ClapPlugin::attachToHostLoop()
{
    if (hostTimers != nullptr)
    {
        clap_id id = CLAP_INVALID_ID;
        if (hostTimers->register_timer (host, kMessageTimerPeriodMs, &id))
            messageTimer = id;
    }

    if (hostFds != nullptr)
    {
        juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);
        listeningToFds = true;
        fdCallbacksChanged();
    }
}

void ClapPlugin::detachFromHostLoop()
{
    if (listeningToFds)
    {
        juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);
        listeningToFds = false;
        for (int fd : registeredFds)
            hostFds->unregister_fd (host, fd);
        registeredFds.clear();
    }

    if (messageTimer != CLAP_INVALID_ID)
    {
        hostTimers->unregister_timer (host, messageTimer);
        messageTimer = CLAP_INVALID_ID;
    }
}

// juce::LinuxEventLoopInternal::Listener
void ClapPlugin::fdCallbacksChanged()
{
    auto current = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort (current.begin(), current.end());

    for (int fd : registeredFds)
        if (! std::binary_search (current.begin(), current.end(), fd))
            hostFds->unregister_fd (host, fd);

    for (int fd : current)
        if (! std::binary_search (registeredFds.begin(), registeredFds.end(), fd))
            hostFds->register_fd (host, fd, CLAP_POSIX_FD_READ | CLAP_POSIX_FD_ERROR);

    registeredFds = std::move (current);
}

void ClapPlugin::onTimer (clap_id id)
{
    if (id != messageTimer || ! juceLoopRuns())
        return;

    // Bounded, so that a flood of messages cannot stall the host's main thread.
    for (int i = 0; i < 256; ++i)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            break;
}

void ClapPlugin::onFd (int fd, clap_posix_fd_flags_t)
{
    if (juceLoopRuns())
        juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd (fd);
}

const clap_plugin_timer_support_t ClapPlugin::timerExtension {
    [] (const clap_plugin_t* p, clap_id id) { of (p).onTimer (id); },
};

const clap_plugin_posix_fd_support_t ClapPlugin::fdExtension {
    [] (const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) { of (p).onFd (fd, flags); },
};
} // namespace taviclap

// timer-support and posix-fd-support: JUCE's message loop runs on the host's main thread, from a
// host timer and, where the host watches them, from JUCE's file descriptors.
//
// The loop is the module's, shared by all its instances, so one host timer runs it for all of
// them: the module's timer, held by one instance whose host offers timer-support and handed on to
// another when that one goes. It ticks fast while an editor of the module is open and slowly
// while none is, so that an idle session stays idle.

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
constexpr uint32_t kEditorTimerPeriodMs = 10; // an editor open: it repaints and follows the host
constexpr uint32_t kIdleTimerPeriodMs = 50;   // no editor: only the module's own messages wait

std::mutex& juceUsersLock()
{
    static std::mutex lock;
    return lock;
}

int juceUsers = 0;                                           // guarded by juceUsersLock
std::unique_ptr<juce::ScopedJuceInitialiser_GUI> moduleJuce; // guarded by juceUsersLock

bool juceLoopRuns() { return juce::MessageManager::getInstanceWithoutCreating() != nullptr; }
} // namespace

// The module's one host timer. Touched only on the host's main thread (init, destroy, gui).
struct ClapPlugin::ModuleTimer
{
    std::vector<ClapPlugin*> riders; // instances whose host offers timer-support, oldest first
    ClapPlugin* holder = nullptr;    // the one whose host the timer is registered with
    clap_id id = CLAP_INVALID_ID;
    uint32_t period = 0;
    int openEditors = 0; // of the whole module
};

ClapPlugin::ModuleTimer& ClapPlugin::moduleTimer()
{
    static ModuleTimer timer;
    return timer;
}

// Registers the module's timer where it belongs: with the current holder while it rides, else
// with the oldest rider, at the period that the module's open editors ask for.
//
// A host may refuse a period (CLAP only asks it to allow 30 Hz), so a running timer goes only
// once its successor is registered. Refused everywhere, a change of period keeps the running
// timer at the period it has, and a timer whose holder leaves moves on at the other period.
// Should no rider take one at all, the module has no timer until an instance comes or an editor
// opens or closes: the editors that then have nothing to run on are reported closed to their
// hosts, as an editor is refused where the host offers nothing to run it on.
void ClapPlugin::updateModuleTimer()
{
    auto& t = moduleTimer();
    const bool holderRides = std::find (t.riders.begin(), t.riders.end(), t.holder) != t.riders.end();
    const uint32_t period = t.openEditors > 0 ? kEditorTimerPeriodMs : kIdleTimerPeriodMs;
    if (holderRides && t.period == period)
        return;

    if (moveModuleTimer (period, holderRides ? t.holder : nullptr) || holderRides)
        return;
    if (moveModuleTimer (period == kEditorTimerPeriodMs ? kIdleTimerPeriodMs : kEditorTimerPeriodMs, nullptr))
        return;
    if (t.holder == nullptr)
        return;

    t.holder->hostTimers->unregister_timer (t.holder->host, t.id);
    t.holder = nullptr;
    t.id = CLAP_INVALID_ID;
    t.period = 0;
    for (size_t i = 0; i < t.riders.size(); ++i) // by index: a host may answer with gui.destroy at once
        if (auto* rider = t.riders[i]; rider->holder != nullptr && ! rider->hostRunsTheLoop()
                                       && rider->hostGui != nullptr && rider->hostGui->closed != nullptr)
            rider->hostGui->closed (rider->host, true);
}

// Registers the module's timer at a period with the preferred rider, else with the oldest that
// takes it, and only then unregisters the timer it replaces. False when every rider refused.
bool ClapPlugin::moveModuleTimer (uint32_t period, ClapPlugin* preferred)
{
    auto& t = moduleTimer();
    auto tryRegister = [&] (ClapPlugin* candidate)
    {
        clap_id id = CLAP_INVALID_ID;
        if (! candidate->hostTimers->register_timer (candidate->host, period, &id) || id == CLAP_INVALID_ID)
            return false;
        if (t.holder != nullptr)
            t.holder->hostTimers->unregister_timer (t.holder->host, t.id);
        t.holder = candidate;
        t.id = id;
        t.period = period;
        return true;
    };

    if (preferred != nullptr && tryRegister (preferred))
        return true;
    for (auto* rider : t.riders)
        if (rider != preferred && tryRegister (rider))
            return true;
    return false;
}

bool ClapPlugin::hostRunsTheLoop() const
{
    return listeningToFds || (ridesModuleTimer && moduleTimer().holder != nullptr);
}

void ClapPlugin::editorOpened()
{
    ++moduleTimer().openEditors;
    updateModuleTimer();
}

void ClapPlugin::editorClosed()
{
    --moduleTimer().openEditors;
    updateModuleTimer();
}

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
        moduleTimer().riders.push_back (this);
        ridesModuleTimer = true;
        updateModuleTimer();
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

    if (ridesModuleTimer)
    {
        auto& riders = moduleTimer().riders;
        riders.erase (std::remove (riders.begin(), riders.end(), this), riders.end());
        ridesModuleTimer = false;
        updateModuleTimer(); // hands the timer on, should this instance hold it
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
    const auto& t = moduleTimer();
    if (this != t.holder || id != t.id || ! juceLoopRuns())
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

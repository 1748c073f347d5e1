// JUCE's timer thread, as every JUCE library of this build compiles it, sleeps until its first
// timer is due. A timer started or changed during that sleep must still count its interval from
// the moment it was started or changed, not from the thread's last pass before the sleep.
//
// Each case gives the thread a long sleep first: a long timer is started, which wakes the thread
// for one pass, and the message loop runs for a while before the timer under test is started (or
// changed). Its first callback must come no earlier than 0.9 of its interval, and not absurdly late.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <thread>

namespace juce
{
// The shared JUCE build forbids modal loops, which compiles runDispatchLoopUntil out; the test
// drives the Linux message queue one message at a time instead.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
using Clock = std::chrono::steady_clock;

double millisecondsSince (Clock::time_point start)
{
    return std::chrono::duration<double, std::milli> (Clock::now() - start).count();
}

// Runs the message loop until the condition holds or the time is up.
template <typename Condition>
void pumpMessagesUntil (Condition condition, int timeoutMs)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds (timeoutMs);
    while (! condition() && Clock::now() < deadline)
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
}

void pumpMessagesFor (int ms) { pumpMessagesUntil ([] { return false; }, ms); }

// Remembers when its first callback came after the last (re)start.
class FirstCallbackTimer : public juce::Timer
{
public:
    ~FirstCallbackTimer() override { stopTimer(); }

    void startCounting (int intervalMs)
    {
        firstCallback.reset();
        // Before the start: the measured time is never shorter than the real one, so that a thread
        // descheduled around the start on a busy machine never makes a timer look early.
        started = Clock::now();
        startTimer (intervalMs);
    }

    void timerCallback() override
    {
        if (! firstCallback.has_value())
            firstCallback = millisecondsSince (started);
    }

    std::optional<double> firstCallback;

private:
    Clock::time_point started;
};

// The long timer never fires within a case; the thread sleeps towards it from its pass at the
// case's start for this long before the timer under test starts.
constexpr int kLongTimerMs = 10000;
constexpr int kSleepBeforeStartMs = 1000;

// A first callback may come this much later than its interval on a loaded machine; a timer
// charged twice for the thread's sleep would come kSleepBeforeStartMs late.
constexpr double kLateSlackMs = 500.0;

struct TimerCase
{
    const char* name;
    int intervalMs;
    int runningBeforeMs; // > 0: the timer already runs at this interval and is changed to intervalMs
    bool alone;          // no long timer: the thread sleeps as it does without timers
};

void PrintTo (const TimerCase& c, std::ostream* os) { *os << c.name; }

class JuceTimerStartedDuringTheThreadsSleep : public ::testing::TestWithParam<TimerCase>
{
};

TEST_P (JuceTimerStartedDuringTheThreadsSleep, FirstCallbackCountsFromItsStart)
{
    const auto& c = GetParam();

    FirstCallbackTimer longTimer, timer;
    if (c.alone)
    {
        // Starting and stopping a timer makes the thread pass over an empty list, after which it
        // sleeps for a second; the timer under test starts within that second.
        longTimer.startTimer (kLongTimerMs);
        longTimer.stopTimer();
        pumpMessagesFor (kSleepBeforeStartMs * 7 / 10);
    }
    else
    {
        longTimer.startTimer (kLongTimerMs);
        if (c.runningBeforeMs > 0)
            timer.startCounting (c.runningBeforeMs);
        pumpMessagesFor (kSleepBeforeStartMs);
        ASSERT_FALSE (timer.firstCallback.has_value()) << "the running timer fired before its change";
    }

    timer.startCounting (c.intervalMs);
    pumpMessagesUntil ([&] { return timer.firstCallback.has_value(); }, c.intervalMs + 5000);
    timer.stopTimer();
    longTimer.stopTimer();

    ASSERT_TRUE (timer.firstCallback.has_value()) << "no callback within 5 s after its interval";
    RecordProperty ("firstCallbackMs", std::to_string (*timer.firstCallback));
    EXPECT_GE (*timer.firstCallback, 0.9 * c.intervalMs);
    EXPECT_LE (*timer.firstCallback, c.intervalMs + kLateSlackMs);
}

const TimerCase kTimerCases[] = {
    { "Short50ms", 50, 0, false },
    { "Medium800ms", 800, 0, false },
    { "Long2000ms", 2000, 0, false },
    { "Alone800ms", 800, 0, true },
    { "ChangedFrom5000To1500ms", 1500, 5000, false },
    { "ChangedFrom1500To2500ms", 2500, 1500, false },
};

INSTANTIATE_TEST_SUITE_P (Cases, JuceTimerStartedDuringTheThreadsSleep, ::testing::ValuesIn (kTimerCases),
                          [] (const auto& info) { return std::string (info.param.name); });

// JUCE counts timers in whole milliseconds of its millisecond counter, and a timer may be started
// anywhere within one of them. That first, partly gone millisecond must not count as a whole one:
// a 5 ms timer would then come up to a millisecond early, 4.3 ms in a few of 500 starts.
TEST (JuceTimerStartedWithinAMillisecond, NeverCountsThatMillisecondAsAWholeOne)
{
    constexpr int kIntervalMs = 5;
    constexpr int kStarts = 500;
    FirstCallbackTimer longTimer, timer;
    longTimer.startTimer (kLongTimerMs);
    pumpMessagesFor (50);

    double earliest = kIntervalMs + kLateSlackMs;
    for (int start = 0; start < kStarts; ++start)
    {
        timer.startCounting (kIntervalMs);
        pumpMessagesUntil ([&] { return timer.firstCallback.has_value(); }, 5000);
        timer.stopTimer();
        ASSERT_TRUE (timer.firstCallback.has_value()) << "no callback within 5 s, start " << start;
        EXPECT_LE (*timer.firstCallback, kIntervalMs + kLateSlackMs) << "start " << start;
        earliest = std::min (earliest, *timer.firstCallback);
    }
    longTimer.stopTimer();

    RecordProperty ("earliestFirstCallbackMs", std::to_string (earliest));
    EXPECT_GE (earliest, 0.9 * kIntervalMs);
}
} // namespace

// A source that the Sum does not read is silent: nothing of what it played before reaches the
// reverb when it is read again. A Send (in a runner process of its own) plays noise into a Sum
// hosted here, then goes unread for 3.6 s, while the reverb decays, through one of: a stop and a
// jump forward, blocks the host never hands it, a deactivation and activation, a new instance on
// its freed slot. Then it plays silence again. The Sum's output from then on is compared with a
// reference run in which the Send turned silent at the same moment and was read on without a
// break: the reverb must be no louder than that decaying tail. Each case runs with the Send
// processed before the Sum in every cycle and after it, in both formats.

#include "SteppedSendSum.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace steppedsendsum;

constexpr int64_t kStart = 480000;            // the timeline position of the first block
constexpr int kPlayBlocks = 100;              // noise
constexpr int64_t kEvent = kStart + int64_t { kPlayBlocks } * kBlock;
constexpr int kUnreadBlocks = 338;            // 3.6 s without a read of the Send
constexpr int64_t kJump = 96000;              // two seconds further along the timeline
constexpr int kAfterBlocks = 100;             // silence, read again

// The script of a run: the event itself, or its reference (the Send turns silent at the event
// and is read on without a break).
std::vector<Step> script (Event event, bool reference)
{
    std::vector<Step> steps;
    for (int b = 0; b < kPlayBlocks; ++b)
    {
        const int64_t p = kStart + int64_t { b } * kBlock;
        steps.push_back ({ { play (p, "noise") }, p, true, false });
    }

    if (reference)
    {
        for (int b = 0; b < kUnreadBlocks + kAfterBlocks; ++b)
        {
            const int64_t p = kEvent + int64_t { b } * kBlock;
            steps.push_back ({ { play (p, "silence") }, p, true, b >= kUnreadBlocks });
        }
        return steps;
    }

    for (int b = 0; b < kUnreadBlocks; ++b)
    {
        const int64_t p = kEvent + int64_t { b } * kBlock;
        std::vector<std::string> commands;
        switch (event)
        {
            case Event::stopAndJump:
                steps.push_back ({ { play (kEvent, "silence", false) }, kEvent, false, false });
                continue;
            case Event::hostStopsCallingTheSend:
                break;
            case Event::deactivateAndActivate:
                if (b == 0)
                    commands.push_back ("deactivate");
                break;
            case Event::newInstanceOnTheSlot:
                if (b == 0)
                    commands.push_back ("drop");
                break;
        }
        steps.push_back ({ commands, p, true, false });
    }

    const int64_t resume = event == Event::stopAndJump ? kEvent + kJump : kEvent + int64_t { kUnreadBlocks } * kBlock;
    for (int b = 0; b < kAfterBlocks; ++b)
    {
        const int64_t p = resume + int64_t { b } * kBlock;
        std::vector<std::string> commands;
        if (b == 0 && event == Event::deactivateAndActivate)
            commands.push_back ("activate");
        if (b == 0 && event == Event::newInstanceOnTheSlot)
            commands.push_back ("renew"); // the new Send claims the lowest free slot: the old one's
        commands.push_back (play (p, "silence"));
        steps.push_back ({ commands, p, true, true });
    }
    return steps;
}

class UnreadSource : public testing::TestWithParam<Case>
{
};

TEST_P (UnreadSource, ReverbAfterItIsReadAgainIsNoLouderThanItsDecayingTail)
{
    const auto [heard, reference] = playWithReference (GetParam(), script);
    if (HasFailure())
        return;

    const size_t window = 2400; // 50 ms
    const size_t e = heard.eventSample;
    const size_t played = (size_t) kPlayBlocks * kBlock;
    EXPECT_GT (rmsDb (reference.left, reference.right, played - window, played), -40.0) << "the Sum did not hear the noise";

    // From the first read after the event, in every 50 ms: the Sum's output against the
    // reference's tail in the same window.
    double worstRatio = 0.0, worstHeard = 0.0, worstTail = 0.0;
    size_t worstAt = e;
    for (size_t from = e; from + window <= heard.left.size(); from += window / 2)
    {
        const double h = rms (heard.left, heard.right, from, from + window);
        const double t = rms (reference.left, reference.right, from, from + window);
        const double ratio = h / std::max (t, 1e-30);
        if (ratio > worstRatio)
        {
            worstRatio = ratio;
            worstHeard = h;
            worstTail = t;
            worstAt = from;
        }
    }
    std::cout << "tail at the event " << rms (reference.left, reference.right, e - window, e)
              << " RMS; largest output against the tail " << worstHeard << " against " << worstTail << " RMS ("
              << worstRatio << " times)\n";
    EXPECT_LE (worstRatio, 1.1) << "what the source played before its pause reaches the reverb, "
                                << (double) (worstAt - e) / kRate << " s after it is read again";
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto format : { Format::vst3, Format::clap })
        for (auto event : { Event::stopAndJump, Event::hostStopsCallingTheSend, Event::deactivateAndActivate,
                            Event::newInstanceOnTheSlot })
            for (auto order : { Order::sendFirst, Order::sumFirst })
                cases.push_back ({ format, event, order });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (EveryEvent, UnreadSource, testing::ValuesIn (allCases()), nameOf);
} // namespace

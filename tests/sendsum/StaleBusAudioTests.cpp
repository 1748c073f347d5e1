// The reverb hears only what was played. A Send (in a runner process of its own, driven block by
// block) plays noise into a Sum hosted here, then one event breaks its run of positions: a stop
// and a jump forward, blocks the host never hands it, a deactivation and activation, a new
// instance on its slot, a host block longer than the Send was prepared for (CLAP only: a VST3
// host may not send one, and the framework's VST3 wrapper overruns its own buffers on it; the
// Send's processor tests cover that block). From then on its track is silent, so the Sum must
// render only the tail of what it heard before: its output is compared with a reference run in
// which the Send's audio ends at the same moment without any break (it turns silent, or it is
// gone). Each case runs with the Send processed before the Sum in every cycle and after it, in
// both formats.

#include "SteppedSendSum.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace steppedsendsum;

constexpr int64_t kStart = 480000;            // the timeline position of the first block
constexpr int kPlayBlocks = 200;              // noise: more than a lap of the bus ring
constexpr int64_t kEvent = kStart + int64_t { kPlayBlocks } * kBlock;
constexpr int kGapBlocks = 40;                // blocks without the Send (427 ms)
constexpr int64_t kJump = 48000;              // one second further along the timeline
constexpr int kStoppedBlocks = 20;
constexpr int kAfterBlocks = 200;             // silence after the event

// The script of a run: the event itself, or its reference (the Send's audio ends at the event
// without a break in its positions).
std::vector<Step> script (Event event, bool reference)
{
    std::vector<Step> steps;
    for (int b = 0; b < kPlayBlocks; ++b)
    {
        const int64_t p = kStart + int64_t { b } * kBlock;
        steps.push_back ({ { play (p, "noise") }, p, true, false });
    }

    auto silentFrom = [&] (int64_t from, int blocks, std::vector<std::string> first = {})
    {
        for (int b = 0; b < blocks; ++b)
        {
            const int64_t p = from + int64_t { b } * kBlock;
            auto commands = b == 0 ? first : std::vector<std::string> {};
            commands.push_back (play (p, "silence"));
            steps.push_back ({ commands, p, true, true });
        }
    };

    switch (event)
    {
        case Event::stopAndJump:
            for (int b = 0; b < kStoppedBlocks; ++b)
            {
                std::vector<std::string> commands { play (kEvent, "silence", false) };
                if (reference && b == 0)
                    commands.insert (commands.begin(), "drop");
                steps.push_back ({ commands, kEvent, false, true });
            }
            silentFrom (kEvent + kJump, kAfterBlocks);
            break;

        case Event::hostStopsCallingTheSend:
        case Event::deactivateAndActivate:
            if (reference)
            {
                silentFrom (kEvent, kGapBlocks + kAfterBlocks);
                break;
            }
            for (int b = 0; b < kGapBlocks; ++b)
            {
                std::vector<std::string> commands;
                if (b == 0 && event == Event::deactivateAndActivate)
                    commands.push_back ("deactivate");
                steps.push_back ({ commands, kEvent + int64_t { b } * kBlock, true, true });
            }
            silentFrom (kEvent + int64_t { kGapBlocks } * kBlock, kAfterBlocks,
                        event == Event::deactivateAndActivate ? std::vector<std::string> { "activate" } : std::vector<std::string> {});
            break;

        case Event::newInstanceOnTheSlot:
            silentFrom (kEvent, kAfterBlocks, { reference ? "drop" : "renew" });
            break;

        case Event::longHostBlock:
            if (reference)
            {
                silentFrom (kEvent, kAfterBlocks + 2);
                break;
            }
            // One Send block covers two of the Sum's; the Send publishes the first half of it.
            steps.push_back ({ { play (kEvent, "silence", true, 2 * kBlock) }, kEvent, true, true });
            steps.push_back ({ {}, kEvent + kBlock, true, true });
            silentFrom (kEvent + 2 * kBlock, kAfterBlocks);
            break;
    }
    return steps;
}

class StaleBusAudio : public testing::TestWithParam<Case>
{
};

TEST_P (StaleBusAudio, SumRendersOnlyTheTailOfWhatWasPlayed)
{
    const auto [heard, reference] = playWithReference (GetParam(), script);
    if (HasFailure())
        return;

    // The Sum heard the noise: its reverb rings when the event comes.
    const size_t window = 2400; // 50 ms
    const size_t e = heard.eventSample;
    const double before = rmsDb (reference.left, reference.right, e - window, e);
    EXPECT_GT (before, -40.0) << "the reverb does not ring at the event";

    // After the event, in every 50 ms: what the Sum renders beyond the reference's tail.
    std::vector<float> dl (heard.left.size()), dr (heard.left.size());
    for (size_t k = 0; k < dl.size(); ++k)
    {
        dl[k] = heard.left[k] - reference.left[k];
        dr[k] = heard.right[k] - reference.right[k];
    }
    double worst = -200.0;
    size_t worstAt = e;
    for (size_t from = e; from + window <= dl.size(); from += window / 2)
    {
        const double extra = rmsDb (dl, dr, from, from + window);
        if (extra > worst)
        {
            worst = extra;
            worstAt = from;
        }
    }
    EXPECT_LT (worst, -60.0) << "audio that was not played reaches the reverb, "
                             << (double) (worstAt - e) / kRate << " s after the event (tail at the event: "
                             << before << " dBFS)";
    std::cout << "tail at the event " << before << " dBFS, largest difference " << worst << " dBFS\n";
}

std::vector<Case> allCases()
{
    std::vector<Case> cases;
    for (auto format : { Format::vst3, Format::clap })
        for (auto event : { Event::stopAndJump, Event::hostStopsCallingTheSend, Event::deactivateAndActivate,
                            Event::newInstanceOnTheSlot, Event::longHostBlock })
            for (auto order : { Order::sendFirst, Order::sumFirst })
                if (! (format == Format::vst3 && event == Event::longHostBlock))
                    cases.push_back ({ format, event, order });
    return cases;
}

INSTANTIATE_TEST_SUITE_P (EveryEvent, StaleBusAudio, testing::ValuesIn (allCases()), nameOf);
} // namespace

#pragma once

// A stress run of the kind plug-in validators make, the same for every plug-in format: blocks
// of random length up to the prepared maximum, every parameter automated to a random value
// before every block, re-preparation at other sample rates and block sizes and state loads
// between blocks. It reports what a validator checks: non-finite output samples, the loudest
// output and the allocations made during the process calls.

#include "AllocationCounter.h"
#include "FiniteSamples.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace stresstest
{
struct Preparation
{
    double rate;
    int maxBlock;
};

struct Settings
{
    std::vector<Preparation> preparations; // the first is the initial one; later ones are drawn from all
    int blocks = 1000;
    int64_t start = 0;                     // timeline position of the first block
    uint32_t seed = 1;
    int preparationEvery = 150;            // blocks between re-preparations, on average
    int stateLoadEvery = 100;              // blocks between state loads, on average
};

struct Report
{
    int blocks = 0, preparations = 0, stateLoads = 0;
    int64_t samples = 0, nonFinite = 0;
    float peak = 0.0f;
    size_t allocations = 0;
};

// One hosted plug-in instance, whatever its format.
class Target
{
public:
    virtual ~Target() = default;

    virtual int numChannels() const = 0;
    virtual int numParameters() const = 0;
    // Automation for the next block: a normalised value, at a sample offset inside the block.
    virtual void setParameter (int index, float normalised, int offset) = 0;
    virtual void prepare (double rate, int maxBlock) = 0;
    virtual std::vector<uint8_t> saveState() = 0;
    virtual void loadState (const std::vector<uint8_t>& state) = 0;
    // Readies the next process call on these channels (in place) at a timeline position; the
    // host's own work happens here, so that run() allocates only what the plug-in allocates.
    virtual void stage (float* const* channels, int numSamples, int64_t position) = 0;
    virtual void run() = 0;
    // Hands the output back into the channels given to stage(), when the host kept a copy.
    virtual void finish() {}
};

// Runs the targets side by side, as tracks of one host: every block has one length and one
// timeline position for all; each target gets its own input and automation. `position` gives
// the timeline position of a block (null: a timeline that starts at 0 and plays on).
inline Report run (const std::vector<Target*>& targets, const Settings& s, const std::function<int64_t()>& position = {})
{
    Report report;
    std::mt19937 random (s.seed);
    auto uniform = [&] (float from, float to) { return std::uniform_real_distribution<float> (from, to) (random); };
    auto chance = [&] (int every) { return std::uniform_int_distribution<int> (1, std::max (1, every)) (random) == 1; };

    int largest = 1;
    for (const auto& p : s.preparations)
        largest = std::max (largest, p.maxBlock);
    std::vector<std::vector<std::vector<float>>> audio (targets.size());
    std::vector<std::vector<float*>> pointers (targets.size());
    std::vector<std::vector<uint8_t>> states (targets.size());
    for (size_t t = 0; t < targets.size(); ++t)
    {
        audio[t].assign ((size_t) targets[t]->numChannels(), std::vector<float> ((size_t) largest));
        for (auto& channel : audio[t])
            pointers[t].push_back (channel.data());
    }

    Preparation current = s.preparations.front();
    int64_t timeline = s.start;

    auto prepareAll = [&] (const Preparation& p)
    {
        current = p;
        for (auto* target : targets)
            target->prepare (p.rate, p.maxBlock);
    };

    // One block through every target, checked.
    auto playBlock = [&]
    {
        const int n = std::uniform_int_distribution<int> (1, current.maxBlock) (random);
        const int64_t at = position ? position() : timeline;
        for (size_t t = 0; t < targets.size(); ++t)
        {
            auto& target = *targets[t];
            for (int i = 0; i < target.numParameters(); ++i)
                target.setParameter (i, uniform (0.0f, 1.0f), std::uniform_int_distribution<int> (0, n - 1) (random));

            // Noise of a random level, now and then silence.
            const float level = chance (10) ? 0.0f : uniform (0.0f, 1.0f);
            for (auto& channel : audio[t])
                for (int i = 0; i < n; ++i)
                    channel[(size_t) i] = level * uniform (-1.0f, 1.0f);

            target.stage (pointers[t].data(), n, at);
            {
                tavitest::ScopedAllocationCount count;
                target.run();
                report.allocations += count.count();
            }
            target.finish();

            for (const auto& channel : audio[t])
            {
                for (int i = 0; i < n; ++i)
                    report.nonFinite += tavi::isFinite (channel[(size_t) i]) ? 0 : 1;
                report.peak = std::max (report.peak, tavi::finitePeak (channel.data(), n));
            }
        }
        timeline += n;
        ++report.blocks;
        report.samples += n;
    };

    prepareAll (current);
    for (size_t t = 0; t < targets.size(); ++t)
        states[t] = targets[t]->saveState();

    for (int b = 0; b < s.blocks; ++b)
    {
        if (chance (s.preparationEvery))
        {
            prepareAll (s.preparations[std::uniform_int_distribution<size_t> (0, s.preparations.size() - 1) (random)]);
            ++report.preparations;
        }
        if (chance (s.stateLoadEvery))
        {
            // Load a state saved earlier, or keep the current one for a later load.
            for (size_t t = 0; t < targets.size(); ++t)
            {
                if (chance (2))
                {
                    targets[t]->loadState (states[t]);
                    ++report.stateLoads;
                }
                else
                {
                    states[t] = targets[t]->saveState();
                }
            }
        }
        playBlock();
    }
    return report;
}
} // namespace stresstest

// Above 192 kHz (at 192 kHz with long blocks) the longest pre-delay plus the Sum's lag reaches
// further back than a slot's ring keeps, and the Sum holds each ear's delay to what the ring
// keeps. A source held at that limit plays exactly as in constant blocks of the prepared length,
// whatever the lengths of the host's blocks and wherever a block is split at a parameter change
// while the Send published it whole, with the Send run before or after the Sum: through the
// processor, and through the CLAP module, which splits the Sum's block at an automation point.

#include "BusTestSupport.h"
#include "ClapTestHost.h"
#include "TaviSumProcessor.h"
#include "TestPlayHead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace
{
constexpr int64_t kStart = 1000000;  // the timeline position of the first block
constexpr int kSettleBlocks = 12;    // constant blocks first: the smoothed delays pass the limit
constexpr int kPlayedBlocks = 64;    // blocks' worth of the sine read at the limit

// The delay limit of a Sum prepared for this block: what the ring keeps behind the lag and a
// block.
int64_t limitOf (int prepared) { return audiobridge::kRingLength - 3 * int64_t { prepared }; }

// The Send's track, as a function of the timeline position so that any range can be published
// in any order: silent up to what the Sum reads while its delay still settles, then a 997 Hz
// sine of peak 0.5.
struct Track
{
    double rate;
    int64_t onset;

    Track (double r, int prepared) : rate (r), onset (kStart + int64_t { kSettleBlocks - 2 } * prepared) {}

    float at (int64_t position) const
    {
        if (position < onset)
            return 0.0f;
        return static_cast<float> (0.5 * std::sin (2.0 * M_PI * 997.0 * static_cast<double> (position - onset) / rate));
    }

    void publish (int slot, int64_t from, int64_t to) const
    {
        float block[1024];
        for (int64_t p = from; p < to; p += 1024)
        {
            const int n = static_cast<int> (std::min<int64_t> (1024, to - p));
            for (int i = 0; i < n; ++i)
                block[i] = at (p + i);
            audiobridge::publish (slot, 0, block, block, n, rate, p);
        }
    }
};

// A host block: its length, and where the Sum's part of it is split (0: not split).
struct HostBlock
{
    int length;
    int split;
};

enum class Blocks { constant, alternating, random, split };

const char* nameOf (Blocks b)
{
    const char* names[] = { "constant", "alternating full and half", "random from an eighth to full", "split at a random point" };
    return names[static_cast<int> (b)];
}

// Settling blocks, then blocks of the case until the sine has been read at the limit for
// kPlayedBlocks prepared blocks.
std::vector<HostBlock> schedule (Blocks blocks, int prepared)
{
    std::vector<HostBlock> out (kSettleBlocks, HostBlock { prepared, 0 });
    std::mt19937 random (7);
    const int64_t total = int64_t { kSettleBlocks + kPlayedBlocks } * prepared + limitOf (prepared);
    int64_t done = int64_t { kSettleBlocks } * prepared;
    for (int k = 0; done < total; ++k)
    {
        HostBlock b { prepared, 0 };
        if (blocks == Blocks::alternating)
            b.length = k % 2 == 0 ? prepared : prepared / 2;
        else if (blocks == Blocks::random)
            b.length = std::uniform_int_distribution<int> (prepared / 8, prepared) (random);
        else if (blocks == Blocks::split)
            b.split = std::uniform_int_distribution<int> (1, prepared - 1) (random);
        b.length = static_cast<int> (std::min<int64_t> (b.length, total - done));
        if (b.split >= b.length)
            b.split = 0;
        out.push_back (b);
        done += b.length;
    }
    return out;
}

struct Output
{
    std::vector<float> left, right;
};

// Claims a slot for one source at distance 0, centred, whose ring is full up to the start.
int claimSource (const Track& track)
{
    EXPECT_NE (tavitest::freshBus(), nullptr);
    const int slot = audiobridge::claimSlot();
    const float values[3] = { 0.0f, 0.0f, 0.0f };
    audiobridge::setSlotParams (slot, values, 3);
    track.publish (slot, kStart - audiobridge::kRingLength, kStart);
    return slot;
}

// Runs the schedule's host blocks: the Send publishes each block whole, before or after the
// Sum's part of the cycle; sumPart renders the Sum's output for [offset, offset + length) of the
// block at the given position.
template <typename SumPart>
Output play (double rate, int prepared, Blocks blocks, bool sendFirst, SumPart&& sumPart)
{
    const Track track (rate, prepared);
    const int slot = claimSource (track);
    Output out;
    int64_t position = kStart;
    for (const auto& b : schedule (blocks, prepared))
    {
        if (sendFirst)
            track.publish (slot, position, position + b.length);
        std::vector<float> left (static_cast<size_t> (b.length)), right (static_cast<size_t> (b.length));
        sumPart (left, right, position, b);
        if (! sendFirst)
            track.publish (slot, position, position + b.length);
        out.left.insert (out.left.end(), left.begin(), left.end());
        out.right.insert (out.right.end(), right.begin(), right.end());
        position += b.length;
    }
    audiobridge::releaseSlot (slot);
    return out;
}

Output playProcessor (double rate, int prepared, Blocks blocks, bool sendFirst)
{
    tavitest::TestPlayHead head;
    TaviSumProcessor sum;
    sum.setPlayHead (&head);
    sum.prepareToPlay (rate, prepared);
    auto* maxPre = sum.apvts.getParameter ("maxpredelay");
    maxPre->setValueNotifyingHost (maxPre->convertTo0to1 (250.0f));

    return play (rate, prepared, blocks, sendFirst,
                 [&] (std::vector<float>& left, std::vector<float>& right, int64_t position, const HostBlock& b)
                 {
                     // A split block reaches the processor as two blocks, as the CLAP adapter hands it on.
                     juce::MidiBuffer midi;
                     int offset = 0;
                     for (const int end : { b.split, b.length })
                     {
                         if (end <= offset)
                             continue;
                         float* channels[2] = { left.data() + offset, right.data() + offset };
                         juce::AudioBuffer<float> view (channels, 2, end - offset);
                         head.time = position + offset;
                         sum.processBlock (view, midi);
                         offset = end;
                     }
                 });
}

// The click measure: the largest second difference of either channel from the given sample on.
float peakSecondDifference (const Output& out, size_t from)
{
    float peak = 0.0f;
    for (const auto* ch : { &out.left, &out.right })
        for (size_t k = std::max<size_t> (from, 1); k + 1 < ch->size(); ++k)
            peak = std::max (peak, std::abs ((*ch)[k + 1] - 2.0f * (*ch)[k] + (*ch)[k - 1]));
    return peak;
}

float largestDifference (const Output& a, const Output& b)
{
    float largest = 0.0f;
    for (size_t k = 0; k < a.left.size() && k < b.left.size(); ++k)
        largest = std::max ({ largest, std::abs (a.left[k] - b.left[k]), std::abs (a.right[k] - b.right[k]) });
    return largest;
}

// The rates at which the longest pre-delay passes the limit, with the prepared block.
struct Rate
{
    double rate;
    int prepared;
};

const Rate kRates[] = { { 352800.0, 512 }, { 384000.0, 512 }, { 768000.0, 512 }, { 192000.0, 8192 } };

// Output and click measure of a run against the same run in constant prepared blocks.
void expectAsInConstantBlocks (const Output& constant, const Output& other, int prepared)
{
    ASSERT_EQ (other.left.size(), constant.left.size());
    const size_t settled = static_cast<size_t> (kSettleBlocks) * static_cast<size_t> (prepared);
    const float clicks = peakSecondDifference (constant, settled);
    const float otherClicks = peakSecondDifference (other, settled);
    const float difference = largestDifference (constant, other);
    std::cout << "  largest difference " << difference << ", click measure " << otherClicks << " against "
              << clicks << " (" << otherClicks / clicks << " times)\n";
    EXPECT_LE (difference, 1e-6f) << "the source skips or repeats samples";
    EXPECT_LE (otherClicks, clicks * 1.0001f);
}

TEST (SumPreDelayLimit, ASourceAtTheLimitPlaysAsInConstantBlocksWhateverTheHostsBlocks)
{
    juce::ScopedJuceInitialiser_GUI juce;
    for (const auto& r : kRates)
        for (bool sendFirst : { true, false })
        {
            const auto constant = playProcessor (r.rate, r.prepared, Blocks::constant, sendFirst);
            ASSERT_GT (peakSecondDifference (constant, 0), 0.0f) << "the source is not heard";
            for (auto blocks : { Blocks::alternating, Blocks::random, Blocks::split })
            {
                SCOPED_TRACE (testing::Message() << r.rate << " Hz, prepared for " << r.prepared << ", "
                                                 << nameOf (blocks) << (sendFirst ? ", Send first" : ", Sum first"));
                std::cout << r.rate << " Hz, " << nameOf (blocks) << (sendFirst ? ", Send first" : ", Sum first") << ":\n";
                expectAsInConstantBlocks (constant, playProcessor (r.rate, r.prepared, blocks, sendFirst), r.prepared);
            }
        }
}

// Through the CLAP module: in the split run, each block carries an automation point of "Max
// Pre-Delay" (between 250 and 240 ms, beyond the limit either way) at a random time, where the
// adapter splits the Sum's block.
Output playClap (const claptest::ClapModule& module, double rate, int prepared, Blocks blocks, bool sendFirst)
{
    claptest::ClapTestHost host (module);
    clap_id maxPre = 0;
    for (const auto& info : host.parameterInfos())
        if (std::string (info.name) == "Max Pre-Delay")
            maxPre = info.id;
    host.queueParameter (maxPre, 250.0);
    host.flush();
    EXPECT_TRUE (host.activate (rate, static_cast<uint32_t> (prepared)));

    int k = 0;
    return play (rate, prepared, blocks, sendFirst,
                 [&] (std::vector<float>& left, std::vector<float>& right, int64_t position, const HostBlock& b)
                 {
                     if (b.split > 0)
                         host.queueParameter (maxPre, ++k % 2 == 0 ? 250.0 : 240.0, static_cast<uint32_t> (b.split));
                     std::vector<std::vector<float>> channels { left, right };
                     host.process (channels, claptest::Transport { static_cast<double> (position) / rate, true });
                     left = channels[0];
                     right = channels[1];
                 });
}

TEST (SumPreDelayLimit, ASourceAtTheLimitPlaysAsInConstantBlocksWhenTheClapModuleSplitsABlock)
{
    const claptest::ClapModule module (TAVI_SUM_CLAP);
    ASSERT_TRUE (module.loaded()) << module.error;
    for (const auto& r : kRates)
        for (bool sendFirst : { true, false })
        {
            SCOPED_TRACE (testing::Message() << r.rate << " Hz, prepared for " << r.prepared
                                             << (sendFirst ? ", Send first" : ", Sum first"));
            std::cout << r.rate << " Hz, CLAP, split at an automation point" << (sendFirst ? ", Send first" : ", Sum first") << ":\n";
            const auto constant = playClap (module, r.rate, r.prepared, Blocks::constant, sendFirst);
            ASSERT_GT (peakSecondDifference (constant, 0), 0.0f) << "the source is not heard";
            expectAsInConstantBlocks (constant, playClap (module, r.rate, r.prepared, Blocks::split, sendFirst), r.prepared);
        }
}
} // namespace

// The block scans that keep NaN and infinities off the audio path, for every position of the bad
// sample: in the vectorised part of a block and in its tail.

#include "FiniteSamples.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace
{
// Both signs of NaN and infinity; each one is placed at every index of every block size.
const float kBad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN() };

// Signs alternate and magnitudes grow as 0.01 × (i + 1), so the peak is the last sample's
// magnitude, 0.01 × count, and no sample is 0.
std::vector<float> ramp (int count)
{
    std::vector<float> v ((size_t) count);
    for (int i = 0; i < count; ++i)
        v[(size_t) i] = (i % 2 == 0 ? 0.01f : -0.01f) * (float) (i + 1);
    return v;
}

TEST (FiniteSamples, ScansFindThePeakOfTheFiniteSamplesAndEveryBadOne)
{
    // The sizes include the empty block and sizes just below, at and above multiples of 8.
    for (int count : { 0, 1, 7, 8, 9, 16, 21, 64 })
    {
        SCOPED_TRACE (count);
        const auto clean = ramp (count);
        // For example, count 9 has its largest sample, −0.09 at index 8 (magnitude 0.09), last.
        const float cleanPeak = count > 0 ? 0.01f * (float) count : 0.0f;
        const auto cleanScan = tavi::scanBlock (clean.data(), count);
        EXPECT_FLOAT_EQ (cleanScan.peak, cleanPeak);
        EXPECT_TRUE (cleanScan.allFinite);
        EXPECT_TRUE (tavi::allFinite (clean.data(), count));

        for (int at = 0; at < count; ++at)
            for (float bad : kBad)
            {
                SCOPED_TRACE (testing::Message() << bad << " at " << at);
                auto v = clean;
                v[(size_t) at] = bad;
                auto silenced = clean;
                silenced[(size_t) at] = 0.0f;

                const auto scan = tavi::scanBlock (v.data(), count);
                // A bad sample counts as 0 in the peak. A NaN at the last index of 9 drops the
                // peak from 0.09 to the 0.08 of the block with that sample silenced.
                EXPECT_EQ (scan.peak, tavi::scanBlock (silenced.data(), count).peak);
                EXPECT_FALSE (scan.allFinite);
                EXPECT_FALSE (tavi::allFinite (v.data(), count));

                // Starting from 1 shows that copyFinite writes every element, putting 0 where the
                // bad sample was.
                std::vector<float> copy ((size_t) count, 1.0f);
                tavi::copyFinite (copy.data(), v.data(), count);
                EXPECT_EQ (copy, silenced);
            }
    }
}

TEST (FiniteSamples, TheLargestFiniteValuesAreFinite)
{
    // The extremes of the finite range on both sides, plus the smallest positive value, must pass
    // as finite.
    const float largest[] = { std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
                              std::numeric_limits<float>::denorm_min() };
    for (float x : largest)
    {
        EXPECT_TRUE (tavi::isFinite (x));
        EXPECT_EQ (tavi::finiteOrZero (x), x);
    }
    std::vector<float> v (12, std::numeric_limits<float>::max());
    // Twelve copies of the largest float keep their peak, with no overflow to infinity.
    EXPECT_EQ (tavi::finitePeak (v.data(), 12), std::numeric_limits<float>::max());
    EXPECT_TRUE (tavi::allFinite (v.data(), 12));
}
} // namespace

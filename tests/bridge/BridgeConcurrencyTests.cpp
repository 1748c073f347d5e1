#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace audiobridge;

#ifndef TAVI_CONCURRENCY_SAMPLES
 #define TAVI_CONCURRENCY_SAMPLES 4000000
#endif

namespace
{
// A writer publishes continuously while a reader reads around the moving window. A successful
// read may mix two laps of the ring (the bus has no sequence lock), but every sample it returns
// must belong to its position modulo the ring length, and ranges ahead of the writer or behind
// the window must never read.
TEST (BusConcurrency, ReaderNeverGetsARangeOutsideTheWindow)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);
    const int slot = claimSlot();
    ASSERT_EQ (slot, 0);

    constexpr int block = 512;
    constexpr int64_t total = TAVI_CONCURRENCY_SAMPLES;
    std::atomic<int64_t> published { 0 };

    std::thread writer ([&]
    {
        std::vector<float> l (block), r (block);
        for (int64_t p = 0; p < total; p += block)
        {
            for (int k = 0; k < block; ++k)
            {
                l[static_cast<size_t> (k)] = static_cast<float> ((p + k) % 4096);
                r[static_cast<size_t> (k)] = -l[static_cast<size_t> (k)];
            }
            publish (slot, 0, l.data(), r.data(), block, 48000.0, p);
            published.store (p + block, std::memory_order_release);
        }
    });

    std::vector<float> l (block), r (block);
    int successes = 0;
    int64_t lastSeen = 0;
    while (lastSeen < total)
    {
        lastSeen = published.load (std::memory_order_acquire);

        // Ahead of everything published so far (the writer can only be further along, but a
        // range starting past the final position is never complete).
        EXPECT_FALSE (readSlot (slot, l.data(), r.data(), block, total + 1));
        // Entirely behind the window of what is already published.
        if (lastSeen > kRingLength + block)
            EXPECT_FALSE (readSlot (slot, l.data(), r.data(), block, lastSeen - kRingLength - block - 1));

        const int64_t p = std::max<int64_t> (0, lastSeen - 4 * block);
        if (readSlot (slot, l.data(), r.data(), block, p))
        {
            ++successes;
            for (int k = 0; k < block; ++k)
            {
                const auto expected = static_cast<float> ((p + k) % 4096);
                ASSERT_EQ (l[static_cast<size_t> (k)], expected) << "position " << p + k;
                ASSERT_EQ (r[static_cast<size_t> (k)], -expected);
            }
        }
    }
    writer.join();
    EXPECT_GT (successes, 0);
    releaseSlot (slot);
}
} // namespace

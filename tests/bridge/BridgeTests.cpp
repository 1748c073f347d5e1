/*
 * Checks the audio bus within one process: claiming and releasing slots, publishing blocks into
 * each slot's left and right sample rings, the readable window, parameters and group info, summing
 * slots into groups, the byte layout of the shared object and when it gets mapped. BusTest maps a
 * fresh bus before each test and keeps its base, so tests can inspect Slot fields directly. Its
 * ramps store each sample's own position, so any misplaced sample shows up. BusDiscontinuity
 * publishes a long history, then jumps the write position, and checks that every readable position
 * holds its own sample or silence. The BusMapping tests remove the object first, so they see the
 * first bus call create it.
 */
#include "BusTestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <numeric>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace audiobridge;

namespace
{
class BusTest : public ::testing::Test
{
protected:
    // Every test here counts claims from slot 0, so it needs the bus from freshBus to have all
    // slots free; a null base stops the test before any bus call.
    void SetUp() override
    {
        base = tavitest::freshBus();
        ASSERT_NE (base, nullptr) << "the test bus object could not be mapped";
    }

    // Publishes a block whose samples encode their position: left = p, right = -p.
    void publishRamp (int slot, int64_t position, int count)
    {
        std::vector<float> l (static_cast<size_t> (count)), r (static_cast<size_t> (count));
        for (int k = 0; k < count; ++k)
        {
            l[static_cast<size_t> (k)] = static_cast<float> (position + k);
            r[static_cast<size_t> (k)] = -static_cast<float> (position + k);
        }
        // Group 0 and 48 kHz are fixed here; the write position becomes position + count, e.g.
        // 1000 + 512 = 1512.
        publish (slot, 0, l.data(), r.data(), count, 48000.0, position);
    }

    // Start of the mapped slot array: base[i] is slot i, read and written directly to check what
    // the bus calls stored.
    Slot* base = nullptr;
};

TEST_F (BusTest, ClaimsLowestFreeSlotsInOrderUntilExhausted)
{
    // Claims take the lowest free index, so kNumSlots claims return 0, 1, 2 and so on in order,
    // and the next claim finds none and returns -1.
    for (int expected = 0; expected < kNumSlots; ++expected)
        EXPECT_EQ (claimSlot(), expected);
    EXPECT_EQ (claimSlot(), -1);

    // A claimed slot carries a nonzero owner id; 0 is what a released slot shows.
    for (int i = 0; i < kNumSlots; ++i)
        EXPECT_NE (base[i].owner.load(), 0);
}

TEST_F (BusTest, ReleasedSlotIsReclaimedFirstAndReset)
{
    for (int i = 0; i < 6; ++i)
        ASSERT_EQ (claimSlot(), i);

    publishRamp (3, 1000, 512);
    const float values[3] = { 40.0f, 0.5f, 0.7f };
    setSlotParams (3, values, 3);

    releaseSlot (3);
    EXPECT_EQ (base[3].owner.load(), 0);
    EXPECT_EQ (base[3].writePos.load(), 0) << "a released slot offers no window, whoever claims it next";
    EXPECT_EQ (base[3].group.load(), 0);
    EXPECT_EQ (base[3].params[0], 40.0f) << "release changes nothing else";
    // 1000 & 0xFFFF is the ring cell of position 1000, since positions wrap on the 65536-cell
    // ring.
    EXPECT_EQ (base[3].ringL[1000 & 0xFFFF], 1000.0f);

    // Slot 3 is now the lowest free index, ahead of 6, so it is handed out again.
    EXPECT_EQ (claimSlot(), 3);
    // A claim zeroes writePos and params but leaves the rings, so the old samples stay in memory
    // and writePos 0 keeps them out of every window.
    EXPECT_EQ (base[3].writePos.load(), 0);
    for (float p : base[3].params)
        EXPECT_EQ (p, 0.0f);
    EXPECT_EQ (base[3].ringL[1000 & 0xFFFF], 1000.0f) << "the rings keep the previous owner's samples";
    EXPECT_EQ (base[3].ringR[1100 & 0xFFFF], -1100.0f);

    float l[4], r[4];
    EXPECT_FALSE (readSlot (3, l, r, 4, 1000)) << "writePos 0: nothing is readable";
}

TEST_F (BusTest, ReleaseOfAnyClaimIdFreesTheSlot)
{
    ASSERT_EQ (claimSlot(), 0);
    // Release does not compare the owner with this process's claim ids, so a slot held under
    // another id is freed too.
    base[0].owner.store (12345); // another process's claim id
    releaseSlot (0);
    EXPECT_EQ (base[0].owner.load(), 0);
}

TEST_F (BusTest, ClaimIdsCombineProcessIdAndCounter)
{
    ASSERT_EQ (claimSlot(), 0);
    ASSERT_EQ (claimSlot(), 1);
    const auto a = static_cast<uint32_t> (base[0].owner.load());
    const auto b = static_cast<uint32_t> (base[1].owner.load());
    // A claim id is expected to be the process id shifted left by 16, XORed with a counter. XORing
    // pidBits away leaves the counter values, and two claims in a row differ by one.
    const auto pidBits = static_cast<uint32_t> (getpid()) << 16;
    EXPECT_EQ ((a ^ pidBits) + 1, b ^ pidBits) << "consecutive claims draw consecutive counter values";
}

// One probe of the read window: the range [position, position + count) and whether readSlot should
// accept it.
struct WindowCase
{
    const char* what;
    int64_t position;
    int count;
    bool readable;
};

TEST_F (BusTest, ReadableWindowAfterOnePublish)
{
    ASSERT_EQ (claimSlot(), 0);
    publishRamp (0, 1000, 512);
    EXPECT_EQ (base[0].writePos.load(), 1512);

    // A range is readable only when it ends at or before writePos 1512. For example, 1001 + 512 =
    // 1513 fails, while empty ranges up to 1512 succeed.
    const WindowCase cases[] = {
        { "the published block", 1000, 512, true },
        { "one past the write position", 1512, 1, false },
        { "block shifted by one", 1001, 512, false },
        { "empty range inside the window", 1200, 0, true },
        { "empty range at the write position", 1512, 0, true },
        { "last published sample", 1511, 1, true },
    };
    for (const auto& c : cases)
    {
        // At least one element, so that l[0] exists for count 0; no ramp sample here equals the
        // fill value 7, so it shows whether a failed read wrote anything.
        std::vector<float> l (static_cast<size_t> (std::max (c.count, 1)), 7.0f), r = l;
        EXPECT_EQ (readSlot (0, l.data(), r.data(), c.count, c.position), c.readable) << c.what;
        if (c.readable)
            for (int k = 0; k < c.count; ++k)
            {
                EXPECT_EQ (l[static_cast<size_t> (k)], static_cast<float> (c.position + k)) << c.what;
                EXPECT_EQ (r[static_cast<size_t> (k)], -static_cast<float> (c.position + k)) << c.what;
            }
        else
            EXPECT_EQ (l[0], 7.0f) << c.what << ": a failed read copies nothing";
    }
}

TEST_F (BusTest, ReadableWindowIsTheNewestRingLengthPositions)
{
    ASSERT_EQ (claimSlot(), 0);
    int64_t w = 0;
    // Fifty blocks of 4000 leave w at 200000, about three laps of the ring.
    for (; w < 200000; w += 4000)
        publishRamp (0, w, 4000);
    ASSERT_EQ (base[0].writePos.load(), w);

    std::vector<float> l (kRingLength), r (kRingLength);
    // The newest kRingLength positions, [200000 − 65536, 200000) = [134464, 200000), read back
    // whole and in order.
    ASSERT_TRUE (readSlot (0, l.data(), r.data(), kRingLength, w - kRingLength));
    for (int k = 0; k < kRingLength; ++k)
        ASSERT_EQ (l[static_cast<size_t> (k)], static_cast<float> (w - kRingLength + k));

    // Position 134463 shares its cell with 199999, which has overwritten it, so a range starting
    // there is refused, whether it is one sample or one longer than the ring.
    EXPECT_FALSE (readSlot (0, l.data(), r.data(), 1, w - kRingLength - 1));
    EXPECT_FALSE (readSlot (0, l.data(), r.data(), kRingLength + 1, w - kRingLength - 1));
}

TEST_F (BusTest, PositionsWrapAroundTheRingEnd)
{
    ASSERT_EQ (claimSlot(), 0);
    // Positions 65530..65545 cross the ring end: 65535 sits in the last cell and 65536 wraps to
    // cell 0.
    publishRamp (0, 65530, 16);
    float l[16], r[16];
    ASSERT_TRUE (readSlot (0, l, r, 16, 65530));
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ (l[k], static_cast<float> (65530 + k));
    EXPECT_EQ (base[0].ringL[65535], 65535.0f);
    EXPECT_EQ (base[0].ringL[0], 65536.0f);
    // Position 65545 lands in cell 65545 & 0xFFFF = 9, holding its right sample -65545.
    EXPECT_EQ (base[0].ringR[9], -65545.0f);
}

TEST_F (BusTest, OverlongPublishKeepsTheFirstRingLengthSamples)
{
    ASSERT_EQ (claimSlot(), 0);
    // Only the first kRingLength of the 70000 samples are stored, and writePos advances by
    // kRingLength rather than by count: 100 + 65536.
    publishRamp (0, 100, 70000);
    EXPECT_EQ (base[0].writePos.load(), 100 + kRingLength);
    float l[1], r[1];
    ASSERT_TRUE (readSlot (0, l, r, 1, 100 + kRingLength - 1));
    EXPECT_EQ (l[0], static_cast<float> (100 + kRingLength - 1));
}

TEST_F (BusTest, ZeroAndNegativeCountsMoveOnlyTheWritePosition)
{
    ASSERT_EQ (claimSlot(), 0);
    publishRamp (0, 5000, 100);
    // Keeps position 5000's sample to show that the later calls leave it in place.
    const float before = base[0].ringL[5000];

    float dummy[1] = { 99.0f };
    // Count 0 stores none of the dummy's 99s, yet writePos moves from 5100 back to the given 3000.
    publish (0, 0, dummy, dummy, 0, 48000.0, 3000);
    EXPECT_EQ (base[0].writePos.load(), 3000) << "count 0 may move the write position backwards";
    EXPECT_EQ (base[0].ringL[3000], 0.0f);

    // A negative count moves writePos back from position by that many, 3000 − 10 = 2990, and again
    // stores no sample.
    publish (0, 0, dummy, dummy, -10, 48000.0, 3000);
    EXPECT_EQ (base[0].writePos.load(), 2990);
    EXPECT_EQ (base[0].ringL[2990], 0.0f);
    EXPECT_EQ (base[0].ringL[5000], before);
}

TEST_F (BusTest, NegativePositionStoresNoSamplesButParametersStillUpdate)
{
    ASSERT_EQ (claimSlot(), 0);
    publishRamp (0, 1000, 64);
    float block[64];
    std::fill (std::begin (block), std::end (block), 0.25f);

    // Position -1 stores no samples and changes neither writePos (still 1000 + 64) nor group
    // (still 0, not 5).
    publish (0, 5, block, block, 64, 44100.0, -1);
    EXPECT_EQ (base[0].writePos.load(), 1064);
    EXPECT_EQ (base[0].group.load(), 0);
    EXPECT_EQ (base[0].ringL[1000], 1000.0f);

    // Parameters have their own call that ignores positions; negative values are kept as they are.
    const float values[3] = { 12.0f, -1.0f, -1.0f };
    setSlotParams (0, values, 3);
    float out[3] = {};
    ASSERT_TRUE (getSlotInfo (0, nullptr, out, 3));
    EXPECT_EQ (out[0], 12.0f);
    EXPECT_EQ (out[1], -1.0f);

    float l[4], r[4];
    EXPECT_FALSE (readSlot (0, l, r, 4, -1));
}

TEST_F (BusTest, PublishStoresGroupAndSampleRate)
{
    ASSERT_EQ (claimSlot(), 0);
    float block[8] = {};
    // The slot keeps the rate as a float; getSlotInfo hands back the group without any values
    // being asked for.
    publish (0, 3, block, block, 8, 44100.0, 0);
    EXPECT_EQ (base[0].group.load(), 3);
    EXPECT_EQ (base[0].sampleRate, 44100.0f);
    int group = -1;
    ASSERT_TRUE (getSlotInfo (0, &group, nullptr, 0));
    EXPECT_EQ (group, 3);
}

TEST_F (BusTest, ParameterCountsAreLimitedToSixteen)
{
    ASSERT_EQ (claimSlot(), 0);
    std::array<float, 20> twenty {};
    std::iota (twenty.begin(), twenty.end(), 1.0f);
    // Twenty values 1..20 are given, but only the first kMaxSlotParams are stored.
    setSlotParams (0, twenty.data(), 20);
    for (int i = 0; i < kMaxSlotParams; ++i)
        EXPECT_EQ (base[0].params[i], static_cast<float> (i + 1));

    const float three[3] = { -1.0f, -2.0f, -3.0f };
    // A shorter list overwrites only its own entries: params[2] becomes -3 while params[3] keeps
    // 4.
    setSlotParams (0, three, 3);
    EXPECT_EQ (base[0].params[2], -3.0f);
    EXPECT_EQ (base[0].params[3], 4.0f) << "entries above the count keep their values";

    // Counts of 0 or below store nothing.
    setSlotParams (0, three, 0);
    setSlotParams (0, three, -4);
    EXPECT_EQ (base[0].params[0], -1.0f);

    std::array<float, 20> out {};
    // The fill value 55 marks how far getSlotInfo writes into out.
    out.fill (55.0f);
    ASSERT_TRUE (getSlotInfo (0, nullptr, out.data(), 20));
    EXPECT_EQ (out[15], 16.0f);
    EXPECT_EQ (out[16], 55.0f) << "at most sixteen values are copied";
}

TEST_F (BusTest, SlotInfoOfFreeAndClaimedSlots)
{
    float out[3] = { 9.0f, 9.0f, 9.0f };
    int group = 42;
    // A free slot reports false and leaves both group and values untouched.
    EXPECT_FALSE (getSlotInfo (2, &group, out, 3));
    EXPECT_EQ (group, 42);
    EXPECT_EQ (out[0], 9.0f);

    ASSERT_EQ (claimSlot(), 0);
    EXPECT_TRUE (getSlotInfo (0, nullptr, nullptr, 3));
    // Indices -1 and 16 lie outside the slots and fail.
    EXPECT_FALSE (getSlotInfo (-1, nullptr, nullptr, 3));
    EXPECT_FALSE (getSlotInfo (16, nullptr, nullptr, 3));
}

TEST_F (BusTest, ReadLatestSlotReturnsTheNewestPositions)
{
    float l[600], r[600];
    EXPECT_FALSE (readLatestSlot (0, l, r, 4, nullptr)) << "free slot";

    ASSERT_EQ (claimSlot(), 0);
    publishRamp (0, 0, 512);
    int64_t w = -1;
    // Count n reads [writePos − n, writePos). Here 512 − 513 = −1 would start before position 0,
    // so the read fails and w keeps its −1.
    EXPECT_FALSE (readLatestSlot (0, l, r, 513, &w));
    EXPECT_EQ (w, -1);
    // Reads [0, 512) and reports writePos 512 through w.
    ASSERT_TRUE (readLatestSlot (0, l, r, 512, &w));
    EXPECT_EQ (w, 512);
    for (int k = 0; k < 512; ++k)
        EXPECT_EQ (l[k], static_cast<float> (k));

    // The latest 100 positions are [412, 512), so l[0] is 412 and r[99] is −511.
    ASSERT_TRUE (readLatestSlot (0, l, r, 100, nullptr));
    EXPECT_EQ (l[0], 412.0f);
    EXPECT_EQ (r[99], -511.0f);
    // Unlike readSlot's empty range, a count of 0 is refused here.
    EXPECT_FALSE (readLatestSlot (0, l, r, 0, nullptr));
}

TEST_F (BusTest, SumGroupsAddsClaimedReadableSlotsPerGroup)
{
    const int n = 32;
    const int64_t p = 2000;
    // Every slot publishes n equal samples at the same position p, so each group's sum is plain
    // addition of the values.
    auto publishConstant = [&] (int slot, int group, float value)
    {
        std::vector<float> l (n, value), r (n, -value);
        publish (slot, group, l.data(), r.data(), n, 48000.0, p);
    };

    for (int i = 0; i < 6; ++i)
        ASSERT_EQ (claimSlot(), i);
    publishConstant (0, 0, 1.0f);
    publishConstant (1, 0, 2.0f);
    publishConstant (2, 1, 4.0f);
    publishConstant (3, 2, 8.0f);   // group out of range: skipped
    publishConstant (4, -1, 16.0f); // negative group: skipped
    publishConstant (5, 1, 32.0f);
    releaseSlot (5);                // free slots are skipped

    std::vector<float> l0 (n, 5.0f), r0 (n, 5.0f), l1 (n, 5.0f), r1 (n, 5.0f);
    float* left[2] = { l0.data(), l1.data() };
    float* right[2] = { r0.data(), r1.data() };
    bool active[2] = { false, false };

    // Group 0 sums slots 0 and 1 to 1 + 2 = 3, and group 1 has only slot 2's 4, since slot 5 was
    // released. The 5s already in the buffers are overwritten, not added to.
    sumGroups (left, right, active, 2, n, p);
    EXPECT_TRUE (active[0]);
    EXPECT_TRUE (active[1]);
    for (int k = 0; k < n; ++k)
    {
        EXPECT_EQ (l0[static_cast<size_t> (k)], 3.0f);
        EXPECT_EQ (r0[static_cast<size_t> (k)], -3.0f);
        EXPECT_EQ (l1[static_cast<size_t> (k)], 4.0f);
        EXPECT_EQ (r1[static_cast<size_t> (k)], -4.0f);
    }

    // At p + 1 the range [2001, 2033) ends past writePos 2032 in every slot, so group 0 gets
    // nothing and its buffer is zeroed.
    sumGroups (left, right, active, 2, n, p + 1);
    EXPECT_FALSE (active[0]) << "a range past the write position is not readable";
    EXPECT_EQ (l0[0], 0.0f);

    sumGroups (left, right, active, 2, n, -1);
    EXPECT_FALSE (active[0]);
    EXPECT_FALSE (active[1]);
    EXPECT_EQ (l1[3], 0.0f);
    EXPECT_EQ (r1[3], 0.0f);

    bool one[1] = { true };
    // With right null, group 0 gets no sum and reports inactive.
    sumGroups (left, nullptr, one, 1, n, p);
    EXPECT_FALSE (one[0]) << "a group needs both buffers";
}

TEST_F (BusTest, PublishedBytesSitAtTheDocumentedOffsets)
{
    ASSERT_EQ (claimSlot(), 0);
    ASSERT_EQ (claimSlot(), 1);
    float l[2] = { 0.5f, -0.25f }, r[2] = { 0.125f, 1.0f };
    publish (1, 7, l, r, 2, 96000.0, 65535);
    const float values[3] = { 33.0f, -0.5f, -0.75f };
    setSlotParams (1, values, 3);

    // Each slot is 524376 bytes: an 88-byte head, then ringL and ringR of 65536 floats (262144
    // bytes) each. Slot 1 therefore begins right after slot 0.
    const auto* bytes = reinterpret_cast<const unsigned char*> (base) + 524376;
    auto read32 = [&] (size_t offset) { int32_t v; std::memcpy (&v, bytes + offset, 4); return v; };
    auto readF = [&] (size_t offset) { float v; std::memcpy (&v, bytes + offset, 4); return v; };
    int64_t writePos;
    std::memcpy (&writePos, bytes + 8, 8);

    EXPECT_NE (read32 (0), 0);
    // Publishing 2 samples at 65535 leaves writePos at 65537.
    EXPECT_EQ (writePos, 65537);
    EXPECT_EQ (read32 (16), 7);
    EXPECT_EQ (readF (20), 33.0f);
    EXPECT_EQ (readF (24), -0.5f);
    EXPECT_EQ (readF (28), -0.75f);
    // params[3] was not set after the claim zeroed it, so it reads 0.
    EXPECT_EQ (readF (32), 0.0f);
    // The sixteen params fill bytes 20..83, which puts sampleRate at 84.
    EXPECT_EQ (readF (84), 96000.0f);
    // The first sample, at position 65535, sits in the last cell of ringL; the second, at 65536,
    // wraps to cell 0 at offset 88.
    EXPECT_EQ (readF (88 + 65535 * 4), 0.5f);
    EXPECT_EQ (readF (88), -0.25f);
    EXPECT_EQ (readF (262232 + 65535 * 4), 0.125f);
    EXPECT_EQ (readF (262232), 1.0f);
}

// A writer's publications after a discontinuity: every range a reader accepts must hold this
// writer's own samples for exactly those positions, or silence.
struct Publication
{
    int64_t position;
    int count;
};

struct Expected
{
    int64_t from, to; // positions
    bool audio;       // this writer's samples (position + 1), else silence
};

struct DiscontinuityCase
{
    const char* what;
    bool newOwner;                   // the slot is released and claimed again before `after`
    std::vector<Publication> after;  // publications that follow the history [0, kHistoryEnd)
    std::vector<Expected> window;    // the readable window once they are done
};

class BusDiscontinuity : public BusTest
{
protected:
    static constexpr int64_t kHistoryEnd = 200000; // three laps of the ring

    // Samples that encode the position: p + 1 on the left, -(p + 1) on the right (never 0), or
    // a previous owner's marker.
    static float sampleOf (int64_t p, bool previousOwner) { return previousOwner ? 0.5f : static_cast<float> (p + 1); }

    // The buffers are one longer than count, and never empty, so data() is valid for a count of 0
    // or below, which publish still takes.
    void publishMarked (int slot, int64_t position, int count, bool previousOwner = false)
    {
        std::vector<float> l (static_cast<size_t> (std::max (count, 0)) + 1), r (l.size());
        for (int k = 0; k < count; ++k)
        {
            l[static_cast<size_t> (k)] = sampleOf (position + k, previousOwner);
            r[static_cast<size_t> (k)] = -l[static_cast<size_t> (k)];
        }
        publish (slot, 0, l.data(), r.data(), count, 48000.0, position);
    }

    // The whole readable window, as a reader sees it.
    std::vector<float> readWindow (int slot, int64_t& from, int64_t& to)
    {
        // The window is the newest kRingLength positions before writePos, cut at 0; writePos
        // 230512 gives [164976, 230512).
        to = base[slot].writePos.load();
        from = std::max<int64_t> (to - kRingLength, 0);
        // One spare element keeps data() valid when the window is empty.
        std::vector<float> l (static_cast<size_t> (to - from) + 1), r (l.size());
        EXPECT_TRUE (readSlot (slot, l.data(), r.data(), static_cast<int> (to - from), from));
        // Every position must read as an exact left/right pair; silence is 0 on both sides, and so
        // is the spare element.
        for (size_t k = 0; k < l.size(); ++k)
            EXPECT_EQ (l[k], -r[k]) << "position " << from + static_cast<int64_t> (k);
        return l;
    }

    // Every readable position holds this writer's sample for it, or silence.
    void expectOwnSamplesOrSilence (int slot, const char* when)
    {
        int64_t from = 0, to = 0;
        const auto l = readWindow (slot, from, to);
        for (int64_t p = from; p < to; ++p)
        {
            const float v = l[static_cast<size_t> (p - from)];
            // 0 is silence, and any other value must be p + 1, which sampleOf never makes 0 for p
            // ≥ 0. The report names the position the value was written for (v − 1), and only the
            // first wrong position is reported.
            if (v != 0.0f && v != sampleOf (p, false))
            {
                ADD_FAILURE() << when << ": position " << p << " reads " << v << ", written for position " << v - 1.0f;
                return;
            }
        }
    }
};

TEST_F (BusDiscontinuity, PositionsTheWriterSkippedReadAsSilence)
{
    // Worked case, backward jump within the window: writing 512 at 190000 sets writePos 190512, so
    // the window starts at 190512 − 65536 = 124976. Positions 124976..134463 share cells with
    // history positions 190512..199999, so they must read as silence. From 134464 = 200000 − 65536
    // on, the cells still hold their own samples.
    const DiscontinuityCase cases[] = {
        { "forward jump within the ring", false, { { 230000, 512 } },
          { { 164976, 200000, true }, { 200000, 230000, false }, { 230000, 230512, true } } },
        { "forward jump past the whole ring", false, { { 500000, 512 } },
          { { 434976, 500000, false }, { 500000, 500512, true } } },
        { "backward jump within the window", false, { { 190000, 512 } },
          { { 124976, 134464, false }, { 134464, 190512, true } } },
        { "backward jump beyond the window", false, { { 50000, 512 } },
          { { 0, 50000, false }, { 50000, 50512, true } } },
        { "block longer than the published part, then the next block", false, { { 200000, 512 }, { 201024, 512 } },
          { { 136000, 200512, true }, { 200512, 201024, false }, { 201024, 201536, true } } },
        { "a stopped transport publishing at one position", false, { { 200000, 512 }, { 200000, 512 }, { 200000, 512 } },
          { { 134976, 200512, true } } },
        { "a negative count moving the write position back", false, { { 200000, -1000 } },
          { { 133464, 134464, false }, { 134464, 199000, true } } },
        { "first publication after a claim, the timeline going on", true, { { 200000, 512 } },
          { { 134976, 200000, false }, { 200000, 200512, true } } },
        { "first publication after a claim, at the start of the timeline", true, { { 0, 512 } },
          { { 0, 512, true } } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Remaps a fresh bus for each case, so the claim below is slot 0 again.
        SetUp();
        ASSERT_EQ (claimSlot(), 0);
        // History [0, kHistoryEnd) is written in blocks of 4000; with newOwner set it holds the
        // previous owner's 0.5 marker instead of positions.
        for (int64_t p = 0; p < kHistoryEnd; p += 4000)
            publishMarked (0, p, 4000, c.newOwner);

        if (c.newOwner)
        {
            releaseSlot (0);
            ASSERT_EQ (claimSlot(), 0);
            float l[1], r[1];
            EXPECT_FALSE (readSlot (0, l, r, 1, kHistoryEnd - 1)) << "nothing reads between the claim and the first publication";
        }
        else
            expectOwnSamplesOrSilence (0, "history");

        for (const auto& p : c.after)
        {
            publishMarked (0, p.position, p.count);
            expectOwnSamplesOrSilence (0, "after a publication");
        }

        int64_t from = 0, to = 0;
        const auto l = readWindow (0, from, to);
        // The expected ranges are contiguous, so their first start and last end are the window
        // bounds.
        ASSERT_EQ (from, c.window.front().from);
        ASSERT_EQ (to, c.window.back().to);
        for (const auto& e : c.window)
        {
            int wrong = 0;
            // Counts every wrong position in the range, but reports only the first one in detail.
            for (int64_t p = e.from; p < e.to; ++p)
                if (l[static_cast<size_t> (p - from)] != (e.audio ? sampleOf (p, false) : 0.0f) && wrong++ == 0)
                    ADD_FAILURE() << "position " << p << " reads " << l[static_cast<size_t> (p - from)]
                                  << (e.audio ? ", not its own sample" : ", not silence");
            EXPECT_EQ (wrong, 0) << "wrong positions in [" << e.from << ", " << e.to << ")";
        }
    }
}

// A writer that publishes on from its window's end pays for nothing but its samples: the ring
// cells outside the block stay as they are.
TEST_F (BusDiscontinuity, ContinuousPublicationTouchesOnlyItsBlock)
{
    ASSERT_EQ (claimSlot(), 0);
    publishMarked (0, 1000, 512);
    // Cell (1512 + 600) & kRingMask = 2112 belongs to position 2112, which the next block
    // (1512..2023) does not reach.
    base[0].ringL[(1512 + 600) & kRingMask] = 42.0f; // a cell of a later position, not yet published
    publishMarked (0, 1512, 512);
    EXPECT_EQ (base[0].ringL[(1512 + 600) & kRingMask], 42.0f);
    // Position 1600 falls in the second block and holds 1601.
    EXPECT_EQ (base[0].ringL[1600], 1601.0f);
}

// Each test runs in a process of its own, so this one sees the process before any bus call.
TEST (BusMapping, ArgumentChecksComeBeforeTheMapping)
{
    tavitest::removeBusObject();
    ASSERT_FALSE (std::filesystem::exists (tavitest::busObjectPath()));

    float buf[8] = {};
    int group = 0;
    // Each call below has a bad slot, a null buffer, a negative position or a zero count. None of
    // them may create the bus object.
    releaseSlot (-1);
    releaseSlot (16);
    publish (16, 0, buf, buf, 8, 48000.0, 0);
    publish (0, 0, nullptr, buf, 8, 48000.0, 0);
    publish (0, 0, buf, nullptr, 8, 48000.0, 0);
    publish (0, 0, buf, buf, 8, 48000.0, -1);
    setSlotParams (-1, buf, 3);
    setSlotParams (0, nullptr, 3);
    EXPECT_FALSE (getSlotInfo (16, &group, buf, 3));
    EXPECT_FALSE (readSlot (0, buf, buf, 8, -1));
    EXPECT_FALSE (readSlot (0, nullptr, buf, 8, 0));
    EXPECT_FALSE (readSlot (-3, buf, buf, 8, 0));
    EXPECT_FALSE (readLatestSlot (0, buf, buf, 0, nullptr));
    EXPECT_FALSE (readLatestSlot (0, buf, nullptr, 4, nullptr));
    EXPECT_FALSE (readLatestSlot (99, buf, buf, 4, nullptr));
    EXPECT_FALSE (std::filesystem::exists (tavitest::busObjectPath()));

    // A valid claim is the first call to map, which creates the object.
    EXPECT_GE (claimSlot(), 0) << "the first valid call creates the mapping";
    EXPECT_TRUE (std::filesystem::exists (tavitest::busObjectPath()));
}

TEST (BusMapping, ObjectIsCreatedOwnerOnlyAndFullSize)
{
    tavitest::removeBusObject();
    // Taking the mapping recreates the object removed just before.
    ASSERT_NE (audiobridge::Bridge::get().base, nullptr);
    const auto status = std::filesystem::status (tavitest::busObjectPath());
    using std::filesystem::perms;
    // Neither group nor other users get any permission bit.
    EXPECT_EQ (status.permissions() & (perms::group_all | perms::others_all), perms::none);
    EXPECT_EQ (std::filesystem::file_size (tavitest::busObjectPath()), kObjectSize);
}

TEST (BusMapping, ObjectOfAnotherUserIsNoMapping)
{
    // Handing the object to another user needs fchown, which only root may do for a foreign owner.
    if (geteuid() != 0)
        GTEST_SKIP() << "handing the object to another user needs root";

    tavitest::removeBusObject();
    const int fd = shm_open (kObjectName, O_RDWR | O_CREAT, 0666);
    ASSERT_GE (fd, 0);
    // The object is handed to a different user and group, so it already exists and belongs to
    // someone else when the bus first looks for it.
    ASSERT_EQ (fchown (fd, 65534, 65534), 0);
    close (fd);

    // The bus does not map an object it does not own: base stays null, claims return −1, reads and
    // info fail, and publish does nothing.
    EXPECT_EQ (Bridge::get().base, nullptr);
    EXPECT_EQ (claimSlot(), -1);
    float buf[4] = {};
    EXPECT_FALSE (readSlot (0, buf, buf, 4, 0));
    EXPECT_FALSE (getSlotInfo (0, nullptr, nullptr, 0));
    publish (0, 0, buf, buf, 4, 48000.0, 0); // does nothing, does not crash
    // Size 0 shows the object was neither grown to kObjectSize nor written.
    EXPECT_EQ (std::filesystem::file_size (tavitest::busObjectPath()), 0u) << "a foreign object is left alone";
    tavitest::removeBusObject();
}
} // namespace

/*
 * Drives the bus from several processes. A peer child started from TAVI_BUS_PEER_PATH claims a
 * slot, publishes a ramp (left p, right -p) with values {slot, 0.5, -0.5}, prints its slot index
 * and holds the slot until its stdin closes. Meanwhile this process and further peers read that
 * slot through the same shared object. The first test lets the writer release its slot by closing
 * its input and waiting for it; the second kills the writer so that no release runs, then checks
 * what the slot keeps.
 */
#include "BusTestSupport.h"
#include "ChildProcess.h"

#include <gtest/gtest.h>

using namespace audiobridge;

namespace
{
TEST (BusAcrossProcesses, ReaderGetsTheWritersSamplesAtTheirPositions)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);

    tavitest::ChildProcess writer ({ TAVI_BUS_PEER_PATH, "write", "123456", "4096" });
    ASSERT_TRUE (writer.started());
    // The index arrives on the writer's stdout before the peer blocks on stdin; on a fresh bus the
    // first claim gets slot 0.
    const int slot = std::stoi (writer.readLine());
    ASSERT_EQ (slot, 0);

    float values[3] = {};
    ASSERT_TRUE (getSlotInfo (slot, nullptr, values, 3));
    EXPECT_EQ (values[1], 0.5f);
    EXPECT_EQ (values[2], -0.5f);

    std::vector<float> l (4096), r (4096);
    ASSERT_TRUE (readSlot (slot, l.data(), r.data(), 4096, 123456));
    for (int k = 0; k < 4096; ++k)
    {
        ASSERT_EQ (l[static_cast<size_t> (k)], static_cast<float> (123456 + k));
        ASSERT_EQ (r[static_cast<size_t> (k)], -static_cast<float> (123456 + k));
    }
    EXPECT_FALSE (readSlot (slot, l.data(), r.data(), 1, 123456 + 4096));

    // A third process reads the same slot.
    tavitest::ChildProcess reader ({ TAVI_BUS_PEER_PATH, "read", std::to_string (slot), "124000", "512" });
    // The writer's window ends at 123456 + 4096 = 127552: the range 124000..124512 lies inside it,
    // while 127100..127612 crosses its end and must fail in the other process too.
    EXPECT_EQ (reader.wait(), 0);
    tavitest::ChildProcess badReader ({ TAVI_BUS_PEER_PATH, "read", std::to_string (slot), "127100", "512" });
    EXPECT_EQ (badReader.wait(), 1) << "a range past the write position is refused in every process";

    writer.closeInput();
    EXPECT_EQ (writer.wait(), 0);
    EXPECT_FALSE (getSlotInfo (slot, nullptr, nullptr, 0)) << "the writer released its slot";
}

TEST (BusAcrossProcesses, KilledWriterKeepsItsSlotWithAFrozenWindow)
{
    ASSERT_NE (tavitest::freshBus(), nullptr);
    tavitest::ChildProcess writer ({ TAVI_BUS_PEER_PATH, "write", "1000", "512" });
    ASSERT_EQ (std::stoi (writer.readLine()), 0);
    writer.kill9();
    writer.wait();

    EXPECT_TRUE (getSlotInfo (0, nullptr, nullptr, 0)) << "nobody released the slot";
    std::vector<float> l (512), r (512);
    EXPECT_TRUE (readSlot (0, l.data(), r.data(), 512, 1000));
    EXPECT_FALSE (readSlot (0, l.data(), r.data(), 512, 1512));
    // The killed writer's slot 0 still counts as claimed, so the next claim takes the lowest free
    // index, 1.
    EXPECT_EQ (claimSlot(), 1) << "a stale slot is not reclaimed";
}
} // namespace

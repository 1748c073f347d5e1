// A full /dev/shm is "no bus", never a crash: the bus object cannot be backed, so the module runs
// without it. The test mounts a 64 kB /dev/shm in a private mount namespace (which needs root) and
// runs a Send and a Sum there; the bus would need 8 MB.

#include "ChildProcess.h"

#include <gtest/gtest.h>

namespace
{
TEST (FullSharedMemory, SendPassesAudioThroughAndSumRendersNothing)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "mounting a small /dev/shm in a private mount namespace needs root";

    const std::string script = std::string ("mount -t tmpfs -o size=64k tavi-full-shm /dev/shm && echo NAMESPACE && exec \"")
                               + TAVI_NO_ROOM_PLAYER + "\" \"" + TAVI_SEND_VST3 + "\" \"" + TAVI_SUM_VST3 + "\"";
    tavitest::ChildProcess child ({ "/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c", script });
    ASSERT_TRUE (child.started());

    if (child.readLine() != "NAMESPACE")
    {
        child.wait();
        GTEST_SKIP() << "this machine refuses a private mount namespace with its own /dev/shm";
    }

    EXPECT_EQ (child.readLine(), "bus none");
    EXPECT_EQ (child.readLine(), "send delayed");
    EXPECT_EQ (child.readLine(), "sum silent");
    EXPECT_EQ (child.wait(), 0) << "128 + signal number when the player died";
}
} // namespace

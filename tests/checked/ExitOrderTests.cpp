// What a module leaves running when its process ends must be stopped while JUCE's objects are
// still there: otherwise the leak detector (and, in a host, whatever those objects guard) finds
// them half gone.

#include "PrefsTestSupport.h"
#include "TaviUpdateCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST (ExitOrder, UpdateCheckStillWaitingForItsServerEndsBeforeJuceDoes)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            tavitest::TempHome home;
            tavitest::LocalHttpServer server;
            server.setSilent (true); // accepts, never answers: the check waits for its reply
            taviupdate::testing::setVersionFileUrl (server.url());
            taviupdate::startUpdateCheck (true, {});
            if (! server.waitForRequests (1, 5000))
                std::_Exit (3);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

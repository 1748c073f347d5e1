// What a module leaves running when its process ends must be stopped while JUCE's objects are
// still there: otherwise the leak detector (and, in a host, whatever those objects guard) finds
// them half gone.

#include "NQKnob.h"
#include "PrefsTestSupport.h"
#include "TaviSendEditor.h"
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

// The images a module keeps for its life (the knobs' grain, the Send's backplate) are released
// with the module's static objects, before JUCE's leak counters check what is left.
TEST (ExitOrder, ImagesKeptForTheModulesLifeAreNoLeaks)
{
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (
        {
            if (! nq::grainTexture().isValid() || ! TaviSendAudioProcessorEditor::backplate().isValid())
                std::_Exit (3);
            std::exit (0);
        },
        ::testing::ExitedWithCode (0), "");
}

// A loadable module holding its own copy of the update check, like a plug-in module does. The
// unload test starts a check through it and unloads it while the check still runs; the at-exit
// tests load one or two copies into a process that quits while their checks run.

#include "TaviUpdateCheck.h"

#include <juce_events/juce_events.h>

extern "C" __attribute__ ((visibility ("default"))) void taviProbeStartUpdateCheck (const char* url, int newerOptionsRefused)
{
    taviupdate::testing::setVersionFileUrl (url);
    taviupdate::testing::refuseNewerNetworkOptions (newerOptionsRefused != 0);
    taviupdate::startUpdateCheck (true, {});
}

extern "C" __attribute__ ((visibility ("default"))) int taviProbeUpdateCheckRunning()
{
    return taviupdate::testing::waitForUpdateCheckToEnd (0) ? 0 : 1;
}

// Makes the calling thread the module's message thread, as a host's is, and saves an editor's
// preferences there.
extern "C" __attribute__ ((visibility ("default"))) void taviProbeSaveOnMessageThread()
{
    juce::MessageManager::getInstance();
    taviupdate::saveUiPrefs ("send", { 1.0f, 60, false });
}

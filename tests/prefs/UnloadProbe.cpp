// A loadable module holding its own copy of the update check, like a plug-in module does. The
// unload test starts a check through it and unloads it while the check still runs.

#include "TaviUpdateCheck.h"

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

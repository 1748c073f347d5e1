// A host process that quits while the update checks of its modules are still setting up their
// connections, driven by the at-exit tests.
//
//   tavi_prefs_exit_probe <url> <module>...
//       loads each module (each has its own copy of the preferences and the update check, as
//       every plug-in module has), saves preferences through each on this thread, which becomes
//       each module's message thread (with the preferences lock held by another process, each
//       save is left to its module's writer thread), then starts each module's check at <url>,
//       prints "checking", waits for one line on stdin and quits with std::exit, as a host does.
// Exit code 0 when it quit cleanly, 3 when a module could not be loaded.

#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace
{
using SaveFn = void (*)();
using StartFn = void (*) (const char*, int);

struct Module
{
    SaveFn save;
    StartFn start;
};

void waitForOneLine()
{
    char c;
    while (read (0, &c, 1) == 1 && c != '\n') {}
}
} // namespace

int main (int argc, char** argv)
{
    if (argc < 3)
    {
        std::fprintf (stderr, "usage: tavi_prefs_exit_probe <url> <module>...\n");
        return 64;
    }

    std::vector<Module> modules;
    for (int i = 2; i < argc; ++i)
    {
        void* handle = dlopen (argv[i], RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
        {
            std::fprintf (stderr, "%s\n", dlerror());
            return 3;
        }
        Module m { reinterpret_cast<SaveFn> (dlsym (handle, "taviProbeSaveOnMessageThread")),
                   reinterpret_cast<StartFn> (dlsym (handle, "taviProbeStartUpdateCheck")) };
        if (m.save == nullptr || m.start == nullptr)
            return 3;
        modules.push_back (m);
    }

    // Every module's writer thread starts before any check does.
    for (const auto& m : modules)
        m.save();
    for (const auto& m : modules)
        m.start (argv[1], 0);

    std::printf ("checking\n");
    std::fflush (stdout);
    waitForOneLine();
    std::exit (0);
}

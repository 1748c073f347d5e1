#pragma once

// How often the threads of this process woke up and how much CPU time they used, read from the
// kernel: for the whole process (threads that ended included) and per living thread.

#include <cstdint>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

namespace idleprobe
{
struct Activity
{
    int64_t wakeups = 0;        // context switches: every time a thread went to sleep or was put off
    int64_t cpuNanoseconds = 0;
};

struct ThreadActivity
{
    std::string name;
    Activity activity;
};

inline Activity processActivity()
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    Activity a;
    a.wakeups = usage.ru_nvcsw + usage.ru_nivcsw;
    a.cpuNanoseconds = ((int64_t) usage.ru_utime.tv_sec + (int64_t) usage.ru_stime.tv_sec) * 1000000000
                       + ((int64_t) usage.ru_utime.tv_usec + (int64_t) usage.ru_stime.tv_usec) * 1000;
    return a;
}

inline std::string readFirstLine (const std::string& path)
{
    std::ifstream in (path);
    std::string line;
    std::getline (in, line);
    return line;
}

// Every living thread of the process by its id.
inline std::map<int, ThreadActivity> threadActivities()
{
    std::map<int, ThreadActivity> threads;
    DIR* dir = opendir ("/proc/self/task");
    if (dir == nullptr)
        return threads;
    while (const dirent* entry = readdir (dir))
    {
        if (entry->d_name[0] == '.')
            continue;
        const std::string task = std::string ("/proc/self/task/") + entry->d_name;
        ThreadActivity t;
        t.name = readFirstLine (task + "/comm");

        // The first figure of schedstat is the time spent on a CPU, in nanoseconds.
        std::istringstream (readFirstLine (task + "/schedstat")) >> t.activity.cpuNanoseconds;

        std::ifstream status (task + "/status");
        for (std::string line; std::getline (status, line);)
        {
            std::istringstream fields (line);
            std::string key;
            int64_t value = 0;
            if (fields >> key >> value && (key == "voluntary_ctxt_switches:" || key == "nonvoluntary_ctxt_switches:"))
                t.activity.wakeups += value;
        }
        threads[std::atoi (entry->d_name)] = t;
    }
    closedir (dir);
    return threads;
}

// Living threads, besides the main one, that have no name of their own (they carry the
// program's). JUCE names a plug-in's message thread "JUCE Plugin Message Thread", too long for
// the kernel, which then keeps none: in a test host that names all its threads, these are the
// loaded modules' message threads.
inline int unnamedThreads()
{
    const auto threads = threadActivities();
    const auto main = threads.find ((int) getpid());
    if (main == threads.end())
        return -1;
    int count = 0;
    for (const auto& [id, t] : threads)
        count += id != main->first && t.name == main->second.name ? 1 : 0;
    return count;
}
} // namespace idleprobe

/*
 * Replaces getaddrinfo for the whole process. Lookups of kUnansweredHost block on a shared
 * Resolver until released or a minute passes, then fail with EAI_AGAIN or resolve 127.0.0.1. Every
 * other name goes to the next getaddrinfo found through dlsym with RTLD_NEXT. The tavitest
 * functions read and change that state under its mutex, and one condition variable wakes both
 * blocked lookups and threads waiting for lookups to start. A release stays in force until
 * holdUnansweredLookups clears it.
 */
#include "UnansweredResolver.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <netdb.h>
#include <thread>

namespace
{
struct Resolver
{
    std::mutex mutex;
    std::condition_variable changed;
    // started only grows, while waiting counts the lookups blocked right now.
    int started = 0;
    int waiting = 0;
    bool released = false;
    bool answered = false; // released lookups find the loopback address
};

Resolver& resolver()
{
    // Never destroyed: a lookup may still be waiting while the process exits.
    static auto* r = new Resolver;
    return *r;
}

using GetAddrInfo = int (*) (const char*, const char*, const addrinfo*, addrinfo**);
} // namespace

extern "C" int getaddrinfo (const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    // A function-local static, so the lookup of the next getaddrinfo runs once and is thread-safe.
    static const auto real = reinterpret_cast<GetAddrInfo> (dlsym (RTLD_NEXT, "getaddrinfo"));

    if (node != nullptr && std::strcmp (node, tavitest::kUnansweredHost) == 0)
    {
        auto& r = resolver();
        std::unique_lock<std::mutex> lock (r.mutex);
        ++r.started;
        ++r.waiting;
        // Wakes waitForUnansweredLookups, which waits on the same condition variable for started
        // to grow.
        r.changed.notify_all();
        // The predicate ignores spurious wakeups. After a timeout, released is still false and the
        // lookup fails.
        r.changed.wait_for (lock, std::chrono::minutes (1), [&r] { return r.released; });
        --r.waiting;
        if (! r.released || ! r.answered)
            return EAI_AGAIN;
        // Unlocks before the real lookup so the mutex is not held during name resolution.
        lock.unlock();
        return real ("127.0.0.1", service, hints, result);
    }

    return real (node, service, hints, result);
}

namespace tavitest
{
int unansweredLookupsStarted()
{
    auto& r = resolver();
    const std::lock_guard<std::mutex> lock (r.mutex);
    return r.started;
}

int unansweredLookupsWaiting()
{
    auto& r = resolver();
    const std::lock_guard<std::mutex> lock (r.mutex);
    return r.waiting;
}

bool waitForUnansweredLookups (int count, int timeoutMs)
{
    auto& r = resolver();
    std::unique_lock<std::mutex> lock (r.mutex);
    return r.changed.wait_for (lock, std::chrono::milliseconds (timeoutMs), [&r, count] { return r.started >= count; });
}

void releaseUnansweredLookups (bool withTheLoopbackAddress)
{
    auto& r = resolver();
    const std::lock_guard<std::mutex> lock (r.mutex);
    r.released = true;
    r.answered = withTheLoopbackAddress;
    r.changed.notify_all();
}

void holdUnansweredLookups()
{
    auto& r = resolver();
    const std::lock_guard<std::mutex> lock (r.mutex);
    r.released = false;
    r.answered = false;
}
} // namespace tavitest

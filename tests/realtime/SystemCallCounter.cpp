/*
 * Replaces the C library's shared-memory and file-descriptor functions (shm_open, fstat,
 * ftruncate, posix_fallocate, mmap, munmap, close) with extern "C" definitions. Each one records
 * the call in thread-local state and then forwards it to the next definition, found through
 * dlsym(RTLD_NEXT). Counting is on only while a ScopedSystemCallCount lives on the thread. The
 * scope keeps the running total from its construction and restores the previous counting flag when
 * destroyed, so nested scopes keep counting for the outer one. Names are kept only for the first
 * 64 counted calls in a thread's lifetime.
 */
#include "SystemCallCounter.h"

#include <array>
#include <cstdarg>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
constexpr size_t kMaxNoted = 64;

thread_local bool counting = false;
// Never reset, so this is the thread's total of counted calls; each scope reports the difference
// from its own start.
thread_local size_t calls = 0;
thread_local std::array<const char*, kMaxNoted> noted {};

void note (const char* name) noexcept
{
    if (! counting)
        return;
    // Calls past the 64th still raise the count but keep no name, so names() can list fewer
    // entries than count() reports.
    if (calls < kMaxNoted)
        noted[calls] = name;
    ++calls;
}

// The C library's definitions, found at start-up so that no counted call has to look them up.
template <typename Fn>
Fn next (const char* name) noexcept
{
    return reinterpret_cast<Fn> (dlsym (RTLD_NEXT, name));
}

struct Real
{
    int (*shmOpen) (const char*, int, mode_t) = next<decltype (shmOpen)> ("shm_open");
    int (*fstat) (int, struct stat*) = next<decltype (fstat)> ("fstat");
    int (*ftruncate) (int, off_t) = next<decltype (ftruncate)> ("ftruncate");
    int (*posixFallocate) (int, off_t, off_t) = next<decltype (posixFallocate)> ("posix_fallocate");
    void* (*mmap) (void*, size_t, int, int, int, off_t) = next<decltype (mmap)> ("mmap");
    int (*munmap) (void*, size_t) = next<decltype (munmap)> ("munmap");
    int (*close) (int) = next<decltype (close)> ("close");
};

const Real& real() noexcept
{
    // A function-local static, so it is built once even if several threads reach it first.
    static const Real functions;
    return functions;
}

// Forces the dlsym lookups during static initialisation, so no counted call has to perform them.
[[maybe_unused]] const Real& resolvedAtStartUp = real();
} // namespace

namespace tavitest
{
// Restoring wasCounting in the destructor, instead of clearing the flag, keeps an enclosing scope
// counting after an inner one ends.
ScopedSystemCallCount::ScopedSystemCallCount() noexcept : start (calls), wasCounting (counting)
{
    counting = true;
}

ScopedSystemCallCount::~ScopedSystemCallCount() { counting = wasCounting; }

size_t ScopedSystemCallCount::count() const noexcept { return calls - start; }

std::string ScopedSystemCallCount::names() const
{
    std::string result;
    // Stops at kMaxNoted because no names are stored past it; with start 60 and calls 70, only 4
    // names are returned.
    for (size_t i = start; i < calls && i < kMaxNoted; ++i)
        result += (result.empty() ? "" : " ") + std::string (noted[i]);
    return result;
}
} // namespace tavitest

extern "C"
{
int shm_open (const char* name, int flags, mode_t mode)
{
    // The call is noted before it is forwarded, so a call that fails still counts.
    note ("shm_open");
    return real().shmOpen (name, flags, mode);
}

int fstat (int fd, struct stat* info)
{
    note ("fstat");
    return real().fstat (fd, info);
}

int ftruncate (int fd, off_t length)
{
    note ("ftruncate");
    return real().ftruncate (fd, length);
}

int posix_fallocate (int fd, off_t offset, off_t length)
{
    note ("posix_fallocate");
    return real().posixFallocate (fd, offset, length);
}

void* mmap (void* address, size_t length, int protection, int flags, int fd, off_t offset)
{
    note ("mmap");
    return real().mmap (address, length, protection, flags, fd, offset);
}

int munmap (void* address, size_t length)
{
    note ("munmap");
    return real().munmap (address, length);
}

int close (int fd)
{
    note ("close");
    return real().close (fd);
}
}

/*
 * Counts the heap allocations each thread makes by routing every allocation through note().
 * Without AddressSanitizer this is done by replacing malloc, calloc, realloc and the global
 * operator new family, which then forward to glibc's __libc_ functions; under AddressSanitizer its
 * allocation hook is used instead. ScopedAllocationCount switches thread-local counting on and
 * remembers the count at its start, and count() subtracts that start. Once
 * endChildrenThatAllocateBeforeExec has been called, a forked child's first allocation passes
 * through note(), which ends the child with the configured code.
 */
#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <pthread.h>
#include <unistd.h>

namespace
{
// Both are thread-local, so a scope on one thread counts neither other threads' allocations nor
// their scopes.
thread_local bool counting = false;
thread_local size_t allocations = 0;

std::atomic<int> childExitCode { 0 };
// Written only by the atfork child handler, which runs in the child after fork().
bool inForkedChild = false; // set in a child of fork() before fork() returns there

inline void note() noexcept
{
    // Checked before counting, so the child ends before the allocation is made. _exit ends it
    // without running exit handlers. An exit code of 0 leaves children running.
    if (inForkedChild)
        if (const int code = childExitCode.load (std::memory_order_relaxed); code != 0)
            _exit (code);
    if (counting)
        ++allocations;
}
} // namespace

namespace tavitest
{
size_t allocationCount() noexcept { return allocations; }

// The previous counting state is saved so that nested scopes restore it. allocations is never
// reset, which is why count() subtracts start.
ScopedAllocationCount::ScopedAllocationCount() noexcept : start (allocations), wasCounting (counting)
{
    counting = true;
}

ScopedAllocationCount::~ScopedAllocationCount() { counting = wasCounting; }

size_t ScopedAllocationCount::count() const noexcept { return allocations - start; }

void endChildrenThatAllocateBeforeExec (int exitCode) noexcept
{
    static std::once_flag registered;
    // call_once registers the child handler a single time; later calls only change the exit code.
    std::call_once (registered, [] { pthread_atfork (nullptr, nullptr, [] { inForkedChild = true; }); });
    childExitCode = exitCode;
}
} // namespace tavitest

#if defined(__SANITIZE_ADDRESS__)

// Under AddressSanitizer its allocator serves every allocation and must stay the only one: the
// counter listens through the sanitizer's allocation hook instead of replacing the functions.
extern "C" int __sanitizer_install_malloc_and_free_hooks (void (*) (const volatile void*, size_t),
                                                          void (*) (const volatile void*));

namespace
{
// Only allocations are counted, so the free hook does nothing.
void onAllocation (const volatile void*, size_t) { note(); }
void onFree (const volatile void*) {}

[[maybe_unused]] const int hooksInstalled = __sanitizer_install_malloc_and_free_hooks (onAllocation, onFree);
} // namespace

#else

extern "C" void* __libc_malloc (size_t);
extern "C" void* __libc_calloc (size_t, size_t);
extern "C" void* __libc_realloc (void*, size_t);
extern "C" void __libc_free (void*);
extern "C" void* __libc_memalign (size_t, size_t);

namespace
{
void* allocate (size_t size)
{
    note();
    // A zero size becomes 1, so that new still returns a distinct non-null pointer. A null result
    // becomes std::bad_alloc.
    if (void* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t size, std::align_val_t align)
{
    note();
    // __libc_memalign takes the alignment first and the size second.
    if (void* p = __libc_memalign (static_cast<size_t> (align), size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    note();
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    note();
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    note();
    return __libc_realloc (p, size);
}

// Frees are passed straight to glibc and are not counted.
void free (void* p) { __libc_free (p); }
}

void* operator new (size_t size) { return allocate (size); }
void* operator new[] (size_t size) { return allocate (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new[] (size_t size, const std::nothrow_t&) noexcept
{
    note();
    return __libc_malloc (size == 0 ? 1 : size);
}
void* operator new (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned (size, a); }
void operator delete (void* p) noexcept { __libc_free (p); }
void operator delete[] (void* p) noexcept { __libc_free (p); }
void operator delete (void* p, size_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { __libc_free (p); }

#endif

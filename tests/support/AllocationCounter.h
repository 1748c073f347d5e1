#pragma once

// Counts heap allocations made by the current thread while a ScopedAllocationCount is alive.
// Link the target `tavi_allocation_counter` into a test binary: it replaces the global
// operator new/delete family and malloc/calloc/realloc for the whole binary.

#include <cstddef>

namespace tavitest
{
// Number of allocations counted so far on this thread (only while counting is on).
size_t allocationCount() noexcept;

// From now on, a child that this process forks ends with `exitCode` at its first allocation (a
// child of a process with other threads may only call what is safe after fork() until it execs).
void endChildrenThatAllocateBeforeExec (int exitCode) noexcept;

class ScopedAllocationCount
{
public:
    ScopedAllocationCount() noexcept;
    ~ScopedAllocationCount();
    ScopedAllocationCount (const ScopedAllocationCount&) = delete;
    ScopedAllocationCount& operator= (const ScopedAllocationCount&) = delete;

    // Allocations made on this thread since construction.
    size_t count() const noexcept;

private:
    size_t start;
    bool wasCounting;
};
} // namespace tavitest

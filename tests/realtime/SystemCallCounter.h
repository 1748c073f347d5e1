#pragma once

// Counts the calls that the current thread makes to the system functions with which a module
// reaches shared memory (shm_open, fstat, ftruncate, posix_fallocate, mmap, munmap, close),
// while a ScopedSystemCallCount is alive. Link the target `tavi_system_call_counter` into a test
// binary with ENABLE_EXPORTS: it interposes those functions for the binary and for every module
// that the binary loads.

#include <cstddef>
#include <string>

namespace tavitest
{
class ScopedSystemCallCount
{
public:
    ScopedSystemCallCount() noexcept;
    ~ScopedSystemCallCount();
    ScopedSystemCallCount (const ScopedSystemCallCount&) = delete;
    ScopedSystemCallCount& operator= (const ScopedSystemCallCount&) = delete;

    // Calls made on this thread since construction, and their names ("mmap ftruncate").
    size_t count() const noexcept;
    std::string names() const;

private:
    size_t start;
    bool wasCounting;
};
} // namespace tavitest

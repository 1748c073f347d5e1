#include "AllocationCounter.h"

// The counter itself, which the real-time tests of every area rely on.
#include <gtest/gtest.h>
#include <vector>
#include <memory>
TEST (AllocationCounter, CountsNewAndMallocOnlyWhileCounting)
{
    std::vector<int> before (10);
    tavitest::ScopedAllocationCount scope;
    EXPECT_EQ (scope.count(), 0u);
    auto p = std::make_unique<int> (3);
    void* m = std::malloc (16);
    asm volatile ("" : : "g"(m) : "memory"); // keep the pair from being optimised away
    std::free (m);
    EXPECT_EQ (scope.count(), 2u);
}

/*
 * Checks that the checked build ends the process, with a recognisable report, on each fault in a
 * list. The faults are failed JUCE assertions, a JUCE object leaked at exit, heap use after free,
 * a write past an allocation and a float-to-int overflow. Each Fault pairs a name, a lambda that
 * commits the fault and a regular expression that the death test matches against what the dying
 * process prints. The parameterised suite runs every entry and names each instance after its
 * fault.
 */
#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

namespace
{
struct LeakCountedObject
{
    int value = 0;
    JUCE_LEAK_DETECTOR (LeakCountedObject)
};

struct Fault
{
    const char* name;
    std::function<void()> commit;
    const char* report; // what the dying process prints
};

// Lets gtest print a Fault parameter by its name rather than by its bytes.
void PrintTo (const Fault& fault, std::ostream* os) { *os << fault.name; }

// volatile makes these values read at run time, so the bad index and the overflowing value are not
// known ahead of the faulting line.
volatile int outOfRangeIndex = 4;
volatile float hugeFloat = 1.0e20f;

const Fault kFaults[] = {
    { "FailedJassert", [] { jassert (outOfRangeIndex < 4); }, "JUCE assertion failed at .*CheckedBuildTests.cpp" },
    { "Jassertfalse", [] { jassertfalse; }, "JUCE assertion failed at" },
    { "JuceObjectLeakedAtExit",
      [] {
          auto* leaked = new LeakCountedObject();
          leaked->value = 1;
          // Exiting with the object still alive leaves the leak detector to find it as statics are
          // destroyed.
          std::exit (0); // the leak detector reports when the module's statics go
      },
      "Leaked objects detected: 1 instance.*LeakCountedObject" },
    { "UseAfterFree",
      [] {
          auto* block = new int[4];
          delete[] block;
          // outOfRangeIndex − 4 is 0, so this reads the first element of the freed block.
          std::printf ("%d\n", block[outOfRangeIndex - 4]);
      },
      "heap-use-after-free" },
    { "WriteOutsideAnObject",
      [] {
          auto* block = new int[4];
          // Index 4 is one past the four ints that were allocated.
          block[outOfRangeIndex] = 1;
          delete[] block;
      },
      "insufficient space for an object|heap-buffer-overflow" },
    { "FloatToIntOverflow",
      [] {
          // 1e20 is far above INT_MAX, so this conversion is out of range.
          const int truncated = static_cast<int> (hugeFloat);
          std::printf ("%d\n", truncated);
      },
      "outside the range of representable values" },
};

class CheckedBuild : public ::testing::TestWithParam<Fault>
{
protected:
    void SetUp() override { GTEST_FLAG_SET (death_test_style, "threadsafe"); }
};
} // namespace

TEST_P (CheckedBuild, FaultEndsTheProcess)
{
    const auto& fault = GetParam();
    EXPECT_DEATH (fault.commit(), fault.report);
}

INSTANTIATE_TEST_SUITE_P (Faults, CheckedBuild, ::testing::ValuesIn (kFaults),
                          [] (const auto& info) { return std::string (info.param.name); });

#pragma once

// Included ahead of every C++ file of the checked build (compiler option -include): routes
// JUCE's assertions, and the leak detector's report at exit, to a handler that ends the
// process, so that a failed jassert fails the test instead of printing a line.

#ifdef __cplusplus
extern "C" void tavi_juce_assertion_failed (const char* file, int line) noexcept;
#endif

// JUCE calls this macro first in every failed jassert and jassertfalse.
#define JUCE_LOG_CURRENT_ASSERTION tavi_juce_assertion_failed (__FILE__, __LINE__)

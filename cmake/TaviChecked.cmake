# The checked build (TAVI_CHECKED=ON): every target of the tree compiled with AddressSanitizer
# and UndefinedBehaviorSanitizer, JUCE's assertions and leak detector on, and a failed jassert
# ending the process, so that it fails the test that hit it. tools/test.sh builds it in a tree
# of its own beside the Release tree.
if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    message(FATAL_ERROR "TAVI_CHECKED needs CMAKE_BUILD_TYPE=Debug (JUCE's assertions are debug-only)")
endif()

# float-cast-overflow is not part of GCC's "undefined" group: a NaN or huge float turned into
# an int is the fault an audio path is most likely to hit.
set(TAVI_SANITIZERS "address,undefined,float-cast-overflow")

# -O1 keeps the DSP tests' long renders affordable; -g1 keeps line numbers for the reports.
add_compile_options(
    -fsanitize=${TAVI_SANITIZERS}
    -fno-sanitize-recover=all
    -fno-omit-frame-pointer
    -O1 -g1)
add_link_options(-fsanitize=${TAVI_SANITIZERS})

# Bounds checks of the standard containers (no ABI change).
add_compile_definitions(_GLIBCXX_ASSERTIONS)

# The handler of failed JUCE assertions: its header goes ahead of every C++ file, its source
# into every JUCE library (tavi_add_juce_library).
set(TAVI_CHECKED_SUPPORT_DIR "${PROJECT_SOURCE_DIR}/tests/support")
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include ${TAVI_CHECKED_SUPPORT_DIR}/JuceAssertions.h>")

# The sanitizers' run-time options (SanitizerOptions.cpp says why LeakSanitizer is off).
set(TAVI_ASAN_OPTIONS "detect_leaks=0:check_initialization_order=1")
set(TAVI_UBSAN_OPTIONS "print_stacktrace=1")

# Every executable of the tree has them compiled in as defaults.
add_library(tavi_sanitizer_options OBJECT "${TAVI_CHECKED_SUPPORT_DIR}/SanitizerOptions.cpp")
target_compile_definitions(tavi_sanitizer_options PRIVATE
    TAVI_ASAN_OPTIONS="${TAVI_ASAN_OPTIONS}" TAVI_UBSAN_OPTIONS="${TAVI_UBSAN_OPTIONS}")
link_libraries("$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:tavi_sanitizer_options>")

# Tests also start programs that are not ours and load our modules (a host's plug-in scanner):
# they run with the AddressSanitizer runtime preloaded and the same options. tavi_add_gtest
# starts every test binary through this command, and the binaries' children inherit it.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libasan.so
    OUTPUT_VARIABLE TAVI_ASAN_RUNTIME OUTPUT_STRIP_TRAILING_WHITESPACE)
set(TAVI_CHECKED_TEST_LAUNCHER env "LD_PRELOAD=${TAVI_ASAN_RUNTIME}"
    "ASAN_OPTIONS=${TAVI_ASAN_OPTIONS}" "UBSAN_OPTIONS=${TAVI_UBSAN_OPTIONS}")

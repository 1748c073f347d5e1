// Default sanitizer options of every executable of the checked build (set in
// cmake/TaviChecked.cmake), so that a test binary run by hand behaves as under CTest. The
// environment's ASAN_OPTIONS / UBSAN_OPTIONS still override them.

#define TAVI_SANITIZER_DEFAULTS extern "C" __attribute__ ((visibility ("default"), used)) const char*

// LeakSanitizer is off: JUCE's leak detector is this build's leak check. What LeakSanitizer adds
// here are blocks still held when their module is gone: the X11 libraries that JUCE opens and
// closes itself, and the objects a plug-in module keeps for its life on purpose once a test
// unloads it. Their stacks point into unloaded code, so they can neither be fixed here nor
// suppressed by name.
TAVI_SANITIZER_DEFAULTS __asan_default_options() { return TAVI_ASAN_OPTIONS; }

TAVI_SANITIZER_DEFAULTS __ubsan_default_options() { return TAVI_UBSAN_OPTIONS; }

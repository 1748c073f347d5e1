#include "JuceAssertions.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

// Compiled into every JUCE library of the checked build, so each module has its own copy.

extern "C" void __sanitizer_print_stack_trace();

namespace
{
// Assertions inside JUCE's own code that fire on conditions its callers cannot avoid; each
// entry says why it is let through. Matched by the end of the file path and the line.
struct KnownJuceAssertion
{
    const char* fileSuffix;
    int line;
    const char* why;
};

constexpr KnownJuceAssertion kKnownJuceAssertions[] = {
    // JUCE's VST3 host wants restartComponent on its message thread. A JUCE plug-in in the same
    // process has a message manager of its own, which runs on a thread of its own until the host
    // gives it a run loop (only an open editor does), and sends its latency changes from there.
    // The host's restarter only posts the request to its message thread, as the comment at the
    // assertion says it can, so the call is safe; neither side is ours to change.
    { "juce_audio_processors/format_types/juce_VST3PluginFormat.cpp", 3635,
      "restartComponent from a JUCE plug-in's own message thread" },
};

bool endsWith (const char* text, const char* suffix) noexcept
{
    const auto n = std::strlen (text), m = std::strlen (suffix);
    return m > 0 && m <= n && std::strcmp (text + n - m, suffix) == 0;
}

bool isKnown (const char* file, int line) noexcept
{
    for (const auto& known : kKnownJuceAssertions)
        if (known.line == line && endsWith (file, known.fileSuffix))
            return true;
    return false;
}
} // namespace

extern "C" void tavi_juce_assertion_failed (const char* file, int line) noexcept
{
    if (isKnown (file, line))
        return;

    std::fprintf (stderr, "JUCE assertion failed at %s:%d\n", file, line);
    std::fflush (stderr);
    __sanitizer_print_stack_trace();
    std::abort();
}

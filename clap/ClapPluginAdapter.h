#pragma once

// Presents a JUCE audio processor to a CLAP host.
//
// Each CLAP module links this adapter together with one processor (whatever
// createPluginFilter returns) and one descriptor. The adapter owns the processor and its editor,
// maps the CLAP lifecycle, ports, parameters, state, latency, tail, transport and X11 GUI onto
// the processor, and drives JUCE's message loop from the host's timers and file descriptors.

#include "plugin.h"

namespace taviclap
{
// Creates an adapter instance for the host; returns null when the host is unusable.
const clap_plugin_t* createPlugin (const clap_host_t* host, const clap_plugin_descriptor_t* descriptor);

// The numeric CLAP parameter ID of a parameter's string ID: the same number JUCE's VST3 wrapper
// gives it, so that automation recorded in one format lines up with the other.
uint32_t parameterIdForString (const char* stringId);
} // namespace taviclap

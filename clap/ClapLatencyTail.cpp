// latency and tail: what the processor reports, in samples, and when the host hears of changes.

#include "ClapPlugin.h"

#include <cmath>
#include <limits>

namespace taviclap
{
uint32_t ClapPlugin::latency() const
{
    return processor != nullptr ? (uint32_t) std::max (0, processor->getLatencySamples()) : 0;
}

uint32_t ClapPlugin::tail() const
{
    if (processor == nullptr)
        return 0;
    const double seconds = processor->getTailLengthSeconds();
    if (! (seconds > 0.0))
        return 0;
    const double samples = std::ceil (seconds * sampleRate);
    if (! std::isfinite (samples) || samples >= (double) std::numeric_limits<int32_t>::max())
        return (uint32_t) std::numeric_limits<int32_t>::max();
    return (uint32_t) samples;
}

// The latency may change only while the host activates the plug-in: reported there.
void ClapPlugin::reportLatencyAfterActivation()
{
    const int latency = processor->getLatencySamples();
    if (latency != lastReportedLatency)
    {
        lastReportedLatency = latency;
        latencyChangePending = false;
        if (hostLatency != nullptr)
            hostLatency->changed (host);
    }
}

// A change at any other time: reported on the main thread, through a restart while active.
void ClapPlugin::reportLatencyChange()
{
    if (! latencyChangePending.exchange (false))
        return;

    const int latency = processor->getLatencySamples();
    if (latency == lastReportedLatency)
        return;

    if (active)
    {
        // The new latency is reported when the host reactivates the plug-in.
        host->request_restart (host);
    }
    else
    {
        lastReportedLatency = latency;
        if (hostLatency != nullptr)
            hostLatency->changed (host);
    }
}

void ClapPlugin::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // Changes made inside activate are reported there; anything else goes through the main
    // thread callback.
    if (details.latencyChanged && active)
    {
        latencyChangePending = true;
        host->request_callback (host);
    }
}

const clap_plugin_latency_t ClapPlugin::latencyExtension {
    [] (const clap_plugin_t* p) { return of (p).latency(); },
};

const clap_plugin_tail_t ClapPlugin::tailExtension {
    [] (const clap_plugin_t* p) { return of (p).tail(); },
};
} // namespace taviclap

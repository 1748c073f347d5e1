// state: the processor's own state bytes, through the host's streams.

#include "ClapPlugin.h"

#include <JuceStateTrailer.h>

#include <limits>

namespace taviclap
{
// Whether the processor would take these bytes. A processor that saves its state as JUCE's binary
// XML ignores anything else and XML of another kind; such a state is refused, not reported as
// loaded. Any other processor judges its bytes itself.
bool ClapPlugin::processorTakesState (const void* data, size_t size) const
{
    if (size == 0 || size > (size_t) std::numeric_limits<int>::max())
        return false;

    juce::MemoryBlock own;
    processor->getStateInformation (own);
    const auto ownXml = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    if (ownXml == nullptr)
        return true;

    const auto xml = juce::AudioProcessor::getXmlFromBinary (data, (int) size);
    return xml != nullptr && xml->getTagName() == ownXml->getTagName();
}

bool ClapPlugin::saveState (const clap_ostream_t* stream)
{
    if (processor == nullptr || stream == nullptr)
        return false;

    juce::MemoryBlock block;
    processor->getStateInformation (block);

    auto* data = static_cast<const char*> (block.getData());
    uint64_t remaining = block.getSize();
    while (remaining > 0)
    {
        const int64_t written = stream->write (stream, data, remaining);
        if (written <= 0 || (uint64_t) written > remaining)
            return false;
        data += written;
        remaining -= (uint64_t) written;
    }
    return true;
}

bool ClapPlugin::loadState (const clap_istream_t* stream)
{
    if (processor == nullptr || stream == nullptr)
        return false;

    juce::MemoryOutputStream all;
    char buffer[4096];
    for (;;)
    {
        const int64_t got = stream->read (stream, buffer, sizeof (buffer));
        if (got < 0 || (uint64_t) got > sizeof (buffer)) // more than asked for: a broken stream
            return false;
        if (got == 0)
            break;
        all.write (buffer, (size_t) got);
    }

    // A state saved by a VST3 module: the processor is given only its own bytes.
    const auto size = tavivst3::splitJuceState (all.getData(), all.getDataSize()).processorSize;
    if (! processorTakesState (all.getData(), size))
        return false;

    // The parameters' new values reach the processor's listeners (an open editor) but not the
    // host as edits: the host hears of a loaded state through the rescan alone.
    setStateWithoutEdits (all.getData(), (int) size);

    if (hostParams != nullptr)
        hostParams->rescan (host, CLAP_PARAM_RESCAN_VALUES);
    return true;
}

const clap_plugin_state_t ClapPlugin::stateExtension {
    [] (const clap_plugin_t* p, const clap_ostream_t* stream) { return of (p).saveState (stream); },
    [] (const clap_plugin_t* p, const clap_istream_t* stream) { return of (p).loadState (stream); },
};
} // namespace taviclap

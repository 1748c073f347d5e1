// audio-ports and audio-ports-config: one main input and one main output, in the channel
// layouts that the processor accepts.

#include "ClapPlugin.h"

namespace taviclap
{
namespace
{
// Candidates in the order the host will see them: stereo with id 0, then mono with id 1, each
// paired with the CLAP port type reported for it.
std::vector<PortConfig> candidateConfigs()
{
    return { { 0, "Stereo", juce::AudioChannelSet::stereo(), CLAP_PORT_STEREO },
             { 1, "Mono", juce::AudioChannelSet::mono(), CLAP_PORT_MONO } };
}

// One bus each way with the same channel set, so each configuration describes exactly one input
// and one output of equal width.
juce::AudioProcessor::BusesLayout layoutFor (const juce::AudioChannelSet& set)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (set);
    layout.outputBuses.add (set);
    return layout;
}
} // namespace

// Keeps only the candidates the processor accepts, in candidate order; the ids stay 0 and 1, so a
// list of mono alone still reports id 1.
void ClapPlugin::findPortConfigs()
{
    for (const auto& config : candidateConfigs())
        if (processor->checkBusesLayoutSupported (layoutFor (config.set)))
            portConfigs.push_back (config);
}

uint32_t ClapPlugin::audioPortCount (bool isInput) const
{
    if (processor == nullptr)
        return 0;
    // At most one port per direction, and a first bus with zero channels counts as no port at all.
    return processor->getBusCount (isInput) > 0 && processor->getChannelCountOfBus (isInput, 0) > 0 ? 1u : 0u;
}

bool ClapPlugin::audioPortInfo (uint32_t index, bool isInput, clap_audio_port_info_t* info) const
{
    // Checking the index against the count also ensures that bus 0 exists before getBus is called.
    if (index >= audioPortCount (isInput) || info == nullptr)
        return false;

    auto* bus = processor->getBus (isInput, 0);
    const int channels = bus->getNumberOfChannels();
    info->id = 0;
    copyString (info->name, sizeof (info->name), bus->getName());
    info->flags = CLAP_AUDIO_PORT_IS_MAIN;
    info->channel_count = (uint32_t) channels;
    // Channel counts other than 1 or 2 get no port type.
    info->port_type = channels == 2 ? CLAP_PORT_STEREO : channels == 1 ? CLAP_PORT_MONO : nullptr;
    // Both ports use id 0, so the in-place partner is id 0 whenever the other direction has a
    // port.
    info->in_place_pair = audioPortCount (! isInput) > 0 ? 0 : CLAP_INVALID_ID;
    return true;
}

uint32_t ClapPlugin::portConfigCount() const { return (uint32_t) portConfigs.size(); }

bool ClapPlugin::portConfigInfo (uint32_t index, clap_audio_ports_config_t* config) const
{
    if (index >= portConfigs.size() || config == nullptr)
        return false;

    const auto& c = portConfigs[index];
    config->id = c.id;
    copyString (config->name, sizeof (config->name), c.name);
    config->input_port_count = 1;
    config->output_port_count = 1;
    config->has_main_input = true;
    // Channel counts come from the set, so stereo reports 2 in and 2 out, and mono reports 1 and
    // 1.
    config->main_input_channel_count = (uint32_t) c.set.size();
    config->main_input_port_type = c.portType;
    config->has_main_output = true;
    config->main_output_channel_count = (uint32_t) c.set.size();
    config->main_output_port_type = c.portType;
    return true;
}

bool ClapPlugin::selectPortConfig (clap_id configId)
{
    // The layout can change only while the plug-in is inactive; an unknown id also returns false.
    if (active)
        return false;

    for (const auto& c : portConfigs)
        if (c.id == configId)
            return processor->setBusesLayout (layoutFor (c.set));

    return false;
}

// The host's calls are forwarded to the matching member functions.
const clap_plugin_audio_ports_t ClapPlugin::audioPortsExtension {
    [] (const clap_plugin_t* p, bool isInput) { return of (p).audioPortCount (isInput); },
    [] (const clap_plugin_t* p, uint32_t index, bool isInput, clap_audio_port_info_t* info)
    { return of (p).audioPortInfo (index, isInput, info); },
};

const clap_plugin_audio_ports_config_t ClapPlugin::audioPortsConfigExtension {
    [] (const clap_plugin_t* p) { return of (p).portConfigCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_audio_ports_config_t* config) { return of (p).portConfigInfo (index, config); },
    [] (const clap_plugin_t* p, clap_id id) { return of (p).selectPortConfig (id); },
};
} // namespace taviclap

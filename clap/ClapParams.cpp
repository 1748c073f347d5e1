// params: the processor's parameters under the numeric IDs JUCE's VST3 wrapper gives them, the
// host's parameter events, and the plug-in's own edits sent back to the host.

#include "ClapPlugin.h"

#include <algorithm>

namespace taviclap
{
uint32_t parameterIdForString (const char* stringId)
{
    // JUCE's VST3 wrapper: the string's hash code with the sign bit cleared.
    return static_cast<uint32_t> (juce::String::fromUTF8 (stringId).hashCode()) & 0x7fffffffu;
}

//==================================================================================================
// The parameter table

void ClapPlugin::buildParameterTable()
{
    const auto& all = processor->getParameters();
    parameters.reserve ((size_t) all.size());

    for (int i = 0; i < all.size(); ++i)
    {
        ParameterEntry e;
        e.parameter = all[i];
        e.index = i;
        e.ranged = dynamic_cast<juce::RangedAudioParameter*> (e.parameter);
        e.floatParameter = dynamic_cast<juce::AudioParameterFloat*> (e.parameter);

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (e.parameter))
            e.id = parameterIdForString (withId->paramID.toRawUTF8());
        else
            e.id = (clap_id) i; // JUCE's VST3 wrapper numbers parameters without ID by index
        parameters.push_back (e);
    }

    sortedIds.reserve (parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i)
        sortedIds.emplace_back (parameters[i].id, i);
    std::sort (sortedIds.begin(), sortedIds.end());
}

const ParameterEntry* ClapPlugin::findParameter (clap_id id) const
{
    auto it = std::lower_bound (sortedIds.begin(), sortedIds.end(), std::make_pair (id, (size_t) 0));
    if (it == sortedIds.end() || it->first != id)
        return nullptr;
    return &parameters[it->second];
}

const ParameterEntry* ClapPlugin::findParameterByIndex (int index) const
{
    return index >= 0 && index < (int) parameters.size() ? &parameters[(size_t) index] : nullptr;
}

double ClapPlugin::plainFromNormalised (const ParameterEntry& e, float normalised, bool snapped)
{
    if (e.ranged == nullptr)
        return normalised;
    return snapped ? (double) e.ranged->convertFrom0to1 (normalised)
                   : (double) e.ranged->getNormalisableRange().convertFrom0to1 (normalised);
}

float ClapPlugin::normalisedFromPlain (const ParameterEntry& e, double plain)
{
    if (e.ranged == nullptr)
        return (float) juce::jlimit (0.0, 1.0, plain);
    const auto& range = e.ranged->getNormalisableRange();
    return range.convertTo0to1 (juce::jlimit (range.start, range.end, (float) plain));
}

//==================================================================================================
// The params extension

uint32_t ClapPlugin::parameterCount() const { return (uint32_t) parameters.size(); }

bool ClapPlugin::parameterInfo (uint32_t index, clap_param_info_t* info) const
{
    if (index >= parameters.size() || info == nullptr)
        return false;

    const auto& e = parameters[index];
    *info = {};
    info->id = e.id;
    info->flags = 0;
    if (e.parameter->isAutomatable())
        info->flags |= CLAP_PARAM_IS_AUTOMATABLE;
    if (e.parameter->isDiscrete() || e.parameter->isBoolean())
        info->flags |= CLAP_PARAM_IS_STEPPED;
    info->cookie = nullptr;
    copyString (info->name, sizeof (info->name), e.parameter->getName (CLAP_NAME_SIZE - 1));
    info->module[0] = 0;

    if (e.ranged != nullptr)
    {
        const auto& range = e.ranged->getNormalisableRange();
        info->min_value = range.start;
        info->max_value = range.end;
    }
    else
    {
        info->min_value = 0.0;
        info->max_value = 1.0;
    }
    info->default_value = plainFromNormalised (e, e.parameter->getDefaultValue(), false);
    return true;
}

bool ClapPlugin::parameterValue (clap_id id, double* value) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || value == nullptr)
        return false;

    // A float parameter's own value is exact, also where it lies between steps (a default).
    if (e->floatParameter != nullptr)
        *value = e->floatParameter->get();
    else
        *value = plainFromNormalised (*e, e->parameter->getValue(), true);
    return true;
}

bool ClapPlugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || display == nullptr || size == 0)
        return false;

    const float normalised = normalisedFromPlain (*e, value);
    copyString (display, size, e->parameter->getText (normalised, (int) size - 1));
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* display, double* value) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || display == nullptr || value == nullptr)
        return false;

    const float normalised = e->parameter->getValueForText (juce::String::fromUTF8 (display));
    *value = plainFromNormalised (*e, normalised, true);
    return true;
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    if (in != nullptr)
    {
        const uint32_t n = in->size (in);
        for (uint32_t i = 0; i < n; ++i)
            applyEvent (in->get (in, i));
    }
    sendOutgoingEvents (out);
}

//==================================================================================================
// The host's parameter events

void ClapPlugin::applyEvent (const clap_event_header_t* header)
{
    if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE)
        return;

    const auto* ev = reinterpret_cast<const clap_event_param_value_t*> (header);
    const auto* e = findParameter (ev->param_id);
    if (e == nullptr)
        return;

    // The parameter's listeners (the editor's controls among them) hear of the change; this
    // adapter, also one of them, does not echo it back to the host.
    const float normalised = normalisedFromPlain (*e, ev->value);
    hostChangeIndex = e->index;
    e->parameter->setValue (normalised);
    e->parameter->sendValueChangedMessageToListeners (normalised);
    hostChangeIndex = -1;
}

//==================================================================================================
// Outgoing events: the editor's gestures and edits, queued on the message thread and sent from
// process or flush.

void ClapPlugin::pushOutgoing (uint16_t type, clap_id id, double value)
{
    const bool wasEmpty = outgoingFifo.getNumReady() == 0;
    int start1, size1, start2, size2;
    outgoingFifo.prepareToWrite (1, start1, size1, start2, size2);
    if (size1 > 0)
    {
        outgoing[(size_t) start1] = { type, id, value };
        outgoingFifo.finishedWrite (1);
    }

    // While processing, the next block takes the events; otherwise one flush request
    // covers everything queued until the host flushes.
    if (wasEmpty && ! processing && hostParams != nullptr)
        hostParams->request_flush (host);
}

void ClapPlugin::sendOutgoingEvents (const clap_output_events_t* out)
{
    const int ready = outgoingFifo.getNumReady();
    if (ready == 0)
        return;

    int start1, size1, start2, size2;
    outgoingFifo.prepareToRead (ready, start1, size1, start2, size2);

    auto send = [&] (int from, int count)
    {
        for (int i = from; i < from + count; ++i)
        {
            const auto& o = outgoing[(size_t) i];
            if (out == nullptr)
                continue;

            if (o.type == CLAP_EVENT_PARAM_VALUE)
            {
                clap_event_param_value_t ev {};
                ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
                ev.param_id = o.id;
                ev.note_id = -1;
                ev.port_index = -1;
                ev.channel = -1;
                ev.key = -1;
                ev.value = o.value;
                out->try_push (out, &ev.header);
            }
            else
            {
                clap_event_param_gesture_t ev {};
                ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, o.type, 0 };
                ev.param_id = o.id;
                out->try_push (out, &ev.header);
            }
        }
    };

    send (start1, size1);
    send (start2, size2);
    outgoingFifo.finishedRead (size1 + size2);
}

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised)
{
    if (index == hostChangeIndex.load())
        return;
    if (const auto* e = findParameterByIndex (index))
        pushOutgoing (CLAP_EVENT_PARAM_VALUE, e->id, plainFromNormalised (*e, normalised, true));
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (const auto* e = findParameterByIndex (index))
        pushOutgoing (CLAP_EVENT_PARAM_GESTURE_BEGIN, e->id, 0.0);
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (const auto* e = findParameterByIndex (index))
        pushOutgoing (CLAP_EVENT_PARAM_GESTURE_END, e->id, 0.0);
}

const clap_plugin_params_t ClapPlugin::paramsExtension {
    [] (const clap_plugin_t* p) { return self (p).parameterCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return self (p).parameterInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return self (p).parameterValue (id, value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return self (p).valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value) { return self (p).textToValue (id, display, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { self (p).flush (in, out); },
};
} // namespace taviclap

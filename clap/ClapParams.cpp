// params: the processor's parameters under the numeric IDs JUCE's VST3 wrapper gives them, the
// host's parameter events, and the plug-in's own edits sent back to the host.

#include "ClapPlugin.h"
#include "ClapValueText.h"
#include "TaviFrameworkMember.h"

#include <algorithm>
#include <cmath>

// JUCE keeps a parameter's listeners private. The adapter reads them once, on the main thread,
// right after the processor is built, to tell the processor's own listeners (its parameter
// tree's, which hold the values its audio code reads) of a host change on the audio thread
// without waking listeners added later, such as an open editor's, which post messages.
TAVI_FRAMEWORK_MEMBER (ParameterListeners, juce::AudioProcessorParameter,
                       juce::Array<juce::AudioProcessorParameter::Listener*>, listeners)

namespace taviclap
{
namespace
{
using ListenerArray = juce::Array<juce::AudioProcessorParameter::Listener*>;

const ListenerArray& listenersOf (const juce::AudioProcessorParameter& parameter)
{
    return parameter.*memberOf (ParameterListeners {});
}
} // namespace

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
        e.stepped = e.parameter->isDiscrete() || e.parameter->isBoolean();
        const auto& listeners = listenersOf (*e.parameter);
        e.processorListeners.assign (listeners.begin(), listeners.end());

        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (e.parameter))
            e.id = parameterIdForString (withId->paramID.toRawUTF8());
        else
            e.id = (clap_id) i; // JUCE's VST3 wrapper numbers parameters without ID by index

        // The fresh processor's value where it is the default, so that the two compare equal
        // (the normalised default taken back through a skewed range is off by rounding).
        e.defaultValue = e.parameter->getValue() == e.parameter->getDefaultValue()
                             ? plainValueOf (e)
                             : plainFromNormalised (e, e.parameter->getDefaultValue(), false);
        parameters.push_back (e);
    }

    sortedIds.reserve (parameters.size());
    std::vector<clap_id> ids;
    for (size_t i = 0; i < parameters.size(); ++i)
    {
        sortedIds.emplace_back (parameters[i].id, i);
        ids.push_back (parameters[i].id);
    }
    std::sort (sortedIds.begin(), sortedIds.end());

    edits.setParameterIds (ids.data(), (int) ids.size());
    hostChanged = std::make_unique<std::atomic<bool>[]> (parameters.size());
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
    // A stepped value is truncated, as a host expects (0.6 is 0, not 1).
    if (e.stepped)
        plain = std::trunc (plain);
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
    if (e.stepped)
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
    info->default_value = e.defaultValue;
    return true;
}

bool ClapPlugin::parameterValue (clap_id id, double* value) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || value == nullptr)
        return false;

    *value = plainValueOf (*e);
    return true;
}

double ClapPlugin::plainValueOf (const ParameterEntry& e)
{
    // A float parameter's own value is exact, also where it lies between steps (a default).
    if (e.floatParameter != nullptr)
        return e.floatParameter->get();
    return plainFromNormalised (e, e.parameter->getValue(), true);
}

bool ClapPlugin::valueToText (clap_id id, double value, char* display, uint32_t size) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || display == nullptr || size == 0 || ! std::isfinite (value))
        return false;

    copyString (display, size, textWithUnit (*e->parameter, normalisedFromPlain (*e, value), (int) size - 1));
    return true;
}

bool ClapPlugin::textToValue (clap_id id, const char* display, double* value) const
{
    const auto* e = findParameter (id);
    if (e == nullptr || display == nullptr || value == nullptr)
        return false;

    const auto normalised = valueForText (*e->parameter, juce::String::fromUTF8 (display));
    if (! normalised)
        return false;
    *value = plainFromNormalised (*e, *normalised, true);
    return true;
}

void ClapPlugin::flush (const clap_input_events_t* in, const clap_output_events_t* out)
{
    // While active the host calls flush on the audio thread, in place of process.
    if (active)
        audioThread = std::this_thread::get_id();

    if (in != nullptr)
    {
        const uint32_t n = in->size (in);
        for (uint32_t i = 0; i < n; ++i)
            applyEvent (in->get (in, i));
    }
    sendOutgoingEvents (out);

    if (active)
        audioThread = std::thread::id {};
    else
        tellEditorOfHostChanges();
}

//==================================================================================================
// The host's parameter events

void ClapPlugin::applyEvent (const clap_event_header_t* header)
{
    if (header == nullptr || header->space_id != CLAP_CORE_EVENT_SPACE_ID || header->type != CLAP_EVENT_PARAM_VALUE)
        return;

    const auto* ev = reinterpret_cast<const clap_event_param_value_t*> (header);
    if (const auto* e = findParameter (ev->param_id))
        applyHostValue (*e, ev->value);
}

// Runs on the audio thread: no locks, no allocation, whether an editor is open or not.
void ClapPlugin::applyHostValue (const ParameterEntry& e, double plain)
{
    // A value that is no number leaves the parameter as it was.
    if (! std::isfinite (plain))
        return;

    // Hosts repeat unchanged values; only a change reaches the parameter.
    const float normalised = normalisedFromPlain (e, plain);
    const float wanted = e.ranged != nullptr ? e.ranged->convertTo0to1 (e.ranged->convertFrom0to1 (normalised)) : normalised;
    if (e.parameter->getValue() == wanted)
        return;

    e.parameter->setValue (normalised);
    const float now = e.parameter->getValue();
    for (auto* listener : e.processorListeners)
        listener->parameterValueChanged (e.index, now);

    hostChanged[(size_t) e.index] = true;
    anyHostChanged = true;
}

// Main thread: the listeners added after the processor was built (an open editor's controls)
// hear of the host's changes. The processor's own listeners heard of them on the audio thread
// and are not told again: only the audio thread writes the values the processor plays, so a
// relay running late can never put back an older one. Nor does the processor hear of them
// (this adapter among its listeners), so nothing returns to the host.
void ClapPlugin::tellEditorOfHostChanges()
{
    if (! anyHostChanged.exchange (false))
        return;

    for (const auto& e : parameters)
    {
        if (! hostChanged[(size_t) e.index].exchange (false))
            continue;

        const float now = e.parameter->getValue();
        const auto& listeners = listenersOf (*e.parameter);
        const auto& own = e.processorListeners;
        // Backwards, and bounds-checked on every step: a listener may remove itself.
        for (int i = listeners.size(); --i >= 0;)
            if (auto* listener = listeners[i])
                if (std::find (own.begin(), own.end(), listener) == own.end())
                    listener->parameterValueChanged (e.index, now);
    }
}

//==================================================================================================
// The plug-in's own edits: noted as they happen, sent from process or flush.

// The processor's notices are its own edits, with one exception: a state being loaded is reported
// to the host by a rescan, never as edits. (Host changes never reach these notices: the audio
// thread tells only the parameters' own listeners, the relay only the editor's.)
void ClapPlugin::setStateWithoutEdits (const void* data, int size)
{
    loadingState = true;
    processor->setStateInformation (data, size);
    loadingState = false;
}

bool ClapPlugin::ignoresProcessorNotices() const { return loadingState.load(); }

void ClapPlugin::audioProcessorParameterChanged (juce::AudioProcessor*, int index, float normalised)
{
    if (ignoresProcessorNotices() || ! std::isfinite (normalised))
        return;
    if (const auto* e = findParameterByIndex (index))
    {
        edits.value (index, plainFromNormalised (*e, normalised, true));
        requestFlushIfIdle();
    }
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index)
{
    if (ignoresProcessorNotices())
        return;
    edits.gestureBegin (index);
    requestFlushIfIdle();
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index)
{
    if (ignoresProcessorNotices())
        return;
    edits.gestureEnd (index);
    requestFlushIfIdle();
}

// Edits wait for the host's next process or flush. While the plug-in processes, the next block
// takes them; otherwise the host is asked for a flush, once until it flushes. Never from the
// audio thread, whose running process sends them itself.
void ClapPlugin::requestFlushIfIdle()
{
    if (std::this_thread::get_id() == audioThread.load() || processing.load())
        return;
    if (hostParams != nullptr && ! flushRequested.exchange (true))
        hostParams->request_flush (host);
}

void ClapPlugin::sendOutgoingEvents (const clap_output_events_t* out)
{
    flushRequested = false;
    if (edits.send (out) || processing.load())
        return;
    // The host's list refused an event and no block follows to take the rest: the main thread
    // asks the host for another flush (request_flush is not for the audio thread).
    host->request_callback (host);
}

const clap_plugin_params_t ClapPlugin::paramsExtension {
    [] (const clap_plugin_t* p) { return of (p).parameterCount(); },
    [] (const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) { return of (p).parameterInfo (index, info); },
    [] (const clap_plugin_t* p, clap_id id, double* value) { return of (p).parameterValue (id, value); },
    [] (const clap_plugin_t* p, clap_id id, double value, char* display, uint32_t size)
    { return of (p).valueToText (id, value, display, size); },
    [] (const clap_plugin_t* p, clap_id id, const char* display, double* value) { return of (p).textToValue (id, display, value); },
    [] (const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) { of (p).flush (in, out); },
};
} // namespace taviclap

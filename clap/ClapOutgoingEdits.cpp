/*
 * Collects the plug-in's parameter edits in one atomic record per parameter and turns them into
 * host events. setParameterIds must run first to size the records. gestureBegin, value and
 * gestureEnd then mark a record and raise anyPending, and send walks every record, pushing
 * whatever is due and leaving anything the host refused for the next call.
 */
#include "ClapOutgoingEdits.h"

namespace taviclap
{
void OutgoingEdits::setParameterIds (const clap_id* idsIn, int countIn)
{
    count = countIn;
    records = std::make_unique<Record[]> ((size_t) count);
    ids = std::make_unique<clap_id[]> ((size_t) count);
    for (int i = 0; i < count; ++i)
        ids[(size_t) i] = idsIn[i];
}

void OutgoingEdits::gestureBegin (int index)
{
    if (index < 0 || index >= count)
        return;
    records[(size_t) index].begins.fetch_add (1);
    anyPending = true;
}

void OutgoingEdits::value (int index, double plainValue)
{
    if (index < 0 || index >= count)
        return;
    auto& r = records[(size_t) index];
    // The newest value overwrites one not yet sent, so only the last of several edits reaches the
    // host.
    r.value = plainValue;
    r.valueDirty = true;
    anyPending = true;
}

void OutgoingEdits::gestureEnd (int index)
{
    if (index < 0 || index >= count)
        return;
    // An end with no begin open is ignored: counted, it would keep every later gesture open.
    auto& r = records[(size_t) index];
    uint32_t ends = r.ends.load();
    do
    {
        // Ends may only climb up to begins: with begins 2 and ends 2, a third end returns here
        // unchanged.
        if (ends == r.begins.load())
            return;
    } while (! r.ends.compare_exchange_weak (ends, ends + 1));
    anyPending = true;
}

bool OutgoingEdits::send (const clap_output_events_t* out)
{
    // The flag is cleared before the records are read, so an edit noted during this send raises it
    // again.
    if (! anyPending.exchange (false))
        return true;

    auto pushGesture = [&] (uint16_t type, clap_id id)
    {
        clap_event_param_gesture_t ev {};
        ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, type, 0 };
        ev.param_id = id;
        return out != nullptr && out->try_push (out, &ev.header);
    };

    auto pushValue = [&] (clap_id id, double v)
    {
        clap_event_param_value_t ev {};
        ev.header = { sizeof (ev), 0, CLAP_CORE_EVENT_SPACE_ID, CLAP_EVENT_PARAM_VALUE, 0 };
        ev.param_id = id;
        ev.note_id = -1;
        ev.port_index = -1;
        ev.channel = -1;
        ev.key = -1;
        ev.value = v;
        return out != nullptr && out->try_push (out, &ev.header);
    };

    bool allSent = true;
    for (int i = 0; i < count; ++i)
    {
        auto& r = records[(size_t) i];
        const clap_id id = ids[(size_t) i];

        // Ends first: every end read here belongs to a begin read after it.
        const uint32_t ends = r.ends.load();
        const uint32_t begins = r.begins.load();
        const bool gestureOpen = begins != ends;

        // Begins that arrive while the host still has a gesture open send no second begin;
        // sentBegins absorbs them below.
        if (begins != r.sentBegins && ! r.gestureOpenAtHost)
        {
            if (! pushGesture (CLAP_EVENT_PARAM_GESTURE_BEGIN, id))
            {
                allSent = false;
                // Skipping the value and the end keeps each parameter's order begin, value, end.
                continue;
            }
            r.gestureOpenAtHost = true;
        }
        r.sentBegins = begins;

        if (r.valueDirty.exchange (false) && ! pushValue (id, r.value.load()))
        {
            // The value was claimed by exchange, so it is marked dirty again to stay for the next
            // call.
            r.valueDirty = true;
            allSent = false;
            continue;
        }

        // The end waits until every counted begin has its end, for example begins 3 and ends 3.
        if (r.gestureOpenAtHost && ! gestureOpen)
        {
            if (! pushGesture (CLAP_EVENT_PARAM_GESTURE_END, id))
            {
                allSent = false;
                continue;
            }
            r.gestureOpenAtHost = false;
        }
    }

    if (! allSent)
        anyPending = true;
    return allSent;
}
} // namespace taviclap

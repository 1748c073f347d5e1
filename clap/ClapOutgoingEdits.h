#pragma once

// The plug-in's own parameter edits (its editor's gestures and values) on their way to the host.
//
// Edits are noted from any thread but the audio thread's process call, without locks or
// allocation, one record per parameter: a gesture's begin and end are counted and the newest value
// replaces an older one not yet sent. Nothing is ever dropped, a gesture end is never lost, and a
// flood of edits between two blocks costs no more than one event per parameter. The host takes the
// edits in process or flush, as gesture begin, value, gesture end per parameter.

#include "events.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace taviclap
{
class OutgoingEdits
{
public:
    // Parameters are addressed by their index; ids are the host's numbers for them.
    void setParameterIds (const clap_id* ids, int count);

    void gestureBegin (int index);
    void value (int index, double plainValue);
    void gestureEnd (int index);

    bool pending() const { return anyPending.load(); }

    // Sends what waits, in the order begin, value, end for each parameter. Returns false when the
    // host's list refused an event; what was not sent stays for the next call.
    bool send (const clap_output_events_t* out);

private:
    struct Record
    {
        std::atomic<uint32_t> begins { 0 }, ends { 0 };
        std::atomic<bool> valueDirty { false };
        std::atomic<double> value { 0.0 };

        // Read and written only by send, which the host never runs concurrently with itself.
        uint32_t sentBegins = 0;
        bool gestureOpenAtHost = false;
    };

    std::unique_ptr<Record[]> records;
    std::unique_ptr<clap_id[]> ids;
    int count = 0;
    std::atomic<bool> anyPending { false };
};
} // namespace taviclap

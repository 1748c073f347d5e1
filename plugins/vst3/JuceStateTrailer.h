#pragma once

// The private part that JUCE's VST3 wrapper appends to every processor state it saves:
//
//     [processor's own bytes] [8 zero bytes] [private data] [its size, 8 bytes LE] "JUCEPrivateData"
//
// The private data is a ValueTree in JUCE's binary form whose "Bypass" property holds the host
// bypass. A state comes from a project file that may have been damaged on disk or in a copy, so
// nothing here trusts a size it finds: every read stays inside the bytes it was given, and what
// does not fit is damaged. JUCE's own ValueTree reader follows the counts it reads (a damaged
// count of properties or array elements loops or allocates for billions of them), so the bypass
// is read by a bounded reader of that form instead.
//
// Used by the corrected copy of JUCE's VST3 wrapper and by the CLAP adapter, which loads the same
// states.

#include <juce_core/juce_core.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavivst3
{
inline constexpr char kJucePrivateDataTag[] = "JUCEPrivateData";

// Where a state's parts lie. A state without a private part, or whose private part does not fit
// inside it (a damaged size), is the processor's whole: it has no private data.
struct JuceStateParts
{
    size_t processorSize = 0;          // the processor's own bytes, from the start of the state
    const char* privateData = nullptr; // inside the state, or null
    size_t privateSize = 0;
};

inline JuceStateParts splitJuceState (const void* data, size_t size)
{
    constexpr size_t tagSize = sizeof (kJucePrivateDataTag) - 1;
    constexpr size_t framing = tagSize + 2 * sizeof (uint64_t);

    JuceStateParts parts;
    const auto* bytes = static_cast<const char*> (data);
    if (bytes == nullptr)
        return parts;

    parts.processorSize = size;
    if (size < framing || std::memcmp (bytes + size - tagSize, kJucePrivateDataTag, tagSize) != 0)
        return parts;

    uint64_t privateSize = 0;
    std::memcpy (&privateSize, bytes + size - tagSize - sizeof (uint64_t), sizeof (uint64_t));
    privateSize = juce::ByteOrder::swapIfBigEndian (privateSize);
    if (privateSize > size - framing) // also a size that would wrap around
        return parts;

    parts.processorSize = size - framing - (size_t) privateSize;
    parts.privateData = bytes + parts.processorSize + sizeof (uint64_t);
    parts.privateSize = (size_t) privateSize;
    return parts;
}

namespace detail
{
// Reads JUCE's binary ValueTree form without ever leaving its bytes; each read fails, rather than
// guesses, where the bytes end or hold what JUCE never writes.
class BoundedReader
{
public:
    BoundedReader (const void* data, size_t size)
        : next (static_cast<const unsigned char*> (data)), end (next + size) {}

    size_t remaining() const { return (size_t) (end - next); }
    const unsigned char* position() const { return next; }

    // A string up to its terminating zero, which must lie inside.
    bool string (std::string_view& text)
    {
        const auto* zero = next == end ? nullptr : static_cast<const unsigned char*> (std::memchr (next, 0, remaining()));
        if (zero == nullptr)
            return false;
        text = { reinterpret_cast<const char*> (next), (size_t) (zero - next) };
        next = zero + 1;
        return true;
    }

    // JUCE's compressed int: a byte with the count of little-endian bytes that follow (at most
    // four) and the sign in its top bit, then those bytes.
    bool compressedInt (int64_t& value)
    {
        if (next == end)
            return false;
        const unsigned head = *next++;
        const size_t count = head & 0x7fu;
        if (count > 4 || count > remaining())
            return false;
        uint32_t magnitude = 0;
        for (size_t i = 0; i < count; ++i)
            magnitude |= (uint32_t) next[i] << (8 * i);
        next += count;
        value = (head & 0x80u) != 0 ? -(int64_t) magnitude : (int64_t) magnitude;
        return true;
    }

    bool skip (size_t count)
    {
        if (count > remaining())
            return false;
        next += count;
        return true;
    }

private:
    const unsigned char* next;
    const unsigned char* end;
};

// A property's value, as JUCE writes a var (a type marker, then its payload), converted to a bool
// as JUCE's var converts it. Only the scalars are decoded; an array, whose element count nothing
// bounds, is not read and converts as JUCE's array does (true); any other kind is false.
inline bool varAsBool (const unsigned char* body, size_t size)
{
    enum : unsigned char { intMarker = 1, trueMarker, falseMarker, doubleMarker, stringMarker, int64Marker, arrayMarker };
    if (size == 0)
        return false;
    const auto* payload = body + 1;
    const size_t payloadSize = size - 1;
    switch (body[0])
    {
        case trueMarker:  return true;
        case falseMarker: return false;
        case arrayMarker: return true;
        case intMarker:   return payloadSize >= 4 && juce::ByteOrder::littleEndianInt (payload) != 0;
        case int64Marker: return payloadSize >= 8 && juce::ByteOrder::littleEndianInt64 (payload) != 0;
        case doubleMarker:
        {
            if (payloadSize < 8)
                return false;
            const auto bits = juce::ByteOrder::littleEndianInt64 (payload);
            double value = 0;
            std::memcpy (&value, &bits, sizeof (value));
            return value != 0.0;
        }
        case stringMarker:
        {
            // Written with its terminating zero; text that is no UTF-8 is no "true".
            const auto* text = reinterpret_cast<const char*> (payload);
            const auto* zero = static_cast<const char*> (std::memchr (text, 0, payloadSize));
            const auto length = (int) (zero != nullptr ? zero - text : (std::ptrdiff_t) payloadSize);
            if (! juce::CharPointer_UTF8::isValidString (text, length))
                return false;
            return static_cast<bool> (juce::var (juce::String::fromUTF8 (text, length)));
        }
        default: return false;
    }
}
} // namespace detail

// The "Bypass" property of a private part (false where it has none, or where the part is damaged
// before it: a string without its end, a size that leaves the part, a negative count).
inline bool bypassOfPrivateData (const void* data, size_t size)
{
    if (data == nullptr)
        return false;

    detail::BoundedReader in (data, size);
    std::string_view type;
    int64_t properties = 0;
    if (! in.string (type) || type.empty() || ! in.compressedInt (properties) || properties < 0)
        return false;

    bool bypass = false;
    // Every property takes at least three bytes: the count cannot exceed what is left.
    for (int64_t i = 0; i < properties && in.remaining() > 0; ++i)
    {
        std::string_view name;
        int64_t bodySize = 0;
        if (! in.string (name) || name.empty())
            return bypass;
        if (! in.compressedInt (bodySize) || bodySize < 0)
            return bypass;
        const auto* body = in.position();
        if (! in.skip ((size_t) bodySize))
            return bypass;
        if (name == "Bypass")
            bypass = detail::varAsBool (body, (size_t) bodySize);
    }
    return bypass;
}
} // namespace tavivst3

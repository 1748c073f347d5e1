// The reader of the private part that JUCE's VST3 wrapper closes a state with: where the parts of
// a state lie, and the host bypass inside the part. Every case is given in a buffer of exactly its
// size, so that a read past it fails the checked build.

#include <JuceStateTrailer.h>

#include <juce_data_structures/juce_data_structures.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>

namespace
{
using Bytes = std::string;
// The tag that closes a private part's framing; withTrailer puts it last in the state.
const Bytes kTag = "JUCEPrivateData";

// A copy of the bytes on the heap with nothing after them.
std::unique_ptr<char[]> exactCopy (const Bytes& bytes)
{
    // A zero size still makes a valid empty allocation, and the memcpy then copies nothing.
    auto copy = std::make_unique<char[]> (bytes.size());
    std::memcpy (copy.get(), bytes.data(), bytes.size());
    return copy;
}

// Lowest byte first; for example, 7 becomes 0x07 followed by seven zero bytes.
Bytes littleEndian (uint64_t value)
{
    Bytes bytes;
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((char) ((value >> (8 * i)) & 0xff));
    return bytes;
}

Bytes withTrailer (const Bytes& processor, const Bytes& privateData, uint64_t declared)
{
    // The layout is processor bytes, an 8-byte zero field, the private part, its 8-byte declared
    // size, and the 15-byte tag; the framing adds 31 bytes in all.
    return processor + Bytes (8, '\0') + privateData + littleEndian (declared) + kTag;
}

TEST (JuceStateTrailer, FindsTheProcessorsBytesAndThePrivatePartOnlyWhereItFits)
{
    const Bytes processor = "processor's own bytes";
    const Bytes privateData = "private";
    // With 21 processor bytes and 7 private bytes, room is 28: a 59-byte state less its 31 framing
    // bytes.
    const uint64_t room = processor.size() + privateData.size(); // the most a declared size may be
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    // A case expects the whole state as processor bytes, with no private part, whenever the
    // framing does not fit; for example, room + 1 gives 21 + 31 + 7 = 59.
    const struct
    {
        const char* name;
        Bytes state;
        size_t processorSize;
        Bytes privateData; // empty: none
    } cases[] = {
        { "no private part", processor, processor.size(), {} },
        { "empty", {}, 0, {} },
        { "shorter than a private part's framing", kTag, kTag.size(), {} },
        { "the tag only, with its size", littleEndian (0) + kTag, 8 + kTag.size(), {} },
        { "as written", withTrailer (processor, privateData, privateData.size()), processor.size(), privateData },
        { "an empty private part", withTrailer (processor, {}, 0), processor.size(), {} },
        { "a private part that takes all the room", withTrailer (processor, privateData, room), 0, processor.substr (8) + Bytes (8, '\0') + privateData },
        { "one byte more than the room", withTrailer (processor, privateData, room + 1), processor.size() + 31 + privateData.size(), {} },
        { "2^63", withTrailer (processor, privateData, uint64_t { 1 } << 63), processor.size() + 31 + privateData.size(), {} },
        { "2^64 - 23 (wraps around to 0 with the framing)", withTrailer (processor, privateData, max - 22), processor.size() + 31 + privateData.size(), {} },
        { "2^64 - 1", withTrailer (processor, privateData, max), processor.size() + 31 + privateData.size(), {} },
        { "a damaged tag", withTrailer (processor, privateData, privateData.size()).substr (0, processor.size() + 30 + privateData.size()) + "X",
          processor.size() + 31 + privateData.size(), {} },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto copy = exactCopy (c.state);
        const auto parts = tavivst3::splitJuceState (copy.get(), c.state.size());
        EXPECT_EQ (parts.processorSize, c.processorSize);
        // The size is asserted before the bytes are compared, so a wrong size never builds a
        // string from the wrong range.
        ASSERT_EQ (parts.privateSize, c.privateData.size());
        if (! c.privateData.empty())
            EXPECT_EQ (Bytes (parts.privateData, parts.privateSize), c.privateData);
    }

    // A null state gives no parts, whatever size is passed.
    const auto none = tavivst3::splitJuceState (nullptr, 100);
    EXPECT_EQ (none.processorSize, 0u);
    EXPECT_EQ (none.privateSize, 0u);
}

// Parts that JUCE's own writer made read as JUCE's reader reads them, whatever kind of value the
// bypass has.
TEST (JuceStateTrailer, ReadsTheBypassOfAWrittenPartAsJuceDoes)
{
    juce::MemoryBlock binary;
    binary.append ("\x01\x02", 2);
    const struct
    {
        const char* name;
        juce::var value;
    } values[] = { { "true", true }, { "false", false }, { "int 0", 0 }, { "int 1", 1 }, { "int -3", -3 },
                   { "int64 2^40", (juce::int64) 1 << 40 }, { "int64 0", (juce::int64) 0 }, { "double 0", 0.0 },
                   { "double 0.5", 0.5 }, { "double NaN", std::numeric_limits<double>::quiet_NaN() },
                   { "text true", "true" }, { "text yes", "yes" }, { "text 2", " 2" }, { "text 0", "0" },
                   { "text no", "no" }, { "empty text", "" }, { "an array", juce::Array<juce::var> { 1 } },
                   { "binary", binary }, { "void", juce::var() } };
    for (const auto& [name, value] : values)
    {
        SCOPED_TRACE (std::string ("Bypass = ") + name);
        // The property before Bypass and the child after it make the reader skip another property
        // and stop before the children.
        juce::ValueTree tree ("JUCEPrivateData");
        tree.setProperty ("Other", "before", nullptr);
        tree.setProperty ("Bypass", value, nullptr);
        tree.appendChild (juce::ValueTree ("Child"), nullptr);
        juce::MemoryOutputStream out;
        tree.writeToStream (out);
        const Bytes written (static_cast<const char*> (out.getData()), out.getDataSize());

        const auto copy = exactCopy (written);
        // The expectation is JUCE's own reading of the same bytes, converted by var's bool
        // operator.
        const auto read = juce::ValueTree::readFromData (copy.get(), written.size());
        EXPECT_EQ (tavivst3::bypassOfPrivateData (copy.get(), written.size()), static_cast<bool> (read["Bypass"]));
    }
}

// Damaged parts: nothing is read past their end, no count is followed further than the bytes go,
// and a part damaged before its bypass reads as no bypass.
TEST (JuceStateTrailer, ReadsADamagedPartWithinItsBytes)
{
    // The type name followed by its terminating zero byte, as JUCE writes it.
    const Bytes type = kTag + '\0';
    // JUCE's compressed int: a count byte followed by that many little-endian bytes, here holding
    // 1.
    const Bytes one ("\x01\x01", 2);
    const Bytes bypass = Bytes ("Bypass") + '\0';
    const Bytes on ("\x01\x01\x02", 3);
    // Four bytes holding 2^31 - 1; the cases that use it expect the reader to find the bypass
    // without needing that many properties to be present.
    const Bytes hugeCount ("\x04\xff\xff\xff\x7f", 5);
    const struct
    {
        const char* name;
        Bytes part;
        bool bypass;
    } cases[] = {
        { "as written", type + one + bypass + on + Bytes (1, '\0'), true },
        { "no bytes", {}, false },
        { "an empty type", Bytes (1, '\0') + one + bypass + on, false },
        { "a type without its end", kTag, false },
        { "no property count", type, false },
        { "2^31 - 1 properties", type + hugeCount + bypass + on, true },
        { "2^31 - 1 properties, the bypass last", type + hugeCount + Bytes ("A\0\x01\x01\x03", 5) + bypass + on, true },
        { "a count written in five bytes", type + Bytes ("\x05\x01\x00\x00\x00\x00", 6) + bypass + on, false },
        { "a count whose bytes are missing", type + Bytes ("\x04\x01", 2), false },
        { "a negative count", type + Bytes ("\x81\x01", 2) + bypass + on, false },
        { "a name without its end", type + one + "Bypass", false },
        { "an empty name", type + one + Bytes (1, '\0') + on, false },
        { "a value past the end", type + one + bypass + Bytes ("\x01\x40\x02", 3), false },
        { "a negative value size", type + one + bypass + Bytes ("\x81\x01\x02", 3), false },
        { "a value size without its bytes", type + one + bypass + Bytes ("\x03\x01", 2), false },
        { "an int cut short", type + one + bypass + Bytes ("\x01\x02\x01\x07", 4), false },
        { "an int64 cut short", type + one + bypass + Bytes ("\x01\x05\x06\x01\x01\x01\x01", 7), false },
        { "a double cut short", type + one + bypass + Bytes ("\x01\x02\x04\x01", 4), false },
        { "an array of 2^31 - 1 elements", type + one + bypass + Bytes ("\x01\x06\x07", 3) + hugeCount, true },
        { "a text that is no UTF-8", type + one + bypass + Bytes ("\x01\x04\x05\xff\xfe\x00", 6), false },
        { "a text without its end", type + one + bypass + Bytes ("\x01\x05\x05true", 7), true },
        { "an unknown kind of value", type + one + bypass + Bytes ("\x01\x01\x2a", 3), false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto copy = exactCopy (c.part);
        // Each damaged part sits in an exactly sized copy; a reader that followed its counts would
        // run past the end.
        EXPECT_EQ (tavivst3::bypassOfPrivateData (copy.get(), c.part.size()), c.bypass);
    }
    // A null part reads as no bypass, whatever size is passed.
    EXPECT_FALSE (tavivst3::bypassOfPrivateData (nullptr, 10));
}
} // namespace

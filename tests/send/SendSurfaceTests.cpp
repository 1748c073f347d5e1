// The Send processor's surface: construction, parameters, layouts, state, bus slot.

#include "NonFiniteParameterChecks.h"
#include "SendTestSupport.h"

#include "PrefsTestSupport.h"

#include <TaviSendEditor.h>
#include <TaviUpdateCheck.h>

#include <gtest/gtest.h>

#include <random>

namespace
{
using namespace sendtest;

// Each test starts on a freshly cleared bus, so the first Send built in a test takes slot 0.
class SendSurface : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE (tavitest::freshBus(), nullptr); }
};

// The slot is claimed at construction, before any prepare: slot 0 is held and slot 1 is still
// empty.
TEST_F (SendSurface, FreshInstanceHoldsSlotZeroAndReportsItsDefaults)
{
    TaviSendProcessor p;
    // Reported without prepareToPlay, so the latency does not depend on the prepared block size.
    EXPECT_EQ (p.getLatencySamples(), 1024);
    EXPECT_TRUE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0));
    EXPECT_FALSE (audiobridge::getSlotInfo (1, nullptr, nullptr, 0));

    EXPECT_EQ (p.getName(), "Tavi Send");
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "");
    EXPECT_TRUE (p.hasEditor());
    // There is no host bypass parameter; "bypass" is one of the Send's own fifteen parameters.
    EXPECT_EQ (p.getBypassParameter(), nullptr);
    // The meters start at the -100 dB floor and the gate LED starts lit.
    EXPECT_EQ (p.inputLevelDb.load(), -100.0f);
    EXPECT_EQ (p.outputLevelDb.load(), -100.0f);
    EXPECT_TRUE (p.gateLedOn.load());

    // Both buses stereo by default, named as a host shows them.
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (p.getMainBusNumOutputChannels(), 2);
}

TEST_F (SendSurface, DeclaresItsFifteenParametersInHostOrder)
{
    struct Expected
    {
        const char* id;
        const char* name;
        float start, end, step, skew, defaultValue;
        const char* label;
        const char* text;
    };
    const Expected expected[] = {
        { "distance", "Distance", 0, 100, 0.1f, 1, 20, "", "20 %" },
        { "send", "Send", -60, 6, 0.1f, 1, 0, "dB", "0.0" },
        { "tilt", "Tilt L/R", -100, 100, 0.1f, 1, 0, "", "Center" },
        { "bypass", "Bypass", 0, 1, 1, 1, 0, "", "Off" },
        { "gate", "Gate", -60, 6, 0.1f, 1, -60, "", "Off" },
        { "lowdamp", "Low Damp", 0, 100, 0.1f, 1, 0, "", "Off" },
        { "highdamp", "High Damp", 0, 100, 0.1f, 1, 0, "", "Off" },
        { "lowfreq", "Low Frequency", 30, 800, 1, 0.35f, 120, "", "120 Hz" },
        { "lowgain", "Low Shelf", -12, 12, 0.1f, 1, 0, "", "Flat" },
        { "midfreq", "Mid Frequency", 120, 8000, 1, 0.3f, 1200, "", "1.20 kHz" },
        { "midgain", "Mid Boost/Cut", -12, 12, 0.1f, 1, 0, "", "Flat" },
        { "highfreq", "High Frequency", 1500, 20000, 1, 0.35f, 8000, "", "8.00 kHz" },
        { "highgain", "High Shelf", -12, 12, 0.1f, 1, 0, "", "Flat" },
        { "tonecut", "Shelf/Cut Mode", 0, 1, 1, 1, 0, "", "Off" },
        { "autofollow", "Auto Follow", 0, 1, 1, 1, 0, "", "Off" },
    };

    TaviSendProcessor p;
    const auto& params = p.getParameters();
    // Equal counts, with host order checked by index in the loop below.
    ASSERT_EQ (params.size(), static_cast<int> (std::size (expected)));

    for (size_t i = 0; i < std::size (expected); ++i)
    {
        const auto& e = expected[i];
        SCOPED_TRACE (e.id);
        auto* param = dynamic_cast<juce::RangedAudioParameter*> (params[static_cast<int> (i)]);
        ASSERT_NE (param, nullptr);
        EXPECT_EQ (param->getParameterID(), e.id);
        EXPECT_EQ (param->getVersionHint(), 0);
        EXPECT_EQ (param->getName (64), e.name);
        EXPECT_EQ (param->getLabel(), e.label);
        // The text at the default value, for example midfreq at 1200 showing "1.20 kHz".
        EXPECT_EQ (param->getCurrentValueAsText(), e.text);
        EXPECT_TRUE (param->isAutomatable());
        EXPECT_FALSE (param->isMetaParameter());

        const auto& range = param->getNormalisableRange();
        EXPECT_EQ (range.start, e.start);
        EXPECT_EQ (range.end, e.end);
        EXPECT_EQ (range.interval, e.step);
        EXPECT_EQ (range.skew, e.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // The default is compared in real units by mapping the normalised default back through the
        // range. For example, lowfreq with skew 0.35 must map back to 120 Hz.
        EXPECT_FLOAT_EQ (range.convertFrom0to1 (param->getDefaultValue()), e.defaultValue);

        // A step of 1 with an end of 1 marks bypass, tonecut and autofollow. These, and only
        // these, must be AudioParameterBool.
        const bool isSwitch = e.step == 1 && e.end == 1;
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr, isSwitch);
    }
}

TEST_F (SendSurface, SwitchesShowOnAndOff)
{
    TaviSendProcessor p;
    for (const char* id : { "bypass", "tonecut", "autofollow" })
    {
        setParam (p, id, 1.0f);
        EXPECT_EQ (paramText (p, id), "On") << id;
        setParam (p, id, 0.0f);
        EXPECT_EQ (paramText (p, id), "Off") << id;
    }
}

// The layouts are only queried on one processor, never applied. Only matching mono/mono and
// stereo/stereo layouts are accepted.
TEST_F (SendSurface, AcceptsOnlyMatchingMonoOrStereoBuses)
{
    using Set = juce::AudioChannelSet;
    struct Case
    {
        const char* what;
        std::vector<Set> in, out;
        bool accepted;
    };
    const Case cases[] = {
        { "stereo in, stereo out", { Set::stereo() }, { Set::stereo() }, true },
        { "mono in, mono out", { Set::mono() }, { Set::mono() }, true },
        { "stereo in, mono out", { Set::stereo() }, { Set::mono() }, false },
        { "mono in, stereo out", { Set::mono() }, { Set::stereo() }, false },
        { "no input bus", {}, { Set::stereo() }, false },
        { "no output bus", { Set::stereo() }, {}, false },
        { "disabled buses", { Set::disabled() }, { Set::disabled() }, false },
        { "5.1 in, 5.1 out", { Set::create5point1() }, { Set::create5point1() }, false },
    };

    TaviSendProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        for (const auto& s : c.in)
            layout.inputBuses.add (s);
        for (const auto& s : c.out)
            layout.outputBuses.add (s);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

TEST_F (SendSurface, EditorIsTheSendEditorAndNotResizable)
{
    // The editor reads the preferences file and starts an update check: keep both local.
    tavitest::TempHome home;
    // Points the update check at the local machine, so the editor's check fails there instead of
    // going out.
    taviupdate::testing::setVersionFileUrl ("http://127.0.0.1:9/version.txt");
    // GUI initialisation has to exist before the editor component is created.
    juce::ScopedJuceInitialiser_GUI gui;
    TaviSendProcessor p;
    std::unique_ptr<juce::AudioProcessorEditor> editor (p.createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_NE (dynamic_cast<TaviSendAudioProcessorEditor*> (editor.get()), nullptr);
    EXPECT_FALSE (editor->isResizable());
}

//==============================================================================
juce::MemoryBlock stateWith (const char* rootTag, const std::vector<std::pair<const char*, double>>& values)
{
    // Builds a state in the processor's saved form, with the given root tag and one PARAM element
    // per pair. Tests use it to write older, partial or foreign states by hand.
    juce::XmlElement root (rootTag);
    for (const auto& [id, value] : values)
    {
        auto* e = root.createNewChildElement ("PARAM");
        e->setAttribute ("id", id);
        e->setAttribute ("value", value);
    }
    juce::MemoryBlock block;
    // The binary form is JUCE's header followed by the XML text. Cutting the block later leaves a
    // header that claims more bytes than remain.
    juce::AudioProcessor::copyXmlToBinary (root, block);
    return block;
}

void restore (TaviSendProcessor& p, const juce::MemoryBlock& block)
{
    p.setStateInformation (block.getData(), static_cast<int> (block.getSize()));
}

// Moves every parameter away from its default so that a restore shows what it touched.
void moveEveryParameter (TaviSendProcessor& p)
{
    // Every value differs from its default in the declaration table. Any parameter that reads its
    // default after a restore was therefore set by that restore.
    const std::pair<const char*, float> values[] = {
        { "distance", 64.0f }, { "send", -9.0f }, { "tilt", 25.0f }, { "bypass", 1.0f }, { "gate", -40.0f },
        { "lowdamp", 30.0f }, { "highdamp", 70.0f }, { "lowfreq", 300.0f }, { "lowgain", 4.0f },
        { "midfreq", 2500.0f }, { "midgain", -3.0f }, { "highfreq", 12000.0f }, { "highgain", 2.0f },
        { "tonecut", 1.0f }, { "autofollow", 1.0f },
    };
    for (const auto& [id, v] : values)
        setParam (p, id, v);
}

TEST_F (SendSurface, StateRoundTripRestoresAllFifteenParameters)
{
    TaviSendProcessor source;
    moveEveryParameter (source);
    juce::MemoryBlock saved;
    source.getStateInformation (saved);

    // The saved form: binary XML with a TaviSend root and one PARAM per parameter.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), static_cast<int> (saved.getSize()));
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("TaviSend"));
    // Fifteen children, one per parameter, with none left out.
    EXPECT_EQ (xml->getNumChildElements(), 15);
    for (auto* child : xml->getChildIterator())
    {
        EXPECT_TRUE (child->hasTagName ("PARAM"));
        EXPECT_TRUE (child->hasAttribute ("id"));
        EXPECT_TRUE (child->hasAttribute ("value"));
    }

    TaviSendProcessor target;
    restore (target, saved);
    for (auto* param : source.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (param);
        const auto id = ranged->getParameterID();
        // Compared as normalised values with exact equality, so a rounding step during restore
        // would show here.
        EXPECT_EQ (target.apvts.getParameter (id)->getValue(), param->getValue()) << id;
    }
}

// The state holds only the first five parameters. The other ten must go back to their defaults and
// not keep the values set by moveEveryParameter.
TEST_F (SendSurface, OlderStateSetsTheTenNewerParametersToDefaults)
{
    TaviSendProcessor p;
    moveEveryParameter (p);
    restore (p, stateWith ("TaviSend", { { "distance", 70.0 }, { "send", -12.0 }, { "tilt", -35.0 },
                                         { "bypass", 0.0 }, { "gate", -24.5 } }));

    // The first five come from the state; the rest are the defaults from the declaration table.
    const std::pair<const char*, float> expected[] = {
        { "distance", 70.0f }, { "send", -12.0f }, { "tilt", -35.0f }, { "bypass", 0.0f }, { "gate", -24.5f },
        { "lowdamp", 0.0f }, { "highdamp", 0.0f }, { "lowfreq", 120.0f }, { "lowgain", 0.0f },
        { "midfreq", 1200.0f }, { "midgain", 0.0f }, { "highfreq", 8000.0f }, { "highgain", 0.0f },
        { "tonecut", 0.0f }, { "autofollow", 0.0f },
    };
    for (const auto& [id, v] : expected)
        EXPECT_NEAR (paramValue (p, id), v, 1.0e-4f) << id;
}

TEST_F (SendSurface, StateMissingOneOfTheFirstFiveLeavesItToTheParameterTree)
{
    TaviSendProcessor p;
    // Distance is moved off its default of 20, so a reset to 20 on restore is visible.
    setParam (p, "distance", 64.0f);
    setParam (p, "lowgain", 4.0f);
    // This state has no distance element but does hold lowgain.
    restore (p, stateWith ("TaviSend", { { "send", -12.0 }, { "lowgain", -3.0 } }));

    // Nothing is added for the first five: the parameter tree of this JUCE version gives a
    // parameter without an element its default value.
    EXPECT_NEAR (paramValue (p, "distance"), 20.0f, 1.0e-4f);
    EXPECT_NEAR (paramValue (p, "send"), -12.0f, 1.0e-4f);
    EXPECT_NEAR (paramValue (p, "lowgain"), -3.0f, 1.0e-4f);  // present: not overridden by its default
    // Midfreq was never set, so it stays at its default of 1200 Hz.
    EXPECT_NEAR (paramValue (p, "midfreq"), 1200.0f, 1.0e-4f);
}

TEST_F (SendSurface, NonFiniteValuesFromAHostOrAStateChangeNoParameter)
{
    TaviSendProcessor p;
    // The shared check feeds non-finite values through both the host path and the state path and
    // confirms no parameter moves.
    tavitest::expectNonFiniteValuesChangeNothing (p, p.apvts);
}

TEST_F (SendSurface, ForeignOrBrokenStatesChangeNothing)
{
    // A fixed seed of 7 gives the same noise on every run.
    std::mt19937 random (7);
    std::vector<char> noise (4096);
    for (auto& c : noise)
        c = static_cast<char> (random());

    // A binary-XML header that claims more data than the block holds.
    juce::MemoryBlock truncated = stateWith ("TaviSend", { { "distance", 5.0 } });
    // Halving the block keeps the binary header but cuts the payload it announces.
    truncated.setSize (truncated.getSize() / 2);

    struct Case
    {
        const char* what;
        juce::MemoryBlock block;
    };
    // The cases are a Sum's root tag TaviSum sharing some ids, noise, a cut block, XML text
    // without the binary header (11 bytes, the length of "<TaviSend/>") and an empty block.
    const Case cases[] = {
        { "a Sum's state", stateWith ("TaviSum", { { "distance", 5.0 }, { "send", -30.0 }, { "decay", 3.0 } }) },
        { "random bytes", juce::MemoryBlock (noise.data(), noise.size()) },
        { "a truncated state", truncated },
        { "plain XML text", juce::MemoryBlock ("<TaviSend/>", 11) },
        { "empty block", juce::MemoryBlock() },
    };

    for (const auto& c : cases)
    {
        TaviSendProcessor p;
        moveEveryParameter (p);
        // A normalised snapshot taken after the moves, so each case must leave every moved value
        // exactly as it was.
        std::vector<float> before;
        for (auto* param : p.getParameters())
            before.push_back (param->getValue());

        restore (p, c.block);
        for (int i = 0; i < p.getParameters().size(); ++i)
            EXPECT_EQ (p.getParameters()[i]->getValue(), before[static_cast<size_t> (i)]) << c.what << ", parameter " << i;
    }

    // A null pointer with size 0 on a fresh processor leaves the defaults in place, with distance
    // at 20.
    TaviSendProcessor p;
    p.setStateInformation (nullptr, 0);
    EXPECT_NEAR (paramValue (p, "distance"), 20.0f, 1.0e-4f);
}

//==============================================================================
TEST_F (SendSurface, SeventeenthSendGetsNoSlotAndNeverRetries)
{
    // Sixteen Sends fill slots 0 to 15, and each slot reports as held.
    std::vector<std::unique_ptr<TaviSendProcessor>> sends;
    for (int i = 0; i < 16; ++i)
        sends.push_back (std::make_unique<TaviSendProcessor>());
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_TRUE (audiobridge::getSlotInfo (slot, nullptr, nullptr, 0)) << slot;

    // A Send without a slot frees nobody else's when it goes.
    std::make_unique<TaviSendProcessor>().reset();
    for (int slot = 0; slot < 16; ++slot)
        EXPECT_TRUE (audiobridge::getSlotInfo (slot, nullptr, nullptr, 0)) << slot;

    TaviSendProcessor seventeenth;
    // Preparing does not make it claim a slot either.
    prepare (seventeenth, 48000.0, 64);

    // Slot 5 comes free; the seventeenth Send still publishes nothing there.
    sends[5].reset();
    EXPECT_FALSE (audiobridge::getSlotInfo (5, nullptr, nullptr, 0));

    TestPlayHead head;
    head.time = 1000;
    seventeenth.setPlayHead (&head);
    setParam (seventeenth, "distance", 80.0f);
    // Four loud blocks with distance at 80 give the seventeenth every chance to publish.
    for (int b = 0; b < 4; ++b)
    {
        auto block = constantBlock (2, 64, 0.5f);
        process (seventeenth, block, &head);
    }
    // Slot 5 stays free and its write position stays at 0, so nothing was written.
    EXPECT_FALSE (audiobridge::getSlotInfo (5, nullptr, nullptr, 0));
    EXPECT_EQ (writePosOf (5), 0);
    float values[3] = { -1, -1, -1 };
    std::memcpy (values, audiobridge::Bridge::get().base[5].params, sizeof (values));
    // The first parameter value stored for slot 5 is still zero, so the distance of 80 never
    // reached it.
    EXPECT_EQ (values[0], 0.0f);
}

TEST_F (SendSurface, DestructorReleasesTheSlot)
{
    {
        // The two Sends take slots 0 and 1, and leaving the block destroys both.
        TaviSendProcessor a, b;
        EXPECT_TRUE (audiobridge::getSlotInfo (1, nullptr, nullptr, 0));
    }
    // After both destructors run, both slots read as free again.
    EXPECT_FALSE (audiobridge::getSlotInfo (0, nullptr, nullptr, 0));
    EXPECT_FALSE (audiobridge::getSlotInfo (1, nullptr, nullptr, 0));
}
} // namespace

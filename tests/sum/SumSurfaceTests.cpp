// The Sum's parameters, value texts, saved state and what it tells the host.

#include "NonFiniteParameterChecks.h"
#include "TaviSumProcessor.h"

#include <gtest/gtest.h>

#include <memory>

namespace
{
// Each test gets its own fresh processor. The JUCE initialiser is declared before the processor,
// so it is constructed first and destroyed last, and the processor never outlives the message
// system it was built under.
class SumSurfaceTest : public ::testing::Test
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    std::unique_ptr<TaviSumProcessor> processor = std::make_unique<TaviSumProcessor>();

    // A missing id throws instead of returning null. The test then fails with the id in its
    // message rather than dereferencing a null pointer.
    juce::RangedAudioParameter& param (const char* id)
    {
        auto* p = processor->apvts.getParameter (id);
        if (p == nullptr)
            throw std::runtime_error (std::string ("missing parameter ") + id);
        return *p;
    }

    // Takes a plain value, such as milliseconds or dB, and converts it through the parameter's
    // range to the normalised 0..1 that the host would send. Snapping to the range's step
    // therefore happens here, as with a host.
    void set (const char* id, float value)
    {
        auto& p = param (id);
        p.setValueNotifyingHost (p.convertTo0to1 (value));
    }

    // Reads the plain value that the audio path reads, not the normalised one, so tests can check
    // what processing would actually use.
    float raw (const char* id) { return processor->apvts.getRawParameterValue (id)->load(); }

    // Formats the parameter's current normalised value, in up to 100 characters. The unit label is
    // kept apart and is checked through getLabel.
    juce::String text (const char* id) { auto& p = param (id); return p.getText (p.getValue(), 100); }
};

TEST_F (SumSurfaceTest, HostSeesElevenParametersInOrder)
{
    // Both arrays follow the order of getParameters, because a host addresses parameters by index.
    // Inserting a parameter anywhere but at the end shifts every later one.
    const char* ids[] = { "type", "character", "decay", "damping", "width", "fullness",
                          "maxpredelay", "lowcut", "highcut", "wet", "bypass" };
    const char* names[] = { "Type", "Character", "Decay", "Damping", "Width", "Fullness",
                            "Max Pre-Delay", "Low Cut", "High Cut", "Output", "Bypass" };
    const auto& params = processor->getParameters();
    ASSERT_EQ (params.size(), 11);
    for (int i = 0; i < 11; ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (params[i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getParameterID(), ids[i]);
        EXPECT_EQ (p->getName (100), names[i]);
        EXPECT_EQ (p->getVersionHint(), 0);
    }
    // Bypass is reported through the parameter list like any other parameter, so the processor
    // names no dedicated bypass parameter to the host.
    EXPECT_EQ (processor->getBypassParameter(), nullptr) << "bypass is an ordinary parameter";
}

TEST_F (SumSurfaceTest, FreshInstanceShowsDefaults)
{
    struct Case { const char* id; const char* text; const char* label; };
    const Case cases[] = {
        { "type", "Hall", "" },
        { "character", "Musical", "" },
        { "decay", "1.6 s", "" },
        { "damping", "0.500", "" },
        { "width", "1.000", "" },
        { "fullness", "1.000", "" },
        { "maxpredelay", "53 ms (max dist 60 ft)", "" },
        { "lowcut", "100", "Hz" },
        { "highcut", "16 kHz", "" },
        { "wet", "0.0", "dB" },
        { "bypass", "Off", "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        EXPECT_EQ (text (c.id), c.text);
        EXPECT_EQ (param (c.id).getLabel(), c.label);
    }
    // The latency is reported without prepareToPlay ever being called.
    EXPECT_EQ (processor->getLatencySamples(), 1024);
}

TEST_F (SumSurfaceTest, RangesStepsAndSkews)
{
    struct Case { const char* id; float start, end, step, skew; };
    // A skew below 1 gives more of the normalised travel to the low end of the range, for both cut
    // frequencies. Every other range listed here stays linear.
    const Case cases[] = {
        { "decay", 0, 1, 0.001f, 1 },   { "damping", 0, 1, 0.001f, 1 },
        { "width", 0, 1, 0.001f, 1 },   { "fullness", 0, 1, 0.001f, 1 },
        { "maxpredelay", 0, 250, 1, 1 }, { "lowcut", 20, 500, 1, 0.4f },
        { "highcut", 1200, 20000, 1, 0.35f }, { "wet", -24, 12, 0.1f, 1 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.id);
        const auto& r = param (c.id).getNormalisableRange();
        EXPECT_FLOAT_EQ (r.start, c.start);
        EXPECT_FLOAT_EQ (r.end, c.end);
        EXPECT_FLOAT_EQ (r.interval, c.step);
        EXPECT_FLOAT_EQ (r.skew, c.skew);
        EXPECT_FALSE (r.symmetricSkew);
    }
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param ("type")).choices,
               (juce::StringArray { "Room", "Plate", "Hall", "Reflections" }));
    EXPECT_EQ (dynamic_cast<juce::AudioParameterChoice&> (param ("character")).choices,
               (juce::StringArray { "Musical", "Realism" }));
}

TEST_F (SumSurfaceTest, MaxPreDelayDefaultLiesBetweenStepsUntilFirstSet)
{
    // The default of 53.3 is not a multiple of the step of 1, and it is reported unsnapped.
    // Setting the same value through the range snaps it to 53, both in the parameter and in the
    // raw value the audio path reads.
    auto& maxPre = dynamic_cast<juce::AudioParameterFloat&> (param ("maxpredelay"));
    EXPECT_FLOAT_EQ (maxPre.get(), 53.3f);
    set ("maxpredelay", 53.3f);
    EXPECT_FLOAT_EQ (maxPre.get(), 53.0f);
    EXPECT_FLOAT_EQ (raw ("maxpredelay"), 53.0f);
}

TEST (SumValueTexts, DecayShowsReverbTime)
{
    // Inputs outside 0..1 show the text of the nearest end: -0.5 reads as 0 does, and 1.5 reads as
    // 1 does.
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0.50 s" }, { 0.1f, "0.63 s" }, { 0.2f, "1.0 s" }, { 0.3f, "1.6 s" },
        { 0.5f, "3.5 s" },  { 1.0f, "12.0 s" }, { -0.5f, "0.50 s" }, { 1.5f, "12.0 s" },
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ (tavisum::decayValueText (value, 3), expected) << value;
}

TEST (SumValueTexts, MaxPreDelayShowsMillisecondsAndFeet)
{
    // The feet do not come from the rounded milliseconds. For example, 2.5 shows as 2 ms but 3 ft.
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0 ms (max dist 0 ft)" },
        { 53.3f, "53 ms (max dist 60 ft)" },
        { 100.0f, "100 ms (max dist 113 ft)" },
        { 250.0f, "250 ms (max dist 281 ft)" },
        { 2.5f, "2 ms (max dist 3 ft)" }, // halves go to the even neighbour
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ (tavisum::maxPreDelayValueText (value, 3), expected) << value;
}

TEST (SumValueTexts, HighCutShowsKilohertz)
{
    // Below 10 kHz there is one decimal, so 9999 rounds up to "10.0 kHz". From 10 kHz on, trailing
    // zeros go, so 10000 shows as "10 kHz" but 12345 as "12.345 kHz".
    const std::pair<float, const char*> cases[] = {
        { 1200.0f, "1.2 kHz" },   { 9999.0f, "10.0 kHz" }, { 10000.0f, "10 kHz" },
        { 12345.0f, "12.345 kHz" }, { 16000.0f, "16 kHz" }, { 20000.0f, "20 kHz" },
    };
    for (auto [value, expected] : cases)
        EXPECT_EQ (tavisum::highCutValueText (value, 3), expected) << value;
}

TEST_F (SumSurfaceTest, HostQueries)
{
    EXPECT_EQ (processor->getName(), "Tavi Sum");
    EXPECT_DOUBLE_EQ (processor->getTailLengthSeconds(), 10.0);
    EXPECT_FALSE (processor->acceptsMidi());
    EXPECT_FALSE (processor->producesMidi());
    EXPECT_EQ (processor->getNumPrograms(), 1);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    // There is a single program, so selecting any other index leaves the current one at 0.
    processor->setCurrentProgram (3);
    EXPECT_EQ (processor->getCurrentProgram(), 0);
    EXPECT_EQ (processor->getProgramName (0), "");
    EXPECT_TRUE (processor->hasEditor());

    EXPECT_EQ (processor->getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (processor->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (processor->getMainBusNumInputChannels(), 2);
    EXPECT_EQ (processor->getMainBusNumOutputChannels(), 2);
}

TEST_F (SumSurfaceTest, OnlyStereoInAndOutIsAccepted)
{
    using juce::AudioChannelSet;
    // With hasInput false the layout has no input bus at all. That layout is rejected, just as
    // mono or LCR buses are.
    struct Case { AudioChannelSet in, out; bool hasInput; bool accepted; };
    const Case cases[] = {
        { AudioChannelSet::stereo(), AudioChannelSet::stereo(), true, true },
        { AudioChannelSet::mono(), AudioChannelSet::mono(), true, false },
        { AudioChannelSet::stereo(), AudioChannelSet::mono(), true, false },
        { AudioChannelSet::mono(), AudioChannelSet::stereo(), true, false },
        { AudioChannelSet::createLCR(), AudioChannelSet::stereo(), true, false },
        { {}, AudioChannelSet::stereo(), false, false },
    };
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        if (c.hasInput)
            layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (processor->checkBusesLayoutSupported (layout), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST_F (SumSurfaceTest, StateRoundTripsEveryParameter)
{
    const std::pair<const char*, float> values[] = {
        { "type", 3 },        { "character", 1 }, { "decay", 0.75f },  { "damping", 0.2f },
        { "width", 0.4f },    { "fullness", 0.6f }, { "maxpredelay", 120 }, { "lowcut", 250 },
        { "highcut", 9000 },  { "wet", -6.5f },   { "bypass", 1 },
    };
    // Every value differs from its default, so a parameter left out of the saved state would fail
    // the comparison below.
    for (auto [id, v] : values)
        set (id, v);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "TaviSum");
    // The state holds one child element per parameter, eleven in all, under the processor's own
    // tag.
    EXPECT_EQ (xml->getNumChildElements(), 11);

    auto restored = std::make_unique<TaviSumProcessor>();
    restored->setStateInformation (saved.getData(), (int) saved.getSize());
    // The tolerance allows for floats passing through the XML's text form.
    for (auto [id, v] : values)
        EXPECT_NEAR (restored->apvts.getRawParameterValue (id)->load(), v, 1e-4f) << id;
}

TEST_F (SumSurfaceTest, NonFiniteValuesFromAHostOrAStateChangeNoParameter)
{
    tavitest::expectNonFiniteValuesChangeNothing (*processor, processor->apvts);
}

TEST_F (SumSurfaceTest, ForeignOrBrokenStateChangesNothing)
{
    // Decay gets a non-default value first, so that applying the foreign state's 0.1, or falling
    // back to the default, would both show up.
    set ("decay", 0.8f);

    juce::XmlElement send ("TaviSend");
    auto* p = send.createNewChildElement ("PARAM");
    p->setAttribute ("id", "decay");
    p->setAttribute ("value", 0.1);
    juce::MemoryBlock foreign;
    juce::AudioProcessor::copyXmlToBinary (send, foreign);

    const char garbage[] = "not a saved state";

    // Three inputs follow: a well-formed state under another plugin's tag, bytes that are no saved
    // state at all, and a null pointer with size 0.
    processor->setStateInformation (foreign.getData(), (int) foreign.getSize());
    processor->setStateInformation (garbage, (int) sizeof (garbage));
    processor->setStateInformation (nullptr, 0);

    EXPECT_FLOAT_EQ (raw ("decay"), 0.8f);
}

TEST_F (SumSurfaceTest, EditorIsCreated)
{
    // The unique_ptr owns the editor and deletes it at the end of the test body. That is before
    // the fixture destroys the processor the editor refers to.
    std::unique_ptr<juce::AudioProcessorEditor> editor (processor->createEditor());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (&editor->processor, processor.get());
}
} // namespace

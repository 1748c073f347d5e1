// A small processor behind the CLAP adapter in the tests: a gain with a few parameter kinds,
// recording what it sees in the shared probe.

#include "ClapProbe.h"
#include "TaviValueText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <utility>

namespace
{
// Four parameters: a gain in decibels, a three-way choice that starts at its second entry, a
// switch that starts off, and a frequency on a skewed range.
juce::AudioProcessorValueTreeState::ParameterLayout makeLayout()
{
    // Every parameter reads its own typed texts, as the plug-ins' parameters do.
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (tavi::makeFloat (
        juce::ParameterID { "gain", 0 }, "Gain", juce::NormalisableRange<float> (-24.0f, 12.0f, 0.1f), 0.0f,
        juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (
            [] (float v, int) { return v <= -23.95f ? juce::String ("Off") : juce::String (v, 1) + " dB"; }),
        [] (const juce::String& text) { return tavi::isWord (text, "Off") ? std::optional<float> (-24.0f) : tavi::decibelsFromText (text); }));
    params.push_back (tavi::makeChoice (juce::ParameterID { "mode", 0 }, "Mode", juce::StringArray { "Soft", "Hard", "Wild" }, 1));
    params.push_back (tavi::makeSwitch (juce::ParameterID { "bypass", 0 }, "Bypass", false));
    // The 0.4 skew gives more of the normalised range to low frequencies, and the default 53.3 is
    // not a whole step of 1.
    params.push_back (tavi::makeFloat (
        juce::ParameterID { "freq", 0 }, "Frequency", juce::NormalisableRange<float> (20.0f, 500.0f, 1.0f, 0.4f), 53.3f,
        juce::AudioParameterFloatAttributes().withLabel ("Hz"), tavi::frequencyFromText));
    return { params.begin(), params.end() };
}

// An editor with a gain slider bound to its parameter the usual way (an attachment, which
// listens to the parameter and updates the slider through the message loop), and a refresh timer
// as the plug-ins' editors have.
class ProbeEditor final : public juce::AudioProcessorEditor,
                          private juce::Timer
{
public:
    // The attachment is built in the initialiser list after the slider, since members are
    // constructed in declaration order and the slider comes first.
    ProbeEditor (juce::AudioProcessor& p, juce::AudioProcessorValueTreeState& apvts)
        : juce::AudioProcessorEditor (p), gainAttachment (apvts, "gain", gainSlider)
    {
        auto* gain = apvts.getParameter ("gain");
        auto& probe = claptest::probe();
        ++probe.liveEditors;
        // Runs mid-construction, before the size is set and the timer starts, so tests can act
        // while the editor is half built.
        if (probe.whileEditorIsBuilt)
            probe.whileEditorIsBuilt();
        // Each hook captures this; the destructor clears them so no hook outlives the editor.
        probe.resizeEditor = [this] (int w, int h) { setSize (w, h); };
        probe.dragGainSlider = [this, gain] (double db)
        {
            // What a mouse drag does: a gesture around the slider's new value.
            gain->beginChangeGesture();
            // A synchronous notification makes the attachment pass the value to the parameter
            // before the gesture ends.
            gainSlider.setValue (db, juce::sendNotificationSync);
            gain->endChangeGesture();
        };
        probe.gainSliderValue = [this] { return gainSlider.getValue(); };
        // A menu stays open while a component of the process has the focus, so focus is taken
        // before the click.
        probe.focusGainSlider = [this]
        {
            // A menu stays open while a component of the process has the focus.
            gainSlider.setWantsKeyboardFocus (true);
            gainSlider.grabKeyboardFocus();
        };
        probe.openMenu = [this]
        {
            claptest::probe().focusGainSlider();
            clickMenuButton();
        };
        menuButton.onClick = [this]
        {
            juce::PopupMenu menu;
            menu.addItem (1, "One");
            menu.addItem (2, "Two");
            // Asynchronous, so the call returns at once and the menu shows later through the
            // message loop.
            menu.showMenuAsync (juce::PopupMenu::Options().withTargetComponent (&menuButton));
        };
        addAndMakeVisible (gainSlider);
        addAndMakeVisible (menuButton);
        setSize (320, 240);
        // Sixty ticks per second, each counted in editorTicks.
        startTimerHz (60);
    }

    // The timer stops first so no tick runs on a half-destroyed editor.
    ~ProbeEditor() override
    {
        stopTimer();
        auto& probe = claptest::probe();
        probe.resizeEditor = nullptr;
        probe.dragGainSlider = nullptr;
        probe.gainSliderValue = nullptr;
        probe.openMenu = nullptr;
        probe.focusGainSlider = nullptr;
        --probe.liveEditors;
    }

    void resized() override
    {
        auto area = getLocalBounds().reduced (20);
        menuButton.setBounds (area.removeFromTop (24).removeFromLeft (60));
        gainSlider.setBounds (area);
    }

    void paint (juce::Graphics& g) override
    {
        ++claptest::probe().editorPaints;
        g.fillAll (juce::Colours::darkslategrey);
    }

private:
    void timerCallback() override { ++claptest::probe().editorTicks; }

    // A click of the mouse on the menu button, as the window system delivers it.
    void clickMenuButton()
    {
        auto* peer = getPeer();
        if (peer == nullptr)
            return;
        // The button's centre is converted to the peer component's coordinates, since the peer
        // takes points in its own space.
        const auto at = peer->getComponent().getLocalPoint (&menuButton, menuButton.getLocalBounds().getCentre()).toFloat();
        const auto time = juce::Time::currentTimeMillis();
        // A press and then a release 10 ms later, delivered through the peer so the click takes
        // the same path as a real window event.
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys::leftButtonModifier,
                                juce::MouseInputSource::defaultPressure, 0.0f, time);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, at, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, 0.0f, time + 10);
    }

    juce::Slider gainSlider;
    juce::TextButton menuButton { "Menu" };
    juce::AudioProcessorValueTreeState::SliderAttachment gainAttachment;
};

class ProbeProcessor final : public juce::AudioProcessor,
                             private juce::AudioProcessorParameter::Listener
{
public:
    ProbeProcessor()
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                    .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
          apvts (*this, nullptr, "ProbeState", makeLayout())
    {
        // The raw value is read lock-free on the audio thread; heardGain, set from the listener,
        // is the second copy processBlock records.
        gain = apvts.getRawParameterValue ("gain");
        gainParameter = apvts.getParameter ("gain");
        gainParameter->addListener (this);
        heardGain = gainParameter->convertFrom0to1 (gainParameter->getValue());
        bypass = apvts.getRawParameterValue ("bypass");
        // A first latency before any prepare; prepareToPlay replaces it with twice the block size.
        setLatencySamples (1024);
        ++claptest::probe().liveProcessors;
        // Edits are wrapped in a gesture so the host sees begin, value and end in that order.
        claptest::probe().editParameter = [this] (const char* id, float normalised)
        {
            if (auto* p = apvts.getParameter (id))
            {
                p->beginChangeGesture();
                p->setValueNotifyingHost (normalised);
                p->endChangeGesture();
            }
        };
        earlyGesture = apvts.getParameter ("freq");
        // A gesture left open from construction until endEarlyGesture or the destructor.
        earlyGesture->beginChangeGesture();
        // The pointer is nulled as the gesture ends, so the destructor does not end it a second
        // time.
        claptest::probe().endEarlyGesture = [this] { std::exchange (earlyGesture, nullptr)->endChangeGesture(); };
        claptest::probe().openMenus = [] { return juce::Component::getNumCurrentlyModalComponents(); };
        claptest::probe().openMenuOfNoEditor = []
        {
            juce::PopupMenu menu;
            menu.addItem (1, "Three");
            menu.showMenuAsync (juce::PopupMenu::Options());
        };
        claptest::probe().dismissMenus = [] { juce::PopupMenu::dismissAllActiveMenus(); };
        claptest::probe().postMessage = [] { juce::MessageManager::callAsync ([] { ++claptest::probe().messagesRun; }); };
    }

    ~ProbeProcessor() override
    {
        claptest::probe().editParameter = nullptr;
        claptest::probe().endEarlyGesture = nullptr;
        if (earlyGesture != nullptr)
            earlyGesture->endChangeGesture(); // a parameter is not destroyed amid a gesture
        gainParameter->removeListener (this);
        --claptest::probe().liveProcessors;
    }

    const juce::String getName() const override { return "Probe"; }

    void prepareToPlay (double rate, int maxBlock) override
    {
        auto& p = claptest::probe();
        p.preparedRate = rate;
        p.preparedBlockSize = maxBlock;
        ++p.prepareCalls;
        // Example: a maximum block of 256 gives a reported latency of 512 samples.
        setLatencySamples (2 * maxBlock);
    }

    void releaseResources() override { ++claptest::probe().releaseCalls; }
    void reset() override { ++claptest::probe().resetCalls; }

    bool isBusesLayoutSupported (const BusesLayout& layout) const override
    {
        const auto in = layout.getMainInputChannelSet();
        return in == layout.getMainOutputChannelSet()
               && (in == juce::AudioChannelSet::mono() || in == juce::AudioChannelSet::stereo());
    }

    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        auto& p = claptest::probe();
        const float db = gain->load();

        // At most kMaxBlocks blocks are recorded; later blocks still run but leave no record.
        const int index = p.blocks.load();
        if (index < claptest::Probe::kMaxBlocks)
        {
            auto& r = p.records[index];
            r = {};
            r.numSamples = buffer.getNumSamples();
            r.numChannels = buffer.getNumChannels();
            r.gainDb = db;
            r.heardGainDb = heardGain.load();
            if (auto* ph = getPlayHead())
            {
                if (auto pos = ph->getPosition())
                {
                    r.hasPosition = true;
                    r.playing = pos->getIsPlaying();
                    if (auto t = pos->getTimeInSamples())
                    {
                        r.hasTimeInSamples = true;
                        r.timeInSamples = *t;
                    }
                }
            }
            // The counter is advanced only after the record is filled, so a reader that sees the
            // new count finds a complete record.
            p.blocks = index + 1;
        }

        // Bypassed blocks leave the buffer untouched; otherwise the gain applies, with -24 dB or
        // lower giving silence, and 6 dB a factor of about 2.
        if (bypass->load() < 0.5f)
            buffer.applyGain (juce::Decibels::decibelsToGain (db, -24.0f));
    }

    double getTailLengthSeconds() const override { return 2.5; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return new ProbeEditor (*this, apvts); }
    bool hasEditor() const override { return true; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& dest) override
    {
        if (auto xml = apvts.copyState().createXml())
            copyXmlToBinary (*xml, dest);
    }

    void setStateInformation (const void* data, int size) override
    {
        // Data that is not this processor's XML, or whose root tag differs, is ignored and the
        // current state stays.
        if (auto xml = getXmlFromBinary (data, size))
            if (xml->hasTagName (apvts.state.getType()))
                apvts.replaceState (juce::ValueTree::fromXml (*xml));
    }

private:
    // A copy of the gain kept the way a framework's own listener keeps one: read, then stored.
    void parameterValueChanged (int, float) override
    {
        // The value is read before the hook and stored after, so a hook that changes the gain on
        // the main thread still has the earlier read stored.
        const float read = gainParameter->convertFrom0to1 (gainParameter->getValue());
        if (juce::MessageManager::existsAndIsCurrentThread())
            if (auto& hook = claptest::probe().processorReadGainOnMainThread)
                hook();
        heardGain = read;
    }

    void parameterGestureChanged (int, bool) override {}

    juce::AudioProcessorValueTreeState apvts;
    juce::RangedAudioParameter* gainParameter = nullptr;
    juce::RangedAudioParameter* earlyGesture = nullptr; // its gesture still open
    std::atomic<float> heardGain { 0.0f };
    std::atomic<float>* gain = nullptr;
    std::atomic<float>* bypass = nullptr;
};
} // namespace

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new ProbeProcessor(); }

#pragma once

// The Tavi Send processor: sits on a source track, passes the track through delayed by its
// reported latency and forms a gated, damped and tone-shaped reverb feed that it publishes,
// stamped with the host timeline position, into its slot of the shared-memory bus.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>
#include <vector>

// Normalised biquad: H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2). Held in double
// precision: at high sample rates a low band's poles crowd so close to z = 1 that the nearest
// single-precision coefficients put them on or outside the unit circle.
struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

// One band of the source tone. Its coefficients glide to a new design across one block.
struct ToneBand
{
    BiquadCoefficients coefficients; // where the block's glide starts; its target once the block has run
    double increments[5] {};  // per-sample steps of b0, b1, b2, a1, a2
    double state[4] {};       // s1 left, s1 right, s2 left, s2 right (transposed direct form II)
    bool active = false;      // the band was active in the previous block

    // The coefficients of sample k of a block: those the block started with plus k + 1 steps, so
    // that they reach the target on the last sample. Formed from the start on every sample rather
    // than by adding the step up, so that no rounding error adds up over a long block.
    BiquadCoefficients rampedCoefficients (int k) const noexcept
    {
        const auto steps = static_cast<double> (k + 1);
        const auto& c = coefficients;
        return { c.b0 + steps * increments[0], c.b1 + steps * increments[1], c.b2 + steps * increments[2],
                 c.a1 + steps * increments[3], c.a2 + steps * increments[4] };
    }

    void reset() noexcept { *this = ToneBand(); }
};

class TaviSendProcessor : public juce::AudioProcessor
{
public:
    TaviSendProcessor();
    ~TaviSendProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int) override;
    const juce::String getProgramName (int) override;
    void changeProgramName (int, const juce::String&) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    // Filter designs (Audio EQ Cookbook), frequency limited to 20 Hz .. 0.45 x the sample rate.
    static BiquadCoefficients makeLowShelf (float frequency, float gainDb, double sampleRate);
    static BiquadCoefficients makeHighShelf (float frequency, float gainDb, double sampleRate);
    static BiquadCoefficients makePeak (float frequency, float gainDb, double sampleRate);
    static BiquadCoefficients makeCut (float frequency, bool highPass, double sampleRate);

    // Value texts of the parameters; the maximum length is ignored.
    static juce::String distanceValueText (float value, int maximumLength);
    static juce::String tiltValueText (float value, int maximumLength);
    static juce::String gateValueText (float value, int maximumLength);
    static juce::String lowDampValueText (float value, int maximumLength);
    static juce::String highDampValueText (float value, int maximumLength);
    static juce::String frequencyValueText (float value, int maximumLength);
    static juce::String gainValueText (float value, int maximumLength);

    // Readings of typed texts: each reads back what the matching value text shows and takes a
    // bare number as the parameter's own value; nothing when the text names no value.
    static std::optional<float> distanceFromText (const juce::String& text);
    static std::optional<float> tiltFromText (const juce::String& text);
    static std::optional<float> gateFromText (const juce::String& text);
    static std::optional<float> dampFromText (const juce::String& text);
    static std::optional<float> gainFromText (const juce::String& text);

    juce::AudioProcessorValueTreeState apvts;

    // Read by the editor's timer while the audio thread writes them once per block.
    std::atomic<float> inputLevelDb { -100.0f };
    std::atomic<float> outputLevelDb { -100.0f };
    std::atomic<bool> gateLedOn { true };

private:
    void runDamping (float* left, float* right, int n, double sr, float lowAmount, float highAmount) noexcept;
    void runTone (float* left, float* right, int n, double sr, const float toneValues[6], bool cutMode) noexcept;
    void resetNonFiniteFilters() noexcept;
    void runDryDelay (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept;
    // One block of the audio path; a host-bypassed block fades the feed out as "bypass" does.
    void renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;

    // Host timeline position of the block's first sample, or -1 when the host gives none.
    juce::int64 blockTimelinePosition() const;

    std::atomic<float>* distanceParam = nullptr;
    std::atomic<float>* sendParam = nullptr;
    std::atomic<float>* tiltParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* gateParam = nullptr;
    std::atomic<float>* lowDampParam = nullptr;
    std::atomic<float>* highDampParam = nullptr;
    std::atomic<float>* lowFreqParam = nullptr;
    std::atomic<float>* lowGainParam = nullptr;
    std::atomic<float>* midFreqParam = nullptr;
    std::atomic<float>* midGainParam = nullptr;
    std::atomic<float>* highFreqParam = nullptr;
    std::atomic<float>* highGainParam = nullptr;
    std::atomic<float>* toneCutParam = nullptr;
    std::atomic<float>* autoFollowParam = nullptr;

    int bridgeSlot = -1;

    float gateEnvelope = 0.0f;
    float gateGain = 1.0f;
    bool gateWasOpen = true;
    float inputEnvelope = 0.0f;
    float outputEnvelope = 0.0f;

    int dryDelaySamples = 0;
    std::vector<float> dryDelayL, dryDelayR;
    int dryDelayWritePos = 0;

    juce::AudioBuffer<float> feedBuffer;
    float sendGainPrev = 1.0f;
    float gateGainPrev = 1.0f;

    float lowDampState[2] {};
    float highDampState[2] {};
    bool lowDampActive = false;
    bool highDampActive = false;

    ToneBand lowBand, midBand, highBand;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviSendProcessor)
};

#pragma once

// Tavi Sum: collects every Send's feed from the shared-memory bus, places each source with a
// distance- and tilt-dependent pre-delay per ear and a left/right balance, filters the sum and
// renders one reverb. The output is the wet return only; the Sum's own input is only measured.

#include "TaviReverb.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <optional>

namespace tavisum
{
// Where a source stands for the ear geometry, derived from its distance (0..100) and lateral
// tilt (-1..1). Distance moves the source back (depth) and toward the middle, and shortens its
// pre-delay from the full maximum (distance 0) to none (distance 100).
struct SourcePlacement
{
    float preDelayMs = 0.0f; // pre-delay before the ear factors
    float depth = 0.0f;      // y: 0.15 (close) to 2.0 (far)
    float lateral = 0.0f;    // x: the tilt, narrowed with distance
};

SourcePlacement placeSource (float distance, float tilt, float maxPreDelayMs) noexcept;

// Relative path-length factors of the two ears (at -2 and +2 on the x axis) for a source at
// (lateral, depth), normalised so that a centred source gets 1 on both ears.
struct EarFactors
{
    float left = 1.0f;
    float right = 1.0f;
};

EarFactors earFactors (float lateral, float depth) noexcept;

// Target pre-delays of both ears in milliseconds, each within 0..maxPreDelayMs.
struct EarDelays
{
    float left = 0.0f;
    float right = 0.0f;
};

EarDelays targetEarDelays (float distance, float tilt, float maxPreDelayMs) noexcept;

// One block's step of a smoothed pre-delay toward its target: a delay starting from (near)
// zero jumps half way at once, then every block closes 15 % of the remaining gap.
float smoothPreDelay (float currentMs, float targetMs) noexcept;

// Balance from the tilt position (-1..1, positive to the right): the far side loses up to 25 %.
struct BalanceGains
{
    float left = 1.0f;
    float right = 1.0f;
};

BalanceGains balanceGains (float tiltPosition) noexcept;

// Value texts of the parameters that have their own.
juce::String decayValueText (float value, int maximumLength = 0);
juce::String maxPreDelayValueText (float value, int maximumLength = 0);
juce::String highCutValueText (float value, int maximumLength = 0);

// Readings of typed texts: each reads back what the matching value text shows and takes a bare
// number as the parameter's own value; nothing when the text names no value.
std::optional<float> decayFromText (const juce::String& text);       // "1.6 s": the reverb time
std::optional<float> maxPreDelayFromText (const juce::String& text); // "53 ms (max dist 60 ft)"
} // namespace tavisum

class TaviSumProcessor : public juce::AudioProcessor
{
public:
    TaviSumProcessor();
    ~TaviSumProcessor() override;

    const juce::String getName() const override;

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;

    static constexpr int kNumSources = 16;

    juce::AudioProcessorValueTreeState apvts;

    std::atomic<float>* typeParam = nullptr;
    std::atomic<float>* characterParam = nullptr;
    std::atomic<float>* decayParam = nullptr;
    std::atomic<float>* dampingParam = nullptr;
    std::atomic<float>* widthParam = nullptr;
    std::atomic<float>* fullnessParam = nullptr;
    std::atomic<float>* maxPreDelayParam = nullptr;
    std::atomic<float>* lowCutParam = nullptr;
    std::atomic<float>* highCutParam = nullptr;
    std::atomic<float>* wetParam = nullptr;
    std::atomic<float>* bypassParam = nullptr;

    // Audio-path state (kept public so the editor and tests can read it; written only by
    // prepareToPlay and processBlock).
    int readLagSamples = 0;
    juce::AudioBuffer<float> slotBuffer, sumBuffer;
    float sourceSmoothing[kNumSources][2] = {};
    float sourceDelayMs[kNumSources][2] = {};
    float lowCutState[2] = {};
    float highCutState[2] = {};
    TaviReverb reverb;
    float outputGain = 1.0f;
    double currentSampleRate = 48000.0;
    float outputEnvelope = 0.0f;
    std::atomic<float> outputLevelDb { -100.0f };
    float inputEnvelope = 0.0f;
    int64_t inputActiveSamples = 0;
    int64_t inputSilentSamples = 0;
    std::atomic<bool> inputDetected { false };

private:
    // One block of the audio path; a host-bypassed block fades the output out as "bypass" does.
    void renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept;
    void detectOwnInput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;
    int64_t readPosition() noexcept;
    void restSourceFilters (int n) noexcept;
    void collectSources (int64_t position, int n, float maxPreDelayMs) noexcept;
    bool readSources (int64_t position, int n, float maxPreDelayMs, bool cleanReads) noexcept;
    void applyCutFilters (int n, float lowCutHz, float highCutHz) noexcept;
    void meterOutput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TaviSumProcessor)
};

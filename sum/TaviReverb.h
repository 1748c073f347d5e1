#pragma once

// The Sum's reverb: a plate-style tank of two cross-coupled, modulated halves fed through four
// input diffusers and read by fourteen output taps, in parallel with an early-reflection stage,
// followed for the Reflections type with the Musical character by a short post chorus.
//
// Lengths are defined at a reference rate of 29761 Hz and scaled by the sample rate and by a
// size factor per reverb type. Every buffer is sized in prepare(); setParameters() and process()
// never allocate, lock or throw. Pure DSP: no framework and no plug-in code.

#include <array>
#include <cstddef>
#include <vector>

class TaviReverb
{
public:
    // Reverb types, in the order of the "type" parameter's choices.
    enum Type
    {
        room = 0,
        plate = 1,
        hall = 2,
        reflections = 3
    };

    // Allpass ring: output = coef * v + d, where d is the sample `delay` samples back and
    // v = x - coef * d is written.
    struct AllpassLine
    {
        std::vector<float> buffer;
        int mask = 0;
        int writePos = 0;  // next index to write
        int delay = 1;     // samples, at least 1
        float coef = 0.5f;
    };

    // Plain delay ring: the output is read `delay` samples back before the input is written.
    struct DelayLine
    {
        std::vector<float> buffer;
        int mask = 0;
        int writePos = 0;
        int delay = 1;
    };

    static constexpr int numOutputTaps = 14;
    static constexpr int maxEarlyTaps = 12;

    // Reference lengths of the input diffusers at 29761 Hz.
    static const float kInApfLen[4];

    TaviReverb();
    ~TaviReverb() = default;

    // Sizes and clears every buffer for this sample rate and block size. Allocates; call only
    // while no audio is processed.
    void prepare (double sampleRate, int maxBlockSize);

    // Per-block parameter update with the raw values of "type", "character", "decay",
    // "damping", "width" and "fullness". Never allocates.
    void setParameters (float type, float character, float decay, float damping, float width, float fullness);

    // Renders the reverb in place over both channels; at most the prepared block size of
    // samples is touched. Never allocates. A non-finite input sample counts as silence; should
    // the reverb's state ever become non-finite (an overflow on absurdly loud input), it starts
    // again from silence and the block comes out silent, so the output is always finite.
    void process (float* left, float* right, int numSamples);

    // ---- Read-only inspection --------------------------------------------------------------
    double getSampleRate() const noexcept { return sampleRate; }
    float getRateScale() const noexcept { return rateScale; }
    int getType() const noexcept { return type; }
    bool isRealism() const noexcept { return realism != 0; }
    float getStoredDecay() const noexcept { return decay; }        // value the taps were built with
    float getStoredFullness() const noexcept { return fullness; }  // value the taps were built with
    float getWidth() const noexcept { return width; }
    float getErLevel() const noexcept { return erLevel; }
    float getLateLevel() const noexcept { return lateLevel; }
    float getSizeScale() const noexcept { return sizeScale; }
    float getDecayGain() const noexcept { return decayGain; }
    float getDamping() const noexcept { return damping; }
    float getModDepth() const noexcept { return modDepth; }

    const AllpassLine& getInputDiffuser (int index) const noexcept { return inApf[(std::size_t) index]; }
    const AllpassLine& getModApfL() const noexcept { return modApfL; }
    const AllpassLine& getModApfR() const noexcept { return modApfR; }
    const AllpassLine& getDecayApfL() const noexcept { return decayApfL; }
    const AllpassLine& getDecayApfR() const noexcept { return decayApfR; }
    const DelayLine& getDelayL1() const noexcept { return delayL1; }
    const DelayLine& getDelayL2() const noexcept { return delayL2; }
    const DelayLine& getDelayR1() const noexcept { return delayR1; }
    const DelayLine& getDelayR2() const noexcept { return delayR2; }
    const std::array<int, numOutputTaps>& getOutputTaps() const noexcept { return outTaps; }

    int getErLength() const noexcept { return erLength; }
    const AllpassLine& getErApfL1() const noexcept { return erApfL1; }
    const AllpassLine& getErApfL2() const noexcept { return erApfL2; }
    const AllpassLine& getErApfR1() const noexcept { return erApfR1; }
    const AllpassLine& getErApfR2() const noexcept { return erApfR2; }
    int getChorusLength() const noexcept { return chorusLength; }
    int getTapCount() const noexcept { return tapCount; }
    const std::array<int, maxEarlyTaps>& getTapL() const noexcept { return tapL; }
    const std::array<int, maxEarlyTaps>& getTapR() const noexcept { return tapR; }
    const std::array<float, maxEarlyTaps>& getTapGain() const noexcept { return tapGain; }

private:
    void rebuildTaps();
    void runEarlyReflections (const float* left, const float* right, int n);
    void runTank (float* left, float* right, int n);
    void runPostChorus (float* left, float* right, int n);
    void clearTank();
    void restartFromSilence();

    double sampleRate = 48000.0;
    float rateScale = (float) (48000.0 / 29761.0);
    int type = hall;
    int realism = 0;
    float decay = 0.5f;
    float fullness = 1.0f;
    float width = 1.0f;
    float erLevel = 0.5f;
    float lateLevel = 0.85f;
    bool needsResize = true;
    float sizeScale = 1.0f;
    float decayGain = 0.7f;
    float damping = 0.3f;
    float dampingSetting = 0.5f; // the last finite Damping value given
    float modDepth = 0.0f;

    std::array<AllpassLine, 4> inApf;
    AllpassLine modApfL, modApfR;
    AllpassLine decayApfL, decayApfR;
    DelayLine delayL1, delayL2, delayR1, delayR2;
    float dampL = 0.0f, dampR = 0.0f;
    float feedbackL = 0.0f, feedbackR = 0.0f;
    float lfoPhaseL = 0.0f, lfoPhaseR = 0.0f;
    std::array<int, numOutputTaps> outTaps {};

    // Early reflections.
    std::vector<float> erRingL, erRingR;
    std::vector<float> erBufL, erBufR;
    int erLength = 0;
    int erWritePos = 0;
    AllpassLine erApfL1, erApfL2, erApfR1, erApfR2;

    // Post chorus.
    std::vector<float> chorusRingL, chorusRingR;
    int chorusLength = 0;
    int chorusWritePos = 0;
    float chorusPhase = 0.0f;

    int tapCount = 0;
    std::array<int, maxEarlyTaps> tapL {};
    std::array<int, maxEarlyTaps> tapR {};
    std::array<float, maxEarlyTaps> tapGain {};
};

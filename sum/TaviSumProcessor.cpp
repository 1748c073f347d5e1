#include "TaviSumProcessor.h"

#include "AudioBridge.h"
#include "FiniteSamples.h"
#include "TaviParameterState.h"
#include "TaviSumEditor.h"
#include "TaviValueText.h"

#include <algorithm>
#include <cmath>

namespace tavisum
{
namespace
{
constexpr float kEarOffset = 2.0f;          // ears at -2 and +2 on the x axis
constexpr float kNearDepth = 0.15f;         // depth of a source at distance 0
constexpr float kDepthPerDistance = 1.85f;  // depth added up to distance 100
constexpr float kLateralNarrowing = 0.67605633f;
constexpr float kSmoothingStep = 0.15f;
constexpr float kSmoothingJumpThreshold = 0.001f;
constexpr float kBalanceDepth = 0.25f;

float clampUnit (float v) noexcept { return std::min (1.0f, std::max (-1.0f, v)); }
} // namespace

SourcePlacement placeSource (float distance, float tilt, float maxPreDelayMs) noexcept
{
    const float a = std::min (100.0f, std::max (0.0f, distance)) * 0.01f;
    SourcePlacement p;
    p.preDelayMs = (1.0f - a) * maxPreDelayMs;
    p.depth = kDepthPerDistance * a + kNearDepth;
    p.lateral = clampUnit (tilt) * (1.0f - kLateralNarrowing * a);
    return p;
}

EarFactors earFactors (float x, float y) noexcept
{
    const float h0 = std::hypot (x, y);
    const float hL = std::hypot (kEarOffset + x, y);
    const float hR = std::hypot (kEarOffset - x, y);
    const float norm = std::max (std::hypot (kEarOffset, y) - y, 0.000001f);
    return { std::max (0.0f, (hL - h0) / norm), std::max (0.0f, (hR - h0) / norm) };
}

EarDelays targetEarDelays (float distance, float tilt, float maxPreDelayMs) noexcept
{
    const auto place = placeSource (distance, tilt, maxPreDelayMs);
    const auto ears = earFactors (place.lateral, place.depth);
    auto limit = [maxPreDelayMs] (float t) { return std::min (maxPreDelayMs, std::max (0.0f, t)); };
    return { limit (ears.left * place.preDelayMs), limit (ears.right * place.preDelayMs) };
}

float smoothPreDelay (float s, float t) noexcept
{
    if (s < kSmoothingJumpThreshold && t > kSmoothingJumpThreshold)
        s = 0.5f * t;
    return s + kSmoothingStep * (t - s);
}

BalanceGains balanceGains (float tiltPosition) noexcept
{
    const float bal = clampUnit (tiltPosition);
    if (bal > 0.0f)
        return { 1.0f - kBalanceDepth * bal, 1.0f };
    if (bal < 0.0f)
        return { 1.0f, 1.0f - kBalanceDepth * std::abs (bal) };
    return { 1.0f, 1.0f };
}

juce::String decayValueText (float value, int)
{
    if (value < 0.0f)
        return "0.50 s";
    if (value > 1.0f)
        return "12.0 s";
    const float rt = 11.5f * std::pow (value, 1.94f) + 0.5f;
    return tavi::decimalText (rt, rt < 1.0f ? 2 : 1) + " s";
}

juce::String maxPreDelayValueText (float value, int)
{
    const auto ms = static_cast<long long> (std::nearbyint (value));
    const auto ft = static_cast<long long> (std::nearbyint (value * 1.1253f));
    return juce::String (ms) + " ms (max dist " + juce::String (ft) + " ft)";
}

juce::String highCutValueText (float value, int)
{
    const double k = value / 1000.0f;
    return (value >= 10000.0f ? tavi::shortestText (k) : tavi::decimalText (k, 1)) + " kHz";
}

std::optional<float> decayFromText (const juce::String& text)
{
    const auto typed = tavi::readTypedNumber (text);
    if (! typed)
        return std::nullopt;
    if (typed->unit.isEmpty())
        return static_cast<float> (typed->number);
    if (! typed->unit.equalsIgnoreCase ("s"))
        return std::nullopt;

    // The inverse of the reverb time shown by decayValueText.
    const double seconds = typed->number;
    if (seconds <= 0.5)
        return 0.0f;
    return static_cast<float> (std::pow ((seconds - 0.5) / 11.5, 1.0 / 1.94));
}

std::optional<float> maxPreDelayFromText (const juce::String& text)
{
    const auto typed = tavi::readTypedNumber (text);
    if (! typed)
        return std::nullopt;
    if (typed->unit.isEmpty())
        return static_cast<float> (typed->number);
    if (! typed->unit.startsWithIgnoreCase ("ms"))
        return std::nullopt;

    // The distance in brackets follows from the milliseconds; the milliseconds count.
    const auto rest = typed->unit.substring (2).trim();
    if (rest.isNotEmpty() && ! (rest.startsWithChar ('(') && rest.endsWithChar (')')))
        return std::nullopt;
    return static_cast<float> (typed->number);
}
} // namespace tavisum

namespace
{
using Layout = juce::AudioProcessorValueTreeState::ParameterLayout;

juce::NormalisableRange<float> range (float start, float end, float step, float skew)
{
    return juce::NormalisableRange<float> (start, end, step, skew);
}

Layout makeSumLayout()
{
    using juce::AudioParameterFloatAttributes;
    using juce::ParameterID;
    auto withText = [] (auto function) { return AudioParameterFloatAttributes().withStringFromValueFunction (function); };
    // The framework's own texts for these (the decimals of their steps), in every locale alike.
    const auto oneDecimal = withText (tavi::stepDecimalsText (1));
    const auto threeDecimals = withText (tavi::stepDecimalsText (3));
    const auto wholeNumber = withText (tavi::stepDecimalsText (0));

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (tavi::makeChoice (ParameterID { "type", 0 }, "Type",
                                        juce::StringArray { "Room", "Plate", "Hall", "Reflections" }, 2));
    params.push_back (tavi::makeChoice (ParameterID { "character", 0 }, "Character",
                                        juce::StringArray { "Musical", "Realism" }, 0));
    params.push_back (tavi::makeFloat (ParameterID { "decay", 0 }, "Decay", range (0.0f, 1.0f, 0.001f, 1.0f), 0.3f,
                                       withText (tavisum::decayValueText), tavisum::decayFromText));
    params.push_back (tavi::makeFloat (ParameterID { "damping", 0 }, "Damping", range (0.0f, 1.0f, 0.001f, 1.0f), 0.5f,
                                       threeDecimals, tavi::plainNumberFromText));
    params.push_back (tavi::makeFloat (ParameterID { "width", 0 }, "Width", range (0.0f, 1.0f, 0.001f, 1.0f), 1.0f,
                                       threeDecimals, tavi::plainNumberFromText));
    params.push_back (tavi::makeFloat (ParameterID { "fullness", 0 }, "Fullness", range (0.0f, 1.0f, 0.001f, 1.0f), 1.0f,
                                       threeDecimals, tavi::plainNumberFromText));
    params.push_back (tavi::makeFloat (ParameterID { "maxpredelay", 0 }, "Max Pre-Delay", range (0.0f, 250.0f, 1.0f, 1.0f),
                                       53.3f, withText (tavisum::maxPreDelayValueText), tavisum::maxPreDelayFromText));
    params.push_back (tavi::makeFloat (ParameterID { "lowcut", 0 }, "Low Cut", range (20.0f, 500.0f, 1.0f, 0.4f), 100.0f,
                                       wholeNumber.withLabel ("Hz"), tavi::frequencyFromText));
    params.push_back (tavi::makeFloat (ParameterID { "highcut", 0 }, "High Cut", range (1200.0f, 20000.0f, 1.0f, 0.35f),
                                       16000.0f, withText (tavisum::highCutValueText), tavi::frequencyFromText));
    params.push_back (tavi::makeFloat (ParameterID { "wet", 0 }, "Output", range (-24.0f, 12.0f, 0.1f, 1.0f), 0.0f,
                                       oneDecimal.withLabel ("dB"), tavi::decibelsFromText));
    params.push_back (tavi::makeSwitch (ParameterID { "bypass", 0 }, "Bypass", false));

    return { params.begin(), params.end() };
}

float rawOr (const std::atomic<float>* handle, float fallback) noexcept
{
    return handle != nullptr ? handle->load (std::memory_order_relaxed) : fallback;
}

// Largest magnitude of samples 0..numSamples-1 of the first numChannels channels; a
// non-finite sample counts as silence.
float peakOf (const juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    if (buffer.hasBeenCleared())
        return 0.0f;
    float peak = 0.0f;
    for (int ch = 0; ch < numChannels; ++ch)
        peak = std::max (peak, tavi::finitePeak (buffer.getReadPointer (ch), numSamples));
    return peak;
}

// A recursive state that went non-finite would stay so for good: it starts again from 0.
void resetIfNotFinite (float& state) noexcept
{
    if (! tavi::isFinite (state))
        state = 0.0f;
}

// Block-rate peak envelope: fast attack, slow release.
void followEnvelope (float& envelope, float peak, int numSamples, double sampleRate,
                     double attackSeconds, double releaseSeconds) noexcept
{
    const float attack = std::exp (static_cast<float> (-numSamples / (attackSeconds * sampleRate)));
    const float release = std::exp (static_cast<float> (-numSamples / (releaseSeconds * sampleRate)));
    const float coefficient = peak > envelope ? attack : release;
    envelope += (peak - envelope) * (1.0f - coefficient);
}

float onePoleCoefficient (float cornerHz, double sampleRate) noexcept
{
    return 1.0f - std::exp (-juce::MathConstants<float>::twoPi * cornerHz
                            / static_cast<float> (sampleRate));
}

// What n samples of silence leave of a one-pole low-pass's state: (1 - c)^n.
float restFactor (float coefficient, int n) noexcept
{
    return static_cast<float> (std::pow (1.0 - static_cast<double> (coefficient), n));
}

constexpr float kInputThreshold = 0.00079f;
constexpr double kInputOnSeconds = 0.3;
constexpr double kInputOffSeconds = 1.5;
constexpr float kSourceLowPassHz = 16000.0f;
} // namespace

//==============================================================================
TaviSumProcessor::TaviSumProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "TaviSum", makeSumLayout())
{
    typeParam = apvts.getRawParameterValue ("type");
    characterParam = apvts.getRawParameterValue ("character");
    decayParam = apvts.getRawParameterValue ("decay");
    dampingParam = apvts.getRawParameterValue ("damping");
    widthParam = apvts.getRawParameterValue ("width");
    fullnessParam = apvts.getRawParameterValue ("fullness");
    maxPreDelayParam = apvts.getRawParameterValue ("maxpredelay");
    lowCutParam = apvts.getRawParameterValue ("lowcut");
    highCutParam = apvts.getRawParameterValue ("highcut");
    wetParam = apvts.getRawParameterValue ("wet");
    bypassParam = apvts.getRawParameterValue ("bypass");

    setLatencySamples (1024);
}

TaviSumProcessor::~TaviSumProcessor() = default;

const juce::String TaviSumProcessor::getName() const { return "Tavi Sum"; }

void TaviSumProcessor::prepareToPlay (double sampleRate, int maximumBlock)
{
    // The module's bus mapping is made here, before any block, never by the audio thread's
    // first read.
    audiobridge::mapBus();

    readLagSamples = 2 * maximumBlock;
    currentSampleRate = sampleRate;
    setLatencySamples (2 * maximumBlock);

    slotBuffer.setSize (2, maximumBlock);
    sumBuffer.setSize (2, maximumBlock);

    reverb.prepare (sampleRate, maximumBlock);

    for (auto& source : sourceSmoothing)
        source[0] = source[1] = 0.0f;
    for (auto& source : sourceDelayMs)
        source[0] = source[1] = 0.0f;
    lowCutState[0] = lowCutState[1] = 0.0f;
    inputEnvelope = 0.0f;
    inputActiveSamples = 0;
    inputSilentSamples = 0;
    inputDetected.store (false, std::memory_order_relaxed);
}

void TaviSumProcessor::releaseResources() {}

void TaviSumProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, false);
}

// The host's own bypass acts as the Sum's "bypass" does, in time: the sources are still read and
// the reverb keeps running while the output fades to silence over one block; on release the
// running tail fades back in over one block. The Sum's own input never reaches its output.
void TaviSumProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, true);
}

void TaviSumProcessor::renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    if (numSamples == 0)
        return;

    detectOwnInput (buffer, numSamples);

    if (buffer.getNumChannels() < 2)
    {
        buffer.clear();
        return;
    }

    // At most the prepared block. Before the first prepareToPlay the scratch buffers have no
    // channels, n is 0 and none of their channel pointers is taken.
    const int n = std::min ({ sumBuffer.getNumSamples(), slotBuffer.getNumSamples(), numSamples });
    const int64_t position = readPosition();
    // A largest pre-delay that is no number counts as missing: it would make every source's
    // pre-delay, and the read positions taken from it, undefined.
    float maxPreDelayMs = rawOr (maxPreDelayParam, 80.0f);
    if (! std::isfinite (maxPreDelayMs))
        maxPreDelayMs = 80.0f;

    sumBuffer.clear();

    if (position >= 0)
        collectSources (position, n, maxPreDelayMs);
    else
        restSourceFilters (n);

    applyCutFilters (n, rawOr (lowCutParam, 100.0f), rawOr (highCutParam, 16000.0f));

    float target = 0.0f;
    if (! hostBypassed && rawOr (bypassParam, 0.0f) <= 0.5f)
    {
        const float wetDb = rawOr (wetParam, 0.0f);
        target = wetDb <= -100.0f ? 0.0f : std::pow (10.0f, wetDb / 20.0f);
    }

    if (n > 0)
    {
        auto* sumL = sumBuffer.getWritePointer (0);
        auto* sumR = sumBuffer.getWritePointer (1);

        reverb.setParameters (rawOr (typeParam, 2.0f), rawOr (characterParam, 0.0f),
                              rawOr (decayParam, 0.5f), rawOr (dampingParam, 0.5f),
                              rawOr (widthParam, 1.0f), rawOr (fullnessParam, 1.0f));
        reverb.process (sumL, sumR, n);

        const float step = (target - outputGain) / static_cast<float> (n);
        for (int i = 0; i < n; ++i)
        {
            const float g = outputGain + static_cast<float> (i) * step;
            sumL[i] *= g;
            sumR[i] *= g;
        }

        // The gain can still overflow an absurdly loud, finite reverb output: such a block
        // leaves silent rather than non-finite.
        if (! (tavi::allFinite (sumL, n) && tavi::allFinite (sumR, n)))
            sumBuffer.clear();

        buffer.copyFrom (0, 0, sumBuffer, 0, 0, n);
        buffer.copyFrom (1, 0, sumBuffer, 1, 0, n);
    }
    outputGain = target;

    if (n < numSamples)
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            buffer.clear (ch, n, numSamples - n);

    meterOutput (buffer, numSamples);
}

void TaviSumProcessor::detectOwnInput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float peak = peakOf (buffer, buffer.getNumChannels(), numSamples);
    followEnvelope (inputEnvelope, peak, numSamples, currentSampleRate, 0.01, 0.5);

    if (inputEnvelope > kInputThreshold)
    {
        inputActiveSamples += numSamples;
        inputSilentSamples = 0;
        if (inputActiveSamples > static_cast<int64_t> (kInputOnSeconds * currentSampleRate))
            inputDetected.store (true, std::memory_order_relaxed);
    }
    else
    {
        inputSilentSamples += numSamples;
        inputActiveSamples = 0;
        if (inputSilentSamples > static_cast<int64_t> (kInputOffSeconds * currentSampleRate))
            inputDetected.store (false, std::memory_order_relaxed);
    }
}

int64_t TaviSumProcessor::readPosition() noexcept
{
    auto* head = getPlayHead();
    if (head == nullptr)
        return -1;
    const auto info = head->getPosition();
    if (! info.hasValue() || ! info->getIsPlaying())
        return -1;
    const auto time = info->getTimeInSamples();
    if (! time.hasValue() || *time < 0)
        return -1;
    return *time - readLagSamples;
}

// Nothing is read in this block: every source is silent in it.
void TaviSumProcessor::restSourceFilters (int n) noexcept
{
    const float rest = restFactor (onePoleCoefficient (kSourceLowPassHz, currentSampleRate), n);
    for (auto& source : sourceSmoothing)
    {
        source[0] *= rest;
        source[1] *= rest;
    }
}

void TaviSumProcessor::collectSources (int64_t position, int n, float maxPreDelayMs) noexcept
{
    // The bus is written by other processes and is not trusted. A NaN or an infinity read from it
    // never leaves a source filter's state again, so the states after the reads tell whether the
    // block held any; only then does the collection run once more from the block's start, with
    // every read cleaned of them (they count as silence). Clean blocks pay nothing for it.
    float smoothingBefore[kNumSources][2], delaysBefore[kNumSources][2];
    std::copy (&sourceSmoothing[0][0], &sourceSmoothing[0][0] + 2 * kNumSources, &smoothingBefore[0][0]);
    std::copy (&sourceDelayMs[0][0], &sourceDelayMs[0][0] + 2 * kNumSources, &delaysBefore[0][0]);

    if (readSources (position, n, maxPreDelayMs, false))
        return;

    std::copy (&smoothingBefore[0][0], &smoothingBefore[0][0] + 2 * kNumSources, &sourceSmoothing[0][0]);
    std::copy (&delaysBefore[0][0], &delaysBefore[0][0] + 2 * kNumSources, &sourceDelayMs[0][0]);
    sumBuffer.clear();
    readSources (position, n, maxPreDelayMs, true);
}

// Reads and sums every source; false, at once, when a source filter's state went non-finite
// while the reads are not cleaned.
bool TaviSumProcessor::readSources (int64_t position, int n, float maxPreDelayMs, bool cleanReads) noexcept
{
    const float c = onePoleCoefficient (kSourceLowPassHz, currentSampleRate);
    // A source that is not read in this block (slot free, read refused) is silent in it: its
    // low-pass comes to rest as it would on n samples of silence, so that the last sound of an
    // earlier read never reaches the reverb when the source is read again.
    const float rest = restFactor (c, n);
    // Without samples to read (before prepareToPlay) the pointers stay null: the reads then
    // fail and only the pre-delays move.
    float* sumL = nullptr;
    float* sumR = nullptr;
    float* slotL = nullptr;
    float* slotR = nullptr;
    if (n > 0)
    {
        sumL = sumBuffer.getWritePointer (0);
        sumR = sumBuffer.getWritePointer (1);
        slotL = slotBuffer.getWritePointer (0);
        slotR = slotBuffer.getWritePointer (1);
    }

    // The bus keeps a slot's last kRingLength samples. At high sample rates a long pre-delay
    // reaches further back than that, and the source would fall silent: each ear's delay is held
    // to what the ring still holds behind any block up to the prepared length, whether the host
    // runs the Send before or after the Sum. The limit depends on the preparation only, never on
    // this block's length: a source held at it reads on without a skip or a repeat whatever the
    // lengths of the host's blocks, or of the parts a block is split into at a parameter change
    // while the Send published it whole.
    const int preparedBlock = std::min (sumBuffer.getNumSamples(), slotBuffer.getNumSamples());
    const auto longestDelay = std::max<int64_t> (0, audiobridge::kRingLength - readLagSamples - preparedBlock);

    for (int slot = 0; slot < kNumSources; ++slot)
    {
        auto& smoothing = sourceSmoothing[slot];
        float values[3] = { 0.0f, 0.0f, 0.0f };
        if (! audiobridge::getSlotInfo (slot, nullptr, values, 3))
        {
            smoothing[0] *= rest;
            smoothing[1] *= rest;
            continue;
        }

        const float distance = values[0];
        const float tiltPosition = values[1];
        const float tilt = values[2];

        const auto targets = tavisum::targetEarDelays (distance, tilt, maxPreDelayMs);
        auto& delay = sourceDelayMs[slot];
        delay[0] = tavisum::smoothPreDelay (delay[0], targets.left);
        delay[1] = tavisum::smoothPreDelay (delay[1], targets.right);
        resetIfNotFinite (delay[0]); // lround takes only numbers
        resetIfNotFinite (delay[1]);

        const auto delayL = std::min (longestDelay, static_cast<int64_t> (std::lround (delay[0] * 0.001 * currentSampleRate)));
        const auto delayR = std::min (longestDelay, static_cast<int64_t> (std::lround (delay[1] * 0.001 * currentSampleRate)));

        const auto gains = tavisum::balanceGains (tiltPosition);

        if (! audiobridge::readSlot (slot, slotL, slotR, n, position - delayL))
        {
            smoothing[0] *= rest;
            smoothing[1] *= rest;
            continue;
        }
        if (cleanReads)
            tavi::zeroNonFinite (slotL, n); // a non-finite sample read from the bus counts as silence

        float s = smoothing[0];
        for (int i = 0; i < n; ++i)
        {
            s += (slotL[i] - s) * c;
            sumL[i] += gains.left * s;
        }
        smoothing[0] = s;
        if (! tavi::isFinite (s) && ! cleanReads)
            return false;
        resetIfNotFinite (smoothing[0]);

        // The left read's right channel serves when both ears have the same delay.
        if (delayR != delayL && ! audiobridge::readSlot (slot, slotL, slotR, n, position - delayR))
        {
            smoothing[1] *= rest;
            continue;
        }
        if (cleanReads)
            tavi::zeroNonFinite (slotR, n);

        s = smoothing[1];
        for (int i = 0; i < n; ++i)
        {
            s += (slotR[i] - s) * c;
            sumR[i] += gains.right * s;
        }
        smoothing[1] = s;
        if (! tavi::isFinite (s) && ! cleanReads)
            return false;
        resetIfNotFinite (smoothing[1]);
    }
    return true;
}

void TaviSumProcessor::applyCutFilters (int n, float lowCutHz, float highCutHz) noexcept
{
    if (n <= 0)
        return;

    const float lowC = onePoleCoefficient (lowCutHz, currentSampleRate);
    const float highC = onePoleCoefficient (highCutHz, currentSampleRate);

    for (int ch = 0; ch < 2; ++ch)
    {
        auto* x = sumBuffer.getWritePointer (ch);
        float low = lowCutState[ch];
        float high = highCutState[ch];
        for (int i = 0; i < n; ++i)
        {
            low += (x[i] - low) * lowC;
            const float cut = x[i] - low;
            high += (cut - high) * highC;
            x[i] = high;
        }
        lowCutState[ch] = low;
        highCutState[ch] = high;
        resetIfNotFinite (lowCutState[ch]);
        resetIfNotFinite (highCutState[ch]);
    }
}

void TaviSumProcessor::meterOutput (const juce::AudioBuffer<float>& buffer, int numSamples) noexcept
{
    const float peak = peakOf (buffer, 2, numSamples);
    followEnvelope (outputEnvelope, peak, numSamples, currentSampleRate, 0.005, 0.4);
    const float db = outputEnvelope > 0.0f
                         ? std::max (-100.0f, 20.0f * std::log10 (outputEnvelope))
                         : -100.0f;
    outputLevelDb.store (db, std::memory_order_relaxed);
}

//==============================================================================
double TaviSumProcessor::getTailLengthSeconds() const { return 10.0; }
bool TaviSumProcessor::acceptsMidi() const { return false; }
bool TaviSumProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* TaviSumProcessor::createEditor()
{
    return new TaviSumAudioProcessorEditor (*this);
}

bool TaviSumProcessor::hasEditor() const { return true; }

int TaviSumProcessor::getNumPrograms() { return 1; }
int TaviSumProcessor::getCurrentProgram() { return 0; }
void TaviSumProcessor::setCurrentProgram (int) {}
const juce::String TaviSumProcessor::getProgramName (int) { return {}; }
void TaviSumProcessor::changeProgramName (int, const juce::String&) {}

void TaviSumProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    tavi::keepFiniteParameterValues (state, apvts, true);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TaviSumProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml != nullptr && xml->hasTagName (apvts.state.getType()))
    {
        auto tree = juce::ValueTree::fromXml (*xml);
        tavi::keepFiniteParameterValues (tree, apvts, false);
        apvts.replaceState (tree);
    }
}

bool TaviSumProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainInputChannelSet() == juce::AudioChannelSet::stereo()
        && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}

// The entry that both format wrappers call to create the plug-in.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TaviSumProcessor();
}

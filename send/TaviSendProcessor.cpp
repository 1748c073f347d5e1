#include "TaviSendProcessor.h"

#include "AudioBridge.h"
#include "FiniteSamples.h"
#include "TaviRecommendations.h"
#include "TaviParameterState.h"
#include "TaviSendEditor.h"
#include "TaviValueText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
constexpr float kTwoPi = 6.28318548f;
constexpr double kFallbackSampleRate = 48000.0;
constexpr float kToneActivityDb = 0.05f;

// Whole number with ties to the even neighbour (the framework's roundToInt on a double).
juce::String wholeNumber (float value)
{
    return juce::String (juce::roundToInt (static_cast<double> (value)));
}

float levelDb (float envelope) noexcept
{
    if (envelope > 0.0f)
    {
        const float db = 20.0f * std::log10 (envelope);
        if (db > -100.0f)
            return db;
    }
    return -100.0f;
}

// One-pole smoothing coefficient for a block of n samples and a time constant in seconds;
// the exponent is formed in double precision and the exponential taken in single precision.
float blockCoefficient (int numSamples, double timeConstant, double sampleRate) noexcept
{
    const auto exponent = static_cast<float> (-static_cast<double> (numSamples) / (timeConstant * sampleRate));
    return 1.0f - std::exp (exponent);
}

float readParam (const std::atomic<float>* handle, float fallback) noexcept
{
    return handle != nullptr ? handle->load (std::memory_order_relaxed) : fallback;
}

bool readSwitch (const std::atomic<float>* handle) noexcept
{
    return readParam (handle, 0.0f) > 0.5f;
}

// The tone designs work in double precision throughout: in single precision the cosine of a low
// corner at a high sample rate rounds to (or next to) 1, which puts a low band's poles on the unit
// circle (a shelf at 30 Hz from 352.8 kHz on, a high-pass at 31 Hz from 705.6 kHz on).
double designFrequency (float frequency, double fs) noexcept
{
    const auto f = static_cast<double> (frequency);
    return f < 20.0 ? 20.0 : std::min (f, 0.45 * fs);
}

BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2) noexcept
{
    return { b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0 };
}

struct DesignAngle
{
    double sn, cs;
};

DesignAngle designAngle (float frequency, double fs) noexcept
{
    const double w = designFrequency (frequency, fs) * juce::MathConstants<double>::twoPi / fs;
    return { std::sin (w), std::cos (w) };
}

// Amplitude of a shelf or bell, 10^(gain/40).
double shelfAmplitude (float gainDb) noexcept { return std::pow (10.0, static_cast<double> (gainDb) / 40.0); }

bool toneGainActive (float gainDb) noexcept { return std::abs (gainDb) >= kToneActivityDb; }

// Runs the band on the pair of samples k of a block, on the coefficients of that sample. The
// samples pass the bands in double precision: through a low band at a high sample rate the
// rounding of a single-precision state comes back amplified (for a 30 Hz shelf at 768 kHz
// its noise lies only about 44 dB below the signal).
inline void stepBand (ToneBand& band, double& left, double& right, int k) noexcept
{
    const auto c = band.rampedCoefficients (k);

    double* s = band.state;
    const double xl = left;
    const double yl = c.b0 * xl + s[0];
    s[0] = c.b1 * xl - c.a1 * yl + s[2];
    s[2] = c.b2 * xl - c.a2 * yl;
    left = yl;

    const double xr = right;
    const double yr = c.b0 * xr + s[1];
    s[1] = c.b1 * xr - c.a1 * yr + s[3];
    s[3] = c.b2 * xr - c.a2 * yr;
    right = yr;
}

void setIncrements (ToneBand& band, const BiquadCoefficients& target, double inverseN) noexcept
{
    const auto& c = band.coefficients;
    band.increments[0] = (target.b0 - c.b0) * inverseN;
    band.increments[1] = (target.b1 - c.b1) * inverseN;
    band.increments[2] = (target.b2 - c.b2) * inverseN;
    band.increments[3] = (target.a1 - c.a1) * inverseN;
    band.increments[4] = (target.a2 - c.a2) * inverseN;
}

void applyRamp (float* samples, int n, float from, float to) noexcept
{
    const float step = (to - from) / static_cast<float> (n);
    for (int k = 0; k < n; ++k)
        samples[k] *= from + static_cast<float> (k) * step;
}

juce::AudioProcessorValueTreeState::ParameterLayout makeSendLayout()
{
    using juce::AudioParameterFloatAttributes;
    using juce::NormalisableRange;
    using juce::ParameterID;
    using P = TaviSendProcessor;

    auto withText = [] (auto function) { return AudioParameterFloatAttributes().withStringFromValueFunction (function); };
    auto range = [] (float start, float end, float step, float skew) { return NormalisableRange<float> (start, end, step, skew); };

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    params.push_back (tavi::makeFloat (ParameterID { "distance", 0 }, "Distance", range (0.0f, 100.0f, 0.1f, 1.0f), 20.0f,
                                       withText (P::distanceValueText), P::distanceFromText));
    params.push_back (tavi::makeFloat (ParameterID { "send", 0 }, "Send", range (-60.0f, 6.0f, 0.1f, 1.0f), 0.0f,
                                       withText (tavi::stepDecimalsText (1)).withLabel ("dB"), tavi::decibelsFromText));
    params.push_back (tavi::makeFloat (ParameterID { "tilt", 0 }, "Tilt L/R", range (-100.0f, 100.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::tiltValueText), P::tiltFromText));
    params.push_back (tavi::makeSwitch (ParameterID { "bypass", 0 }, "Bypass", false));
    params.push_back (tavi::makeFloat (ParameterID { "gate", 0 }, "Gate", range (-60.0f, 6.0f, 0.1f, 1.0f), -60.0f,
                                       withText (P::gateValueText), P::gateFromText));
    params.push_back (tavi::makeFloat (ParameterID { "lowdamp", 0 }, "Low Damp", range (0.0f, 100.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::lowDampValueText), P::dampFromText));
    params.push_back (tavi::makeFloat (ParameterID { "highdamp", 0 }, "High Damp", range (0.0f, 100.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::highDampValueText), P::dampFromText));
    params.push_back (tavi::makeFloat (ParameterID { "lowfreq", 0 }, "Low Frequency", range (30.0f, 800.0f, 1.0f, 0.35f), 120.0f,
                                       withText (P::frequencyValueText), tavi::frequencyFromText));
    params.push_back (tavi::makeFloat (ParameterID { "lowgain", 0 }, "Low Shelf", range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::gainValueText), P::gainFromText));
    params.push_back (tavi::makeFloat (ParameterID { "midfreq", 0 }, "Mid Frequency", range (120.0f, 8000.0f, 1.0f, 0.3f), 1200.0f,
                                       withText (P::frequencyValueText), tavi::frequencyFromText));
    params.push_back (tavi::makeFloat (ParameterID { "midgain", 0 }, "Mid Boost/Cut", range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::gainValueText), P::gainFromText));
    params.push_back (tavi::makeFloat (ParameterID { "highfreq", 0 }, "High Frequency", range (1500.0f, 20000.0f, 1.0f, 0.35f), 8000.0f,
                                       withText (P::frequencyValueText), tavi::frequencyFromText));
    params.push_back (tavi::makeFloat (ParameterID { "highgain", 0 }, "High Shelf", range (-12.0f, 12.0f, 0.1f, 1.0f), 0.0f,
                                       withText (P::gainValueText), P::gainFromText));
    params.push_back (tavi::makeSwitch (ParameterID { "tonecut", 0 }, "Shelf/Cut Mode", false));
    params.push_back (tavi::makeSwitch (ParameterID { "autofollow", 0 }, "Auto Follow", false));

    return { std::make_move_iterator (params.begin()), std::make_move_iterator (params.end()) };
}

// Parameters added after the first release, with the defaults that older states load with.
struct MigratedParameter
{
    const char* id;
    float defaultValue;
};

constexpr MigratedParameter kMigratedParameters[] = {
    { "lowdamp", 0.0f },   { "highdamp", 0.0f }, { "lowfreq", 120.0f },  { "lowgain", 0.0f },
    { "midfreq", 1200.0f }, { "midgain", 0.0f },  { "highfreq", 8000.0f }, { "highgain", 0.0f },
    { "tonecut", 0.0f },   { "autofollow", 0.0f },
};
} // namespace

//==============================================================================
TaviSendProcessor::TaviSendProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      apvts (*this, nullptr, "TaviSend", makeSendLayout())
{
    distanceParam = apvts.getRawParameterValue ("distance");
    sendParam = apvts.getRawParameterValue ("send");
    tiltParam = apvts.getRawParameterValue ("tilt");
    bypassParam = apvts.getRawParameterValue ("bypass");
    gateParam = apvts.getRawParameterValue ("gate");
    lowDampParam = apvts.getRawParameterValue ("lowdamp");
    highDampParam = apvts.getRawParameterValue ("highdamp");
    lowFreqParam = apvts.getRawParameterValue ("lowfreq");
    lowGainParam = apvts.getRawParameterValue ("lowgain");
    midFreqParam = apvts.getRawParameterValue ("midfreq");
    midGainParam = apvts.getRawParameterValue ("midgain");
    highFreqParam = apvts.getRawParameterValue ("highfreq");
    highGainParam = apvts.getRawParameterValue ("highgain");
    toneCutParam = apvts.getRawParameterValue ("tonecut");
    autoFollowParam = apvts.getRawParameterValue ("autofollow");

    // The slot stays with this instance for its whole life; without one it never retries.
    bridgeSlot = audiobridge::claimSlot();

    setLatencySamples (1024);
}

TaviSendProcessor::~TaviSendProcessor()
{
    audiobridge::releaseSlot (bridgeSlot);
}

const juce::String TaviSendProcessor::getName() const { return "Tavi Send"; }

void TaviSendProcessor::releaseResources() {}

double TaviSendProcessor::getTailLengthSeconds() const { return 0.0; }
bool TaviSendProcessor::acceptsMidi() const { return false; }
bool TaviSendProcessor::producesMidi() const { return false; }

juce::AudioProcessorEditor* TaviSendProcessor::createEditor()
{
    return new TaviSendAudioProcessorEditor (*this);
}

bool TaviSendProcessor::hasEditor() const { return true; }

int TaviSendProcessor::getNumPrograms() { return 1; }
int TaviSendProcessor::getCurrentProgram() { return 0; }
void TaviSendProcessor::setCurrentProgram (int) {}
const juce::String TaviSendProcessor::getProgramName (int) { return {}; }
void TaviSendProcessor::changeProgramName (int, const juce::String&) {}

bool TaviSendProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    if (layouts.inputBuses.isEmpty() || layouts.outputBuses.isEmpty())
        return false;

    const auto input = layouts.getMainInputChannelSet();
    return input == layouts.getMainOutputChannelSet()
        && (input == juce::AudioChannelSet::stereo() || input == juce::AudioChannelSet::mono());
}

//==============================================================================
void TaviSendProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    tavi::keepFiniteParameterValues (state, apvts, true);
    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TaviSendProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->hasTagName (apvts.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);

    // States saved before the damping and tone parameters existed load them at their defaults
    // rather than at whatever this instance held.
    for (const auto& migrated : kMigratedParameters)
    {
        const juce::String id (migrated.id);
        bool present = false;
        for (const auto& child : tree)
        {
            if (child.getProperty ("id").toString() == id)
            {
                present = true;
                break;
            }
        }

        if (! present)
        {
            juce::ValueTree param ("PARAM");
            param.setProperty ("id", id, nullptr);
            param.setProperty ("value", migrated.defaultValue, nullptr);
            tree.appendChild (param, nullptr);
        }
    }

    tavi::keepFiniteParameterValues (tree, apvts, false);
    apvts.replaceState (tree);
}

//==============================================================================
juce::String TaviSendProcessor::distanceValueText (float value, int)
{
    return wholeNumber (value) + " %";
}

juce::String TaviSendProcessor::tiltValueText (float value, int)
{
    if (std::abs (value) < 0.05f)
        return "Center";
    return wholeNumber (std::abs (value)) + (value < 0.0f ? " L" : " R");
}

juce::String TaviSendProcessor::gateValueText (float value, int)
{
    if (value <= -59.95f)
        return "Off";
    return tavi::decimalText (value, 1) + " dB";
}

juce::String TaviSendProcessor::lowDampValueText (float value, int)
{
    if (value < 0.05f)
        return "Off";
    return wholeNumber (value) + " %";
}

juce::String TaviSendProcessor::highDampValueText (float value, int maximumLength)
{
    return lowDampValueText (value, maximumLength);
}

juce::String TaviSendProcessor::frequencyValueText (float value, int)
{
    if (value >= 1000.0f)
    {
        const float k = value * 0.001f;
        return tavi::decimalText (k, value < 10000.0f ? 2 : 1) + " kHz";
    }
    return wholeNumber (value) + " Hz";
}

juce::String TaviSendProcessor::gainValueText (float value, int)
{
    if (std::abs (value) < 0.05f)
        return "Flat";
    return (value > 0.0f ? "+" : "") + tavi::decimalText (value, 1) + " dB";
}

//==============================================================================
namespace
{
// The damping amounts show "0 %" and the tilt "0 L" or "0 R" for values under half a unit but
// not off or centred: such a zero names the smallest step on that side.
constexpr float kSmallestStep = 0.1f;

// Reads the word for the off or centre position, a bare number (the value itself), or a
// number of at least 0 with one of the units, whose factor gives the side.
std::optional<float> readAmount (const juce::String& text, const char* restWord, std::initializer_list<tavi::Unit> units)
{
    if (tavi::isWord (text, restWord))
        return 0.0f;
    const auto typed = tavi::readTypedNumber (text);
    if (! typed)
        return std::nullopt;
    const auto amount = static_cast<float> (typed->number);
    if (typed->unit.isEmpty())
        return amount;
    if (amount < 0.0f)
        return std::nullopt;
    for (const auto& unit : units)
        if (typed->unit.equalsIgnoreCase (unit.name))
            return static_cast<float> (unit.factor) * (amount == 0.0f ? kSmallestStep : amount);
    return std::nullopt;
}
} // namespace

std::optional<float> TaviSendProcessor::distanceFromText (const juce::String& text)
{
    return tavi::numberFromText (text, { { "%", 1.0 } });
}

std::optional<float> TaviSendProcessor::tiltFromText (const juce::String& text)
{
    return readAmount (text, "Center", { { "L", -1.0 }, { "R", 1.0 } });
}

std::optional<float> TaviSendProcessor::gateFromText (const juce::String& text)
{
    if (tavi::isWord (text, "Off"))
        return -60.0f;
    return tavi::decibelsFromText (text);
}

std::optional<float> TaviSendProcessor::dampFromText (const juce::String& text)
{
    return readAmount (text, "Off", { { "%", 1.0 } });
}

std::optional<float> TaviSendProcessor::gainFromText (const juce::String& text)
{
    if (tavi::isWord (text, "Flat"))
        return 0.0f;
    return tavi::decibelsFromText (text);
}

//==============================================================================
BiquadCoefficients TaviSendProcessor::makeLowShelf (float frequency, float gainDb, double sampleRate)
{
    const auto [sn, cs] = designAngle (frequency, sampleRate);
    const double A = shelfAmplitude (gainDb);
    const double twoSqrtAAlpha = sn * std::sqrt (2.0) * std::sqrt (A); // shelf slope 1

    return normalise (A * ((A + 1.0) - (A - 1.0) * cs + twoSqrtAAlpha),
                      2.0 * A * ((A - 1.0) - (A + 1.0) * cs),
                      A * ((A + 1.0) - (A - 1.0) * cs - twoSqrtAAlpha),
                      (A + 1.0) + (A - 1.0) * cs + twoSqrtAAlpha,
                      -2.0 * ((A - 1.0) + (A + 1.0) * cs),
                      (A + 1.0) + (A - 1.0) * cs - twoSqrtAAlpha);
}

BiquadCoefficients TaviSendProcessor::makeHighShelf (float frequency, float gainDb, double sampleRate)
{
    const auto [sn, cs] = designAngle (frequency, sampleRate);
    const double A = shelfAmplitude (gainDb);
    const double twoSqrtAAlpha = sn * std::sqrt (2.0) * std::sqrt (A); // shelf slope 1

    return normalise (A * ((A + 1.0) + (A - 1.0) * cs + twoSqrtAAlpha),
                      -2.0 * A * ((A - 1.0) + (A + 1.0) * cs),
                      A * ((A + 1.0) + (A - 1.0) * cs - twoSqrtAAlpha),
                      (A + 1.0) - (A - 1.0) * cs + twoSqrtAAlpha,
                      2.0 * ((A - 1.0) - (A + 1.0) * cs),
                      (A + 1.0) - (A - 1.0) * cs - twoSqrtAAlpha);
}

BiquadCoefficients TaviSendProcessor::makePeak (float frequency, float gainDb, double sampleRate)
{
    const auto [sn, cs] = designAngle (frequency, sampleRate);
    const double A = shelfAmplitude (gainDb);
    const double alpha = sn / 1.7; // Q 0.85

    return normalise (1.0 + alpha * A, -2.0 * cs, 1.0 - alpha * A,
                      1.0 + alpha / A, -2.0 * cs, 1.0 - alpha / A);
}

BiquadCoefficients TaviSendProcessor::makeCut (float frequency, bool highPass, double sampleRate)
{
    const auto [sn, cs] = designAngle (frequency, sampleRate);
    const double alpha = sn / std::sqrt (2.0); // Butterworth, Q 1/sqrt 2

    if (highPass)
        return normalise ((1.0 + cs) / 2.0, -(1.0 + cs), (1.0 + cs) / 2.0,
                          1.0 + alpha, -2.0 * cs, 1.0 - alpha);

    return normalise ((1.0 - cs) / 2.0, 1.0 - cs, (1.0 - cs) / 2.0,
                      1.0 + alpha, -2.0 * cs, 1.0 - alpha);
}

//==============================================================================
void TaviSendProcessor::prepareToPlay (double, int maximumExpectedSamplesPerBlock)
{
    const int blockSize = std::max (0, maximumExpectedSamplesPerBlock);

    dryDelaySamples = 2 * blockSize;
    dryDelayL.assign (static_cast<size_t> (dryDelaySamples + 8), 0.0f);
    dryDelayR.assign (static_cast<size_t> (dryDelaySamples + 8), 0.0f);
    dryDelayWritePos = 0;

    setLatencySamples (dryDelaySamples);

    if (feedBuffer.getNumChannels() != 2 || feedBuffer.getNumSamples() != blockSize)
        feedBuffer.setSize (2, blockSize);

    lowBand.reset();
    midBand.reset();
    highBand.reset();
    lowDampState[0] = lowDampState[1] = 0.0f;
    highDampState[0] = highDampState[1] = 0.0f;
    lowDampActive = highDampActive = false;
}

namespace
{
// One damping filter on both feed channels: a one-pole low-pass with its corner at fc, whose
// output replaces the signal (high damp) or is taken away from it (low damp).
enum class DampKind { lowCut, highCut };

void runOnePoleDamping (float* const channels[2], float state[2], int n, float fs, float fc, DampKind kind) noexcept
{
    const float a = std::exp (fc * (-kTwoPi) / fs);
    const float k = 1.0f - a;
    for (int ch = 0; ch < 2; ++ch)
    {
        float s = state[ch];
        float* v = channels[ch];
        for (int i = 0; i < n; ++i)
        {
            s = s + (v[i] - s) * k;
            v[i] = kind == DampKind::lowCut ? v[i] - s : s;
        }
        state[ch] = s;
    }
}

// Runs a damping filter while its amount (0 to 1) is on; switching it off clears its state at
// once. Low damp: 20 Hz near 0 %, 100 Hz at 50 %, 500 Hz at 100 %; high damp: 18 kHz near 0 %,
// about 5.2 kHz at 50 %, 1.5 kHz at 100 %.
void dampStage (float* const channels[2], float state[2], bool& active, int n, float fs, float amount,
                DampKind kind) noexcept
{
    if (amount > 0.0005f)
    {
        const float fc = kind == DampKind::lowCut ? 20.0f * std::pow (25.0f, std::min (amount, 1.0f))
                                                  : 18000.0f * std::pow (0.0833333358f, std::min (amount, 1.0f));
        runOnePoleDamping (channels, state, n, fs, fc, kind);
        active = true;
    }
    else if (active)
    {
        state[0] = state[1] = 0.0f;
        active = false;
    }
}
} // namespace

void TaviSendProcessor::runDamping (float* left, float* right, int n, double sr, float x, float y) noexcept
{
    const auto fs = static_cast<float> (sr);
    float* const channels[2] = { left, right };

    dampStage (channels, lowDampState, lowDampActive, n, fs, x, DampKind::lowCut);
    dampStage (channels, highDampState, highDampActive, n, fs, y, DampKind::highCut);
}

void TaviSendProcessor::runTone (float* left, float* right, int n, double sr, const float tone[6], bool cutMode) noexcept
{
    const float lowFreq = tone[0], lowGain = tone[1], midFreq = tone[2], midGain = tone[3],
                highFreq = tone[4], highGain = tone[5];

    const bool lowActive = cutMode || toneGainActive (lowGain);
    const bool midActive = toneGainActive (midGain);
    const bool highActive = cutMode || toneGainActive (highGain);

    BiquadCoefficients lowTarget, midTarget, highTarget;
    if (lowActive)
        lowTarget = cutMode ? makeCut (lowFreq, true, sr) : makeLowShelf (lowFreq, lowGain, sr);
    if (midActive)
        midTarget = makePeak (midFreq, midGain, sr);
    if (highActive)
        highTarget = cutMode ? makeCut (highFreq, false, sr) : makeHighShelf (highFreq, highGain, sr);

    const bool lowRuns = lowActive || lowBand.active;
    const bool midRuns = midActive || midBand.active;
    const bool highRuns = highActive || highBand.active;

    const double inverseN = 1.0 / static_cast<double> (n);
    if (lowRuns)
        setIncrements (lowBand, lowTarget, inverseN);
    if (midRuns)
        setIncrements (midBand, midTarget, inverseN);
    if (highRuns)
        setIncrements (highBand, highTarget, inverseN);

    if (lowRuns || midRuns || highRuns)
    {
        for (int k = 0; k < n; ++k)
        {
            double l = left[k], r = right[k];
            if (lowRuns)
                stepBand (lowBand, l, r, k);
            if (midRuns)
                stepBand (midBand, l, r, k);
            if (highRuns)
                stepBand (highBand, l, r, k);
            left[k] = static_cast<float> (l);
            right[k] = static_cast<float> (r);
        }

        // Finite but absurdly loud input can drive the bands beyond the range of the feed's
        // samples while their double states stay finite: all of them then start again.
        if (! (tavi::allFinite (left, n) && tavi::allFinite (right, n)))
        {
            lowBand.reset();
            midBand.reset();
            highBand.reset();
            return;
        }
    }

    // Each band that ran ends the block on its target.
    if (lowRuns)
        lowBand.coefficients = lowTarget;
    if (midRuns)
        midBand.coefficients = midTarget;
    if (highRuns)
        highBand.coefficients = highTarget;

    // A band switched off has glided to the identity; it starts from scratch next time.
    if (! lowActive)
        lowBand.reset();
    if (! midActive)
        midBand.reset();
    if (! highActive)
        highBand.reset();
    lowBand.active = lowActive;
    midBand.active = midActive;
    highBand.active = highActive;
}

// Finite but absurdly loud input can still overflow a filter; a state that went non-finite would
// stay so for good, so that filter starts again from scratch.
void TaviSendProcessor::resetNonFiniteFilters() noexcept
{
    for (auto* band : { &lowBand, &midBand, &highBand })
    {
        // The bands' states are doubles; one that left the range of the feed's samples counts too.
        const auto inRange = [] (double s) { return std::abs (s) <= static_cast<double> (std::numeric_limits<float>::max()); };
        if (! std::all_of (std::begin (band->state), std::end (band->state), inRange))
            band->reset();
    }

    for (auto* state : { lowDampState, highDampState })
        if (! (tavi::isFinite (state[0]) && tavi::isFinite (state[1])))
            state[0] = state[1] = 0.0f;
}

void TaviSendProcessor::runDryDelay (juce::AudioBuffer<float>& buffer, int numChannels, int numSamples) noexcept
{
    const int ringLength = static_cast<int> (dryDelayL.size());
    const int delay = dryDelaySamples;
    if (! (delay > 0 && delay < ringLength))
        return;

    float* ch0 = buffer.getWritePointer (0);
    float* ch1 = numChannels >= 2 ? buffer.getWritePointer (1) : nullptr;
    float* ringL = dryDelayL.data();
    float* ringR = dryDelayR.data();

    int w = dryDelayWritePos;
    for (int i = 0; i < numSamples; ++i)
    {
        int r = w - delay;
        if (r < 0)
            r += ringLength;

        const float inL = ch0[i];
        ch0[i] = ringL[r];
        ringL[w] = inL;

        if (ch1 != nullptr)
        {
            const float inR = ch1[i];
            ch1[i] = ringR[r];
            ringR[w] = inR;
        }

        if (++w == ringLength)
            w = 0;
    }
    dryDelayWritePos = w;
}

juce::int64 TaviSendProcessor::blockTimelinePosition() const
{
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto samples = position->getTimeInSamples())
                return *samples;
    return -1;
}

void TaviSendProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, false);
}

// The host's own bypass acts as the Send's "bypass" does, in time with the track: the track
// passes on delayed by the latency, the feed fades out over one block and is published as
// silence at its positions (so the Sum never reads what the ring held there a lap earlier), the
// meters and the gate keep running, and on release the feed fades back in over one block.
void TaviSendProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    renderBlock (buffer, true);
}

void TaviSendProcessor::renderBlock (juce::AudioBuffer<float>& buffer, bool hostBypassed) noexcept
{
    juce::ScopedNoDenormals noDenormals;

    const int C = buffer.getNumChannels();
    const int N = buffer.getNumSamples();
    if (C <= 0 || N <= 0)
        return;

    if (bridgeSlot < 0)
    {
        // Without a slot the Send is a plain delayed pass-through.
        runDryDelay (buffer, C, N);
        return;
    }

    const double hostRate = getSampleRate();
    const double SR = hostRate > 0.0 ? hostRate : kFallbackSampleRate;

    // Input meter.
    const float attM = blockCoefficient (N, 0.005, SR);
    const float relM = blockCoefficient (N, 0.4, SR);

    // A non-finite sample counts as silence for the meters and the gate; the scan also tells
    // whether the feed must be cleaned of such samples.
    auto scanOf = [&] (const juce::AudioBuffer<float>& b)
    {
        if (b.hasBeenCleared())
            return tavi::BlockScan {};
        auto scan = tavi::scanBlock (b.getReadPointer (0), N);
        if (C >= 2)
        {
            const auto second = tavi::scanBlock (b.getReadPointer (1), N);
            scan = { std::max (scan.peak, second.peak), scan.allFinite && second.allFinite };
        }
        return scan;
    };

    const auto inputScan = scanOf (buffer);
    const float P = inputScan.peak;
    inputEnvelope += (P - inputEnvelope) * (inputEnvelope < P ? attM : relM);
    inputLevelDb.store (levelDb (inputEnvelope), std::memory_order_relaxed);

    // Gate detector and decision: opens at the threshold, closes 3 dB below it.
    const float attG = blockCoefficient (N, 0.01, SR);
    const float relG = blockCoefficient (N, 0.25, SR);
    gateEnvelope += (P - gateEnvelope) * (P > gateEnvelope ? attG : relG);
    const float gateLevel = levelDb (gateEnvelope);

    const float gateThreshold = readParam (gateParam, -60.0f);
    bool open = true;
    if (gateThreshold > -59.95f)
        open = gateWasOpen ? gateLevel >= gateThreshold - 3.0f : gateLevel >= gateThreshold;
    gateWasOpen = open;

    const float gateTarget = open ? 1.0f : 0.0f;
    const double gateTau = gateTarget > gateGain ? 0.005 : 0.15;
    gateGain += (gateTarget - gateGain) * blockCoefficient (N, gateTau, SR);
    gateLedOn.store (gateGain > 0.5f, std::memory_order_relaxed);

    // Feed gain, from the Send level or, under Auto Follow, from the Distance.
    const bool autoFollow = readSwitch (autoFollowParam);
    const float distance = readParam (distanceParam, 20.0f);
    const float sendDb = autoFollow ? tavisend::recommendedLevelDb (distance) : readParam (sendParam, 0.0f);
    float gain = 0.0f;
    if (! hostBypassed && ! readSwitch (bypassParam) && sendDb > -60.0f)
        gain = std::pow (10.0f, sendDb * 0.05f);

    const juce::int64 T = blockTimelinePosition();

    const int n = std::min (N, feedBuffer.getNumSamples());
    if (n > 0)
    {
        float* feedL = feedBuffer.getWritePointer (0);
        float* feedR = feedBuffer.getWritePointer (1);

        if (buffer.hasBeenCleared())
        {
            juce::FloatVectorOperations::clear (feedL, n);
            juce::FloatVectorOperations::clear (feedR, n);
        }
        else if (inputScan.allFinite)
        {
            juce::FloatVectorOperations::copy (feedL, buffer.getReadPointer (0), n);
            juce::FloatVectorOperations::copy (feedR, buffer.getReadPointer (std::min (1, C - 1)), n);
        }
        else
        {
            // A non-finite sample counts as silence in the feed, so no filter state takes it.
            tavi::copyFinite (feedL, buffer.getReadPointer (0), n);
            tavi::copyFinite (feedR, buffer.getReadPointer (std::min (1, C - 1)), n);
        }

        applyRamp (feedL, n, sendGainPrev, gain);
        applyRamp (feedR, n, sendGainPrev, gain);
        sendGainPrev = gain;

        runDamping (feedL, feedR, n, SR,
                    readParam (lowDampParam, 0.0f) * 0.01f,
                    readParam (highDampParam, 0.0f) * 0.01f);

        float tone[6];
        if (autoFollow)
        {
            const auto r = tavisend::recommendedTone (distance);
            const float values[6] = { r.lowFreq, r.lowGain, r.midFreq, r.midGain, r.highFreq, r.highGain };
            std::copy (std::begin (values), std::end (values), tone);
        }
        else
        {
            tone[0] = readParam (lowFreqParam, 120.0f);
            tone[1] = readParam (lowGainParam, 0.0f);
            tone[2] = readParam (midFreqParam, 1200.0f);
            tone[3] = readParam (midGainParam, 0.0f);
            tone[4] = readParam (highFreqParam, 8000.0f);
            tone[5] = readParam (highGainParam, 0.0f);
        }
        runTone (feedL, feedR, n, SR, tone, readSwitch (toneCutParam));
        resetNonFiniteFilters();

        applyRamp (feedL, n, gateGainPrev, gateGain);
        applyRamp (feedR, n, gateGainPrev, gateGain);
        gateGainPrev = gateGain;

        audiobridge::publish (bridgeSlot, 0, feedL, feedR, n, hostRate, T);

        const float tilt = readParam (tiltParam, 0.0f) * 0.01f;
        const float values[3] = { readParam (distanceParam, 0.0f), std::clamp (tilt, -1.0f, 1.0f), tilt };
        audiobridge::setSlotParams (bridgeSlot, values, 3);
    }

    runDryDelay (buffer, C, N);

    // Output meter, after the delay.
    const float outputPeak = scanOf (buffer).peak;
    outputEnvelope += (outputPeak - outputEnvelope) * (outputEnvelope < outputPeak ? attM : relM);
    outputLevelDb.store (levelDb (outputEnvelope), std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TaviSendProcessor();
}

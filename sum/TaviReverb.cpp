/*
 * A stereo reverb with a fully wet output. Each block is cleared of non-finite samples and fed
 * through early reflections: one or two allpass diffusers into a ring, read by a set of gained
 * taps. Unless the late level is zero, the block also runs through a figure-eight tank of
 * diffusers, modulated allpasses, delays and one-pole damping. The two paths are then mixed by
 * erLevel and lateLevel. prepare must run first: it sizes every ring for the rate and the largest
 * size factor, and sets needsResize so the next setParameters writes the delay lengths. A
 * non-finite result restarts everything from silence.
 */
#include "TaviReverb.h"

#include "FiniteSamples.h"

#include <algorithm>
#include <cmath>

// Input diffuser lengths. Unlike the tank's lengths, these are scaled by the rate only, never by
// the type's size.
const float TaviReverb::kInApfLen[4] = { 142.0f, 107.0f, 379.0f, 277.0f };

namespace
{
// Every length is defined at this rate and scaled by sampleRate / kReferenceRate.
constexpr double kReferenceRate = 29761.0;

// The largest size factor (Hall): the tank rings are sized for it once, so a change of type
// never reallocates.
constexpr float kLargestSize = 1.7f;

constexpr float kTwoPi = 6.2831855f;
constexpr float kHalfPi = 1.5707964f;

// Tank reference lengths.
constexpr float kModApfLLen = 672.0f;
constexpr float kModApfRLen = 908.0f;
constexpr float kDelayL1Len = 4453.0f;
constexpr float kDelayL2Len = 3720.0f;
constexpr float kDelayR1Len = 4217.0f;
constexpr float kDelayR2Len = 3163.0f;
constexpr float kDecayApfLLen = 1800.0f;
constexpr float kDecayApfRLen = 2656.0f;

// Output-tap reference offsets; which line each tap reads is fixed in runTank.
constexpr float kOutTapLen[TaviReverb::numOutputTaps] = {
    266.0f, 2974.0f, 1913.0f, 1996.0f, 1990.0f, 187.0f, 1066.0f,
    353.0f, 3627.0f, 1228.0f, 2673.0f, 2111.0f, 335.0f, 121.0f
};

// Tank feedback constant per type: half the tank's total reference length in seconds at size 1,
// times the type's size factor.
constexpr float kRoomK = 0.21762374f;
constexpr float kPlateK = 0.362706214f;
constexpr float kHallK = 0.616600573f;

struct TypeSettings
{
    float sizeScale;
    float k;
    float earlyBase;
    float lateBase;
    float dampMusicalBase, dampMusicalSlope;
    float dampRealismBase, dampRealismSlope;
};

// Room, Plate, Hall. The Room's Musical slope is the single-precision 0.65 - 0.15.
constexpr TypeSettings kTypeSettings[3] = {
    { 0.6f, kRoomK, 0.85f, 0.55f, 0.15f, 0.65f - 0.15f, 0.35f, 0.5f },
    { 1.0f, kPlateK, 0.0f, 1.0f, 0.05f, 0.5f, 0.25f, 0.55f },
    { 1.7f, kHallK, 0.5f, 0.65f, 0.05f, 0.45f, 0.2f, 0.55f },
};

struct EarlyTap
{
    float ms;
    float gain;
};

// Smallest power of two strictly greater than x.
int ringFor (int x) noexcept
{
    // Copies the highest set bit into every lower bit, then adds one: 1890 gives 2047 and then
    // 2048, 2048 gives 4095 and then 4096, and 0 gives 1. Rings are powers of two, so index & mask
    // wraps, negative indices included.
    unsigned v = (unsigned) std::max (x, 0);
    v |= v >> 1;
    v |= v >> 2;
    v |= v >> 4;
    v |= v >> 8;
    v |= v >> 16;
    return (int) (v + 1);
}

void sizeAllpass (TaviReverb::AllpassLine& line, int size)
{
    line.buffer.assign ((std::size_t) size, 0.0f);
    line.mask = size - 1;
    line.writePos = 0;
}

void sizeDelay (TaviReverb::DelayLine& line, int size)
{
    line.buffer.assign ((std::size_t) size, 0.0f);
    line.mask = size - 1;
    line.writePos = 0;
}

inline float allpassStep (TaviReverb::AllpassLine& line, float x) noexcept
{
    // Allpass form: the sample written `delay` steps ago is read before the new one is stored. v =
    // x - g·d is written, and g·v + d is returned.
    const float d = line.buffer[(std::size_t) ((line.writePos - line.delay) & line.mask)];
    const float v = x - line.coef * d;
    line.buffer[(std::size_t) line.writePos] = v;
    line.writePos = (line.writePos + 1) & line.mask;
    return line.coef * v + d;
}

// The allpass step on a fractional delay, linearly interpolated between two ring samples.
inline float modulatedAllpassStep (TaviReverb::AllpassLine& line, float x, float delaySamples) noexcept
{
    // delaySamples 1850.25 gives i = 1850 and f = 0.25, so d is 0.75 of the sample 1850 steps back
    // plus 0.25 of the one before it.
    const int i = (int) delaySamples;
    const float f = delaySamples - (float) i;
    const float a = line.buffer[(std::size_t) ((line.writePos - i) & line.mask)];
    const float b = line.buffer[(std::size_t) ((line.writePos - i - 1) & line.mask)];
    const float d = a + (b - a) * f;
    const float v = x - line.coef * d;
    line.buffer[(std::size_t) line.writePos] = v;
    line.writePos = (line.writePos + 1) & line.mask;
    return line.coef * v + d;
}

inline float delayStep (TaviReverb::DelayLine& line, float x) noexcept
{
    const float out = line.buffer[(std::size_t) ((line.writePos - line.delay) & line.mask)];
    line.buffer[(std::size_t) line.writePos] = x;
    line.writePos = (line.writePos + 1) & line.mask;
    return out;
}

template <typename Line>
inline float tap (const Line& line, int offset) noexcept
{
    // Called after a step has advanced writePos, so offset 1 reads the newest sample.
    return line.buffer[(std::size_t) ((line.writePos - offset) & line.mask)];
}

template <typename Line>
void clearLine (Line& line) noexcept
{
    std::fill (line.buffer.begin(), line.buffer.end(), 0.0f);
}

template <typename Line>
void restartLine (Line& line) noexcept
{
    // clearLine keeps the write position; this also returns it to 0, as prepare leaves it.
    clearLine (line);
    line.writePos = 0;
}

inline int scaledLength (float scale, float referenceLength) noexcept
{
    // Truncates and keeps at least one sample: scale 1.6128 and length 142 give 229.
    return std::max (1, (int) (scale * referenceLength));
}
} // namespace

TaviReverb::TaviReverb()
{
    modApfL.coef = modApfR.coef = 0.7f;
}

void TaviReverb::prepare (double newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    rateScale = (float) (newSampleRate / kReferenceRate);

    // Early reflections and post chorus.
    erLength = ringFor ((int) (0.35 * sampleRate) + 63);
    erRingL.assign ((std::size_t) erLength, 0.0f);
    erRingR.assign ((std::size_t) erLength, 0.0f);
    erWritePos = 0;

    // Per-block scratch for the early output; process handles at most this many samples per call.
    const std::size_t blockSize = (std::size_t) std::max (maxBlockSize, 0);
    erBufL.assign (blockSize, 0.0f);
    erBufR.assign (blockSize, 0.0f);

    const int erApfRing = ringFor ((int) std::ceil (0.002 * sampleRate) + 15);
    const auto setUpErAllpass = [&] (AllpassLine& line, double seconds, float coef)
    {
        sizeAllpass (line, erApfRing);
        // At 48 kHz the four early allpass delays round to 28, 69, 35 and 56 samples. All fit the
        // 128-sample ring (96 + 15, rounded up).
        line.delay = std::max (1, (int) std::lround (sampleRate * seconds));
        line.coef = coef;
    };
    setUpErAllpass (erApfL1, 0.00059, 0.58f);
    setUpErAllpass (erApfL2, 0.00143, 0.52f);
    setUpErAllpass (erApfR1, 0.00073, 0.58f);
    setUpErAllpass (erApfR2, 0.00117, 0.52f);

    chorusLength = ringFor ((int) (0.012 * sampleRate) + 7);
    chorusRingL.assign ((std::size_t) chorusLength, 0.0f);
    chorusRingR.assign ((std::size_t) chorusLength, 0.0f);
    chorusWritePos = 0;
    chorusPhase = 0.0f;

    // Diffusers follow the sample rate only; the tank is sized for the largest type.
    const float r = rateScale;
    // The tank rings are sized for the Hall's factor, so every type fits without reallocating. At
    // 48 kHz modApfL needs 25 + 1842 + 23 = 1890 samples and gets 2048.
    const float r17 = kLargestSize * r;
    for (int i = 0; i < 4; ++i)
        sizeAllpass (inApf[(std::size_t) i], ringFor ((int) (r * kInApfLen[i]) + 15));

    // Head room for the LFO, which runTank swings at most 16 × rateScale samples either side of
    // the base delay.
    const int modMargin = (int) (16.0f * r);
    sizeAllpass (modApfL, ringFor (modMargin + (int) (r17 * kModApfLLen) + 23));
    sizeAllpass (modApfR, ringFor (modMargin + (int) (r17 * kModApfRLen) + 23));
    sizeAllpass (decayApfL, ringFor ((int) (r17 * kDecayApfLLen) + 15));
    sizeAllpass (decayApfR, ringFor ((int) (r17 * kDecayApfRLen) + 15));
    sizeDelay (delayL1, ringFor ((int) (r17 * kDelayL1Len) + 15));
    sizeDelay (delayL2, ringFor ((int) (r17 * kDelayL2Len) + 15));
    sizeDelay (delayR1, ringFor ((int) (r17 * kDelayR1Len) + 15));
    sizeDelay (delayR2, ringFor ((int) (r17 * kDelayR2Len) + 15));

    // Makes the next setParameters write the delay lengths and output taps even when the type is
    // unchanged.
    needsResize = true;

    inApf[0].coef = 0.75f;
    inApf[1].coef = 0.75f;
    inApf[2].coef = 0.625f;
    inApf[3].coef = 0.625f;
    modApfL.coef = modApfR.coef = 0.7f;
    decayApfL.coef = decayApfR.coef = 0.5f;

    dampL = dampR = feedbackL = feedbackR = 0.0f;
    lfoPhaseL = 0.0f;
    lfoPhaseR = kHalfPi;

    rebuildTaps();
}

void TaviReverb::setParameters (float typeValue, float character, float decayValue, float dampingValue,
                                float widthValue, float fullnessValue)
{
    // A setting that is no number (NaN, an infinity) leaves what it drives as it was: the type,
    // character, Damping and width held, and the Decay and Fullness the taps were built with.
    // Nothing non-finite is stored or reaches the tank.
    if (! std::isfinite (dampingValue))
        dampingValue = dampingSetting;
    dampingSetting = dampingValue;
    if (! std::isfinite (typeValue))
        typeValue = static_cast<float> (type);
    if (! std::isfinite (character))
        character = realism != 0 ? 1.0f : 0.0f;
    if (! std::isfinite (decayValue))
        decayValue = decay;
    if (! std::isfinite (widthValue))
        widthValue = width;
    if (! std::isfinite (fullnessValue))
        fullnessValue = fullness;

    // Truncation toward zero, then 0..3; limiting first gives the same type for every finite
    // value and keeps the conversion defined.
    const float typeLimited = typeValue >= 3.0f ? 3.0f : (typeValue > 0.0f ? typeValue : 0.0f);
    const int t = (int) typeLimited;
    const bool isRealism = character >= 0.5f;

    const float full = std::clamp (fullnessValue, 0.0f, 1.0f);
    // Fullness scales every diffuser and tank coefficient by a factor from 0.55 at Fullness 0 to 1
    // at Fullness 1.
    const float coefScale = 0.45f * full + 0.55f;

    const int previousType = type;
    // A change of 0.02 or less in Decay or Fullness leaves the stored values and the taps alone.
    // decayGain below still follows the new decayValue on every call.
    const bool changed = t != previousType
                         || std::fabs (decayValue - decay) > 0.02f
                         || std::fabs (full - fullness) > 0.02f;
    if (changed)
    {
        type = t;
        decay = decayValue;
        fullness = full;
    }

    realism = isRealism ? 1 : 0;
    width = widthValue;

    inApf[0].coef = inApf[1].coef = 0.75f * coefScale;
    inApf[2].coef = inApf[3].coef = 0.625f * coefScale;
    modApfL.coef = modApfR.coef = 0.7f * coefScale;
    decayApfL.coef = decayApfR.coef = 0.5f * coefScale;

    // Realism swings the modulated delays 12% as far: at 48 kHz, about 3.1 samples instead of
    // 25.8.
    modDepth = isRealism ? 16.0f * rateScale * 0.12f : 16.0f * rateScale;

    // Reflections uses only the early path: lateLevel 0 makes process skip runTank.
    if (t == reflections)
    {
        sizeScale = 1.0f;
        decayGain = 0.0f;
        erLevel = 1.35f;
        lateLevel = 0.0f;
        // damping keeps its previous value: the tank stands still.
    }
    else
    {
        const TypeSettings& s = kTypeSettings[t];
        sizeScale = s.sizeScale;
        // Hall in Musical with Damping 1 gives 0.05 + 0.45 = 0.5; Room in Realism with Damping 0
        // gives 0.35.
        damping = isRealism ? s.dampRealismBase + s.dampRealismSlope * dampingValue
                            : s.dampMusicalBase + s.dampMusicalSlope * dampingValue;

        // A negative decay keeps 0.5 s. Otherwise decay 0 gives 0.5 s, 0.5 gives about 3.5 s and 1
        // gives 12 s.
        float reverbTime = 0.5f;
        if (! (decayValue < 0.0f))
        {
            const float dc = std::min (decayValue, 1.0f);
            reverbTime = 11.5f * std::pow (dc, 1.94f) + 0.5f;
        }
        // Each half of the tank applies decayGain twice per pass: once at the modulated allpass
        // input and once at the decay allpass. A pass of about k seconds therefore scales by
        // 10^(-3k/T), which falls 60 dB over reverbTime. Hall at 3.5 s gives decayGain ≈ 0.54.
        decayGain = std::pow (10.0f, -1.5f * s.k / reverbTime);

        // Fullness 0 keeps 63% of the late level; Fullness 1 keeps all of it.
        const float fullnessFactor = 0.37f * full + 0.63f;
        if (isRealism)
        {
            erLevel = 1.25f * s.earlyBase;
            lateLevel = 0.8f * s.lateBase * fullnessFactor;
        }
        else
        {
            erLevel = 0.6f * s.earlyBase;
            lateLevel = 1.15f * s.lateBase * fullnessFactor;
        }
    }

    // Lengths are rewritten only on a type change or after prepare. Each one stays within the ring
    // prepare sized for kLargestSize.
    if (t != previousType || needsResize)
    {
        const float ls = sizeScale * rateScale;
        for (int i = 0; i < 4; ++i)
            inApf[(std::size_t) i].delay = scaledLength (rateScale, kInApfLen[i]);

        modApfL.delay = scaledLength (ls, kModApfLLen);
        modApfR.delay = scaledLength (ls, kModApfRLen);
        delayL1.delay = scaledLength (ls, kDelayL1Len);
        delayL2.delay = scaledLength (ls, kDelayL2Len);
        delayR1.delay = scaledLength (ls, kDelayR1Len);
        delayR2.delay = scaledLength (ls, kDelayR2Len);
        decayApfL.delay = scaledLength (ls, kDecayApfLLen);
        decayApfR.delay = scaledLength (ls, kDecayApfRLen);

        for (int k = 0; k < numOutputTaps; ++k)
            outTaps[(std::size_t) k] = scaledLength (ls, kOutTapLen[k]);

        // On a type change, old content at the old lengths is cleared. After prepare the rings are
        // already zero.
        if (t != previousType)
            clearTank();

        needsResize = false;
    }

    if (changed)
        rebuildTaps();
}

// Empties the tank lines and feedback but keeps the write positions. The early and chorus rings
// are left as they are.
void TaviReverb::clearTank()
{
    for (auto& line : inApf)
        clearLine (line);
    clearLine (modApfL);
    clearLine (modApfR);
    clearLine (decayApfL);
    clearLine (decayApfR);
    clearLine (delayL1);
    clearLine (delayL2);
    clearLine (delayR1);
    clearLine (delayR2);
    dampL = dampR = feedbackL = feedbackR = 0.0f;
    lfoPhaseL = 0.0f;
    lfoPhaseR = kHalfPi;
}

// Every ring and state back to what prepare leaves; sizes, delays, coefficients and taps stay.
void TaviReverb::restartFromSilence()
{
    for (auto& line : inApf)
        restartLine (line);
    for (auto* line : { &modApfL, &modApfR, &decayApfL, &decayApfR, &erApfL1, &erApfL2, &erApfR1, &erApfR2 })
        restartLine (*line);
    for (auto* line : { &delayL1, &delayL2, &delayR1, &delayR2 })
        restartLine (*line);
    dampL = dampR = feedbackL = feedbackR = 0.0f;
    lfoPhaseL = 0.0f;
    lfoPhaseR = kHalfPi;

    std::fill (erRingL.begin(), erRingL.end(), 0.0f);
    std::fill (erRingR.begin(), erRingR.end(), 0.0f);
    erWritePos = 0;
    std::fill (chorusRingL.begin(), chorusRingL.end(), 0.0f);
    std::fill (chorusRingR.begin(), chorusRingR.end(), 0.0f);
    chorusWritePos = 0;
    chorusPhase = 0.0f;
}

// Builds the early-reflection offsets and gains from the stored type, decay and fullness. prepare
// calls it when the rate changes, and setParameters calls it when these settings change.
void TaviReverb::rebuildTaps()
{
    static constexpr EarlyTap reflTaps[12] = {
        { 1.2f, 0.60f }, { 3.4f, 0.42f }, { 6.1f, 0.54f }, { 9.8f, 0.36f },
        { 14.6f, 0.48f }, { 21.3f, 0.31f }, { 30.7f, 0.41f }, { 43.9f, 0.27f },
        { 61.5f, 0.34f }, { 84.8f, 0.22f }, { 116.2f, 0.27f }, { 158.0f, 0.16f }
    };
    static constexpr EarlyTap hallTaps[7] = {
        { 2.0f, 0.65f }, { 6.0f, 0.55f }, { 12.0f, 0.48f }, { 20.0f, 0.40f },
        { 30.0f, 0.32f }, { 44.0f, 0.24f }, { 60.0f, 0.16f }
    };
    static constexpr EarlyTap roomTaps[6] = {
        { 1.5f, 0.85f }, { 4.0f, 0.65f }, { 7.0f, 0.55f }, { 11.0f, 0.45f }, { 16.0f, 0.35f }, { 23.0f, 0.25f }
    };

    const EarlyTap* table = nullptr;
    float spread = 0.0f;
    switch (type)
    {
        case room:        table = roomTaps; tapCount = 6;  spread = 0.011f; break;
        case hall:        table = hallTaps; tapCount = 7;  spread = 0.011f; break;
        case reflections: table = reflTaps; tapCount = 12; spread = 0.045f; break;
        // Any other type gets no early taps, so runEarlyReflections outputs zeros.
        default:          tapCount = 0; return;
    }

    // Decay stretches the tap times from 0.75× at decay 0 to 1.45× at decay 1.
    const float scale = 0.7f * decay + 0.75f;
    // Lower fullness tilts the gains down along the table. At fullness 0 the last tap keeps 25% of
    // its gain; at fullness 1 every tap keeps all of it.
    const float slope = (1.0f - fullness) * 0.75f;
    const int lastIndex = erLength - 1;

    const auto toOffset = [&] (float sideTimeMs)
    {
        // Offsets are clamped to 1..erLength-1, so a tap never reads the sample just written and
        // never wraps past the ring.
        int offset = (int) std::lround ((double) sideTimeMs * 0.001 * sampleRate);
        if (offset <= 0)
            offset = 1;
        if (offset > lastIndex)
            offset = lastIndex;
        return offset;
    };

    for (int j = 0; j < tapCount; ++j)
    {
        // Even taps come earlier on the left and later on the right; odd taps do the reverse.
        // Room's 1.5 ms tap at decay 0 becomes 1.125 ms, which gives 53 and 55 samples at 48 kHz.
        const float side = (j % 2 == 0) ? 1.0f - spread : 1.0f + spread;
        const float t = scale * table[j].ms;
        tapL[(std::size_t) j] = toOffset (side * t);
        tapR[(std::size_t) j] = toOffset ((2.0f - side) * t);
        const float position = tapCount > 1 ? (float) j / (float) (tapCount - 1) : 0.0f;
        tapGain[(std::size_t) j] = (1.0f - position * slope) * table[j].gain;
    }
}

void TaviReverb::process (float* left, float* right, int numSamples)
{
    // Only the first n samples are processed; n is at most the block size given to prepare.
    const int n = std::min (numSamples, (int) erBufL.size());
    if (n <= 0)
        return;

    // One scan per block keeps NaN and infinities out of the rings, where they would stay.
    tavi::zeroNonFinite (left, n);
    tavi::zeroNonFinite (right, n);

    // The early path reads the cleaned input before runTank overwrites the buffers with the tank's
    // output.
    runEarlyReflections (left, right, n);

    if (lateLevel > 0.0f)
        runTank (left, right, n);

    const float* erL = erBufL.data();
    const float* erR = erBufR.data();
    for (int j = 0; j < n; ++j)
    {
        // No dry signal remains: left and right now hold either the tank's output or the input
        // scaled by a lateLevel of 0.
        left[j] = erL[j] * erLevel + left[j] * lateLevel;
        right[j] = erR[j] * erLevel + right[j] * lateLevel;
    }

    // Only Reflections in Musical has lateLevel 0 with realism 0, so only that setting gets the
    // chorus.
    if (realism == 0 && ! (lateLevel > 0.0f))
        runPostChorus (left, right, n);

    // Finite input can still overflow when it is absurdly loud, and a non-finite state would ring
    // for good: as soon as one shows in the tank's feedback or in the output, the reverb starts
    // again from silence and this block comes out silent.
    const bool tankFinite = tavi::isFinite (dampL) && tavi::isFinite (dampR)
                            && tavi::isFinite (feedbackL) && tavi::isFinite (feedbackR);
    if (! (tankFinite && tavi::allFinite (left, n) && tavi::allFinite (right, n)))
    {
        restartFromSilence();
        std::fill (left, left + n, 0.0f);
        std::fill (right, right + n, 0.0f);
    }
}

void TaviReverb::runEarlyReflections (const float* left, const float* right, int n)
{
    const int ringMask = erLength - 1;
    const bool secondAllpass = type == reflections;
    float* ringL = erRingL.data();
    float* ringR = erRingR.data();

    for (int j = 0; j < n; ++j)
    {
        float xl = allpassStep (erApfL1, left[j]);
        float xr = allpassStep (erApfR1, right[j]);
        if (secondAllpass)
        {
            xl = allpassStep (erApfL2, xl);
            xr = allpassStep (erApfR2, xr);
        }
        ringL[erWritePos] = xl;
        ringR[erWritePos] = xr;

        float sL = 0.0f, sR = 0.0f;
        for (int k = 0; k < tapCount; ++k)
        {
            sL += tapGain[(std::size_t) k] * ringL[(erWritePos - tapL[(std::size_t) k]) & ringMask];
            sR += tapGain[(std::size_t) k] * ringR[(erWritePos - tapR[(std::size_t) k]) & ringMask];
        }

        // Width 1 leaves sL and sR unchanged; width 0 gives both sides their mean.
        const float mid = 0.5f * (sL + sR);
        const float side = 0.5f * (sL - sR);
        erBufL[(std::size_t) j] = mid + width * side;
        erBufR[(std::size_t) j] = mid - width * side;

        erWritePos = (erWritePos + 1) & ringMask;
    }
}

void TaviReverb::runTank (float* left, float* right, int n)
{
    const float sr = (float) sampleRate;
    // The two LFOs run at different rates, so the halves drift in and out of phase.
    const float incL = 5.0265484f / sr;
    const float incR = 3.95840693f / sr;
    const float baseL = (float) modApfL.delay;
    const float baseR = (float) modApfR.delay;
    const float dampCoef = 1.0f - damping;
    const auto& t = outTaps;

    for (int j = 0; j < n; ++j)
    {
        // The tank takes the mono mean of both inputs through four diffusers in series.
        float x = 0.5f * (left[j] + right[j]);
        for (auto& diffuser : inApf)
            x = allpassStep (diffuser, x);

        const float sL = std::sin (lfoPhaseL) * modDepth;
        const float sR = std::sin (lfoPhaseR) * modDepth;
        lfoPhaseL += incL;
        lfoPhaseR += incR;
        if (lfoPhaseL > kTwoPi)
            lfoPhaseL -= kTwoPi;
        if (lfoPhaseR > kTwoPi)
            lfoPhaseR -= kTwoPi;

        // Left half, fed by the right half's previous output.
        float l = modulatedAllpassStep (modApfL, decayGain * feedbackR + x, sL + baseL);
        l = delayStep (delayL1, l);
        // One-pole lowpass: damping 0 passes l unchanged, and damping 0.5 moves dampL halfway
        // toward l each sample.
        dampL = dampL + dampCoef * (l - dampL);
        l = allpassStep (decayApfL, decayGain * dampL);
        const float newFeedbackL = delayStep (delayL2, l);

        // Right half, fed by the left half's previous output.
        float r = modulatedAllpassStep (modApfR, decayGain * feedbackL + x, sR + baseR);
        r = delayStep (delayR1, r);
        dampR = dampR + dampCoef * (r - dampR);
        r = allpassStep (decayApfR, decayGain * dampR);
        const float newFeedbackR = delayStep (delayR2, r);

        // Stored only after both halves have run, so each half used the other's output from the
        // previous sample.
        feedbackL = newFeedbackL;
        feedbackR = newFeedbackR;

        // Each output sums seven taps from both halves with fixed signs. The left output draws
        // mostly on the right half's lines, and the right output on the left half's.
        const float yL = 0.6f * (tap (delayR1, t[1]) + tap (delayR1, t[0]) - tap (decayApfR, t[2])
                                 + tap (delayR2, t[3]) - tap (delayL1, t[4]) - tap (decayApfL, t[5])
                                 - tap (delayL2, t[6]));
        const float yR = 0.6f * (tap (delayL1, t[8]) + tap (delayL1, t[7]) - tap (decayApfL, t[9])
                                 + tap (delayL2, t[10]) - tap (delayR1, t[11]) - tap (decayApfR, t[12])
                                 - tap (delayR2, t[13]));

        // Width scales the side signal, then both channels are halved.
        const float mid = 0.5f * (yL + yR);
        const float side = 0.5f * (yL - yR) * width;
        left[j] = 0.5f * (mid + side);
        right[j] = 0.5f * (mid - side);
    }
}

void TaviReverb::runPostChorus (float* left, float* right, int n)
{
    const float sr = (float) sampleRate;
    // The read delay swings 1.5 ms either side of 4 ms: at 48 kHz, 120 to 264 samples in a
    // 1024-sample ring.
    const float inc = 2.1991148f / sr;
    const float base = 0.004f * sr;
    const float depth = 0.0015f * sr;
    const int m = chorusLength - 1;
    float* ringL = chorusRingL.data();
    float* ringR = chorusRingR.data();

    const auto readAt = [m] (const float* ring, int writePos, float delaySamples)
    {
        const int i = (int) delaySamples;
        const float f = delaySamples - (float) i;
        return (1.0f - f) * ring[(writePos - i) & m] + f * ring[(writePos - i - 1) & m];
    };

    for (int j = 0; j < n; ++j)
    {
        ringL[chorusWritePos] = left[j];
        ringR[chorusWritePos] = right[j];

        // Sine on the left and cosine on the right keep the two delays a quarter turn apart.
        const float dL = std::sin (chorusPhase) * depth + base;
        const float dR = std::cos (chorusPhase) * depth + base;
        left[j] = readAt (ringL, chorusWritePos, dL);
        right[j] = readAt (ringR, chorusWritePos, dR);

        chorusPhase += inc;
        if (chorusPhase > kTwoPi)
            chorusPhase -= kTwoPi;

        chorusWritePos = (chorusWritePos + 1) & m;
    }
}

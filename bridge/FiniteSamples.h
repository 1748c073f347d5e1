#pragma once

// Guards against non-finite samples (NaN, +Inf, -Inf) on the audio path. A host can hand a
// plug-in such samples and another process can write them into the bus; they must neither
// reach a recursive state (an envelope, a filter, the reverb), where they would stay for good,
// nor the output.
//
// The block scans cost about as much as the plain peak search or copy they sit beside: no branch
// per sample, and they vectorise (the peak explicitly with SSE2, which every x86-64 processor
// has; elsewhere a plain loop does the same).
//
// Shared by both processors and the reverb; it sits beside the bus, the one folder whose
// headers every deliverable's audio code includes.

#include <algorithm>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
 #include <emmintrin.h>
#endif

namespace tavi
{
// True when the sample is neither NaN nor infinite.
inline bool isFinite (float x) noexcept { return std::abs (x) <= FLT_MAX; }

// The sample, or 0 when it is not finite; a compare and a mask, no branch.
inline float finiteOrZero (float x) noexcept { return isFinite (x) ? x : 0.0f; }

struct BlockScan
{
    float peak = 0.0f;      // largest magnitude among the finite samples
    bool allFinite = true;  // no sample is NaN or infinite
};

// One pass over a block: its peak, where a non-finite sample counts as silence, and whether
// every sample is finite.
inline BlockScan scanBlock (const float* samples, int count) noexcept
{
    BlockScan scan;
    int i = 0;
    bool nonFinite = false;
#if defined(__SSE2__)
    const __m128 magnitudeMask = _mm_castsi128_ps (_mm_set1_epi32 (0x7fffffff));
    const __m128 largest = _mm_set1_ps (FLT_MAX);
    __m128 peaks[2] = { _mm_setzero_ps(), _mm_setzero_ps() };
    __m128 everyFinite = _mm_cmpeq_ps (largest, largest); // all bits set
    for (; i + 8 <= count; i += 8)
        for (int half = 0; half < 2; ++half)
        {
            // The compare is false for NaN and the infinities: they count as 0 and are noted.
            const __m128 magnitude = _mm_and_ps (_mm_loadu_ps (samples + i + 4 * half), magnitudeMask);
            const __m128 finite = _mm_cmple_ps (magnitude, largest);
            peaks[half] = _mm_max_ps (peaks[half], _mm_and_ps (magnitude, finite));
            everyFinite = _mm_and_ps (everyFinite, finite);
        }
    float lanes[4];
    _mm_storeu_ps (lanes, _mm_max_ps (peaks[0], peaks[1]));
    scan.peak = std::max ({ lanes[0], lanes[1], lanes[2], lanes[3] });
    nonFinite = _mm_movemask_ps (everyFinite) != 0xf;
#endif
    for (; i < count; ++i)
    {
        const float magnitude = std::abs (samples[i]);
        const bool finite = magnitude <= FLT_MAX;
        scan.peak = std::max (scan.peak, finite ? magnitude : 0.0f);
        nonFinite = nonFinite || ! finite;
    }
    scan.allFinite = ! nonFinite;
    return scan;
}

// Largest magnitude of the samples, where a non-finite sample counts as silence.
inline float finitePeak (const float* samples, int count) noexcept { return scanBlock (samples, count).peak; }

// True when every sample is finite: a float whose exponent bits are all set is NaN or infinite.
inline bool allFinite (const float* samples, int count) noexcept
{
    int32_t nonFinite = 0;
    for (int i = 0; i < count; ++i)
        nonFinite |= (std::bit_cast<int32_t> (samples[i]) & 0x7f800000) == 0x7f800000 ? 1 : 0;
    return nonFinite == 0;
}

// Copies the samples, each non-finite one replaced by 0.
inline void copyFinite (float* destination, const float* source, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        destination[i] = finiteOrZero (source[i]);
}

// Replaces every non-finite sample by 0, in place: one scan, and a block that holds none is left
// as it is.
inline void zeroNonFinite (float* samples, int count) noexcept
{
    if (! allFinite (samples, count))
        copyFinite (samples, samples, count);
}
} // namespace tavi

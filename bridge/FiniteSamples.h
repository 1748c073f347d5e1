#pragma once

// Guards against non-finite samples (NaN, +Inf, -Inf) on the audio path. A host can hand a
// plug-in such samples and another process can write them into the bus; they must neither
// reach a recursive state (an envelope, a filter, the reverb), where they would stay for good,
// nor the output.
//
// The scans work on the bit patterns: with the sign bit cleared, a float's bits, read as a
// signed integer, order like its magnitude, and every pattern at or above that of +Inf is
// non-finite. Integer compares and maxima vectorise without any branch, so a scan costs about
// as much as a plain copy.
//
// Shared by both processors and the reverb; it sits beside the bus, the one folder whose
// headers every deliverable's audio code includes.

#include <algorithm>
#include <bit>
#include <cstdint>

namespace tavi
{
namespace detail
{
constexpr int32_t kMagnitudeMask = 0x7fffffff;
constexpr int32_t kInfinityBits = 0x7f800000;

inline int32_t magnitudeBits (float x) noexcept { return std::bit_cast<int32_t> (x) & kMagnitudeMask; }
} // namespace detail

// True when the sample is neither NaN nor infinite.
inline bool isFinite (float x) noexcept { return detail::magnitudeBits (x) < detail::kInfinityBits; }

// The sample, or 0 when it is not finite; compiles to a compare and a mask, no branch.
inline float finiteOrZero (float x) noexcept { return isFinite (x) ? x : 0.0f; }

// Largest magnitude of the samples, where a non-finite sample counts as silence.
inline float finitePeak (const float* samples, int count) noexcept
{
    int32_t peak = 0;
    for (int i = 0; i < count; ++i)
    {
        const int32_t m = detail::magnitudeBits (samples[i]);
        peak = std::max (peak, m < detail::kInfinityBits ? m : 0);
    }
    return std::bit_cast<float> (peak);
}

// True when every sample is finite.
inline bool allFinite (const float* samples, int count) noexcept
{
    int32_t peak = 0;
    for (int i = 0; i < count; ++i)
        peak = std::max (peak, detail::magnitudeBits (samples[i]));
    return peak < detail::kInfinityBits;
}

// Copies the samples, each non-finite one replaced by 0.
inline void copyFinite (float* destination, const float* source, int count) noexcept
{
    for (int i = 0; i < count; ++i)
        destination[i] = finiteOrZero (source[i]);
}
} // namespace tavi

#pragma once

// Small helpers shared by the reverb tests: deterministic noise and block-wise rendering.

#include "TaviReverb.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace reverbtest
{
// Deterministic white noise in -1..1, the same on every platform.
class Noise
{
public:
    explicit Noise (uint32_t seed = 1) : state (seed) {}

    float next()
    {
        state = state * 1664525u + 1013904223u;
        return (float) ((double) (state >> 8) / (double) (1u << 23)) - 1.0f;
    }

    std::vector<float> block (size_t n)
    {
        std::vector<float> v (n);
        for (auto& s : v)
            s = next();
        return v;
    }

private:
    uint32_t state;
};

struct Settings
{
    float type = 2.0f;
    float character = 0.0f;
    float decay = 0.3f;
    float damping = 0.5f;
    float width = 1.0f;
    float fullness = 1.0f;
};

// Renders both channels in place, block by block, updating the parameters before every block as
// the Sum does.
inline void render (TaviReverb& reverb, const Settings& s, std::vector<float>& left, std::vector<float>& right,
                    int blockSize)
{
    const size_t total = std::min (left.size(), right.size());
    for (size_t start = 0; start < total; start += (size_t) blockSize)
    {
        const int n = (int) std::min ((size_t) blockSize, total - start);
        reverb.setParameters (s.type, s.character, s.decay, s.damping, s.width, s.fullness);
        reverb.process (left.data() + start, right.data() + start, n);
    }
}
} // namespace reverbtest

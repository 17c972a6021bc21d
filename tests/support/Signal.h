// Small signal tools for the tests: test signals (sine, impulse, noise), levels, frequency and delay measurements.
#pragma once

#include "effects/Blocks.h"
#include "engine/Types.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ortl::test
{

struct Stereo
{
    std::vector<float> left, right;

    explicit Stereo(std::size_t n = 0)
        : left(n, 0.0f)
        , right(n, 0.0f)
    {
    }
    std::size_t size() const { return left.size(); }
};

inline std::vector<float> sine(float hz, float fs, std::size_t n, float amplitude = 1.0f)
{
    std::vector<float> out(n);
    for (std::size_t i = 0; i < n; ++i)
        out[i] = amplitude * static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(i) / fs));
    return out;
}

inline std::vector<float> impulse(std::size_t n, std::size_t at = 0, float height = 1.0f)
{
    std::vector<float> out(n, 0.0f);
    out[at] = height;
    return out;
}

// Sample count of a duration in seconds, truncated.
inline std::size_t samples(double seconds, float fs)
{
    return static_cast<std::size_t>(seconds * fs);
}

// Deterministic white noise in [-amplitude, amplitude) from the shared xorshift generator.
inline std::vector<float> noise(std::size_t n, std::uint32_t seed, float amplitude = 1.0f)
{
    XorShift32 rng(seed);
    std::vector<float> out(n);
    for (auto& v : out)
        v = amplitude * rng.bipolar();
    return out;
}

inline double rms(const std::vector<float>& x, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * x[i];
    return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0.0;
}

inline double peak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double p = 0.0;
    for (std::size_t i = from; i < to; ++i)
        p = std::max(p, static_cast<double>(std::fabs(x[i])));
    return p;
}

inline double toDb(double gain)
{
    return 20.0 * std::log10(std::max(gain, 1e-30));
}

inline bool allFinite(const std::vector<float>& x)
{
    return std::all_of(x.begin(), x.end(), [](float v) { return std::isfinite(v); });
}

// Index of the largest magnitude in [from, to).
inline std::size_t argPeak(const std::vector<float>& x, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    std::size_t best = from;
    for (std::size_t i = from; i < to; ++i)
        if (std::fabs(x[i]) > std::fabs(x[best]))
            best = i;
    return best;
}

// Frequency from the rising zero crossings in [from, to), interpolated between samples.
inline double zeroCrossingHz(const std::vector<float>& x, float fs, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double first = -1.0, last = -1.0;
    int crossings = 0;
    for (std::size_t i = from + 1; i < to; ++i)
    {
        if (x[i - 1] < 0.0f && x[i] >= 0.0f)
        {
            const double t = static_cast<double>(i - 1) + x[i - 1] / static_cast<double>(x[i - 1] - x[i]);
            if (first < 0.0)
                first = t;
            else
                ++crossings;
            last = t;
        }
    }
    return crossings > 0 ? fs * crossings / (last - first) : 0.0;
}

// Level of one frequency in x (single-bin DFT), as an amplitude.
inline double toneAmplitude(const std::vector<float>& x, double hz, float fs, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    double re = 0.0, im = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        const double w = 2.0 * M_PI * hz * static_cast<double>(i) / fs;
        re += x[i] * std::cos(w);
        im += x[i] * std::sin(w);
    }
    return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(to - from);
}

// The controls of one effect: the three knobs, free-running unless sync is asked for.
inline FxParams knobs(float k1, float amount, float k2, bool sync = false, double bpm = 120.0)
{
    FxParams p;
    p.k1 = k1;
    p.amount = amount;
    p.k2 = k2;
    p.sync = sync;
    p.bpm = bpm;
    return p;
}

// Prepared, given its controls and then reset, so that glides start at their targets.
template <typename Effect>
void start(Effect& fx, float fs, const FxParams& p)
{
    fx.prepare(fs);
    fx.update(p);
    fx.reset();
}

// Runs an effect over a stereo signal, calling update every 32 samples as the module does.
template <typename Effect>
Stereo run(Effect& fx, const FxParams& params, const std::vector<float>& left, const std::vector<float>& right)
{
    Stereo out(left.size());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        if (i % 32 == 0)
            fx.update(params);
        float l = left[i], r = right[i];
        fx.process(l, r);
        out.left[i] = l;
        out.right[i] = r;
    }
    return out;
}

template <typename Effect>
Stereo run(Effect& fx, const FxParams& params, const std::vector<float>& mono)
{
    return run(fx, params, mono, mono);
}

} // namespace ortl::test

// Click detector for a steady tone through the system.
//
// The second difference of a sine is the sine scaled by (2·sin(π·f/fs))²; a step, a jump of a delay
// read or a corner where a gain switches adds a spike far above it. The reference of each period of
// the tone is the running median of the second difference's peak per period over about 40 ms around
// it, so a steady shape (a clipper's corners, a slow modulation, a fade) sets its own reference and
// only a sudden break stands out.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace ortl::test
{

struct Click
{
    double ratio = 0.0;   // worst period peak over its reference
    double seconds = 0.0; // start of that period
};

// The worst click in x[from, to) for a tone of toneHz, checked period by period.
inline Click worstClick(const std::vector<float>& x, float fs, float toneHz, std::size_t from = 0, std::size_t to = 0)
{
    if (to == 0 || to > x.size())
        to = x.size();
    const std::size_t period = std::max<std::size_t>(2, static_cast<std::size_t>(std::lround(fs / toneHz)));
    std::vector<double> peaks;
    for (std::size_t start = std::max<std::size_t>(from, 1); start + period < to; start += period)
    {
        double p = 0.0;
        for (std::size_t i = start; i < start + period; ++i)
            p = std::max(p, std::fabs(static_cast<double>(x[i + 1]) - 2.0 * x[i] + x[i - 1]));
        peaks.push_back(p);
    }

    // A floor far below any tone in the tests keeps near-silence from dividing by nothing.
    constexpr double floor = 1e-6;
    const std::size_t half = std::max<std::size_t>(2, static_cast<std::size_t>(0.02 * toneHz));
    Click worst;
    std::vector<double> around;
    for (std::size_t k = 0; k < peaks.size(); ++k)
    {
        const std::size_t lo = k > half ? k - half : 0;
        const std::size_t hi = std::min(peaks.size(), k + half + 1);
        around.assign(peaks.begin() + static_cast<std::ptrdiff_t>(lo), peaks.begin() + static_cast<std::ptrdiff_t>(hi));
        std::nth_element(around.begin(), around.begin() + static_cast<std::ptrdiff_t>(around.size() / 2), around.end());
        const double ratio = peaks[k] / std::max(around[around.size() / 2], floor);
        if (ratio > worst.ratio)
        {
            worst.ratio = ratio;
            worst.seconds = static_cast<double>(std::max<std::size_t>(from, 1) + k * period) / fs;
        }
    }
    return worst;
}

} // namespace ortl::test

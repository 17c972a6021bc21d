// Reading a modulation back from an effect's output, cycle by cycle of a probe tone, and where a
// raised-cosine random walk rests.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace ortl::test
{

// Complex amplitude of each whole cycle of a tone of 'cycle' samples a period in x.
inline std::vector<std::complex<double>> cyclePhasors(const std::vector<float>& x, std::size_t cycle)
{
    const double w = 2.0 * M_PI / static_cast<double>(cycle);
    std::vector<std::complex<double>> turn(cycle), out(x.size() / cycle);
    for (std::size_t i = 0; i < cycle; ++i)
        turn[i] = std::polar(2.0 / static_cast<double>(cycle), -w * static_cast<double>(i));
    for (std::size_t k = 0; k < out.size(); ++k)
        for (std::size_t i = 0; i < cycle; ++i)
            out[k] += static_cast<double>(x[k * cycle + i]) * turn[i];
    return out;
}

// Level of a tone of 'cycle' samples a period in x, once a cycle: under a Hann window two cycles
// long, centred on the end of each cycle (entry k at sample (k + 1)·cycle − 0.5), where a tone a
// little off in pitch leaks far less into the level than through a one-cycle window.
inline std::vector<double> cycleLevels(const std::vector<float>& x, std::size_t cycle)
{
    const std::size_t span = 2 * cycle;
    const double w = 2.0 * M_PI / static_cast<double>(cycle);
    std::vector<std::complex<double>> turn(span);
    double sum = 0.0;
    for (std::size_t i = 0; i < span; ++i)
    {
        const double hann =
            0.5 - 0.5 * std::cos(2.0 * M_PI * (static_cast<double>(i) + 0.5) / static_cast<double>(span));
        turn[i] = std::polar(hann, -w * static_cast<double>(i));
        sum += hann;
    }
    std::vector<double> out(x.size() / cycle, NAN);
    for (std::size_t k = 0; k + 1 < out.size(); ++k)
    {
        std::complex<double> z = 0.0;
        for (std::size_t i = 0; i < span; ++i)
            z += static_cast<double>(x[k * cycle + i]) * turn[i];
        out[k] = 2.0 * std::abs(z) / sum;
    }
    return out;
}

// Slope (per sample) and value of a track sampled every 'step' samples (entry i at i·step +
// centre) around sample 'at': a line plus a parabola on each side, fitted over 'half' samples
// either way, so that a walk resting at 'at' and bending away differently on its two sides shows
// no slope there. NaN marks an unknown entry: the fit counts as whole where at least 'share' of
// the window's entries are known, three or more on each side.
struct Rest
{
    double slope, value;
    bool whole;
};

inline Rest restAt(const std::vector<double>& track, double step, double centre, double at, double half,
                   double share = 1.0)
{
    double a[4][5] = {};
    int known = 0, unknown = 0, before = 0, after = 0;
    const long first = static_cast<long>(std::ceil((at - half - centre) / step));
    const long last = static_cast<long>(std::floor((at + half - centre) / step));
    for (long i = std::max(first, 0L); i <= last && i < static_cast<long>(track.size()); ++i)
    {
        const double y = track[static_cast<std::size_t>(i)];
        if (!std::isfinite(y))
        {
            ++unknown;
            continue;
        }
        const double t = static_cast<double>(i) * step + centre - at;
        ++known;
        before += t < 0.0;
        after += t > 0.0;
        const double row[4] = { 1.0, t, t < 0.0 ? t * t : 0.0, t > 0.0 ? t * t : 0.0 };
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
                a[r][c] += row[r] * row[c];
            a[r][4] += row[r] * y;
        }
    }
    for (int r = 0; r < 4; ++r) // Gauss-Jordan on the normal equations
        for (int s = 0; s < 4; ++s)
            if (s != r)
            {
                const double f = a[s][r] / a[r][r];
                for (int c = 0; c < 5; ++c)
                    a[s][c] -= f * a[r][c];
            }
    const bool whole = first >= 0 && before >= 3 && after >= 3 && known >= share * (known + unknown);
    if (!whole)
        return { NAN, NAN, false };
    return { a[1][4] / a[1][1], a[0][4] / a[0][0], true };
}

// A walk gliding between targets every 'period' samples, the first reached at sample 'first', with
// a raised cosine: at its targets it rests (no slope), halfway it is the mean of the two. Of the
// periods within 'spread' (a fraction) of 'nominal', the one with the smallest sum of squared
// slopes at the targets; the targets read there (NaN where the fit is not whole).
struct WalkFit
{
    double period = 0.0;
    double worstSlope = 0.0;    // largest |slope| at a target, per sample
    double worstMidpoint = 0.0; // largest distance of the halfway value from the targets' mean
    std::vector<double> targets;
};

// With 'magnitude' the track is |walk|: the slope is not checked next to 0, where |walk| may turn
// on a crossing, and halfway lies the mean of the two targets' magnitudes or half their difference.
inline WalkFit fitWalk(const std::vector<double>& track, double step, double centre, double first, double nominal,
                       double spread, double half, bool magnitude = false, double share = 1.0)
{
    WalkFit best;
    double bestScore = 1e300;
    for (int s = -100; s <= 100; ++s)
    {
        const double period = nominal * (1.0 + spread * s / 100.0);
        double score = 0.0;
        for (double at = first; at + half < static_cast<double>(track.size()) * step; at += period)
        {
            const Rest r = restAt(track, step, centre, at, half, share);
            if (r.whole)
                score += r.slope * r.slope;
        }
        if (score < bestScore)
        {
            bestScore = score;
            best.period = period;
        }
    }
    for (double at = first; at + half < static_cast<double>(track.size()) * step; at += best.period)
    {
        const Rest r = restAt(track, step, centre, at, half, share);
        if (r.whole && (!magnitude || r.value > 0.1))
            best.worstSlope = std::max(best.worstSlope, std::fabs(r.slope));
        best.targets.push_back(r.whole ? r.value : NAN);
    }
    for (std::size_t n = 0; n + 1 < best.targets.size(); ++n)
    {
        const double mid = first + (static_cast<double>(n) + 0.5) * best.period;
        const double u = (mid - centre) / step, f = u - std::floor(u);
        const auto i = static_cast<std::size_t>(std::floor(u));
        if (i + 1 >= track.size())
            continue;
        const double value = (1.0 - f) * track[i] + f * track[i + 1];
        if (!std::isfinite(value - best.targets[n] - best.targets[n + 1]))
            continue;
        double miss = std::fabs(value - 0.5 * (best.targets[n] + best.targets[n + 1]));
        if (magnitude)
            miss = std::min(miss, std::fabs(value - 0.5 * std::fabs(best.targets[n] - best.targets[n + 1])));
        best.worstMidpoint = std::max(best.worstMidpoint, miss);
    }
    return best;
}

} // namespace ortl::test

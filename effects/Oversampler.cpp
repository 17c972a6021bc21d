#include "effects/Oversampler.h"

#include "effects/Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

namespace ortl
{

namespace
{

constexpr double stopBandDb = 100.0; // attenuation of every stage's stop band
constexpr double passEdgeHz = 18000.0;
constexpr double passEdgeShare = 0.41; // of the host rate, at rates below 44.1 kHz
constexpr double passRipple = 0.003;   // the decimator's largest pass band deviation: 0.026 dB

// Zeroth-order modified Bessel function of the first kind, by its power series.
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 50 && term > 1e-21 * sum; ++k)
    {
        const double t = x / (2.0 * k);
        term *= t * t;
        sum += term;
    }
    return sum;
}

using math::Vec4;

// Taps of one polyphase branch: every second tap of `taps` from index `from`, after `lead`
// zero taps (a branch that starts one low-rate sample late).
std::vector<double> branch(const std::vector<double>& taps, int from, int lead, double gain)
{
    std::vector<double> out(static_cast<std::size_t>(lead), 0.0);
    for (std::size_t i = static_cast<std::size_t>(from); i < taps.size(); i += 2)
        out.push_back(gain * taps[i]);
    return out;
}

// Largest deviation of a linear-phase low-pass's response from 1 over [0, passEdge] and from 0
// over [stopEdge, 0.5], in cycles per sample.
void measureLowPass(const std::vector<double>& h, double passEdge, double stopEdge, double& passError, double& stopGain)
{
    constexpr int points = 2048;
    const std::size_t centre = h.size() / 2;
    // h[c] + 2 sum h[c + k] cos(k w), the cosines by their recurrence.
    const auto response = [&](double nu)
    {
        const double c1 = std::cos(2.0 * M_PI * nu);
        double r = h[centre], before = 1.0, now = c1;
        for (std::size_t k = 1; centre + k < h.size(); ++k)
        {
            r += 2.0 * h[centre + k] * now;
            const double next = 2.0 * c1 * now - before;
            before = now;
            now = next;
        }
        return r;
    };
    passError = stopGain = 0.0;
    for (int k = 0; k <= points; ++k)
    {
        passError = std::max(passError, std::fabs(response(passEdge * k / points) - 1.0));
        stopGain = std::max(stopGain, std::fabs(response(stopEdge + (0.5 - stopEdge) * k / points)));
    }
}

// The shortest minimax low-pass with its stop band stopBandDb down and its pass band within
// passRipple of 1; a Kaiser design if the exchange should not get there.
std::vector<double> shortestLowPass(double passEdge, double stopEdge)
{
    const double stopGain = std::pow(10.0, -stopBandDb / 20.0);
    // Length from the usual estimate for a minimax design.
    const double transition = stopEdge - passEdge;
    const int estimate = static_cast<int>((-10.0 * std::log10(passRipple * stopGain) - 13.0) / (14.6 * transition));
    const KaiserSize kaiser = kaiserSize(stopBandDb, transition);
    for (int taps = std::max(estimate, 7) | 1; taps < kaiser.taps; taps += 2)
    {
        auto h = minimaxLowPass(passEdge, stopEdge, taps, passRipple / stopGain);
        double passError, stopLevel;
        measureLowPass(h, passEdge, stopEdge, passError, stopLevel);
        if (passError <= passRipple && stopLevel <= stopGain)
            return h;
    }
    return kaiserLowPass(0.5 * (passEdge + stopEdge), kaiser.taps, kaiser.beta);
}

// The shortest half-band with its pass band to passEdge and its stop band from 0.5 - passEdge on,
// stopBandDb down (and so within as much of 1 in the pass band): a minimax design of length
// 4k + 3, so that its end taps are not zeros. The exchange comes within rounding of the
// half-band's own taps, 1/2 at the centre and 0 at every other even distance from it: those are
// set exactly, so that the filter skips them. A Kaiser half-band if the exchange should not get there.
std::vector<double> shortestHalfBand(double passEdge)
{
    const double stopGain = std::pow(10.0, -stopBandDb / 20.0);
    const double stopEdge = 0.5 - passEdge;
    KaiserSize kaiser = kaiserSize(stopBandDb, stopEdge - passEdge);
    while (kaiser.taps % 4 != 3)
        kaiser.taps += 2;
    for (int taps = 7; taps < kaiser.taps; taps += 4)
    {
        auto h = minimaxLowPass(passEdge, stopEdge, taps, 1.0);
        const int centre = taps / 2;
        for (int k = 0; k < taps; ++k)
            if ((k - centre) % 2 == 0)
                h[static_cast<std::size_t>(k)] = k == centre ? 0.5 : 0.0;
        double passError, stopLevel;
        measureLowPass(h, passEdge, stopEdge, passError, stopLevel);
        if (passError <= stopGain && stopLevel <= stopGain)
            return h;
    }
    return kaiserLowPass(0.25, kaiser.taps, kaiser.beta);
}

using Span = BlockFir::Span;

template <class V>
[[gnu::always_inline]] inline V loadVector(const float* p)
{
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class V>
[[gnu::always_inline]] inline void storeVector(float* p, V v)
{
    std::memcpy(p, &v, sizeof v);
}

// A tap in every lane: taken as tap - 0, which the compiler drops (the usual V {} + tap is an add
// of its own, since -0 + 0 is +0, and the sums' loop is bound by its adds).
template <class V>
[[gnu::always_inline]] inline V splat(float tap)
{
    return tap - V {};
}

// Outputs from i on, the sum of one or two filters' (each over its own window), in vectors of V:
// four vectors at a time (four running sums, each tap loaded once for all of them), then one;
// returns the first output left. Each output lane adds the same products in the same order
// whatever the width.
template <class V>
[[gnu::always_inline]] inline int sums(const Span* spans, int count, float* y, int i, int n)
{
    constexpr int w = static_cast<int>(sizeof(V) / sizeof(float));
    for (; i + 4 * w <= n; i += 4 * w)
    {
        V s0 {}, s1 {}, s2 {}, s3 {};
        for (int k = 0; k < count; ++k)
        {
            const Span& s = spans[k];
            const float* x = s.x + i;
            for (int j = 0; j < s.pairs; ++j)
            {
                const V g = splat<V>(s.r[j]);
                const float* far = x + s.last - j;
                s0 += g * (loadVector<V>(x + j) + loadVector<V>(far));
                s1 += g * (loadVector<V>(x + j + w) + loadVector<V>(far + w));
                s2 += g * (loadVector<V>(x + j + 2 * w) + loadVector<V>(far + 2 * w));
                s3 += g * (loadVector<V>(x + j + 3 * w) + loadVector<V>(far + 3 * w));
            }
            for (int j = s.single; j < s.singleEnd; ++j)
            {
                const V g = splat<V>(s.r[j]);
                s0 += g * loadVector<V>(x + j);
                s1 += g * loadVector<V>(x + j + w);
                s2 += g * loadVector<V>(x + j + 2 * w);
                s3 += g * loadVector<V>(x + j + 3 * w);
            }
        }
        storeVector(y + i, s0);
        storeVector(y + i + w, s1);
        storeVector(y + i + 2 * w, s2);
        storeVector(y + i + 3 * w, s3);
    }
    for (; i + w <= n; i += w)
    {
        V acc {};
        for (int k = 0; k < count; ++k)
        {
            const Span& s = spans[k];
            const float* x = s.x + i;
            for (int j = 0; j < s.pairs; ++j)
                acc += splat<V>(s.r[j]) * (loadVector<V>(x + j) + loadVector<V>(x + s.last - j));
            for (int j = s.single; j < s.singleEnd; ++j)
                acc += splat<V>(s.r[j]) * loadVector<V>(x + j);
        }
        storeVector(y + i, acc);
    }
    return i;
}

#if ORTL_WIDE_VECTORS
// Eight lanes where the processor has them (no fused multiply-add: every sum rounds as the
// four-lane one does).
using math::Vec8;

ORTL_WIDE int wideSums(const Span* spans, int count, float* y, int n)
{
    return sums<Vec8>(spans, count, y, 0, n);
}
#endif

// n outputs of the sum of the filters' spans: the vector sums, then the same sums in the same
// order one output at a time, so that a sample comes out the same whatever block it is part of.
void sumAll(const Span* spans, int count, float* y, int n, [[maybe_unused]] bool wide)
{
    int i = 0;
#if ORTL_WIDE_VECTORS
    if (wide)
        i = wideSums(spans, count, y, n);
#endif
    i = sums<Vec4>(spans, count, y, i, n);
    for (; i < n; ++i)
    {
        float acc = 0.0f;
        for (int k = 0; k < count; ++k)
        {
            const Span& s = spans[k];
            const float* x = s.x + i;
            for (int j = 0; j < s.pairs; ++j)
                acc += s.r[j] * (x[j] + x[s.last - j]);
            for (int j = s.single; j < s.singleEnd; ++j)
                acc += s.r[j] * x[j];
        }
        y[i] = acc;
    }
}
} // namespace

std::vector<double> kaiserLowPass(double cutoff, int taps, double beta)
{
    std::vector<double> h(static_cast<std::size_t>(taps));
    const double centre = 0.5 * (taps - 1);
    const double norm = besselI0(beta);
    double sum = 0.0;
    for (int n = 0; n < taps; ++n)
    {
        const double offset = n - centre;
        const double zeros = 2.0 * cutoff * offset; // the sinc is zero at whole multiples
        double sinc = 2.0 * cutoff;
        if (offset != 0.0)
            sinc = std::fabs(zeros - std::round(zeros)) < 1e-12 ? 0.0 : std::sin(M_PI * zeros) / (M_PI * offset);
        const double r = centre > 0.0 ? offset / centre : 0.0;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
        h[static_cast<std::size_t>(n)] = sinc * window;
        sum += sinc * window;
    }
    for (auto& v : h)
        v /= sum;
    return h;
}

std::vector<double> hostWarpTaps(int factor)
{
    // Unknowns g[1..factor], with g[0] = 1 - 2 sum g[m] for unity at DC: the response at nu (in
    // cycles per host sample) is 1 + sum g[m] b_m(nu), b_m = 2 (cos(2 pi m nu / factor) - 1).
    // Normal equations over a grid of the band up to half the higher rate.
    constexpr int maxFactor = Oversampler::maxFactor;
    constexpr double passEdge = 0.375, stopEdge = 0.5, stopWeight = 0.1; // of the host rate
    constexpr int pointsPerRate = 4096;
    if (factor <= 1)
        return { 1.0 };
    const int m = std::min(factor, maxFactor);
    double a[maxFactor][maxFactor + 1] {}; // [row][column], the right-hand side last
    for (int k = 0; k <= pointsPerRate * m / 2; ++k)
    {
        const double nu = static_cast<double>(k) / pointsPerRate;
        double target = 0.0, weight = stopWeight;
        if (nu <= passEdge)
        {
            target = nu > 0.0 ? m * std::tan(M_PI * nu / m) / std::tan(M_PI * nu) : 1.0;
            weight = 1.0;
        }
        else if (nu < stopEdge)
            continue;
        double b[maxFactor];
        for (int i = 0; i < m; ++i)
            b[i] = 2.0 * (std::cos(2.0 * M_PI * (i + 1) * nu / m) - 1.0);
        for (int i = 0; i < m; ++i)
        {
            for (int j = 0; j < m; ++j)
                a[i][j] += weight * b[i] * b[j];
            a[i][m] += weight * b[i] * (target - 1.0);
        }
    }
    // Gauss-Jordan elimination with partial pivoting.
    for (int col = 0; col < m; ++col)
    {
        int pivot = col;
        for (int r = col + 1; r < m; ++r)
            pivot = std::fabs(a[r][col]) > std::fabs(a[pivot][col]) ? r : pivot;
        for (int c = 0; c <= m; ++c)
            std::swap(a[col][c], a[pivot][c]);
        for (int r = 0; r < m; ++r)
            if (r != col)
            {
                const double f = a[r][col] / a[col][col];
                for (int c = col; c <= m; ++c)
                    a[r][c] -= f * a[col][c];
            }
    }
    std::vector<double> taps(static_cast<std::size_t>(2 * m + 1));
    double centre = 1.0;
    for (int i = 0; i < m; ++i)
    {
        const double g = a[i][m] / a[i][i];
        taps[static_cast<std::size_t>(m - 1 - i)] = taps[static_cast<std::size_t>(m + 1 + i)] = g;
        centre -= 2.0 * g;
    }
    taps[static_cast<std::size_t>(m)] = centre;
    return taps;
}

std::vector<double> minimaxLowPass(double passEdge, double stopEdge, int taps, double stopWeight)
{
    const int m = (taps - 1) / 2; // cosines 0..m
    const int r = m + 2;          // extremal frequencies
    // The grid: about 16 points per extremal over both bands, each band's edges on it.
    const double span = passEdge + (0.5 - stopEdge);
    const int points = 16 * r;
    const int passPoints = std::max(2, static_cast<int>(std::lround(points * passEdge / span)));
    const int stopPoints = std::max(2, points - passPoints);
    std::vector<double> f, d, w;
    for (int g = 0; g < passPoints; ++g)
    {
        f.push_back(passEdge * g / (passPoints - 1));
        d.push_back(1.0);
        w.push_back(1.0);
    }
    for (int g = 0; g < stopPoints; ++g)
    {
        f.push_back(stopEdge + (0.5 - stopEdge) * g / (stopPoints - 1));
        d.push_back(0.0);
        w.push_back(stopWeight);
    }
    const int grid = static_cast<int>(f.size());
    std::vector<double> cosines(f.size());
    for (std::size_t g = 0; g < f.size(); ++g)
        cosines[g] = std::cos(2.0 * M_PI * f[g]);
    std::vector<int> ext(static_cast<std::size_t>(r));
    for (int i = 0; i < r; ++i)
        ext[i] = static_cast<int>(static_cast<long>(i) * (grid - 1) / (r - 1));

    std::vector<double> x(r), b(r), c(r), e(grid);
    double delta = 0.0;
    const auto weights = [&](int count)
    {
        for (int i = 0; i < count; ++i)
        {
            double p = 1.0;
            for (int j = 0; j < count; ++j)
                if (j != i)
                    p *= 2.0 * (x[i] - x[j]);
            b[i] = 1.0 / p;
        }
    };
    const auto amplitude = [&](double cosine)
    {
        double num = 0.0, den = 0.0;
        for (int i = 0; i <= m; ++i)
        {
            const double diff = cosine - x[i];
            if (diff == 0.0)
                return c[i];
            const double t = b[i] / diff;
            num += t * c[i];
            den += t;
        }
        return num / den;
    };
    for (int iteration = 0; iteration < 60; ++iteration)
    {
        for (int i = 0; i < r; ++i)
            x[i] = cosines[ext[i]];
        weights(r);
        double num = 0.0, den = 0.0;
        for (int i = 0; i < r; ++i)
        {
            const double sign = i % 2 == 0 ? 1.0 : -1.0;
            num += b[i] * d[ext[i]];
            den += sign * b[i] / w[ext[i]];
        }
        delta = num / den;
        for (int i = 0; i <= m; ++i)
            c[i] = d[ext[i]] - (i % 2 == 0 ? 1.0 : -1.0) * delta / w[ext[i]];
        weights(m + 1);
        double largest = 0.0;
        for (int g = 0; g < grid; ++g)
        {
            e[g] = w[g] * (d[g] - amplitude(cosines[g]));
            largest = std::max(largest, std::fabs(e[g]));
        }
        // The largest error of each run of one sign within a band, where it reaches the level
        // the alternation gives; then one per run of equal sign across the bands.
        std::vector<int> alternating;
        for (int g = 0; g < grid;)
        {
            const int bandEnd = g < passPoints ? passPoints : grid;
            int best = g, end = g;
            for (; end < bandEnd && (e[end] > 0.0) == (e[g] > 0.0); ++end)
                best = std::fabs(e[end]) > std::fabs(e[best]) ? end : best;
            // A run holding one of the last extremal frequencies reaches the level up to
            // rounding: it stays.
            const bool held = std::any_of(ext.begin(), ext.end(), [&](int k) { return k >= g && k < end; });
            g = end;
            if (!held && std::fabs(e[best]) < std::fabs(delta))
                continue;
            if (!alternating.empty() && (e[best] > 0.0) == (e[alternating.back()] > 0.0))
            {
                if (std::fabs(e[best]) > std::fabs(e[alternating.back()]))
                    alternating.back() = best;
            }
            else
                alternating.push_back(best);
        }
        while (static_cast<int>(alternating.size()) > r)
        {
            if (std::fabs(e[alternating.front()]) < std::fabs(e[alternating.back()]))
                alternating.erase(alternating.begin());
            else
                alternating.pop_back();
        }
        if (static_cast<int>(alternating.size()) < r)
            break;
        const bool same = alternating == ext;
        ext = alternating;
        if (same || largest - std::fabs(delta) < 1e-3 * largest)
            break;
    }
    // The taps from the amplitude at taps equally spaced frequencies.
    std::vector<double> a(static_cast<std::size_t>(m + 1));
    for (int k = 0; k <= m; ++k)
        a[k] = amplitude(std::cos(2.0 * M_PI * k / taps));
    std::vector<double> h(static_cast<std::size_t>(taps));
    for (int n = 0; n < taps; ++n)
    {
        double s = a[0];
        for (int k = 1; k <= m; ++k)
            s += 2.0 * a[k] * std::cos(2.0 * M_PI * k * (n - m) / taps);
        h[n] = s / taps;
    }
    return h;
}

KaiserSize kaiserSize(double stopDb, double transition)
{
    const double beta = 0.1102 * (stopDb - 8.7);
    int taps = static_cast<int>(std::ceil((stopDb - 7.95) / (2.285 * 2.0 * M_PI * transition))) + 1;
    if (taps % 2 == 0)
        ++taps;
    return { taps, beta };
}

bool hasWideVectors()
{
#if ORTL_WIDE_VECTORS
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
#else
    return false;
#endif
}

// ---------------------------------------------------------------- BlockFir

void BlockFir::design(const std::vector<double>& taps)
{
    int first = 0, last = -1;
    for (int k = 0; k < static_cast<int>(taps.size()); ++k)
        if (taps[static_cast<std::size_t>(k)] != 0.0)
        {
            first = last < 0 ? k : first;
            last = k;
        }
    lead = last < 0 ? 0 : first;
    length = last < 0 ? 1 : last - first + 1;
    reversed.assign(static_cast<std::size_t>(length), 0.0f);
    for (int j = 0; j < length && last >= 0; ++j)
        reversed[static_cast<std::size_t>(j)] = static_cast<float>(taps[static_cast<std::size_t>(last - j)]);
    symmetric = true;
    for (int j = 0; j < length; ++j)
        symmetric =
            symmetric && reversed[static_cast<std::size_t>(j)] == reversed[static_cast<std::size_t>(length - 1 - j)];
    for (auto& b : buffer)
        b.assign(static_cast<std::size_t>(lead + length - 1 + blocksHeld * maxBlock), 0.0f);
    start[0] = start[1] = 0;
    wide = hasWideVectors();
}

void BlockFir::narrowOnly()
{
    wide = false;
}

void BlockFir::reset()
{
    for (auto& b : buffer)
        std::fill(b.begin(), b.end(), 0.0f);
    start[0] = start[1] = 0;
}

void BlockFir::process(const float* x, int stride, float* y, int n, int ch)
{
    float* const to = next(ch);
    if (stride == 1)
        copySamples(to, x, n);
    else
        for (int i = 0; i < n; ++i)
            to[i] = x[i * stride];
    run(y, n, ch);
}

void BlockFir::run(float* y, int n, int ch)
{
    const Span s = span(ch);
    sumAll(&s, 1, y, n, wide);
    advance(n, ch);
}

void BlockFir::runSum(BlockFir& a, BlockFir& b, float* y, int n, int ch)
{
    const Span s[2] = { a.span(ch), b.span(ch) };
    sumAll(s, 2, y, n, a.wide && b.wide);
    a.advance(n, ch);
    b.advance(n, ch);
}

BlockFir::Span BlockFir::span(int ch) const
{
    // The output at i is the dot product of the taps with the window from buffer[i] on: the
    // block sits after lead + length - 1 samples of history. A symmetric span (every branch of a
    // linear-phase low-pass) takes each pair of taps that are equal as one product of their
    // summed samples; an odd span adds its middle tap last.
    return { reversed.data(),
             symmetric ? length / 2 : 0,
             length - 1,
             symmetric ? length / 2 : 0,
             symmetric ? length / 2 + length % 2 : length,
             buffer[ch].data() + start[ch] };
}

// ---------------------------------------------------------------- HalfRateStage

void HalfRateStage::design(const std::vector<double>& upTaps, const std::vector<double>& downTaps, bool late)
{
    // Interpolation: v[2n] = 2 sum h[2k] x[n-k], v[2n+1] = 2 sum h[2k+1] x[n-k].
    upEven.design(branch(upTaps, 0, 0, 2.0));
    upOdd.design(branch(upTaps, 1, 0, 2.0));
    // A half-band's odd branch is its centre tap alone: the input delayed, read from the even
    // branch's history.
    const auto odd = branch(upTaps, 1, 0, 2.0);
    oddBack = -1;
    for (std::size_t k = 0; k < odd.size(); ++k)
        if (odd[k] != 0.0)
        {
            oddBack = oddBack < 0 ? static_cast<int>(k) : upEven.historyLength() + 1;
            oddGain = static_cast<float>(odd[k]);
        }
    if (oddBack > upEven.historyLength())
        oddBack = -1;
    // Decimation at 2n: sum h[2k] z[2n-2k] + sum h[2k+1] z[2n-1-2k];
    // at 2n+1: sum h[2k+1] z[2n-2k] + sum h[2k] z[2n+1-2k].
    downEven.design(late ? branch(downTaps, 1, 0, 1.0) : branch(downTaps, 0, 0, 1.0));
    downOdd.design(late ? branch(downTaps, 0, 0, 1.0) : branch(downTaps, 1, 1, 1.0));
    wide = hasWideVectors();
}

void HalfRateStage::reset()
{
    upEven.reset();
    upOdd.reset();
    downEven.reset();
    downOdd.reset();
}

void HalfRateStage::up(const float* in, float* out, int n, int ch)
{
    copySamples(input(ch), in, n);
    upPlaced(out, n, ch);
}

void HalfRateStage::upPlaced(float* out, int n, int ch)
{
    float even[maxBlock], odd[maxBlock];
    upPhases(even, odd, n, ch);
    interleave(even, odd, out, n, wide);
}

void HalfRateStage::upPhases(float* even, float* odd, int n, int ch)
{
    // The odd outputs: the centre tap alone on the input already in place (a half-band), or a
    // branch of its own.
    const float* const x = upEven.next(ch);
    if (oddBack >= 0)
    {
        const float* const from = x - oddBack;
        int i = 0;
        for (; i + 4 <= n; i += 4)
            math::store4(odd + i, oddGain * math::load4(from + i));
        for (; i < n; ++i)
            odd[i] = oddGain * from[i];
    }
    else
    {
        copySamples(upOdd.next(ch), x, n);
        upOdd.run(odd, n, ch);
    }
    upEven.run(even, n, ch);
}

void HalfRateStage::down(const float* in, float* out, int n, int ch)
{
    // The even and odd substreams straight into the branches' buffers.
    deinterleave(in, downEven.next(ch), downOdd.next(ch), n, wide);
    BlockFir::runSum(downEven, downOdd, out, n, ch);
}

namespace
{
#if ORTL_WIDE_VECTORS
// The eight-lane vectors are copied in and out right here: clang refuses to pass one to or from
// a helper built without AVX (loadVector, storeVector), whose calling convention for it differs.
ORTL_WIDE int interleaveWide(const float* even, const float* odd, float* out, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        math::Vec8 e, o;
        std::memcpy(&e, even + i, sizeof e);
        std::memcpy(&o, odd + i, sizeof o);
        const math::Vec8 low = __builtin_shufflevector(e, o, 0, 8, 1, 9, 2, 10, 3, 11);
        const math::Vec8 high = __builtin_shufflevector(e, o, 4, 12, 5, 13, 6, 14, 7, 15);
        std::memcpy(out + 2 * i, &low, sizeof low);
        std::memcpy(out + 2 * i + 8, &high, sizeof high);
    }
    return i;
}

ORTL_WIDE int deinterleaveWide(const float* in, float* even, float* odd, int n)
{
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        math::Vec8 a, b;
        std::memcpy(&a, in + 2 * i, sizeof a);
        std::memcpy(&b, in + 2 * i + 8, sizeof b);
        const math::Vec8 e = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
        const math::Vec8 o = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
        std::memcpy(even + i, &e, sizeof e);
        std::memcpy(odd + i, &o, sizeof o);
    }
    return i;
}
#endif
} // namespace

void interleave(const float* even, const float* odd, float* out, int n, [[maybe_unused]] bool wide)
{
    int i = 0;
#if ORTL_WIDE_VECTORS
    if (wide)
        i = interleaveWide(even, odd, out, n);
#endif
    for (; i + 4 <= n; i += 4)
    {
        const Vec4 e = math::load4(even + i), o = math::load4(odd + i);
        math::store4(out + 2 * i, __builtin_shufflevector(e, o, 0, 4, 1, 5));
        math::store4(out + 2 * i + 4, __builtin_shufflevector(e, o, 2, 6, 3, 7));
    }
    for (; i < n; ++i)
    {
        out[2 * i] = even[i];
        out[2 * i + 1] = odd[i];
    }
}

void deinterleave(const float* in, float* even, float* odd, int n, [[maybe_unused]] bool wide)
{
    int i = 0;
#if ORTL_WIDE_VECTORS
    if (wide)
        i = deinterleaveWide(in, even, odd, n);
#endif
    for (; i + 4 <= n; i += 4)
    {
        const Vec4 a = math::load4(in + 2 * i), b = math::load4(in + 2 * i + 4);
        math::store4(even + i, __builtin_shufflevector(a, b, 0, 2, 4, 6));
        math::store4(odd + i, __builtin_shufflevector(a, b, 1, 3, 5, 7));
    }
    for (; i < n; ++i)
    {
        even[i] = in[2 * i];
        odd[i] = in[2 * i + 1];
    }
}

// ---------------------------------------------------------------- Oversampler

namespace
{

// The filters at one host rate. Each length tried takes a minimax exchange, and every
// oversampling module designs both factors whenever the host prepares it (again and again, at one
// rate or two): each rate's filters are designed once in a process and kept. Called from prepare
// alone, never on the audio thread.
struct RateDesign
{
    std::vector<double> up, down;         // host rate <-> twice it
    std::vector<double> fourUp, fourDown; // twice <-> four times the host rate
};

const RateDesign& designAt(double fs)
{
    static std::mutex lock;
    static std::map<double, RateDesign> designs; // its entries stay where they are
    const std::lock_guard<std::mutex> hold(lock);
    auto found = designs.find(fs);
    if (found == designs.end())
    {
        // Next to the host rate, at twice it: the interpolator keeps the band and stops its image,
        // which starts as far below the host rate, so a half-band serves; the decimator stops from
        // half the host rate on, where the harmonics begin that would fold back.
        // At four times the host rate the interpolator stops the image of the band below twice
        // the host rate, a half-band again. What the decimator lets through from above the band
        // up to half the rate it comes down to is in the stop band of the decimator after it; only
        // what lies above three eighths of the rate folds below half the host rate: a half-band
        // with its pass band to an eighth of the rate.
        const double pass = std::min(passEdgeHz, passEdgeShare * fs);
        RateDesign made { shortestHalfBand(pass / (2.0 * fs)), shortestLowPass(pass / (2.0 * fs), 0.25),
                          shortestHalfBand(pass / (4.0 * fs)), shortestHalfBand(0.125) };
        found = designs.emplace(fs, std::move(made)).first;
    }
    return found->second;
}

} // namespace

void Oversampler::prepare(float hostRate, int newFactor)
{
    upFactor = newFactor >= 4 ? 4 : newFactor >= 2 ? 2 : 1;
    delay = 0;
    wideLanes = hasWideVectors();
    if (upFactor == 1)
        return;

    const RateDesign& designed = designAt(hostRate);

    // Delay at twice the host rate of both passes, before the decimator picks its phase.
    int twiceRateDelay = static_cast<int>(designed.up.size() + designed.down.size()) / 2 - 1;
    if (upFactor == 4)
    {
        // Two half-bands of length 4k + 3: an even delay at four times the rate, so the decimator
        // keeps its first phase.
        const int fourRateDelay = static_cast<int>(designed.fourUp.size() + designed.fourDown.size()) / 2 - 1;
        fourTimes.design(designed.fourUp, designed.fourDown, false);
        twiceRateDelay += fourRateDelay / 2;
    }
    const bool late = twiceRateDelay % 2 == 1;
    nearHost.design(designed.up, designed.down, late);
    delay = (twiceRateDelay - (late ? 1 : 0)) / 2;
    reset();
}

void Oversampler::reset()
{
    nearHost.reset();
    fourTimes.reset();
}

void Oversampler::up(const float* in, float* out, int n, int ch)
{
    for (int done = 0; done < n; done += maxBlock)
    {
        const int m = std::min(maxBlock, n - done);
        float* high = out + done * upFactor;
        if (upFactor == 1)
            std::memcpy(high, in + done, static_cast<std::size_t>(m) * sizeof(float));
        else if (upFactor == 2)
            nearHost.up(in + done, high, m, ch);
        else
        {
            nearHost.up(in + done, fourTimes.input(ch), m, ch);
            fourTimes.upPlaced(high, 2 * m, ch);
        }
    }
}

void Oversampler::down(const float* in, float* out, int n, int ch)
{
    for (int done = 0; done < n; done += maxBlock)
    {
        const int m = std::min(maxBlock, n - done);
        const float* high = in + done * upFactor;
        if (upFactor == 1)
            std::memcpy(out + done, high, static_cast<std::size_t>(m) * sizeof(float));
        else if (upFactor == 2)
            nearHost.down(high, out + done, m, ch);
        else
        {
            float twice[2 * maxBlock];
            fourTimes.down(high, twice, 2 * m, ch);
            nearHost.down(twice, out + done, m, ch);
        }
    }
}

} // namespace ortl

#include "effects/Oversampler.h"

#include "effects/Math.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ortl
{

namespace
{

constexpr double stopBandDb = 100.0; // attenuation of every stage's stop band
constexpr double passEdgeHz = 18000.0;
constexpr double passEdgeShare = 0.41; // of the host rate, at rates below 44.1 kHz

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

using math::load4;
using math::store4;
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

KaiserSize kaiserSize(double stopDb, double transition)
{
    const double beta = 0.1102 * (stopDb - 8.7);
    int taps = static_cast<int>(std::ceil((stopDb - 7.95) / (2.285 * 2.0 * M_PI * transition))) + 1;
    if (taps % 2 == 0)
        ++taps;
    return { taps, beta };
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
        b.assign(static_cast<std::size_t>(lead + length - 1 + maxBlock), 0.0f);
}

void BlockFir::reset()
{
    for (auto& b : buffer)
        std::fill(b.begin(), b.end(), 0.0f);
}

void BlockFir::process(const float* x, int stride, float* y, int n, int ch)
{
    // The output at i is the dot product of the taps with the window from buffer[i] on: the
    // block sits after lead + length - 1 samples of history.
    const int history = lead + length - 1;
    float* const b = buffer[ch].data();
    for (int i = 0; i < n; ++i)
        b[history + i] = x[i * stride];
    const float* const r = reversed.data();
    // A symmetric span (every branch of a linear-phase low-pass) takes each pair of taps that
    // are equal as one product of their summed samples; an odd span adds its middle tap last.
    const int pairs = symmetric ? length / 2 : 0;
    const int last = length - 1;
    // The taps taken alone: all of them, or the middle one of an odd symmetric span.
    const int single = pairs, singleEnd = symmetric ? pairs + length % 2 : length;
    int i = 0;
    // Sixteen outputs at a time: four running vector sums, each tap loaded once for all of them.
    for (; i + 16 <= n; i += 16)
    {
        Vec4 s0 {}, s1 {}, s2 {}, s3 {};
        const float* w = b + i;
        for (int j = 0; j < pairs; ++j)
        {
            const Vec4 g = Vec4 {} + r[j];
            const float* far = w + last - j;
            s0 += g * (load4(w + j) + load4(far));
            s1 += g * (load4(w + j + 4) + load4(far + 4));
            s2 += g * (load4(w + j + 8) + load4(far + 8));
            s3 += g * (load4(w + j + 12) + load4(far + 12));
        }
        for (int j = single; j < singleEnd; ++j)
        {
            const Vec4 g = Vec4 {} + r[j];
            s0 += g * load4(w + j);
            s1 += g * load4(w + j + 4);
            s2 += g * load4(w + j + 8);
            s3 += g * load4(w + j + 12);
        }
        store4(y + i, s0);
        store4(y + i + 4, s1);
        store4(y + i + 8, s2);
        store4(y + i + 12, s3);
    }
    for (; i + 4 <= n; i += 4)
    {
        Vec4 s {};
        const float* w = b + i;
        for (int j = 0; j < pairs; ++j)
            s += (Vec4 {} + r[j]) * (load4(w + j) + load4(w + last - j));
        for (int j = single; j < singleEnd; ++j)
            s += (Vec4 {} + r[j]) * load4(w + j);
        store4(y + i, s);
    }
    // The same sums in the same order one output at a time: a sample comes out the same
    // whatever block it is part of.
    for (; i < n; ++i)
    {
        float s = 0.0f;
        const float* w = b + i;
        for (int j = 0; j < pairs; ++j)
            s += r[j] * (w[j] + w[last - j]);
        for (int j = single; j < singleEnd; ++j)
            s += r[j] * w[j];
        y[i] = s;
    }
    std::memmove(b, b + n, static_cast<std::size_t>(history) * sizeof(float));
}

// ---------------------------------------------------------------- HalfRateStage

void HalfRateStage::design(const std::vector<double>& taps, bool late)
{
    // Interpolation: v[2n] = 2 sum h[2k] x[n-k], v[2n+1] = 2 sum h[2k+1] x[n-k].
    upEven.design(branch(taps, 0, 0, 2.0));
    upOdd.design(branch(taps, 1, 0, 2.0));
    // Decimation at 2n: sum h[2k] z[2n-2k] + sum h[2k+1] z[2n-1-2k];
    // at 2n+1: sum h[2k+1] z[2n-2k] + sum h[2k] z[2n+1-2k].
    downEven.design(late ? branch(taps, 1, 0, 1.0) : branch(taps, 0, 0, 1.0));
    downOdd.design(late ? branch(taps, 0, 0, 1.0) : branch(taps, 1, 1, 1.0));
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
    float even[maxBlock], odd[maxBlock];
    upEven.process(in, 1, even, n, ch);
    upOdd.process(in, 1, odd, n, ch);
    for (int i = 0; i < n; ++i)
    {
        out[2 * i] = even[i];
        out[2 * i + 1] = odd[i];
    }
}

void HalfRateStage::down(const float* in, float* out, int n, int ch)
{
    float fromEven[maxBlock], fromOdd[maxBlock];
    downEven.process(in, 2, fromEven, n, ch);
    downOdd.process(in + 1, 2, fromOdd, n, ch);
    for (int i = 0; i < n; ++i)
        out[i] = fromEven[i] + fromOdd[i];
}

// ---------------------------------------------------------------- Oversampler

void Oversampler::prepare(float hostRate, int newFactor)
{
    upFactor = newFactor >= 4 ? 4 : newFactor >= 2 ? 2 : 1;
    delay = 0;
    if (upFactor == 1)
        return;

    // Next to the host rate: pass band to 18 kHz, stop band from half the host rate, at twice it.
    const double fs = hostRate;
    const double pass = std::min(passEdgeHz, passEdgeShare * fs);
    const double stop = 0.5 * fs;
    const KaiserSize near = kaiserSize(stopBandDb, (stop - pass) / (2.0 * fs));
    const auto nearTaps = kaiserLowPass(0.5 * (pass + stop) / (2.0 * fs), near.taps, near.beta);

    // Delay at twice the host rate of both passes, before the decimator picks its phase.
    int twiceRateDelay = near.taps - 1;
    if (upFactor == 4)
    {
        // At four times the host rate the band to keep ends at 1/8 of the rate and only what lies
        // above 3/8 folds onto it: a half-band with a transition of 1/4, its length 4k + 3 so
        // that its end taps are not zeros.
        KaiserSize half = kaiserSize(stopBandDb, 0.25);
        while (half.taps % 4 != 3)
            half.taps += 2;
        const auto halfTaps = kaiserLowPass(0.25, half.taps, half.beta);
        const int fourRateDelay = half.taps - 1; // even: the decimator keeps its first phase
        halfBand.design(halfTaps, false);
        twiceRateDelay += fourRateDelay / 2;
    }
    const bool late = twiceRateDelay % 2 == 1;
    nearHost.design(nearTaps, late);
    delay = (twiceRateDelay - (late ? 1 : 0)) / 2;
    reset();
}

void Oversampler::reset()
{
    nearHost.reset();
    halfBand.reset();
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
            float twice[2 * maxBlock];
            nearHost.up(in + done, twice, m, ch);
            halfBand.up(twice, high, 2 * m, ch);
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
            halfBand.down(high, twice, 2 * m, ch);
            nearHost.down(twice, out + done, m, ch);
        }
    }
}

} // namespace ortl

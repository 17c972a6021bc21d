#include "effects/Oversampler.h"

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

// Four floats in one register, with the compiler's vector arithmetic.
using Vec4 = float __attribute__((vector_size(16)));

Vec4 load4(const float* p)
{
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

int roundUpToFour(int n)
{
    return (n + 3) / 4 * 4;
}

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

KaiserSize kaiserSize(double stopDb, double transition)
{
    const double beta = 0.1102 * (stopDb - 8.7);
    int taps = static_cast<int>(std::ceil((stopDb - 7.95) / (2.285 * 2.0 * M_PI * transition))) + 1;
    if (taps % 2 == 0)
        ++taps;
    return { taps, beta };
}

// ---------------------------------------------------------------- FirBranch

void FirBranch::design(const std::vector<double>& taps, int historySpan)
{
    span = roundUpToFour(std::max(historySpan, static_cast<int>(taps.size())));
    reversed.assign(static_cast<std::size_t>(span), 0.0f);
    int firstTap = span, lastTap = -1;
    for (std::size_t k = 0; k < taps.size(); ++k)
    {
        const int j = span - 1 - static_cast<int>(k);
        reversed[static_cast<std::size_t>(j)] = static_cast<float>(taps[k]);
        if (taps[k] != 0.0)
        {
            firstTap = std::min(firstTap, j);
            lastTap = std::max(lastTap, j);
        }
    }
    first = lastTap < 0 ? 0 : firstTap / 4 * 4;
    end = lastTap < 0 ? 0 : roundUpToFour(lastTap + 1);
    for (auto& h : history)
        h.assign(static_cast<std::size_t>(2 * span), 0.0f);
    reset();
}

void FirBranch::reset()
{
    for (int ch = 0; ch < 2; ++ch)
    {
        std::fill(history[ch].begin(), history[ch].end(), 0.0f);
        pos[ch] = 0;
    }
}

void FirBranch::push(float x, int ch)
{
    float* h = history[ch].data();
    h[pos[ch]] = x;
    h[pos[ch] + span] = x;
    pos[ch] = pos[ch] + 1 == span ? 0 : pos[ch] + 1;
}

float FirBranch::output(int ch) const
{
    const float* w = history[ch].data() + pos[ch];
    const float* g = reversed.data();
    // Four running vector sums: each addition waits on the one four groups back, not on the
    // last, so the products flow as fast as the loads allow.
    Vec4 a {}, b {}, c {}, d {};
    int j = first;
    for (; j + 16 <= end; j += 16)
    {
        a += load4(g + j) * load4(w + j);
        b += load4(g + j + 4) * load4(w + j + 4);
        c += load4(g + j + 8) * load4(w + j + 8);
        d += load4(g + j + 12) * load4(w + j + 12);
    }
    for (; j < end; j += 4)
        a += load4(g + j) * load4(w + j);
    const Vec4 s = (a + b) + (c + d);
    return (s[0] + s[1]) + (s[2] + s[3]);
}

// ---------------------------------------------------------------- HalfRateStage

void HalfRateStage::design(const std::vector<double>& taps, bool late)
{
    const int span = static_cast<int>(taps.size() + 1) / 2 + 1;
    // Interpolation: v[2n] = 2 sum h[2k] x[n-k], v[2n+1] = 2 sum h[2k+1] x[n-k].
    upEven.design(branch(taps, 0, 0, 2.0), span);
    upOdd.design(branch(taps, 1, 0, 2.0), span);
    // Decimation at 2n: sum h[2k] z[2n-2k] + sum h[2k+1] z[2n-1-2k];
    // at 2n+1: sum h[2k+1] z[2n-2k] + sum h[2k] z[2n+1-2k].
    downEven.design(late ? branch(taps, 1, 0, 1.0) : branch(taps, 0, 0, 1.0), span);
    downOdd.design(late ? branch(taps, 0, 0, 1.0) : branch(taps, 1, 1, 1.0), span);
}

void HalfRateStage::reset()
{
    upEven.reset();
    upOdd.reset();
    downEven.reset();
    downOdd.reset();
}

void HalfRateStage::up(float x, int ch, float* out)
{
    upEven.push(x, ch);
    upOdd.push(x, ch);
    out[0] = upEven.output(ch);
    out[1] = upOdd.output(ch);
}

float HalfRateStage::down(const float* in, int ch)
{
    downEven.push(in[0], ch);
    downOdd.push(in[1], ch);
    return downEven.output(ch) + downOdd.output(ch);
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

void Oversampler::up(float x, int ch, float* out)
{
    if (upFactor == 1)
    {
        out[0] = x;
        return;
    }
    if (upFactor == 2)
    {
        nearHost.up(x, ch, out);
        return;
    }
    float twice[2];
    nearHost.up(x, ch, twice);
    halfBand.up(twice[0], ch, out);
    halfBand.up(twice[1], ch, out + 2);
}

float Oversampler::down(const float* in, int ch)
{
    if (upFactor == 1)
        return in[0];
    if (upFactor == 2)
        return nearHost.down(in, ch);
    const float twice[2] = { halfBand.down(in, ch), halfBand.down(in + 2, ch) };
    return nearHost.down(twice, ch);
}

} // namespace ortl

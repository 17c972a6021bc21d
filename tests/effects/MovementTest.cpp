// MOVEMENT, measured from the output: read delays from ramps, modulation rates from crossings,
// depths and ranges from extremes over long runs, the random walks' timing from where their slope
// vanishes, stereo offsets from the lag between the channels, spectra and impulse responses.
// Nothing here knows the effects' seeds or the order they draw in; where two renders are compared,
// both are fresh effects, whose walks therefore move alike.
#include "effects/Movement.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ortl
{

namespace
{
using test::knobs;
using test::noise;
using test::Stereo;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr int divisions = 13;
// Beats per LFO cycle of the 13 rate steps, slowest to fastest.
constexpr double beatsPerCycle[divisions] = { 16.0,      8.0, 4.0,       2.0,  1.5,       1.0,  0.75,
                                              2.0 / 3.0, 0.5, 1.0 / 3.0, 0.25, 1.0 / 6.0, 0.125 };

// The middle of the knob range that selects rate step i.
float divisionKnob(int i)
{
    return (static_cast<float>(i) + 0.5f) / static_cast<float>(divisions);
}

double freeRateHz(float k1)
{
    return 0.1 * std::pow(120.0, static_cast<double>(k1));
}

template <typename Effect>
Effect prepared(float fs)
{
    Effect fx;
    fx.prepare(fs);
    return fx;
}

// Frequency of a periodic signal from its crossings of mid in both directions
// (half periods); a crossing counts only after the signal has been hyst beyond
// mid on the other side, and NaN samples are skipped.
double crossingHz(const std::vector<double>& v, double fs, double mid, double hyst, std::size_t from)
{
    enum
    {
        none,
        low,
        high
    } armed = none;
    std::vector<double> times;
    double prev = nan;
    std::size_t prevIndex = 0;
    for (std::size_t i = from; i < v.size(); ++i)
    {
        if (std::isnan(v[i]))
            continue;
        const double b = v[i] - mid;
        if (!std::isnan(prev))
        {
            const double a = prev - mid;
            const bool up = armed == low && a < 0.0 && b >= 0.0;
            const bool down = armed == high && a >= 0.0 && b < 0.0;
            if (up || down)
            {
                times.push_back(static_cast<double>(prevIndex) + static_cast<double>(i - prevIndex) * a / (a - b));
                armed = none;
            }
        }
        if (b < -hyst)
            armed = low;
        else if (b > hyst)
            armed = high;
        prev = v[i];
        prevIndex = i;
    }
    if (times.size() < 2)
        return 0.0;
    return fs * static_cast<double>(times.size() - 1) / (2.0 * (times.back() - times.front()));
}

// Read delays of both channels, in samples. The input is a ramp that restarts every `period`
// samples (the right one half a period later, so that the two never restart together); the output
// is dry·x + wet·(x read d samples back), so d follows from the output wherever the read lies in
// the ramp's current tooth, that is at least `longest` samples after a restart; NaN elsewhere.
struct Delays
{
    std::vector<double> left, right;
};

Delays measureDelays(Fx& fx, const std::function<FxParams(std::size_t)>& params, std::size_t n, double dry, double wet,
                     std::size_t period, std::size_t longest)
{
    const double slope = 1.0 / static_cast<double>(period);
    Delays d { std::vector<double>(n), std::vector<double>(n) };
    auto delay = [&](std::size_t i, std::size_t j, float x, float y)
    { return i >= longest && j >= longest ? static_cast<double>(j + 1) - (y - dry * x) / wet / slope : nan; };
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(params(i));
        const std::size_t jL = i % period, jR = (i + period / 2) % period;
        const float xL = static_cast<float>(static_cast<double>(jL) * slope);
        const float xR = static_cast<float>(static_cast<double>(jR) * slope);
        float l = xL, r = xR;
        fx.process(l, r);
        d.left[i] = delay(i, jL, xL, l);
        d.right[i] = delay(i, jR, xR, r);
    }
    return d;
}

Delays measureDelays(Fx& fx, const FxParams& p, std::size_t n, double dry, double wet, std::size_t period,
                     std::size_t longest)
{
    return measureDelays(
        fx, [&p](std::size_t) { return p; }, n, dry, wet, period, longest);
}

// The gaps a ramp's restarts leave, bridged by straight lines (the delays move far too slowly to
// bend within one); NaN before the first and after the last measured value stays.
std::vector<double> bridged(std::vector<double> v)
{
    std::size_t last = v.size();
    for (std::size_t i = 0; i < v.size(); ++i)
    {
        if (std::isnan(v[i]))
            continue;
        if (last != v.size() && i > last + 1)
            for (std::size_t k = last + 1; k < i; ++k)
                v[k] = v[last] + (v[i] - v[last]) * static_cast<double>(k - last) / static_cast<double>(i - last);
        last = i;
    }
    return v;
}

double at(const std::vector<double>& v, double t)
{
    if (t < 0.0 || t + 1.0 >= static_cast<double>(v.size()))
        return nan;
    const auto i = static_cast<std::size_t>(t);
    const double f = t - static_cast<double>(i);
    return v[i] + (v[i + 1] - v[i]) * f;
}

double extreme(const std::vector<double>& v, bool largest, std::size_t from = 0)
{
    double e = largest ? -1e300 : 1e300;
    for (std::size_t i = from; i < v.size(); ++i)
        if (!std::isnan(v[i]))
            e = largest ? std::max(e, v[i]) : std::min(e, v[i]);
    return e;
}

// Rate a single-precision phase accumulator really runs at: it adds hz/fs per
// sample and wraps at 1, so its rounding shows at slow rates and high fs.
double accumulatedHz(double hz, float fs)
{
    const float step = static_cast<float>(hz) / fs;
    float phase = 0.0f;
    std::size_t n = 0;
    while (phase < 1.0f)
    {
        phase += step;
        ++n;
    }
    return fs / (static_cast<double>(n) - static_cast<double>(phase - 1.0f) / step);
}

// Magnitude of the spectrum of x at hz, by a rotating phasor.
double spectrum(const std::vector<float>& x, double hz, double fs)
{
    const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / fs);
    std::complex<double> phasor = 1.0, sum = 0.0;
    for (float v : x)
    {
        sum += static_cast<double>(v) * phasor;
        phasor *= step;
    }
    return std::abs(sum);
}

std::vector<double> toDouble(const std::vector<float>& v)
{
    return std::vector<double>(v.begin(), v.end());
}
// LFO rate of the vibrato from the swing of its read delay (amount 1, drift 0).
double vibratoHz(float fs, FxParams p, double expectedHz)
{
    p.amount = 1.0f;
    p.k2 = 0.0f;
    auto fx = prepared<VibratoFx>(fs);
    const std::size_t n = static_cast<std::size_t>(fs * std::max(1.0, 1.7 / expectedHz + 0.2));
    auto d = measureDelays(fx, p, n, 0.0, 1.0, 65536, test::samples(0.012, fs));
    // Without drift both channels read at the same delay.
    for (std::size_t i = 0; i < n; ++i)
        if (std::isnan(d.left[i]))
            d.left[i] = d.right[i];
    const double depth = 0.0045 + 0.0002;
    const double mid = (0.5 * depth + 0.006) * fs;
    return crossingHz(d.left, fs, mid, 0.2 * depth * fs, 0);
}

// LFO rate of the tremolo from the gain it applies to a constant (amount 0.5, drift 0).
double tremoloHz(float fs, FxParams p, double expectedHz)
{
    p.amount = 0.5f;
    p.k2 = 0.0f;
    auto fx = prepared<TremoloFx>(fs);
    const std::size_t n = static_cast<std::size_t>(fs * std::max(1.0, 1.7 / expectedHz + 0.2));
    const std::vector<float> one(n, 1.0f);
    const auto out = test::run(fx, p, one);
    return crossingHz(toDouble(out.left), fs, 0.75, 0.05, 0);
}

// LFO rate of the phaser from the times its notch passes a 250 Hz tone (amount 0,
// drift 0): the notch crosses the tone twice per cycle, so every second pass is
// one period later.
double phaserHz(float fs, FxParams p, double expectedHz)
{
    p.amount = 0.0f;
    p.k2 = 0.0f;
    auto fx = prepared<PhaserFx>(fs);
    const double toneHz = 250.0;
    const std::size_t n = static_cast<std::size_t>(fs * std::max(1.0, 1.7 / expectedHz + 0.2));
    const auto out = test::run(fx, p, test::sine(static_cast<float>(toneHz), fs, n));

    // Envelope over two tone periods every millisecond.
    const std::size_t len = static_cast<std::size_t>(2.0 * fs / toneHz + 0.5);
    const std::size_t hop = static_cast<std::size_t>(fs / 1000.0f);
    std::vector<double> re(n), im(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double w = 2.0 * M_PI * toneHz * static_cast<double>(i) / fs;
        re[i] = out.left[i] * std::cos(w);
        im[i] = out.left[i] * std::sin(w);
    }
    std::vector<double> env;
    for (std::size_t from = 0; from + len <= n; from += hop)
    {
        double a = 0.0, b = 0.0;
        for (std::size_t i = from; i < from + len; ++i)
        {
            a += re[i];
            b += im[i];
        }
        env.push_back(std::hypot(a, b));
    }

    const double lo = *std::min_element(env.begin() + 50, env.end());
    const double hi = *std::max_element(env.begin() + 50, env.end());
    const double threshold = lo + 0.25 * (hi - lo);
    std::vector<double> passes; // envelope minima, in hops
    // Past the start-up transient; a pass already under way there is skipped.
    const std::size_t settled = 50;
    std::size_t start = 0;
    bool inside = env[settled] < threshold;
    for (std::size_t j = settled; j < env.size(); ++j)
    {
        const bool below = env[j] < threshold;
        if (below && !inside)
            start = j;
        if (!below && inside && start > 0)
        {
            std::size_t best = start;
            for (std::size_t k = start; k < j; ++k)
                if (env[k] < env[best])
                    best = k;
            double t = static_cast<double>(best);
            if (best > 0 && best + 1 < env.size())
            {
                const double a = env[best - 1], b = env[best], c = env[best + 1];
                const double den = a - 2.0 * b + c;
                if (den > 0.0)
                    t += 0.5 * (a - c) / den;
            }
            passes.push_back(t);
        }
        inside = below;
    }
    if (passes.size() < 3)
        return 0.0;
    const std::size_t cycles = (passes.size() - 1) / 2;
    return fs / static_cast<double>(hop) * static_cast<double>(cycles) / (passes[2 * cycles] - passes[0]);
}

using RateMeter = double (*)(float, FxParams, double);

struct Meter
{
    const char* name;
    RateMeter measure;
    double tolerance; // relative
};

const Meter meters[] = {
    { "Vibrato", &vibratoHz, 0.003 },
    { "Phaser", &phaserHz, 0.01 },
    { "Tremolo", &tremoloHz, 0.003 },
};

class ModulationRate : public ::testing::TestWithParam<std::tuple<int, float>>
{
protected:
    const Meter& meter() const { return meters[std::get<0>(GetParam())]; }
    float fs() const { return std::get<1>(GetParam()); }
};

TEST_P(ModulationRate, FollowsTheDivisionTableAt120Bpm)
{
    for (int i = 0; i < divisions; ++i)
    {
        const double expected = accumulatedHz(2.0 / beatsPerCycle[i], fs());
        const double hz = meter().measure(fs(), knobs(divisionKnob(i), 0.0f, 0.0f, true, 120.0), expected);
        EXPECT_NEAR(hz, expected, meter().tolerance * expected) << meter().name << " step " << i;
    }
}

TEST_P(ModulationRate, RunsFreeWithoutSyncOrWithoutTempo)
{
    for (float k1 : { 0.0f, 0.3f, 0.5f, 1.0f })
    {
        const double expected = accumulatedHz(freeRateHz(k1), fs());
        const double free = meter().measure(fs(), knobs(k1, 0.0f, 0.0f, false, 120.0), expected);
        const double noTempo = meter().measure(fs(), knobs(k1, 0.0f, 0.0f, true, 0.0), expected);
        EXPECT_NEAR(free, expected, meter().tolerance * expected) << meter().name << " k1 " << k1;
        EXPECT_NEAR(noTempo, expected, meter().tolerance * expected) << meter().name << " k1 " << k1;
    }
}

TEST_P(ModulationRate, FollowsTheTempo)
{
    // The 1/4 step is one cycle per beat.
    const double expected = accumulatedHz(1.5, fs());
    const double hz = meter().measure(fs(), knobs(divisionKnob(5), 0.0f, 0.0f, true, 90.0), expected);
    EXPECT_NEAR(hz, expected, meter().tolerance * expected) << meter().name;
}

INSTANTIATE_TEST_SUITE_P(Movement, ModulationRate,
                         ::testing::Combine(::testing::Values(0, 1, 2), ::testing::Values(48000.0f, 96000.0f)),
                         [](const auto& testInfo)
                         {
                             return std::string(meters[std::get<0>(testInfo.param)].name) + "_" +
                                    std::to_string(static_cast<int>(std::get<1>(testInfo.param)));
                         });

const float allRates[] = { 22050.0f, 48000.0f, 96000.0f, 192000.0f };

// Sample indices at which a walk stepping by hz/fs per sample in single precision takes a new
// target: its phase starts at 1 (a target at once) and wraps at 1.
std::vector<double> walkBoundaries(double hz, float fs, std::size_t n)
{
    const float step = static_cast<float>(hz) / fs;
    std::vector<double> at;
    float phase = 1.0f;
    for (std::size_t i = 0; i < n; ++i)
    {
        phase += step;
        if (phase >= 1.0f)
        {
            phase -= std::floor(phase);
            at.push_back(static_cast<double>(i));
        }
    }
    return at;
}

// The slope of a raised-cosine walk vanishes where it takes a target and peaks half way between.
// At each boundary (from the second) whose neighbouring segments both swing by more than minSwing:
// the slope there over ±2 % of a segment against the larger of the two segments' middle slopes.
// A walk 5 % off its rate gives about 0.15 at its first boundary and more at each later one.
struct WalkTiming
{
    double worst = 0.0;
    int checked = 0;
};

WalkTiming walkTiming(const std::vector<double>& v, const std::vector<double>& boundaries, double minSwing)
{
    WalkTiming timing;
    for (std::size_t k = 1; k + 1 < boundaries.size(); ++k)
    {
        const double b = boundaries[k], before = b - boundaries[k - 1], after = boundaries[k + 1] - b;
        const double h = 0.02 * before;
        const auto slope = [&](double t) { return (at(v, t + h) - at(v, t - h)) / (2.0 * h); };
        const double early = slope(b - 0.5 * before), late = slope(b + 0.5 * after), there = slope(b);
        if (std::isnan(early) || std::isnan(late) || std::isnan(there))
            continue;
        // A segment's swing is its middle slope times its length·2/π.
        if (std::min(std::fabs(early) * before, std::fabs(late) * after) * 2.0 / M_PI < minSwing)
            continue;
        timing.worst = std::max(timing.worst, std::fabs(there) / std::max(std::fabs(early), std::fabs(late)));
        ++timing.checked;
    }
    return timing;
}

// Correlation of the changes of two curves over `lag` samples: near 1 for the same walk.
double changeCorrelation(const std::vector<double>& a, const std::vector<double>& b, std::size_t lag)
{
    double ab = 0.0, aa = 0.0, bb = 0.0;
    for (std::size_t i = lag; i < a.size(); i += lag)
    {
        const double da = a[i] - a[i - lag], db = b[i] - b[i - lag];
        if (std::isnan(da) || std::isnan(db))
            continue;
        ab += da * db;
        aa += da * da;
        bb += db * db;
    }
    return ab / std::sqrt(aa * bb);
}

// Mean distance between the targets two walks reach in turn (their values at their boundaries):
// as large as the targets themselves for two walks of their own, 0 for two drawing the same ones.
double targetDistance(const std::vector<double>& a, const std::vector<double>& boundariesA, double centreA,
                      const std::vector<double>& b, const std::vector<double>& boundariesB, double centreB)
{
    double sum = 0.0;
    int count = 0;
    for (std::size_t k = 0; k < std::min(boundariesA.size(), boundariesB.size()); ++k)
    {
        const double d = std::fabs((at(a, boundariesA[k]) - centreA) - (at(b, boundariesB[k]) - centreB));
        if (std::isnan(d))
            continue;
        sum += d;
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// ------------------------------------------------------------------ Doubler

// At amount a the output is (1 - 0.25·a) of the input plus 0.9·a of the channel's own copy: an
// impulse in one channel comes out of that channel alone, at those two gains (the copy's cubic
// read spreads it over four samples whose weights add up to 1).
TEST(Doubler, DryAndEachChannelsOwnCopyAtTheirGains)
{
    const float fs = 48000.0f;
    const std::size_t n = test::samples(0.12, fs);
    const std::vector<float> pulse = test::impulse(n), none(n, 0.0f);
    double worst = 0.0;
    for (float amount : { 1.0f, 0.5f, 0.2f })
        for (int side : { 0, 1 })
        {
            auto fx = prepared<DoublerFx>(fs);
            const FxParams p = knobs(0.5f, amount, 0.0f);
            const Stereo out = side == 0 ? test::run(fx, p, pulse, none) : test::run(fx, p, none, pulse);
            const std::vector<float>& lit = side == 0 ? out.left : out.right;
            const std::vector<float>& dark = side == 0 ? out.right : out.left;
            double copy = 0.0;
            for (std::size_t i = 1; i < n; ++i)
                copy += lit[i];
            worst = std::max({ worst, std::fabs(lit[0] - (1.0 - 0.25 * amount)), std::fabs(copy - 0.9 * amount) });
            // The copy's read moves while the impulse passes its four taps: its weights add up to 1
            // within 5e-5 of the copy's gain.
            EXPECT_NEAR(lit[0], 1.0 - 0.25 * amount, 1e-6) << "amount " << amount << " side " << side;
            EXPECT_NEAR(copy, 0.9 * amount, 1.5e-4) << "amount " << amount << " side " << side;
            EXPECT_EQ(test::peak(dark), 0.0) << "amount " << amount << " side " << side;
        }
    std::printf("Doubler gains within %.1e\n", worst);
}

// Read delays of the Doubler at amount 1 (0.75 dry, 0.9 wet), in ramps of `period`.
Delays doublerDelays(float fs, float k1, float drift, double seconds, std::size_t period)
{
    auto fx = prepared<DoublerFx>(fs);
    return measureDelays(fx, knobs(k1, 1.0f, drift), test::samples(seconds, fs), 0.75, 0.9, period,
                         test::samples(0.095, fs));
}

class DoublerDelay : public ::testing::TestWithParam<float>
{
};

// RATE moves the left copy by 55 ms over the knob and the right one 1.31 times as far; the walks
// are the same in every fresh Doubler, so the difference of two renders is the knob's share alone.
TEST_P(DoublerDelay, RateMovesTheLeftCopyAndTheRightOne131TimesAsFar)
{
    const float fs = GetParam();
    const std::size_t period = fs < 20000.0f ? 4096 : 32768;
    const Delays rest = doublerDelays(fs, 0.0f, 0.0f, 4.0, period);
    double worst = 0.0;
    for (float k1 : { 0.5f, 1.0f })
    {
        const Delays d = doublerDelays(fs, k1, 0.0f, 4.0, period);
        std::size_t checked = 0;
        for (std::size_t i = 0; i < d.left.size(); ++i)
        {
            const double left = d.left[i] - rest.left[i], right = d.right[i] - rest.right[i];
            if (std::isnan(left) || std::isnan(right))
                continue;
            worst = std::max({ worst, std::fabs(left - 0.055 * k1 * fs), std::fabs(right - 1.31 * 0.055 * k1 * fs) });
            ASSERT_NEAR(left, 0.055 * k1 * fs, 0.01) << "k1 " << k1 << " at " << i;
            ASSERT_NEAR(right, 1.31 * 0.055 * k1 * fs, 0.01) << "k1 " << k1 << " at " << i;
            ++checked;
        }
        EXPECT_GT(checked, d.left.size() / 3);
    }
    std::printf("%.0f Hz: knob's share of the delays within %.4f samples\n", fs, worst);
}

INSTANTIATE_TEST_SUITE_P(Rates, DoublerDelay, ::testing::Values(8000.0f, 48000.0f, 96000.0f));

// At the shortest RATE the copies sit 8 ms and 1.31·8 ms back and wander up to 1.2 ms either way,
// each on its own walk: a new target every 1/0.35 s on the left, every 1/0.29 s on the right. Over
// 600 s (210 and 174 targets) each walk comes within 3 % of an end of its range (for all but one
// seed in two hundred). At 2 kHz, where the measured delay is good to 0.001 samples of 2.4.
TEST(Doubler, CopiesWanderWithinTheirRangeEachOnItsOwnWalk)
{
    const float fs = 2000.0f;
    const double seconds = 600.0;
    const Delays d = doublerDelays(fs, 0.0f, 0.0f, seconds, 4096);
    const std::vector<double> left = bridged(d.left), right = bridged(d.right);
    const double range = 0.0012 * fs;
    struct Copy
    {
        const char* name;
        const std::vector<double>& delay;
        double base, walkHz;
    };
    for (const Copy& c : { Copy { "left", left, 0.008 * fs, 0.35 }, Copy { "right", right, 1.31 * 0.008 * fs, 0.29 } })
    {
        const double hi = extreme(c.delay, true) - c.base, lo = extreme(c.delay, false) - c.base;
        const WalkTiming timing = walkTiming(c.delay, walkBoundaries(c.walkHz, fs, c.delay.size()), 0.25);
        std::printf("%s: wander %+.4f .. %+.4f of %.1f samples; slope at the targets %.4f of the middle's (%d)\n",
                    c.name, lo, hi, range, timing.worst, timing.checked);
        EXPECT_LE(hi, range + 0.003) << c.name;
        EXPECT_GE(lo, -range - 0.003) << c.name;
        EXPECT_GT(std::max(hi, -lo), 0.97 * range) << c.name;
        EXPECT_LT(timing.worst, 0.05) << c.name;
        EXPECT_GE(timing.checked, 100) << c.name;
    }
    const double correlation = changeCorrelation(left, right, test::samples(0.5, fs));
    const double apart = targetDistance(left, walkBoundaries(0.35, fs, left.size()), 0.008 * fs, right,
                                        walkBoundaries(0.29, fs, right.size()), 1.31 * 0.008 * fs);
    std::printf("correlation of the two walks' changes %.3f; their targets %.3f apart on average\n", correlation,
                apart / range);
    EXPECT_LT(std::fabs(correlation), 0.3);
    EXPECT_GT(apart, 0.3 * range);
}

// The drift's glides, as the difference between the read delays with and without drift (the walks
// alike): a glide pulls the left copy back and the right one forward by as much, or the reverse.
// It starts about 2.5·drift times a second, on either side alike, at drift·6 ms, falls with 120 ms
// and bends in through two 5 ms poles. Undoing the two poles gives the glide's target back: it
// jumps to ±drift·6 ms where a glide starts and falls exponentially between. No drift, no glide;
// any drift above 0.01 glides.
TEST(Doubler, GlidesPullTheCopiesApartAsOftenAndAsFarAsDriftSays)
{
    const float fs = 4000.0f, drift = 0.4f;
    const double seconds = 600.0;
    const std::size_t n = test::samples(seconds, fs), period = 512, longest = test::samples(0.02, fs);
    DoublerFx still = prepared<DoublerFx>(fs), gliding = prepared<DoublerFx>(fs), barely = prepared<DoublerFx>(fs),
              slightly = prepared<DoublerFx>(fs);
    const double slope = 1.0 / static_cast<double>(period);
    std::vector<float> glide(n, 0.0f);
    double worstMirror = 0.0, largestStep = 0.0;
    bool barelyEqual = true, slightlyEqual = true;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
        {
            still.update(knobs(0.0f, 1.0f, 0.0f));
            gliding.update(knobs(0.0f, 1.0f, drift));
            barely.update(knobs(0.0f, 1.0f, 0.01f));
            slightly.update(knobs(0.0f, 1.0f, 0.03f));
        }
        const std::size_t jL = i % period, jR = (i + period / 2) % period;
        const float xL = static_cast<float>(static_cast<double>(jL) * slope);
        const float xR = static_cast<float>(static_cast<double>(jR) * slope);
        float l0 = xL, r0 = xR, l1 = xL, r1 = xR, l2 = xL, r2 = xR, l3 = xL, r3 = xR;
        still.process(l0, r0);
        gliding.process(l1, r1);
        barely.process(l2, r2);
        slightly.process(l3, r3);
        barelyEqual = barelyEqual && l2 == l0 && r2 == r0;
        slightlyEqual = slightlyEqual && l3 == l0 && r3 == r0;
        // The delay's difference from the two outputs' difference: 0.9·slope per sample of delay.
        const double gL = jL >= longest ? (l0 - l1) / 0.9 / slope : nan;
        const double gR = jR >= longest ? (r0 - r1) / 0.9 / slope : nan;
        if (!std::isnan(gL) && !std::isnan(gR))
            worstMirror = std::max(worstMirror, std::fabs(gL + gR));
        glide[i] = static_cast<float>(std::isnan(gL) ? -gR : gL);
        if (i > 0)
            largestStep = std::max(largestStep, static_cast<double>(std::fabs(glide[i] - glide[i - 1])));
    }
    EXPECT_TRUE(barelyEqual) << "a drift of 0.01 draws no glide";
    EXPECT_FALSE(slightlyEqual) << "a drift of 0.03 glides too, 45 times in the 600 s on average";
    EXPECT_LT(worstMirror, 0.01) << "the right copy moves as far the other way";
    // Two 5 ms poles move the read by at most 2·drift·6 ms/(e·5 ms) = 0.88·drift samples per sample
    // (a glide that turns from one side to the other); the copy never plays backwards.
    EXPECT_LE(largestStep, 0.012 * drift / (std::exp(1.0) * 0.005) + 0.002);
    EXPECT_GT(largestStep, 0.5 * 0.012 * drift / (std::exp(1.0) * 0.005));

    const double c = 1.0 - std::exp(-1.0 / (0.005 * fs)), decay = std::exp(-1.0 / (0.12 * fs));
    const double size = drift * 0.006 * fs;
    std::vector<double> target(n, 0.0);
    double risePrev = 0.0;
    for (std::size_t i = 1; i < n; ++i)
    {
        const double rise = glide[i - 1] + (glide[i] - glide[i - 1]) / c;
        target[i] = risePrev + (rise - risePrev) / c;
        risePrev = rise;
    }
    std::vector<std::size_t> starts;
    int rightBack = 0;
    double startSize = 0.0;
    for (std::size_t i = 2; i < n; ++i)
        if (std::fabs(target[i] - target[i - 1] * decay) > 0.25 * size)
        {
            starts.push_back(i);
            rightBack += target[i] < 0.0;
            startSize += std::fabs(target[i]) / (size * decay);
        }
    startSize /= static_cast<double>(starts.size());
    // Between starts the target falls by e over 120 ms: over 100 ms by e^(-0.1/0.12).
    const std::size_t lag = test::samples(0.1, fs);
    double num = 0.0, den = 0.0;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
        for (std::size_t i = starts[k] + 1; i + lag < starts[k + 1]; i += lag / 4)
        {
            num += target[i + lag] * target[i];
            den += target[i] * target[i];
        }
    const double fall = num / den;
    const double expected = 2.5 * drift * seconds;
    std::printf("%zu glides (%.0f expected), %d of them pulling the right copy back; mean start size %.4f of "
                "drift·6 ms, fall over 100 ms %.4f (%.4f)\n",
                starts.size(), expected, rightBack, startSize, fall, std::exp(-0.1 / 0.12));
    // The count is Poisson: within 3 standard deviations; so is the side each takes, a fair coin.
    EXPECT_NEAR(static_cast<double>(starts.size()), expected, 3.0 * std::sqrt(expected));
    EXPECT_NEAR(rightBack, 0.5 * static_cast<double>(starts.size()), 1.5 * std::sqrt(starts.size()));
    EXPECT_NEAR(startSize, 1.0, 0.01);
    EXPECT_NEAR(fall, std::exp(-0.1 / 0.12), 0.003);
}

// ------------------------------------------------------------------ Vibrato

// Read delays of the Vibrato (no dry part), in ramps of 8192 samples or longer.
Delays vibratoDelays(float fs, const FxParams& p, double seconds, std::size_t period = 0)
{
    auto fx = prepared<VibratoFx>(fs);
    if (period == 0)
        period = fs < 60000.0f ? 8192 : 32768;
    return measureDelays(fx, p, test::samples(seconds, fs), 0.0, 1.0, period, test::samples(0.0125, fs));
}

class VibratoSwing : public ::testing::TestWithParam<float>
{
};

// Without drift both channels read at the same delay, swinging between 6 ms and 6 ms plus the
// depth, 4.5 ms·amount² + 0.2 ms.
TEST_P(VibratoSwing, WithoutDriftBothReadBetween6MsAndTheDepthBeyond)
{
    const float fs = GetParam();
    double worst = 0.0;
    for (float amount : { 0.0f, 0.3f, 0.6f, 1.0f })
    {
        const Delays d = vibratoDelays(fs, knobs(0.8f, amount, 0.0f), 0.6);
        const double depth = 0.0045 * amount * amount + 0.0002;
        const double lo = extreme(d.left, false, test::samples(0.1, fs));
        const double hi = extreme(d.left, true, test::samples(0.1, fs));
        worst = std::max({ worst, std::fabs(lo - 0.006 * fs), std::fabs(hi - (0.006 + depth) * fs) });
        EXPECT_NEAR(lo, 0.006 * fs, 0.01) << "amount " << amount;
        EXPECT_NEAR(hi, (0.006 + depth) * fs, 0.01) << "amount " << amount;
        for (std::size_t i = 0; i < d.left.size(); ++i)
            if (!std::isnan(d.left[i]) && !std::isnan(d.right[i]))
            {
                ASSERT_NEAR(d.left[i], d.right[i], 1e-3) << "amount " << amount << " at " << i;
            }
    }
    std::printf("%.0f Hz: swing ends within %.4f samples\n", fs, worst);
}

INSTANTIATE_TEST_SUITE_P(Rates, VibratoSwing, ::testing::ValuesIn(allRates));

// From a reset the sweep starts at its middle, 6 ms plus half the depth (4.7 ms at full amount):
// an impulse comes back after 400.8 samples at 48 kHz, at the slowest rate (0.1 Hz) within a
// sample, whether the effect was just prepared or reset after a second of sweeping.
TEST(Vibrato, AResetStartsTheSweepAtItsMiddle)
{
    const float fs = 48000.0f;
    auto fx = prepared<VibratoFx>(fs);
    fx.update(knobs(0.0f, 1.0f, 0.0f));
    const auto echoAt = [&fx]
    {
        int peak = -1;
        float largest = 0.0f;
        for (int i = 0; i < 1000; ++i)
        {
            float left = i == 0 ? 1.0f : 0.0f, right = left;
            fx.process(left, right);
            if (std::fabs(left) > largest)
            {
                largest = std::fabs(left);
                peak = i;
            }
        }
        return peak;
    };
    const double middle = (0.006 + 0.5 * 0.0047) * fs;
    EXPECT_NEAR(echoAt(), middle, 1.0);
    for (int i = 0; i < 48000; ++i)
    {
        float left = 0.0f, right = 0.0f;
        fx.process(left, right);
    }
    fx.reset();
    EXPECT_NEAR(echoAt(), middle, 1.0);
}

// At drift 1 each channel follows its own walk, 1.3 times the sine's swing: a new target every
// 1/(1.7·rate) on the left, every 1/(1.5·rate) on the right. Over 10 s at 12 Hz (204 and 180
// targets) each comes within 2 % of an end of its range.
TEST(Vibrato, FullDriftIsTwoWalksOfTheirOwnRate)
{
    const float fs = 48000.0f;
    const double seconds = 10.0, depth = 0.0047;
    // Long ramps: the reads reach 11.4 ms back, a gap of 2 % of each ramp.
    const Delays d = vibratoDelays(fs, knobs(1.0f, 1.0f, 1.0f), seconds, 32768);
    const double centre = (0.006 + 0.5 * depth) * fs, half = 1.3 * 0.5 * depth * fs;
    const double rate = accumulatedHz(12.0, fs);
    struct Channel
    {
        const char* name;
        const std::vector<double>& delay;
        double walkHz;
    };
    for (const Channel& c : { Channel { "left", d.left, 1.7 * rate }, Channel { "right", d.right, 1.5 * rate } })
    {
        const double hi = extreme(c.delay, true) - centre, lo = extreme(c.delay, false) - centre;
        const WalkTiming timing = walkTiming(c.delay, walkBoundaries(c.walkHz, fs, c.delay.size()), 2.0);
        std::printf("%s: swing %+.2f .. %+.2f of %.2f samples; slope at the targets %.4f of the middle's (%d)\n",
                    c.name, lo, hi, half, timing.worst, timing.checked);
        EXPECT_LE(hi, half + 0.01) << c.name;
        EXPECT_GE(lo, -half - 0.01) << c.name;
        EXPECT_GT(std::max(hi, -lo), 0.98 * half) << c.name;
        EXPECT_LT(timing.worst, 0.05) << c.name;
        EXPECT_GE(timing.checked, 100) << c.name;
    }
    const double correlation = changeCorrelation(d.left, d.right, test::samples(0.01, fs));
    const double apart = targetDistance(d.left, walkBoundaries(1.7 * rate, fs, d.left.size()), centre, d.right,
                                        walkBoundaries(1.5 * rate, fs, d.right.size()), centre);
    std::printf("correlation of the two walks' changes %.3f; their targets %.3f apart on average\n", correlation,
                apart / half);
    EXPECT_LT(std::fabs(correlation), 0.3);
    EXPECT_GT(apart, 0.3 * half);
}

// Drift d crossfades each channel's delay from the sine to its walk, linearly: the left one is
// (1 - d) of the delay without drift plus d of the delay at full drift; the right one's sine runs
// a quarter of d cycles ahead of the left's.
TEST(Vibrato, DriftCrossfadesFromTheSineToTheWalkAndOpensAQuarterCycle)
{
    const float fs = 48000.0f;
    const double seconds = 2.0;
    const double rate = accumulatedHz(12.0, fs);
    const Delays sine = vibratoDelays(fs, knobs(1.0f, 1.0f, 0.0f), seconds);
    const Delays walk = vibratoDelays(fs, knobs(1.0f, 1.0f, 1.0f), seconds);
    double worst = 0.0;
    for (float drift : { 0.02f, 0.5f, 0.8f })
    {
        const Delays d = vibratoDelays(fs, knobs(1.0f, 1.0f, drift), seconds);
        const double ahead = 0.25 * drift * fs / rate; // samples
        std::size_t checked = 0;
        for (std::size_t i = 1000; i < d.left.size(); ++i)
        {
            const double left = (1.0 - drift) * sine.left[i] + drift * walk.left[i];
            const double right = (1.0 - drift) * at(sine.left, static_cast<double>(i) + ahead) + drift * walk.right[i];
            if (std::isnan(left) || std::isnan(right) || std::isnan(d.left[i]) || std::isnan(d.right[i]))
                continue;
            worst = std::max({ worst, std::fabs(d.left[i] - left), std::fabs(d.right[i] - right) });
            ASSERT_NEAR(d.left[i], left, 0.01) << "drift " << drift << " at " << i;
            ASSERT_NEAR(d.right[i], right, 0.01) << "drift " << drift << " at " << i;
            ++checked;
        }
        EXPECT_GT(checked, d.left.size() / 2);
    }
    std::printf("crossfaded delays within %.4f samples\n", worst);
}

// ------------------------------------------------------------------ Phaser

// Number of notches in the response of a nearly frozen phaser (rate 1/960 Hz):
// one per two all-pass stages.
int phaserNotches(float fs, float amount, float seconds = 0.1f)
{
    auto fx = prepared<PhaserFx>(fs);
    const std::size_t n = static_cast<std::size_t>(seconds * fs);
    const auto ir = test::run(fx, knobs(0.0f, amount, 0.0f, true, 1.0), test::impulse(n));
    const int points = 800;
    std::vector<double> mag(points);
    for (int j = 0; j < points; ++j)
        mag[j] = spectrum(ir.left, 20.0 * std::pow(0.45 * fs / 20.0, static_cast<double>(j) / (points - 1)), fs);
    int notches = 0;
    for (int j = 1; j + 1 < points; ++j)
        if (mag[j] < mag[j - 1] && mag[j] <= mag[j + 1] && mag[j] < 0.45)
            ++notches;
    return notches;
}

class PhaserStages : public ::testing::TestWithParam<float>
{
};

TEST_P(PhaserStages, StepUpAtTheDocumentedAmounts)
{
    const float fs = GetParam();
    struct Case
    {
        float amount;
        int stages;
    };
    const Case cases[] = { { 0.0f, 2 }, { 0.099f, 2 }, { 0.1f, 4 },  { 0.299f, 4 },  { 0.3f, 6 },  { 0.499f, 6 },
                           { 0.5f, 8 }, { 0.699f, 8 }, { 0.7f, 10 }, { 0.899f, 10 }, { 0.9f, 12 }, { 1.0f, 12 } };
    for (const auto& c : cases)
        EXPECT_EQ(phaserNotches(fs, c.amount), c.stages / 2) << "amount " << c.amount;
}

INSTANTIATE_TEST_SUITE_P(Rates, PhaserStages, ::testing::Values(48000.0f, 96000.0f));

TEST(Phaser, StageCountStaysWithinTheTwelveStatesBeyondFullAmount)
{
    // Feedback 0.9 here rings longer: a longer response.
    EXPECT_EQ(phaserNotches(48000.0f, 1.5f, 1.0f), 6);
    auto fx = prepared<PhaserFx>(48000.0f);
    const auto out = test::run(fx, knobs(0.5f, -0.5f, 0.0f), noise(4800, 0x44u));
    EXPECT_TRUE(test::allFinite(out.left) && test::allFinite(out.right));
}

TEST(Phaser, NotchSitsWhereTheAllPassCornerPutsIt)
{
    // Amount 0, frozen LFO at its centre: two stages with their corner at
    // 160·2^(0.5·0.45·4.6) Hz, where the pair turns the phase by 180 degrees.
    const float fs = 48000.0f;
    const double corner = 160.0 * std::pow(2.0, 0.5 * 0.45 * 4.6);
    auto fx = prepared<PhaserFx>(fs);
    const std::size_t n = 48000;
    const auto ir = test::run(fx, knobs(0.0f, 0.0f, 0.0f, true, 1.0), test::impulse(n));
    auto gainAt = [&](double hz) { return spectrum(ir.left, hz, fs); };
    // Feedback 0.15: the notch floor is 0.5·(1 - 1/1.15).
    EXPECT_NEAR(gainAt(corner), 0.5 * (1.0 - 1.0 / 1.15), 0.005);
    EXPECT_GT(gainAt(corner * 0.8), gainAt(corner));
    EXPECT_GT(gainAt(corner * 1.25), gainAt(corner));
    EXPECT_NEAR(gainAt(0.0), 0.5 * (1.0 + 1.0 / 0.85), 0.005);
}

// Small-signal response of the phaser with its sweep at m (0..1): `stages`
// first-order all-passes (a + z^-1)/(1 + a·z^-1), fed back one sample later,
// the saturator's slope (3·drift + 1)/(2·drift + 1) inside the loop, and half
// dry, half chain at the output.
double phaserModel(double hz, float fs, float amount, float drift, double m)
{
    const double depth = 0.55 * amount + 0.45;
    const double feedback = 0.5 * amount + 0.15;
    const int stages = 2 + 2 * static_cast<int>(roundHalfAway(5.0f * amount));
    const double f = std::min(0.2 * fs, 160.0 * std::pow(2.0, m * depth * 4.6));
    const double w = M_PI * f / fs;
    const double t = w * (1.0 + w * w * (0.333333 + 0.133333 * w * w));
    const double a = (t - 1.0) / (t + 1.0);
    const double g = drift > 0.01f ? (3.0 * drift + 1.0) / (2.0 * drift + 1.0) : 1.0;
    const std::complex<double> zInv = std::polar(1.0, -2.0 * M_PI * hz / fs);
    const std::complex<double> chain = std::pow((a + zInv) / (1.0 + a * zInv), stages);
    return std::abs(0.5 * (1.0 + g * chain / (1.0 - g * feedback * zInv * chain)));
}

// Worst difference between the measured response of a stretch of impulse
// response (scaled by the impulse height) and the model, 30 Hz to 0.4·fs;
// relative where the model rises above unity.
double worstResponseError(const std::vector<float>& ir, double height, float fs, float amount, float drift, double m)
{
    double worst = 0.0;
    for (int j = 0; j < 60; ++j)
    {
        const double hz = 30.0 * std::pow(0.4 * fs / 30.0, j / 59.0);
        const double model = phaserModel(hz, fs, amount, drift, m);
        worst = std::max(worst, std::fabs(spectrum(ir, hz, fs) / height - model) / std::max(1.0, model));
    }
    return worst;
}

class PhaserResponse : public ::testing::TestWithParam<float>
{
};

TEST_P(PhaserResponse, MatchesTheAllPassChainInBothChannels)
{
    // Sweep held (1/960 Hz): left at the sweep centre, right 0.18 cycles ahead.
    const float fs = GetParam();
    const double mRight = 0.5 * std::sin(2.0 * M_PI * 0.18) + 0.5;
    for (float amount : { 0.0f, 0.5f, 1.0f })
        for (float drift : { 0.0f, 0.05f, 0.5f })
        {
            auto fx = prepared<PhaserFx>(fs);
            const float height = 1e-3f; // small enough for the saturator to be linear
            const auto ir = test::run(fx, knobs(0.0f, amount, drift, true, 1.0),
                                      test::impulse(static_cast<std::size_t>(0.3f * fs), 0, height));
            EXPECT_LT(worstResponseError(ir.left, height, fs, amount, drift, 0.5), 0.01) << amount << " " << drift;
            EXPECT_LT(worstResponseError(ir.right, height, fs, amount, drift, mRight), 0.01) << amount << " " << drift;
        }
}

// At 16 kHz the right channel's corner (m = 0.95 at full amount) meets its limit of 0.2·fs.
INSTANTIATE_TEST_SUITE_P(Rates, PhaserResponse, ::testing::Values(16000.0f, 22050.0f, 48000.0f, 96000.0f));

// The sweep position m (0..1) a stretch of small-signal impulse response shows: the m whose chain
// response is nearest (on a grid of 201, then by golden sections), and how near.
struct Sweep
{
    double m, error;
};

Sweep sweepOf(const std::vector<float>& ir, double height, float fs, float amount, float drift)
{
    constexpr int points = 30;
    double hz[points], measured[points];
    for (int j = 0; j < points; ++j)
    {
        hz[j] = 30.0 * std::pow(0.4 * fs / 30.0, j / (points - 1.0));
        measured[j] = spectrum(ir, hz[j], fs) / height;
    }
    const auto error = [&](double m)
    {
        double worst = 0.0;
        for (int j = 0; j < points; ++j)
        {
            const double model = phaserModel(hz[j], fs, amount, drift, m);
            worst = std::max(worst, std::fabs(measured[j] - model) / std::max(1.0, model));
        }
        return worst;
    };
    int best = 0;
    for (int g = 1; g <= 200; ++g)
        if (error(g / 200.0) < error(best / 200.0))
            best = g;
    double a = std::max(0.0, (best - 1) / 200.0), b = std::min(1.0, (best + 1) / 200.0);
    const double r = 0.5 * (std::sqrt(5.0) - 1.0);
    for (int it = 0; it < 30; ++it)
    {
        const double c = b - r * (b - a), d = a + r * (b - a);
        if (error(c) < error(d))
            b = d;
        else
            a = c;
    }
    return { 0.5 * (a + b), error(0.5 * (a + b)) };
}

// LFO held (sync at 0.001 BPM), drift 1: the left sweep sits at 0.5 + 0.45·w, w a walk with a new
// target every 1/(2·rate + 0.3 Hz); the right one, 0.18 cycles ahead, at 0.95 + 0.45·w, held at 1
// above. Impulses of 1e-3 every 50 ms for 60 s read the sweep from 25 ms of response each; over the
// walk's 18 targets the left one comes within 15 % of both ends of its range.
TEST(Phaser, DriftWandersTheSweepOnAWalkWithinItsRange)
{
    const float fs = 48000.0f;
    const std::size_t hop = test::samples(0.05, fs), length = test::samples(0.025, fs);
    const std::size_t n = test::samples(60.0, fs);
    std::vector<float> in(n, 0.0f);
    for (std::size_t i = 0; i < n; i += hop)
        in[i] = 1e-3f;
    auto fx = prepared<PhaserFx>(fs);
    const auto out = test::run(fx, knobs(0.0f, 0.0f, 1.0f, true, 0.001), in);
    std::vector<double> sweep;
    double worstFit = 0.0, rightHighest = 0.0, rightLowest = 1.0;
    const auto stretch = [&](const std::vector<float>& x, std::size_t i)
    {
        return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(i),
                                  x.begin() + static_cast<std::ptrdiff_t>(i + length));
    };
    for (std::size_t i = 0; i + length <= n; i += hop)
    {
        const Sweep left = sweepOf(stretch(out.left, i), 1e-3, fs, 0.0f, 1.0f);
        const Sweep right = sweepOf(stretch(out.right, i), 1e-3, fs, 0.0f, 1.0f);
        sweep.push_back(left.m - 0.5);
        worstFit = std::max({ worstFit, left.error, right.error });
        rightHighest = std::max(rightHighest, right.m);
        rightLowest = std::min(rightLowest, right.m);
    }
    const double hi = extreme(sweep, true), lo = extreme(sweep, false);
    const double rate = 1.0 / (60.0 / 0.001 * 16.0);
    std::vector<double> boundaries = walkBoundaries(2.0 * rate + 0.3, fs, n);
    for (double& b : boundaries)
        b /= static_cast<double>(hop);
    const WalkTiming timing = walkTiming(sweep, boundaries, 0.05);
    const double rightCentre = 0.5 * std::sin(2.0 * M_PI * 0.18) + 0.5;
    std::printf("sweep %+.4f .. %+.4f of 0.45, right %.4f .. %.4f, responses within %.4f; slope at the targets "
                "%.4f of the middle's (%d)\n",
                lo, hi, rightLowest, rightHighest, worstFit, timing.worst, timing.checked);
    EXPECT_LT(worstFit, 0.01);
    EXPECT_LE(hi, 0.45 + 0.002);
    EXPECT_GE(lo, -0.45 - 0.002);
    EXPECT_GT(hi, 0.85 * 0.45);
    EXPECT_LT(lo, -0.85 * 0.45);
    // The right sweep follows the left one's walk from its own centre, up to 1.
    EXPECT_NEAR(rightLowest, rightCentre + lo, 0.003);
    EXPECT_GT(rightHighest, 0.999);
    EXPECT_LT(timing.worst, 0.1);
    EXPECT_GE(timing.checked, 8);
}

// The sweep stays within 0..1 below too: the LFO run at 12 Hz for 3008 samples (0.752 of a cycle,
// its bottom) and then held (sync at 0.001 BPM), drift 1: the left sweep sits at 0.45·w, held at 0
// where the walk w is below 0. Impulses every 100 ms for 20 s: the response always fits the chain
// within 0..1 (as everywhere else within 1 %), and rests at 0 for a while.
TEST(Phaser, DriftHoldsTheSweepAtItsBottom)
{
    const float fs = 48000.0f;
    const std::size_t lead = 3008, hop = test::samples(0.1, fs), length = test::samples(0.025, fs);
    const std::size_t n = lead + test::samples(20.0, fs);
    std::vector<float> in(n, 0.0f);
    for (std::size_t i = lead; i < n; i += hop)
        in[i] = 1e-3f;
    auto fx = prepared<PhaserFx>(fs);
    test::Stereo out(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(i < lead ? knobs(1.0f, 0.0f, 1.0f) : knobs(0.0f, 0.0f, 1.0f, true, 0.001));
        out.left[i] = in[i];
        out.right[i] = in[i];
        fx.process(out.left[i], out.right[i]);
    }
    double worstFit = 0.0, highest = 0.0;
    int atBottom = 0;
    for (std::size_t i = lead; i + length <= n; i += hop)
    {
        const std::vector<float> stretch(out.left.begin() + static_cast<std::ptrdiff_t>(i),
                                         out.left.begin() + static_cast<std::ptrdiff_t>(i + length));
        const Sweep left = sweepOf(stretch, 1e-3, fs, 0.0f, 1.0f);
        worstFit = std::max(worstFit, left.error);
        highest = std::max(highest, left.m);
        atBottom += left.m < 0.002;
    }
    EXPECT_LT(worstFit, 0.01);
    EXPECT_LT(highest, 0.45 + 0.002);
    EXPECT_GT(atBottom, 10) << "the walk went below 0";
}

// The right sweep runs 0.18 cycles ahead of the left: the notch passes a 250 Hz tone in the right
// channel 0.18 of a cycle before it passes it in the left.
TEST(Phaser, RightSweepRunsAFifthOfACycleAhead)
{
    const float fs = 48000.0f;
    const double rate = accumulatedHz(freeRateHz(0.4f), fs);
    const std::size_t n = test::samples(4.0 / rate, fs);
    auto fx = prepared<PhaserFx>(fs);
    const auto out = test::run(fx, knobs(0.4f, 0.0f, 0.0f), test::sine(250.0f, fs, n));
    // Envelope of each channel over 8 ms every millisecond; its minima are the notch's passes.
    const auto envelope = [&](const std::vector<float>& x)
    {
        std::vector<double> env;
        for (std::size_t from = 0; from + test::samples(0.008, fs) <= n; from += test::samples(0.001, fs))
            env.push_back(test::toneAmplitude(x, 250.0, fs, from, from + test::samples(0.008, fs)));
        return env;
    };
    const std::vector<double> left = envelope(out.left), right = envelope(out.right);
    // The lag of the right envelope behind the left that matches them best, in milliseconds.
    const double period = 1000.0 / rate;
    double bestLag = 0.0, bestCost = 1e300;
    for (double lag = -0.5 * period; lag <= 0.5 * period; lag += 0.25)
    {
        double cost = 0.0;
        for (std::size_t j = static_cast<std::size_t>(period); j + static_cast<std::size_t>(period) < left.size(); ++j)
        {
            const double r = at(right, static_cast<double>(j) + lag);
            cost += (left[j] - r) * (left[j] - r);
        }
        if (cost < bestCost)
        {
            bestCost = cost;
            bestLag = lag;
        }
    }
    std::printf("right ahead by %.4f cycles\n", -bestLag / period);
    EXPECT_NEAR(-bestLag / period, 0.18, 0.003);
}

// ------------------------------------------------------------------ Tremolo

class TremoloShape : public ::testing::TestWithParam<float>
{
};

TEST_P(TremoloShape, DepthIsAmountAndTheShaperSquaresUp)
{
    const float fs = GetParam();
    for (float amount : { 0.25f, 0.5f, 0.75f, 1.0f })
    {
        auto fx = prepared<TremoloFx>(fs);
        const std::size_t n = static_cast<std::size_t>(fs); // 12 cycles
        const std::vector<float> one(n, 1.0f);
        const auto out = test::run(fx, knobs(1.0f, amount, 0.0f), one);
        const auto [lo, hi] = std::minmax_element(out.left.begin(), out.left.end());
        EXPECT_NEAR(*lo, 1.0 - amount, 1e-4) << amount;
        EXPECT_NEAR(*hi, 1.0, 1e-4) << amount;

        // Share of the time spent between 10 % and 90 % of the swing, against
        // the tanh shaper with k = 1 + 14·amount².
        const double k = 1.0 + 14.0 * amount * amount;
        const double edge = std::atanh(0.8 * std::tanh(k)) / k;
        const double expected = 2.0 / M_PI * std::asin(edge);
        std::size_t between = 0;
        for (float g : out.left)
        {
            const double t = (1.0 - g) / amount;
            if (t > 0.1 && t < 0.9)
                ++between;
        }
        EXPECT_NEAR(static_cast<double>(between) / static_cast<double>(n), expected, 0.005) << amount;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TremoloShape, ::testing::Values(48000.0f, 96000.0f));

// Without drift the gain is 1 − depth·(tanh(k·sin θ)/tanh(k) + 1)/2 with k = 1 + 14·amount² and θ
// the LFO's phase: undoing the shaper gives back sin θ, so asin of it runs at 2π·rate/fs per
// sample wherever the shaper is not flat (|tanh| below 0.9). A shaper drive 3 % off bends it by
// 2.9 % or more.
TEST(Tremolo, UndoneShaperGivesBackTheSineAtTheRate)
{
    const float fs = 48000.0f;
    for (const float amount : { 0.5f, 0.75f, 1.0f })
    {
        auto fx = prepared<TremoloFx>(fs);
        const std::vector<float> one(static_cast<std::size_t>(fs), 1.0f);
        const auto out = test::run(fx, knobs(1.0f, amount, 0.0f), one); // 12 Hz
        const double k = 1.0 + 14.0 * amount * amount, step = 2.0 * M_PI * 12.0 / fs;
        double worst = 0.0;
        int runs = 0;
        std::vector<double> angle;
        for (std::size_t i = 0; i <= out.left.size(); ++i)
        {
            double x = 2.0;
            if (i < out.left.size())
                x = 2.0 * (1.0 - out.left[i]) / amount - 1.0;
            if (std::fabs(x) < 0.9)
            {
                angle.push_back(std::asin(std::atanh(x * std::tanh(k)) / k));
                continue;
            }
            if (angle.size() > 8)
            {
                // the slope of a straight line through the run's angles
                const double m = static_cast<double>(angle.size() - 1) / 2.0;
                double sxy = 0.0, sxx = 0.0;
                for (std::size_t j = 0; j < angle.size(); ++j)
                {
                    sxy += (static_cast<double>(j) - m) * angle[j];
                    sxx += (static_cast<double>(j) - m) * (static_cast<double>(j) - m);
                }
                worst = std::max(worst, std::fabs(std::fabs(sxy / sxx) / step - 1.0));
                ++runs;
            }
            angle.clear();
        }
        EXPECT_GE(runs, 23) << amount;
        // measured within 7.3e-5, 2e-4 allowed
        EXPECT_LT(worst, 2e-4) << amount;
    }
}

// prepare and reset start the LFO at phase 0: the gain 1 - depth·(tanh(k·sin θ)/tanh(k) + 1)/2,
// with θ = 2π·rate·(i + 1)/fs at sample i (the phase steps before it is read), falls from
// 1 - depth/2 over the first quarter cycle. Measured within 1.5e-6 of that; 4e-6 allowed (a start
// half a cycle on rises instead, up to 0.5 away).
TEST(Tremolo, PrepareAndResetStartTheLfoAtPhaseZero)
{
    const float fs = 48000.0f, amount = 0.5f;
    const FxParams p = knobs(0.5f, amount, 0.0f);
    const double rate = 0.1 * std::sqrt(120.0), k = 1.0 + 14.0 * amount * amount;
    const std::vector<float> one(static_cast<std::size_t>(fs / rate / 4.0), 1.0f);
    auto fx = prepared<TremoloFx>(fs);
    for (const bool afterReset : { false, true })
    {
        if (afterReset)
        {
            test::run(fx, p, std::vector<float>(12345, 1.0f));
            fx.reset();
        }
        const auto out = test::run(fx, p, one);
        double worst = 0.0;
        for (std::size_t i = 0; i < one.size(); ++i)
        {
            const double theta = 2.0 * M_PI * rate * static_cast<double>(i + 1) / fs;
            const double gain = 1.0 - amount * (std::tanh(k * std::sin(theta)) / std::tanh(k) + 1.0) / 2.0;
            worst = std::max(worst, std::fabs(out.left[i] - gain));
        }
        EXPECT_LT(worst, 4e-6) << (afterReset ? "after a reset" : "after prepare");
    }
}

TEST(Tremolo, FullAmountIsNearlySquare)
{
    auto fx = prepared<TremoloFx>(48000.0f);
    const std::vector<float> one(48000, 1.0f);
    const auto out = test::run(fx, knobs(1.0f, 1.0f, 0.0f), one);
    std::size_t open = 0, shut = 0;
    for (float g : out.left)
    {
        open += g > 0.95f;
        shut += g < 0.05f;
    }
    EXPECT_GT(open, 48000u * 45 / 100);
    EXPECT_GT(shut, 48000u * 45 / 100);
}

TEST(Tremolo, DriftOffsetsTheRightChannelAndKeepsTheGainInRange)
{
    auto fx = prepared<TremoloFx>(48000.0f);
    const std::vector<float> one(96000, 1.0f);
    const auto out = test::run(fx, knobs(0.6f, 1.0f, 1.0f), one);
    EXPECT_NE(out.left, out.right);
    for (std::size_t i = 0; i < one.size(); ++i)
    {
        ASSERT_GE(out.left[i], 0.0f);
        ASSERT_LE(out.left[i], 1.0f);
        ASSERT_GE(out.right[i], 0.0f);
        ASSERT_LE(out.right[i], 1.0f);
    }
}

// Values known at irregular times (in samples), spread by straight lines over a grid of `step` samples.
std::vector<double> onGrid(const std::vector<double>& times, const std::vector<double>& values, double step,
                           std::size_t n)
{
    std::vector<double> grid(static_cast<std::size_t>(static_cast<double>(n) / step), nan);
    std::size_t k = 0;
    for (std::size_t j = 0; j < grid.size(); ++j)
    {
        const double t = static_cast<double>(j) * step;
        while (k + 1 < times.size() && times[k + 1] < t)
            ++k;
        if (k + 1 < times.size() && times[k] <= t)
            grid[j] = values[k] + (values[k + 1] - values[k]) * (t - times[k]) / (times[k + 1] - times[k]);
    }
    return grid;
}

// 12 Hz, amount 0.7, drift 1 for 120 s. Each cycle of the left gain gives its depth (1 less its
// trough, where the shape is 1), its start (where the gain falls through 1 less half the depth, the
// shape's middle) and so its rate; the right gain falls through the same level 0.12 cycles earlier.
// The rate bends by up to 35 % on a walk with a new target every 1/0.7 s, the depth by up to 40 % on
// one of 1/1.3 s; over 84 and 156 targets each comes within 10 % of the end of its range (measured
// 0.345 and 0.392: a swing 5 % wider passes the bound).
TEST(Tremolo, DriftBendsRateAndDepthOnTheirWalksAndPutsTheRightAhead)
{
    const float fs = 48000.0f, amount = 0.7f;
    const double seconds = 120.0, rate = accumulatedHz(12.0, fs);
    auto fx = prepared<TremoloFx>(fs);
    const std::size_t n = test::samples(seconds, fs);
    const auto out = test::run(fx, knobs(1.0f, amount, 1.0f), std::vector<float>(n, 1.0f));
    const std::vector<float>& gL = out.left;
    const std::vector<float>& gR = out.right;

    // Rough cycle marks: falling crossings of 0.65, above every trough (at most 1 - 0.7·0.6).
    std::vector<std::size_t> marks;
    bool armed = false;
    for (std::size_t i = 0; i < n; ++i)
    {
        armed = armed || gL[i] > 0.8f;
        if (armed && gL[i] < 0.65f)
        {
            marks.push_back(i);
            armed = false;
        }
    }
    // The falling crossing of level before sample `from`, interpolated.
    const auto fallBefore = [](const std::vector<float>& g, std::size_t from, double level)
    {
        std::size_t i = from;
        while (i > 0 && g[i - 1] < level)
            --i;
        return i == 0 ? nan : static_cast<double>(i - 1) + (g[i - 1] - level) / (g[i - 1] - g[i]);
    };
    std::vector<double> starts, depths, troughTimes, offsets;
    for (std::size_t k = 0; k + 1 < marks.size(); ++k)
    {
        const auto trough = std::min_element(gL.begin() + static_cast<std::ptrdiff_t>(marks[k]),
                                             gL.begin() + static_cast<std::ptrdiff_t>(marks[k + 1]));
        const auto t = static_cast<std::size_t>(trough - gL.begin());
        const double depth = 1.0 - *trough, level = 1.0 - 0.5 * depth;
        const std::size_t back = static_cast<std::size_t>(0.3 * fs / rate);
        const auto troughR = std::min_element(gR.begin() + static_cast<std::ptrdiff_t>(t - back),
                                              gR.begin() + static_cast<std::ptrdiff_t>(t + 1));
        starts.push_back(fallBefore(gL, t, level));
        offsets.push_back(starts.back() - fallBefore(gR, static_cast<std::size_t>(troughR - gR.begin()), level));
        depths.push_back(depth / amount - 1.0);
        troughTimes.push_back(static_cast<double>(t));
    }
    std::vector<double> rates, rateTimes;
    double offset = 0.0;
    for (std::size_t k = 1; k + 1 < starts.size(); ++k)
    {
        const double cycle = starts[k + 1] - starts[k];
        rates.push_back(fs / cycle / rate - 1.0);
        rateTimes.push_back(0.5 * (starts[k] + starts[k + 1]));
        offset += offsets[k] / cycle;
    }
    offset /= static_cast<double>(rates.size());

    const auto largest = [](const std::vector<double>& v)
    { return std::max(std::fabs(extreme(v, true)), std::fabs(extreme(v, false))); };
    const double step = 48.0; // a millisecond
    const auto walkOf = [&](const std::vector<double>& times, const std::vector<double>& values, double hz)
    {
        std::vector<double> boundaries = walkBoundaries(hz, fs, n);
        for (double& b : boundaries)
            b /= step;
        return walkTiming(onGrid(times, values, step, n), boundaries, 0.02);
    };
    const WalkTiming rateWalk = walkOf(rateTimes, rates, 0.7), depthWalk = walkOf(troughTimes, depths, 1.3);
    std::printf("%zu cycles; rate within ±%.4f, depth within ±%.4f; right ahead by %.4f cycles; slope at the "
                "targets %.3f (%d) and %.3f (%d) of the middle's\n",
                rates.size(), largest(rates), largest(depths), offset, rateWalk.worst, rateWalk.checked,
                depthWalk.worst, depthWalk.checked);
    EXPECT_LE(largest(rates), 0.35 + 0.003);
    EXPECT_GT(largest(rates), 0.9 * 0.35);
    EXPECT_LE(largest(depths), 0.4 + 0.003);
    EXPECT_GT(largest(depths), 0.9 * 0.4);
    EXPECT_NEAR(offset, 0.12, 0.002);
    EXPECT_LT(rateWalk.worst, 0.2);
    EXPECT_LT(depthWalk.worst, 0.3);
    EXPECT_GE(rateWalk.checked, 15);
    EXPECT_GE(depthWalk.checked, 30);
}

// ------------------------------------------------------------------ Pitch

// Delay of the shifter at ratio 1: grainPhase stays 0, so only the tap half a
// window (plus 2 samples) back sounds; the read is one sample after the write.
std::size_t pitchRestDelay(float fs)
{
    const float window = 0.055f * fs;
    const float tap = 0.5f * window + 2.0f;
    EXPECT_EQ(tap, std::floor(tap));
    return static_cast<std::size_t>(tap) - 1;
}

class PitchRate : public ::testing::TestWithParam<float>
{
};

struct Shift
{
    float k1;
    double ratio;
};
const Shift shifts[] = { { 1.0f, 2.0 }, { 0.0f, 0.5 }, { 0.5f + 7.0f / 24.0f, 1.4983070768766815 } };

TEST_P(PitchRate, OctavesUpAndDownMeasureTwiceAndHalfTheInput)
{
    // A tone with a whole, even number of periods per grain window: each grain
    // resumes in phase with the last, so the output is one clean shifted tone.
    const float fs = GetParam();
    const double inHz = 24.0 * fs / (0.055f * fs);
    for (const Shift& c : shifts)
    {
        auto fx = prepared<PitchFx>(fs);
        const std::size_t n = static_cast<std::size_t>(1.2f * fs);
        // The right channel's silence stays its own.
        const auto out = test::run(fx, knobs(c.k1, 1.0f, 0.0f), test::sine(static_cast<float>(inHz), fs, n, 0.5f),
                                   std::vector<float>(n, 0.0f));
        const std::size_t from = static_cast<std::size_t>(0.2f * fs);
        EXPECT_NEAR(test::zeroCrossingHz(out.left, fs, from), inHz * c.ratio, 0.001 * inHz * c.ratio) << "k1 " << c.k1;
        EXPECT_GT(test::toneAmplitude(out.left, inHz * c.ratio, fs, from), 0.45) << "k1 " << c.k1;
        EXPECT_LT(test::toneAmplitude(out.left, inHz, fs, from), 0.01) << "k1 " << c.k1;
        EXPECT_EQ(test::peak(out.right), 0.0) << "k1 " << c.k1;

        // The two grains read the tone in phase with each other: the shifted tone's phase, over
        // blocks of a quarter window, keeps to a straight line (a grain one sample off its tap
        // bends it by about 0.03 radian at 48 kHz).
        const std::size_t block = static_cast<std::size_t>(0.055f * fs) / 4;
        const double w = 2.0 * M_PI * inHz * c.ratio / fs;
        std::vector<double> phases;
        for (std::size_t start = from; start + block <= n; start += block)
        {
            std::complex<double> sum = 0.0;
            for (std::size_t i = start; i < start + block; ++i)
                sum += static_cast<double>(out.left[i]) * std::polar(1.0, -w * static_cast<double>(i));
            double phase = std::arg(sum);
            if (!phases.empty())
                phase += 2.0 * M_PI * std::round((phases.back() - phase) / (2.0 * M_PI));
            phases.push_back(phase);
        }
        double sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        const double m = static_cast<double>(phases.size());
        for (std::size_t k = 0; k < phases.size(); ++k)
        {
            sx += k;
            sy += phases[k];
            sxx += static_cast<double>(k) * k;
            sxy += k * phases[k];
        }
        const double tilt = (m * sxy - sx * sy) / (m * sxx - sx * sx), offset = (sy - tilt * sx) / m;
        double lo = 1e9, hi = -1e9;
        for (std::size_t k = 0; k < phases.size(); ++k)
        {
            lo = std::min(lo, phases[k] - offset - tilt * k);
            hi = std::max(hi, phases[k] - offset - tilt * k);
        }
        std::printf("%.0f Hz, ratio %.3f: phase wobble %.5f rad\n", fs, c.ratio, hi - lo);
        // Measured up to 0.007 radian at 22.05 and 48 kHz. At 96 and 192 kHz the grain phase's
        // single-precision steps bend it by up to 0.02, as much as a sample's error there.
        if (fs <= 48000.0f)
        {
            EXPECT_LT(hi - lo, 0.015) << "k1 " << c.k1;
        }
    }
}

TEST_P(PitchRate, AnyToneLandsWithinHalfAGrainRateOfItsShift)
{
    // Otherwise each grain restarts with a phase step, which moves the measured
    // pitch by up to half the grain rate |1 - ratio|·fs/window either way.
    const float fs = GetParam();
    const double inHz = 440.0;
    const double window = 0.055 * fs;
    for (const Shift& c : shifts)
    {
        auto fx = prepared<PitchFx>(fs);
        const std::size_t n = static_cast<std::size_t>(1.2f * fs);
        const auto out = test::run(fx, knobs(c.k1, 1.0f, 0.0f), test::sine(static_cast<float>(inHz), fs, n, 0.5f));
        const double grainRate = std::fabs(1.0 - c.ratio) * fs / window;
        const double hz = test::zeroCrossingHz(out.left, fs, static_cast<std::size_t>(0.2f * fs));
        EXPECT_NEAR(hz, inHz * c.ratio, 0.5 * grainRate) << "k1 " << c.k1;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PitchRate, ::testing::ValuesIn(allRates));

class PitchRest : public ::testing::TestWithParam<float>
{
};

TEST_P(PitchRest, RestsAsAPureDelayAtTheCentreMixedByAmount)
{
    // Amount a mixes (1 - a) of the input with a of the shifted signal; each channel its own.
    const float fs = GetParam();
    const auto left = noise(static_cast<std::size_t>(0.3f * fs), 0xBEEFu);
    const auto right = noise(left.size(), 0xFEEDu);
    const std::size_t delay = pitchRestDelay(fs);
    for (float amount : { 1.0f, 0.5f, 0.25f })
    {
        auto fx = prepared<PitchFx>(fs);
        const auto out = test::run(fx, knobs(0.5f, amount, 0.0f), left, right);
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            const float l = i < delay ? 0.0f : left[i - delay], r = i < delay ? 0.0f : right[i - delay];
            ASSERT_NEAR(out.left[i], (1.0f - amount) * left[i] + amount * l, 1e-6f) << amount << " at " << i;
            ASSERT_NEAR(out.right[i], (1.0f - amount) * right[i] + amount * r, 1e-6f) << amount << " at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, PitchRest, ::testing::Values(48000.0f, 96000.0f));

TEST(Pitch, KnobSnapsToWholeSemitonesNearThem)
{
    const float fs = 48000.0f;
    const auto in = test::sine(330.0f, fs, 12000, 0.5f);
    auto render = [&](float k1)
    {
        auto fx = prepared<PitchFx>(fs);
        return test::run(fx, knobs(k1, 1.0f, 0.0f), in).left;
    };
    for (int semitone : { -12, -7, -1, 0, 3, 12 })
    {
        const float exact = 0.5f + static_cast<float>(semitone) / 24.0f;
        const auto reference = render(exact);
        for (float offset : { -0.18f, -0.15f, 0.15f, 0.18f })
        {
            const float k1 = exact + offset / 24.0f;
            if (k1 < 0.0f || k1 > 1.0f)
                continue;
            EXPECT_EQ(render(k1), reference) << "semitone " << semitone << " offset " << offset;
        }
        for (float offset : { -0.3f, -0.22f, 0.22f, 0.3f })
        {
            const float k1 = exact + offset / 24.0f;
            if (k1 < 0.0f || k1 > 1.0f)
                continue;
            EXPECT_NE(render(k1), reference) << "semitone " << semitone << " offset " << offset;
        }
    }
}

TEST(Pitch, DriftQuantisesAndHoldsAndLeavesTheCounterAloneWhenOff)
{
    const float fs = 48000.0f;
    const std::size_t delay = pitchRestDelay(fs);
    const auto in = test::sine(200.0f, fs, 6000, 0.8f);
    auto fx = prepared<PitchFx>(fs);
    std::vector<float> out(in.size()), outRight(in.size());
    // k2 = 1: steps of 1/16, each value held for 8 samples. k2 = 0.01: untouched. The right
    // channel takes the input upside down and holds its own values.
    const FxParams crushed = knobs(0.5f, 1.0f, 1.0f);
    const FxParams clean = knobs(0.5f, 1.0f, 0.01f);
    const std::size_t first = 2000, pause = 2003, resume = 2040;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        if (i == 0 || i == pause)
            fx.update(clean);
        if (i == first || i == resume)
            fx.update(crushed);
        float l = in[i], r = -in[i];
        fx.process(l, r);
        out[i] = l;
        outRight[i] = r;
    }
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(outRight[i], -out[i]) << i;
    auto crush = [&](std::size_t i) { return std::round(in[i - delay] * 16.0f) / 16.0f; };
    for (std::size_t i = delay; i < first; ++i)
        ASSERT_NEAR(out[i], in[i - delay], 1e-6f) << i;
    ASSERT_NE(crush(first), 0.0f);
    // Mixed in at full amount: x + (y - x) rounds to y within a float step.
    EXPECT_NEAR(out[first], crush(first), 1e-6f);
    EXPECT_NEAR(out[first + 1], crush(first), 1e-6f);
    EXPECT_NEAR(out[first + 2], crush(first), 1e-6f);
    for (std::size_t i = pause; i < resume; ++i)
        ASSERT_NEAR(out[i], in[i - delay], 1e-6f) << i;
    // Three samples of the cycle of eight had passed; five remain, then a new value.
    for (std::size_t i = resume; i < resume + 5; ++i)
        EXPECT_NEAR(out[i], crush(first), 1e-6f) << i;
    for (std::size_t i = resume + 5; i < in.size(); ++i)
    {
        const std::size_t start = i - (i - (resume + 5)) % 8;
        ASSERT_NEAR(out[i], crush(start), 1e-6f) << i;
    }
}

// DRIFT k2 above 0.01 rounds to steps of 2^(1 - (16 - 11·k2)) and holds each value for
// floor(7·k2²) + 1 samples, from the first sample on.
TEST(Pitch, DriftStepsAndHoldFollowTheirLaws)
{
    const float fs = 48000.0f;
    const std::size_t delay = pitchRestDelay(fs);
    const auto in = test::sine(200.0f, fs, 4800, 0.8f);
    for (float k2 : { 0.012f, 0.03f, 0.5f, 0.75f, 1.0f })
    {
        const double step = std::pow(2.0, 1.0 - (16.0 - 11.0 * k2));
        const std::size_t hold = static_cast<std::size_t>(std::floor(7.0 * k2 * k2)) + 1;
        auto fx = prepared<PitchFx>(fs);
        const auto out = test::run(fx, knobs(0.5f, 1.0f, k2), in);
        for (std::size_t i = delay + hold; i < in.size(); ++i)
        {
            const std::size_t start = i - i % hold;
            const double steps = out.left[i] / step;
            ASSERT_NEAR(steps, std::round(steps), 0.01) << "k2 " << k2 << " at " << i;
            // Mixed in at full amount: x + (y - x) is y within a float step.
            ASSERT_NEAR(out.left[i], out.left[start], 1e-6) << "k2 " << k2 << " at " << i;
            ASSERT_NEAR(out.left[start], in[start - delay], 0.5 * step * 1.01) << "k2 " << k2 << " at " << i;
        }
        // Not a finer step: some value lies a whole step from the input.
        double largest = 0.0;
        for (std::size_t i = delay; i < in.size(); i += hold)
            largest = std::max(largest, std::fabs(out.left[i] - in[i - delay]) / step);
        EXPECT_GT(largest, 0.45) << "k2 " << k2;
    }
}

// ------------------------------------------------------------------ all five

struct EffectCase
{
    const char* name;
    std::function<std::unique_ptr<Fx>()> make;
};

const EffectCase effects[] = {
    { "Doubler", [] { return std::make_unique<DoublerFx>(); } },
    { "Vibrato", [] { return std::make_unique<VibratoFx>(); } },
    { "Phaser", [] { return std::make_unique<PhaserFx>(); } },
    { "Tremolo", [] { return std::make_unique<TremoloFx>(); } },
    { "Pitch", [] { return std::make_unique<PitchFx>(); } },
};

Stereo runFx(Fx& fx, const FxParams& p, const std::vector<float>& left, const std::vector<float>& right)
{
    return test::run(fx, p, left, right);
}

TEST(Movement, ResetReturnsToTheFreshlyPreparedState)
{
    // The random walks run on across a reset, so each case keeps them out of
    // the signal: no drift for Vibrato, Phaser and Tremolo; Pitch has none.
    struct Case
    {
        int effect;
        FxParams params;
    };
    const Case cases[] = {
        { 1, knobs(0.7f, 0.9f, 0.0f) }, { 2, knobs(0.7f, 0.9f, 0.0f) }, { 3, knobs(0.7f, 0.9f, 0.0f) },
        { 4, knobs(0.8f, 0.7f, 0.6f) }, { 4, knobs(0.1f, 1.0f, 0.0f) },
    };
    const auto warmL = noise(30011, 0x91u), warmR = noise(30011, 0x92u);
    const auto left = noise(20000, 0x93u), right = noise(20000, 0x94u);
    for (const auto& c : cases)
    {
        auto fresh = effects[c.effect].make();
        fresh->prepare(48000.0f);
        const auto expected = runFx(*fresh, c.params, left, right);
        auto used = effects[c.effect].make();
        used->prepare(48000.0f);
        runFx(*used, c.params, warmL, warmR);
        used->reset();
        const auto out = runFx(*used, c.params, left, right);
        EXPECT_EQ(out.left, expected.left) << effects[c.effect].name;
        EXPECT_EQ(out.right, expected.right) << effects[c.effect].name;
    }
}

TEST(Doubler, ResetEndsAGlide)
{
    // Drift 1 beside a Doubler without drift on the same noise until a glide shows (the outputs part
    // by more than 0.05) and 5 ms more, then a reset and drift 0.005, which draws no glide: once the
    // lines hold 12.5 ms again, both copies read where those of the Doubler that never drifted read,
    // whose walks have come as far. A glide left over would still be a tenth of its size there.
    const float fs = 48000.0f;
    auto fx = prepared<DoublerFx>(fs), still = prepared<DoublerFx>(fs);
    XorShift32 rng(0x61u);
    std::size_t shown = 0;
    for (std::size_t i = 0; i < test::samples(10.0, fs) && (shown == 0 || i < shown + test::samples(0.005, fs)); ++i)
    {
        if (i % 32 == 0)
        {
            fx.update(knobs(0.0f, 1.0f, 1.0f));
            still.update(knobs(0.0f, 1.0f, 0.0f));
        }
        float l = rng.bipolar(), r = rng.bipolar(), l0 = l, r0 = r;
        fx.process(l, r);
        still.process(l0, r0);
        if (shown == 0 && i > test::samples(0.1, fs) && std::fabs(l - l0) > 0.05f)
            shown = i;
    }
    ASSERT_GT(shown, 0u) << "no glide in 10 s";
    fx.reset();
    const std::size_t n = test::samples(0.2, fs), longest = test::samples(0.0125, fs);
    const Delays after = measureDelays(fx, knobs(0.0f, 1.0f, 0.005f), n, 0.75, 0.9, 8192, longest);
    const Delays expected = measureDelays(still, knobs(0.0f, 1.0f, 0.0f), n, 0.75, 0.9, 8192, longest);
    double worst = 0.0;
    for (std::size_t j = longest; j < n; ++j)
    {
        if (!std::isnan(after.left[j]) && !std::isnan(expected.left[j]))
            worst = std::max(worst, std::fabs(after.left[j] - expected.left[j]));
        if (!std::isnan(after.right[j]) && !std::isnan(expected.right[j]))
            worst = std::max(worst, std::fabs(after.right[j] - expected.right[j]));
    }
    std::printf("after the reset the reads lie within %.4f samples of the undrifted ones\n", worst);
    EXPECT_LT(worst, 0.005);
}

TEST(Movement, ZeroAmountIsDryWhereAmountIsTheMix)
{
    // Doubler, Tremolo and Pitch; on Vibrato and Phaser amount shapes the effect itself.
    for (int i : { 0, 3, 4 })
    {
        auto fx = effects[i].make();
        fx->prepare(48000.0f);
        const auto left = noise(24000, 0x31u), right = noise(24000, 0x32u);
        const auto out = runFx(*fx, knobs(0.3f, 0.0f, 0.7f), left, right);
        EXPECT_EQ(out.left, left) << effects[i].name;
        EXPECT_EQ(out.right, right) << effects[i].name;
    }
}

} // namespace
} // namespace ortl

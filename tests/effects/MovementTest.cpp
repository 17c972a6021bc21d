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

// Read delays of both channels, in samples, measured with a ramp that restarts
// every 2^16 samples; a read that straddles a restart gives NaN. The output is
// dry·x + wet·(delayed x). With staggered, the two ramps restart half a period
// apart, so that at every sample at least one of the two reads is valid.
struct Delays
{
    std::vector<double> left, right;
};

Delays measureDelays(Fx& fx, const FxParams& p, float fs, std::size_t n, double dry, double wet, bool staggered = false)
{
    constexpr std::size_t period = 65536;
    constexpr double slope = 1.0 / 4096.0;
    const std::size_t guard = static_cast<std::size_t>(0.1 * fs); // longer than any read here
    Delays d { std::vector<double>(n), std::vector<double>(n) };
    // Valid once the line holds a full guard of this ramp segment.
    auto delay = [&](std::size_t i, std::size_t j, float x, float y)
    { return i >= guard && j >= guard ? static_cast<double>(j + 1) - (y - dry * x) / wet / slope : nan; };
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(p);
        const std::size_t jL = i % period;
        const std::size_t jR = staggered ? (i + period / 2) % period : jL;
        const float xL = static_cast<float>(static_cast<double>(jL) * slope);
        const float xR = static_cast<float>(static_cast<double>(jR) * slope);
        float l = xL, r = xR;
        fx.process(l, r);
        d.left[i] = delay(i, jL, xL, l);
        d.right[i] = delay(i, jR, xR, r);
    }
    return d;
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
    auto d = measureDelays(fx, p, fs, n, 0.0, 1.0, true);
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

// ------------------------------------------------------------------ Doubler

class DoublerDelay : public ::testing::TestWithParam<float>
{
};

TEST_P(DoublerDelay, CopiesSitAtTheBaseDelayPlusTheirWander)
{
    const float fs = GetParam();
    for (float k1 : { 0.0f, 0.5f, 1.0f })
    {
        auto fx = prepared<DoublerFx>(fs);
        const std::size_t n = static_cast<std::size_t>(0.6f * fs);
        const auto d = measureDelays(fx, knobs(k1, 1.0f, 0.0f), fs, n, 0.75, 0.9);
        const float base = 0.008f + 0.055f * k1;
        SmoothRandom walkL(0xCC623A9Cu), walkR(0x6A99B44Du);
        std::size_t checked = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            walkL.advance(0.35f / fs);
            walkR.advance(0.29f / fs);
            if (std::isnan(d.left[i]))
                continue;
            ASSERT_NEAR(d.left[i], (walkL.value() * 0.0012 + base) * fs, 0.05) << "k1 " << k1 << " at " << i;
            ASSERT_NEAR(d.right[i], (1.31 * base + walkR.value() * 0.0012) * fs, 0.05) << "k1 " << k1 << " at " << i;
            ++checked;
        }
        EXPECT_GT(checked, n / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, DoublerDelay, ::testing::ValuesIn(allRates));

TEST(Doubler, GlidesMoveTheCopiesApartAndDrawNothingWithoutDrift)
{
    for (float fs : { 48000.0f, 96000.0f })
        for (float drift : { 1.0f, 0.4f })
        {
            // Glides start where the generator, drawn from only once drift is on,
            // falls below 2.5·drift/fs; each picks a side, decays with 120 ms and
            // bends in through two one-poles of 5 ms.
            XorShift32 rng(0x81AF14C2u);
            double env = 0.0, sign = 1.0, rise = 0.0, glide = 0.0;
            const double onset = 1.0 - std::exp(-1.0 / (0.005 * fs));
            int glides = 0;
            const std::size_t quiet = 9600; // samples at k2 = 0.01 first
            const std::size_t n = quiet + static_cast<std::size_t>(4.0f * fs);
            auto fx = prepared<DoublerFx>(fs);
            SmoothRandom walkL(0xCC623A9Cu), walkR(0x6A99B44Du);
            const double decay = std::exp(-1.0 / (0.12 * fs));
            const float base = 0.008f + 0.055f * 0.5f;
            const double slope = 1.0 / 4096.0;
            for (std::size_t i = 0; i < n; ++i)
            {
                if (i == 0)
                    fx.update(knobs(0.5f, 1.0f, 0.01f));
                if (i == quiet)
                    fx.update(knobs(0.5f, 1.0f, drift));
                const float x = static_cast<float>(static_cast<double>(i) * slope);
                float l = x, r = x;
                fx.process(l, r);
                walkL.advance(0.35f / fs);
                walkR.advance(0.29f / fs);
                if (i >= quiet && 2.5f * drift / fs > rng.unipolar())
                {
                    env = 1.0;
                    sign = rng.bipolar() > 0.0f ? 1.0 : -1.0;
                    ++glides;
                }
                env *= decay;
                rise += (drift * env * sign * 0.006 * fs - rise) * onset;
                glide += (rise - glide) * onset;
                if (static_cast<float>(i) < 0.06f * fs)
                    continue; // the right copy still reads the empty line
                const double dl = static_cast<double>(i + 1) - (l - 0.75 * x) / 0.9 / slope;
                const double dr = static_cast<double>(i + 1) - (r - 0.75 * x) / 0.9 / slope;
                const double glideL = dl - (walkL.value() * 0.0012 + base) * fs;
                const double glideR = dr - (1.31 * base + walkR.value() * 0.0012) * fs;
                const double expected = glide;
                ASSERT_NEAR(glideL, expected, 0.2) << "fs " << fs << " drift " << drift << " at " << i;
                ASSERT_NEAR(glideR, -expected, 0.2) << "fs " << fs << " drift " << drift << " at " << i;
            }
            EXPECT_GE(glides, 2) << "fs " << fs << " drift " << drift;
        }
}

// ------------------------------------------------------------------ Vibrato

class VibratoLaw : public ::testing::TestWithParam<float>
{
};

TEST_P(VibratoLaw, ReadDelayFollowsSineAndWowMix)
{
    const float fs = GetParam();
    struct Case
    {
        float k1, amount, drift;
    };
    for (const Case c :
         { Case { 0.5f, 1.0f, 0.0f }, Case { 0.8f, 0.4f, 0.5f }, Case { 1.0f, 1.0f, 1.0f }, Case { 0.0f, 0.0f, 0.0f } })
    {
        auto fx = prepared<VibratoFx>(fs);
        const std::size_t n = static_cast<std::size_t>(0.5f * fs);
        const auto d = measureDelays(fx, knobs(c.k1, c.amount, c.drift), fs, n, 0.0, 1.0);
        const float rate = 0.1f * std::pow(120.0f, c.k1);
        const double depth = 0.0045 * c.amount * c.amount + 0.0002;
        SmoothRandom walkL(0xFA8CFB86u), walkR(0x98C47537u);
        float phase = 0.0f;
        std::size_t checked = 0;
        for (std::size_t i = 0; i < n; ++i)
        {
            walkL.advance(1.7f * rate / fs);
            phase += rate / fs;
            if (phase >= 1.0f)
                phase -= 1.0f;
            walkR.advance(1.5f * rate / fs);
            if (std::isnan(d.left[i]))
                continue;
            const double sL = std::sin(2.0 * M_PI * phase);
            const double sR = std::sin(2.0 * M_PI * (phase + 0.25 * c.drift));
            const double modL = sL + (1.3 * walkL.value() - sL) * c.drift;
            const double modR = sR + (1.3 * walkR.value() - sR) * c.drift;
            ASSERT_NEAR(d.left[i], ((modL * 0.5 + 0.5) * depth + 0.006) * fs, 0.05) << i;
            ASSERT_NEAR(d.right[i], ((modR * 0.5 + 0.5) * depth + 0.006) * fs, 0.05) << i;
            ++checked;
        }
        EXPECT_GT(checked, n / 2);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, VibratoLaw, ::testing::ValuesIn(allRates));

TEST(Vibrato, WithoutDriftIsTheSameSineVibratoInBothChannels)
{
    const float fs = 48000.0f;
    auto fx = prepared<VibratoFx>(fs);
    const auto in = noise(24000, 0x1234u);
    const auto out = test::run(fx, knobs(0.7f, 0.8f, 0.0f), in);
    EXPECT_EQ(out.left, out.right);

    auto wide = prepared<VibratoFx>(fs);
    const auto drifting = test::run(wide, knobs(0.7f, 0.8f, 0.6f), in);
    EXPECT_NE(drifting.left, drifting.right);
}

TEST(Vibrato, OutputIsTheDelayedSignalOnly)
{
    // Smallest swing: a delay of 0.006 s to 0.0062 s, no dry part.
    const float fs = 48000.0f;
    auto fx = prepared<VibratoFx>(fs);
    const auto in = test::impulse(2000, 10);
    const auto out = test::run(fx, knobs(0.0f, 0.0f, 0.0f), in);
    EXPECT_EQ(out.left[10], 0.0f);
    EXPECT_EQ(test::peak(out.left, 0, 290), 0.0);
    // About 292.8 samples back at that moment, read one sample after the write:
    // the impulse at sample 10 returns at 301.8.
    EXPECT_EQ(test::argPeak(out.left), 10u + 292u);
}

TEST(Vibrato, MatchesTheSinglePrecisionModelToTheBit)
{
    // The vibrato written out step for step in float, depth = 0.0045·amount² +
    // 0.0002 with the square taken first; amounts 0.3 and 0.6 are where the
    // order of that product shows in the last bit.
    const float fs = 48000.0f;
    struct Case
    {
        float k1, amount, drift;
    };
    const auto left = noise(12000, 0x51u), right = noise(12000, 0x52u);
    for (const Case c : { Case { 0.6f, 0.6f, 0.0f }, Case { 0.3f, 0.6f, 0.7f }, Case { 0.9f, 0.3f, 1.0f } })
    {
        auto fx = prepared<VibratoFx>(fs);
        const auto out = test::run(fx, knobs(c.k1, c.amount, c.drift), left, right);

        DelayLine lineL, lineR;
        lineL.prepare(0.05f, fs);
        lineR.prepare(0.05f, fs);
        SmoothRandom walkL(0xFA8CFB86u), walkR(0x98C47537u);
        const float rate = 0.1f * std::pow(120.0f, c.k1);
        const float depth = 0.0045f * (c.amount * c.amount) + 0.0002f;
        float phase = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            walkL.advance(1.7f * rate / fs);
            phase += rate / fs;
            if (phase >= 1.0f)
                phase -= 1.0f;
            walkR.advance(1.5f * rate / fs);
            const float sL = std::sin(twoPi * phase);
            const float sR = std::sin(twoPi * (phase + 0.25f * c.drift));
            const float modL = sL + (1.3f * walkL.value() - sL) * c.drift;
            const float modR = sR + (1.3f * walkR.value() - sR) * c.drift;
            lineL.write(left[i]);
            lineR.write(right[i]);
            const float dL = lineL.limitDelay(((modL * 0.5f + 0.5f) * depth + 0.006f) * fs);
            const float dR = lineR.limitDelay(((modR * 0.5f + 0.5f) * depth + 0.006f) * fs);
            ASSERT_EQ(out.left[i], readCubic(lineL, static_cast<float>(lineL.writeIndex) - dL))
                << "amount " << c.amount << " at " << i;
            ASSERT_EQ(out.right[i], readCubic(lineR, static_cast<float>(lineR.writeIndex) - dR))
                << "amount " << c.amount << " at " << i;
        }
    }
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
        for (float drift : { 0.0f, 0.5f })
        {
            auto fx = prepared<PhaserFx>(fs);
            const float height = 1e-3f; // small enough for the saturator to be linear
            const auto ir = test::run(fx, knobs(0.0f, amount, drift, true, 1.0),
                                      test::impulse(static_cast<std::size_t>(0.3f * fs), 0, height));
            EXPECT_LT(worstResponseError(ir.left, height, fs, amount, drift, 0.5), 0.01) << amount << " " << drift;
            EXPECT_LT(worstResponseError(ir.right, height, fs, amount, drift, mRight), 0.01) << amount << " " << drift;
        }
}

TEST_P(PhaserResponse, DriftWandersTheSweep)
{
    // Sweep held at its centre; the walk moves it by 0.45·drift·w, w stepping at
    // (2·rate + 0.3) Hz. Impulses a second apart read the response at each time.
    const float fs = GetParam();
    const FxParams p = knobs(0.0f, 0.0f, 1.0f, true, 1.0);
    const float rate = static_cast<float>(1.0 / 60.0) / 16.0f;
    const std::size_t second = static_cast<std::size_t>(fs);
    const std::size_t n = 8 * second;
    const float height = 1e-3f;
    std::vector<float> in(n, 0.0f);
    for (std::size_t k = 1; k < 8; ++k)
        in[k * second] = height;
    auto fx = prepared<PhaserFx>(fs);
    const auto out = test::run(fx, p, in);

    SmoothRandom walk(0x28B7BC70u);
    float phase = 0.0f;
    double spread = 0.0, lastM = 0.5;
    for (std::size_t i = 0; i < n; ++i)
    {
        walk.advance((2.0f * rate + 0.3f) / fs);
        phase += rate / fs;
        if (i % second != 0 || i == 0)
            continue;
        const double m = std::clamp(0.5 * std::sin(2.0 * M_PI * phase) + 0.5 + 0.45 * walk.value(), 0.0, 1.0);
        const std::vector<float> ir(out.left.begin() + static_cast<std::ptrdiff_t>(i),
                                    out.left.begin() + static_cast<std::ptrdiff_t>(i + second / 20));
        EXPECT_LT(worstResponseError(ir, height, fs, 0.0f, 1.0f, m), 0.01) << "at " << i / second << " s, m " << m;
        spread = std::max(spread, std::fabs(m - lastM));
        lastM = m;
    }
    EXPECT_GT(spread, 0.05); // the walk really moved the sweep
}

INSTANTIATE_TEST_SUITE_P(Rates, PhaserResponse, ::testing::Values(22050.0f, 48000.0f, 96000.0f));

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

TEST_P(TremoloShape, DriftWandersRateAndDepthAndOffsetsTheRight)
{
    // Reference: the rate walk (0.7 Hz) bends the rate by up to 35 %·drift, the
    // depth walk (1.3 Hz) the depth by up to 40 %·drift, and the right channel
    // runs 0.12·drift cycles ahead.
    const float fs = GetParam();
    const float k1 = 0.6f, amount = 0.7f;
    for (float drift : { 0.5f, 1.0f })
    {
        auto fx = prepared<TremoloFx>(fs);
        const std::vector<float> one(static_cast<std::size_t>(fs), 1.0f);
        const auto out = test::run(fx, knobs(k1, amount, drift), one);
        SmoothRandom rateWalk(0x56E27D5Au), depthWalk(0xF519F70Bu);
        const float rate = 0.1f * std::pow(120.0f, k1);
        const double k = 1.0 + 14.0 * amount * amount;
        float phase = 0.0f;
        for (std::size_t i = 0; i < one.size(); ++i)
        {
            rateWalk.advance(0.7f / fs);
            const float r = rate * (1.0f + 0.35f * drift * rateWalk.value());
            depthWalk.advance(1.3f / fs);
            phase += r / fs;
            if (phase >= 1.0f)
                phase -= 1.0f;
            const double dep = std::clamp(amount * (1.0 + 0.4 * drift * depthWalk.value()), 0.0, 1.0);
            const double tL = 0.5 * std::tanh(k * std::sin(2.0 * M_PI * phase)) / std::tanh(k) + 0.5;
            const double tR = 0.5 * std::tanh(k * std::sin(2.0 * M_PI * (phase + 0.12 * drift))) / std::tanh(k) + 0.5;
            ASSERT_NEAR(out.left[i], 1.0 - dep * tL, 1e-4) << "drift " << drift << " at " << i;
            ASSERT_NEAR(out.right[i], 1.0 - dep * tR, 1e-4) << "drift " << drift << " at " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, TremoloShape, ::testing::Values(48000.0f, 96000.0f));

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
        const auto out = test::run(fx, knobs(c.k1, 1.0f, 0.0f), test::sine(static_cast<float>(inHz), fs, n, 0.5f));
        const std::size_t from = static_cast<std::size_t>(0.2f * fs);
        EXPECT_NEAR(test::zeroCrossingHz(out.left, fs, from), inHz * c.ratio, 0.001 * inHz * c.ratio) << "k1 " << c.k1;
        EXPECT_GT(test::toneAmplitude(out.left, inHz * c.ratio, fs, from), 0.45) << "k1 " << c.k1;
        EXPECT_LT(test::toneAmplitude(out.left, inHz, fs, from), 0.01) << "k1 " << c.k1;
        EXPECT_EQ(out.left, out.right);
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

TEST_P(PitchRest, RestsAsAPureDelayAtTheCentre)
{
    const float fs = GetParam();
    auto fx = prepared<PitchFx>(fs);
    const auto in = noise(static_cast<std::size_t>(0.3f * fs), 0xBEEFu);
    const auto out = test::run(fx, knobs(0.5f, 1.0f, 0.0f), in);
    const std::size_t delay = pitchRestDelay(fs);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out.left[i], i < delay ? 0.0f : in[i - delay], 1e-6f) << i;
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
        for (float offset : { -0.15f, 0.15f })
        {
            const float k1 = exact + offset / 24.0f;
            if (k1 < 0.0f || k1 > 1.0f)
                continue;
            EXPECT_EQ(render(k1), reference) << "semitone " << semitone << " offset " << offset;
        }
        for (float offset : { -0.3f, 0.3f })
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
    std::vector<float> out(in.size());
    // k2 = 1: steps of 1/16, each value held for 8 samples. k2 = 0.01: untouched.
    const FxParams crushed = knobs(0.5f, 1.0f, 1.0f);
    const FxParams clean = knobs(0.5f, 1.0f, 0.01f);
    const std::size_t first = 2000, pause = 2003, resume = 2040;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        if (i == 0 || i == pause)
            fx.update(clean);
        if (i == first || i == resume)
            fx.update(crushed);
        float l = in[i], r = in[i];
        fx.process(l, r);
        out[i] = l;
    }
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
    // Drift 1 until a glide is under way, then reset and drift 0.005: that
    // draws no new glide, so any offset left over would still show, scaled.
    const float fs = 48000.0f;
    auto fx = prepared<DoublerFx>(fs);
    SmoothRandom walkL(0xCC623A9Cu);
    XorShift32 rng(0x81AF14C2u);
    std::size_t lastGlide = 0;
    const double slope = 1.0 / 4096.0;
    std::size_t i = 0;
    fx.update(knobs(0.5f, 1.0f, 1.0f));
    for (; lastGlide == 0 || i < lastGlide + 10; ++i)
    {
        float l = 0.0f, r = 0.0f;
        fx.process(l, r);
        walkL.advance(0.35f / fs);
        if (2.5f / fs > rng.unipolar())
        {
            rng.bipolar();
            lastGlide = i;
        }
    }
    fx.reset();
    fx.update(knobs(0.5f, 1.0f, 0.005f));
    const float base = 0.008f + 0.055f * 0.5f;
    for (std::size_t j = 0; j < 4800; ++j)
    {
        const float x = static_cast<float>(static_cast<double>(j) * slope);
        float l = x, r = x;
        fx.process(l, r);
        walkL.advance(0.35f / fs);
        if (j < 2400)
            continue;
        const double dl = static_cast<double>(j + 1) - (l - 0.75 * x) / 0.9 / slope;
        ASSERT_NEAR(dl, (walkL.value() * 0.0012 + base) * fs, 0.05) << j;
    }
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

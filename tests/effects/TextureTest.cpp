#include "effects/Texture.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numeric>

namespace ortl
{

using test::noise;
using test::run;

namespace
{
constexpr float fs = 48000.0f;

FxParams knobs(float amount, std::int32_t filterMode = 1)
{
    FxParams p;
    p.k1 = 0.5f;
    p.k2 = 0.0f;
    p.amount = amount;
    p.filterMode = filterMode;
    return p;
}

std::vector<float> constant(std::size_t n, float value)
{
    return std::vector<float>(n, value);
}

constexpr std::uint32_t noiseSeed = 0x2545F491u; // of the test noise, unless a case needs its own

// Steady-state gain of a sine through a fresh effect, in dB: one second to settle,
// then a whole number of cycles lasting at least a quarter of a second.
template <typename Effect>
double sineGainDb(const FxParams& p, float hz, float rate = fs)
{
    Effect fx;
    fx.prepare(rate);
    const std::size_t settle = static_cast<std::size_t>(rate);
    const double cycles = std::ceil(0.25 * hz);
    const std::size_t window = static_cast<std::size_t>(std::lround(cycles * rate / hz));
    const auto in = test::sine(hz, rate, settle + window, 0.25f);
    const auto out = run(fx, p, in);
    return test::toDb(test::rms(out.left, settle) / test::rms(in, settle));
}

// The -3 dB point of a trapezoidal state-variable filter with Q 0.95 and corner f:
// the analog -3 dB ratio, carried through the bilinear frequency warping.
double expectedMinus3Db(double corner, bool lowPass, double rate)
{
    const double q = 0.95;
    const double b = 2.0 - 1.0 / (q * q);
    const double ratio = std::sqrt((b + std::sqrt(b * b + 4.0)) / 2.0);
    const double f = std::max(10.0, std::min(corner, 0.45 * rate));
    const double warped = std::tan(M_PI * f / rate) * (lowPass ? ratio : 1.0 / ratio);
    return rate / M_PI * std::atan(warped);
}

// Frequency where the measured gain crosses -3 dB, by bisection in log frequency.
double measuredMinus3Db(const FxParams& p, bool lowPass, double corner, float rate = fs)
{
    double lo = corner / 4.0, hi = std::min(corner * 4.0, 0.49 * rate);
    for (int i = 0; i < 16; ++i)
    {
        const double mid = std::sqrt(lo * hi);
        const bool above = sineGainDb<FilterFx>(p, static_cast<float>(mid), rate) > -3.0103;
        if (above == lowPass)
            lo = mid;
        else
            hi = mid;
    }
    return std::sqrt(lo * hi);
}
} // namespace

// ---------------------------------------------------------------- FilterFx

TEST(FilterFx, TiltAtHalfAmountIsFlat)
{
    FilterFx fx;
    fx.prepare(fs);
    const auto left = noise(4800, 1u, 0.8f), right = noise(4800, 2u, 0.8f);
    const auto out = run(fx, knobs(0.5f, 1), left, right);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], left[i], 1e-6f) << i;
        ASSERT_NEAR(out.right[i], right[i], 1e-6f) << i;
    }
}

struct TiltCase
{
    float amount;
    double lowDb;  // at 30 Hz
    double highDb; // at 18 kHz
    float rate = fs;
};

class FilterTilt : public ::testing::TestWithParam<TiltCase>
{
};

TEST_P(FilterTilt, ShelvesReachSixAndAHalfDecibels)
{
    const TiltCase c = GetParam();
    // measured within 1.3e-4 dB of the shelves' ends and of 0 dB at the 900 Hz pivot; 5e-4 dB
    // allowed (1 dB more range moves the ends by 0.25 dB, a corner 4 % off the pivot by 0.2 dB)
    EXPECT_NEAR(sineGainDb<FilterFx>(knobs(c.amount, 1), 30.0f, c.rate), c.lowDb, 5e-4);
    EXPECT_NEAR(sineGainDb<FilterFx>(knobs(c.amount, 1), 18000.0f, c.rate), c.highDb, 5e-4);
    EXPECT_NEAR(sineGainDb<FilterFx>(knobs(c.amount, 1), 900.0f, c.rate), 0.0, 5e-4);
}

INSTANTIATE_TEST_SUITE_P(Amounts, FilterTilt,
                         ::testing::Values(TiltCase { 0.0f, 6.5, -6.5 }, TiltCase { 1.0f, -6.5, 6.5 },
                                           TiltCase { 0.25f, 3.25, -3.25 }, TiltCase { 0.0f, 6.5, -6.5, 44100.0f },
                                           TiltCase { 1.0f, -6.5, 6.5, 44100.0f }));

struct CutoffCase
{
    std::int32_t mode;
    float amount;
    float rate = fs;
};

class FilterCutoff : public ::testing::TestWithParam<CutoffCase>
{
};

TEST_P(FilterCutoff, MinusThreeDecibelPointFollowsTheCutoffLaw)
{
    const CutoffCase c = GetParam();
    const bool lowPass = c.mode == 0;
    // low-pass 60 Hz·330^amount, high-pass 20 Hz·200^amount
    const double corner = lowPass ? 60.0 * std::pow(330.0, c.amount) : 20.0 * std::pow(200.0, c.amount);
    const double expected = expectedMinus3Db(corner, lowPass, c.rate);
    const double measured = measuredMinus3Db(knobs(c.amount, c.mode), lowPass, corner, c.rate);
    EXPECT_NEAR(measured / expected, 1.0, 0.01) << "corner " << corner << " Hz at " << c.rate;
}

INSTANTIATE_TEST_SUITE_P(Modes, FilterCutoff,
                         ::testing::Values(CutoffCase { 0, 0.0f }, CutoffCase { 0, 0.3f }, CutoffCase { 0, 0.6f },
                                           CutoffCase { 0, 0.9f }, CutoffCase { 0, 1.0f }, CutoffCase { 2, 0.0f },
                                           CutoffCase { 2, 0.3f }, CutoffCase { 2, 0.6f }, CutoffCase { 2, 1.0f },
                                           CutoffCase { 0, 0.6f, 96000.0f }, CutoffCase { 2, 0.6f, 96000.0f },
                                           CutoffCase { 0, 0.3f, 22050.0f }, CutoffCase { 2, 0.3f, 22050.0f }));

TEST(FilterFx, EveryModeOtherThanZeroAndOneIsTheHighPass)
{
    const auto in = noise(9600, noiseSeed, 0.5f);
    FilterFx reference;
    reference.prepare(fs);
    const auto highPass = run(reference, knobs(0.4f, 2), in);
    EXPECT_LT(test::toneAmplitude(highPass.left, 20.0, fs), 0.1); // the high-pass really cuts
    for (std::int32_t mode : { 3, 7, -1, 1000 })
    {
        FilterFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(0.4f, mode), in);
        EXPECT_EQ(out.left, highPass.left) << mode;
        EXPECT_EQ(out.right, highPass.right) << mode;
    }
    FilterFx lowPass;
    lowPass.prepare(fs);
    EXPECT_NE(run(lowPass, knobs(0.4f, 0), in).left, highPass.left);
}

TEST(FilterFx, SwitchingModesKeepsTheFilterState)
{
    // A 30 Hz tone through the low-pass, then the high-pass from a crest of the tone:
    // with the state kept the high-pass takes over silently; a cleared state would click.
    const std::size_t half = static_cast<std::size_t>(fs) + 400;
    const auto in = test::sine(30.0f, fs, 2 * half, 0.5f);
    for (bool clearAtSwitch : { false, true })
    {
        FilterFx fx;
        fx.prepare(fs);
        std::vector<float> out(in.size());
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            if (i == half && clearAtSwitch)
                fx.reset();
            if (i % 32 == 0 || i == half)
                fx.update(knobs(0.7f, i < half ? 0 : 2));
            float l = in[i], r = in[i];
            fx.process(l, r);
            out[i] = l;
        }
        EXPECT_NEAR(test::peak(out, half - 4800, half), 0.5, 0.01); // the low-pass passed the tone
        const double afterSwitch = test::peak(out, half, half + 480);
        if (clearAtSwitch)
            EXPECT_GT(afterSwitch, 0.2);
        else
            EXPECT_LT(afterSwitch, 0.02);
    }
}

// ---------------------------------------------------------------- SquashFx

namespace
{
// Output of a steady level (the same DC on both channels) after the envelope settled.
float squashSteady(float amount, float level)
{
    SquashFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(amount), constant(24000, level));
    return out.left.back();
}

double thresholdOf(float amount)
{
    return std::pow(10.0, (-32.0 * amount - 6.0) / 20.0);
}
} // namespace

class SquashCurve : public ::testing::TestWithParam<float>
{
};

TEST_P(SquashCurve, StaticCurveHasMakeupBelowAndEightToOneAbove)
{
    const float amount = GetParam();
    const double threshold = thresholdOf(amount);
    const double makeupDb = 9.0 * amount;
    // below the threshold: the makeup gain alone
    const float quiet = static_cast<float>(threshold * 0.5);
    // measured within 1.5e-7 dB below the threshold and 4.4e-5 dB above it; 1e-4 dB allowed
    EXPECT_NEAR(test::toDb(squashSteady(amount, quiet) / quiet), makeupDb, 1e-4);
    // above it: 1 dB out per 8 dB in, from the threshold upwards (1 % over it: 0.076 dB down)
    for (double over : { 1.01, 2.0, 4.0, 16.0 })
    {
        const float in = static_cast<float>(threshold * over);
        const double outDb = test::toDb(squashSteady(amount, in));
        const double expectedDb = test::toDb(threshold) + makeupDb + test::toDb(over) / 8.0;
        EXPECT_NEAR(outDb, expectedDb, 1e-4) << "input " << test::toDb(over) << " dB over";
    }
}

INSTANTIATE_TEST_SUITE_P(Amounts, SquashCurve, ::testing::Values(0.0f, 0.3f, 0.5f, 0.7f));

TEST(SquashFx, SaturatesOnlyAboveSevenTenths)
{
    // Both channels share one gain, so without saturation a channel at 0.3 times the
    // other comes out at exactly 0.3 times the other, however hard the compression.
    const auto loud = noise(48000, noiseSeed, 1.5f);
    std::vector<float> quiet(loud.size());
    for (std::size_t i = 0; i < loud.size(); ++i)
        quiet[i] = 0.3f * loud[i];
    for (float amount : { 0.0f, 0.4f, 0.7f, 0.72f, 0.85f, 1.0f })
    {
        SquashFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(amount), loud, quiet);
        double worst = 0.0;
        for (std::size_t i = 0; i < loud.size(); ++i)
            worst =
                std::max(worst, std::fabs(double(out.right[i]) - 0.3 * out.left[i]) / (std::fabs(out.left[i]) + 1e-9));
        if (amount <= 0.7f)
            EXPECT_LT(worst, 1e-6) << amount;
        else
            EXPECT_GT(worst, 0.01) << amount;
    }
}

TEST(SquashFx, FullAmountSaturatorHasKSevenAndStaysBelowNineTenths)
{
    // At amount 1 a steady level y = makeup·g·x is shaped by 0.9·tanh(7y)/tanh(7).
    const float level = 0.5f;
    const double threshold = thresholdOf(1.0f);
    const double y = std::pow(10.0, 9.0 / 20.0) * threshold * std::pow(level / threshold, 0.125);
    EXPECT_NEAR(squashSteady(1.0f, level), 0.9 * std::tanh(7.0 * y) / std::tanh(7.0), 1e-4);

    SquashFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(1.0f), noise(48000, noiseSeed, 8.0f));
    const double ceiling = 0.9 / std::tanh(7.0);
    EXPECT_LE(test::peak(out.left), ceiling + 1e-6);
    EXPECT_LE(test::peak(out.right), ceiling + 1e-6);
    EXPECT_GT(test::peak(out.left), 0.899);
}

TEST(SquashFx, EnvelopeAttacksInTwoAndReleasesInAHundredAndTenMilliseconds)
{
    // With the envelope far above the threshold the gain is (env/threshold)^-7/8,
    // so the output of a DC step tracks the envelope.
    const float amount = 0.5f;
    const double threshold = thresholdOf(amount);
    for (const float rate : { fs, 96000.0f })
    {
        const std::size_t half = static_cast<std::size_t>(0.5 * rate);
        SquashFx fx;
        fx.prepare(rate);
        std::vector<float> in = constant(2 * half, 0.8f);
        std::fill(in.begin() + static_cast<std::ptrdiff_t>(half), in.end(), 0.4f);
        const auto out = run(fx, knobs(amount), in);
        const double makeup = std::pow(10.0, 9.0 * amount / 20.0);
        auto envelopeAt = [&](std::size_t i)
        { return threshold * std::pow(out.left[i] / (makeup * in[i]), -1.0 / 0.875); };
        // one time constant after each step the envelope has covered 1 - 1/e of the way
        const double attack = envelopeAt(static_cast<std::size_t>(0.002 * rate) - 1);
        EXPECT_NEAR(attack / 0.8, 1.0 - std::exp(-1.0), 0.01) << rate;
        const double release = envelopeAt(half + static_cast<std::size_t>(0.110 * rate) - 1);
        EXPECT_NEAR((0.8 - release) / 0.4, 1.0 - std::exp(-1.0), 0.01) << rate;
        // the release's time constant from the way left at a quarter, one and two time constants,
        // within 1.5 times what rounding its pole to a float may move it (half a float step of the
        // pole over 1 - pole: 1.6e-4 at 48 kHz, 3.1e-4 at 96 kHz); measured 1.7e-5 and 2.9e-4. A
        // release 1 % longer is 1e-2 off.
        const double pole = std::exp(-1.0 / (0.110 * rate));
        const double rounding = 1.5 * std::pow(2.0, -25.0) / (1.0 - pole);
        for (const double k : { 0.25, 1.0, 2.0 })
        {
            const std::size_t at = static_cast<std::size_t>(k * 0.110 * rate);
            const double left = (envelopeAt(half + at - 1) - 0.4) / 0.4;
            EXPECT_NEAR(-static_cast<double>(at) / rate / std::log(left) / 0.110, 1.0, rounding) << rate << " " << k;
        }
    }
}

// At 2x and 4x the envelope, the gain and the saturator run at the higher rate, with the same
// times, curve and ceiling as at the host rate: for tones well below half the rate the output is
// the host rate's, delayed by the oversampler's latency. Left and right at different levels and
// frequencies, the louder side stepping up and down, so that attack, release and the shared
// envelope are all heard. Over 10 ms windows the worst difference is measured at -48.6 dB at 2x and
// -44.5 dB at 4x without saturation, -49.3 and -46.2 dB with it (the peaks between the host
// rate's samples, which only the higher rate sees), -43.1 dB at 4x with the saturation just begun
// (amount 0.72, where its small-signal gain 0.9·1.4/tanh 1.4 already lifts the level by 3 dB); 4 dB
// allowed. A 5 % slower attack, a 3 %
// longer release or a ceiling 2 % higher come to -34 dB or more, an envelope of one side alone
// to +8 dB.
TEST(SquashFx, OversampledMatchesTheHostRate)
{
    const std::size_t n = 3 * static_cast<std::size_t>(fs);
    std::vector<float> left = test::sine(150.0f, fs, n, 0.2f), right = test::sine(110.0f, fs, n, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
        right[i] *= (i / 12000) % 2 == 0 ? 0.9f : 0.08f;
    struct Case
    {
        float amount;
        int factor;
        double worstDb;
    };
    // one instance through all four, reset between them: the higher rate's poles follow the factor
    SquashFx fx;
    fx.prepare(fs);
    for (const Case c : { Case { 0.5f, 2, -44.6 }, Case { 0.5f, 4, -40.5 }, Case { 1.0f, 2, -45.3 },
                          Case { 1.0f, 4, -42.2 }, Case { 0.72f, 4, -39.1 } })
    {
        SquashFx standard;
        standard.prepare(fs);
        const auto reference = run(standard, knobs(c.amount), left, right);
        fx.reset();
        Oversampler os;
        os.prepare(fs, c.factor);
        std::vector<float> outLeft(n), outRight(n);
        for (std::size_t i = 0; i < n; i += controlInterval)
        {
            fx.update(knobs(c.amount));
            fx.processOversampled(&left[i], &right[i], &outLeft[i], &outRight[i], controlInterval, os);
        }
        const std::size_t delay = static_cast<std::size_t>(os.latency()), window = 480;
        double worst = 0.0;
        for (std::size_t from = 0; from + window + delay <= n; from += window)
        {
            double diff = 0.0, ref = 0.0;
            for (std::size_t i = from; i < from + window; ++i)
            {
                const double dl = outLeft[i + delay] - reference.left[i], dr = outRight[i + delay] - reference.right[i];
                diff += dl * dl + dr * dr;
                ref += double(reference.left[i]) * reference.left[i] + double(reference.right[i]) * reference.right[i];
            }
            worst = std::max(worst, diff / ref);
        }
        EXPECT_LT(10.0 * std::log10(worst), c.worstDb) << c.amount << " " << c.factor << "x";
    }
}

// ---------------------------------------------------------------- InterferenceFx

namespace
{
// What the effect adds to silence is input-independent (its generators run the
// same whatever comes in), so the path taken by a signal is the output for that
// signal minus the output for silence from an identical instance.
struct Paths
{
    test::Stereo noiseOnly; // output for silence
    test::Stereo signal;    // output for the signal minus output for silence
};

Paths interferencePaths(float amount, const std::vector<float>& left, const std::vector<float>& right, float rate = fs)
{
    InterferenceFx quiet, loud;
    quiet.prepare(rate);
    loud.prepare(rate);
    const std::vector<float> zeros(left.size(), 0.0f);
    Paths p { run(quiet, knobs(amount), zeros, zeros), run(loud, knobs(amount), left, right) };
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        p.signal.left[i] -= p.noiseOnly.left[i];
        p.signal.right[i] -= p.noiseOnly.right[i];
    }
    return p;
}

} // namespace

TEST(InterferenceFx, RadioNoiseIsTheSameOnBothChannelsAndFadesOutTowardsDropOuts)
{
    struct Case
    {
        float amount;
        double minDb, maxDb; // rms of the noise on silence
    };
    // pure radio at 0.15, a ninth of it left at 0.55
    for (const Case c : { Case { 0.15f, -50.0, -25.0 }, Case { 0.55f, -80.0, -45.0 } })
    {
        const std::vector<float> zeros(96000, 0.0f);
        InterferenceFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(c.amount), zeros, zeros);
        EXPECT_EQ(out.left, out.right) << c.amount;
        const double levelDb = test::toDb(test::rms(out.left));
        EXPECT_GT(levelDb, c.minDb) << c.amount;
        EXPECT_LT(levelDb, c.maxDb) << c.amount;
    }
    // none at all in the drop-out region
    const std::vector<float> zeros(96000, 0.0f);
    InterferenceFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(1.0f), zeros, zeros);
    EXPECT_EQ(test::peak(out.left), 0.0);
}

namespace
{
// On silence the output is the radio's noise alone, radioMix·e·s with e = 0.25 + 0.75·amount
// and s a one-pole low-pass (3.5 kHz) of 0.05 times uniform noise in [−1, 1) plus crackle.
// Undoing the scale and the low-pass gives back its input sample by sample.
std::vector<double> radioNoiseSource(float amount, std::size_t n, float rate = fs)
{
    InterferenceFx fx;
    fx.prepare(rate);
    const std::vector<float> zeros(n, 0.0f);
    const auto out = run(fx, knobs(amount), zeros, zeros);
    const double radioMix = std::clamp(1.0 - std::fabs(amount - 0.15) / 0.45, 0.0, 1.0);
    const double scale = radioMix * (0.25 + 0.75 * amount);
    const double c = std::exp(-2.0 * M_PI * 3500.0 / rate);
    std::vector<double> source(n);
    for (std::size_t i = 1; i < n; ++i)
        source[i] = (out.left[i] - c * out.left[i - 1]) / ((1.0 - c) * scale);
    return source;
}
} // namespace

// Away from the crackles the undone noise is uniform in [−0.05, 0.05): next to nothing lies just
// beyond its edges and 1 % lies within 0.0005 of them. A noise level, a radio law or an intensity
// 0.3 % off, or a low-pass corner 1 % off, moves the edges beyond these bounds.
TEST(InterferenceFx, RadioHissIsUniformNoiseThroughAThreeAndAHalfKilohertzLowPass)
{
    for (const float amount : { 0.0f, 0.15f, 0.3f, 0.45f, 0.55f })
    {
        const std::size_t n = 96000;
        const auto source = radioNoiseSource(amount, n);
        std::size_t beyond = 0, edge = 0;
        for (std::size_t i = 1; i < n; ++i)
        {
            const double v = std::fabs(source[i]);
            beyond += v > 0.05015 && v < 0.07;
            edge += v > 0.0495 && v <= 0.05015;
        }
        // measured: at most 6 samples beyond (crackles), and 1.02 % to 1.04 % at the edges
        EXPECT_LT(static_cast<double>(beyond) / n, 5e-4) << amount;
        EXPECT_NEAR(static_cast<double>(edge) / n, 0.01, 0.0012) << amount;
    }
}

// Crackles come with a probability of (0.004·radioMix + 0.0006)·e per sample at 48 kHz, each of
// size (2·u1 − 1)·(0.6·u2 + 0.3) for uniform u1, u2. Undone, every crackle above 0.1 stands out of
// the noise; their number and mean size against the same counted from the two uniforms.
TEST(InterferenceFx, RadioCracklesComeAtTheirRateAndSize)
{
    // the share and the mean size of crackle-plus-noise samples above 0.1, the noise uniform
    int above = 0, total = 0;
    double sizeSum = 0.0;
    const int steps = 120;
    for (int i = 0; i < steps; ++i)
        for (int j = 0; j < steps; ++j)
            for (int k = 0; k < 20; ++k)
            {
                const double u1 = (i + 0.5) / steps, u2 = (j + 0.5) / steps, h = 0.05 * ((k + 0.5) / 10.0 - 1.0);
                const double v = std::fabs((2.0 * u1 - 1.0) * (0.6 * u2 + 0.3) + h);
                ++total;
                if (v > 0.1)
                {
                    ++above;
                    sizeSum += v;
                }
            }
    const float amount = 0.15f;
    const std::size_t n = 240 * static_cast<std::size_t>(fs);
    const auto source = radioNoiseSource(amount, n);
    std::size_t count = 0, positive = 0;
    double sizes = 0.0;
    for (std::size_t i = 1; i < n; ++i)
        if (std::fabs(source[i]) > 0.1)
        {
            ++count;
            positive += source[i] > 0.0;
            sizes += std::fabs(source[i]);
        }
    const double rate = (0.004 * 1.0 + 0.0006) * (0.25 + 0.75 * amount);
    const double expectedCount = rate * static_cast<double>(n) * above / total;
    // measured 0.64 % more crackles and a mean size 0.41 % below the expected (about 16000 of
    // them: 0.8 % and 0.4 % of statistical spread; the seeds are fixed, so the figures are the
    // same at every run); 2 % and 0.8 % allowed. Half of them are positive: measured 50.04 %, the
    // spread 0.4 %.
    EXPECT_NEAR(count / expectedCount, 1.0, 0.02);
    EXPECT_NEAR((sizes / count) / (sizeSum / above), 1.0, 0.008);
    EXPECT_NEAR(static_cast<double>(positive) / count, 0.5, 0.012);
}

// The crackles' chance per sample scales with the rate, so that they come as often a second at
// any rate: crackles above 0.1 over 20 s at 22.05 and 96 kHz against 48 kHz's (some 1300 at each:
// a statistical spread of 4 % on the ratio; measured 0.979 and 0.989, 12 % allowed).
TEST(InterferenceFx, RadioCracklesComeAsOftenASecondAtEveryRate)
{
    const auto perSecond = [](float rate)
    {
        const std::size_t n = 20 * static_cast<std::size_t>(rate);
        const auto source = radioNoiseSource(0.15f, n, rate);
        const auto count = std::count_if(source.begin() + 1, source.end(), [](double v) { return std::fabs(v) > 0.1; });
        return static_cast<double>(count) / 20.0;
    };
    const double reference = perSecond(fs);
    for (const float rate : { 22050.0f, 96000.0f })
        EXPECT_NEAR(perSecond(rate) / reference, 1.0, 0.12) << rate;
}

// The telephone band at the start of a fresh effect, while its 0.3 Hz walk has barely left 0:
// a state-variable band-pass at 1.2 kHz with Q = 2·phoneMix + 0.8, sampled and held for
// (int)(6·phoneMix + 10·breakMix) + 1 samples, times 2.2, mixed in by phoneMix·e, then the radio's
// band mix radioMix·e·0.5·(1.6·bp − phone); e = 0.25 + 0.75·amount. A tone on the left against a
// 1.2 kHz reference on the right: the drop-outs' fade and the mixes scale both alike.
TEST(InterferenceFx, TelephoneBandIsAHeldBandPassAroundTwelveHundredHertz)
{
    struct Case
    {
        float amount, hz;
        float rate = fs;
    };
    for (const Case c :
         { Case { 0.25f, 600.0f }, Case { 0.25f, 2400.0f }, Case { 0.25f, 1000.0f }, Case { 0.45f, 400.0f },
           Case { 0.45f, 1600.0f }, Case { 0.53f, 1000.0f }, Case { 0.53f, 3000.0f }, Case { 0.8f, 1600.0f },
           Case { 0.8f, 600.0f }, Case { 0.85f, 1600.0f }, Case { 0.85f, 900.0f }, Case { 0.53f, 1000.0f, 96000.0f },
           Case { 0.53f, 3000.0f, 96000.0f } })
    {
        const double a = c.amount, e = 0.25 + 0.75 * a;
        const float rate = c.rate;
        const double radioMix = std::clamp(1.0 - std::fabs(a - 0.15) / 0.45, 0.0, 1.0);
        const double phoneMix = std::clamp(1.0 - std::fabs(a - 0.55) / 0.35, 0.0, 1.0);
        const double breakMix = std::clamp((a - 0.6) / 0.4, 0.0, 1.0);
        const int hold = static_cast<int>(6.0 * phoneMix + 10.0 * breakMix) + 1;
        const auto path = [&](double hz)
        {
            const std::complex<double> s(0.0, std::tan(M_PI * hz / rate) / std::tan(M_PI * 1200.0 / rate));
            const std::complex<double> bp = s / (s * s + s / (2.0 * phoneMix + 0.8) + 1.0);
            std::complex<double> held = 0.0; // the fundamental of a hold of 'hold' samples
            for (int k = 0; k < hold; ++k)
                held += std::polar(1.0 / hold, -2.0 * M_PI * hz * k / rate);
            const std::complex<double> phone = 1.0 + phoneMix * e * (2.2 * bp * held - 1.0);
            return phone + radioMix * e * 0.5 * (1.6 * bp - phone);
        };
        // 20 to 55 ms: whole cycles and whole holds
        const auto n = static_cast<std::size_t>(0.055 * rate), from = static_cast<std::size_t>(0.02 * rate);
        const auto p =
            interferencePaths(c.amount, test::sine(c.hz, rate, n, 0.1f), test::sine(1200.0f, rate, n, 0.1f), rate);
        const double measured = test::toneAmplitude(p.signal.left, c.hz, rate, from, n) /
                                test::toneAmplitude(p.signal.right, 1200.0, rate, from, n);
        const double expected = std::abs(path(c.hz)) / std::abs(path(1200.0));
        // measured error 9e-5; 2.5e-4 allowed
        EXPECT_NEAR(measured / expected, 1.0, 2.5e-4) << c.amount << " " << c.hz << " " << rate;
    }
}

// The telephone band wanders: its centre is 1200 + 400·w Hz for a walk w at 0.3 Hz, stepped once
// per control interval. At amount 0 (no telephone, no stutter, Q 0.8) the path of a 1.2 kHz tone
// is (1 − r)·x + r·1.6·bp with r = radioMix·e·0.5; its complex gain over 10 ms windows gives the
// band-pass's 1/bp = 1/Q + j·(Ω − 1/Ω), hence the centre. Over two minutes the centre stays within
// 400 Hz of 1.2 kHz and comes near its ends, and it turns only where the walk reaches a target,
// every 3 1/3 s.
TEST(InterferenceFx, TelephoneBandWandersFourHundredHertzAtThreeTenthsOfAHertz)
{
    const std::size_t n = 120 * static_cast<std::size_t>(fs), window = 480;
    const auto tone = test::sine(1200.0f, fs, n, 0.1f);
    const auto p = interferencePaths(0.0f, tone, tone);
    const double r = (1.0 - 0.15 / 0.45) * 0.25 * 0.5;
    const double warped = std::tan(M_PI * 1200.0 / fs);
    std::complex<double> cycle[40]; // 1.2 kHz: 40 samples a cycle
    for (int i = 0; i < 40; ++i)
        cycle[i] = std::polar(1.0, -2.0 * M_PI * i / 40.0);
    std::vector<double> centre;
    for (std::size_t from = 0; from + window <= n; from += window)
    {
        std::complex<double> out = 0.0, in = 0.0;
        for (std::size_t i = from; i < from + window; ++i)
        {
            out += double(p.signal.left[i]) * cycle[i % 40];
            in += double(tone[i]) * cycle[i % 40];
        }
        const std::complex<double> inverse = 1.6 * r / (out / in - (1.0 - r));
        const double omega = 0.5 * (inverse.imag() + std::sqrt(inverse.imag() * inverse.imag() + 4.0));
        centre.push_back(fs / M_PI * std::atan(warped / omega));
    }
    const auto [low, high] = std::minmax_element(centre.begin() + 1, centre.end());
    EXPECT_GT(*low, 1200.0 - 400.0 * 1.002);
    EXPECT_LT(*high, 1200.0 + 400.0 * 1.002);
    // measured from 813 Hz to 1541 Hz: the walk's targets came to 0.97 and 0.85 of its range
    EXPECT_LT(*low, 1200.0 - 0.9 * 400.0);
    EXPECT_GT(*high, 1200.0 + 0.75 * 400.0);

    // turns, in walk periods from the start
    const double period = fs / 0.3 / static_cast<double>(window);
    std::vector<double> turns;
    for (std::size_t k = 20; k + 20 < centre.size(); ++k)
        if ((centre[k] - centre[k - 20]) * (centre[k + 20] - centre[k]) < 0.0 &&
            std::fabs(centre[k + 20] - centre[k - 20]) < 0.5 * std::fabs(centre[k] - centre[k - 20]))
            turns.push_back(static_cast<double>(k) / period);
    // a turn is seen over a few windows: measured within 0.033 periods of a target, 0.05 allowed
    ASSERT_GT(turns.size(), 8u);
    for (const double turn : turns)
        EXPECT_NEAR(turn, std::round(turn), 0.05);
}

struct RegionCase
{
    float amount;
    double lowDb;                          // path gain at 100 Hz
    double bandOverLowMin, bandOverLowMax; // 1.2 kHz over 100 Hz, dB
};

class InterferenceRegion : public ::testing::TestWithParam<RegionCase>
{
};

TEST_P(InterferenceRegion, BandShapeOfTheSignalPath)
{
    const RegionCase c = GetParam();
    const std::size_t n = 96000;
    const auto low = test::sine(100.0f, fs, n, 0.1f);
    const auto band = test::sine(1200.0f, fs, n, 0.1f);
    const auto p = interferencePaths(c.amount, low, band);
    const double lowDb = test::toDb(test::rms(p.signal.left, 4800) / test::rms(low, 4800));
    const double bandDb = test::toDb(test::rms(p.signal.right, 4800) / test::rms(band, 4800));
    if (!std::isnan(c.lowDb))
    {
        EXPECT_NEAR(lowDb, c.lowDb, 0.5);
    }
    EXPECT_GT(bandDb - lowDb, c.bandOverLowMin);
    EXPECT_LT(bandDb - lowDb, c.bandOverLowMax);
}

INSTANTIATE_TEST_SUITE_P(Amounts, InterferenceRegion,
                         ::testing::Values(
                             // radio: 1 - e/2 of the dry signal plus a little band-pass
                             RegionCase { 0.15f, test::toDb(1.0 - 0.3625 / 2.0), 0.0, 3.0 },
                             // telephone: the dry signal falls to 1 - e, the held band-pass takes over
                             RegionCase { 0.55f, -8.9, 15.0, 30.0 },
                             // drop-outs: no band shaping, the same fade on both channels
                             RegionCase { 1.0f, std::nan(""), -0.1, 0.1 }));

TEST(InterferenceFx, TelephoneHoldsTheBandPassForSeveralSamples)
{
    // At 0.6 the radio is gone and phoneMix is 6/7: the band-pass is sampled and held
    // for (int)(6·6/7) + 1 = 6 samples, so after the direct click the path of an
    // impulse is a staircase that only steps every sixth sample, counted from the
    // effect's first (the hold takes a value there). Impulses a tenth of
    // a second apart; one that falls into a stutter is not heard and is skipped.
    const std::size_t n = 96000, spacing = 4800;
    std::vector<float> clicks(n, 0.0f);
    for (std::size_t at = spacing; at < n; at += spacing)
        clicks[at] = 1.0f;
    const auto p = interferencePaths(0.6f, clicks, clicks);
    int heard = 0;
    for (std::size_t at = spacing; at < n; at += spacing)
    {
        if (std::fabs(p.signal.left[at]) < 0.1f)
            continue;
        ++heard;
        std::vector<int> stepsAtPhase(6, 0);
        for (std::size_t i = at + 2; i < at + 480; ++i)
            if (p.signal.left[i] != p.signal.left[i - 1])
                ++stepsAtPhase[i % 6];
        const int total = std::accumulate(stepsAtPhase.begin(), stepsAtPhase.end(), 0);
        EXPECT_GT(total, 60) << at;
        EXPECT_EQ(stepsAtPhase[0], total) << at; // from the first sample on, every sixth
    }
    EXPECT_GT(heard, 10);
}

TEST(InterferenceFx, DropOutRegionFadesBetweenSilenceAndFullLevel)
{
    // At amount 1 the output is the input times a fade in [0, 1] driven by a 3 Hz walk.
    const std::size_t n = 480000;
    InterferenceFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(1.0f), constant(n, 1.0f), constant(n, 0.5f));
    double lowest = 1.0, highest = 0.0, biggestStep = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        ASSERT_FLOAT_EQ(out.right[i], 0.5f * out.left[i]) << i;
        lowest = std::min(lowest, double(out.left[i]));
        highest = std::max(highest, double(out.left[i]));
        if (i > 0)
            biggestStep = std::max(biggestStep, std::fabs(double(out.left[i]) - out.left[i - 1]));
    }
    EXPECT_LT(lowest, 1e-6);       // full drop-outs
    EXPECT_EQ(highest, 1.0);       // and untouched stretches
    EXPECT_LT(biggestStep, 0.005); // smooth fades, no clicks
}

// At amount 0.8 and above a constant input shows the fade itself, 1 − breakMix·e·clamp(1.5·w +
// 0.2, 0, 1) for a walk w at 3 Hz (a raised cosine between random targets, flat where it turns);
// at 0.8 the held band-pass of a constant is 0, so the telephone only scales the input by
// 1 − phoneMix·e. The fade rests at 1 and at 1 − breakMix·e, 0.575 at 0.8, for long stretches;
// where it moves, it turns only where the walk reaches a target, a whole number of thirds of a
// second from the start.
TEST(InterferenceFx, DropOutFadeRestsOnItsTwoLevelsAndTurnsEveryThirdOfASecond)
{
    struct Case
    {
        float amount, rate;
        std::size_t seconds;
    };
    for (const Case c : { Case { 0.8f, fs, 60 }, Case { 1.0f, fs, 60 }, Case { 1.0f, 22050.0f, 40 } })
    {
        const float amount = c.amount, rate = c.rate;
        const double e = 0.25 + 0.75 * amount, breakMix = std::min((amount - 0.6) / 0.4, 1.0);
        const std::size_t n = c.seconds * static_cast<std::size_t>(rate);
        InterferenceFx fx;
        fx.prepare(rate);
        const auto out = run(fx, knobs(amount), constant(n, 1.0f), constant(n, 1.0f));
        const auto settled = out.left.begin() + 4800; // the band-pass rings for a while after the start
        const double top = *std::max_element(settled, out.left.end());
        const double bottom = *std::min_element(settled, out.left.end());
        // measured within 1e-7; 1e-6 allowed
        EXPECT_NEAR(bottom / top, 1.0 - breakMix * e, 1e-6) << amount << " " << rate;

        // the turns: where the fade, read every 100 samples, changes direction away from its rests
        std::vector<double> turns;
        const std::size_t stride = 100;
        for (std::size_t i = 4800; i + stride < n; i += stride)
        {
            const double before = out.left[i] - out.left[i - stride], after = out.left[i + stride] - out.left[i];
            const bool moving = out.left[i] < top - 1e-4 && out.left[i] > bottom + 1e-4;
            if (moving && before * after < 0.0)
                turns.push_back(static_cast<double>(i) / (rate / 3.0));
        }
        ASSERT_GT(turns.size(), 20u) << amount;
        // the walk's phase adds up its steps in single precision: a target every 15997.2 samples,
        // measured; the period fitted through the turns within 0.1 % of a third of a second, and
        // every turn within 53 samples (0.01 of a period) of the fitted place
        double sxy = 0.0, sxx = 0.0;
        for (const double turn : turns)
        {
            sxy += turn * std::round(turn);
            sxx += std::round(turn) * std::round(turn);
        }
        const double period = sxy / sxx;
        EXPECT_NEAR(period, 1.0, 1e-3) << amount << " " << rate;
        for (const double turn : turns)
            EXPECT_NEAR(turn, period * std::round(turn), 0.01) << amount;
    }
}

// The fade's walk starts from 0 (its first target is drawn at the first sample and the glide
// towards it has barely begun), so the first samples of a fresh effect show the fade's floor:
// 1 − breakMix·e·0.2, with breakMix = (amount − 0.6)/0.4 and e = 0.25 + 0.75·amount. From 0.9 up
// the telephone and the radio are out (their mixes 0), so a constant input comes out times the
// fade alone. Measured: within 2e-7 over the first ten samples.
TEST(InterferenceFx, DropOutFadeStartsAtItsFloor)
{
    for (const float amount : { 0.9f, 0.95f, 1.0f })
    {
        const double breakMix = (amount - 0.6) / 0.4, e = 0.25 + 0.75 * amount;
        InterferenceFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(amount), constant(10, 0.5f), constant(10, 1.0f));
        for (std::size_t i = 0; i < 10; ++i)
        {
            EXPECT_NEAR(out.left[i], 0.5 * (1.0 - breakMix * e * 0.2), 1e-6) << amount << " " << i;
            EXPECT_NEAR(out.right[i], 1.0 - breakMix * e * 0.2, 1e-6) << amount << " " << i;
        }
    }
}

namespace
{
// The left input is a slow ramp and the right a constant, so the source time of what
// the effect plays can be read back from the ratio of the two paths (the fades of
// the drop-out region fall out); a stutter shows up as source times from the past.
struct Stutter
{
    std::size_t start = 0, end = 0; // output samples, end exclusive
    bool startKnown = true;         // false when it began while the last one still rang
    int passes = 0;
    // where each replayed stretch began, estimated from every settled sample of every pass
    double loopStartLow = 1e30, loopStartHigh = -1e30;
    double latestSource = -1e30;
};

std::vector<Stutter> findStutters(float amount, float rate, double seconds)
{
    const std::size_t n = static_cast<std::size_t>(seconds * rate);
    const double slope = 0.5 / static_cast<double>(n);
    const float level = 0.25f;
    std::vector<float> ramp(n);
    for (std::size_t i = 0; i < n; ++i)
        ramp[i] = static_cast<float>(slope * static_cast<double>(i));
    const auto p = interferencePaths(amount, ramp, constant(n, level), rate);

    // The band-pass answers a ramp with a small constant, which reads as a fixed time
    // offset, tracked on the live stretches; after each jump of the source it rings
    // for a few milliseconds, so only settled samples are read, and a jump is dated
    // by the first sample of its ringing.
    const double tolerance = 0.001 * rate;
    const std::size_t settle = static_cast<std::size_t>(0.008 * rate);
    std::vector<Stutter> found;
    bool inStutter = false, settledSinceJump = true;
    std::size_t lastJump = 0, jumpStart = 0;
    double previous = 0.0, offset = 0.0;
    for (std::size_t i = settle; i < n; ++i)
    {
        const double gain = p.signal.right[i] / level;
        if (std::fabs(gain) < 0.1)
            continue;
        const double now = static_cast<double>(i);
        const double source = p.signal.left[i] / (gain * slope) - offset;
        if (std::fabs(source - previous) > tolerance)
        {
            if (settledSinceJump)
                jumpStart = i;
            settledSinceJump = false;
            lastJump = i;
        }
        previous = source;
        if (i - lastJump <= settle)
            continue;
        const bool replaying = source < now - tolerance;
        if (!settledSinceJump)
        {
            settledSinceJump = true;
            const double loopStart = source - static_cast<double>(i - jumpStart);
            const bool sameLoop = inStutter && (found.back().loopStartLow > 1e29 ||
                                                std::fabs(loopStart - found.back().loopStartLow) < tolerance);
            if (replaying && inStutter && !sameLoop)
            {
                // a new stutter right after the last: the end of the last is known,
                // the start of the new one lies somewhere in the ringing
                found.back().end = jumpStart;
                inStutter = false;
                found.push_back({});
                found.back().start = jumpStart;
                found.back().startKnown = false;
                inStutter = true;
            }
            else if (replaying && !inStutter)
            {
                found.push_back({});
                found.back().start = jumpStart;
                inStutter = true;
            }
            else if (!replaying && inStutter)
            {
                found.back().end = jumpStart;
                inStutter = false;
            }
            if (replaying)
                ++found.back().passes;
        }
        if (!replaying)
        {
            offset += 0.01 * (source - now);
        }
        else if (inStutter)
        {
            Stutter& s = found.back();
            s.latestSource = std::max(s.latestSource, source);
            if (!s.startKnown && s.passes == 1)
                continue; // its first pass is not dated
            const double loopStart = source - static_cast<double>(i - jumpStart);
            s.loopStartLow = std::min(s.loopStartLow, loopStart);
            s.loopStartHigh = std::max(s.loopStartHigh, loopStart);
        }
    }
    if (inStutter)
        found.pop_back(); // cut off by the end of the run
    return found;
}
} // namespace

class InterferenceStutter : public ::testing::TestWithParam<float>
{
};

TEST_P(InterferenceStutter, TelephoneReplaysTheLastTwentyToEightyMillisecondsTwoToFiveTimes)
{
    const float rate = GetParam();
    const auto stutters = findStutters(0.55f, rate, 60.0);
    // about 0.8 per second: e·phoneMix·1.2 with e = 0.6625
    EXPECT_GT(stutters.size(), 25u);
    EXPECT_LT(stutters.size(), 70u);
    const double tolerance = 0.0005 * rate + 2.0;
    int fewest = 99, most = 0;
    for (const Stutter& s : stutters)
    {
        // the loop runs from one loop before the trigger to the trigger, then plays
        // 'passes' times: from the loop start to the end is passes + 1 loops
        const double loop = (static_cast<double>(s.end) - s.loopStartLow) / (s.passes + 1);
        EXPECT_GE(loop, 0.02 * rate - tolerance) << s.start;
        EXPECT_LE(loop, 0.08 * rate + tolerance) << s.start;
        if (s.startKnown)
        {
            EXPECT_NEAR(static_cast<double>(s.start) - s.loopStartLow, loop, tolerance) << s.start;
        }
        // every pass replays the same stretch, and nothing later than the trigger
        EXPECT_LT(s.loopStartHigh - s.loopStartLow, tolerance) << s.start;
        EXPECT_LT(s.latestSource, s.loopStartLow + loop + tolerance) << s.start;
        EXPECT_GE(s.passes, 2) << s.start;
        EXPECT_LE(s.passes, 5) << s.start;
        fewest = std::min(fewest, s.passes);
        most = std::max(most, s.passes);
    }
    // some thirty stutters: each of the four pass counts comes about seven times
    EXPECT_EQ(fewest, 2);
    EXPECT_EQ(most, 5);
}

INSTANTIATE_TEST_SUITE_P(Rates, InterferenceStutter, ::testing::Values(22050.0f, 48000.0f, 192000.0f));

// The same input on both channels comes out the same on both through the telephone's stutters,
// its band and its hold (about eight stutters in the 10 s).
TEST(InterferenceFx, TelephoneStuttersBothChannelsAlike)
{
    const float rate = 22050.0f;
    const auto in = test::noise(test::samples(10.0, rate), 0x5151u, 0.5f);
    InterferenceFx fx;
    fx.prepare(rate);
    const auto out = run(fx, knobs(0.55f), in, in);
    EXPECT_EQ(out.left, out.right);
}

namespace
{
// Every stutter of a long run, read sample by sample without keeping the signal. The left input
// is a ramp and the right silence: the radio's noise, the same on both sides, falls out of the
// difference of the outputs, which outside the drop-out region is the left path alone. That path
// passes the ramp at G = (1 − phoneMix·e)·(1 − radioMix·e/2), the band-pass answering it with a
// constant, so the difference read back is the source time of what plays; every replay jumps back
// by at least a loop, and the band-pass rings for about a millisecond after each jump.
struct StutterRun
{
    bool complete = true;    // its start and its end dated
    int passes = 0;          // stretches played back, the last one cut short
    std::int64_t start = 0;  // first replayed sample
    std::int64_t length = 0; // samples until the live signal is back
    std::int64_t period = 0; // samples between the restarts of the loop
    bool evenPeriods = true; // every restart one period after the last
    double replayed = 0.0;   // the alternating input's replay in the first pass, over its live level
};

struct StutterLog
{
    std::vector<StutterRun> runs;
    double liveSeconds = 0.0; // outside every stutter, from the first sample read
};

StutterLog logStutters(float amount, float rate, double seconds)
{
    const double a = amount, e = 0.25 + 0.75 * a;
    const double radioMix = std::clamp(1.0 - std::fabs(a - 0.15) / 0.45, 0.0, 1.0);
    const double phoneMix = std::clamp(1.0 - std::fabs(a - 0.55) / 0.35, 0.0, 1.0);
    const double gain = (1.0 - phoneMix * e) * (1.0 - 0.5 * radioMix * e);
    const std::int64_t n = static_cast<std::int64_t>(seconds * rate);
    const double slope = 1.0 / static_cast<double>(n);
    const double shortest = 0.02 * rate;
    const double jump = 0.25 * gain * slope * shortest; // a quarter of the smallest jump back
    const std::int64_t settle = static_cast<std::int64_t>(0.004 * rate);

    // A twin fed +1, -1, +1, ... on the left (the generators are the same, so are the stutters): the
    // band-pass is deaf at half the rate, so its path is the dry share alone, and a loop starting
    // between two samples plays the alternation back at 1 - 2·(the part of a sample past the
    // earlier one), its sign telling which sample that was.
    InterferenceFx fx, twin;
    fx.prepare(rate);
    twin.prepare(rate);
    std::vector<double> alternation(16384); // the twin's recent outputs, times the input's sign
    StutterLog log;
    std::int64_t lastJump = -settle, classify = -1, unsettled = 0;
    bool replaying = false;
    double previous = 0.0, loopSource = 0.0, lagSum = 0.0;
    std::array<double, 28> lags {};
    std::vector<std::int64_t> restarts;
    bool startSeen = true, spoiled = false;
    const auto finish = [&](std::int64_t end)
    {
        // A stutter that starts within the ringing of the last one's end is dated by a sample of
        // that ringing: its first restart is left out, and when it is the only one it is taken as
        // the start of the next. One whose end or start was not dated is left out of the lengths.
        const std::size_t first = startSeen ? 0 : 1;
        const bool wasSpoiled = spoiled;
        spoiled = false;
        if (restarts.size() <= first)
        {
            restarts.clear();
            return;
        }
        StutterRun r;
        r.complete = startSeen && !wasSpoiled;
        r.passes = static_cast<int>(restarts.size());
        r.start = restarts.front();
        r.length = end - r.start;
        r.period = restarts.size() > first + 1 ? restarts[first + 1] - restarts[first] : 0;
        const std::int64_t middle = r.start + r.period / 2;
        r.replayed = alternation[static_cast<std::size_t>(middle) % alternation.size()] / gain;
        for (std::size_t k = first + 2; k < restarts.size(); ++k)
            r.evenPeriods = r.evenPeriods && restarts[k] - restarts[k - 1] == r.period;
        log.runs.push_back(r);
        restarts.clear();
    };
    const FxParams p = knobs(amount);
    for (std::int64_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(p);
        if (i % 32 == 0)
            twin.update(p);
        float left = static_cast<float>(slope * static_cast<double>(i)), right = 0.0f;
        fx.process(left, right);
        const double d = double(left) - double(right);
        const float sign = i % 2 == 0 ? 1.0f : -1.0f;
        float twinLeft = sign, twinRight = 0.0f;
        twin.process(twinLeft, twinRight);
        alternation[static_cast<std::size_t>(i) % alternation.size()] = sign * (double(twinLeft) - double(twinRight));
        const double step = d - previous;
        previous = d;
        // the lag of what plays behind the live signal, over four holds of the band-pass
        const double lag = d / (gain * slope) - static_cast<double>(i);
        lagSum += lag - lags[static_cast<std::size_t>(i % 28)];
        lags[static_cast<std::size_t>(i % 28)] = lag;
        if (i < 4 * settle)
            continue; // the band-pass settles on the ramp
        if (std::fabs(step / (gain * slope) - 1.0) > 100.0)
            unsettled = i;
        if (std::fabs(step) > jump && i - lastJump >= 2 * settle)
        {
            lastJump = i;
            classify = i + 2 * settle;
        }
        if (i == classify && i - unsettled < 40)
        {
            // still ringing: a jump came within the last one's ringing and was not dated
            spoiled = true;
        }
        else if (i == classify)
        {
            // what plays since the last jump, once the ringing is over
            const double source = static_cast<double>(lastJump) + lagSum / 28.0;
            const bool back = source < static_cast<double>(lastJump) - 0.5 * shortest;
            const bool sameLoop = replaying && std::fabs(source - loopSource) < 30.0;
            if (replaying && !sameLoop)
                finish(lastJump);
            if (back && !sameLoop)
            {
                startSeen = !replaying;
                loopSource = source;
            }
            if (back)
                restarts.push_back(lastJump);
            replaying = back;
        }
    }
    std::int64_t live = n - 4 * settle;
    for (const StutterRun& r : log.runs)
        live -= r.length;
    log.liveSeconds = static_cast<double>(live) / rate;
    return log;
}
} // namespace

// Over some thirteen hundred stutters the telephone's statistics against the text: a stutter
// starts with a chance of e·phoneMix·1.2 per second of live signal, e = 0.25 + 0.75·amount; its
// loop, the last 20 to 80 ms before the trigger, is uniform between them and plays 2 to 5 times,
// each count as often. One loop of L samples plays ceil(L) samples, and the stutter lasts
// ceil(passes·L); the loop starts L samples before the trigger, which the twin's alternation shows
// to the sample. The seeds are fixed, so the figures are the same at every run. About 1.8 s.
TEST(InterferenceFx, StutterRateLoopsAndPassesOverManyStutters)
{
    const float rate = 22050.0f, amount = 0.55f;
    const auto log = logStutters(amount, rate, 1800.0);
    const auto& runs = log.runs;
    ASSERT_GT(runs.size(), 1000u);
    double shortest = 1e30, longest = 0.0, sum = 0.0;
    std::array<int, 6> passes {};
    int seen = 0, loops = 0, misread = 0, misplaced = 0;
    for (const StutterRun& r : runs)
    {
        // a stutter whose ends fall in another's ringing may be misread: counted, left out
        misread += !r.evenPeriods;
        if (!r.evenPeriods)
            continue;
        if (r.period == 0)
        {
            EXPECT_FALSE(r.complete) << r.start;
            continue;
        }
        // one loop plays ceil(L) samples: the period's samples less one < L <= the period's
        double loop = static_cast<double>(r.period);
        if (r.complete)
        {
            ASSERT_GE(r.passes, 2) << r.start;
            ASSERT_LE(r.passes, 5) << r.start;
            // and the stutter ceil(passes·L): L from its length, the same within a sample
            loop = static_cast<double>(r.length) / r.passes;
            misread += !(loop > static_cast<double>(r.period - 1) && loop <= static_cast<double>(r.period));
            ++passes[static_cast<std::size_t>(r.passes)];
            ++seen;
            // the loop starts L samples before the trigger: c - L past the sample ceil(L) before
            // it, so the alternation comes back at (-1)^c·(1 - 2·(c - L)), with L between the
            // bounds above (c the period)
            const double past[2] = { static_cast<double>(r.period) - std::min(static_cast<double>(r.period), loop),
                                     static_cast<double>(r.period) -
                                         std::max(static_cast<double>(r.period - 1),
                                                  static_cast<double>(r.length - 1) / r.passes) };
            const double back = r.replayed * (r.period % 2 == 0 ? 1.0 : -1.0);
            misplaced += !(back <= 1.0 - 2.0 * past[0] + 0.02 && back >= 1.0 - 2.0 * past[1] - 0.02);
        }
        shortest = std::min(shortest, loop);
        longest = std::max(longest, loop);
        sum += loop;
        ++loops;
    }
    const double count = static_cast<double>(runs.size());
    // Every stutter read as the text says: measured none misread here, and up to 3 of some 1250
    // with other draws (a stutter rate a few per cent off); a loop starting or read a sample off
    // fails nearly every one.
    EXPECT_LE(misread + misplaced, static_cast<int>(0.005 * count)) << misread << " " << misplaced;
    // most are dated at both ends (measured 1203 of 1289; the others start or end within the
    // ringing of a jump and count for the rate and, from their later restarts, for the loops)
    EXPECT_GT(seen, 0.9 * count);
    // the extremes of some 1270 uniform loops lie within 0.05 ms of the ends on average (the
    // chance of one farther off than 0.3 ms is 0.2 %); measured 20.11 and 79.97 ms
    EXPECT_GE(shortest, 0.02 * rate - 1.0);
    EXPECT_LT(shortest, 0.0203 * rate);
    EXPECT_LE(longest, 0.08 * rate + 1.0);
    EXPECT_GT(longest, 0.0797 * rate);
    // the mean loop 50 ms, the spread of the mean 0.49 ms; measured 50.35 ms
    EXPECT_NEAR(sum / loops / rate, 0.05, 0.0015);
    // each pass count a quarter, the spread 1.25 %; measured within 2.8 %
    for (int k = 2; k <= 5; ++k)
        EXPECT_NEAR(passes[static_cast<std::size_t>(k)] / static_cast<double>(seen), 0.25, 0.036) << k;
    // stutters per second of live signal (phoneMix 1), the spread 2.8 %; measured 5.5 % above
    const double expected = (0.25 + 0.75 * amount) * 1.0 * 1.2;
    EXPECT_NEAR(count / log.liveSeconds / expected, 1.0, 0.09);
}

TEST(InterferenceFx, NoStutterOutsideTheTelephoneRegion)
{
    EXPECT_TRUE(findStutters(0.15f, fs, 30.0).empty());
    EXPECT_TRUE(findStutters(0.96f, fs, 30.0).empty());
}

TEST(InterferenceFx, GeneratorsRunOnAcrossReset)
{
    const std::vector<float> zeros(9600, 0.0f);
    InterferenceFx fx, fresh;
    fx.prepare(fs);
    fresh.prepare(fs);
    const auto first = run(fx, knobs(0.15f), zeros, zeros);
    EXPECT_EQ(run(fresh, knobs(0.15f), zeros, zeros).left, first.left); // deterministic
    fx.reset();
    const auto second = run(fx, knobs(0.15f), zeros, zeros);
    EXPECT_NE(second.left, first.left);
    EXPECT_NEAR(test::toDb(test::rms(second.left)), test::toDb(test::rms(first.left)), 3.0);
}

// The generators run the same whatever comes in, so an effect that played loud noise and one that
// played silence, both reset, give the same output from then on: the reset cleared every signal
// state (band-pass, held values, stutter lines). In the drop-out region, with no noise of its own,
// that output is silence.
TEST(InterferenceFx, ResetClearsTheSignalState)
{
    // At 0.55 a hundred times over, 80 ms after each reset: a stutter starting there replays what
    // came in since the reset alone (about six of them do).
    for (const float amount : { 0.55f, 0.3f })
    {
        InterferenceFx played, quiet;
        played.prepare(fs);
        quiet.prepare(fs);
        const auto tone = test::sine(440.0f, fs, 3840, 0.3f);
        for (int cycle = 0; cycle < (amount == 0.55f ? 100 : 1); ++cycle)
        {
            run(played, knobs(amount), noise(9600, noiseSeed + 2 * cycle, 1.0f), noise(9600, noiseSeed + 1, 1.0f));
            run(quiet, knobs(amount), constant(9600, 0.0f), constant(9600, 0.0f));
            played.reset();
            quiet.reset();
            const auto a = run(played, knobs(amount), tone, tone), b = run(quiet, knobs(amount), tone, tone);
            ASSERT_EQ(a.left, b.left) << amount << " " << cycle;
            ASSERT_EQ(a.right, b.right) << amount << " " << cycle;
        }
    }
    InterferenceFx fx;
    fx.prepare(fs);
    run(fx, knobs(0.55f), noise(48000, noiseSeed, 1.0f));
    fx.reset();
    const std::vector<float> zeros(4800, 0.0f);
    const auto out = run(fx, knobs(1.0f), zeros, zeros);
    EXPECT_EQ(test::peak(out.left), 0.0);
    EXPECT_EQ(test::peak(out.right), 0.0);
}

// A reset in the middle of a stutter ends it: what comes in next is heard at once. A ramp on the
// left and silence on the right (the noise falls out of their difference, as above) show where a
// stutter plays from: 2 ms into a replay at least 20 ms old, the effect is reset and then given a
// constant 1 on the left. Live, the first sample is that 1 through the telephone's dry share,
// (1 − phoneMix·e)·(1 − radioMix·e/2) = 0.325 at 0.55, plus the band-pass's first answer; a
// stutter still running would replay the cleared line's silence, 0.
TEST(InterferenceFx, ResetEndsAStutter)
{
    const float amount = 0.55f;
    const double e = 0.25 + 0.75 * amount, radioMix = 1.0 - 0.4 / 0.45;
    const double gain = (1.0 - e) * (1.0 - 0.5 * radioMix * e);
    const std::size_t n = 20 * static_cast<std::size_t>(fs);
    const double slope = 1.0 / static_cast<double>(n);
    InterferenceFx fx;
    fx.prepare(fs);
    int resets = 0, behind = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(knobs(amount));
        float left = static_cast<float>(slope * static_cast<double>(i)), right = 0.0f;
        fx.process(left, right);
        const double lag = (double(left) - double(right)) / (gain * slope) - static_cast<double>(i);
        behind = lag < -0.02 * fs ? behind + 1 : 0;
        if (behind < static_cast<int>(0.002 * fs) || i % 32 != 31)
            continue;
        fx.reset();
        fx.update(knobs(amount));
        float one = 1.0f, zero = 0.0f;
        fx.process(one, zero);
        // measured 0.328 to 0.330, and 0.438 where the hold takes the band-pass's first answer
        EXPECT_GT(double(one) - double(zero), 0.9 * gain) << i;
        EXPECT_LT(double(one) - double(zero), 1.5 * gain) << i;
        ++resets;
        behind = 0;
    }
    EXPECT_GT(resets, 5);
}

// The reset clears the radio noise's low-pass too: the first sample after it, undone with a
// state of 0, lies within the noise's range like every other (a crackle aside).
TEST(InterferenceFx, ResetClearsTheNoiseFilter)
{
    const float amount = 0.15f;
    const double scale = 0.25 + 0.75 * amount, c = std::exp(-2.0 * M_PI * 3500.0 / fs);
    InterferenceFx fx;
    fx.prepare(fs);
    int outside = 0;
    for (int block = 0; block < 200; ++block)
    {
        const auto out = run(fx, knobs(amount), constant(480, 0.0f), constant(480, 0.0f));
        outside += std::fabs(out.left[0] / ((1.0 - c) * scale)) > 0.0501;
        fx.reset();
    }
    // a crackle falls on a given sample with a chance of 0.17 %
    EXPECT_LE(outside, 2);
}

TEST(InterferenceFx, ProcessingBeforePrepareStaysInBounds)
{
    // constructed for 48 kHz: the stutter lines exist before prepare
    InterferenceFx fx;
    const auto out = run(fx, knobs(0.55f), noise(96000, noiseSeed, 1.0f));
    EXPECT_TRUE(test::allFinite(out.left));
    EXPECT_LT(test::peak(out.left), 30.0);
    EXPECT_GT(test::rms(out.left), 0.01);
}

} // namespace ortl

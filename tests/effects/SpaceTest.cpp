#include "effects/Space.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace ortl
{

namespace
{
using test::knobs;
using test::noise;
using test::samples;
using test::start;
using test::Stereo;

// Network lengths in samples at 48 kHz.
constexpr float baseLen[SpaceFx::numLines] = { 1031, 1327, 1523, 1801, 2053, 2311, 2617, 2903 };

double sizeFactor(float k1)
{
    return 2.1 * k1 * k1 + 0.35;
}

// Decay time from the slope of the tail's energy (both channels, 20 windows per decay
// time), fitted by least squares over the first half of the decay, at most 10 s, after a short
// low tone that the damping of four lines leaves nearly alone.
double measuredDecaySeconds(float fs, float k1, float toneHz)
{
    SpaceFx fx;
    const FxParams p = knobs(k1, 1.0f, 0.0f);
    start(fx, fs, p);
    const double nominal = 0.35 * std::pow(60.0, k1);
    const double from = 0.1, span = std::min(0.5 * nominal, 10.0);
    const std::size_t n = samples(from + span + 0.1, fs);
    std::vector<float> in(n, 0.0f);
    const auto tone = test::sine(toneHz, fs, samples(0.025, fs));
    std::copy(tone.begin(), tone.end(), in.begin());
    const Stereo out = test::run(fx, p, in);

    const std::size_t win = std::max<std::size_t>(samples(nominal / 20.0, fs), 64);
    double st = 0, sy = 0, stt = 0, sty = 0;
    int count = 0;
    for (std::size_t i = samples(from, fs); i + win <= samples(from + span, fs); i += win)
    {
        double e = 0.0;
        for (std::size_t j = i; j < i + win; ++j)
            e += static_cast<double>(out.left[j]) * out.left[j] + static_cast<double>(out.right[j]) * out.right[j];
        const double t = (static_cast<double>(i) + 0.5 * win) / fs;
        const double db = 10.0 * std::log10(std::max(e, 1e-30));
        st += t;
        sy += db;
        stt += t * t;
        sty += t * db;
        ++count;
    }
    const double slope = (count * sty - st * sy) / (count * stt - st * st); // dB per second
    return -60.0 / slope;
}

// First output sample above a small threshold.
std::size_t firstArrival(const std::vector<float>& y, float threshold = 0.01f)
{
    for (std::size_t i = 0; i < y.size(); ++i)
        if (std::fabs(y[i]) > threshold)
            return i;
    return y.size();
}

} // namespace

class SpaceRate : public ::testing::TestWithParam<float>
{
};

TEST_P(SpaceRate, AmountZeroReturnsTheInputExactly)
{
    const float fs = GetParam();
    SpaceFx fx;
    const FxParams p = knobs(0.8f, 0.0f, 1.0f);
    start(fx, fs, p);
    const auto l = noise(samples(1.0, fs), 0x1111u), r = noise(samples(1.0, fs), 0x2222u);
    const Stereo out = test::run(fx, p, l, r);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ(out.left[i], l[i]) << i;
        ASSERT_EQ(out.right[i], r[i]) << i;
    }
}

// The decay time is 0.35·60^Time seconds. An 80 Hz tone measures the long decays to 0.65 %
// (1.6 % allowed); the shortest one holds too few cycles of it and is measured with 250 Hz to
// 1.6 % (4 % allowed).
TEST_P(SpaceRate, DecayFollowsTime)
{
    const float fs = GetParam();
    struct Case
    {
        float k1, toneHz;
        double tolerance;
    };
    for (const Case c : { Case { 0.0f, 250.0f, 0.04 }, Case { 0.3f, 80.0f, 0.016 }, Case { 0.6f, 80.0f, 0.016 },
                          Case { 1.0f, 80.0f, 0.016 } })
    {
        const double nominal = 0.35 * std::pow(60.0, c.k1);
        EXPECT_NEAR(measuredDecaySeconds(fs, c.k1, c.toneHz), nominal, c.tolerance * nominal) << "k1 " << c.k1;
    }
}

// An impulse in both channels: the left tail (even lines) and the right (odd lines) share
// little, at any small lag.
TEST_P(SpaceRate, LeftAndRightTailsAreDecorrelated)
{
    const float fs = GetParam();
    SpaceFx fx;
    const FxParams p = knobs(0.5f, 1.0f, 0.3f);
    start(fx, fs, p);
    const auto in = test::impulse(samples(2.0, fs));
    const Stereo out = test::run(fx, p, in);
    const std::size_t from = samples(0.05, fs), to = out.size() - 64;
    double ll = 0.0, rr = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        ll += static_cast<double>(out.left[i]) * out.left[i];
        rr += static_cast<double>(out.right[i]) * out.right[i];
    }
    ASSERT_GT(ll, 1e-6);
    ASSERT_GT(rr, 1e-6);
    for (int lag = -32; lag <= 32; ++lag)
    {
        double lr = 0.0;
        for (std::size_t i = from; i < to; ++i)
            lr += static_cast<double>(out.left[i]) * out.right[static_cast<std::size_t>(static_cast<long>(i) + lag)];
        EXPECT_LT(std::fabs(lr) / std::sqrt(ll * rr), 0.2) << "lag " << lag;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SpaceRate, ::testing::Values(48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float>& rate)
                         { return std::to_string(static_cast<int>(rate.param)) + "Hz"; });

// The first arrival at each output: the pre-delay (0.012 s at size 1, read one sample after
// the write) plus network line 0 on the left and line 1 on the right, all scaled by the size
// factor and the rate. It doubles in samples from 48 to 96 kHz, and the longest setting still
// fits its line at every rate.
struct ArrivalCase
{
    float fs;
    float k1;
};

class SpaceArrival : public ::testing::TestWithParam<ArrivalCase>
{
};

TEST_P(SpaceArrival, FirstArrivalsFollowTheLineLengths)
{
    const ArrivalCase c = GetParam();
    SpaceFx fx;
    const FxParams p = knobs(c.k1, 1.0f, 0.0f);
    start(fx, c.fs, p);
    const double size = sizeFactor(c.k1), scale = c.fs / 48000.0;
    const double pre = c.fs * 0.012 * size - 1.0;
    const auto in = test::impulse(static_cast<std::size_t>(pre + baseLen[1] * scale * size) + 256);
    const Stereo out = test::run(fx, p, in);
    EXPECT_NEAR(static_cast<double>(firstArrival(out.left)), pre + baseLen[0] * scale * size, 3.0);
    EXPECT_NEAR(static_cast<double>(firstArrival(out.right)), pre + baseLen[1] * scale * size, 3.0);
    // Its height: the diffusers' direct path (−0.6)^4, the injection 0.5 into the line and the
    // output's 0.5, spread by the interpolated reads over a few samples that sum to it exactly
    // (measured error 1e-7).
    for (const auto* y : { &out.left, &out.right })
    {
        const std::size_t at = firstArrival(*y);
        double sum = 0.0;
        for (std::size_t i = at - 6; i < at + 6; ++i)
            sum += (*y)[i];
        EXPECT_NEAR(sum, 0.25 * std::pow(0.6, 4.0), 1e-5);
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, SpaceArrival,
                         ::testing::Values(ArrivalCase { 48000.0f, 0.0f }, ArrivalCase { 96000.0f, 0.0f },
                                           ArrivalCase { 48000.0f, 0.556f }, ArrivalCase { 96000.0f, 0.556f },
                                           ArrivalCase { 48000.0f, 1.0f }, ArrivalCase { 96000.0f, 1.0f },
                                           ArrivalCase { 22050.0f, 1.0f }, ArrivalCase { 192000.0f, 1.0f }),
                         [](const ::testing::TestParamInfo<ArrivalCase>& c)
                         {
                             return std::to_string(static_cast<int>(c.param.fs)) + "Hz_Time" +
                                    std::to_string(static_cast<int>(c.param.k1 * 1000.0f + 0.5f));
                         });

// Signed centre of an arrival in [from, to): a cubic read reproduces straight lines, so the
// centre of an interpolated impulse lies exactly at its fractional delay.
double signedCentroid(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    double sum = 0.0, weighted = 0.0;
    for (std::size_t i = from; i < to; ++i)
    {
        sum += y[i];
        weighted += y[i] * static_cast<double>(i);
    }
    return weighted / sum;
}

// Network line 2 swings by depth·sin(2π·(0.26 + modPhase)) samples, line 0 by depth·sin(2π·modPhase):
// an impulse in the left channel reaches the left output first through line 0 and then through
// line 2, each arrival sharp and alone (the diffusers' first echoes come 225 samples later). The
// gap between the two arrivals, less the two lengths, is the modulation; its depth is
// (fs/48000)·(30·Drift + 2) samples, 2 at 48 kHz with Drift at 0.
struct ModulationCase
{
    float fs;
    float k2;
    double depthSamples;
};

class SpaceModulation : public ::testing::TestWithParam<ModulationCase>
{
};

TEST_P(SpaceModulation, DepthIsTwoToThirtyTwoSamplesAt48k)
{
    const ModulationCase c = GetParam();
    SpaceFx fx;
    const FxParams p = knobs(0.0f, 1.0f, c.k2);
    start(fx, c.fs, p);
    const double size = sizeFactor(0.0f), scale = c.fs / 48000.0;
    const double pre = c.fs * 0.012 * size;
    const double len0 = baseLen[0] * scale * size, len2 = baseLen[2] * scale * size;
    const std::size_t n = static_cast<std::size_t>(pre + len2 + 64.0 * scale);
    const Stereo out = test::run(fx, p, test::impulse(n), std::vector<float>(n, 0.0f));

    const auto centreNear = [&](double at)
    {
        const auto mid = static_cast<std::size_t>(at);
        return signedCentroid(out.left, mid - 8, mid + 9);
    };
    const double at0 = centreNear(pre + len0), at2 = centreNear(pre + len2 + c.depthSamples);
    const auto modPhase = [&](double sample) { return (sample + 1.0) * 0.23 / c.fs; };
    const double swing = std::sin(2.0 * M_PI * (0.26 + modPhase(at2))) - std::sin(2.0 * M_PI * modPhase(at0));
    EXPECT_NEAR(at2 - at0 - (len2 - len0), c.depthSamples * swing, 0.05 * c.depthSamples);
}

INSTANTIATE_TEST_SUITE_P(Drift, SpaceModulation,
                         ::testing::Values(ModulationCase { 48000.0f, 0.0f, 2.0 },
                                           ModulationCase { 96000.0f, 0.0f, 4.0 },
                                           ModulationCase { 48000.0f, 0.5f, 17.0 },
                                           ModulationCase { 48000.0f, 1.0f, 32.0 }),
                         [](const ::testing::TestParamInfo<ModulationCase>& c)
                         {
                             return std::to_string(static_cast<int>(c.param.fs)) + "Hz_Drift" +
                                    std::to_string(static_cast<int>(c.param.k2 * 100.0f + 0.5f));
                         });

TEST(Space, LineBuffersDoubleAt96kAndHoldTheLongestModulatedDelay)
{
    SpaceFx at48, at96;
    at48.prepare(48000.0f);
    at96.prepare(96000.0f);
    for (int i = 0; i < SpaceFx::numLines; ++i)
        EXPECT_EQ(at96.networkLineSize(i), 2 * at48.networkLineSize(i)) << "line " << i;
    EXPECT_EQ(at48.networkLineSize(7), 8192);

    for (float fs : { 22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f })
    {
        SpaceFx fx;
        fx.prepare(fs);
        const double scale = fs / 48000.0;
        for (int i = 0; i < SpaceFx::numLines; ++i)
        {
            const double longest = baseLen[i] * scale * 2.45 + (i % 2 == 0 ? 32.0 * scale : 0.0);
            EXPECT_LE(longest, fx.networkLineSize(i) - 5) << "line " << i << " at " << fs;
        }
    }
}

// Turning Time while running: the size glides and the tail stays finite and bounded.
TEST(Space, TimeSweepStaysBounded)
{
    const float fs = 48000.0f;
    SpaceFx fx;
    start(fx, fs, knobs(0.0f, 1.0f, 1.0f));
    const auto in = noise(samples(6.0, fs), 0x4444u, 0.5f);
    double outPeak = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        if (i % 32 == 0)
        {
            const float k1 = 0.5f + 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 0.5 * static_cast<double>(i) / fs));
            fx.update(knobs(k1, 1.0f, 1.0f));
        }
        float l = in[i], r = in[i];
        fx.process(l, r);
        ASSERT_TRUE(std::isfinite(l) && std::isfinite(r)) << i;
        outPeak = std::max({ outPeak, static_cast<double>(std::fabs(l)), static_cast<double>(std::fabs(r)) });
    }
    EXPECT_LT(outPeak, 10.0);
}

} // namespace ortl

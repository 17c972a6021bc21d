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

// The network's first arrivals line by line: an impulse in the left channel reaches the left
// output first through each even line, one in the right the right output through each odd line,
// after the pre-delay and the line's length at the size of the Time knob (the even lines swung
// by their modulation, 2 samples at Drift 0). Each line is read at a Time where its arrival
// stands alone among the diffusers' echoes and the second passes: the ten samples around it
// then sum to the direct path's quarter, 0.25·0.6^4. Measured: centre within 0.005 samples of
// the lengths, sum within 1e-6.
struct LineCase
{
    int line;
    float k1;
};

class SpaceLines : public ::testing::TestWithParam<LineCase>
{
};

TEST_P(SpaceLines, ArriveAfterTheirLengths)
{
    const LineCase c = GetParam();
    const float fs = 48000.0f;
    SpaceFx fx;
    const FxParams p = knobs(c.k1, 1.0f, 0.0f);
    start(fx, fs, p);
    const double size = sizeFactor(c.k1);
    double expected = fs * 0.012 * size - 1.0 + baseLen[c.line] * size;
    if (c.line % 2 == 0)
        expected += 2.0 * std::sin(2.0 * M_PI * (0.13 * c.line + (expected + 1.0) * 0.23 / fs));
    const std::size_t n = static_cast<std::size_t>(expected) + 64;
    const auto in = test::impulse(n), none = std::vector<float>(n, 0.0f);
    const Stereo out = c.line % 2 == 0 ? test::run(fx, p, in, none) : test::run(fx, p, none, in);
    const auto& y = c.line % 2 == 0 ? out.left : out.right;
    const auto at = static_cast<std::size_t>(expected);
    double sum = 0.0;
    for (std::size_t i = at - 4; i <= at + 5; ++i)
        sum += y[i];
    EXPECT_NEAR(sum, 0.25 * std::pow(0.6, 4.0), 1e-5) << "the arrival is not alone in its window";
    EXPECT_NEAR(signedCentroid(y, at - 4, at + 6), expected, 0.02);
}

INSTANTIATE_TEST_SUITE_P(EightLines, SpaceLines,
                         ::testing::Values(LineCase { 0, 0.3f }, LineCase { 1, 0.3f }, LineCase { 2, 0.3f },
                                           LineCase { 3, 0.3f }, LineCase { 4, 0.52f }, LineCase { 5, 0.3f },
                                           LineCase { 6, 0.34f }, LineCase { 7, 0.37f }),
                         [](const ::testing::TestParamInfo<LineCase>& c)
                         { return "Line" + std::to_string(c.param.line); });

// The first sound at the right output of an impulse in the left channel has passed two lines:
// an even one (line 0, the shortest) and then, through the Householder mixing (−1/4 for another
// line), line 1 with its decay gain 10^(−3·length/decay samples) and its damping pole
// c = exp(−2π·(11000 − 7500·Time)/fs); the mirror path (right in, left out) passes line 1 and
// then line 0. The one-pole's impulse response sums to 1 and has its centre c/(1 − c) samples
// late, so the arrival sums to −0.25·0.25·0.6^4·gain and lies c/(1 − c) after the two lengths.
// Lines 2 and 3 are reached at Times where their arrivals stand alone. Measured: centre within
// 0.001 samples (0.006 at 96 kHz and Time 1), sum within 2e-5 of its value.
struct DampCase
{
    float fs;
    float k1;
    int from, to;
};

class SpaceDamping : public ::testing::TestWithParam<DampCase>
{
};

TEST_P(SpaceDamping, SecondPassCarriesTheLineGainAndTheDampingPole)
{
    const DampCase c = GetParam();
    SpaceFx fx;
    const FxParams p = knobs(c.k1, 1.0f, 0.0f);
    start(fx, c.fs, p);
    const double size = sizeFactor(c.k1), scale = c.fs / 48000.0;
    const auto swing = [&](int line, double t)
    { return line % 2 == 0 ? scale * 2.0 * std::sin(2.0 * M_PI * (0.13 * line + (t + 1.0) * 0.23 / c.fs)) : 0.0; };
    double t = c.fs * 0.012 * size - 1.0 + baseLen[c.from] * scale * size;
    t += swing(c.from, t);
    t += baseLen[c.to] * scale * size;
    t += swing(c.to, t);
    const std::size_t n = static_cast<std::size_t>(t) + 64;
    const auto in = test::impulse(n), none = std::vector<float>(n, 0.0f);
    const bool leftIn = c.from % 2 == 0;
    const Stereo out = leftIn ? test::run(fx, p, in, none) : test::run(fx, p, none, in);
    const auto& y = leftIn ? out.right : out.left;

    const double decaySamples = 0.35 * std::pow(60.0, c.k1) * c.fs;
    const double gain = std::pow(10.0, -3.0 * baseLen[c.to] * scale * size / decaySamples);
    const double pole = std::exp(-2.0 * M_PI * (11000.0 - 7500.0 * c.k1) / c.fs);
    const auto from = static_cast<std::size_t>(t) - 6, to = static_cast<std::size_t>(t) + 40;
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += y[i];
    const double expectedSum = -0.25 * 0.25 * std::pow(0.6, 4.0) * gain;
    EXPECT_NEAR(sum, expectedSum, 5e-4 * std::fabs(expectedSum));
    EXPECT_NEAR(signedCentroid(y, from, to) - t, pole / (1.0 - pole), 0.003 * scale);
}

INSTANTIATE_TEST_SUITE_P(Paths, SpaceDamping,
                         ::testing::Values(DampCase { 48000.0f, 0.0f, 0, 1 }, DampCase { 48000.0f, 0.5f, 0, 1 },
                                           DampCase { 48000.0f, 1.0f, 0, 1 }, DampCase { 48000.0f, 0.3f, 1, 0 },
                                           DampCase { 48000.0f, 0.9f, 1, 0 }, DampCase { 96000.0f, 1.0f, 1, 0 },
                                           DampCase { 48000.0f, 0.43f, 1, 2 }, DampCase { 96000.0f, 0.7f, 0, 3 }),
                         [](const ::testing::TestParamInfo<DampCase>& c)
                         {
                             return std::to_string(static_cast<int>(c.param.fs)) + "Hz_Time" +
                                    std::to_string(static_cast<int>(c.param.k1 * 100.0f + 0.5f)) + "_Line" +
                                    std::to_string(c.param.from) + "ToLine" + std::to_string(c.param.to);
                         });

// After the first arrival of each output the diffusers' four all-passes (gain 0.6; 4.7, 6.1,
// 8.3 and 10.9 ms, the right channel's 7 % longer) each give their first echo: that stage's
// 1 − 0.6² times the other three stages' direct −0.6, a quarter of it at the output. Measured at
// Time 1 (where the echoes stand apart): places within 0.07 samples, the right echoes' heights
// within 0.15 % (0.56 % for the last, which an echo of two stages overlaps).
TEST(Space, DiffusersEchoAfterTheirDelays)
{
    const float fs = 48000.0f;
    SpaceFx fx;
    const FxParams p = knobs(1.0f, 1.0f, 0.0f);
    start(fx, fs, p);
    const double size = sizeFactor(1.0f), pre = fs * 0.012 * size - 1.0;
    const auto in = test::impulse(static_cast<std::size_t>(pre + baseLen[1] * size) + 700);
    const Stereo out = test::run(fx, p, in);
    const double stageSeconds[4] = { 0.0047, 0.0061, 0.0083, 0.0109 };
    for (int c = 0; c < 2; ++c)
    {
        const auto& y = c == 0 ? out.left : out.right;
        double first = pre + baseLen[c] * size;
        if (c == 0)
            first += 2.0 * std::sin(2.0 * M_PI * (first + 1.0) * 0.23 / fs);
        for (int k = 0; k < 4; ++k)
        {
            const double at = first + stageSeconds[k] * fs * (c == 0 ? 1.0 : 1.07);
            const auto i = static_cast<std::size_t>(at);
            EXPECT_NEAR(signedCentroid(y, i - 2, i + 4), at, k == 3 ? 0.15 : 0.07) << "channel " << c << " stage " << k;
            double height = 0.0;
            for (std::size_t j = i - 2; j < i + 4; ++j)
                height += y[j];
            if (c == 1)
            {
                EXPECT_NEAR(height / (0.25 * (1.0 - 0.36) * -0.216), 1.0, k == 3 ? 0.012 : 0.004) << "stage " << k;
            }
        }
    }
}

// Drift at 1 swings line 0 by 32·sin(2π·0.23 Hz·t) samples, t counted from the last reset:
// impulses a second apart (the shortest decay leaves nothing of the one before) arrive through
// line 0 early and late along the slow sine. Measured: within 0.28 samples of it (the single-precision phase drifts a
// little over the seconds); 4 % off the rate moves the fifth arrival by 6 samples.
TEST(Space, LineModulationIsASlowSine)
{
    const float fs = 48000.0f;
    SpaceFx fx;
    const FxParams p = knobs(0.0f, 1.0f, 1.0f);
    start(fx, fs, p);
    test::run(fx, p, noise(samples(2.0, fs), 0x5555u)); // a reset starts the sine again at 0
    fx.reset();
    const double size = sizeFactor(0.0f), pre = fs * 0.012 * size - 1.0;
    const std::size_t spacing = samples(1.0, fs);
    std::vector<float> in(5 * spacing, 0.0f);
    for (std::size_t t = 0; t < in.size(); t += spacing)
        in[t] = 1.0f;
    const Stereo out = test::run(fx, p, in, std::vector<float>(in.size(), 0.0f));
    for (std::size_t t = 0; t < in.size(); t += spacing)
    {
        double at = static_cast<double>(t) + pre + baseLen[0] * size;
        for (int k = 0; k < 3; ++k) // the swing where the line is read
            at =
                static_cast<double>(t) + pre + baseLen[0] * size + 32.0 * std::sin(2.0 * M_PI * (at + 1.0) * 0.23 / fs);
        const auto i = static_cast<std::size_t>(at);
        EXPECT_NEAR(signedCentroid(out.left, i - 4, i + 6), at, 0.6) << "impulse at " << t;
    }
}

// Time turned from 1 to 0: the size glides from 2.45 toward 0.35 by 0.0005 of the distance per
// sample, the pre-delay with it at every sample, the network lengths at each control update (every
// 32 samples). A smooth pulse in the right channel while it glides reaches the right output
// through line 1 where the two delays, followed along that glide, put it. Measured: within 0.04
// samples; 10 % off the glide rate moves it by 45.
TEST(Space, SizeGlidesAfterATimeChange)
{
    const float fs = 48000.0f;
    SpaceFx fx;
    start(fx, fs, knobs(1.0f, 1.0f, 0.0f));
    const auto size = [](double processed) { return 0.35 + 2.1 * std::pow(1.0 - 0.0005, processed); };
    // The first t where rising(t) reaches 0, by bisection.
    const auto solve = [](const auto& rising)
    {
        double lo = 0.0, hi = 1e6;
        for (int k = 0; k < 100; ++k)
            (rising(0.5 * (lo + hi)) < 0.0 ? lo : hi) = 0.5 * (lo + hi);
        return lo;
    };
    const double centre = 4000.0;
    std::vector<float> in(7000, 0.0f);
    for (int k = -64; k <= 64; ++k)
        in[static_cast<std::size_t>(centre + k)] = static_cast<float>(0.5 + 0.5 * std::cos(M_PI * k / 65.0));
    const Stereo out = test::run(fx, knobs(0.0f, 1.0f, 0.0f), std::vector<float>(in.size(), 0.0f), in);

    const double written = solve([&](double t) { return t + 1.0 - fs * 0.012 * size(t + 1.0) - centre; });
    // A block's read position steps back by the length set at its start, size(t - 15.5) on average.
    const double heard = solve([&](double t) { return t - baseLen[1] * size(t - 15.5) - written; });
    const auto at = static_cast<std::size_t>(heard);
    EXPECT_NEAR(signedCentroid(out.right, at - 150, at + 150), heard, 0.1);
}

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

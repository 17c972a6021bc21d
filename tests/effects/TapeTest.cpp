#include "effects/Tape.h"
#include "WalkTrack.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <memory>

namespace ortl
{

using test::noise;
using test::run;

namespace
{
constexpr float fs = 48000.0f;

FxParams knobs(float amount)
{
    FxParams p;
    p.k1 = 0.5f;
    p.k2 = 0.0f;
    p.amount = amount;
    return p;
}

constexpr std::uint32_t noiseSeed = 0x2545F491u; // of the test noise, unless a case needs its own

double onePoleCoefficient(double hz, double rate)
{
    return std::exp(-2.0 * M_PI * std::max(5.0, std::min(hz, 0.45 * rate)) / rate);
}

// |H| of the tape band: the wear low-pass, then the tracking high-pass.
double tapeBandMag(double wear, double hz, double rate = fs)
{
    const double lp = onePoleCoefficient(16000.0 - 11000.0 * wear, rate);
    const double hp = onePoleCoefficient(30.0 + 60.0 * wear, rate);
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / rate);
    return std::abs((1.0 - lp) / (1.0 - lp * z1) * hp * (1.0 - z1) / (1.0 - hp * z1));
}

// Mean power gain of the Catmull-Rom read at hz, over all fractional positions: what
// a slowly moving delay does to a steady tone.
double cubicReadPower(double hz, double rate = fs)
{
    const double w = 2.0 * M_PI * hz / rate;
    double sum = 0.0;
    const int steps = 256;
    for (int s = 0; s < steps; ++s)
    {
        const double f = (s + 0.5) / steps;
        const double taps[4] { -0.5 * f + f * f - 0.5 * f * f * f, 1.0 - 2.5 * f * f + 1.5 * f * f * f,
                               0.5 * f + 2.0 * f * f - 1.5 * f * f * f, -0.5 * f * f + 0.5 * f * f * f };
        std::complex<double> h = 0.0;
        for (int k = 0; k < 4; ++k)
            h += taps[k] * std::polar(1.0, -w * k);
        sum += std::norm(h);
    }
    return sum / steps;
}

// Rms of the hiss for a wear: the -84 dB to -58 dB gain times a one-pole low-pass
// (7 kHz) of uniform noise in [-1, 1).
double expectedHissRms(double wear, double rate = fs)
{
    const double c = std::exp(-2.0 * M_PI * std::min(0.45 * rate, 7000.0) / rate);
    const double gain = std::pow(10.0, (26.0 * wear - 84.0) * 0.05);
    return gain * std::sqrt((1.0 / 3.0) * (1.0 - c) / (1.0 + c));
}

// Rms of x in consecutive windows.
std::vector<double> windowRms(const std::vector<float>& x, std::size_t from, std::size_t window)
{
    std::vector<double> out;
    for (std::size_t i = from; i + window <= x.size(); i += window)
        out.push_back(test::rms(x, i, i + window));
    return out;
}
} // namespace

// ---------------------------------------------------------------- CassetteFx

class CassetteDelay : public ::testing::TestWithParam<float>
{
};

TEST_P(CassetteDelay, FreshTapeIsAFixedFourMillisecondDelay)
{
    // The read sits 0.004·fs behind the write index after the write, so the copy
    // arrives 0.004·fs − 1 samples late. Impulses every quarter second all arrive
    // with that delay and the same shape: the delay does not move.
    const float rate = GetParam();
    CassetteFx fx;
    fx.prepare(rate);
    const std::size_t spacing = static_cast<std::size_t>(rate / 4.0f);
    std::vector<float> in(12 * spacing, 0.0f);
    for (std::size_t k = 1; k < 12; ++k)
        in[k * spacing] = 0.5f;
    const auto out = run(fx, knobs(0.0f), in);
    const double delay = 0.004 * rate - 1.0;
    const std::size_t firstAt = spacing + static_cast<std::size_t>(std::lround(delay));
    for (std::size_t k = 1; k < 12; ++k)
    {
        const std::size_t at = k * spacing;
        const std::size_t arrival = test::argPeak(out.left, at, at + spacing / 2) - at;
        EXPECT_NEAR(static_cast<double>(arrival), delay, 0.5) << k;
        for (std::size_t i = 0; i < 64; ++i)
            ASSERT_NEAR(out.left[at + arrival - 8 + i], out.left[firstAt - 8 + i], 2e-4) << k << " " << i;
    }
    // nothing before the copy but the hiss
    EXPECT_LT(test::peak(out.left, spacing, spacing + static_cast<std::size_t>(delay) - 1), 1e-4);
}

INSTANTIATE_TEST_SUITE_P(Rates, CassetteDelay, ::testing::Values(22050.0f, 44100.0f, 48000.0f, 96000.0f, 192000.0f));

TEST(CassetteFx, FreshTapeIsTanhOfTheDelayedInput)
{
    // At 48 kHz the fresh-tape delay is a whole 192 samples: a sample before the
    // band filters is exactly tanh of the input 191 samples earlier.
    CassetteFx fx;
    fx.prepare(fs);
    const auto in = noise(4800, noiseSeed, 0.9f);
    const auto out = run(fx, knobs(0.0f), in);
    const double lp = onePoleCoefficient(16000.0, fs), hp = onePoleCoefficient(30.0, fs);
    double lpState = 0.0, hpState = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        const double x = i >= 191 ? std::tanh(double(in[i - 191])) : 0.0;
        lpState = x + lp * (lpState - x);
        hpState = lpState + hp * (hpState - lpState);
        worst = std::max(worst, std::fabs(out.left[i] - (lpState - hpState)));
    }
    EXPECT_LT(worst, 1e-4); // the hiss, -84 dB
}

struct BandCase
{
    float wear;
    float hz;
};

namespace
{
// Level of a tone at hz against a 1 kHz tone through the same tape, in dB. Test tone
// left, reference right: both share the delay, the drive and the drop-outs, so their
// ratio is the band alone, and for worn tape, whose delay moves, the loss of the
// cubic read between samples.
double measuredBandDb(float wear, float hz)
{
    CassetteFx fx;
    fx.prepare(fs);
    const std::size_t n = 2 * static_cast<std::size_t>(fs);
    const auto out = run(fx, knobs(wear), test::sine(hz, fs, n, 0.02f), test::sine(1000.0f, fs, n, 0.02f));
    return test::toDb(test::rms(out.left, n / 2) / test::rms(out.right, n / 2));
}
} // namespace

class CassetteBand : public ::testing::TestWithParam<BandCase>
{
};

TEST_P(CassetteBand, ResponseFollowsTheWearFilters)
{
    const BandCase c = GetParam();
    const double measured = measuredBandDb(c.wear, c.hz);
    double expected = test::toDb(tapeBandMag(c.wear, c.hz) / tapeBandMag(c.wear, 1000.0));
    if (c.wear > 0.0f)
        expected += 10.0 * std::log10(cubicReadPower(c.hz) / cubicReadPower(1000.0));
    // fresh tape: measured within 1.2e-4 dB, 5e-4 allowed; worn tape's moving read adds up to
    // 0.037 dB, 0.1 allowed
    EXPECT_NEAR(measured, expected, c.wear == 0.0f ? 5e-4 : 0.1);
}

INSTANTIATE_TEST_SUITE_P(Wear, CassetteBand,
                         ::testing::Values(BandCase { 0.0f, 20.0f }, BandCase { 0.0f, 30.0f }, BandCase { 0.0f, 90.0f },
                                           BandCase { 0.0f, 5000.0f }, BandCase { 0.0f, 16000.0f },
                                           BandCase { 0.5f, 60.0f }, BandCase { 0.5f, 10500.0f },
                                           BandCase { 1.0f, 30.0f }, BandCase { 1.0f, 90.0f },
                                           BandCase { 1.0f, 5000.0f }, BandCase { 1.0f, 16000.0f }));

TEST(CassetteFx, FullWearNarrowsTheBandToNinetyHertzAndFiveKilohertz)
{
    // Against the 1 kHz level: near -3 dB at the new corners, while fresh tape is
    // still nearly flat there (measured on the effect, so worn tape includes the
    // small loss of its moving cubic read).
    struct Corner
    {
        float hz;
        double freshDb, wornDb;
    };
    for (const Corner c : { Corner { 90.0f, -0.5, -3.0 }, Corner { 5000.0f, -0.3, -2.8 } })
    {
        const double fresh = measuredBandDb(0.0f, c.hz);
        const double worn = measuredBandDb(1.0f, c.hz);
        EXPECT_NEAR(fresh, c.freshDb, 0.4) << c.hz;
        EXPECT_NEAR(worn, c.wornDb, 0.4) << c.hz;
    }
}

struct HissCase
{
    float wear;
    float rate;
};

class CassetteHiss : public ::testing::TestWithParam<HissCase>
{
};

TEST_P(CassetteHiss, SilenceGivesTheHissAlone)
{
    const HissCase c = GetParam();
    CassetteFx fx;
    fx.prepare(c.rate);
    const std::vector<float> zeros(static_cast<std::size_t>(2.0f * c.rate), 0.0f);
    const auto out = run(fx, knobs(c.wear), zeros, zeros);
    const std::size_t from = zeros.size() / 4;
    const double expected = test::toDb(expectedHissRms(c.wear, c.rate));
    EXPECT_NEAR(test::toDb(test::rms(out.left, from)), expected, 0.3);
    EXPECT_NEAR(test::toDb(test::rms(out.right, from)), expected, 0.3);
    // never above the hiss gain, and a different noise on each channel
    const double ceiling = std::pow(10.0, (26.0 * c.wear - 84.0) * 0.05);
    EXPECT_LE(test::peak(out.left), ceiling * 1.0001);
    EXPECT_GT(test::peak(out.left), ceiling * 0.5); // its peaks come near it
    double cross = 0.0;
    for (std::size_t i = from; i < zeros.size(); ++i)
        cross += double(out.left[i]) * out.right[i];
    const double energy = test::rms(out.left, from) * test::rms(out.right, from) * double(zeros.size() - from);
    EXPECT_LT(std::fabs(cross / energy), 0.05);
}

// -84 dB of filtered uniform noise is about -92.5 dB rms at 48 kHz; -58 dB at full wear
INSTANTIATE_TEST_SUITE_P(Wear, CassetteHiss,
                         ::testing::Values(HissCase { 0.0f, 48000.0f }, HissCase { 1.0f, 48000.0f },
                                           HissCase { 0.0f, 22050.0f }, HissCase { 0.5f, 192000.0f }));

// On silence, once the tape line holds only zeros, each channel is its hiss alone: the hiss gain
// 10^((26·wear − 84)/20) times a one-pole low-pass (7 kHz) of uniform noise in [−1, 1). Undone,
// the noise fills its range evenly up to the edges and not beyond: a gain or a corner a few
// tenths of a percent off moves the edges.
TEST(CassetteFx, HissIsUniformNoiseThroughASevenKilohertzLowPass)
{
    for (const float wear : { 0.0f, 0.5f, 1.0f })
    {
        CassetteFx fx;
        fx.prepare(fs);
        const std::size_t n = 96000;
        const std::vector<float> zeros(n, 0.0f);
        const auto out = run(fx, knobs(wear), zeros, zeros);
        const double gain = std::pow(10.0, (26.0 * wear - 84.0) / 20.0), c = std::exp(-2.0 * M_PI * 7000.0 / fs);
        for (const auto* channel : { &out.left, &out.right })
        {
            std::size_t beyond = 0, edge = 0;
            for (std::size_t i = 1; i < n; ++i)
            {
                const double v = std::fabs(((*channel)[i] - c * (*channel)[i - 1]) / ((1.0 - c) * gain));
                beyond += v > 1.003;
                edge += v > 0.99 && v <= 1.003;
            }
            EXPECT_EQ(beyond, 0u) << wear;
            EXPECT_NEAR(static_cast<double>(edge) / n, 0.01, 0.0012) << wear;
        }
    }
}

// A loud constant on the right holds the level follower at 1 and lowers the drive of a small tone
// on the left to m = 1/(2·wear·env + 1). The follower takes the larger of the two inputs' sizes,
// rising with 10 ms and falling with 200 ms; the tone's level over 4 ms windows against m along
// that follower (with the saturator's slight compression of the tone), both relative to the
// loud constant's plateau. Wear 0.6: no drop-outs yet.
TEST(CassetteFx, LevelFollowerRisesInTenAndFallsInTwoHundredMilliseconds)
{
    const float wear = 0.6f, tone = 0.05f;
    const std::size_t on = 24000, off = 48000, n = 72000, window = 192;
    std::vector<float> loud(n, 0.0f);
    std::fill(loud.begin() + static_cast<long>(on), loud.begin() + static_cast<long>(off), 1.0f);
    const auto left = test::sine(1000.0f, fs, n, tone);
    CassetteFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(wear), left, loud);

    const double attack = std::exp(-1.0 / (0.010 * fs)), release = std::exp(-1.0 / (0.200 * fs));
    std::vector<double> shape(n); // the tone's expected size: m, and the fundamental of tanh(a·sin)/a
    double env = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double level = std::max(std::fabs(double(left[i])), std::fabs(double(loud[i])));
        env = level + (level > env ? attack : release) * (env - level);
        const double m = 1.0 / (2.0 * wear * env + 1.0), a = tone * (1.0 + 3.0 * wear) * m;
        shape[i] = m * (1.0 - a * a / 8.0);
    }
    const auto level = [&](std::size_t from) { return test::rms(out.left, from, from + window); };
    const auto expected = [&](std::size_t from)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < from + window; ++i)
            sum += shape[i] * shape[i];
        return std::sqrt(sum / window);
    };
    const std::size_t plateau = off - 4800;
    for (const std::size_t at : { on - 4800, on + 96, on + 480, on + 960, off + 2400, off + 9600, off + 19200 })
    {
        const double ratio = (level(at) / level(plateau)) / (expected(at) / expected(plateau));
        EXPECT_NEAR(ratio, 1.0, 0.005) << at;
    }
    // a reset clears the follower: the tone alone after it, once through the emptied line, is
    // driven by a follower that starts again from 0
    fx.reset();
    const auto after =
        run(fx, knobs(wear), std::vector<float>(left.begin(), left.begin() + 960), std::vector<float>(960, 0.0f));
    env = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < 960; ++i)
    {
        const double size = std::fabs(double(left[i]));
        env = size + (size > env ? attack : release) * (env - size);
        const double m = 1.0 / (2.0 * wear * env + 1.0), a = tone * (1.0 + 3.0 * wear) * m;
        if (i >= 768)
            sum += m * (1.0 - a * a / 8.0) * m * (1.0 - a * a / 8.0);
    }
    const double ratio =
        (test::rms(after.left, 768, 960) / level(plateau)) / (std::sqrt(sum / 192.0) / expected(plateau));
    EXPECT_NEAR(ratio, 1.0, 0.005);
}

// A tone through tape at wear 0.6 (no drop-outs): (1 + 0.25·wear)·tanh(x·(1 + 3·wear)·m)/
// (1 + 3·wear) with m = 1/(2·wear·env + 1), the follower settled on the tone, then the band and
// the loss of the moving cubic read at each harmonic, plus the hiss. The moving read also spreads each harmonic
// into sidebands, so the levels compared are the rms values.
TEST(CassetteFx, TapeLevelFollowsTheSaturator)
{
    const float wear = 0.6f;
    for (const double amplitude : { 0.01, 0.3, 1.0 })
    {
        CassetteFx fx;
        fx.prepare(fs);
        const std::size_t n = 48000;
        const auto in = test::sine(1000.0f, fs, n, static_cast<float>(amplitude));
        const auto out = run(fx, knobs(wear), in);
        // the follower on the tone: 10 ms up, 200 ms down, read at a cycle's start once settled
        double env = 0.0;
        const double attack = std::exp(-1.0 / (0.010 * fs)), release = std::exp(-1.0 / (0.200 * fs));
        for (std::size_t i = 0; i < n / 2; ++i)
        {
            const double level = std::fabs(double(in[i]));
            env = level + (level > env ? attack : release) * (env - level);
        }
        const double d = 1.0 + 3.0 * wear, m = 1.0 / (2.0 * wear * env + 1.0);
        double power = 0.0;
        for (int k = 1; k <= 15; k += 2)
        {
            std::complex<double> sum = 0.0;
            const int steps = 4096;
            for (int i = 0; i < steps; ++i)
            {
                const double ph = 2.0 * M_PI * (i + 0.5) / steps;
                sum += (1.0 + 0.25 * wear) * std::tanh(amplitude * std::sin(ph) * d * m) / d * std::polar(1.0, -k * ph);
            }
            const double c = 2.0 * std::abs(sum) / steps * tapeBandMag(wear, 1000.0 * k);
            power += 0.5 * c * c * cubicReadPower(1000.0 * k);
        }
        // the hiss's power taken off
        const double rms = test::rms(out.left, n / 2, n), hiss = expectedHissRms(wear);
        const double measured = std::sqrt(rms * rms - hiss * hiss);
        // measured within 2e-4 (the quietest tone, against the hiss) and 1.6e-5; 5e-4 allowed
        EXPECT_NEAR(measured / std::sqrt(power), 1.0, 5e-4) << amplitude;
    }
}

// The tape delay of worn tape moves with the wow (0.9 ms at 0.55 Hz), a slow drift and the
// flutter (80 µs at 7.8 Hz), all times the wear. Read back from the phase of a 1 kHz tone cycle by
// cycle over 20 s, the delay's spectrum peaks at the two sines' rates, with their depths.
TEST(CassetteFx, WowAndFlutterComeAtTheirRatesAndDepths)
{
    const float wear = 1.0f;
    const std::size_t cycles = 20000, n = 48 * cycles;
    CassetteFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(wear), test::sine(1000.0f, fs, n, 0.1f));
    std::vector<double> delay(cycles); // seconds, up to a constant
    std::complex<double> turn[48];
    for (int i = 0; i < 48; ++i)
        turn[i] = std::polar(1.0, -2.0 * M_PI * i / 48.0);
    double previous = 0.0, unwrapped = 0.0;
    for (std::size_t k = 0; k < cycles; ++k)
    {
        std::complex<double> z = 0.0;
        for (std::size_t i = 48 * k; i < 48 * k + 48; ++i)
            z += double(out.left[i]) * turn[i % 48];
        const double phase = std::arg(z);
        unwrapped += std::remainder(phase - previous, 2.0 * M_PI);
        previous = phase;
        delay[k] = -unwrapped / (2.0 * M_PI * 1000.0);
    }
    // the delay's amplitude at hz, under a Hann window (half its gain at the centre)
    std::vector<double> window(cycles);
    for (std::size_t k = 0; k < cycles; ++k)
        window[k] = 0.5 - 0.5 * std::cos(2.0 * M_PI * (k + 0.5) / cycles);
    const auto amplitudeAt = [&](double hz)
    {
        std::complex<double> sum = 0.0, rotation = 1.0;
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI * hz / 1000.0);
        for (std::size_t k = 0; k < cycles; ++k)
        {
            sum += window[k] * delay[k] * rotation;
            rotation *= step;
        }
        return 4.0 * std::abs(sum) / cycles;
    };
    struct Line
    {
        double hz, depth, depthTolerance; // seconds
    };
    // measured: the rates within 0.05 %, the flutter's depth within 0.003 %, the wow's 0.95 % low
    // (the drift's spectrum reaches down there); 0.2 %, 0.1 % and 2.5 % allowed
    for (const Line line : { Line { 7.8, 0.00008, 1e-3 }, Line { 0.55, 0.0009, 0.025 } })
    {
        double best = line.hz, bestAmplitude = amplitudeAt(best);
        for (const double step : { 0.01, 0.0005 }) // 1 % steps over ±10 %, then 0.05 % steps around
        {
            const double from = best * (1.0 - 20.0 * step);
            for (int i = 0; i <= 40; ++i)
            {
                const double a = amplitudeAt(from * (1.0 + i * step));
                if (a > bestAmplitude)
                {
                    best = from * (1.0 + i * step);
                    bestAmplitude = a;
                }
            }
        }
        EXPECT_NEAR(best / line.hz, 1.0, 2e-3) << line.hz;
        EXPECT_NEAR(amplitudeAt(best) / (line.depth * wear), 1.0, line.depthTolerance) << line.hz;
    }
}

TEST(CassetteFx, HissOfFreshTapeAt48kHzIsNearMinus92Point5DbRms)
{
    CassetteFx fx;
    fx.prepare(fs);
    const std::vector<float> zeros(2 * static_cast<std::size_t>(fs), 0.0f);
    const auto out = run(fx, knobs(0.0f), zeros, zeros);
    EXPECT_NEAR(test::toDb(test::rms(out.left, zeros.size() / 4)), -92.45, 0.3);
}

TEST(CassetteFx, BeforeItsFirstUpdateTheTapeIsAtHalfWear)
{
    // Constructed at wear 0.5: on silence only the hiss sounds, and its gain is
    // exactly the one an update to 0.5 computes.
    CassetteFx constructed, updated;
    constructed.prepare(fs);
    updated.prepare(fs);
    updated.update(knobs(0.5f));
    for (int i = 0; i < 4800; ++i)
    {
        float l1 = 0.0f, r1 = 0.0f, l2 = 0.0f, r2 = 0.0f;
        constructed.process(l1, r1);
        updated.process(l2, r2);
        ASSERT_EQ(l1, l2) << i;
        ASSERT_EQ(r1, r2) << i;
    }
}

TEST(CassetteFx, NoDropOutsUpToSixTenthsAndAtMostThreeTenthsAtFullWear)
{
    struct Case
    {
        float amount;
        double deepestDip; // least level relative to the loudest 10 ms
        double shallowestAllowed;
    };
    const std::size_t n = 20 * static_cast<std::size_t>(fs);
    const auto tone = test::sine(1000.0f, fs, n, 0.1f);
    for (const Case c : { Case { 0.0f, 0.995, 1.0 }, Case { 0.55f, 0.995, 1.0 }, Case { 0.6f, 0.995, 1.0 },
                          Case { 0.8f, 0.85, 0.99 }, Case { 1.0f, 0.7, 0.9 } })
    {
        CassetteFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(c.amount), tone, tone);
        const auto levels = windowRms(out.left, 4800, 960);
        const double loudest = *std::max_element(levels.begin(), levels.end());
        const double quietest = *std::min_element(levels.begin(), levels.end());
        EXPECT_GE(quietest / loudest, c.deepestDip - 0.003) << c.amount;
        EXPECT_LE(quietest / loudest, c.shallowestAllowed) << c.amount;
    }
}

// Above wear 0.6 the drop-out walk moves the same way whatever the wear, and a drop-out takes
// 3·(B − 0.75)·(wear − 0.6) off the tape, not off the hiss: the deepest dip of a tone at wear 0.7
// is a quarter of the one at full wear, and the hiss on silence at full wear does not dip.
TEST(CassetteFx, DropOutsDeepenWithWearAndLeaveTheHiss)
{
    const std::size_t n = 20 * static_cast<std::size_t>(fs);
    const auto tone = test::sine(1000.0f, fs, n, 0.1f);
    const auto deepestDip = [&](float wear)
    {
        CassetteFx fx;
        fx.prepare(fs);
        const auto levels = windowRms(run(fx, knobs(wear), tone, tone).left, 4800, 960);
        return 1.0 - *std::min_element(levels.begin(), levels.end()) / *std::max_element(levels.begin(), levels.end());
    };
    // measured 0.261: the windows' rms is not quite linear in the dip; 0.02 allowed
    EXPECT_NEAR(deepestDip(0.7f) / deepestDip(1.0f), 0.25, 0.02);

    CassetteFx fx;
    fx.prepare(fs);
    const std::vector<float> zeros(n, 0.0f);
    const auto hiss = windowRms(run(fx, knobs(1.0f), zeros, zeros).left, 4800, 4800);
    double mean = 0.0;
    for (const double h : hiss)
        mean += h / static_cast<double>(hiss.size());
    // 100 ms windows of hiss: measured at least 0.977 of their mean, while the tone dips by 20 %
    EXPECT_GT(*std::min_element(hiss.begin(), hiss.end()) / mean, 0.95);
}

TEST(CassetteFx, DropOutWalkStandsStillAtSixTenths)
{
    // Ten seconds at 0.6 and then full wear give the same drop-outs as full wear from
    // the start: the walk did not move in between.
    const std::size_t still = 10 * static_cast<std::size_t>(fs), n = 8 * static_cast<std::size_t>(fs);
    const auto tone = test::sine(1000.0f, fs, still + n, 0.1f);
    CassetteFx waited, direct;
    waited.prepare(fs);
    direct.prepare(fs);
    std::vector<float> first(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(still));
    std::vector<float> second(tone.begin() + static_cast<std::ptrdiff_t>(still), tone.end());
    run(waited, knobs(0.6f), first, first);
    const auto late = run(waited, knobs(1.0f), second, second);
    const auto early = run(direct, knobs(1.0f), second, second);
    const auto lateLevels = windowRms(late.left, 4800, 480), earlyLevels = windowRms(early.left, 4800, 480);
    double worst = 0.0, deepest = 1.0;
    for (std::size_t i = 0; i < lateLevels.size(); ++i)
    {
        worst = std::max(worst, std::fabs(test::toDb(lateLevels[i] / earlyLevels[i])));
        deepest = std::min(deepest, earlyLevels[i] / earlyLevels[0]);
    }
    EXPECT_LT(worst, 0.05);
    EXPECT_LT(deepest, 0.95); // there were drop-outs to compare
}

// A drop-out takes 3·(B − 0.75)·(wear − 0.6) off the tape while its walk B, at 1.7 Hz from the
// first sample, is above 0.75: read cycle by cycle from a steady 1 kHz tone (its level is the
// tape's at rest elsewhere), B comes back the same at every wear and rests at the walk's targets.
// Measured: the readings at wear 0.7 and 1 within 0.016 of each other (the wow's pitch changes
// move a cycle's level by 0.2 %, and 1 − g at 0.7 is a third of that at 1), the slope at the
// target within 0.8 % of the walk's steepest, the one target above 0.8 in these 6 s at 0.9219
// (a drop-out 3 % deeper or shallower moves it by 0.005).
TEST(CassetteFx, DropOutsFollowTheirWalkAboveThreeQuarters)
{
    const float rate = 16000.0f; // the walk runs in seconds: a third of the samples
    const std::size_t cycle = 16, n = 6 * static_cast<std::size_t>(rate), settled = 100;
    const double centre = 0.5 * static_cast<double>(cycle) - 0.5, period = rate / 1.7;
    const auto tone = test::sine(1000.0f, rate, n, 0.3f);
    std::vector<std::vector<double>> readings;
    for (const float wear : { 1.0f, 0.7f })
    {
        CassetteFx fx;
        fx.prepare(rate);
        // the lighter wear over the first half only
        const std::vector<float> in(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(wear < 1.0f ? n / 2 : n));
        const auto z = test::cyclePhasors(run(fx, knobs(wear), in, in).left, cycle);
        double top = 0.0;
        for (std::size_t k = settled; k < z.size(); ++k)
            top = std::max(top, std::abs(z[k]));
        std::vector<double> walk(n / cycle, NAN); // NaN where no drop-out shows
        for (std::size_t k = settled; k < z.size(); ++k)
        {
            const double g = std::abs(z[k]) / top;
            if (g < 0.995)
                walk[k] = 0.75 + (1.0 - g) / (3.0 * (wear - 0.6));
        }
        readings.push_back(walk);
    }
    double worst = 0.0;
    int both = 0;
    for (std::size_t k = 0; k < readings[0].size(); ++k)
        if (readings[0][k] > 0.77 && readings[1][k] > 0.77) // away from the edges' hiss
        {
            worst = std::max(worst, std::fabs(readings[0][k] - readings[1][k]));
            ++both;
        }
    EXPECT_GT(both, 200);
    EXPECT_LT(worst, 0.03);
    // at the targets above 0.8 (their slopes fitted over 20 ms either way, all inside the drop-out)
    double highest = 0.0, steepest = 0.0;
    int targets = 0;
    for (double at = period - 1.0; at + 320.0 < static_cast<double>(n); at += period)
    {
        const test::Rest r = test::restAt(readings[0], cycle, centre, at, 320.0);
        if (!r.whole || r.value < 0.8)
            continue;
        ++targets;
        highest = std::max(highest, r.value);
        steepest = std::max(steepest, std::fabs(r.slope));
    }
    EXPECT_GE(targets, 1);
    EXPECT_LT(steepest, 0.02 * M_PI / period);
    EXPECT_NEAR(highest, 0.9219, 0.004);
}

class CassetteDrive : public ::testing::TestWithParam<float>
{
};

TEST_P(CassetteDrive, LoudInputLowersTheDrive)
{
    // A steady 1.0 on the left holds the level follower at 1: the small tone on the
    // right then sees the drive factor 1/(2·amount + 1), a third at full wear.
    const float amount = GetParam();
    const std::size_t n = 3 * static_cast<std::size_t>(fs);
    const auto tone = test::sine(1000.0f, fs, n, 0.02f); // well above the hiss of full wear
    auto levelWith = [&](float other)
    {
        CassetteFx fx;
        fx.prepare(fs);
        const auto out = run(fx, knobs(amount), std::vector<float>(n, other), tone);
        const auto levels = windowRms(out.right, n / 3, 480);
        return *std::max_element(levels.begin(), levels.end()); // drop-outs only lower it
    };
    const double ratio = levelWith(1.0f) / levelWith(0.0f);
    const double smallEnv = 0.02 * 2.0 * amount + 1.0; // the tone alone barely drives the follower
    EXPECT_NEAR(ratio, smallEnv / (2.0 * amount + 1.0), 0.01);
}

INSTANTIATE_TEST_SUITE_P(Amounts, CassetteDrive, ::testing::Values(0.3f, 0.6f, 1.0f));

// ---------------------------------------------------------------- BrokenFx

namespace
{
// At amount 0 the sag stage of Broken adds exactly 0.003·fs − 1 samples to a tape
// at wear 0.55 while no sag runs, and that tape is a Cassette at 0.55 with the same
// generators: Broken against a delayed Cassette is a null test that reveals the sags.
constexpr std::size_t sagStageDelay = 143;

struct BrokenAndReference
{
    BrokenFx broken;
    CassetteFx cassette;

    BrokenAndReference()
    {
        broken.prepare(fs);
        cassette.prepare(fs);
    }
    void reset()
    {
        broken.reset();
        cassette.reset();
    }
    // Broken output and the reference delayed by the sag stage.
    std::pair<std::vector<float>, std::vector<float>> run(const std::vector<float>& in)
    {
        auto b = test::run(broken, knobs(0.0f), in);
        auto c = test::run(cassette, knobs(0.55f), in);
        std::vector<float> delayed(in.size(), 0.0f);
        std::copy(c.left.begin(), c.left.end() - sagStageDelay, delayed.begin() + sagStageDelay);
        return { b.left, delayed };
    }
};

std::size_t firstDifference(const std::vector<float>& a, const std::vector<float>& b, std::size_t from)
{
    for (std::size_t i = from; i < a.size(); ++i)
        if (std::fabs(a[i] - b[i]) > 1e-4f)
            return i;
    return a.size();
}

// Delay in samples of 'out' behind 'reference' around sample 'at', by least squares
// over lags from minLag to maxLag.
double lagAt(const std::vector<float>& out, const std::vector<float>& reference, std::size_t at, long maxLag,
             long minLag = 0)
{
    const std::size_t window = 128;
    double best = 1e30;
    long bestLag = 0;
    for (long lag = minLag; lag <= maxLag; ++lag)
    {
        double err = 0.0;
        for (std::size_t i = at; i < at + window; ++i)
        {
            const double d = double(out[i]) - reference[static_cast<std::size_t>(static_cast<long>(i) - lag)];
            err += d * d;
        }
        if (err < best)
        {
            best = err;
            bestLag = lag;
        }
    }
    return static_cast<double>(bestLag);
}
} // namespace

TEST(BrokenFx, FirstSagAfterPrepareAndAfterResetComesOneSecondLater)
{
    BrokenAndReference fx;
    const std::size_t second = static_cast<std::size_t>(fs);
    const auto in = noise(3 * second + second / 3, noiseSeed, 0.3f);
    // from prepare
    auto [broken, reference] = fx.run(in);
    // one second counted down in steps of 1/fs in single precision: within a millisecond
    const std::size_t first = firstDifference(broken, reference, 0);
    EXPECT_NEAR(static_cast<double>(first), static_cast<double>(second), 48.0);
    // sags came and went; now reset in the middle of it all
    fx.reset();
    auto [after, afterReference] = fx.run(std::vector<float>(in.begin(), in.begin() + 2 * second));
    const std::size_t again = firstDifference(after, afterReference, 0);
    EXPECT_NEAR(static_cast<double>(again), static_cast<double>(second), 48.0);
}

TEST(BrokenFx, SagsBendThePitchDownAndBack)
{
    // The extra delay dives to nearly the sag depth (6 ms at amount 0) within tens of
    // milliseconds, the pitch falling, then recovers with the 180 ms envelope.
    BrokenAndReference fx;
    const std::size_t second = static_cast<std::size_t>(fs);
    const auto in = noise(3 * second, noiseSeed, 0.3f);
    const auto runs = fx.run(in);
    const std::vector<float>& broken = runs.first;
    const std::vector<float>& reference = runs.second;
    const std::size_t sagStart = firstDifference(broken, reference, 0);
    ASSERT_LT(sagStart, in.size());
    const double depth = 0.006 * fs;
    const long maxLag = static_cast<long>(depth) + 40;
    auto extraAt = [&](double seconds)
    {
        const auto at = static_cast<std::size_t>(static_cast<double>(sagStart) + seconds * fs);
        return lagAt(broken, reference, at, maxLag);
    };
    EXPECT_EQ(extraAt(-0.01), 0.0);
    // the dive: deeper and deeper for the first tens of milliseconds
    EXPECT_GT(extraAt(0.005), 0.3 * depth);
    EXPECT_GT(extraAt(0.02), 0.8 * depth);
    EXPECT_LE(extraAt(0.02), depth + 1.0);
    // and back: the extra delay follows the decaying envelope towards nothing, until
    // the next sag (0.45 s at the earliest)
    double previous = extraAt(0.04);
    for (double t = 0.08; t < 0.44; t += 0.04)
    {
        const double now = extraAt(t);
        EXPECT_LE(now, previous + 1.0) << t;
        previous = now;
    }
    EXPECT_LT(extraAt(0.43), 0.15 * depth);
}

class BrokenSagTiming : public ::testing::TestWithParam<float>
{
};

TEST_P(BrokenSagTiming, SagsComeAtUniformlyRandomIntervals)
{
    // (2.4 − 1.6·amount)·u + 0.45 s apart: 0.45..2.85 s at amount 0, 0.45..2.45 s at
    // 0.25. Broken against the tape alone (Cassette at the same wear, delayed by the
    // sag stage) gives the extra delay; each sag starts with a steep dive of it. (The
    // deeper sags of higher amounts bend the delay too fast for this lag estimate.)
    const float amount = GetParam();
    BrokenFx broken;
    CassetteFx cassette;
    broken.prepare(fs);
    cassette.prepare(fs);
    const std::size_t n = 24 * static_cast<std::size_t>(fs);
    const auto in = noise(n, noiseSeed, 0.3f);
    const auto b = run(broken, knobs(amount), in);
    const auto c = run(cassette, knobs(0.55f + 0.45f * amount), in);
    std::vector<float> reference(n, 0.0f);
    std::copy(c.left.begin(), c.left.end() - sagStageDelay, reference.begin() + sagStageDelay);

    // the pitch wobble moves the delay by up to 0.7 ms either way
    const double depth = (0.006 + 0.03 * amount) * fs;
    const long wobble = static_cast<long>(0.0007 * amount * fs) + 2;
    const long maxLag = static_cast<long>(depth) + wobble;
    std::vector<double> starts;
    double previous = 0.0;
    for (std::size_t at = static_cast<std::size_t>(maxLag); at + 200 < n; at += 240)
    {
        const double lag = lagAt(b.left, reference, at, maxLag, -wobble);
        const double t = static_cast<double>(at) / fs;
        // a dive lasts a few windows: one start per dive
        if (lag > previous + 0.25 * depth && (starts.empty() || t - starts.back() > 0.2))
            starts.push_back(t);
        previous = lag;
    }
    const double longest = 2.4 - 1.6 * amount + 0.45;
    ASSERT_GT(starts.size(), static_cast<std::size_t>(24.0 / longest));
    EXPECT_NEAR(starts[0], 1.0, 0.011);
    double sum = 0.0, shortestGap = 1e9, longestGap = 0.0;
    for (std::size_t i = 1; i < starts.size(); ++i)
    {
        const double gap = starts[i] - starts[i - 1];
        EXPECT_GE(gap, 0.45 - 0.011) << i;
        EXPECT_LE(gap, longest + 0.011) << i;
        sum += gap;
        shortestGap = std::min(shortestGap, gap);
        longestGap = std::max(longestGap, gap);
    }
    // uniform: the gaps spread over the range, their mean near its middle
    const double range = longest - 0.45;
    EXPECT_NEAR(sum / double(starts.size() - 1), 0.45 + range / 2.0, 0.25 * range);
    EXPECT_LT(shortestGap, 0.45 + 0.3 * range);
    EXPECT_GT(longestGap, 0.45 + 0.7 * range);
}

INSTANTIATE_TEST_SUITE_P(Amounts, BrokenSagTiming, ::testing::Values(0.0f, 0.25f));

// At amount 0 the sag stage only delays the tape (no wobble, no tremble), so Broken against the
// tape alone gives the sag's extra delay exactly. The first sag starts when the countdown of one
// second, stepped by 1/fs in single precision, reaches 0; its envelope decays with 180 ms, the
// delay chases 6 ms times it at 0.004 a sample going down (its growth held to 0.5 s a second, the
// limit opening over 5 ms) and at 0.0006 a sample coming back. The extra delay, measured by least
// squares over 16 samples of a few tones, against that chase followed sample by sample; and the
// next sag's dive starting slowly again.
TEST(BrokenFx, SagDelayDivesAndRecoversAlongItsEnvelope)
{
    std::size_t start = 0;
    for (float countdown = 1.0f; countdown > 0.0f; ++start)
        countdown -= 1.0f / fs;
    --start;                                                             // the sample on which it reached 0
    std::vector<double> extra(static_cast<std::size_t>(0.45 * fs), 0.0); // samples, from the start
    double envelope = 1.0, depth = 0.0, limit = 0.0;
    const double decay = std::exp(-1.0 / (0.18 * fs)), limitMax = 0.5 / fs, limitStep = limitMax / (0.005 * fs);
    for (double& e : extra)
    {
        envelope *= decay;
        const double target = 0.006 * envelope;
        if (target > depth)
        {
            limit = std::min(limit + limitStep, limitMax);
            depth += std::min((target - depth) * 0.004, limit);
        }
        else
            depth += (target - depth) * 0.0006;
        e = depth * fs;
    }

    const std::size_t n = start + 3 * static_cast<std::size_t>(fs);
    std::vector<float> in(n, 0.0f);
    for (const double hz : { 310.0, 730.0, 1130.0, 1870.0 })
        for (std::size_t i = 0; i < n; ++i)
            in[i] += static_cast<float>(0.1 * std::sin(2.0 * M_PI * hz * static_cast<double>(i) / fs + hz));
    BrokenAndReference fx;
    const auto runs = fx.run(in);
    const std::vector<float>& broken = runs.first;
    const std::vector<float>& reference = runs.second;
    const auto measuredAt = [&](std::size_t at, double near)
    {
        const auto err = [&](double lag)
        {
            double sum = 0.0;
            for (std::size_t i = at - 8; i < at + 8; ++i)
            {
                const double pos = static_cast<double>(i) - lag;
                const auto j = static_cast<std::size_t>(std::floor(pos));
                const double f = pos - std::floor(pos);
                const double d = broken[i] - (reference[j] + f * (reference[j + 1] - reference[j]));
                sum += d * d;
            }
            return sum;
        };
        // the best whole lag near the expected one, then a parabola through its neighbours
        const double guess = std::round(near);
        double best = guess;
        for (double lag = guess - 20.0; lag <= guess + 20.0; lag += 1.0)
            if (err(lag) < err(best))
                best = lag;
        const double a = err(best - 1.0), b = err(best), c = err(best + 1.0);
        return best + 0.5 * (a - c) / (a - 2.0 * b + c);
    };
    for (const double ms : { 3.0, 8.0, 15.0, 30.0, 60.0, 120.0, 240.0, 400.0 })
    {
        const std::size_t at = start + static_cast<std::size_t>(ms * 1e-3 * fs);
        double mean = 0.0;
        for (std::size_t i = at - 8; i < at + 8; ++i)
            mean += extra[i - start] / 16.0;
        // measured within 0.56 samples while it dives half a sample a sample, 0.06 after; 1.5 and
        // 0.2 samples allowed
        EXPECT_NEAR(measuredAt(at, extra[at - start]), mean, ms < 20.0 ? 1.5 : 0.2) << ms;
    }

    // the next sag, 0.45 to 2.85 s later, opens its limit again: within 2 ms of the first rise of
    // the extra delay it has grown by 18 samples, measured; with the limit left open, 53
    double previous = measuredAt(start + extra.size(), extra.back());
    for (std::size_t at = start + extra.size() + 24; at + 200 < n; at += 24)
    {
        const double now = measuredAt(at, previous);
        if (now > previous + 0.25)
        {
            double later = now; // followed in steps of 24 samples, each search near the last
            for (std::size_t step = 1; step <= 4; ++step)
                later = measuredAt(at + 24 * step, later);
            EXPECT_LT(later - previous, 30.0);
            return;
        }
        previous = now;
    }
    ADD_FAILURE() << "no second sag";
}

// At full amount a sag chases (0.006 + 0.03)·e s, e its 180 ms envelope, at 0.004 a sample going
// down (held to 0.5 s a second, the limit opening over 5 ms) and 0.0006 coming back: the chase
// followed sample by sample here. Broken against the tape (Cassette at full wear, delayed by the
// sag stage) gives the sag's extra delay plus the wobble; a second Broken reset 0.9 s in (its sag a
// second later), against a tape reset alongside, gives the same wobble alone (the walks run on
// across a reset). Lags by least squares over 128 samples, whole ones: measured within 3.7 samples
// of the chase's mean over them (the delay moves by up to 13 samples meanwhile) around the sag's
// deepest, 8 allowed, where 2 ms less depth is 40 to 60 samples.
TEST(BrokenFx, SagDepthGrowsWithTheAmount)
{
    std::size_t start = 0;
    for (float countdown = 1.0f; countdown > 0.0f; ++start)
        countdown -= 1.0f / fs;
    --start;                                                            // the sample on which it reached 0
    std::vector<double> extra(static_cast<std::size_t>(0.2 * fs), 0.0); // samples, from the start
    double envelope = 1.0, depth = 0.0, limit = 0.0;
    const double decay = std::exp(-1.0 / (0.18 * fs)), limitMax = 0.5 / fs, limitStep = limitMax / (0.005 * fs);
    for (double& e : extra)
    {
        envelope *= decay;
        const double target = 0.036 * envelope;
        if (target > depth)
        {
            limit = std::min(limit + limitStep, limitMax);
            depth += std::min((target - depth) * 0.004, limit);
        }
        else
            depth += (target - depth) * 0.0006;
        e = depth * fs;
    }
    const std::size_t n = start + extra.size(), resetAt = static_cast<std::size_t>(0.9 * fs);
    const auto in = noise(n, noiseSeed, 0.3f);
    const std::vector<float> first(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(resetAt));
    const std::vector<float> rest(in.begin() + static_cast<std::ptrdiff_t>(resetAt), in.end());
    // Broken and the tape delayed by the sag stage, the pair reset 0.9 s in or not
    const auto pair = [&](bool reset)
    {
        BrokenFx broken;
        CassetteFx cassette;
        broken.prepare(fs);
        cassette.prepare(fs);
        auto b = run(broken, knobs(1.0f), reset ? first : in);
        auto c = run(cassette, knobs(1.0f), reset ? first : in);
        if (reset)
        {
            broken.reset();
            cassette.reset();
            const auto b2 = run(broken, knobs(1.0f), rest), c2 = run(cassette, knobs(1.0f), rest);
            b.left.insert(b.left.end(), b2.left.begin(), b2.left.end());
            c.left.insert(c.left.end(), c2.left.begin(), c2.left.end());
        }
        std::vector<float> delayed(n, 0.0f);
        std::copy(c.left.begin(), c.left.end() - sagStageDelay, delayed.begin() + sagStageDelay);
        return std::make_pair(b.left, delayed);
    };
    const auto [sagging, tape] = pair(false);
    const auto [steady, steadyTape] = pair(true);
    const long wobble = static_cast<long>(0.0007 * fs) + 2;
    for (const double ms : { 60.0, 90.0, 120.0, 150.0 })
    {
        const auto at = start + static_cast<std::size_t>(ms * 1e-3 * fs);
        double expected = 0.0; // over the 128 samples that lagAt compares
        for (std::size_t i = at; i < at + 128; ++i)
            expected += extra[i - start] / 128.0;
        const auto near = static_cast<long>(expected);
        const double measured =
            lagAt(sagging, tape, at, near + wobble, near - wobble) - lagAt(steady, steadyTape, at, wobble, -wobble);
        EXPECT_NEAR(measured, expected, 8.0) << ms;
    }
}

// At full amount sags come (2.4 − 1.6)·u + 0.45 s apart, 0.45 to 1.25 s for a uniform u, the
// first a second after the start; each begins with a dive of its delay held to 0.5 s a second
// (the limit opening over 5 ms), which takes a tone down by nearly an octave at once. A sag's
// start is dated by the first cycle of a 1 kHz tone longer than 1.5 ms (measured 4 ms after the
// start, every time): the gaps lie within the range and spread over it. Measured over 11.5 s:
// 13 gaps, the shortest 0.547 s, the longest 1.240 s (10 % more spread puts the longest at 1.34).
TEST(BrokenFx, SagsAtFullAmountComeAtMostOnePointTwoFiveSecondsApart)
{
    const float rate = 16000.0f; // the sags' timing runs in seconds: a third of the samples
    const std::size_t n = 23 * static_cast<std::size_t>(rate) / 2;
    BrokenFx fx;
    fx.prepare(rate);
    const auto out = run(fx, knobs(1.0f), test::sine(1000.0f, rate, n, 0.3f)).left;
    std::vector<double> starts; // seconds
    double last = -1.0;
    for (std::size_t i = 1; i < n; ++i)
        if (out[i - 1] < 0.0f && out[i] >= 0.0f)
        {
            const double at = (static_cast<double>(i) - out[i] / (out[i] - out[i - 1])) / rate;
            if (last >= 0.0 && at - last > 1.5e-3 && (starts.empty() || at - starts.back() > 0.3))
                starts.push_back(at);
            last = at;
        }
    ASSERT_GE(starts.size(), 13u);
    EXPECT_NEAR(starts[0], 1.0 + 0.004, 0.002);
    double shortest = 1e9, longest = 0.0;
    for (std::size_t k = 1; k < starts.size(); ++k)
    {
        const double gap = starts[k] - starts[k - 1];
        EXPECT_GE(gap, 0.45 - 0.002) << k;
        EXPECT_LE(gap, 1.25 + 0.002) << k;
        shortest = std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    EXPECT_LT(shortest, 0.6);
    EXPECT_GT(longest, 1.2);
}

// Each channel keeps its own sag line: a signal on the left leaves the right with its hiss alone.
TEST(BrokenFx, ChannelsKeepTheirOwnSagLines)
{
    BrokenFx fx;
    fx.prepare(fs);
    const std::size_t n = 48000;
    const auto out = run(fx, knobs(0.5f), noise(n, noiseSeed, 0.5f), std::vector<float>(n, 0.0f));
    // the tape at wear 0.775: hiss -63.9 dB, its rms 8.5 dB lower; the sag stage's tremble only lowers it
    EXPECT_LT(test::rms(out.right, n / 4), 1.1 * expectedHissRms(0.775));
    EXPECT_GT(test::rms(out.left, n / 4), 0.05);
}

TEST(BrokenFx, SilencePassesTheHissThroughTheSagStage)
{
    BrokenFx fx;
    fx.prepare(fs);
    const std::vector<float> zeros(2 * static_cast<std::size_t>(fs), 0.0f);
    const auto out = run(fx, knobs(0.0f), zeros, zeros);
    // the tape at wear 0.55: -69.7 dB hiss gain; the sag stage only delays and resamples it
    EXPECT_NEAR(test::toDb(test::rms(out.left, zeros.size() / 4)), test::toDb(expectedHissRms(0.55)), 1.0);
}

// Between sags Broken is the tape followed by a 3 ms delay that wobbles by 0.7·amount ms with a
// walk at 5 Hz, and a gain 1 − 0.45·amount·|w| that trembles with a walk at 6 Hz; each walk a
// raised cosine between random targets in [−1, 1), resting at each target, the first target
// reached one walk period after the first sample. A reset every 0.9 s keeps the sags away (the first
// comes a second after it) and leaves the walks running; a Cassette at the same wear, reset
// alongside, is the tape. Cycle by cycle of a 1 kHz tone: Broken's delay less the tape's at the
// moment Broken reads it gives the wobble, their levels the tremble. Measured: slopes at the
// targets within 0.7 % of the wobble's steepest and 6 % of the tremble's (its level is disturbed
// where the wobble bends the pitch fast), halfway values within 0.003 and 0.014 of the targets'
// mean; the largest of 40 wobble targets 0.996 and of 50 tremble targets 0.964 of the depth; the
// tremble targets' mean 0.523 (uniform in [0, 1): 0.5 within 0.06 for 50).
TEST(BrokenFx, WobbleAndTrembleGlideBetweenTheirWalksTargets)
{
    const float amount = 0.8f, rate = 16000.0f; // the walks run in seconds: a third of the samples
    const std::size_t cycle = 16, segment = 14400, settle = 480, segments = 10;
    const std::size_t n = segment * segments;
    const auto tone = test::sine(1000.0f, rate, n, 0.5f); // the hiss far below
    BrokenFx broken;
    CassetteFx cassette;
    broken.prepare(rate);
    cassette.prepare(rate);
    std::vector<float> b(n), c(n);
    for (std::size_t s = 0; s < segments; ++s)
    {
        broken.reset();
        cassette.reset();
        const std::vector<float> in(tone.begin() + static_cast<std::ptrdiff_t>(s * segment),
                                    tone.begin() + static_cast<std::ptrdiff_t>((s + 1) * segment));
        const auto ob = run(broken, knobs(amount), in), oc = run(cassette, knobs(0.55f + 0.45f * amount), in);
        std::copy(ob.left.begin(), ob.left.end(), b.begin() + static_cast<std::ptrdiff_t>(s * segment));
        std::copy(oc.left.begin(), oc.left.end(), c.begin() + static_cast<std::ptrdiff_t>(s * segment));
    }
    const double rest = 0.003 * rate - 1.0; // the sag line's read at rest, samples
    // delay tracks in samples, unwrapped over the cycles heard (NaN while a reset settles)
    const double w = 2.0 * M_PI / static_cast<double>(cycle);
    const auto zb = test::cyclePhasors(b, cycle), zc = test::cyclePhasors(c, cycle);
    const std::size_t cycles = zb.size();
    std::vector<double> tb(cycles, NAN), tc(cycles, NAN), level(cycles, NAN);
    double lastB = NAN, lastC = NAN;
    for (std::size_t k = 0; k < cycles; ++k)
    {
        if ((k * cycle) % segment < settle)
            continue;
        double db = -std::arg(zb[k]) / w, dc = -std::arg(zc[k]) / w;
        if (std::isnan(lastC))
        {
            lastC = dc;
            lastB = dc + rest; // at first the wobble's walk is still near 0
        }
        dc += cycle * std::round((lastC - dc) / cycle);
        db += cycle * std::round((lastB - db) / cycle);
        tb[k] = lastB = db;
        tc[k] = lastC = dc;
    }
    // the tape's delay and level at sample t, between its cycles' centres
    const double centre = 0.5 * static_cast<double>(cycle) - 0.5;
    const auto tapeAt = [&](double t, bool wantLevel) -> double
    {
        const double u = (t - centre) / static_cast<double>(cycle);
        if (!(u >= 0.0)) // before the first centre, or no time at all (NaN): not cast to an index
            return NAN;
        const auto k = static_cast<std::size_t>(std::floor(u));
        if (k + 1 >= cycles || std::isnan(tc[k] + tc[k + 1]))
            return NAN;
        const double f = u - static_cast<double>(k);
        return wantLevel ? (1.0 - f) * std::abs(zc[k]) + f * std::abs(zc[k + 1]) : (1.0 - f) * tc[k] + f * tc[k + 1];
    };
    std::vector<double> wobble(cycles, NAN), tremble(cycles, NAN);
    const double wobbleDepth = 0.0007 * amount * rate, trembleDepth = 0.45 * amount;
    for (std::size_t k = 0; k < cycles; ++k)
    {
        if (std::isnan(tb[k]))
            continue;
        const double t = static_cast<double>(k * cycle) + centre;
        double d = tb[k] - tc[k];
        for (int i = 0; i < 3; ++i) // Broken plays the tape as it was d samples ago
            d = tb[k] - tapeAt(t - d, false);
        wobble[k] = (d - rest) / wobbleDepth;
        tremble[k] = (1.0 - std::abs(zb[k]) / tapeAt(t - d, true)) / trembleDepth;
    }
    struct Walk
    {
        const char* name;
        const std::vector<double>& track;
        double hz, largest;
        bool magnitude;         // |w|: its targets uniform in [0, 1)
        double slope, midpoint; // allowed: of the steepest slope, and off the targets' mean
    };
    for (const Walk& walk : { Walk { "wobble", wobble, 5.0, 0.99, false, 0.02, 0.01 },
                              Walk { "tremble", tremble, 6.0, 0.955, true, 0.15, 0.04 } })
    {
        const double period = rate / walk.hz;
        const auto fit = test::fitWalk(walk.track, cycle, centre, period - 1.0, period, 0.002, 240.0, walk.magnitude);
        EXPECT_NEAR(fit.period / period, 1.0, 5e-4) << walk.name;
        EXPECT_LT(fit.worstSlope, walk.slope * M_PI / period) << walk.name; // the steepest: π/period per sample
        EXPECT_LT(fit.worstMidpoint, walk.midpoint) << walk.name;
        double largest = 0.0, sum = 0.0;
        int known = 0;
        for (const double target : fit.targets)
            if (!std::isnan(target))
            {
                largest = std::max(largest, std::fabs(target));
                sum += target;
                ++known;
            }
        EXPECT_GE(known, 40) << walk.name;
        EXPECT_LT(largest, 1.003) << walk.name;
        EXPECT_GT(largest, walk.largest) << walk.name;
        if (walk.magnitude)
        {
            EXPECT_NEAR(sum / known, 0.5, 0.06);
        }
    }
}

// ---------------------------------------------------------------- both

namespace
{
std::unique_ptr<Fx> makeTape(int which)
{
    if (which == 0)
        return std::make_unique<CassetteFx>();
    return std::make_unique<BrokenFx>();
}
} // namespace

class TapeReset : public ::testing::TestWithParam<int>
{
};

TEST_P(TapeReset, ClearsTheTapeButNotTheGenerators)
{
    const std::vector<float> zeros(96000, 0.0f);
    auto fx = makeTape(GetParam());
    auto fresh = makeTape(GetParam());
    fx->prepare(fs);
    fresh->prepare(fs);
    const auto first = run(*fx, knobs(0.7f), zeros, zeros);
    EXPECT_EQ(run(*fresh, knobs(0.7f), zeros, zeros).left, first.left); // deterministic

    // a loud passage, then reset: only the hiss remains, and it is a new stretch of it
    run(*fx, knobs(0.7f), noise(24000, noiseSeed, 1.0f));
    fx->reset();
    const auto second = run(*fx, knobs(0.7f), zeros, zeros);
    const double hissCeiling = std::pow(10.0, (26.0 * 0.7 - 84.0) * 0.05) * 1.5;
    EXPECT_LT(test::peak(second.left), hissCeiling);
    EXPECT_NE(second.left, first.left);
    EXPECT_NEAR(test::toDb(test::rms(second.left, 24000)), test::toDb(test::rms(first.left, 24000)), 2.0);
}

INSTANTIATE_TEST_SUITE_P(Effects, TapeReset, ::testing::Values(0, 1));

TEST(BrokenFx, TwoResetsDoNotRepeatTheSags)
{
    // the second sag after each reset comes after a random wait that differs
    std::vector<std::size_t> secondSags;
    BrokenAndReference fx;
    const std::size_t second = static_cast<std::size_t>(fs);
    const auto in = noise(4 * second, noiseSeed, 0.3f);
    for (int round = 0; round < 2; ++round)
    {
        fx.reset();
        auto [broken, reference] = fx.run(in);
        const std::size_t first = firstDifference(broken, reference, 0);
        ASSERT_LT(first, second + 48);
        // the extra delay of the first sag; a jump up of it marks the next sag
        const long maxLag = 330;
        double previous = 1e9;
        std::size_t next = in.size();
        for (std::size_t at = first + second / 5; at + 200 < in.size(); at += 240)
        {
            const double extra = lagAt(broken, reference, at, maxLag);
            if (extra > previous + 20.0)
            {
                next = at;
                break;
            }
            previous = extra;
        }
        ASSERT_LT(next, in.size()) << round;
        secondSags.push_back(next);
    }
    EXPECT_GT(std::abs(static_cast<long>(secondSags[0]) - static_cast<long>(secondSags[1])), 480L);
}

TEST_P(TapeReset, ProcessingBeforePrepareStaysInBounds)
{
    // constructed for 48 kHz: a host that runs the effect before preparing it gets sound
    auto fx = makeTape(GetParam());
    const auto out = run(*fx, knobs(0.5f), noise(48000, noiseSeed, 1.0f));
    EXPECT_TRUE(test::allFinite(out.left));
    EXPECT_LT(test::peak(out.left), 2.6);
    EXPECT_GT(test::rms(out.left), 0.01);
}

} // namespace ortl

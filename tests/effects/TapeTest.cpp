#include "effects/Tape.h"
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

TEST(BrokenFx, SilencePassesTheHissThroughTheSagStage)
{
    BrokenFx fx;
    fx.prepare(fs);
    const std::vector<float> zeros(2 * static_cast<std::size_t>(fs), 0.0f);
    const auto out = run(fx, knobs(0.0f), zeros, zeros);
    // the tape at wear 0.55: -69.7 dB hiss gain; the sag stage only delays and resamples it
    EXPECT_NEAR(test::toDb(test::rms(out.left, zeros.size() / 4)), test::toDb(expectedHissRms(0.55)), 1.0);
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

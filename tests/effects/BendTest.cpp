// Doubler glides and Broken sags bend the pitch instead of jumping: the delay reads move by a bounded
// amount per sample, the glides and sags come when and where their generators, written out here, put them, and a
// sag takes the same time at every rate.
#include "effects/Movement.h"
#include "effects/Tape.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace ortl
{
namespace
{

// The 32-bit xorshift, written out: x ^= x << 13; x ^= x >> 17; x ^= x << 5; uniform
// output (x >> 8)·2^-24.
struct WrittenRng
{
    std::uint32_t x;
    float uniform()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return static_cast<float>(x >> 8) * (1.0f / 16777216.0f);
    }
};

// ---------------------------------------------------------------- Doubler

struct Glide
{
    std::size_t at; // sample
    int sign;       // +1: the left copy moves back, the right one forward
};

// Where glides start: one uniform draw per sample; a start when 2.5·drift/fs > u, its
// direction from the next draw.
std::vector<Glide> expectedGlides(float drift, float fs, std::size_t n)
{
    WrittenRng rng { 0x81AF14C2u };
    std::vector<Glide> starts;
    for (std::size_t i = 0; i < n; ++i)
        if (2.5f * drift / fs > rng.uniform())
            starts.push_back({ i, 2.0f * rng.uniform() - 1.0f > 0.0f ? 1 : -1 });
    return starts;
}

// Read positions of the two delayed copies, in samples behind the input, measured with a sawtooth
// of period P: at amount 1 the output is 0.75·x + 0.9·x(n − d), so d = (n mod P) − P·(y − 0.75·x)/0.9
// wherever n − d lies in the same tooth. NaN where it does not.
struct Reads
{
    std::vector<double> left, right;
};

Reads doublerReads(float fs, float drift, double seconds)
{
    const std::size_t n = test::samples(seconds, fs);
    const std::size_t period = test::samples(0.5, fs), settle = test::samples(0.1, fs);
    std::vector<float> saw(n);
    for (std::size_t i = 0; i < n; ++i)
        saw[i] = static_cast<float>(i % period) / static_cast<float>(period);
    DoublerFx fx;
    const FxParams p = test::knobs(0.35f, 1.0f, drift);
    test::start(fx, fs, p);
    const test::Stereo y = test::run(fx, p, saw);
    Reads reads { std::vector<double>(n, NAN), std::vector<double>(n, NAN) };
    for (std::size_t i = 0; i < n; ++i)
        if (i % period >= settle)
        {
            const double tooth = static_cast<double>(i % period);
            reads.left[i] = tooth - period * (y.left[i] - 0.75 * saw[i]) / 0.9;
            reads.right[i] = tooth - period * (y.right[i] - 0.75 * saw[i]) / 0.9;
        }
    return reads;
}

double largestStep(const std::vector<double>& d)
{
    double worst = 0.0;
    for (std::size_t i = 1; i < d.size(); ++i)
        if (!std::isnan(d[i]) && !std::isnan(d[i - 1]))
            worst = std::max(worst, std::fabs(d[i] - d[i - 1]));
    return worst;
}

class DoublerGlide : public ::testing::TestWithParam<float>
{
};

TEST_P(DoublerGlide, ReadsBendWithinTheBoundWhereAndWhenGlidesStart)
{
    const float fs = 48000.0f, drift = GetParam();
    const double seconds = 30.0;
    const Reads reads = doublerReads(fs, drift, seconds);

    // Two 5 ms onset poles: at most 0.012·drift/(e·0.005) samples per sample from the glide, plus
    // under 0.002 from the slow walks.
    const double bound = 0.012 * drift / (std::exp(1.0) * 0.005) + 0.002;
    const double stepL = largestStep(reads.left), stepR = largestStep(reads.right);
    std::printf("drift %.2f: largest read step %.4f left, %.4f right (bound %.4f)\n", drift, stepL, stepR, bound);
    EXPECT_LE(stepL, bound);
    EXPECT_LE(stepR, bound);

    // Every glide that starts alone (the one before has fallen for 0.3 s) moves the left copy
    // back and the right one forward (or the reverse) by more than half of drift·6 ms within 20 ms.
    const std::vector<Glide> starts = expectedGlides(drift, fs, reads.left.size());
    EXPECT_NEAR(static_cast<double>(starts.size()), 2.5 * drift * seconds, 4.0 * std::sqrt(2.5 * drift * seconds));
    const double size = drift * 0.006 * fs;
    const std::size_t within = test::samples(0.02, fs), quiet = test::samples(0.3, fs);
    int checked = 0;
    for (std::size_t g = 0; g < starts.size(); ++g)
    {
        const std::size_t at = starts[g].at;
        if ((g > 0 && at - starts[g - 1].at < quiet) || at + within >= reads.left.size())
            continue;
        const double moveL = reads.left[at + within] - reads.left[at];
        const double moveR = reads.right[at + within] - reads.right[at];
        if (std::isnan(moveL) || std::isnan(moveR))
            continue;
        ++checked;
        EXPECT_GT(moveL * starts[g].sign, 0.5 * size) << "glide at sample " << at;
        EXPECT_LT(moveR * starts[g].sign, -0.5 * size) << "glide at sample " << at;
    }
    EXPECT_GE(checked, static_cast<int>(starts.size()) / 3);
}

INSTANTIATE_TEST_SUITE_P(Drifts, DoublerGlide, ::testing::Values(0.15f, 0.5f, 1.0f));

// ---------------------------------------------------------------- Broken

// Sag starts as the countdown gives them: the countdown loses 1/fs a sample from 1 s; at 0 or below a
// sag starts and the next comes (2.4 − 1.6·a)·u + 0.45 s later.
std::vector<std::size_t> expectedSags(float a, float fs, std::size_t n)
{
    WrittenRng rng { 0x6BE302D6u };
    float countdown = 1.0f;
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < n; ++i)
    {
        countdown -= 1.0f / fs;
        if (countdown <= 0.0f)
        {
            countdown = (2.4f - 1.6f * a) * rng.uniform() + 0.45f;
            starts.push_back(i);
        }
    }
    return starts;
}

// The sag line's extra delay, in seconds, sample by sample.
std::vector<double> sagDelays(float fs, float a, double seconds)
{
    BrokenFx fx;
    const FxParams p = test::knobs(0.5f, a, 0.0f);
    test::start(fx, fs, p);
    const std::size_t n = test::samples(seconds, fs);
    std::vector<double> d(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % 32 == 0)
            fx.update(p);
        float l = 0.0f, r = 0.0f;
        fx.process(l, r);
        d[i] = fx.sagDelay();
    }
    return d;
}

struct SagCase
{
    float fs, amount;
};

class BrokenSag : public ::testing::TestWithParam<SagCase>
{
};

TEST_P(BrokenSag, DivesPlayForwardNoFasterThanTheDryAndComeWhenTheCountdownSays)
{
    const auto [fs, a] = GetParam();
    const std::vector<double> d = sagDelays(fs, a, 60.0);

    // A dive runs from a sag's first growing sample until the delay stops growing; the line's
    // playback rate there is 1 − growth per sample.
    std::vector<std::size_t> starts;
    double slowest = 1.0, fastest = 0.0;
    bool diving = false;
    for (std::size_t i = 1; i < d.size(); ++i)
    {
        const double growth = (d[i] - d[i - 1]) * fs;
        if (growth > 0.0 && !diving)
            starts.push_back(i);
        diving = growth > 0.0;
        if (diving)
        {
            slowest = std::min(slowest, 1.0 - growth);
            fastest = std::max(fastest, 1.0 - growth);
        }
    }
    std::printf("%.0f Hz, amount %.1f: %zu sags, dive playback rate %.4f..%.4f\n", fs, a, starts.size(), slowest,
                fastest);
    EXPECT_GT(slowest, 0.0);
    EXPECT_GE(slowest, 0.5 - 1e-3) << "the dive is limited to half speed";
    EXPECT_LE(fastest, 1.0);
    EXPECT_EQ(starts, expectedSags(a, fs, d.size()));
}

INSTANTIATE_TEST_SUITE_P(RatesAndAmounts, BrokenSag,
                         ::testing::Values(SagCase { 44100.0f, 0.0f }, SagCase { 44100.0f, 0.5f },
                                           SagCase { 44100.0f, 1.0f }, SagCase { 48000.0f, 0.0f },
                                           SagCase { 48000.0f, 0.5f }, SagCase { 48000.0f, 1.0f },
                                           SagCase { 192000.0f, 0.0f }, SagCase { 192000.0f, 0.5f },
                                           SagCase { 192000.0f, 1.0f }));

// The first sag, from its start, follows the same curve in seconds at 44.1 and 192 kHz as at 48 kHz.
TEST(BrokenSag, TakesTheSameTimeAtEveryRate)
{
    const auto firstSag = [](float fs)
    {
        const std::vector<double> d = sagDelays(fs, 1.0f, 1.6);
        std::size_t start = 1;
        while (start < d.size() && d[start] <= d[start - 1])
            ++start;
        return std::vector<double>(d.begin() + static_cast<std::ptrdiff_t>(start), d.end());
    };
    const std::vector<double> ref = firstSag(48000.0f);
    const double peak = *std::max_element(ref.begin(), ref.end());
    EXPECT_NEAR(peak, 0.024, 0.004) << "an octave-down dive for about 50 ms, then the chase";
    for (const float fs : { 44100.0f, 192000.0f })
    {
        const std::vector<double> d = firstSag(fs);
        double worst = 0.0;
        for (std::size_t k = 0; k < test::samples(0.5, 48000.0f); ++k)
        {
            const double pos = static_cast<double>(k) * fs / 48000.0;
            const std::size_t i = static_cast<std::size_t>(pos);
            const double v = d[i] + (d[i + 1] - d[i]) * (pos - static_cast<double>(i));
            worst = std::max(worst, std::fabs(v - ref[k]));
        }
        std::printf("%.0f Hz: first sag within %.2f %% of its depth at 48 kHz\n", fs, 100.0 * worst / peak);
        EXPECT_LT(worst, 0.02 * peak) << fs << " Hz";
    }
}

} // namespace
} // namespace ortl

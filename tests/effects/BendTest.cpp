// Broken's sags bend the pitch instead of jumping: the sag line's delay grows by a bounded amount
// per sample, the sags come as often as their countdown says, and a sag takes the same time at
// every rate. (The Doubler's glides are measured with the other MOVEMENT effects.)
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

// ---------------------------------------------------------------- Broken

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
    // The first sag after 1 s, then one every 0.45 s plus up to (2.4 - 1.6·amount) s more, drawn
    // evenly: over the run's 20 to 70 gaps the shortest and the longest come within a fifth of the
    // range's ends (for all but about one seed in a hundred at amount 0, far fewer at 1).
    ASSERT_GE(starts.size(), 20u);
    // The countdown runs in single precision: over the first second it drifts by 0.5 ms at 48 kHz
    // and 1.7 ms at 192 kHz.
    EXPECT_NEAR(static_cast<double>(starts[0]) / fs, 1.0, 0.004);
    const double range = 2.4 - 1.6 * a;
    double shortest = 1e9, longest = 0.0;
    for (std::size_t k = 1; k < starts.size(); ++k)
    {
        const double gap = static_cast<double>(starts[k] - starts[k - 1]) / fs;
        shortest = std::min(shortest, gap);
        longest = std::max(longest, gap);
    }
    std::printf("gaps %.4f .. %.4f s of 0.45 .. %.2f s\n", shortest, longest, 0.45 + range);
    EXPECT_GE(shortest, 0.45 - 2.0 / fs);
    EXPECT_LE(longest, 0.45 + range + 2.0 / fs);
    EXPECT_LT(shortest, 0.45 + 0.2 * range);
    EXPECT_GT(longest, 0.45 + 0.8 * range);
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

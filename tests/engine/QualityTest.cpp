// The quality setting: which effects run oversampled; that the oversampled effect, the delayed
// dry signal of the module and the delayed dry signal of the mix come out on the same sample; that
// the engine reports that delay, cuts the aliases of the CHARACTER module and leaves the
// host-rate effects as they were, only later; and that a change of setting does not click.
#include "engine/Engine.h"
#include "engine/Quality.h"
#include "engine/Types.h"
#include "support/Signal.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <cmath>

namespace ortl
{
namespace
{

// An effect whose part at the higher rate passes its input: what is left of the path is the filters.
struct PassThrough : OversampledFx
{
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override
    {
        os.shapeChannel(inLeft, outLeft, n, 0, [](auto x) { return x; });
        os.shapeChannel(inRight, outRight, n, 1, [](auto x) { return x; });
    }
};

// Every CHARACTER effect but Swell (a tilt and a slow gain, no harmonics) and TEXTURE's Squash.
TEST(Quality, CharacterAndSquashRunOversampled)
{
    for (int m = 0; m < numModules; ++m)
        for (int e = 0; e < numEffectsPerModule; ++e)
            EXPECT_EQ(runsOversampled(m, e), (m == 0 && e != 4) || (m == 3 && e == 1)) << m << " " << e;
}

TEST(Quality, ChoicesMultiplyTheRate)
{
    EXPECT_EQ(qualityFactor(qualityFromIndex(0)), 1);
    EXPECT_EQ(qualityFactor(qualityFromIndex(1)), 2);
    EXPECT_EQ(qualityFactor(qualityFromIndex(2)), 4);
    EXPECT_EQ(qualityFactor(qualityFromIndex(7)), 1);
}

// An impulse through the oversampled effect and through the delay lands on the same sample,
// the reported latency; at factor 1 both pass it unchanged.
TEST(Quality, EffectAndDelayLineUp)
{
    for (const float rate : { 44100.0f, 48000.0f })
        for (const int factor : { 1, 2, 4 })
        {
            OversampledPath path;
            path.prepare(rate);
            path.setFactor(factor);
            EXPECT_EQ(path.latency(), path.latencyAt(factor));
            EXPECT_EQ(path.latency() == 0, factor == 1);
            PassThrough fx;
            const auto x = test::impulse(256, 10);
            std::vector<float> wet = x, wetR = x, dryL = x, dry = x;
            for (std::size_t i = 0; i < x.size(); i += 32)
            {
                if (factor > 1)
                {
                    EXPECT_EQ(path.process(fx, &x[i], &x[i], &wet[i], &wetR[i], 32), 32);
                }
                path.delay(&dryL[i], &dry[i], 32);
            }
            const auto at = static_cast<std::size_t>(10 + path.latency());
            EXPECT_EQ(test::argPeak(wet), at) << rate << " x" << factor;
            EXPECT_EQ(dry[at], 1.0f) << rate << " x" << factor;
            EXPECT_DOUBLE_EQ(test::rms(dry) * std::sqrt(256.0), 1.0);
            EXPECT_NEAR(wet[at], 1.0, 0.2);
        }
}

constexpr float rate = 48000.0f;
constexpr int block = 256;

EngineParams allOff(Quality quality)
{
    EngineParams p;
    for (auto& mp : p.modules)
        mp.on = false;
    p.quality = quality;
    return p;
}

EngineParams onlyModule(int m, int effect, float amount, float k2, Quality quality)
{
    EngineParams p = allOff(quality);
    auto& mp = p.modules[static_cast<std::size_t>(m)];
    mp.on = true;
    mp.effect = effect;
    mp.amount = amount;
    mp.k2 = k2;
    return p;
}

// Mono through the engine in blocks, with the controls of each block given by `at`.
template <typename Controls>
std::vector<float> render(Engine& engine, const std::vector<float>& x, Controls at, int blockSize = block)
{
    std::vector<float> l = x, r = x;
    for (std::size_t start = 0; start < x.size(); start += static_cast<std::size_t>(blockSize))
    {
        const int n = static_cast<int>(std::min<std::size_t>(static_cast<std::size_t>(blockSize), x.size() - start));
        engine.process(l.data() + start, r.data() + start, n, at(start));
    }
    return l;
}

std::vector<float> render(const EngineParams& p, const std::vector<float>& x)
{
    Engine engine;
    engine.prepare(rate, block);
    return render(engine, x, [&p](std::size_t) { return p; });
}

// CHARACTER and TEXTURE each carry the path's latency at 2x and 4x, CHARACTER one host sample
// more for Howl's filter correction, the others none: 61 and 71 samples at 48 kHz, 81 and 91 at
// 44.1 kHz, as the host is told.
TEST(Quality, EngineLatencyIsTheOversampledModulesAddedUp)
{
    struct Case
    {
        float rate;
        int twice, fourTimes;
    };
    for (const Case c : { Case { 48000.0f, 61, 71 }, Case { 44100.0f, 81, 91 } })
    {
        Engine engine;
        engine.prepare(c.rate, block);
        EXPECT_EQ(engine.latencyAt(Quality::standard), 0) << c.rate;
        EXPECT_EQ(engine.latencyAt(Quality::twice), c.twice) << c.rate;
        EXPECT_EQ(engine.latencyAt(Quality::fourTimes), c.fourTimes) << c.rate;
    }
    Engine engine;
    engine.prepare(rate, block);
    OversampledPath path;
    path.prepare(rate);
    EXPECT_EQ(engine.latencyAt(Quality::twice), 2 * path.latencyAt(2) + 1);
    EXPECT_EQ(engine.latencyAt(Quality::fourTimes), 2 * path.latencyAt(4) + 1);
    render(engine, test::impulse(block), [](std::size_t) { return allOff(Quality::fourTimes); });
    EXPECT_EQ(engine.latency(), engine.latencyAt(Quality::fourTimes));
}

// Each oversampled effect's own output lines up with what it gives at the host rate exactly at
// the latency the host is told: the lag of the largest cross-correlation between the two, on
// tones and a burst at a moderate level (so that little folds at the host rate) at 2x and 4x.
TEST(Quality, EveryOversampledEffectComesOutAtTheReportedLatency)
{
    const std::size_t length = 24000;
    std::vector<float> x(length);
    for (std::size_t i = 0; i < length; ++i)
    {
        const double t = static_cast<double>(i) / rate;
        x[i] = static_cast<float>(0.05 * std::sin(2.0 * M_PI * 220.0 * t) + 0.04 * std::sin(2.0 * M_PI * 1870.0 * t) +
                                  0.03 * std::sin(2.0 * M_PI * 5230.0 * t) * (i / 4800 % 2 == 0 ? 1.0 : 0.2));
    }
    struct Row
    {
        int module, effect;
    };
    for (const Row r : { Row { 0, 0 }, Row { 0, 1 }, Row { 0, 2 }, Row { 0, 3 }, Row { 3, 1 } })
    {
        const auto standard = render(onlyModule(r.module, r.effect, 0.5f, 0.5f, Quality::standard), x);
        for (const Quality q : { Quality::twice, Quality::fourTimes })
        {
            Engine engine;
            engine.prepare(rate, block);
            const auto y =
                render(engine, x, [&](std::size_t) { return onlyModule(r.module, r.effect, 0.5f, 0.5f, q); });
            const int latency = engine.latencyAt(q);
            int best = -1;
            double bestSum = -1e300;
            for (int lag = latency - 4; lag <= latency + 4; ++lag)
            {
                double sum = 0.0;
                for (std::size_t i = 4800; i + static_cast<std::size_t>(lag) < length; ++i)
                    sum += static_cast<double>(standard[i]) * y[i + static_cast<std::size_t>(lag)];
                if (sum > bestSum)
                {
                    bestSum = sum;
                    best = lag;
                }
            }
            EXPECT_EQ(best, latency) << "module " << r.module << " effect " << r.effect << " at "
                                     << static_cast<int>(q);
        }
    }
}

// With every module off and the mix at 50 %, an impulse comes out as one sample of sin + cos of
// 45 degrees at the latency: the modules' path and the dry path line up exactly.
TEST(Quality, ImpulseComesOutWholeAtTheReportedLatency)
{
    for (const Quality q : { Quality::standard, Quality::twice, Quality::fourTimes })
    {
        EngineParams p = allOff(q);
        p.mix = 0.5f;
        Engine engine;
        engine.prepare(rate, block);
        const auto y = render(engine, test::impulse(4 * block, 100, 0.5f), [&p](std::size_t) { return p; });
        const auto at = static_cast<std::size_t>(100 + engine.latencyAt(q));
        EXPECT_EQ(test::argPeak(y), at) << static_cast<int>(q);
        EXPECT_NEAR(y[at], 0.5 * std::sqrt(2.0), 1e-6) << static_cast<int>(q);
        EXPECT_NEAR(test::rms(y) * std::sqrt(static_cast<double>(y.size())), 0.5 * std::sqrt(2.0), 1e-6);
    }
}

// A dry path off by the latency would comb the mix (notches every 48000 / latency Hz); lined
// up, Drive at 50 % sounds at 4x as it does at the host rate. The 4x run starts at the standard
// setting and switches after 2048 samples, as a player would.
TEST(Quality, HalfMixWithDriveHasNoCombFiltering)
{
    for (double hz = 150.0; hz < 10000.0; hz *= 1.37)
    {
        const auto x = test::sine(static_cast<float>(hz), rate, test::samples(0.2, rate), 0.05f);
        double level[2];
        for (int s = 0; s < 2; ++s)
        {
            Engine engine;
            engine.prepare(rate, block);
            const auto y = render(engine, x,
                                  [s](std::size_t at)
                                  {
                                      const bool four = s == 1 && at >= 2048;
                                      EngineParams p = onlyModule(character, 0, 0.0f, 0.5f,
                                                                  four ? Quality::fourTimes : Quality::standard);
                                      p.modules[character].k1 = 0.9f; // tilted: shelves at the wrong rate would show
                                      p.mix = 0.5f;
                                      return p;
                                  });
            level[s] = test::toneAmplitude(y, hz, rate, y.size() / 2, y.size());
        }
        // Above 4 kHz Drive's output low-pass falls off a little faster at four times the rate.
        EXPECT_NEAR(test::toDb(level[1] / level[0]), 0.0, hz < 4000.0 ? 0.1 : 0.6) << hz << " Hz";
    }
}

// The effects that stay at the host rate give the same samples, only later by the latency
// (TEXTURE's Filter, whose output depends on its input alone); a module without oversampled
// effects is not touched at all.
TEST(Quality, HostRateEffectsAreTheSameSamplesLater)
{
    const auto x = test::noise(8 * block, 0x2F6B0A13u, 0.3f);
    const auto run = [&x](int m, int effect, int factor)
    {
        Module module(m);
        module.prepare(rate);
        module.setOversampling(factor);
        ModuleParams mp;
        mp.effect = effect;
        mp.amount = 0.6f;
        test::Stereo y(x.size());
        y.left = x;
        y.right = x;
        for (std::size_t start = 0; start < x.size(); start += block)
            module.process(y.left.data() + start, y.right.data() + start, block, mp, FxParams {});
        return std::make_pair(y.left, module.latency());
    };
    const auto [filter, none] = run(texture, 0, 1);
    const auto [filterLate, late] = run(texture, 0, 4);
    EXPECT_EQ(none, 0);
    ASSERT_GT(late, 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(late); ++i)
        ASSERT_EQ(filterLate[i], 0.0f) << i;
    for (std::size_t i = 0; i + static_cast<std::size_t>(late) < x.size(); ++i)
        ASSERT_EQ(filterLate[i + static_cast<std::size_t>(late)], filter[i]) << i;

    const auto [doubler, zero] = run(movement, 0, 1);
    const auto [doublerFour, stillZero] = run(movement, 0, 4);
    EXPECT_EQ(stillZero, 0);
    EXPECT_EQ(doublerFour, doubler);
}

// Squash's envelope runs at the higher rate with the same attack and release (2 and
// 110 ms): after a loud 200 Hz burst, the quiet tone comes back up along the same gain curve as
// at the host rate, window by window of 10 ms, once the 4x output is moved back by its latency.
TEST(Quality, SquashReleasesAsAtTheHostRate)
{
    const std::size_t burst = 14400, length = 33600;
    std::vector<float> x = test::sine(200.0f, rate, length, 0.05f);
    for (std::size_t i = 0; i < burst; ++i)
        x[i] *= 16.0f;
    const auto squashed = [&x](Quality q)
    {
        Engine engine;
        engine.prepare(rate, block);
        return std::make_pair(render(engine, x, [q](std::size_t) { return onlyModule(texture, 1, 0.5f, 0.0f, q); }),
                              static_cast<std::size_t>(engine.latency()));
    };
    const auto [standard, none] = squashed(Quality::standard);
    const auto [four, late] = squashed(Quality::fourTimes);
    ASSERT_EQ(none, 0u);
    const auto levelDb = [](const std::vector<float>& y, std::size_t from)
    {
        double sum = 0.0;
        for (std::size_t i = from; i < from + 480; ++i)
            sum += static_cast<double>(y[i]) * y[i];
        return 10.0 * std::log10(sum / 480.0);
    };
    double worst = 0.0, recovered = 0.0;
    for (std::size_t from = burst + 480; from + 480 + late < length; from += 480)
    {
        worst = std::max(worst, std::fabs(levelDb(four, from + late) - levelDb(standard, from)));
        recovered = std::max(recovered, levelDb(standard, from) - levelDb(standard, burst + 480));
    }
    std::printf("Squash release, 4x against the host rate: within %.3f dB (recovers by %.1f dB)\n", worst, recovered);
    EXPECT_GT(recovered, 6.0); // the gain does come back within the comparison
    EXPECT_LT(worst, 0.4);     // measured 0.17 dB; a release of 100 ms at 4x measures 1.1 dB
}

// Drive at high gain on 4973 Hz: what folds back drops by far more than 40 dB at 4x, by more than
// 20 dB at 2x; Squash likewise drops.
TEST(Quality, OversamplingCutsTheAliasesThroughTheEngine)
{
    struct Row
    {
        int module, effect;
        float amount, k2;
        double twiceBelow, fourBelow; // dB under the standard setting
    };
    const Row rows[] = { { character, 0, 1.0f, 0.0f, 20.0, 50.0 }, { texture, 1, 1.0f, 0.0f, 10.0, 25.0 } };
    const std::size_t window = 16384;
    const auto x = test::sine(4973.0f, rate, window + test::samples(0.6, rate), 0.25f);
    for (const auto& row : rows)
    {
        double alias[3];
        const Quality qualities[3] = { Quality::standard, Quality::twice, Quality::fourTimes };
        for (int s = 0; s < 3; ++s)
        {
            EngineParams p = onlyModule(row.module, row.effect, row.amount, row.k2, qualities[s]);
            p.calibration = 1;
            const auto y = render(p, x);
            alias[s] =
                test::splitTone(test::powerSpectrum(y, y.size() - window, window), 4973.0, rate, 0.5 * rate).otherDb();
        }
        EXPECT_LT(alias[1], alias[0] - row.twiceBelow) << row.module << " " << row.effect;
        EXPECT_LT(alias[2], alias[0] - row.fourBelow) << row.module << " " << row.effect;
    }
}

// Switching the setting mid-tone fades out and in: no step larger than the tone's own.
// A change of setting fades the output out in a straight line over 10 ms, stays silent while the
// new path fills, and fades in over 10 ms: 480 samples each way at 48 kHz. In blocks shorter than
// the fade as well, so that the switch is seen to wait for silence.
class QualityFadeBlocks : public ::testing::TestWithParam<int>
{
};

TEST_P(QualityFadeBlocks, AChangeFadesOutAndInOverTenMilliseconds)
{
    const int blockSize = GetParam();
    Engine engine;
    engine.prepare(rate, blockSize);
    const std::vector<float> x(test::samples(0.2, rate), 0.5f);
    const auto y = render(
        engine, x, [](std::size_t at) { return allOff(at < 2048 ? Quality::standard : Quality::twice); }, blockSize);
    std::size_t fallFrom = 0, fallTo = 0, riseFrom = 0, riseTo = 0;
    for (std::size_t i = 2048; i < y.size(); ++i)
    {
        if (fallFrom == 0 && y[i] < 0.5f)
            fallFrom = i;
        else if (fallFrom != 0 && fallTo == 0 && y[i] == 0.0f)
            fallTo = i;
        else if (fallTo != 0 && riseFrom == 0 && y[i] > 0.0f)
            riseFrom = i;
        else if (riseFrom != 0 && riseTo == 0 && y[i] > 0.5f - 1e-6f)
            riseTo = i;
    }
    std::printf("fall over %zu samples, silence %zu, rise over %zu\n", fallTo - fallFrom, riseFrom - fallTo,
                riseTo - riseFrom);
    EXPECT_EQ(fallFrom, 2048u);
    EXPECT_NEAR(static_cast<double>(fallTo - fallFrom), 480.0, 1.0);
    EXPECT_NEAR(static_cast<double>(riseTo - riseFrom), 480.0, 1.0);
    for (std::size_t i = fallFrom; i < fallTo; ++i)
        ASSERT_NEAR(y[i], 0.5 * (1.0 - static_cast<double>(i - fallFrom + 1) / 480.0), 1e-5) << i;
    for (std::size_t i = riseFrom; i < riseFrom + 480; ++i)
        ASSERT_NEAR(y[i], 0.5 * static_cast<double>(i - riseFrom + 1) / 480.0, 1e-5) << i;
}

// In blocks of 4 one starts where the fall has 4 samples left (1/120 of the level).
INSTANTIATE_TEST_SUITE_P(Blocks, QualityFadeBlocks, ::testing::Values(4, 64, 256));

TEST(Quality, SwitchingTheSettingDoesNotClick)
{
    const auto x = test::sine(220.0f, rate, test::samples(1.0, rate), 0.3f);
    const auto steady = render(onlyModule(character, 0, 0.5f, 0.5f, Quality::standard), x);
    double largestStep = 0.0;
    for (std::size_t i = 1; i < steady.size(); ++i)
        largestStep = std::max(largestStep, static_cast<double>(std::fabs(steady[i] - steady[i - 1])));

    Engine engine;
    engine.prepare(rate, block);
    const auto y = render(engine, x,
                          [](std::size_t at)
                          {
                              const Quality q = at < 12000   ? Quality::standard
                                                : at < 24000 ? Quality::fourTimes
                                                : at < 36000 ? Quality::twice
                                                             : Quality::standard;
                              return onlyModule(character, 0, 0.5f, 0.5f, q);
                          });
    for (std::size_t i = 1; i < y.size(); ++i)
        ASSERT_LE(std::fabs(y[i] - y[i - 1]), 1.05 * largestStep) << i;
    EXPECT_EQ(engine.latency(), 0);
}

} // namespace
} // namespace ortl

#include "effects/Character.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <memory>

namespace ortl
{

using test::knobs;
using test::run;

namespace
{
constexpr float fs = 48000.0f;

// Steady-state amplitude of a sine through a fresh effect, measured over the last half second.
template <typename Effect>
double sineGain(const FxParams& p, float hz, float amplitude, float rate = fs)
{
    Effect fx;
    fx.prepare(rate);
    const auto in = test::sine(hz, rate, static_cast<std::size_t>(rate));
    std::vector<float> scaled(in.size());
    for (std::size_t i = 0; i < in.size(); ++i)
        scaled[i] = in[i] * amplitude;
    const auto out = run(fx, p, scaled);
    const auto half = in.size() / 2;
    return test::toneAmplitude(out.left, hz, rate, half, in.size()) / amplitude;
}

std::complex<double> zInverse(double hz)
{
    return std::polar(1.0, -2.0 * M_PI * hz / fs);
}

// |H| of s = x + c·(s − x), and of its tracking high-pass x − s.
double onePoleLowMag(double c, double hz)
{
    return std::abs((1.0 - c) / (1.0 - c * zInverse(hz)));
}
double onePoleHighMag(double c, double hz)
{
    return std::abs(c * (1.0 - zInverse(hz)) / (1.0 - c * zInverse(hz)));
}
double dcBlockerMag(double hz)
{
    const double R = std::exp(-2.0 * M_PI * 12.0 / fs);
    return std::abs((1.0 - zInverse(hz)) / (1.0 - R * zInverse(hz)));
}
double sech2(double x)
{
    return 1.0 - std::tanh(x) * std::tanh(x);
}
} // namespace

TEST(Drive, SmallSignalGainAtNeutralSettings)
{
    // amount 0: drive is unity, bias 0.12, makeup 1, low-pass at 11 kHz; shelves flat at Tilt 0.5
    const double expected =
        1.15 * sech2(0.12) * onePoleLowMag(onePoleCoef(11000.0f, fs), 1000.0) * dcBlockerMag(1000.0);
    EXPECT_NEAR(sineGain<DriveFx>(knobs(0.5f, 0.0f, 0.5f), 1000.0f, 1e-4f), expected, expected * 0.002);
}

TEST(Drive, SensitivityIsTwelveDecibelsEachWayIntoTheShaper)
{
    // with amount 0 the makeup cancels part of the drive: 1/(0.55·d^0.7 + 0.45)
    for (const float k2 : { 0.0f, 1.0f })
    {
        const double d = std::pow(10.0, (k2 - 0.5) * 24.0 / 20.0);
        const double makeup = 1.0 / (0.55 * std::pow(d, 0.7) + 0.45);
        const double expected =
            d * makeup * 1.15 * sech2(0.12) * onePoleLowMag(onePoleCoef(11000.0f, fs), 1000.0) * dcBlockerMag(1000.0);
        EXPECT_NEAR(sineGain<DriveFx>(knobs(0.5f, 0.0f, k2), 1000.0f, 1e-5f), expected, expected * 0.003) << k2;
    }
}

struct TiltCase
{
    float k1;
    float hz;
    double db; // change against Tilt 0.5
};

class DriveTilt : public ::testing::TestWithParam<TiltCase>
{
};

TEST_P(DriveTilt, ShelvesMoveLowsAndHighsOppositeWays)
{
    const auto c = GetParam();
    const double flat = sineGain<DriveFx>(knobs(0.5f, 0.0f, 0.5f), c.hz, 1e-4f);
    const double tilted = sineGain<DriveFx>(knobs(c.k1, 0.0f, 0.5f), c.hz, 1e-4f);
    EXPECT_NEAR(test::toDb(tilted / flat), c.db, 0.4);
}

INSTANTIATE_TEST_SUITE_P(Shelves, DriveTilt,
                         ::testing::Values(TiltCase { 0.0f, 60.0f, 4.5 }, TiltCase { 0.0f, 12000.0f, -4.5 },
                                           TiltCase { 1.0f, 60.0f, -4.5 }, TiltCase { 1.0f, 12000.0f, 4.5 }));

TEST(Drive, HighAmountSaturates)
{
    // 34 dB of drive: a -20 dBFS and a -6 dBFS sine come out within 2 dB of each other
    const double quiet = sineGain<DriveFx>(knobs(0.5f, 1.0f, 0.5f), 500.0f, 0.1f) * 0.1;
    const double loud = sineGain<DriveFx>(knobs(0.5f, 1.0f, 0.5f), 500.0f, 0.5f) * 0.5;
    EXPECT_LT(std::fabs(test::toDb(loud / quiet)), 2.0);
}

TEST(Sweeten, BelowThresholdSensitivityDoesNotChangeTheLevel)
{
    // -60 dBFS stays below the -18 dB threshold even with +9 dB of Sensitivity
    const double low = sineGain<SweetenFx>(knobs(0.5f, 0.5f, 0.0f), 1000.0f, 1e-3f);
    const double high = sineGain<SweetenFx>(knobs(0.5f, 0.5f, 1.0f), 1000.0f, 1e-3f);
    EXPECT_NEAR(high / low, 1.0, 1e-3);
}

TEST(Sweeten, CompressesAboveThreshold)
{
    // amount 1: threshold -28 dB, ratio 4; 6 dB more input gives well under 6 dB more output
    const double quiet = sineGain<SweetenFx>(knobs(0.5f, 1.0f, 0.5f), 1000.0f, 0.2f) * 0.2;
    const double loud = sineGain<SweetenFx>(knobs(0.5f, 1.0f, 0.5f), 1000.0f, 0.4f) * 0.4;
    const double rise = test::toDb(loud / quiet);
    EXPECT_GT(rise, 0.5);
    EXPECT_LT(rise, 3.0);
}

struct FuzzGateCase
{
    float k1;
    double gateFactor;
};

class FuzzGate : public ::testing::TestWithParam<FuzzGateCase>
{
};

TEST_P(FuzzGate, QuietSignalsSputterOnlyAboveThreeQuartersTilt)
{
    const auto c = GetParam();
    const double drive = std::pow(10.0, 18.0 / 20.0); // amount 0, Sensitivity centred
    const double bias = 0.9 * (c.k1 - 0.5);
    const double hz = 1000.0;
    const double expected = drive * 1.6 * sech2(bias) * c.gateFactor * 0.16 *
                            onePoleHighMag(onePoleCoef(60.0f + 700.0f * c.k1, fs), hz) *
                            onePoleLowMag(onePoleCoef(2200.0f + 5500.0f * c.k1, fs), hz) * dcBlockerMag(hz);
    EXPECT_NEAR(sineGain<FuzzFx>(knobs(c.k1, 0.0f, 0.5f), 1000.0f, 1e-4f), expected, expected * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Gate, FuzzGate,
                         ::testing::Values(FuzzGateCase { 0.0f, 1.0 }, FuzzGateCase { 0.75f, 1.0 },
                                           FuzzGateCase { 1.0f, 0.35 }));

TEST(Fuzz, OutputIsLimited)
{
    FuzzFx fx;
    fx.prepare(fs);
    const auto out = run(fx, knobs(0.3f, 1.0f, 1.0f), test::sine(200.0f, fs, 24000, 1.0f));
    // the shaper is clipped to ±1 before a DC blocker, a low-pass and a 0.16 output gain
    EXPECT_LT(test::peak(out.left), 0.16 * 2.2);
}

TEST(Howl, RestsAtOneHundredEightyHertz)
{
    // at silence the envelope is 0 and the filter sits at its base frequency
    double bestGain = 0.0;
    float bestHz = 0.0f;
    for (float hz = 100.0f; hz <= 400.0f; hz += 5.0f)
    {
        const double g = sineGain<HowlFx>(knobs(0.0f, 0.5f, 0.5f), hz, 1e-6f);
        if (g > bestGain)
        {
            bestGain = g;
            bestHz = hz;
        }
    }
    EXPECT_NEAR(bestHz, 180.0f, 10.0f);
}

TEST(Howl, HighTiltTurnsQuietTailsIntoStabs)
{
    // gateEnv below 0.1 pulls the output toward silence in proportion to Tilt
    const double open = sineGain<HowlFx>(knobs(0.0f, 0.5f, 0.5f), 180.0f, 1e-4f);
    const double gated = sineGain<HowlFx>(knobs(1.0f, 0.5f, 0.5f), 180.0f, 1e-4f);
    EXPECT_LT(gated, open * 0.01);
}

namespace
{
// Swell: a loud first note, then a pause, then a second note at the given level.
// Returns the second note's output peak 5 to 10 ms after its onset relative to its input level.
double swellRestartLevel(float secondLevel)
{
    SwellFx fx;
    fx.prepare(fs);
    const FxParams p = knobs(0.5f, 1.0f, 0.0f); // 2.4 s swell, threshold -28 dB
    std::vector<float> in;
    const auto note = [&](float level, std::size_t n)
    {
        const auto s = test::sine(300.0f, fs, n, level);
        in.insert(in.end(), s.begin(), s.end());
    };
    note(0.5f, 144000);               // 3 s: swelled nearly fully in
    in.insert(in.end(), 12000, 0.0f); // 250 ms: envelope under the threshold, re-armed
    const std::size_t secondStart = in.size();
    note(secondLevel, 4800);
    const auto out = run(fx, p, in);
    return test::peak(out.left, secondStart + 240, secondStart + 480) / secondLevel;
}
} // namespace

TEST(Swell, NewNoteAboveTwiceThresholdRestartsFromSilence)
{
    EXPECT_LT(swellRestartLevel(0.5f), 0.05);
}

TEST(Swell, NoteBetweenThresholdAndTwiceItKeepsRising)
{
    // 0.06 lies between 0.0398 and 0.0796: no restart, the gain goes on from where it was
    EXPECT_GT(swellRestartLevel(0.06f), 0.5);
}

TEST(Swell, ReachesFullLevelAfterTheSwellTime)
{
    const double g = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), 300.0f, 0.5f);
    EXPECT_NEAR(g, 1.0, 0.01);
}

namespace
{
using Factory = std::function<std::unique_ptr<Fx>()>;

const std::vector<std::pair<const char*, Factory>>& characterEffects()
{
    static const std::vector<std::pair<const char*, Factory>> list = {
        { "Drive", [] { return std::make_unique<DriveFx>(); } },
        { "Sweeten", [] { return std::make_unique<SweetenFx>(); } },
        { "Fuzz", [] { return std::make_unique<FuzzFx>(); } },
        { "Howl", [] { return std::make_unique<HowlFx>(); } },
        { "Swell", [] { return std::make_unique<SwellFx>(); } },
    };
    return list;
}
} // namespace

TEST(Character, SilenceAfterResetGivesExactSilence)
{
    for (const auto& [name, make] : characterEffects())
    {
        auto fx = make();
        fx->prepare(fs);
        run(*fx, knobs(0.9f, 1.0f, 1.0f), test::sine(440.0f, fs, 4800, 0.8f));
        fx->reset();
        const auto out = run(*fx, knobs(0.9f, 1.0f, 1.0f), std::vector<float>(4800, 0.0f));
        EXPECT_EQ(test::peak(out.left), 0.0) << name;
        EXPECT_EQ(test::peak(out.right), 0.0) << name;
    }
}

TEST(Character, FiniteAndBoundedAtEveryRateAndExtremeKnobs)
{
    for (const float rate : { 22050.0f, 44100.0f, 96000.0f, 192000.0f })
        for (const auto& [name, make] : characterEffects())
            for (const float knob : { 0.0f, 1.0f })
            {
                auto fx = make();
                fx->prepare(rate);
                const auto out = run(*fx, knobs(knob, knob, knob), test::sine(3000.0f, rate, 8192, 1.0f),
                                     test::sine(50.0f, rate, 8192, 1.0f));
                EXPECT_TRUE(test::allFinite(out.left) && test::allFinite(out.right)) << name << " " << rate;
                EXPECT_LT(test::peak(out.left), 8.0) << name << " " << rate << " " << knob;
            }
}

TEST(Character, ChannelsAreIndependent)
{
    // a signal on the left only never leaks into the right (except through shared envelopes' gain)
    for (const auto& [name, make] : characterEffects())
    {
        auto fx = make();
        fx->prepare(fs);
        const auto out =
            run(*fx, knobs(0.5f, 0.5f, 0.5f), test::sine(440.0f, fs, 4800, 0.5f), std::vector<float>(4800, 0.0f));
        EXPECT_EQ(test::peak(out.right), 0.0) << name;
        EXPECT_GT(test::peak(out.left), 0.0) << name;
    }
}

} // namespace ortl

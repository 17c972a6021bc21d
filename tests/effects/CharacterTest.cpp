#include "effects/Character.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// The pole of a one-pole smoother with its corner at hz: exp(−2π·hz/fs).
double pole(double hz)
{
    return std::exp(-2.0 * M_PI * hz / fs);
}

// Amplitude of harmonic k of curve(a·sin t), by numerical Fourier integration over one cycle.
double harmonic(const std::function<double(double)>& curve, double a, int k)
{
    const int steps = 20000;
    std::complex<double> sum = 0.0;
    for (int i = 0; i < steps; ++i)
    {
        const double t = 2.0 * M_PI * (i + 0.5) / steps;
        sum += curve(a * std::sin(t)) * std::polar(1.0, -k * t);
    }
    return 2.0 * std::abs(sum) / steps;
}

// Level of harmonic k of a sine through a fresh effect, over the last half second.
template <typename Effect>
double harmonicOut(const FxParams& p, float hz, float amplitude, int k)
{
    Effect fx;
    fx.prepare(fs);
    const auto out = run(fx, p, test::sine(hz, fs, static_cast<std::size_t>(fs), amplitude));
    return test::toneAmplitude(out.left, k * hz, fs, out.size() / 2, out.size());
}

// Output of an effect for a constant input, once it has settled.
template <typename Effect>
double steadyOut(const FxParams& p, float level)
{
    Effect fx;
    fx.prepare(fs);
    const auto out = run(fx, p, std::vector<float>(static_cast<std::size_t>(fs / 2), level));
    return out.left.back();
}
} // namespace

TEST(Drive, SmallSignalGainAtNeutralSettings)
{
    // amount 0: drive is unity, bias 0.12, makeup 1, low-pass at 11 kHz; shelves flat at Tilt 0.5
    const double expected = 1.15 * sech2(0.12) * onePoleLowMag(pole(11000.0), 1000.0) * dcBlockerMag(1000.0);
    // measured error 5e-6 of the gain; 3e-5 allowed
    EXPECT_NEAR(sineGain<DriveFx>(knobs(0.5f, 0.0f, 0.5f), 1000.0f, 1e-4f), expected, expected * 3e-5);
}

TEST(Drive, SensitivityIsTwelveDecibelsEachWayIntoTheShaper)
{
    // with amount 0 the makeup cancels part of the drive: 1/(0.55·d^0.7 + 0.45)
    for (const float k2 : { 0.0f, 1.0f })
    {
        const double d = std::pow(10.0, (k2 - 0.5) * 24.0 / 20.0);
        const double makeup = 1.0 / (0.55 * std::pow(d, 0.7) + 0.45);
        const double expected =
            d * makeup * 1.15 * sech2(0.12) * onePoleLowMag(pole(11000.0), 1000.0) * dcBlockerMag(1000.0);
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

// The output low-pass moves from 11 kHz at amount 0 to 6 kHz at amount 1: the fundamental at
// 7 kHz against 1 kHz, for the same level into the shaper, is the ratio of the linear filters
// after it (no low harmonic of either folds back onto its fundamental at 48 kHz).
TEST(Drive, OutputLowPassFollowsAmount)
{
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        const double corner = 11000.0 - 5000.0 * amount;
        const auto filters = [&](double hz) { return onePoleLowMag(pole(corner), hz) * dcBlockerMag(hz); };
        const FxParams p = knobs(0.5f, amount, 0.5f);
        const double ratio = sineGain<DriveFx>(p, 7000.0f, 0.05f) / sineGain<DriveFx>(p, 1000.0f, 0.05f);
        // measured error 2e-8; 1e-4 allowed, room for the approximations of the fast build
        EXPECT_NEAR(ratio, filters(7000.0) / filters(1000.0), 1e-4) << amount;
    }
}

// The bias and the even-order term set the second harmonic against the first: both taken from
// the shaper's curve tanh(u + bias) − tanh(bias), then s·(1 − 0.08·s), with u = drive·input.
TEST(Drive, SecondHarmonicFollowsTheBiasAndTheAsymmetry)
{
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        const double drive = std::pow(10.0, 34.0 * amount / 20.0);
        const double bias = 0.2 * amount + 0.12;
        const auto curve = [bias](double u)
        {
            const double s = std::tanh(u + bias) - std::tanh(bias);
            return s * (1.0 - 0.08 * s);
        };
        const float hz = 500.0f, input = static_cast<float>(0.3 / drive);
        const auto filters = [&](double f)
        { return onePoleLowMag(pole(11000.0 - 5000.0 * amount), f) * dcBlockerMag(f); };
        const double expected = harmonic(curve, 0.3, 2) * filters(2 * hz) / (harmonic(curve, 0.3, 1) * filters(hz));
        const FxParams p = knobs(0.5f, amount, 0.5f);
        const double measured = harmonicOut<DriveFx>(p, hz, input, 2) / harmonicOut<DriveFx>(p, hz, input, 1);
        // measured error 2e-6 of the ratio; 0.3 % allowed: the fast build's tanh may differ by
        // 1e-5 of full scale, a few thousandths of the second harmonic
        EXPECT_NEAR(measured / expected, 1.0, 3e-3) << amount;
    }
}

// Each shelf gives half its gain at its corner, so the two halves of the tilt cancel there:
// at 750 Hz the level does not move with Tilt.
TEST(Drive, TiltPivotsAtSevenHundredFiftyHertz)
{
    const double flat = sineGain<DriveFx>(knobs(0.5f, 0.0f, 0.5f), 750.0f, 1e-4f);
    for (const float k1 : { 0.0f, 1.0f })
        EXPECT_NEAR(test::toDb(sineGain<DriveFx>(knobs(k1, 0.0f, 0.5f), 750.0f, 1e-4f) / flat), 0.0, 0.01)
            << k1; // measured 3e-5 dB; 4 % off the corner moves it by 0.2 dB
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

// A constant input settles to the static curve: the low shelf's DC gain (3·amount + 1 dB), the
// compressor (env/threshold)^(1/ratio − 1) above the threshold, the makeup and the saturator.
TEST(Sweeten, StaticCurveFollowsThresholdRatioMakeupAndSaturation)
{
    struct Case
    {
        float amount, k2, level;
    };
    for (const Case c : { Case { 1.0f, 0.5f, 0.1f }, Case { 1.0f, 0.5f, 0.4f }, Case { 0.5f, 0.5f, 0.2f },
                          Case { 0.5f, 1.0f, 0.05f }, Case { 0.2f, 0.0f, 0.9f }, Case { 1.0f, 0.5f, 0.02f } })
    {
        const double inGain = std::pow(10.0, (c.k2 - 0.5) * 18.0 / 20.0);
        const double threshold = std::pow(10.0, (-20.0 * c.amount - 8.0) / 20.0);
        const double ratio = 2.5 * c.amount + 1.5;
        const double env = c.level * inGain;
        const double g = env > threshold ? std::pow(env / threshold, 1.0 / ratio - 1.0) : 1.0;
        const double y =
            env * std::pow(10.0, (3.0 * c.amount + 1.0) / 20.0) * g * std::pow(10.0, 6.0 * c.amount / 20.0);
        const double satMix = 0.6 * c.amount + 0.3;
        const double expected = ((std::tanh(1.4 * y) / 1.4 - y) * satMix + y) / inGain;
        // the low shelf's DC gain carries the float rounding of 1 − cos ω0 at 110 Hz: measured
        // error 0.14 %, 0.3 % allowed
        EXPECT_NEAR(steadyOut<SweetenFx>(knobs(0.5f, c.amount, c.k2), c.level) / expected, 1.0, 3e-3)
            << c.amount << " " << c.k2 << " " << c.level;
    }
}

// The envelope rises with an 8 ms and falls with a 140 ms time constant. A constant input steps
// from 0 to 0.5 and then down to 0.1; the envelope is read back from the output through the
// static curve (saturator, makeup, low shelf at DC, compressor) at amount 1.
TEST(Sweeten, EnvelopeAttacksInEightAndReleasesInAHundredFortyMilliseconds)
{
    SweetenFx fx;
    fx.prepare(fs);
    const std::size_t step = static_cast<std::size_t>(fs / 2);
    std::vector<float> in(2 * step, 0.1f);
    std::fill(in.begin(), in.begin() + static_cast<long>(step), 0.5f);
    const auto out = run(fx, knobs(0.5f, 1.0f, 0.5f), in);

    const double threshold = std::pow(10.0, -28.0 / 20.0);
    const double shelfAndMakeup = std::pow(10.0, 4.0 / 20.0) * std::pow(10.0, 6.0 / 20.0);
    const auto envelopeAt = [&](std::size_t i)
    {
        double lo = 0.0, hi = 10.0; // the saturator's inverse, by bisection
        for (int k = 0; k < 60; ++k)
        {
            const double mid = 0.5 * (lo + hi);
            ((std::tanh(1.4 * mid) / 1.4 - mid) * 0.9 + mid < out.left[i] ? lo : hi) = mid;
        }
        const double g = 0.5 * (lo + hi) / (in[i] * shelfAndMakeup);
        return threshold * std::pow(g, 1.0 / (1.0 / 4.0 - 1.0));
    };
    const double attack = std::exp(-1.0 / (0.008 * fs)), release = std::exp(-1.0 / (0.140 * fs));
    // sample i has taken i + 1 envelope steps; from two time constants on, when the low shelf has
    // settled: measured error 0.1 %, 0.3 % allowed
    for (const std::size_t i : { std::size_t(768), std::size_t(1152) })
        EXPECT_NEAR(envelopeAt(i) / (0.5 * (1.0 - std::pow(attack, i + 1.0))), 1.0, 3e-3) << i;
    for (const std::size_t i : { std::size_t(6720), std::size_t(12000) })
    {
        const double envAtStep = 0.5 * (1.0 - std::pow(attack, static_cast<double>(step)));
        const double expected = 0.1 + (envAtStep - 0.1) * std::pow(release, i + 1.0);
        EXPECT_NEAR(envelopeAt(step + i) / expected, 1.0, 3e-3) << i;
    }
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
                            onePoleHighMag(pole(60.0 + 700.0 * c.k1), hz) *
                            onePoleLowMag(pole(2200.0 + 5500.0 * c.k1), hz) * dcBlockerMag(hz);
    EXPECT_NEAR(sineGain<FuzzFx>(knobs(c.k1, 0.0f, 0.5f), 1000.0f, 1e-4f), expected, expected * 0.003);
}

INSTANTIATE_TEST_SUITE_P(Gate, FuzzGate,
                         ::testing::Values(FuzzGateCase { 0.0f, 1.0 }, FuzzGateCase { 0.75f, 1.0 },
                                           FuzzGateCase { 1.0f, 0.35 }));

// At Tilt 1 the gate lies at |h| = 40·0.0625 = 2.5: the shaper's output is scaled by 0.35 where
// the driven, high-passed input h stays below it. A sine with h peaking at 2.3 is gated
// throughout; one peaking at 2.7 escapes near its peaks. Expected: the fundamental of the
// static curve clamp(1.6·(tanh(bias + h) − tanh(bias)), −1, 1), gated, through the output filters.
TEST(Fuzz, GateOpensAboveTwoAndAHalf)
{
    const float k1 = 1.0f;
    const double bias = 0.9 * (k1 - 0.5), drive = std::pow(10.0, 18.0 / 20.0);
    const double hz = 187.5; // 256 samples a cycle
    const auto curve = [bias](double h)
    {
        const double s = std::clamp(1.6 * (std::tanh(bias + h) - std::tanh(bias)), -1.0, 1.0);
        return std::fabs(h) < 2.5 ? 0.35 * s : s;
    };
    for (const double peakH : { 2.3, 2.7 })
    {
        const double highPass = onePoleHighMag(pole(60.0 + 700.0 * k1), hz);
        const float input = static_cast<float>(peakH / (drive * highPass));
        const double expected =
            harmonic(curve, peakH, 1) * 0.16 * onePoleLowMag(pole(2200.0 + 5500.0 * k1), hz) * dcBlockerMag(hz) / input;
        // the gate's edges fall between samples: measured error 0.8 %, 1.5 % allowed
        EXPECT_NEAR(sineGain<FuzzFx>(knobs(k1, 0.0f, 0.5f), static_cast<float>(hz), input) / expected, 1.0, 0.015)
            << peakH;
    }
}

// The output low-pass moves from 2.2 kHz (Tilt 0) to 7.7 kHz (Tilt 1): two frequencies with
// the same level into the shaper differ by the output filters alone.
TEST(Fuzz, OutputLowPassFollowsTilt)
{
    const double drive = std::pow(10.0, 18.0 / 20.0);
    for (const float k1 : { 0.0f, 0.6f })
    {
        const auto levelFor = [&](double hz)
        { return static_cast<float>(0.5 / (drive * onePoleHighMag(pole(60.0 + 700.0 * k1), hz))); };
        const auto filters = [&](double hz)
        { return onePoleLowMag(pole(2200.0 + 5500.0 * k1), hz) * dcBlockerMag(hz); };
        const FxParams p = knobs(k1, 0.0f, 0.5f);
        const double low = sineGain<FuzzFx>(p, 1000.0f, levelFor(1000.0)) * levelFor(1000.0);
        const double high = sineGain<FuzzFx>(p, 5000.0f, levelFor(5000.0)) * levelFor(5000.0);
        // measured error 1.3e-7; 1e-4 allowed, room for the approximations of the fast build
        EXPECT_NEAR(high / low, filters(5000.0) / filters(1000.0), 1e-4) << k1;
    }
}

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

// A quiet sine at the resting 180 Hz: the state-variable band-pass and low-pass at their corner
// are Q and −j·Q, Q = 12·amount + 3, so the gain is drive·0.17·|1.6 − 0.5j|·Q (DC blocker aside).
TEST(Howl, ResonanceFollowsAmount)
{
    for (const float amount : { 0.0f, 0.5f, 1.0f })
    {
        const double drive = std::pow(10.0, (26.0 * amount + 12.0) / 20.0);
        const double q = 12.0 * amount + 3.0;
        const double expected = drive * 0.17 * std::abs(std::complex<double>(1.6, -0.5)) * q * dcBlockerMag(180.0);
        const float input = static_cast<float>(1e-3 / drive);
        // measured error 0.023 %; 0.1 % allowed
        EXPECT_NEAR(sineGain<HowlFx>(knobs(0.0f, amount, 0.5f), 180.0f, input) / expected, 1.0, 1e-3) << amount;
    }
}

// A loud input holds the sweep envelope at its top: the filter sits sweepOct = 3·amount + 3
// octaves above 180 Hz, and the response peaks there.
TEST(Howl, LoudInputSweepsTheFilterUpItsOctaves)
{
    for (const float amount : { 0.0f, 1.0f })
    {
        const double top = 180.0 * std::pow(2.0, 3.0 * amount + 3.0);
        const FxParams p = knobs(0.0f, amount, 0.0f);
        const double centre = sineGain<HowlFx>(p, static_cast<float>(top), 0.3f);
        for (const double step : { -1.0 / 12.0, 1.0 / 12.0 })
            EXPECT_GT(centre, sineGain<HowlFx>(p, static_cast<float>(top * std::pow(2.0, step)), 0.3f))
                << amount << " " << step;
    }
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

// The threshold is −34·Sensitivity − 28 dB: a constant level 0.3 dB above it swells in and stays;
// one 0.3 dB below it fades out (the shelves are flat at Tilt 0.5).
TEST(Swell, ThresholdFollowsSensitivity)
{
    for (const float k2 : { 0.0f, 0.5f, 1.0f })
    {
        const double threshold = std::pow(10.0, (-34.0 * k2 - 28.0) / 20.0);
        for (const double offsetDb : { -0.3, 0.3 })
        {
            const float level = static_cast<float>(threshold * std::pow(10.0, offsetDb / 20.0));
            const double g = steadyOut<SwellFx>(knobs(0.5f, 0.0f, k2), level) / level;
            if (offsetDb > 0.0)
                EXPECT_NEAR(g, 1.0, 0.01) << k2;
            else
                EXPECT_LT(g, 0.01) << k2;
        }
    }
}

// A note restarts the gain from 0; it rises with a time constant of 0.35·T, T = 40·60^amount ms,
// and once the level has dropped below the threshold falls with 0.35·(1.5·T + 80) ms. A constant
// level shows the gain itself (the shelves are flat at Tilt 0.5).
TEST(Swell, RisesAndFallsWithItsTimeConstants)
{
    for (const float amount : { 0.0f, 0.5f })
    {
        const double T = 40.0 * std::pow(60.0, amount);
        const double rise = 0.35 * T * 1e-3 * fs, fall = 0.35 * (1.5 * T + 80.0) * 1e-3 * fs; // samples
        SwellFx fx;
        fx.prepare(fs);
        const std::size_t hold = test::samples(3.0, fs);
        std::vector<float> in(2 * hold, 0.004f); // below the −45 dB threshold
        std::fill(in.begin(), in.begin() + static_cast<long>(hold), 0.5f);
        const auto out = run(fx, knobs(0.5f, amount, 0.5f), in);
        // the restart: the sample where the gain was set to 0 and took its first rising step
        const auto start =
            static_cast<std::size_t>(std::min_element(out.left.begin(), out.left.begin() + 2000) - out.left.begin());
        const auto k = static_cast<std::size_t>(rise);
        // measured error 2.5e-5; 1e-4 allowed
        EXPECT_NEAR(out.left[start + k] / 0.5, 1.0 - std::pow(std::exp(-1.0 / rise), k + 1.0), 1e-4) << amount;
        // well after the level fell below the threshold the gain decays freely
        const std::size_t from = hold + test::samples(0.5, fs), span = static_cast<std::size_t>(fall);
        EXPECT_NEAR(out.left[from + span] / out.left[from], std::exp(-static_cast<double>(span) / fall), 1e-4)
            << amount;
    }
}

// Tilt 0 lifts the lows by 3.5 dB and cuts the highs by 3.5 dB; Tilt 1 the reverse.
TEST(Swell, TiltIsSevenDecibelsAcross)
{
    const double flatLow = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), 20.0f, 0.1f);
    const double flatHigh = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), 20000.0f, 0.1f);
    for (const float k1 : { 0.0f, 1.0f })
    {
        const double sign = k1 < 0.5f ? 1.0 : -1.0;
        // measured within 5e-4 dB of the shelves' ends; 1.5e-3 dB allowed
        EXPECT_NEAR(test::toDb(sineGain<SwellFx>(knobs(k1, 0.0f, 0.5f), 20.0f, 0.1f) / flatLow), 3.5 * sign, 1.5e-3);
        EXPECT_NEAR(test::toDb(sineGain<SwellFx>(knobs(k1, 0.0f, 0.5f), 20000.0f, 0.1f) / flatHigh), -3.5 * sign,
                    1.5e-3);
    }
}

TEST(Swell, ReachesFullLevelAfterTheSwellTime)
{
    const double g = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), 300.0f, 0.5f);
    EXPECT_NEAR(g, 1.0, 0.01);
}

} // namespace ortl

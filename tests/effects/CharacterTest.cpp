#include "effects/Character.h"
#include "support/Cookbook.h"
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

// A quiet tone through the tilt against the same tone at Tilt 0.5 (flat shelves): a tilt of
// (Tilt − 0.5)·18 dB around 750 Hz, the low shelf cutting by half of it and the high shelf
// lifting by the other half.
TEST(Drive, TiltIsEighteenDecibelsAroundSevenHundredFiftyHertz)
{
    for (const float k1 : { 0.0f, 0.25f, 1.0f })
        for (const float hz : { 60.0f, 375.0f, 750.0f, 1500.0f, 12000.0f })
        {
            const double flat = sineGain<DriveFx>(knobs(0.5f, 0.0f, 0.5f), hz, 1e-4f);
            const double tilted = sineGain<DriveFx>(knobs(k1, 0.0f, 0.5f), hz, 1e-4f);
            const double expected = test::toDb(test::tiltMag((k1 - 0.5) * 18.0, 750.0, hz, fs));
            // measured within 6.4e-4 dB; 2e-3 dB allowed
            EXPECT_NEAR(test::toDb(tilted / flat), expected, 2e-3) << k1 << " " << hz;
        }
}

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

// The equaliser of a quiet tone (far below the threshold, the saturator linear): the low shelf
// (3·amount + 1 dB at 110 Hz), the presence peak (1.5·amount dB at 2.6 kHz, Q 0.7), the high shelf
// ((Tilt − 0.5)·12 dB at 6 kHz) and the makeup (6·amount dB).
TEST(Sweeten, QuietToneFollowsTheShelvesThePresenceAndTheMakeup)
{
    struct Case
    {
        float k1, amount, hz;
    };
    for (const Case c : { Case { 0.5f, 1.0f, 60.0f }, Case { 0.5f, 1.0f, 150.0f }, Case { 0.5f, 1.0f, 1300.0f },
                          Case { 0.5f, 1.0f, 2600.0f }, Case { 0.5f, 1.0f, 5200.0f }, Case { 0.0f, 0.5f, 4000.0f },
                          Case { 0.0f, 0.5f, 9000.0f }, Case { 1.0f, 0.0f, 6000.0f }, Case { 1.0f, 0.0f, 16000.0f } })
    {
        const double expected = test::lowShelfMag(3.0 * c.amount + 1.0, 110.0, c.hz, fs) *
                                test::peakMag(1.5 * c.amount, 2600.0, 0.7, c.hz, fs) *
                                test::highShelfMag((c.k1 - 0.5) * 12.0, 6000.0, c.hz, fs) *
                                std::pow(10.0, 6.0 * c.amount / 20.0);
        const double measured = sineGain<SweetenFx>(knobs(c.k1, c.amount, 0.5f), c.hz, 1e-3f);
        // measured within 7e-5 dB from 1 kHz up, 2e-4 dB allowed; below, the rounding of the low
        // shelf's state (poles close to 1) leaves up to 4e-3 dB, 0.01 dB allowed
        EXPECT_NEAR(test::toDb(measured / expected), 0.0, c.hz < 1000.0f ? 0.01 : 2e-4)
            << c.k1 << " " << c.amount << " " << c.hz;
    }
}

// A constant input settles to the static curve: the low shelf's DC gain (3·amount + 1 dB), the
// compressor (env/threshold)^(1/ratio − 1) above the threshold, the makeup and the saturator.
TEST(Sweeten, StaticCurveFollowsThresholdRatioMakeupAndSaturation)
{
    struct Case
    {
        float amount, k2, level;
    };
    for (const Case c :
         { Case { 1.0f, 0.5f, 0.1f }, Case { 1.0f, 0.5f, 0.4f }, Case { 0.5f, 0.5f, 0.2f }, Case { 0.5f, 1.0f, 0.05f },
           Case { 0.2f, 0.0f, 0.9f }, Case { 1.0f, 0.5f, 0.02f }, Case { 1.0f, 1.0f, 10.0f }, Case { 0.5f, 1.0f, 4.0f },
           // just under and just over the threshold, -28 dB at amount 1: a knee that
           // starts 3 % early lifts the first by 1.2 %
           Case { 1.0f, 0.5f, 0.985f * 0.0398107f }, Case { 1.0f, 0.5f, 1.02f * 0.0398107f } })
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
        const double measured = steadyOut<SweetenFx>(knobs(0.5f, c.amount, c.k2), c.level);
        // the low shelf's poles lie close to 1, so the rounding of its single-precision state
        // settles a constant input up to 0.16 % off its DC gain: 0.3 % allowed
        EXPECT_NEAR(measured / expected, 1.0, 3e-3) << c.amount << " " << c.k2 << " " << c.level;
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

// A quiet sine: the shaper's slope 1.6·sech²(bias) times the drive, 32·amount + 18 dB plus
// (Sensitivity − 0.5)·24 dB, the gate's 0.35 above Tilt 0.75, and the filters around it.
TEST(Fuzz, QuietSignalGainFollowsTheDriveAndSputtersOnlyAboveThreeQuartersTilt)
{
    struct Case
    {
        float k1, amount, k2;
        double gateFactor;
    };
    for (const Case c :
         { Case { 0.0f, 0.0f, 0.5f, 1.0 }, Case { 0.75f, 0.0f, 0.5f, 1.0 }, Case { 1.0f, 0.0f, 0.5f, 0.35 },
           Case { 0.5f, 1.0f, 0.5f, 1.0 }, Case { 0.3f, 0.5f, 0.0f, 1.0 }, Case { 0.9f, 0.0f, 1.0f, 0.35 } })
    {
        const double drive = std::pow(10.0, (32.0 * c.amount + 18.0 + (c.k2 - 0.5) * 24.0) / 20.0);
        const double bias = 0.9 * (c.k1 - 0.5);
        const double hz = 1000.0;
        const double expected = drive * 1.6 * sech2(bias) * c.gateFactor * 0.16 *
                                onePoleHighMag(pole(60.0 + 700.0 * c.k1), hz) *
                                onePoleLowMag(pole(2200.0 + 5500.0 * c.k1), hz) * dcBlockerMag(hz);
        const float input = static_cast<float>(2e-3 / drive);
        const double measured = sineGain<FuzzFx>(knobs(c.k1, c.amount, c.k2), 1000.0f, input);
        // measured error 4e-6; 1e-5 allowed
        EXPECT_NEAR(measured / expected, 1.0, 1e-5) << c.k1 << " " << c.amount << " " << c.k2;
    }
}

// The gate lies at |h| = 40·(Tilt − 0.75)·0.25, 2.5 at Tilt 1: the shaper's output is scaled by
// 0.35 where the driven, high-passed input h stays below it. A sine with h peaking at 2.3 is
// gated throughout, one peaking at 2.7 escapes near its peaks; below Tilt 0.75 a loud h is only
// clipped. Expected: the fundamental of the static curve clamp(1.6·(tanh(bias + h) − tanh(bias)),
// −1, 1), gated, through the output filters.
TEST(Fuzz, LoudSignalFollowsTheClippedAndGatedCurve)
{
    struct Case
    {
        float k1;
        double peakH, tolerance;
    };
    // where the gate's edges fall between samples: measured error 0.8 %, 1.5 % allowed; gated
    // throughout: measured 0.055 %, 0.15 % allowed; clipped, a corner between samples: measured
    // 0.14 %, 0.3 % allowed
    for (const Case c : { Case { 1.0f, 2.3, 1.5e-3 }, Case { 1.0f, 2.7, 0.015 }, Case { 0.9f, 1.4, 1.5e-3 },
                          Case { 0.5f, 4.0, 3e-3 }, Case { 0.2f, 1.5, 3e-3 } })
    {
        const double bias = 0.9 * (c.k1 - 0.5), drive = std::pow(10.0, 18.0 / 20.0);
        const double gateLevel = c.k1 > 0.75f ? 40.0 * (c.k1 - 0.75) * 0.25 : 0.0;
        const double hz = 187.5; // 256 samples a cycle
        const auto curve = [&](double h)
        {
            const double s = std::clamp(1.6 * (std::tanh(bias + h) - std::tanh(bias)), -1.0, 1.0);
            return std::fabs(h) < gateLevel ? 0.35 * s : s;
        };
        const double highPass = onePoleHighMag(pole(60.0 + 700.0 * c.k1), hz);
        const float input = static_cast<float>(c.peakH / (drive * highPass));
        const double expected = harmonic(curve, c.peakH, 1) * 0.16 * onePoleLowMag(pole(2200.0 + 5500.0 * c.k1), hz) *
                                dcBlockerMag(hz) / input;
        const double measured = sineGain<FuzzFx>(knobs(c.k1, 0.0f, 0.5f), static_cast<float>(hz), input);
        EXPECT_NEAR(measured / expected, 1.0, c.tolerance) << c.k1 << " " << c.peakH;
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

namespace
{
// Two low tones, left and right apart, whose levels step every 100 ms between a quiet 0.02 and a
// loud 0.4 in turn: the level-driven parts (a gate, a compressor, an envelope) move, and each
// channel is heard on its own.
test::Stereo steppedTones(std::size_t n)
{
    test::Stereo in(n);
    in.left = test::sine(110.0f, fs, n, 1.0f);
    in.right = test::sine(80.0f, fs, n, 1.0f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const float level = (i / 4800) % 2 == 0 ? 0.02f : 0.4f;
        in.left[i] *= level;
        in.right[i] *= 0.42f - level;
    }
    return in;
}

// The oversampled path at `factor` against the standard one over the last 0.9 s of a second of
// stepped tones, the error's power against the standard output's in dB. The standard output goes
// through an oversampler's round trip (up and straight down again), so that both carry its delay
// and the ripple of its pass band; `late` is the host samples the effect adds to that delay.
template <typename Effect, std::size_t late = 0>
double oversampledErrorDb(const FxParams& p, int factor)
{
    const std::size_t n = static_cast<std::size_t>(fs);
    const auto in = steppedTones(n);
    Effect standard, fx;
    standard.prepare(fs);
    fx.prepare(fs);
    const auto reference = run(standard, p, in.left, in.right);
    Oversampler os;
    os.prepare(fs, factor);
    std::vector<float> outLeft(n), outRight(n);
    for (std::size_t i = 0; i < n; i += controlInterval)
    {
        fx.update(p);
        fx.processOversampled(&in.left[i], &in.right[i], &outLeft[i], &outRight[i], controlInterval, os);
    }
    Oversampler trip;
    trip.prepare(fs, factor);
    test::Stereo back(n);
    for (std::size_t i = 0; i < n; i += controlInterval)
    {
        trip.shapeChannel(&reference.left[i], &back.left[i], controlInterval, 0, [](auto v) { return v; });
        trip.shapeChannel(&reference.right[i], &back.right[i], controlInterval, 1, [](auto v) { return v; });
    }
    double diff = 0.0, ref = 0.0;
    for (std::size_t i = 4800; i + late < n; ++i)
    {
        const double dl = outLeft[i + late] - back.left[i], dr = outRight[i + late] - back.right[i];
        diff += dl * dl + dr * dr;
        ref += double(back.left[i]) * back.left[i] + double(back.right[i]) * back.right[i];
    }
    return 10.0 * std::log10(diff / ref);
}

// Loud noise through the oversampled path, then a reset of the effect and the oversampler: what
// follows silence in is silence out, exactly.
template <typename Effect>
double peakAfterOversampledReset(const FxParams& p, int factor)
{
    Effect fx;
    fx.prepare(fs);
    Oversampler os;
    os.prepare(fs, factor);
    const auto left = test::noise(4800, 11u, 0.8f), right = test::noise(4800, 12u, 0.8f);
    std::vector<float> outLeft(4800), outRight(4800);
    const auto pass = [&](const std::vector<float>& l, const std::vector<float>& r)
    {
        for (std::size_t i = 0; i < l.size(); i += controlInterval)
        {
            fx.update(p);
            fx.processOversampled(&l[i], &r[i], &outLeft[i], &outRight[i], controlInterval, os);
        }
        return std::max(test::peak(outLeft), test::peak(outRight));
    };
    pass(left, right);
    fx.reset();
    os.reset();
    const std::vector<float> silence(4800, 0.0f);
    return pass(silence, silence);
}
} // namespace

// At 2x and 4x only the nonlinear parts run at the higher rate (Drive's shaper, Sweeten's
// saturation, Fuzz's shaper with its sputter gate and clip, Howl's shapers and filter), the
// filters and envelopes around them at the host rate: for low tones the output is the host
// rate's through the oversampler's round trip. Howl's filter at the higher rate comes after a
// linear-phase correction one host sample long. The error left is the arithmetic (-115 to -140
// dB), what the host rate folds where a shaper drives hard (Drive at amount 1: -86 dB; Fuzz
// clipping at amount 0.5: -38.5 dB) and Howl's filter at the higher rate (-38 to -68 dB, the
// most at high drive and resonance); the same in
// the exact build within 1.5 dB. Each bound is 3 dB above the measured error where the host rate
// folds, about 8 dB (2.5 times) elsewhere, 19 dB where it is rounding alone. A Fuzz sputter gain
// of 0.4 instead of 0.35 comes to -17 dB, an output 3 % lower to -30 dB, a clip bound 5 % lower to
// -29.6 dB.
TEST(Character, OversampledPathsMatchTheHostRate)
{
    struct Case
    {
        const char* name;
        double (*errorDb)(const FxParams&, int);
        float k1, amount, k2;
        int factor;
        double measuredDb, allowedDb;
    };
    const Case cases[] = {
        { "Fuzz", oversampledErrorDb<FuzzFx>, 1.0f, 0.0f, 0.0f, 2, -116.9, -108.0 },
        { "Fuzz", oversampledErrorDb<FuzzFx>, 1.0f, 0.0f, 0.0f, 4, -117.5, -108.0 },
        { "Fuzz", oversampledErrorDb<FuzzFx>, 0.9f, 0.2f, 0.2f, 4, -115.3, -106.0 },
        { "Fuzz", oversampledErrorDb<FuzzFx>, 0.9f, 0.5f, 0.5f, 4, -38.5, -35.5 },
        { "Drive", oversampledErrorDb<DriveFx>, 0.3f, 0.2f, 0.5f, 2, -116.0, -107.0 },
        { "Drive", oversampledErrorDb<DriveFx>, 0.7f, 1.0f, 0.8f, 4, -86.2, -78.0 },
        { "Sweeten", oversampledErrorDb<SweetenFx>, 0.5f, 0.5f, 0.5f, 2, -139.7, -120.0 },
        { "Sweeten", oversampledErrorDb<SweetenFx>, 0.8f, 1.0f, 0.9f, 4, -138.8, -120.0 },
        { "Sweeten", oversampledErrorDb<SweetenFx>, 0.5f, 0.0f, 1.0f, 4, -138.9, -120.0 },
        { "Howl", oversampledErrorDb<HowlFx, 1>, 0.5f, 0.0f, 0.0f, 2, -67.5, -59.0 },
        { "Howl", oversampledErrorDb<HowlFx, 1>, 0.9f, 0.1f, 0.0f, 4, -63.3, -55.0 },
        { "Howl", oversampledErrorDb<HowlFx, 1>, 0.5f, 0.5f, 0.5f, 2, -52.5, -45.0 },
        { "Howl", oversampledErrorDb<HowlFx, 1>, 0.9f, 1.0f, 0.3f, 4, -37.8, -34.8 },
    };
    for (const Case& c : cases)
    {
        const double db = c.errorDb(knobs(c.k1, c.amount, c.k2), c.factor);
        EXPECT_LT(db, c.allowedDb) << c.name << " at " << c.factor << "x: " << db << " dB, measured " << c.measuredDb;
    }
}

// A reset of the effect and of its oversampler clears every state the oversampled path keeps
// (Howl's filter correction at 2x and 4x among them): silence in, silence out.
TEST(Character, OversampledPathsAreSilentAfterAReset)
{
    for (const int factor : { 2, 4 })
    {
        EXPECT_EQ(peakAfterOversampledReset<DriveFx>(knobs(0.7f, 1.0f, 0.8f), factor), 0.0) << factor;
        EXPECT_EQ(peakAfterOversampledReset<SweetenFx>(knobs(0.8f, 1.0f, 0.9f), factor), 0.0) << factor;
        EXPECT_EQ(peakAfterOversampledReset<FuzzFx>(knobs(0.9f, 0.5f, 0.5f), factor), 0.0) << factor;
        EXPECT_EQ(peakAfterOversampledReset<HowlFx>(knobs(0.9f, 1.0f, 0.3f), factor), 0.0) << factor;
    }
}

namespace
{
// Howl's detector hears |(left + right)/2|: a level D on both channels plus a probe on the left
// and minus the probe on the right holds both envelopes at D, while half the difference of the
// outputs is the probe's path alone.
struct HowlProbe
{
    float k1, amount, k2;

    double drive() const { return std::pow(10.0, (26.0 * amount + 12.0 + (k2 - 0.5) * 24.0) / 20.0); }

    // The filter's corner for a sweep envelope: 180 Hz raised by min(6·env, 1) of 3·amount + 3
    // octaves.
    double corner(double sweepEnv) const
    {
        return 180.0 * std::pow(2.0, std::min(6.0 * sweepEnv, 1.0) * (3.0 * amount + 3.0));
    }

    // |output / probe| at hz with the envelopes held at the given values and a level d under the
    // probe: the shaper's slope, the trapezoidal state-variable filter (the analog band-pass
    // s/(s² + s/Q + 1) and low-pass 1/(s² + s/Q + 1) at the prewarped frequency), the output's
    // tanh around the low-pass's DC, the DC blocker, the gate and the output gain.
    double gain(double hz, double sweepEnv, double gateEnv, double d = 0.0) const
    {
        const double q = 12.0 * amount + 3.0;
        const std::complex<double> s(0.0, std::tan(M_PI * hz / fs) / std::tan(M_PI * corner(sweepEnv) / fs));
        const std::complex<double> den = s * s + s / q + 1.0;
        const double shaped = std::tanh(d * drive());
        const double gate = 10.0 * gateEnv < 1.0 ? 10.0 * gateEnv - 1.0 : 0.0;
        return drive() * sech2(d * drive()) * std::abs(1.6 * s / den + 0.5 / den) * sech2(0.5 * shaped) *
               dcBlockerMag(hz) * (1.0 + k1 * gate) * 0.17;
    }

    // Half the difference of the outputs for a level d(i) under a probe of the given amplitude.
    std::vector<float> run(const std::vector<float>& level, float hz, float probeAmplitude) const
    {
        HowlFx fx;
        fx.prepare(fs);
        const auto probe = test::sine(hz, fs, level.size(), probeAmplitude);
        std::vector<float> left(level.size()), right(level.size());
        for (std::size_t i = 0; i < level.size(); ++i)
        {
            left[i] = level[i] + probe[i];
            right[i] = level[i] - probe[i];
        }
        const auto out = test::run(fx, knobs(k1, amount, k2), left, right);
        std::vector<float> half(level.size());
        for (std::size_t i = 0; i < level.size(); ++i)
            half[i] = 0.5f * (out.left[i] - out.right[i]);
        return half;
    }
};
} // namespace

// A steady level holds the envelopes: the filter sits min(6·level, 1)·(3·amount + 3) octaves
// above 180 Hz, and below a level of 0.1 the gate pulls the output down by Tilt·(1 − 10·level).
TEST(Howl, SteadyLevelSetsTheCornerAndTheGate)
{
    struct Case
    {
        HowlProbe howl;
        double level, hz;
    };
    // each with the level into the shaper at most about 1, where its slope is still well resolved
    for (const Case c : { Case { { 0.0f, 0.0f, 0.5f }, 0.0, 200.0 }, Case { { 0.0f, 0.0f, 0.5f }, 0.02, 250.0 },
                          Case { { 0.0f, 1.0f, 0.0f }, 0.05, 1100.0 }, Case { { 0.0f, 0.5f, 0.0f }, 0.3, 4500.0 },
                          Case { { 1.0f, 0.5f, 0.0f }, 0.05, 420.0 }, Case { { 0.6f, 0.2f, 0.5f }, 0.08, 500.0 },
                          Case { { 0.3f, 0.7f, 0.0f }, 0.12, 1500.0 }, Case { { 1.0f, 0.3f, 0.0f }, 0.097, 700.0 } })
    {
        const double probe = 1e-3 / c.howl.drive();
        const auto half = c.howl.run(std::vector<float>(static_cast<std::size_t>(fs), static_cast<float>(c.level)),
                                     static_cast<float>(c.hz), static_cast<float>(probe));
        const double measured = test::toneAmplitude(half, c.hz, fs, half.size() / 2, half.size()) / probe;
        const double expected = c.howl.gain(c.hz, c.level, c.level, c.level);
        // measured error 1.2e-4; 3e-4 allowed
        EXPECT_NEAR(measured / expected, 1.0, 3e-4) << c.howl.k1 << " " << c.howl.amount << " " << c.level;
    }
}

// After a level of 0.15 stops, the envelopes fall freely: the sweep's with 450 − 400·Tilt ms, the
// gate's with 600 − 560·Tilt ms, and the corner glides down through a probe's frequency. The probe
// comes out loudest when the corner passes it; the time of that peak, and at Tilt 1 the gate's
// decay of the tail, against the same held-envelope response along the two decays.
TEST(Howl, EnvelopesReleaseWithTheirTimeConstants)
{
    for (const float k1 : { 0.0f, 1.0f })
    {
        const HowlProbe howl { k1, 0.0f, 0.5f };
        const double sweepTau = (450.0 - 400.0 * k1) * 1e-3 * fs, gateTau = (600.0 - 560.0 * k1) * 1e-3 * fs;
        const std::size_t hold = static_cast<std::size_t>(fs / 2), n = hold + static_cast<std::size_t>(fs);
        std::vector<float> level(n, 0.0f);
        std::fill(level.begin(), level.begin() + static_cast<long>(hold), 0.15f);
        const double hz = howl.corner(0.15 * std::exp(-1.0)); // passed one sweep time constant after the stop
        const double probe = 1e-3 / howl.drive();
        const auto half = howl.run(level, static_cast<float>(hz), static_cast<float>(probe));

        // amplitude over four cycles around sample i after the stop, measured and expected
        const std::size_t window = static_cast<std::size_t>(4.0 * fs / hz);
        const auto measured = [&](std::size_t i)
        { return test::toneAmplitude(half, hz, fs, hold + i - window / 2, hold + i + window / 2) / probe; };
        const auto expected = [&](double i)
        { return howl.gain(hz, 0.15 * std::exp(-(i + 1.0) / sweepTau), 0.15 * std::exp(-(i + 1.0) / gateTau)); };
        std::size_t measuredPeak = window, expectedPeak = window;
        for (std::size_t i = window; i < n - hold - window; i += 24)
        {
            if (measured(i) > measured(measuredPeak))
                measuredPeak = i;
            if (expected(static_cast<double>(i)) > expected(static_cast<double>(expectedPeak)))
                expectedPeak = i;
        }
        // the filter lags its corner by a few milliseconds: the peak comes 1.1 % (Tilt 0) and 2 %
        // (Tilt 1) of the time constant late; 2.5 % and 5 % allowed
        EXPECT_NEAR(static_cast<double>(measuredPeak), static_cast<double>(expectedPeak),
                    (k1 > 0.5f ? 0.05 : 0.025) * sweepTau)
            << k1;
        if (k1 > 0.5f)
        {
            const std::size_t a = static_cast<std::size_t>(0.2 * fs), b = static_cast<std::size_t>(0.3 * fs);
            const double ratio = measured(b) / measured(a);
            const double want = expected(static_cast<double>(b)) / expected(static_cast<double>(a));
            // measured 1 % off, 2.5 % allowed (a 5 % longer gate release moves it by 12 %)
            EXPECT_NEAR(ratio / want, 1.0, 0.025);
        }
    }
}

// At Tilt 1 a level below 0.1 scales the output by 10·gateEnv, and a probe far above the corner
// passes the filter by about its corner frequency: a step from silence to 0.08 shows the gate's
// 1 ms and the sweep's 2 ms rise sample by sample, against the held-envelope response along them.
TEST(Howl, EnvelopesAttackInOneAndTwoMilliseconds)
{
    const HowlProbe howl { 1.0f, 0.0f, 0.0f }; // drive 1: the level barely bends the shaper
    const double level = 0.08, hz = 8000.0;    // six samples a cycle
    const std::size_t start = 4800, n = start + 960;
    std::vector<float> steps(n, 0.0f);
    std::fill(steps.begin() + static_cast<long>(start), steps.end(), static_cast<float>(level));
    const double probe = 1e-3;
    const auto half = howl.run(steps, static_cast<float>(hz), static_cast<float>(probe));
    const double gateAttack = std::exp(-1.0 / (0.001 * fs)), sweepAttack = std::exp(-1.0 / (0.002 * fs));
    for (const std::size_t i : { std::size_t(24), std::size_t(48), std::size_t(96), std::size_t(192) })
    {
        const double measured = test::toneAmplitude(half, hz, fs, start + i - 3, start + i + 3) / probe;
        const double t = static_cast<double>(i) + 0.5; // steps taken at the window's centre
        const double expected =
            howl.gain(hz, level * (1.0 - std::pow(sweepAttack, t)), level * (1.0 - std::pow(gateAttack, t)), level);
        // the filter's states lag its fast-moving corner: measured 2.4 % low in the first
        // millisecond, 4 % allowed; 0.5 % low later, 1.2 % allowed (a 5 % longer sweep rise takes
        // 1.8 to 2.3 % off there, a 5 % longer gate rise 2 % at 2 ms)
        EXPECT_NEAR(measured / expected, 1.0, i < 96 ? 0.04 : 0.012) << i;
    }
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

// A quiet sine through Howl's path at 2x and 4x: drive·level 1e-3 keeps both shapers linear and
// the filter at its resting 180 Hz, so what is left is the filter. At the higher rate it is
// corrected to fall above its corner as it does at the host rate: without the correction it is
// 1.3 dB louder at 10 kHz and 3.5 dB at 15 kHz at 4x; measured within 0.46 dB (the correction's
// own error, at 12 kHz), 0.6 dB allowed.
TEST(Howl, OversampledFilterFallsAsAtTheHostRate)
{
    const FxParams p = knobs(0.0f, 0.5f, 0.5f);
    const float level = static_cast<float>(1e-3 / std::pow(10.0, 25.0 / 20.0));
    const auto oversampledGain = [&](float hz, int factor)
    {
        HowlFx fx;
        test::start(fx, fs, p);
        Oversampler os;
        os.prepare(fs, factor);
        const auto n = static_cast<std::size_t>(fs);
        const auto x = test::sine(hz, fs, n, level);
        std::vector<float> y(n), right(n);
        for (std::size_t i = 0; i < n; i += controlInterval)
        {
            fx.update(p);
            fx.processOversampled(&x[i], &x[i], &y[i], &right[i], controlInterval, os);
        }
        return test::toneAmplitude(y, hz, fs, n / 2, n) / level;
    };
    for (const float hz : { 2000.0f, 5000.0f, 8000.0f, 10000.0f, 12000.0f, 15000.0f })
    {
        const double standard = sineGain<HowlFx>(p, hz, level);
        for (const int factor : { 2, 4 })
            EXPECT_NEAR(20.0 * std::log10(oversampledGain(hz, factor) / standard), 0.0, 0.6)
                << hz << " Hz, " << factor << "x";
    }
}

TEST(Howl, HighTiltTurnsQuietTailsIntoStabs)
{
    // gateEnv below 0.1 pulls the output toward silence in proportion to Tilt
    const double open = sineGain<HowlFx>(knobs(0.0f, 0.5f, 0.5f), 180.0f, 1e-4f);
    const double gated = sineGain<HowlFx>(knobs(1.0f, 0.5f, 0.5f), 180.0f, 1e-4f);
    EXPECT_LT(gated, open * 0.01);
}

// A loud first level held for 3 s (swelled in), then a pause at a level around the threshold
// (−28 dB at Sensitivity 0), then a second level: constant levels, so that the envelope settles
// on them exactly. The swell restarts from silence when the envelope has been below the threshold
// and then rises above twice it; otherwise the gain goes on from where it was.
TEST(Swell, ANewNoteRestartsOnlyAboveTwiceTheThresholdAfterFallingBelowIt)
{
    struct Case
    {
        double pause, note; // in thresholds
        bool restarts;
    };
    const double threshold = std::pow(10.0, -28.0 / 20.0);
    for (const Case c :
         { Case { 0.95, 2.05, true }, Case { 0.0, 4.0, true }, Case { 0.95, 1.95, false }, Case { 1.05, 4.0, false } })
    {
        SwellFx fx;
        fx.prepare(fs);
        std::vector<float> in(test::samples(3.0, fs), 0.5f);
        in.insert(in.end(), test::samples(0.5, fs), static_cast<float>(c.pause * threshold));
        in.insert(in.end(), 480, static_cast<float>(c.note * threshold));
        const auto out = run(fx, knobs(0.5f, 1.0f, 0.0f), in); // 2.4 s swell
        const double gain = out.left.back() / in.back();
        // a restart has risen for less than 10 ms with its 840 ms time constant, to 1.2 % at most;
        // without one the gain went on from above 0.8
        if (c.restarts)
            EXPECT_LT(gain, 0.012) << c.pause << " " << c.note;
        else
            EXPECT_GT(gain, 0.8) << c.pause << " " << c.note;
    }
}

// The level follower rises with 1 ms and falls with 60 ms. A step from silence to 2.5 thresholds
// restarts the swell where the envelope passes twice the threshold; a step from a long note down
// to half the threshold starts the fall where the envelope passes the threshold.
TEST(Swell, FollowerAttacksInOneAndReleasesInSixtyMilliseconds)
{
    const double threshold = std::pow(10.0, -28.0 / 20.0);
    const double attack = std::exp(-1.0 / (0.001 * fs)), release = std::exp(-1.0 / (0.060 * fs));
    SwellFx fx;
    fx.prepare(fs);
    const float high = static_cast<float>(2.5 * threshold);
    const auto rising = run(fx, knobs(0.5f, 0.0f, 0.0f), std::vector<float>(2000, high));
    std::size_t restart = 0;
    while (restart < rising.size() && rising.left[restart] > 0.5f * high)
        ++restart;
    // sample n has taken n + 1 steps toward the level: the first with 1 − attack^(n+1) > 0.8
    const double expectedRestart = std::ceil(std::log(0.2) / std::log(attack)) - 1.0;
    EXPECT_NEAR(static_cast<double>(restart), expectedRestart, 1.0);

    const std::size_t hold = test::samples(1.0, fs);
    std::vector<float> in(hold, 0.5f);
    const float low = static_cast<float>(0.5 * threshold);
    in.insert(in.end(), hold, low);
    const auto falling = run(fx, knobs(0.5f, 0.0f, 0.0f), in);
    // the gain stays where it settled until the envelope passes the threshold
    std::size_t fall = hold;
    while (fall < in.size() && falling.left[fall] > falling.left[hold] * (1.0f - 1e-5f))
        ++fall;
    const double expectedFall =
        static_cast<double>(hold) + std::ceil(std::log((threshold - low) / (0.5 - low)) / std::log(release)) - 1.0;
    EXPECT_NEAR(static_cast<double>(fall), expectedFall, 2.0);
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

// Once swelled in, a tone passes the tilt of (Tilt − 0.5)·14 dB around 900 Hz, against the
// same tone at Tilt 0.5.
TEST(Swell, TiltIsFourteenDecibelsAroundNineHundredHertz)
{
    for (const float k1 : { 0.0f, 0.75f, 1.0f })
        for (const float hz : { 20.0f, 450.0f, 900.0f, 1800.0f, 20000.0f })
        {
            const double flat = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), hz, 0.1f);
            const double tilted = sineGain<SwellFx>(knobs(k1, 0.0f, 0.5f), hz, 0.1f);
            const double expected = test::toDb(test::tiltMag((k1 - 0.5) * 14.0, 900.0, hz, fs));
            // measured within 4.6e-4 dB; 1.5e-3 dB allowed
            EXPECT_NEAR(test::toDb(tilted / flat), expected, 1.5e-3) << k1 << " " << hz;
        }
}

TEST(Swell, ReachesFullLevelAfterTheSwellTime)
{
    const double g = sineGain<SwellFx>(knobs(0.5f, 0.0f, 0.5f), 300.0f, 0.5f);
    EXPECT_NEAR(g, 1.0, 0.01);
}

} // namespace ortl

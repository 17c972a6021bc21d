// What the nonlinear effects fold back into the audio band: three tones at -6 dBFS, each alone,
// through Drive at high gain, Fuzz, Howl and Squash at the host rate, at 2x and 4x through their
// oversampled paths, and as the ideal 4x: the effect run at four times the rate on tones made
// there, measured below half the host rate (an ideal band limit before decimation). The figure is
// the power that is not a harmonic of the tone, relative to the whole output, for the worst tone.
// The harmonics below 15 kHz of those tones and of a stepped sweep from 1 to 15 kHz, at 2x and 4x
// against the standard setting, show that the oversampled paths sound the same apart from the
// aliases: within 0.5 dB for every effect. ORTL_PRINT_ALIAS=1 prints the table. About 3 s of CI.
#include "effects/Character.h"
#include "effects/Oversampler.h"
#include "effects/Texture.h"
#include "support/Signal.h"
#include "support/Spectrum.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace ortl
{
namespace
{

constexpr float hostRate = 48000.0f;
constexpr float toneLevel = 0.5f; // -6 dBFS
constexpr double tones[] = { 1013.0, 3187.0, 4973.0 };
constexpr std::size_t window = 32768; // host samples analysed, after the settling time
constexpr double settleSeconds = 0.6;
constexpr double harmonicBoundDb = 0.5; // |oversampled - standard| of a harmonic below 15 kHz

struct Case
{
    const char* name;
    std::function<std::unique_ptr<Fx>()> make;
    FxParams params;
};

FxParams knobs(float k1, float amount, float k2)
{
    return test::knobs(k1, amount, k2);
}

const Case cases[] = {
    { "Drive", [] { return std::make_unique<DriveFx>(); }, knobs(0.5f, 1.0f, 0.0f) },
    { "Fuzz", [] { return std::make_unique<FuzzFx>(); }, knobs(0.5f, 0.0f, 0.5f) },
    { "Howl", [] { return std::make_unique<HowlFx>(); }, knobs(0.5f, 0.5f, 0.5f) },
    { "Squash", [] { return std::make_unique<SquashFx>(); }, knobs(0.5f, 1.0f, 0.0f) },
};

std::size_t settle(float rate)
{
    return test::samples(settleSeconds, rate);
}

// The effect's oversampled path at `factor` times the host rate (factor 1: the effect alone at
// the host rate), with the controls every 32 host samples as the module gives them.
std::vector<float> throughOversampler(const Case& c, double hz, int factor)
{
    auto fx = c.make();
    test::start(*fx, hostRate, c.params);
    Oversampler os;
    os.prepare(hostRate, factor);
    const std::size_t n = settle(hostRate) + window + static_cast<std::size_t>(os.latency());
    const auto x = test::sine(static_cast<float>(hz), hostRate, n, toneLevel);
    std::vector<float> y(n), right(n);
    auto* high = dynamic_cast<OversampledFx*>(fx.get());
    EXPECT_NE(high, nullptr) << c.name;
    for (std::size_t i = 0; i < n; i += controlInterval)
    {
        const int length = static_cast<int>(std::min<std::size_t>(controlInterval, n - i));
        fx->update(c.params);
        if (factor == 1)
            fx->processBlock(&x[i], &x[i], &y[i], &right[i], length);
        else
            high->processOversampled(&x[i], &x[i], &y[i], &right[i], length, os);
    }
    return y;
}

// The ideal reference: the effect at four times the rate on a tone made at that rate.
std::vector<float> idealFourTimes(const Case& c, double hz)
{
    const float rate = 4.0f * hostRate;
    auto fx = c.make();
    test::start(*fx, rate, c.params);
    const std::size_t n = settle(rate) + 4 * window;
    const auto x = test::sine(static_cast<float>(hz), rate, n, toneLevel);
    std::vector<float> y(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        if (i % (4 * controlInterval) == 0)
            fx->update(c.params);
        float l = x[i], r = x[i];
        fx->process(l, r);
        y[i] = l;
    }
    return y;
}

struct Figures
{
    double standard = -400.0, twice = -400.0, four = -400.0, ideal = -400.0; // worst tone, dB
    // Largest |oversampled - standard| of a harmonic below 15 kHz, dB, at 2x and at 4x: of the
    // three tones, of the sweep.
    double harmonicDiff[2] {}, sweepHarmonicDiff[2] {};
};

// Largest |oversampled - standard| in dB of a harmonic below 15 kHz that stands clear of the
// standard setting's aliases (10 dB above their whole power) and above -60 dB of the output.
double harmonicDifference(const test::ToneSplit& standard, const test::ToneSplit& high, double hz)
{
    double worst = 0.0;
    const double total = standard.harmonic + standard.other;
    for (std::size_t h = 1; h * hz < 15000.0; ++h)
    {
        const double a = standard.harmonics[h], b = high.harmonics[h];
        if (a < 1e-6 * total || a < 10.0 * standard.other)
            continue;
        worst = std::max(worst, std::fabs(10.0 * std::log10(b / a)));
    }
    return worst;
}

test::ToneSplit split(const std::vector<float>& y, double hz)
{
    return test::splitTone(test::powerSpectrum(y, y.size() - window, window), hz, hostRate, 0.5 * hostRate);
}

Figures measure(const Case& c)
{
    Figures f;
    for (const double hz : tones)
    {
        test::ToneSplit splits[3];
        const int factors[3] = { 1, 2, 4 };
        for (int s = 0; s < 3; ++s)
            splits[s] = split(throughOversampler(c, hz, factors[s]), hz);
        const auto ideal = idealFourTimes(c, hz);
        const auto idealSplit = test::splitTone(test::powerSpectrum(ideal, ideal.size() - 4 * window, 4 * window), hz,
                                                4.0f * hostRate, 0.5 * hostRate);
        f.standard = std::max(f.standard, splits[0].otherDb());
        f.twice = std::max(f.twice, splits[1].otherDb());
        f.four = std::max(f.four, splits[2].otherDb());
        f.ideal = std::max(f.ideal, idealSplit.otherDb());
        for (int s = 1; s < 3; ++s)
            f.harmonicDiff[s - 1] = std::max(f.harmonicDiff[s - 1], harmonicDifference(splits[0], splits[s], hz));
    }
    // Whole numbers of cycles in the window (a multiple of 48000 / 32768 Hz), a third of an octave
    // apart. The tones' long window matters: in a quarter of it the standard setting's aliases of
    // the tone at 4002 Hz (12 x 4002 = 48024) fall 24 Hz from its harmonics, inside their lobes,
    // and count as harmonics.
    for (double step = 1000.0; step <= 15000.0; step *= 1.26)
    {
        const double hz = std::round(step * window / hostRate) * hostRate / window;
        const auto standard = split(throughOversampler(c, hz, 1), hz);
        for (int s = 0; s < 2; ++s)
        {
            const auto high = split(throughOversampler(c, hz, 2 << s), hz);
            f.sweepHarmonicDiff[s] = std::max(f.sweepHarmonicDiff[s], harmonicDifference(standard, high, hz));
        }
    }
    if (std::getenv("ORTL_PRINT_ALIAS") != nullptr)
        std::printf("%-7s standard %7.1f dB  2x %7.1f dB  4x %7.1f dB  ideal 4x %7.1f dB  harmonics to 15 kHz "
                    "(2x, 4x): tones %.2f, %.2f dB, sweep %.2f, %.2f dB\n",
                    c.name, f.standard, f.twice, f.four, f.ideal, f.harmonicDiff[0], f.harmonicDiff[1],
                    f.sweepHarmonicDiff[0], f.sweepHarmonicDiff[1]);
    return f;
}

TEST(Alias, FourTimesComesCloseToTheIdealAndTwiceCutsTheAliases)
{
    for (const auto& c : cases)
    {
        const Figures f = measure(c);
        const bool nearIdeal = f.four <= f.ideal + 6.0;
        const bool farBelow = f.four <= -70.0 && f.four <= f.standard - 40.0;
        EXPECT_TRUE(nearIdeal || farBelow)
            << c.name << ": 4x " << f.four << " dB, ideal " << f.ideal << " dB, standard " << f.standard << " dB";
        if (std::string(c.name) != "Squash")
        {
            EXPECT_LE(f.twice, f.standard - 20.0) << c.name << ": 2x " << f.twice << " dB";
        }
        for (int s = 0; s < 2; ++s)
        {
            EXPECT_LT(f.harmonicDiff[s], harmonicBoundDb) << c.name << " at " << (2 << s) << "x, the tones";
            EXPECT_LT(f.sweepHarmonicDiff[s], harmonicBoundDb) << c.name << " at " << (2 << s) << "x, the sweep";
        }
    }
}

} // namespace
} // namespace ortl

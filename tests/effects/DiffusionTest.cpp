#include "effects/Diffusion.h"
#include "WalkTrack.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <utility>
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

// Effect signal: output minus input.
std::vector<float> wet(const std::vector<float>& out, const std::vector<float>& in)
{
    std::vector<float> w(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        w[i] = out[i] - in[i];
    return w;
}

enum class Kind
{
    cascade,
    reels,
    collage,
    reverse
};

std::unique_ptr<Fx> make(Kind kind)
{
    switch (kind)
    {
        case Kind::cascade: return std::make_unique<CascadeFx>();
        case Kind::reels: return std::make_unique<ReelsFx>();
        case Kind::collage: return std::make_unique<CollageFx>();
        case Kind::reverse: return std::make_unique<ReverseFx>();
    }
    return nullptr;
}

constexpr Kind allKinds[] = { Kind::cascade, Kind::reels, Kind::collage, Kind::reverse };

// Where the Time law puts the echo, free-running or synchronised, with its cap.
struct EchoCase
{
    const char* label;
    Kind kind;
    float fs;
    float k1;
    bool sync;
    double bpm;
    double seconds; // expected delay (fragment length for Collage)
};

const EchoCase echoCases[] = {
    { "CascadeFreeShortest48k", Kind::cascade, 48000.0f, 0.0f, false, 120.0, 0.03 },
    { "CascadeFreeMiddle48k", Kind::cascade, 48000.0f, 0.5f, false, 120.0, 0.15 },
    { "CascadeFreeLongest48k", Kind::cascade, 48000.0f, 1.0f, false, 120.0, 0.75 },
    { "CascadeFreeMiddle96k", Kind::cascade, 96000.0f, 0.5f, false, 120.0, 0.15 },
    { "CascadeSyncNoTempoIsFree96k", Kind::cascade, 96000.0f, 0.5f, true, 0.0, 0.15 },
    { "CascadeSyncQuarterTriplet48k", Kind::cascade, 48000.0f, 0.5f, true, 120.0, 1.0 / 3.0 },
    { "CascadeSyncDottedQuarter96k", Kind::cascade, 96000.0f, 0.7f, true, 120.0, 0.75 },
    { "CascadeSyncHalfCapped48k", Kind::cascade, 48000.0f, 0.8f, true, 120.0, 0.75 },
    { "CascadeSyncWholeCapped96k", Kind::cascade, 96000.0f, 1.0f, true, 120.0, 0.75 },
    { "CascadeSyncWholeCapped192k", Kind::cascade, 192000.0f, 1.0f, true, 120.0, 0.75 },
    { "ReelsFreeShortest48k", Kind::reels, 48000.0f, 0.0f, false, 120.0, 0.06 },
    { "ReelsFreeMiddle48k", Kind::reels, 48000.0f, 0.5f, false, 120.0, 0.268328 },
    { "ReelsFreeLongest96k", Kind::reels, 96000.0f, 1.0f, false, 120.0, 1.2 },
    { "ReelsSyncNoTempoIsFree48k", Kind::reels, 48000.0f, 1.0f, true, 0.0, 1.2 },
    { "ReelsSyncThirtySecond96k", Kind::reels, 96000.0f, 0.0f, true, 120.0, 0.0625 },
    { "ReelsSyncQuarterTriplet96k", Kind::reels, 96000.0f, 0.5f, true, 120.0, 1.0 / 3.0 },
    { "ReelsSyncDottedHalfCapped48k", Kind::reels, 48000.0f, 0.85f, true, 120.0, 1.2 },
    { "ReelsSyncWholeCapped96k", Kind::reels, 96000.0f, 1.0f, true, 120.0, 1.2 },
    { "ReelsSyncWholeCapped192k", Kind::reels, 192000.0f, 1.0f, true, 120.0, 1.2 },
    { "CollageFreeShortest48k", Kind::collage, 48000.0f, 0.0f, false, 120.0, 0.02 },
    { "CollageFreeMiddle96k", Kind::collage, 96000.0f, 0.5f, false, 120.0, 0.173205 },
    { "CollageFreeLongest48k", Kind::collage, 48000.0f, 1.0f, false, 120.0, 1.5 },
    { "CollageSyncNoTempoIsFree48k", Kind::collage, 48000.0f, 0.5f, true, 0.0, 0.173205 },
    { "CollageSyncEighth96k", Kind::collage, 96000.0f, 0.4f, true, 120.0, 0.25 },
    { "CollageSyncQuarterTriplet48k", Kind::collage, 48000.0f, 0.5f, true, 120.0, 1.0 / 3.0 },
    { "CollageSyncDottedHalf96k", Kind::collage, 96000.0f, 0.85f, true, 120.0, 1.5 },
    { "CollageSyncWholeCapped48k", Kind::collage, 48000.0f, 1.0f, true, 120.0, 1.5 },
    { "CollageSyncWholeCapped22k", Kind::collage, 22050.0f, 1.0f, true, 120.0, 1.5 },
    { "CollageSyncWholeCapped192k", Kind::collage, 192000.0f, 1.0f, true, 120.0, 1.5 },
};

class EchoTime : public ::testing::TestWithParam<EchoCase>
{
};

// Cascade and Reels at amount 0 give one band-passed echo per channel; it peaks where the
// read lands, give or take the clock wander (at most 0.42 ms for Cascade, 0.67 ms for Reels
// with Drift at 0). Cascade's right channel runs 2 % longer.
void checkLoopDelay(const EchoCase& c)
{
    auto fx = make(c.kind);
    const FxParams p = knobs(c.k1, 0.0f, 0.0f, c.sync, c.bpm);
    start(*fx, c.fs, p);
    const std::size_t t0 = 64;
    const double rightFactor = c.kind == Kind::cascade ? 1.02 : 1.0;
    const double wander = (c.kind == Kind::cascade ? 0.00042 : 0.000672) * c.fs + 2.0;
    const std::size_t n = t0 + samples(c.seconds * rightFactor + 0.05, c.fs);
    const auto in = test::impulse(n, t0);
    const Stereo out = test::run(*fx, p, in);

    const double expectedL = t0 + c.seconds * c.fs;
    const double expectedR = t0 + c.seconds * rightFactor * c.fs;
    const auto wl = wet(out.left, in), wr = wet(out.right, in);
    EXPECT_NEAR(static_cast<double>(test::argPeak(wl, t0 + 8)), expectedL, wander);
    EXPECT_NEAR(static_cast<double>(test::argPeak(wr, t0 + 8)), expectedR, wander);
    EXPECT_GT(test::peak(wl, t0 + 8), 0.02);
}

// Centre of an echo spread over neighbouring samples by an interpolated read.
double centroid(const std::vector<float>& x, std::size_t at)
{
    double sum = 0.0, weighted = 0.0;
    for (std::size_t i = at - 3; i <= at + 3; ++i)
    {
        sum += std::fabs(x[i]);
        weighted += std::fabs(x[i]) * static_cast<double>(i);
    }
    return weighted / sum;
}

// Collage at amount 0 and Drift 0 replays the fragment of the last L samples (ending two
// samples back) once or twice at speed 1: an impulse inside a fragment's span comes back
// L + 2 samples later, perhaps once more a pass later, never a third time. Fragment spans
// follow one another with at most one span skipped, so of two impulses L apart, one is caught.
void checkFragmentLength(const EchoCase& c)
{
    const double L = c.seconds * c.fs;
    const double pass = std::ceil(L);
    int caught = 0;
    for (int m = 1; m <= 2; ++m)
    {
        CollageFx fx;
        const FxParams p = knobs(c.k1, 0.0f, 0.0f, c.sync, c.bpm);
        start(fx, c.fs, p);
        const auto t0 = static_cast<std::size_t>((m - 0.5) * L);
        const std::size_t n = t0 + static_cast<std::size_t>(L + 2.0 * pass) + 64;
        const auto in = test::impulse(n, t0);
        const Stereo out = test::run(fx, p, in);
        const auto wl = wet(out.left, in), wr = wet(out.right, in);
        const auto afterSecond = static_cast<std::size_t>(t0 + L + pass) + 10;
        EXPECT_LT(test::peak(wl, afterSecond), 1e-6) << "third pass, impulse " << m;
        EXPECT_LT(test::peak(wr, afterSecond), 1e-6) << "third pass, impulse " << m;
        if (test::peak(wl) < 1e-6)
        {
            EXPECT_LT(test::peak(wr), 1e-6);
            continue;
        }
        ++caught;
        const auto firstEnd = static_cast<std::size_t>(t0 + L + 0.5 * pass);
        EXPECT_NEAR(centroid(wl, test::argPeak(wl, 0, firstEnd)), t0 + L + 2.0, 0.3) << "impulse " << m;
        EXPECT_NEAR(centroid(wr, test::argPeak(wr, 0, firstEnd)), t0 + L + 2.0, 0.3) << "impulse " << m;
        EXPECT_GT(test::peak(wl, 0, firstEnd), 0.4);
        EXPECT_LT(test::peak(wl, 0, static_cast<std::size_t>(t0 + L)), 1e-6) << "echo before its time";
    }
    EXPECT_GE(caught, 1);
}

} // namespace

TEST_P(EchoTime, FollowsTheTimeLaw)
{
    const EchoCase& c = GetParam();
    if (c.kind == Kind::collage)
        checkFragmentLength(c);
    else
        checkLoopDelay(c);
}

INSTANTIATE_TEST_SUITE_P(Delays, EchoTime, ::testing::ValuesIn(echoCases),
                         [](const ::testing::TestParamInfo<EchoCase>& c) { return std::string(c.param.label); });

// Collage's fragments as heard: a slow ramp in marks every place of the line, so the echo of a
// pass 250 samples in (past the 4 ms fade) tells where its fragment starts; a pass begins where
// the echo is exactly zero (the fade's first sample); passes that start at the same place
// (within 100 samples: the speed wander moves a pass by 1.5 % at most) repeat one fragment. The
// first fragment reads the cleared line and is silent, the last may be cut short: both dropped.
struct Fragment
{
    int passes;
    double passSamples;       // length of its first pass
    double shortest, longest; // of its passes
};

std::vector<Fragment> collageFragments(float k1, float amount, float drift, double seconds)
{
    const float fs = 48000.0f;
    const FxParams p = knobs(k1, amount, drift);
    CollageFx fx;
    start(fx, fs, p);
    const double step = 1.0 / 4194304.0; // per sample
    std::vector<float> in(samples(seconds, fs));
    for (std::size_t i = 0; i < in.size(); ++i)
        in[i] = static_cast<float>(static_cast<double>(i + 1) * step);
    const Stereo out = test::run(fx, p, in);
    const auto w = wet(out.left, in);
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i + 1 < w.size(); ++i)
        if (w[i] == 0.0f && w[i + 1] != 0.0f)
            starts.push_back(i);
    std::vector<Fragment> fragments;
    double lastPlace = -1e9;
    for (std::size_t k = 0; k + 1 < starts.size(); ++k)
    {
        const double place = w[starts[k] + 250] / 0.85 / step;
        const auto length = static_cast<double>(starts[k + 1] - starts[k]);
        if (std::fabs(place - lastPlace) > 100.0)
            fragments.push_back({ 0, length, length, length });
        Fragment& f = fragments.back();
        ++f.passes;
        f.shortest = std::min(f.shortest, length);
        f.longest = std::max(f.longest, length);
        lastPlace = place;
    }
    if (fragments.size() > 2)
    {
        fragments.pop_back();
        fragments.erase(fragments.begin());
    }
    return fragments;
}

// Each fragment plays (int)(6·amount) + 1 passes, one more on a coin toss, at speed 1 or, with
// Drift above 0.01, at speed 2 with chance 0.6·Drift (a pass then half as long). The shares of
// longer and faster fragments lie within three binomial spreads of 1/2 and 0.6·Drift (0.034 for
// 2000 fragments; measured within 0.015, 0.05 over 300). At Drift 1 some 8500 fragments, 0.016:
// measured 0.592 fast. Each fragment draws its own chances, so a chance 3 % off moves the share
// of these same fragments by 0.03 (measured 0.624). At Drift 0.01 no speed is drawn: the same fragments as at Drift 0,
// pass for pass; just above it the speed draws come in between and the passes differ.
struct FragmentCase
{
    float amount, drift;
    int fragments; // about this many heard
};

class CollageFragments : public ::testing::TestWithParam<FragmentCase>
{
};

TEST_P(CollageFragments, PassesAndSpeedFollowAmountAndDrift)
{
    const FragmentCase c = GetParam();
    const double fragment = 0.02 * 48000.0; // Time 0: 20 ms
    const int repeats = static_cast<int>(6.0f * c.amount) + 1;
    const auto heard = collageFragments(0.0f, c.amount, c.drift, 0.02 * (repeats + 0.5) * c.fragments);
    ASSERT_GT(heard.size(), 0.8 * c.fragments);
    int more = 0, fast = 0;
    double wander = 0.0; // the largest change of speed over a pass
    for (std::size_t f = 0; f < heard.size(); ++f)
    {
        const Fragment& h = heard[f];
        ASSERT_TRUE(h.passes == repeats || h.passes == repeats + 1) << "fragment " << f << ": " << h.passes;
        more += h.passes == repeats + 1 ? 1 : 0;
        const bool twice = h.passSamples < 0.75 * fragment;
        fast += twice ? 1 : 0;
        const double nominal = twice ? 0.5 * fragment : fragment;
        wander = std::max({ wander, nominal / h.shortest - 1.0, 1.0 - nominal / h.longest });
    }
    // Drift 0: every pass exactly one fragment long. The speed wanders by 1.5 %·Drift at most,
    // a pass a whole number of samples long (measured: 1.64 % at Drift 1, 0.83 % at 0.5).
    if (c.drift == 0.0f)
    {
        EXPECT_EQ(wander, 0.0);
    }
    else
    {
        EXPECT_LT(wander, 0.015 * c.drift + 2.0 / fragment);
        EXPECT_GT(wander, 0.9 * 0.015 * c.drift - 2.0 / fragment);
    }
    const double count = static_cast<double>(heard.size()), spread = 3.0 * std::sqrt(0.25 / count);
    EXPECT_NEAR(more / count, 0.5, spread);
    EXPECT_NEAR(fast / count, c.drift > 0.01f ? 0.6 * c.drift : 0.0, spread);
}

INSTANTIATE_TEST_SUITE_P(Knobs, CollageFragments,
                         ::testing::Values(FragmentCase { 0.0f, 0.0f, 2000 }, FragmentCase { 0.15f, 0.0f, 500 },
                                           FragmentCase { 0.25f, 0.0f, 500 }, FragmentCase { 0.5f, 0.0f, 500 },
                                           FragmentCase { 0.0f, 0.5f, 1000 }, FragmentCase { 0.9f, 0.0f, 300 },
                                           FragmentCase { 1.0f, 0.0f, 300 }, FragmentCase { 0.0f, 1.0f, 6000 }),
                         [](const ::testing::TestParamInfo<FragmentCase>& c)
                         {
                             return "Amount" + std::to_string(static_cast<int>(c.param.amount * 100.0f + 0.5f)) +
                                    "_Drift" + std::to_string(static_cast<int>(c.param.drift * 100.0f + 0.5f));
                         });

TEST(Collage, SpeedIsDrawnOnlyAboveDriftOneHundredth)
{
    const auto still = collageFragments(0.0f, 0.0f, 0.0f, 12.0);
    const auto atEdge = collageFragments(0.0f, 0.0f, 0.01f, 12.0);
    const auto above = collageFragments(0.0f, 0.0f, 0.012f, 12.0);
    ASSERT_GT(still.size(), 300u);
    ASSERT_EQ(atEdge.size(), still.size());
    for (std::size_t f = 0; f < still.size(); ++f)
        EXPECT_EQ(atEdge[f].passes, still[f].passes) << "fragment " << f;
    std::size_t same = 0;
    while (same < std::min(above.size(), still.size()) && above[same].passes == still[same].passes)
        ++same;
    EXPECT_LT(same, 50u) << "the speed draws leave the passes as they were";
}

namespace
{
// |H| of the loop's band-pass at hz: the one-pole low-pass s = x + c·(s − x) and then the
// tracking high-pass (input minus a one-pole smoother), poles exp(−2π·f/fs).
std::complex<double> bandPass(double lowHz, double highHz, double hz, double fs)
{
    const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / fs);
    const double cl = std::exp(-2.0 * M_PI * lowHz / fs), ch = std::exp(-2.0 * M_PI * highHz / fs);
    return (1.0 - cl) / (1.0 - cl * z) * (ch * (1.0 - z) / (1.0 - ch * z));
}

double bandPassMag(double lowHz, double highHz, double hz, double fs)
{
    return std::abs(bandPass(lowHz, highHz, hz, fs));
}

// Magnitude of the spectrum of x[from, to) at hz: a whole echo inside the window gives its
// transfer function exactly.
double spectrumAt(const std::vector<float>& x, std::size_t from, std::size_t to, double hz, double fs)
{
    std::complex<double> sum = 0.0;
    for (std::size_t i = from; i < to; ++i)
        sum += static_cast<double>(x[i]) * std::polar(1.0, -2.0 * M_PI * hz * static_cast<double>(i) / fs);
    return std::abs(sum);
}

struct LoopCase
{
    const char* label;
    Kind kind;
    float amount, k2;
    double feedback;      // per unit of amount
    double lowHz, highHz; // band-pass corners at this Drift
    // The wander of the read stretches each echo by up to the clock's speed change: measured
    // 0.3 % without Drift, 1.2 % with it; 2.5 times that allowed.
    double tolerance;
};

class LoopEcho : public ::testing::TestWithParam<LoopCase>
{
};

// A small impulse through Cascade or Reels, less the same run with silence (which cancels
// Cascade's hiss): the first echo is 0.85 times the band-passed impulse, each later echo the
// loop's feedback times one more pass of the band-pass. Their spectra at a low and a high
// frequency (where the cubic read is flat to 1e-4) give the band, the wet gain and the feedback.
TEST_P(LoopEcho, WetGainBandAndFeedbackFollowTheKnobs)
{
    const LoopCase c = GetParam();
    const float fs = 48000.0f;
    const float k1 = c.kind == Kind::cascade ? 0.7153f : 0.5372f; // 0.3 s on both laws
    const FxParams p = knobs(k1, c.amount, c.k2);
    const std::size_t n = samples(1.05, fs), t0 = 100, T = samples(0.3, fs), half = T / 2;
    const float height = 0.05f; // small: the loop's tanh stays linear to 2e-4
    auto withImpulse = make(c.kind), silent = make(c.kind);
    start(*withImpulse, fs, p);
    start(*silent, fs, p);
    const auto in = test::impulse(n, t0, height);
    const Stereo a = test::run(*withImpulse, p, in);
    const Stereo b = test::run(*silent, p, std::vector<float>(n, 0.0f));
    std::vector<float> w(n);
    for (std::size_t i = 0; i < n; ++i)
        w[i] = a.left[i] - b.left[i] - in[i];
    for (const double hz : { 150.0, 2000.0 })
    {
        const double band = bandPassMag(c.lowHz, c.highHz, hz, fs);
        const double first = spectrumAt(w, t0 + T - half, t0 + T + half, hz, fs);
        const double second = spectrumAt(w, t0 + 2 * T - half, t0 + 2 * T + half, hz, fs);
        EXPECT_NEAR(first / (height * band), 0.85, 0.85 * c.tolerance) << hz;
        EXPECT_NEAR(second / (first * band), c.feedback * c.amount, c.feedback * c.amount * c.tolerance) << hz;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Loops, LoopEcho,
    ::testing::Values(LoopCase { "CascadeDrift0", Kind::cascade, 0.5f, 0.0f, 1.12, 3400.0, 90.0, 0.008 },
                      LoopCase { "CascadeDrift1", Kind::cascade, 0.7f, 1.0f, 1.12, 1600.0, 210.0, 0.03 },
                      LoopCase { "ReelsDrift0", Kind::reels, 0.5f, 0.0f, 1.08, 5200.0, 140.0, 0.008 },
                      LoopCase { "ReelsDrift03", Kind::reels, 0.8f, 0.3f, 1.08, 4300.0, 188.0, 0.03 }),
    [](const ::testing::TestParamInfo<LoopCase>& c) { return std::string(c.param.label); });

// Time turned down while running: the delay glides to its new value with a one-pole of 0.25 s
// (Cascade) or 0.35 s (Reels), one step per sample. Impulses sent during the glide come back
// where that glide puts the read, t − d(t) = sent, give or take the clock wander (0.42 and
// 0.67 ms at Drift 0); 4 % off the glide time moves the middle echoes by 2 ms.
struct GlideCase
{
    const char* label;
    Kind kind;
    float fromK1, toK1;
    double fromSeconds, toSeconds;
    double glideSeconds;
    double wanderSeconds;
};

class DelayGlide : public ::testing::TestWithParam<GlideCase>
{
};

TEST_P(DelayGlide, EchoesFollowTheOnePoleGlide)
{
    const GlideCase c = GetParam();
    const float fs = 48000.0f;
    auto fx = make(c.kind);
    start(*fx, fs, knobs(c.fromK1, 0.0f, 0.0f));
    std::vector<float> in(samples(1.2, fs), 0.0f);
    const std::size_t sent[] = { samples(0.02, fs), samples(0.14, fs), samples(0.26, fs), samples(0.38, fs),
                                 samples(0.5, fs) };
    for (const std::size_t s : sent)
        in[s] = 0.1f;
    const Stereo out = test::run(*fx, knobs(c.toK1, 0.0f, 0.0f), in);
    const auto w = wet(out.left, in);
    const double coef = std::exp(-1.0 / (c.glideSeconds * fs));
    const auto delay = [&](double t)
    { return (c.toSeconds + (c.fromSeconds - c.toSeconds) * std::pow(coef, t + 1.0)) * fs; };
    const double tolerance = c.wanderSeconds * fs + 3.0;
    for (const std::size_t s : sent)
    {
        double lo = static_cast<double>(s), hi = lo + c.fromSeconds * fs + 10.0;
        for (int k = 0; k < 60; ++k) // t − d(t) rises with t: bisection
            (0.5 * (lo + hi) - delay(0.5 * (lo + hi)) < static_cast<double>(s) ? lo : hi) = 0.5 * (lo + hi);
        const auto from = static_cast<std::size_t>(lo - tolerance - 20.0),
                   to = static_cast<std::size_t>(lo + tolerance + 20.0);
        EXPECT_NEAR(static_cast<double>(test::argPeak(w, from, to)), lo, tolerance) << "sent at " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, DelayGlide,
    ::testing::Values(GlideCase { "Cascade", Kind::cascade, 0.7153f, 0.5f, 0.3, 0.15, 0.25, 0.00042 },
                      GlideCase { "Reels", Kind::reels, 0.7686f, 0.5372f, 0.6, 0.3, 0.35, 0.000672 }),
    [](const ::testing::TestParamInfo<GlideCase>& c) { return std::string(c.param.label); });

// The loop's band-pass on steady tones: a single echo (amount 0) of a quiet 100 Hz tone and, in
// a second run with the same clock wander and drop-outs (they do not depend on the input), of a
// 3 kHz one, each taken cycle by cycle (the wander does not smear a single cycle) and compared
// over the same 10 ms; the ratio averaged over seconds (the wander's pitch changes, up and down,
// leave the average alone to first order; a drop-out scales both runs alike) is
// |H(3 kHz)|/|H(100 Hz)| with H the band-pass written above. Measured: within 0.14 %, where 5 %
// off a corner moves it by 2 % or more.
struct BandCase
{
    const char* label;
    Kind kind;
    float k2;
    double lowHz, highHz;
};

class LoopBand : public ::testing::TestWithParam<BandCase>
{
};

TEST_P(LoopBand, SteadyEchoFollowsTheBandPass)
{
    const BandCase c = GetParam();
    const float fs = 48000.0f;
    const FxParams p = knobs(0.5f, 0.0f, c.k2);
    const std::size_t n = samples(6.0, fs), window = 480;
    // The echo of a tone with `period` samples a cycle, its level cycle by cycle averaged per window.
    const auto levels = [&](std::size_t period)
    {
        auto fx = make(c.kind), quiet = make(c.kind);
        start(*fx, fs, p);
        start(*quiet, fs, p);
        const double hz = fs / static_cast<double>(period);
        const auto in = test::sine(static_cast<float>(hz), fs, n, 0.01f);
        const Stereo out = test::run(*fx, p, in);
        const Stereo hiss = test::run(*quiet, p, std::vector<float>(n, 0.0f));
        std::vector<float> w(n);
        for (std::size_t i = 0; i < n; ++i)
            w[i] = out.left[i] - hiss.left[i] - in[i];
        std::vector<double> perWindow;
        for (std::size_t i = samples(1.0, fs); i + window <= n; i += window)
        {
            double sum = 0.0;
            for (std::size_t k = i; k < i + window; k += period)
                sum += test::toneAmplitude(w, hz, fs, k, k + period);
            perWindow.push_back(sum * static_cast<double>(period) / static_cast<double>(window));
        }
        return perWindow;
    };
    const auto low = levels(480), high = levels(16);
    double sum = 0.0;
    for (std::size_t k = 0; k < low.size(); ++k)
        sum += high[k] / low[k];
    const double expected = bandPassMag(c.lowHz, c.highHz, 3000.0, fs) / bandPassMag(c.lowHz, c.highHz, 100.0, fs);
    EXPECT_NEAR(sum / static_cast<double>(low.size()), expected, 0.0035 * expected);
}

INSTANTIATE_TEST_SUITE_P(Delays, LoopBand,
                         ::testing::Values(BandCase { "CascadeDrift05", Kind::cascade, 0.5f, 2500.0, 150.0 },
                                           BandCase { "CascadeDrift1", Kind::cascade, 1.0f, 1600.0, 210.0 },
                                           BandCase { "ReelsDrift05", Kind::reels, 0.5f, 3700.0, 220.0 },
                                           BandCase { "ReelsDrift1", Kind::reels, 1.0f, 2200.0, 300.0 }),
                         [](const ::testing::TestParamInfo<BandCase>& c) { return std::string(c.param.label); });

// The delay of a single echo (amount 0) followed sample by sample: a small 1 kHz probe (48
// samples a cycle at 48 kHz) comes back band-passed by the loop filter; the phase of each
// cycle of the echo, less the band-pass's phase at 1 kHz, gives the delay at the cycle's
// centre, in samples. A second run on silence takes Cascade's hiss out.
struct DelayTrack
{
    std::vector<double> left, right; // per cycle of the probe
    static constexpr std::size_t cycle = 48;
    static double centre(std::size_t i) { return static_cast<double>(i * cycle) + 23.5; }
};

DelayTrack trackDelay(Kind kind, const FxParams& p, double seconds, double lowHz, double highHz, double nominalLeft,
                      double nominalRight)
{
    const float fs = 48000.0f;
    const double w = 2.0 * M_PI / DelayTrack::cycle;
    const std::size_t n = samples(seconds, fs) / DelayTrack::cycle * DelayTrack::cycle;
    const auto in = test::sine(1000.0f, fs, n, 0.05f);
    auto fx = make(kind), quiet = make(kind);
    start(*fx, fs, p);
    start(*quiet, fs, p);
    const Stereo out = test::run(*fx, p, in);
    const Stereo hiss = test::run(*quiet, p, std::vector<float>(n, 0.0f));
    const double phase = std::arg(bandPass(lowHz, highHz, 1000.0, fs)) - 0.5 * M_PI;
    DelayTrack track;
    for (int c = 0; c < 2; ++c)
    {
        const auto& y = c == 0 ? out.left : out.right;
        const auto& h = c == 0 ? hiss.left : hiss.right;
        auto& d = c == 0 ? track.left : track.right;
        for (std::size_t i = 0; i + DelayTrack::cycle <= n; i += DelayTrack::cycle)
        {
            std::complex<double> sum = 0.0;
            for (std::size_t k = i; k < i + DelayTrack::cycle; ++k)
                sum += (static_cast<double>(y[k]) - h[k] - in[k]) * std::polar(1.0, -w * static_cast<double>(k));
            double delay = (phase - std::arg(sum)) / w;
            const double reference =
                d.empty() ? (c == 0 ? nominalLeft : nominalRight) : d.back(); // unwrapped by cycles
            delay += DelayTrack::cycle * std::round((reference - delay) / DelayTrack::cycle);
            d.push_back(delay);
        }
    }
    return track;
}

// Slope (samples per sample) and value of a delay track at sample n: a fit of a line plus a
// parabola on each side over 5 ms either way, so that a walk that rests at n and bends away from
// it on both sides adds nothing to the slope.
std::pair<double, double> slopeAndValueAt(const std::vector<double>& d, double n)
{
    double a[4][5] = {};
    for (std::size_t i = 0; i < d.size(); ++i)
    {
        const double t = DelayTrack::centre(i) - n;
        if (std::fabs(t) > 240.0)
            continue;
        const double row[4] = { 1.0, t, t < 0.0 ? t * t : 0.0, t > 0.0 ? t * t : 0.0 };
        for (int r = 0; r < 4; ++r)
        {
            for (int c = 0; c < 4; ++c)
                a[r][c] += row[r] * row[c];
            a[r][4] += row[r] * d[i];
        }
    }
    for (int r = 0; r < 4; ++r) // Gauss-Jordan on the normal equations
        for (int s = 0; s < 4; ++s)
            if (s != r)
            {
                const double f = a[s][r] / a[r][r];
                for (int c = 0; c < 5; ++c)
                    a[s][c] -= f * a[r][c];
            }
    return { a[1][4] / a[1][1], a[0][4] / a[0][0] };
}

// The clock modulation of Cascade and Reels: depth·(walkDepth·walk + sineDepth·sin(2π·sineHz·t))
// seconds, depth = base + slope·Drift, the walk resting at each of its knots (every 1/walkHz s
// from the first sample, a raised cosine to the next random target in [−1, 1)). At the knots the
// delay's slope is the sine's alone, and the delay less the Time and the sine is the walk's
// target, within [−1, 1). The right line of Cascade runs 2 % longer with the same modulation, the
// right line of Reels wanders 0.8 as far, at every moment. Measured: the slopes within 2.2 % of
// the sine's peak slope for Cascade (its walk bends fast near the knots), 0.6 % for Reels; the
// right delay within 0.004 samples of the left's (0.03 for Reels at Drift 0.3, whose echo is
// darker); the largest target of Cascade's forty 0.9883, of Reels' twenty 0.8973.
struct WanderCase
{
    const char* label;
    Kind kind;
    float k1, k2;
    double seconds;                // Time
    double base, slope;            // depth law against Drift
    double walkHz, walkDepth;      // seconds
    double sineHz, sineDepth;      // seconds
    double rightTime, rightFactor; // right line: Time factor, modulation factor
    double lowHz, highHz;          // loop band-pass at this Drift
    double duration;               // seconds tracked
    double slopeSeconds;           // the slopes checked up to here: later the knots and the sine
                                   // stray from the ideal times by the phases' roundings
    double slopeTolerance;         // of the sine's peak slope
    double rightTolerance;         // samples, right delay against the left
    // The largest walk target measured, or 0: the targets not checked, where the delay wanders
    // by more than half a probe cycle and its whole cycles are not known.
    double largestWalk;
};

class ClockWander : public ::testing::TestWithParam<WanderCase>
{
};

TEST_P(ClockWander, SineSlopeAtTheWalksKnotsAndTargetsWithinDepth)
{
    const WanderCase c = GetParam();
    const float fs = 48000.0f;
    const FxParams p = knobs(c.k1, 0.0f, c.k2);
    const DelayTrack track =
        trackDelay(c.kind, p, c.duration, c.lowHz, c.highHz, c.seconds * fs, c.rightTime * c.seconds * fs);
    const double depth = (c.base + c.slope * c.k2) * fs; // samples per unit
    const double peakSlope = depth * c.sineDepth * 2.0 * M_PI * c.sineHz / fs;
    double largest = 0.0;
    int knots = 0;
    for (double n = fs / c.walkHz; DelayTrack::centre(track.left.size() - 1) > n + 300.0; n += fs / c.walkHz, ++knots)
    {
        const double phase = 2.0 * M_PI * c.sineHz * (n + 1.0) / fs;
        for (int ch = 0; ch < 2; ++ch)
        {
            const auto [slope, value] = slopeAndValueAt(ch == 0 ? track.left : track.right, n);
            const double factor = ch == 0 ? 1.0 : c.rightFactor;
            const double time = (ch == 0 ? 1.0 : c.rightTime) * c.seconds * fs;
            if (n < c.slopeSeconds * fs)
            {
                EXPECT_NEAR(slope, factor * peakSlope * std::cos(phase), c.slopeTolerance * peakSlope)
                    << "knot at " << n << ", channel " << ch;
            }
            if (c.largestWalk > 0.0)
            {
                const double sine = factor * depth * c.sineDepth * std::sin(phase);
                const double walk = (value - time - sine) / (factor * depth * c.walkDepth);
                EXPECT_LE(std::fabs(walk), 1.0) << "knot at " << n << ", channel " << ch;
                largest = std::max(largest, std::fabs(walk));
            }
        }
    }
    EXPECT_GE(knots, 4);
    // Between the knots too, cycle by cycle once both echoes are heard: the right delay less
    // its Time is the left one's modulation times the right factor.
    double worst = 0.0;
    for (std::size_t i = 0; i < track.left.size(); ++i)
        if (DelayTrack::centre(i) > (c.rightTime * c.seconds + 0.01) * fs)
        {
            const double left = track.left[i] - c.seconds * fs, right = track.right[i] - c.rightTime * c.seconds * fs;
            // whole probe cycles are not known where the wander exceeds half a cycle
            worst = std::max(worst, std::fabs(std::remainder(right - c.rightFactor * left, 48.0)));
        }
    EXPECT_LT(worst, c.rightTolerance);
    if (c.largestWalk > 0.0)
    {
        EXPECT_NEAR(largest, c.largestWalk, 0.005); // 5 % off the walk's depth moves it by 0.045
    }
}

INSTANTIATE_TEST_SUITE_P(
    Delays, ClockWander,
    ::testing::Values(WanderCase { "CascadeDrift0",
                                   Kind::cascade,
                                   0.7153f,
                                   0.0f,
                                   0.03 * std::pow(25.0, 0.7153),
                                   0.2,
                                   1.0,
                                   2.5,
                                   0.0015,
                                   0.55,
                                   0.0006,
                                   1.02,
                                   1.0,
                                   3400.0,
                                   90.0,
                                   16.0,
                                   4.2,
                                   0.045,
                                   0.012,
                                   0.9883 },
                      WanderCase { "CascadeDrift1",
                                   Kind::cascade,
                                   0.5f,
                                   1.0f,
                                   0.03 * std::pow(25.0, 0.5),
                                   0.2,
                                   1.0,
                                   2.5,
                                   0.0015,
                                   0.55,
                                   0.0006,
                                   1.02,
                                   1.0,
                                   1600.0,
                                   210.0,
                                   4.0,
                                   4.2,
                                   0.045,
                                   0.012,
                                   0.0 },
                      WanderCase { "ReelsDrift0", Kind::reels, 0.5372f, 0.0f,   0.06 * std::pow(20.0, 0.5372),
                                   0.35,          1.6,         0.7,     0.0018, 6.5,
                                   0.00012,       1.0,         0.8,     5200.0, 140.0,
                                   30.0,          7.5,         0.015,   0.015,  0.8973 },
                      WanderCase { "ReelsDrift03",
                                   Kind::reels,
                                   0.5372f,
                                   0.3f,
                                   0.06 * std::pow(20.0, 0.5372),
                                   0.35,
                                   1.6,
                                   0.7,
                                   0.0018,
                                   6.5,
                                   0.00012,
                                   1.0,
                                   0.8,
                                   4300.0,
                                   188.0,
                                   7.5,
                                   7.5,
                                   0.015,
                                   0.07,
                                   0.0 }),
    [](const ::testing::TestParamInfo<WanderCase>& c) { return std::string(c.param.label); });

// Reels' right channel wanders with 0.8 of the left's clock modulation: between echoes heard at
// different moments the right delay moves 0.8 times as far as the left one.
TEST(Reels, RightChannelWandersFourFifthsAsFarAsTheLeft)
{
    const float fs = 48000.0f;
    const FxParams p = knobs(0.5372f, 0.0f, 1.0f); // 0.3 s, one echo per impulse, full wow
    ReelsFx fx;
    start(fx, fs, p);
    const std::size_t spacing = samples(0.5, fs), T = samples(0.3, fs);
    std::vector<float> in(samples(8.0, fs), 0.0f);
    for (std::size_t t = 100; t + spacing < in.size(); t += spacing)
        in[t] = 0.05f;
    const Stereo out = test::run(fx, p, in);
    // centre of the echo's energy, relative to its impulse
    const auto arrival = [&](const std::vector<float>& y, std::size_t t)
    {
        double e = 0.0, et = 0.0;
        for (std::size_t i = t + T - 2000; i < t + T + 2000; ++i)
        {
            const double v = static_cast<double>(y[i]) - (i == t ? in[i] : 0.0f);
            e += v * v;
            et += v * v * static_cast<double>(i - t);
        }
        return et / e;
    };
    std::vector<double> left, right;
    for (std::size_t t = 100; t + spacing < in.size(); t += spacing)
    {
        left.push_back(arrival(out.left, t));
        right.push_back(arrival(out.right, t));
    }
    const auto [lo, hi] = std::minmax_element(left.begin(), left.end());
    const auto i = static_cast<std::size_t>(lo - left.begin()), j = static_cast<std::size_t>(hi - left.begin());
    ASSERT_GT(left[j] - left[i], 30.0) << "the wow moved the echo too little to tell";
    // measured error 0.3 samples in 208; 0.8 allowed (5 % off the factor is 10 samples here)
    EXPECT_NEAR(right[j] - right[i], 0.8 * (left[j] - left[i]), 0.8);
}

// With Drift every pass plays at its speed (1, or 2 an octave up) times 1 + 0.015·Drift·w for a walk
// w at 3 Hz (a raised cosine between random targets in [−1, 1), resting at each, the first reached a
// walk period after the first sample). At amount 0 (no feedback) a ramp in comes back as the
// place each sample of a pass reads, so its rise over 5 ms within a pass, away from the fades, is
// the speed there. Measured over 10 s: the period 0.06 % short (the walk's phase adds up in single
// precision), the slopes at the targets within 4.6 % of the walk's steepest, halfway values within
// 0.019 of the targets' mean (each speed read over 2 ms, places kept to 1/4096 of a sample), the
// largest of 29 targets 0.9927.
TEST(Collage, DriftWandersTheSpeedByOneAndAHalfPercentWithAWalk)
{
    const float fs = 48000.0f, drift = 1.0f;
    CollageFx fx;
    const FxParams p = knobs(0.3f, 0.0f, drift); // 73 ms fragments, their places kept to 2.4e-4 of a sample
    start(fx, fs, p);
    const std::size_t n = 10 * static_cast<std::size_t>(fs), span = 96;
    std::vector<float> ramp(n);
    for (std::size_t i = 0; i < n; ++i)
        ramp[i] = static_cast<float>(i % 65536); // small enough to keep fractions of a sample
    const auto y = wet(test::run(fx, p, ramp).left, ramp);
    std::vector<double> walk(n / span, NAN);
    for (std::size_t k = 0; k + 1 < walk.size(); ++k)
    {
        const double rise = (y[(k + 1) * span] - y[k * span]) / (0.85 * span);
        for (const double speed : { 1.0, 2.0 })
            if (std::fabs(rise / speed - 1.0) < 0.02) // within a pass, fades and wraps aside
                walk[k] = (rise / speed - 1.0) / (0.015 * drift);
    }
    const double period = fs / 3.0;
    // each entry the mean speed from k·span to (k + 1)·span
    const auto fit =
        test::fitWalk(walk, static_cast<double>(span), 0.5 * span, period - 1.0, period, 0.002, 1440.0, false, 0.6);
    double largest = 0.0;
    int known = 0;
    for (const double target : fit.targets)
        if (!std::isnan(target))
        {
            largest = std::max(largest, std::fabs(target));
            ++known;
        }
    EXPECT_NEAR(fit.period / period, 1.0, 1e-3);
    EXPECT_LT(fit.worstSlope, 0.1 * M_PI / period); // the steepest: π/period a sample
    EXPECT_LT(fit.worstMidpoint, 0.04);
    EXPECT_GE(known, 25);
    EXPECT_LT(largest, 1.005);
    EXPECT_NEAR(largest, 0.9927, 0.01);
}

// A constant input replayed: every pass fades in and out over 4 ms (192 samples at 48 kHz), so
// the effect signal divided by 0.85 is min(p, L − p)/192 near the pass ends, 1 in between
// (measured error 1e-7).
TEST(Collage, PassesFadeInAndOutOverFourMilliseconds)
{
    const float fs = 48000.0f;
    const FxParams p = knobs(0.0f, 0.0f, 0.0f, true, 120.0); // a 32nd at 120 BPM: 3000 samples
    CollageFx fx;
    start(fx, fs, p);
    const std::vector<float> in(samples(1.0, fs), 1.0f);
    const Stereo out = test::run(fx, p, in);
    const auto w = wet(out.left, in);
    std::size_t passStart = samples(0.5, fs);
    while (!(w[passStart] == 0.0f && w[passStart + 1] > 0.0f))
        ++passStart;
    for (const std::size_t k : { std::size_t(1), std::size_t(50), std::size_t(150) })
    {
        EXPECT_NEAR(w[passStart + k] / 0.85f, static_cast<double>(k) / 192.0, 1e-5) << k;
        EXPECT_NEAR(w[passStart + 3000 - k] / 0.85f, static_cast<double>(k) / 192.0, 1e-5) << k;
    }
    EXPECT_NEAR(w[passStart + 192] / 0.85f, 1.0, 1e-6);
    EXPECT_NEAR(w[passStart + 1500] / 0.85f, 1.0, 1e-6);
    EXPECT_EQ(w[passStart + 3000], 0.0f) << "the next pass starts 3000 samples on";
    EXPECT_GT(w[passStart + 3001], 0.0f) << "the next pass starts 3000 samples on";
}

// A reset starts a fragment at once, reading the cleared line: silent for its four or five
// passes at amount 0.5 (960 samples each at Time 0), while the input since the reset is written;
// the next fragment replays it and is heard from its second sample on (its first is the fade's
// zero). So the first sound comes 4·960 + 1 or 5·960 + 1 samples after the reset, whatever the
// fragment and pass the reset cut short.
TEST(Collage, AResetStartsAFragment)
{
    const float fs = 48000.0f;
    const FxParams p = knobs(0.0f, 0.5f, 0.0f);
    for (const double cut : { 0.31, 0.455, 0.6, 0.77 })
    {
        CollageFx fx;
        start(fx, fs, p);
        test::run(fx, p, noise(samples(cut, fs), 0x7777u));
        fx.reset();
        std::vector<float> in(samples(0.15, fs));
        for (std::size_t i = 0; i < in.size(); ++i)
            in[i] = 0.1f + static_cast<float>(i) * 1e-5f;
        const auto w = wet(test::run(fx, p, in).left, in);
        std::size_t first = 0;
        while (first < w.size() && w[first] == 0.0f)
            ++first;
        EXPECT_TRUE(first == 4 * 960 + 1 || first == 5 * 960 + 1) << "cut at " << cut << " s: first sound " << first;
    }
}

// A constant input with feedback 0.75·amount: each fragment replays the last fragment's worth of
// the line, which holds the input plus the feedback times what was replayed, so in the middle of
// a pass (past the fades) the line settles at 1/(1 − feedback) and the effect signal at 0.85
// times that. Measured: within 1e-6.
TEST(Collage, FeedbackSettlesAtItsGeometricSum)
{
    const float fs = 48000.0f;
    for (const float amount : { 0.3f, 0.5f })
    {
        const FxParams p = knobs(0.0f, amount, 0.0f); // 20 ms fragments
        CollageFx fx;
        start(fx, fs, p);
        const std::vector<float> in(samples(4.0, fs), 1.0f);
        const auto w = wet(test::run(fx, p, in).left, in);
        std::size_t passStart = samples(3.5, fs);
        while (!(w[passStart] == 0.0f && w[passStart + 1] > 0.0f))
            ++passStart;
        EXPECT_NEAR(w[passStart + 480], 0.85 / (1.0 - 0.75 * amount), 1e-5) << "amount " << amount;
    }
}
} // namespace

class RateTest : public ::testing::TestWithParam<float>
{
};

// Feedback 1.12 self-oscillates; the tanh in the loop holds the tail below 0.85 / 1.2.
TEST_P(RateTest, CascadeAtFullAmountSustainsBounded)
{
    const float fs = GetParam();
    CascadeFx fx;
    const FxParams p = knobs(0.3f, 1.0f, 0.0f);
    start(fx, fs, p);
    const std::size_t burst = samples(0.2, fs), n = samples(20.0, fs);
    std::vector<float> in(n, 0.0f);
    const auto tone = test::sine(440.0f, fs, burst, 0.5f);
    std::copy(tone.begin(), tone.end(), in.begin());
    const Stereo out = test::run(fx, p, in);

    ASSERT_TRUE(test::allFinite(out.left));
    ASSERT_TRUE(test::allFinite(out.right));
    const float bound = 0.85f / 1.2f + 1e-4f;
    EXPECT_LE(test::peak(out.left, burst), bound);
    EXPECT_LE(test::peak(out.right, burst), bound);
    const std::size_t lastSecond = n - samples(1.0, fs);
    EXPECT_GT(test::rms(out.left, lastSecond), 0.1);
    EXPECT_GT(test::rms(out.right, lastSecond), 0.1);
}

// Below the top of the knob the same loop dies away.
TEST_P(RateTest, CascadeAtHalfAmountDecays)
{
    const float fs = GetParam();
    CascadeFx fx;
    const FxParams p = knobs(0.3f, 0.5f, 0.0f);
    start(fx, fs, p);
    const std::size_t burst = samples(0.2, fs), n = samples(10.0, fs);
    std::vector<float> in(n, 0.0f);
    const auto tone = test::sine(440.0f, fs, burst, 0.5f);
    std::copy(tone.begin(), tone.end(), in.begin());
    const Stereo out = test::run(fx, p, in);
    EXPECT_LT(test::rms(out.left, n - samples(1.0, fs)), 1e-4);
    EXPECT_GT(test::rms(out.left, burst, burst + samples(1.0, fs)), 0.01);
}

// Echo level of a steady tone over 20 ms windows, in dB, from 1 s on, left and right.
std::pair<std::vector<double>, std::vector<double>> reelsWindowLevels(float fs, float drift)
{
    ReelsFx fx;
    const FxParams p = knobs(0.1f, 0.0f, drift);
    start(fx, fs, p);
    const auto in = test::sine(800.0f, fs, samples(20.0, fs), 0.5f);
    const Stereo out = test::run(fx, p, in);
    const auto wl = wet(out.left, in), wr = wet(out.right, in);
    std::pair<std::vector<double>, std::vector<double>> levels;
    const std::size_t win = samples(0.02, fs);
    for (std::size_t i = samples(1.0, fs); i + win <= wl.size(); i += win)
    {
        levels.first.push_back(test::toDb(test::rms(wl, i, i + win)));
        levels.second.push_back(test::toDb(test::rms(wr, i, i + win)));
    }
    return levels;
}

// A drop-out takes both channels down together, to 1 − 2·0.4·Drift at most (its walk stays
// below 1): 14 dB at Drift 1, 4.4 dB at Drift 0.5. Measured: the deepest windows 14.5 and 4.5 dB
// below the steady echo's quietest (a window's level wanders by up to 0.5 dB with the wow), 1 dB
// allowed; left and right within 0.075 dB of each other.
TEST_P(RateTest, ReelsDropsOutOnlyAboveDriftPointThree)
{
    const float fs = GetParam();
    const auto steady = reelsWindowLevels(fs, 0.3f).first;
    const auto [lo, hi] = std::minmax_element(steady.begin(), steady.end());
    EXPECT_LT(*hi - *lo, 1.0);

    for (const float drift : { 0.5f, 1.0f })
    {
        const auto [left, right] = reelsWindowLevels(fs, drift);
        const double low = *std::min_element(left.begin(), left.end());
        const double deepest = -test::toDb(1.0 - 0.8 * drift);
        EXPECT_GT(low, *lo - deepest - 1.0) << "Drift " << drift;
        EXPECT_LT(low, *hi - 0.6 * deepest) << "Drift " << drift;
        for (std::size_t i = 0; i < left.size(); ++i)
            ASSERT_NEAR(right[i], left[i], 0.2) << "Drift " << drift << ", window " << i;
    }
}

// Above Drift 0.3 a drop-out scales the echo by 1 − 2·(v − 0.6)·Drift while its walk v, at 1.1 Hz
// from the first sample, is above 0.6. A single echo (amount 0) of a steady 1 kHz tone, its level
// read cycle by cycle against the level outside the drop-outs, gives v back: the same at Drift 0.5
// and 1 (the walk moves the same way at any Drift above 0.3), resting at the walk's targets, below
// 1, never faster than the walk (measured 0.0053 a cycle at Drift 1, where 0.0069 is allowed). Measured: the readings within 0.00093 of each other, the slopes at the targets within 0.3 %
// of the walk's steepest, the higher of the two targets above 0.65 in 10 s at 0.9986 (a drop-out
// 5 % deeper or shallower moves it by 0.02).
TEST(Reels, DropOutsFollowTheirWalkAboveSixTenths)
{
    const float rate = 16000.0f; // the walk runs in seconds: a third of the samples
    const std::size_t cycle = 16, n = 10 * static_cast<std::size_t>(rate), settled = 200;
    const double centre = static_cast<double>(cycle) - 0.5, period = rate / 1.1;
    const auto tone = test::sine(1000.0f, rate, n, 0.05f);
    std::vector<std::vector<double>> readings;
    for (const float drift : { 1.0f, 0.5f })
    {
        ReelsFx fx;
        const FxParams p = knobs(0.1f, 0.0f, drift);
        start(fx, rate, p);
        // Drift 0.5 over the first half only
        const std::vector<float> in(tone.begin(), tone.begin() + static_cast<std::ptrdiff_t>(drift < 1.0f ? n / 2 : n));
        const auto levels = test::cycleLevels(wet(test::run(fx, p, in).left, in), cycle);
        double top = 0.0;
        for (std::size_t k = settled; k < levels.size(); ++k)
            top = std::max(top, levels[k]);
        double step = 0.0;
        for (std::size_t k = settled + 1; k + 1 < levels.size(); ++k)
            step = std::max(step, std::fabs(levels[k] - levels[k - 1]) / top);
        // the walk glides by at most 2 in a period, steepest π/period a sample: no step
        EXPECT_LT(step, 2.0 * drift * M_PI * static_cast<double>(cycle) / period) << drift;
        std::vector<double> walk(n / cycle, NAN); // NaN where no drop-out shows
        for (std::size_t k = settled; k < levels.size(); ++k)
            if (levels[k] < 0.99 * top)
                walk[k] = 0.6 + (1.0 - levels[k] / top) / (2.0 * drift);
        readings.push_back(walk);
    }
    double worst = 0.0;
    int both = 0;
    for (std::size_t k = 0; k < readings[0].size(); ++k)
        if (readings[0][k] > 0.63 && readings[1][k] > 0.63) // away from the edges
        {
            worst = std::max(worst, std::fabs(readings[0][k] - readings[1][k]));
            ++both;
        }
    EXPECT_GT(both, 300);
    EXPECT_LT(worst, 0.0025);
    double highest = 0.0, steepest = 0.0;
    int targets = 0;
    for (double at = period - 1.0; at + 320.0 < static_cast<double>(n); at += period)
    {
        const test::Rest r = test::restAt(readings[0], cycle, centre, at, 320.0);
        if (!r.whole || r.value < 0.65)
            continue;
        ++targets;
        highest = std::max(highest, r.value);
        steepest = std::max(steepest, std::fabs(r.slope));
    }
    EXPECT_EQ(targets, 2);
    EXPECT_LT(steepest, 0.01 * M_PI / period); // the steepest: π/period per sample
    EXPECT_LT(highest, 1.001);
    EXPECT_NEAR(highest, 0.9986, 0.002);
}

// The drop-out walk advances only while Drift is above 0.3: after a silent second at Drift 0.3
// the worn tape drops out exactly as after one at Drift 0, and differently after one at 0.31.
TEST_P(RateTest, ReelsDropOutWalkStaysFrozenUpToDriftPointThree)
{
    const float fs = GetParam();
    const auto wornAfter = [fs](float earlierDrift)
    {
        ReelsFx fx;
        const FxParams worn = knobs(0.1f, 0.5f, 1.0f);
        start(fx, fs, knobs(0.1f, 0.5f, earlierDrift));
        test::run(fx, knobs(0.1f, 0.5f, earlierDrift), std::vector<float>(samples(1.0, fs), 0.0f));
        return test::run(fx, worn, test::sine(800.0f, fs, samples(6.0, fs), 0.5f)).left;
    };
    const auto frozen = wornAfter(0.0f), atThreshold = wornAfter(0.3f), advanced = wornAfter(0.31f);
    EXPECT_EQ(atThreshold, frozen);
    double largest = 0.0;
    for (std::size_t i = 0; i < frozen.size(); ++i)
        largest = std::max(largest, static_cast<double>(std::fabs(advanced[i] - frozen[i])));
    EXPECT_GT(largest, 0.01);
}

// Reverse at mix 1 with Time centred: of two impulses, +1 then -1 a little later, the -1
// comes back first and the +1 the same distance after it, once through each tap. The second
// tap first restarts half a segment in (sample segLen / 2 - 1), the first tap a whole segment
// in (sample segLen - 1); each reads back from two samples before its start, so an impulse at
// t returns at 2·start - 2 - t. The single-precision phase may wrap a few samples late.
TEST_P(RateTest, ReversePlaysBackwardsAtTheCentre)
{
    const float fs = GetParam();
    ReverseFx fx;
    const FxParams p = knobs(0.5f, 1.0f, 0.0f);
    start(fx, fs, p);
    const double segLen = 0.42 * fs;
    const auto t0 = static_cast<std::size_t>(0.25 * segLen);
    const std::size_t gap = samples(0.004, fs);
    std::vector<float> in(static_cast<std::size_t>(2.2 * segLen), 0.0f);
    in[t0] = 1.0f;
    in[t0 + gap] = -1.0f;
    const Stereo out = test::run(fx, p, in);

    const double tapStarts[2] = { 0.5 * segLen - 1.0, segLen - 1.0 };
    for (const auto* y : { &out.left, &out.right })
    {
        std::size_t from = t0 + gap + 1;
        for (double tapStart : tapStarts)
        {
            std::size_t first = 0;
            for (std::size_t i = from; i < y->size() && first == 0; ++i)
                if (std::fabs((*y)[i]) > 0.05f)
                    first = i;
            ASSERT_GT(first, 0u);
            EXPECT_LT((*y)[first], 0.0f);
            const std::size_t positive = test::argPeak(*y, first + 1, first + 2 * gap);
            EXPECT_GT((*y)[positive], 0.3f);
            EXPECT_NEAR(static_cast<double>(positive) - static_cast<double>(first), static_cast<double>(gap), 1.0);
            EXPECT_NEAR(static_cast<double>(first), 2.0 * tapStart - 2.0 - static_cast<double>(t0 + gap),
                        3.0 + 1e-3 * segLen);
            from = positive + gap;
        }
        EXPECT_LT(test::peak(*y, from), 1e-6) << "more than one pass per tap";
    }
}

// Where each tap reads, to a fraction of a sample: with a constant on the right the windows sum to
// 0.9·(sin πφ + cos πφ), φ the phase of the tap that last restarted (φ < 0.5), so the right
// channel gives φ sample by sample; the restart S is where φ, signed, passes 0 on a line. That
// tap reads back from two samples before S, at speed 1: an impulse at t on the left comes back on
// the samples i around φ(i)·L = S − 2 − t (L the segment), each 0.9·sin πφ(i) times the linear
// read's weight 1 − |S − 2 − φ(i)·L − t|. Measured: within 2.7e-5 (the second tap's phase is the
// first's plus a half, rounded to single precision); a read a sample further back moves the
// weights by as much as the echo's height, 0.028.
TEST(Reverse, EachTapReadsBackFromTwoSamplesBeforeItsRestart)
{
    const float fs = 48000.0f;
    ReverseFx fx;
    const FxParams p = knobs(0.5f, 1.0f, 0.0f);
    start(fx, fs, p);
    const double segLen = 0.42 * fs, back = 200.0;
    const std::size_t n = static_cast<std::size_t>(3.1 * segLen);
    // the second tap's third restart comes near 2.5 segments in, the first tap's near 3 (a few
    // samples off: the phase adds up its steps in single precision), both taps reading the
    // constant by then
    const double nominal[2] = { 2.5 * segLen, 3.0 * segLen };
    std::vector<float> left(n, 0.0f);
    for (const double s : nominal)
        left[static_cast<std::size_t>(s - 2.0 - back)] = 1.0f;
    const Stereo out = test::run(fx, p, left, std::vector<float>(n, 1.0f));
    // |φ| from the right channel, by Newton steps from 0
    const auto phaseOf = [&](std::size_t i)
    {
        double x = 0.0;
        for (int k = 0; k < 6; ++k)
            x -= (0.9 * (std::sin(M_PI * x) + std::cos(M_PI * x)) - out.right[i]) /
                 (0.9 * M_PI * (std::cos(M_PI * x) - std::sin(M_PI * x)));
        return x;
    };
    for (const double s : nominal)
    {
        // the restart: the quietest sample near the nominal one or the one after it, whichever
        // puts the signed phase of the 8 samples either way on a line
        std::size_t quietest = static_cast<std::size_t>(s) - 60;
        for (std::size_t i = quietest; i < static_cast<std::size_t>(s) + 60; ++i)
            if (out.right[i] < out.right[quietest])
                quietest = i;
        double bestMiss = 1e9;
        std::size_t restart = 0;
        for (const std::size_t candidate : { quietest, quietest + 1 })
        {
            double sx = 0, sy = 0, sxx = 0, sxy = 0;
            for (std::size_t i = candidate - 8; i < candidate + 8; ++i)
            {
                const double x = static_cast<double>(i) - static_cast<double>(candidate);
                const double y = i < candidate ? -phaseOf(i) : phaseOf(i);
                sx += x;
                sy += y;
                sxx += x * x;
                sxy += x * y;
            }
            const double b = (16.0 * sxy - sx * sy) / (16.0 * sxx - sx * sx), a = (sy - b * sx) / 16.0;
            double miss = 0.0;
            for (std::size_t i = candidate - 8; i < candidate + 8; ++i)
            {
                const double x = static_cast<double>(i) - static_cast<double>(candidate);
                miss = std::max(miss, std::fabs(a + b * x - (i < candidate ? -phaseOf(i) : phaseOf(i))));
            }
            if (miss < bestMiss)
            {
                bestMiss = miss;
                restart = candidate;
            }
        }
        EXPECT_LT(bestMiss * segLen, 0.01) << s;
        const double t = static_cast<double>(static_cast<std::size_t>(s - 2.0 - back));
        const double from = static_cast<double>(restart) - 2.0 - t; // samples back along the line
        double worst = 0.0, height = 0.0;
        for (std::size_t i = restart + static_cast<std::size_t>(from) - 4;
             i < restart + static_cast<std::size_t>(from) + 4; ++i)
        {
            const double phase = phaseOf(i);
            const double weight = std::max(0.0, 1.0 - std::fabs(from - phase * segLen));
            worst = std::max(worst, std::fabs(out.left[i] - 0.9 * std::sin(M_PI * phase) * weight));
            height = std::max(height, static_cast<double>(out.left[i]));
        }
        EXPECT_GT(height, 0.5 * 0.9 * std::sin(M_PI * back / segLen)) << s;
        EXPECT_LT(worst, 6e-5) << s;
    }
}

// With Drift the taps read at speed r = 1 + 0.02·Drift·w for a walk w at 2 Hz (a raised cosine
// between random targets in [−1, 1), resting at each, the first reached a walk period after the
// first sample). A ramp on the left gives the two taps' read positions, S − 2 − φ·L·r for each
// tap's restart S and phase φ (L the segment), mixed by their windows; a constant on the right
// gives the phases (0.9·(sin πφ + cos πφ) for the tap that restarted last) and the restarts. So r,
// and w, every 16 samples. Measured over 9 s: the slopes at the targets within 0.9 % of the walk's
// steepest, halfway values within 0.0035 of the targets' mean, the largest of the targets 0.9211
// (5 % more or less wander moves it by 0.046).
TEST(Reverse, DriftWandersTheSpeedByTwoPercentWithAWalk)
{
    const float fs = 48000.0f;
    const float drift = 1.0f;
    ReverseFx fx;
    const FxParams p = knobs(0.5f, 1.0f, drift);
    start(fx, fs, p);
    const double segLen = 0.42 * fs;
    const std::size_t n = 9 * static_cast<std::size_t>(fs);
    std::vector<float> ramp(n);
    for (std::size_t i = 0; i < n; ++i)
        ramp[i] = static_cast<float>(i);
    const Stereo out = test::run(fx, p, ramp, std::vector<float>(n, 1.0f));
    // the restarts: where the windows' sum dips to 0.9, every half segment
    std::vector<std::size_t> restarts;
    for (double at = 0.5 * segLen; at + 200.0 < static_cast<double>(n); at += 0.5 * segLen)
    {
        auto i = static_cast<std::size_t>(at) - 150;
        for (std::size_t j = i; j < static_cast<std::size_t>(at) + 150; ++j)
            if (out.right[j] < out.right[i])
                i = j;
        restarts.push_back(i);
    }
    const std::size_t every = 16;
    std::vector<double> walk(n / every, NAN);
    std::size_t next = 0;
    for (std::size_t k = 0; k < walk.size(); ++k)
    {
        const std::size_t i = k * every;
        while (next < restarts.size() && restarts[next] <= i)
            ++next;
        if (next < 6 || next >= restarts.size())
            continue; // both taps reading the ramp, never before its start, from the sixth restart on
        double sx = static_cast<double>(restarts[next - 1]), sy = static_cast<double>(restarts[next - 2]);
        // which of the two candidate restarts is the tap's own: the quiet sample or the one after
        const double guess = (static_cast<double>(i) - sx) / segLen;
        if (std::fabs(guess - 0.25) < 0.03 || guess < 0.002)
            continue;
        // φ from the right channel, on the branch near the guess
        double phi = guess;
        for (int step = 0; step < 8; ++step)
            phi -= (0.9 * (std::sin(M_PI * phi) + std::cos(M_PI * phi)) - out.right[i]) /
                   (0.9 * M_PI * (std::cos(M_PI * phi) - std::sin(M_PI * phi)));
        const double gx = std::sin(M_PI * phi), gy = std::cos(M_PI * phi);
        const double r =
            (gx * (sx - 2.0) + gy * (sy - 2.0) - out.left[i] / 0.9) / (segLen * (gx * phi + gy * (phi + 0.5)));
        walk[k] = (r - 1.0) / (0.02 * drift);
    }
    const double period = fs / 2.0;
    const auto fit = test::fitWalk(walk, static_cast<double>(every), 0.0, period - 1.0, period, 0.002, 480.0);
    double largest = 0.0;
    int known = 0;
    for (const double target : fit.targets)
        if (!std::isnan(target))
        {
            largest = std::max(largest, std::fabs(target));
            ++known;
        }
    EXPECT_NEAR(fit.period / period, 1.0, 5e-4);
    EXPECT_LT(fit.worstSlope, 0.03 * M_PI / period); // the steepest: π/period a sample
    EXPECT_LT(fit.worstMidpoint, 0.01);
    EXPECT_GE(known, 10);
    EXPECT_LT(largest, 1.002);
    EXPECT_NEAR(largest, 0.9211, 0.005);
}

// After a reset both taps read a cleared line until they restart: the second tap first, half a
// segment in (a few samples late by its single-precision phase), where the output, exactly 0
// until then, begins. An impulse t samples after the reset comes back from that tap at 2·S − 2 − t
// (read backwards from two samples before its restart S, at speed 1), standing out of a steady
// input as high as 0.9 times the tap's window there (measured within 3e-4).
TEST_P(RateTest, ReverseSecondTapReadsBackFromItsRestartAfterAReset)
{
    const float fs = GetParam();
    ReverseFx fx;
    const FxParams p = knobs(0.5f, 1.0f, 0.0f);
    start(fx, fs, p);
    test::run(fx, p, noise(samples(0.5, fs), 0x3333u));
    fx.reset();
    const double segLen = 0.42 * fs;
    const auto t0 = static_cast<std::size_t>(0.25 * segLen);
    std::vector<float> in(static_cast<std::size_t>(0.9 * segLen), 0.5f);
    in[t0] = 1.5f;
    const Stereo out = test::run(fx, p, in);
    std::size_t restart = 0;
    while (restart < out.size() && out.left[restart] == 0.0f)
        ++restart;
    EXPECT_NEAR(static_cast<double>(restart), 0.5 * segLen - 1.0, 3.0 + 1e-3 * segLen);
    // The impulse over the steady windows' sum, which a line through its neighbours takes out.
    const std::size_t back = 2 * restart - 2 - t0;
    const double before = out.left[back - 5], after = out.left[back + 5];
    double sum = 0.0, moment = 0.0;
    for (std::size_t i = back - 4; i <= back + 4; ++i)
    {
        const double spike = out.left[i] - (before + (after - before) * (static_cast<double>(i) - (back - 5.0)) / 10.0);
        sum += spike;
        moment += spike * static_cast<double>(i);
    }
    // later by what the single-precision phase gathers over the half segment: measured 0.25
    // samples at 48 kHz, 1.95 at 96 kHz
    const double late = fs < 60000.0f ? 0.25 : 1.95;
    EXPECT_NEAR(moment / sum - static_cast<double>(back), late, 0.3);
    EXPECT_NEAR(sum, 0.9 * std::sin(M_PI * (back - restart) / segLen), 0.001);
    EXPECT_EQ(out.left, out.right);
}

// A steady sine read backwards by the two overlapping taps: one octave down at Time 0, unchanged
// pitch inside the dead zone, one octave up at Time 1.
struct PitchCase
{
    float k1;
    double ratio;
};

const PitchCase pitchCases[] = {
    { 0.0f, 0.5 },         { 0.25f, 0.70710678 }, { 0.48f, 1.0 },   { 0.5f, 1.0 },
    { 0.52f, 1.0 },        { 1.0f, 2.0 },         { 0.4701f, 1.0 }, { 0.5299f, 1.0 }, // just inside the dead zone
    { 0.5301f, 1.042610 }, { 0.4699f, 0.959133 },                                     // just outside: 2^±0.0602
};

// Mean level of one frequency over 25 ms windows: the taps restart with a new phase every
// half segment, so a long single-bin measurement would miss the tone.
double shortTermTone(const std::vector<float>& x, double hz, float fs, std::size_t from)
{
    const std::size_t win = samples(0.025, fs);
    double sum = 0.0;
    int count = 0;
    for (std::size_t i = from; i + win <= x.size(); i += win, ++count)
        sum += test::toneAmplitude(x, hz, fs, i, i + win);
    return count > 0 ? sum / count : 0.0;
}

TEST_P(RateTest, ReverseTimeSetsThePitch)
{
    const float fs = GetParam();
    const float hz = 600.0f;
    for (const PitchCase& c : pitchCases)
    {
        ReverseFx fx;
        const FxParams p = knobs(c.k1, 1.0f, 0.0f);
        start(fx, fs, p);
        const auto in = test::sine(hz, fs, samples(4.0, fs), 0.5f);
        const Stereo out = test::run(fx, p, in);
        const std::size_t from = samples(1.5, fs);
        const double target = shortTermTone(out.left, hz * c.ratio, fs, from);
        EXPECT_NEAR(test::zeroCrossingHz(out.left, fs, from), hz * c.ratio, 0.01 * hz * c.ratio) << "k1 " << c.k1;
        EXPECT_GT(target, 0.2) << "k1 " << c.k1;
        if (std::fabs(c.ratio - 1.0) > 0.1) // 25 ms windows cannot part tones closer than 40 Hz
        {
            EXPECT_LT(shortTermTone(out.left, hz, fs, from), 0.2 * target) << "k1 " << c.k1;
        }
    }
}

// With a constant input the two windows sum to 0.9·(sin + |cos|), lowest (0.9) each time a
// tap restarts: every half segment.
double reverseRestartSpacing(float fs, const FxParams& p)
{
    ReverseFx fx;
    start(fx, fs, p);
    const std::size_t n = samples(12.0, fs);
    const Stereo out = test::run(fx, p, std::vector<float>(n, 1.0f));
    std::vector<std::size_t> minima;
    for (std::size_t i = samples(4.0, fs); i + 1 < n; ++i)
        if (out.left[i] < 0.92f && out.left[i] < out.left[i - 1] && out.left[i] <= out.left[i + 1])
            minima.push_back(i);
    if (minima.size() < 2)
        return 0.0;
    return static_cast<double>(minima.back() - minima.front()) / static_cast<double>(minima.size() - 1);
}

struct SegmentCase
{
    bool sync;
    double bpm;
    double seconds;
};

const SegmentCase segmentCases[] = {
    { false, 120.0, 0.42 },      // free-running
    { true, 0.0, 0.42 },         // no tempo known
    { true, 120.0, 0.5 },        // one beat
    { true, 30.0, 1.8 },         // 2 s asked, limited
    { true, 34.0, 60.0 / 34.0 }, // just inside the limit
    { true, 1000.0, 0.1 },       // 0.06 s asked, raised
};

TEST_P(RateTest, ReverseSegmentIsOneBeatWithinLimits)
{
    const float fs = GetParam();
    for (const SegmentCase& c : segmentCases)
        EXPECT_NEAR(reverseRestartSpacing(fs, knobs(0.5f, 1.0f, 0.0f, c.sync, c.bpm)), 0.5 * c.seconds * fs,
                    0.002 * c.seconds * fs)
            << "bpm " << c.bpm << (c.sync ? " sync" : " free");
}

// A constant input read back by the two taps: the output is 0.9·(sin πφ + |cos πφ|), at most
// 0.9·√2 halfway between two restarts and 0.9 at each restart (measured error 1e-6).
TEST_P(RateTest, ReverseWindowsOverlapAsTwoHalfSines)
{
    const float fs = GetParam();
    ReverseFx fx;
    const FxParams p = knobs(0.5f, 1.0f, 0.0f);
    start(fx, fs, p);
    const Stereo out = test::run(fx, p, std::vector<float>(samples(3.0, fs), 1.0f));
    const std::size_t from = samples(1.0, fs);
    const auto [lo, hi] = std::minmax_element(out.left.begin() + static_cast<long>(from), out.left.end());
    EXPECT_NEAR(*hi, 0.9 * std::sqrt(2.0), 1e-4);
    EXPECT_NEAR(*lo, 0.9, 1e-4);
    EXPECT_EQ(out.left, out.right);
}

TEST_P(RateTest, ReverseAtAmountZeroIsDry)
{
    const float fs = GetParam();
    ReverseFx fx;
    const FxParams p = knobs(1.0f, 0.0f, 1.0f);
    start(fx, fs, p);
    const auto l = noise(samples(1.0, fs), 0x1234u), r = noise(samples(1.0, fs), 0x9876u);
    const Stereo out = test::run(fx, p, l, r);
    for (std::size_t i = 0; i < l.size(); ++i)
    {
        ASSERT_EQ(out.left[i], l[i]) << i;
        ASSERT_EQ(out.right[i], r[i]) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, RateTest, ::testing::Values(48000.0f, 96000.0f),
                         [](const ::testing::TestParamInfo<float>& rate)
                         { return std::to_string(static_cast<int>(rate.param)) + "Hz"; });

// With amount 0 nothing comes back through Cascade's loop, so from silence its output is the
// hiss alone: 0.85·0.0015·Drift times a uniform draw in [−1, 1) per sample and channel (rms
// 0.85·0.0015·Drift/√3), and only above Drift 0.01. Measured over a second: within 0.13 % (the
// spread of 48000 draws).
TEST(DiffusionDelays, CascadeHissFollowsDriftAboveOneHundredth)
{
    const float fs = 48000.0f;
    for (const float drift : { 0.0f, 0.01f, 0.0102f, 0.5f, 1.0f })
    {
        CascadeFx fx;
        const FxParams p = knobs(0.5f, 0.0f, drift);
        start(fx, fs, p);
        const Stereo out = test::run(fx, p, std::vector<float>(samples(1.0, fs), 0.0f));
        const double level = drift > 0.01f ? 0.85 * 0.0015 * drift : 0.0;
        for (const auto* y : { &out.left, &out.right })
        {
            EXPECT_NEAR(test::rms(*y), level / std::sqrt(3.0), 0.004 * level / std::sqrt(3.0)) << "Drift " << drift;
            EXPECT_LE(test::peak(*y), level) << "Drift " << drift;
            if (level > 0.0)
            {
                EXPECT_GT(test::peak(*y), 0.999 * level) << "Drift " << drift;
            }
        }
    }
}

// The loop's saturator, tanh(drive·b)/drive: a single echo (amount 0) of a 1 kHz tone loud
// enough to bend it. Its fundamental against that of a quiet tone (the same clock wander, so
// the ratio holds it out) is the saturator's describing function at the echo's level, the
// integral written below. Measured: within 0.0016 %; 5 % more drive is about 1 % less.
struct SaturatorCase
{
    const char* label;
    Kind kind;
    double drive;
};

class LoopSaturator : public ::testing::TestWithParam<SaturatorCase>
{
};

TEST_P(LoopSaturator, BendsTheEchoAsTanh)
{
    const SaturatorCase c = GetParam();
    const float fs = 48000.0f;
    const FxParams p = knobs(0.5f, 0.0f, 0.0f);
    const std::size_t n = samples(1.0, fs), from = samples(0.8, fs);
    const auto echo = [&](float amplitude)
    {
        auto fx = make(c.kind);
        start(*fx, fs, p);
        const auto in = test::sine(1000.0f, fs, n, amplitude);
        const Stereo out = test::run(*fx, p, in);
        const auto w = wet(out.left, in);
        double sum = 0.0; // over single cycles, which the slow wander of the read does not smear
        for (std::size_t i = from; i + 48 <= n; i += 48)
            sum += test::toneAmplitude(w, 1000.0, fs, i, i + 48);
        return sum / static_cast<double>((n - from) / 48);
    };
    const double quiet = 0.001, loud = 0.9;
    const double b = echo(static_cast<float>(quiet)) / 0.85 * loud / quiet; // band-passed level of the loud tone
    double fundamental = 0.0; // (1/π)∫ tanh(drive·b·sin θ)/drive · sin θ dθ
    const int steps = 4096;
    for (int k = 0; k < steps; ++k)
    {
        const double theta = 2.0 * M_PI * (k + 0.5) / steps;
        fundamental += std::tanh(c.drive * b * std::sin(theta)) / c.drive * std::sin(theta) * 2.0 / steps;
    }
    EXPECT_GT(b, 0.7);
    EXPECT_NEAR(echo(static_cast<float>(loud)) / 0.85, fundamental, 5e-5 * fundamental);
}

INSTANTIATE_TEST_SUITE_P(Delays, LoopSaturator,
                         ::testing::Values(SaturatorCase { "Cascade", Kind::cascade, 1.2 },
                                           SaturatorCase { "Reels", Kind::reels, 1.5 }),
                         [](const ::testing::TestParamInfo<SaturatorCase>& c) { return std::string(c.param.label); });

} // namespace ortl

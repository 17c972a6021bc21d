// Properties every one of the twenty effects shares, as one table: finite and bounded at every
// knob corner and rate, silence after a reset, each channel with its own state, and the same
// rules for both channels where the effect is symmetric, AMOUNT as the wet share where it is one.
#include "engine/Module.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace ortl
{
namespace
{

using test::knobs;
using test::noise;
using test::Stereo;

struct EffectCase
{
    const char* name;
    int module, effect;
    // Largest output peak for full-scale noise at any knob corner: about 1.5 times the measured
    // one (Tremolo only ever attenuates: 1); the self-oscillating loops are held by saturators.
    double bound;
    // Silence in after a reset: exact silence, or hiss below this peak (the tape models hiss).
    double hiss;
    // The left output depends only on the left input and the right only on the right.
    bool separate;
    // Swapping the inputs swaps the outputs: both channels follow the same rules.
    bool symmetric;
    // No random generator reaches the output at the property knobs, so after a reset the
    // effect sounds exactly as a freshly prepared one.
    bool resetIsFresh;
    // The knobs at which the property checks run.
    float k1, amount, k2;
    std::int32_t filterMode = 1;
};

// Interference at amount 1 adds no radio hiss; Cascade with Drift 0 adds no loop hiss; Space
// mixes the channels in its network. The tape models' hiss is −58 dB at full wear.
const EffectCase effects[] = {
    { "Drive", 0, 0, 1.6, 0.0, true, true, true, 0.8f, 1.0f, 0.9f },
    { "Sweeten", 0, 1, 3.7, 0.0, true, true, true, 0.8f, 1.0f, 0.9f },
    { "Fuzz", 0, 2, 0.25, 0.0, true, true, true, 0.9f, 1.0f, 0.9f },
    { "Howl", 0, 3, 0.27, 0.0, true, true, true, 0.8f, 1.0f, 0.9f },
    { "Swell", 0, 4, 2.9, 0.0, true, true, true, 0.8f, 0.3f, 0.9f },
    { "Doubler", 1, 0, 2.7, 0.0, true, false, false, 0.7f, 1.0f, 0.9f },
    { "Vibrato", 1, 1, 1.8, 0.0, true, false, false, 0.7f, 1.0f, 0.9f },
    { "Phaser", 1, 2, 3.1, 0.0, true, false, false, 0.7f, 1.0f, 0.9f },
    { "Tremolo", 1, 3, 1.0, 0.0, true, false, false, 0.7f, 1.0f, 0.9f },
    { "Pitch", 1, 4, 2.3, 0.0, true, true, true, 0.8f, 1.0f, 0.9f },
    { "Cascade", 2, 0, 2.5, 0.0, true, false, false, 0.1f, 1.0f, 0.0f },
    { "Reels", 2, 1, 2.3, 0.0, true, false, false, 0.1f, 1.0f, 0.9f },
    { "Space", 2, 2, 2.8, 0.0, false, false, true, 0.7f, 1.0f, 0.9f },
    { "Collage", 2, 3, 3.8, 0.0, true, true, false, 0.0f, 1.0f, 0.9f },
    { "Reverse", 2, 4, 1.9, 0.0, true, true, false, 0.8f, 1.0f, 0.9f },
    { "Filter", 3, 0, 4.5, 0.0, true, true, true, 0.5f, 0.8f, 0.0f },
    { "Squash", 3, 1, 2.7, 0.0, true, true, true, 0.5f, 1.0f, 0.0f },
    { "Cassette", 3, 2, 1.3, 0.01, false, false, false, 0.5f, 1.0f, 0.0f },
    { "Broken", 3, 3, 0.7, 0.01, false, false, false, 0.5f, 1.0f, 0.0f },
    { "Interference", 3, 4, 3.5, 0.0, true, true, false, 0.5f, 1.0f, 0.0f },
};

// Filter's low-pass and high-pass keep a state of their own: the channel and reset properties for
// them too.
const EffectCase filterModes[] = {
    { "FilterLowPass", 3, 0, 4.5, 0.0, true, true, true, 0.5f, 0.3f, 0.0f, 0 },
    { "FilterHighPass", 3, 0, 4.5, 0.0, true, true, true, 0.5f, 0.6f, 0.0f, 2 },
};

std::vector<float> difference(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> d(a.size());
    for (std::size_t i = 0; i < a.size(); ++i)
        d[i] = a[i] - b[i];
    return d;
}

class EveryEffect : public ::testing::TestWithParam<EffectCase>
{
protected:
    std::unique_ptr<Fx> make(float fs) const
    {
        auto fx = Module::make(GetParam().module, GetParam().effect);
        fx->prepare(fs);
        return fx;
    }
    FxParams params() const
    {
        const EffectCase& c = GetParam();
        FxParams p = knobs(c.k1, c.amount, c.k2);
        p.filterMode = c.filterMode;
        return p;
    }
};

// Every corner of the three knobs, with and without sync at a slow and a fast tempo, at the
// lowest and highest rates; different noise on each channel.
TEST_P(EveryEffect, StaysFiniteAndBoundedAtEveryKnobCornerAndRate)
{
    for (const float fs : { 22050.0f, 192000.0f })
    {
        const std::size_t n = test::samples(fs > 100000.0f ? 0.25 : 0.6, fs);
        const auto left = noise(n, 0xA5A5u), right = noise(n, 0x5A5Au);
        for (int corner = 0; corner < 36; ++corner)
        {
            // amount 0.55 is the telephone region of Interference, where its gain is highest
            const float amount = (corner / 2) % 3 == 0 ? 0.0f : ((corner / 2) % 3 == 1 ? 0.55f : 1.0f);
            const int sync = corner / 12; // off, on at 30 BPM, on at 300 BPM
            FxParams p = knobs(corner & 1 ? 1.0f : 0.0f, amount, (corner / 6) % 2 ? 1.0f : 0.0f, sync > 0,
                               sync == 2 ? 300.0 : 30.0);
            p.filterMode = corner % 3;
            auto fx = make(fs);
            const Stereo out = test::run(*fx, p, left, right);
            ASSERT_TRUE(test::allFinite(out.left) && test::allFinite(out.right)) << fs << " Hz, corner " << corner;
            EXPECT_LE(std::max(test::peak(out.left), test::peak(out.right)), GetParam().bound)
                << fs << " Hz, corner " << corner;
        }
    }
}

TEST_P(EveryEffect, SilenceAfterResetGivesSilenceOrOnlyTheHiss)
{
    for (const float fs : { 48000.0f, 96000.0f })
    {
        auto fx = make(fs);
        const std::size_t n = test::samples(1.0, fs);
        test::run(*fx, params(), noise(n, 0x77u), noise(n, 0x78u));
        fx->reset();
        const std::vector<float> zeros(n, 0.0f);
        const Stereo out = test::run(*fx, params(), zeros, zeros);
        const double hiss = GetParam().hiss;
        if (hiss == 0.0)
        {
            EXPECT_EQ(test::peak(out.left), 0.0) << fs;
            EXPECT_EQ(test::peak(out.right), 0.0) << fs;
        }
        else
        {
            EXPECT_GT(test::peak(out.left), 0.0) << fs;
            EXPECT_LT(test::peak(out.left), hiss) << fs;
            EXPECT_LT(test::peak(out.right), hiss) << fs;
        }
    }
}

// A block stops right after the first output the guard must see (beyond its limit or not a
// number), on either channel, as the module's guard needs: a burst near the float limit on one
// channel only, inside a control interval, blocks of 32 samples, and a reset after each stop as
// the guard does. Fuzz, Howl, Phaser, Tremolo, Reverse and Squash hold such a burst within the
// limit: their blocks must not stop at all.
TEST_P(EveryEffect, ABlockStopsAtTheFirstOutputTheGuardMustSeeOnEitherChannel)
{
    const float fs = 48000.0f;
    const std::size_t n = 4800, burstAt = 2413, burstEnd = burstAt + 40;
    for (const int side : { 0, 1 })
    {
        auto fx = make(fs);
        Stereo in(n);
        in.left = noise(n, 0x3131u, 0.3f);
        in.right = noise(n, 0x1313u, 0.3f);
        auto& loud = side == 0 ? in.left : in.right;
        for (std::size_t i = burstAt; i < burstEnd; ++i)
            loud[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 3e38f;
        Stereo out(n);
        for (std::size_t at = 0; at < n;)
        {
            if (at % controlInterval == 0)
                fx->update(params());
            const int length = static_cast<int>(controlInterval - at % controlInterval);
            const int done = fx->processBlock(&in.left[at], &in.right[at], &out.left[at], &out.right[at], length);
            ASSERT_GE(done, 1);
            ASSERT_LE(done, length);
            for (int k = 0; k + 1 < done; ++k)
                ASSERT_TRUE(Fx::withinGuard(out.left[at + k], out.right[at + k]))
                    << "side " << side << ", sample " << at + k << ": the block went on past it";
            const std::size_t last = at + static_cast<std::size_t>(done) - 1;
            if (!Fx::withinGuard(out.left[last], out.right[last]))
                fx->reset();
            else
                ASSERT_EQ(done, length) << "side " << side << ", sample " << last << ": the block stopped early";
            at += static_cast<std::size_t>(done);
        }
    }
}

// A signal on one channel only leaves the other exactly silent, in both directions: no state
// or sample crosses between the channels.
class SeparateChannels : public EveryEffect
{
};

TEST_P(SeparateChannels, EachChannelKeepsItsOwnState)
{
    const float fs = 48000.0f;
    const std::size_t n = test::samples(0.5, fs);
    const auto signal = noise(n, 0x1234u, 0.7f);
    const std::vector<float> zeros(n, 0.0f);
    auto leftOnly = make(fs);
    const Stereo a = test::run(*leftOnly, params(), signal, zeros);
    EXPECT_GT(test::rms(difference(a.left, signal)), 0.01 * test::rms(signal));
    EXPECT_EQ(test::peak(a.right), 0.0);
    auto rightOnly = make(fs);
    const Stereo b = test::run(*rightOnly, params(), zeros, signal);
    EXPECT_GT(test::rms(difference(b.right, signal)), 0.01 * test::rms(signal));
    EXPECT_EQ(test::peak(b.left), 0.0);
}

// Two different signals, then the same two swapped: the outputs swap exactly.
class SymmetricChannels : public EveryEffect
{
};

TEST_P(SymmetricChannels, SwappingTheInputsSwapsTheOutputs)
{
    const float fs = 48000.0f;
    const std::size_t n = test::samples(0.5, fs);
    const auto one = noise(n, 0x1111u, 0.7f);
    const auto other = test::sine(330.0f, fs, n, 0.4f);
    auto first = make(fs);
    auto second = make(fs);
    const Stereo a = test::run(*first, params(), one, other);
    const Stereo b = test::run(*second, params(), other, one);
    EXPECT_EQ(a.left, b.right);
    EXPECT_EQ(a.right, b.left);
    // and the effect is at work: its output differs from its input by more than 1 %
    EXPECT_GT(test::rms(difference(a.left, one)), 0.01 * test::rms(one));
    EXPECT_GT(test::rms(difference(a.right, other)), 0.01 * test::rms(other));
}

class FreshAfterReset : public EveryEffect
{
};

// Loud, different noise on each channel, a reset, then a test signal: exactly what a freshly
// prepared effect gives for it.
TEST_P(FreshAfterReset, ResetForgetsEverySignalState)
{
    const float fs = 48000.0f;
    const std::size_t n = test::samples(0.5, fs);
    const auto left = noise(n, 0x2468u, 0.6f), right = test::sine(220.0f, fs, n, 0.3f);
    // Both run the test signal with the controls every 32 samples from 8 samples on, as a module
    // that resets an effect between two of its control intervals.
    const auto play = [&](Fx& fx)
    {
        Stereo out(n);
        for (std::size_t i = 0; i < n; ++i)
        {
            if (i % controlInterval == 24)
                fx.update(params());
            out.left[i] = left[i];
            out.right[i] = right[i];
            fx.process(out.left[i], out.right[i]);
        }
        return out;
    };
    auto used = make(fs);
    test::run(*used, params(), noise(n + 8, 0x99u), noise(n + 8, 0x98u));
    used->reset();
    // given its controls and reset, so that glides start at their targets as after the other's reset
    auto fresh = make(fs);
    fresh->update(params());
    fresh->reset();
    const Stereo a = play(*used);
    const Stereo b = play(*fresh);
    EXPECT_EQ(a.left, b.left);
    EXPECT_EQ(a.right, b.right);
}

class WetShare : public EveryEffect
{
};

// AMOUNT is the wet share where the effect crossfades from the input to a delayed wet path: until
// the wet path has anything to give, an impulse comes out at 1 - AMOUNT of its height.
TEST_P(WetShare, AnImpulseComesOutAtOneMinusTheAmountBeforeTheWetPathSounds)
{
    const EffectCase& c = GetParam();
    for (const float amount : { 0.0f, 0.3f, 0.7f, 1.0f })
    {
        auto fx = make(48000.0f);
        const FxParams p = knobs(c.k1, amount, c.k2);
        std::vector<float> in(8, 0.0f);
        in[0] = 1.0f;
        const Stereo out = test::run(*fx, p, in, in);
        EXPECT_NEAR(out.left[0], 1.0f - amount, 1e-6f) << "amount " << amount;
        EXPECT_NEAR(out.right[0], 1.0f - amount, 1e-6f) << "amount " << amount;
    }
}

std::vector<EffectCase> where(bool EffectCase::*property)
{
    std::vector<EffectCase> rows;
    std::copy_if(std::begin(effects), std::end(effects), std::back_inserter(rows),
                 [property](const EffectCase& c) { return c.*property; });
    return rows;
}

std::vector<EffectCase> named(std::initializer_list<std::string> names)
{
    std::vector<EffectCase> rows;
    std::copy_if(std::begin(effects), std::end(effects), std::back_inserter(rows),
                 [&names](const EffectCase& c)
                 { return std::find(names.begin(), names.end(), c.name) != names.end(); });
    return rows;
}

std::string caseName(const ::testing::TestParamInfo<EffectCase>& c)
{
    return c.param.name;
}

INSTANTIATE_TEST_SUITE_P(Table, EveryEffect, ::testing::ValuesIn(effects), caseName);
INSTANTIATE_TEST_SUITE_P(Table, SeparateChannels, ::testing::ValuesIn(where(&EffectCase::separate)), caseName);
INSTANTIATE_TEST_SUITE_P(Table, SymmetricChannels, ::testing::ValuesIn(where(&EffectCase::symmetric)), caseName);
INSTANTIATE_TEST_SUITE_P(Table, FreshAfterReset, ::testing::ValuesIn(where(&EffectCase::resetIsFresh)), caseName);
INSTANTIATE_TEST_SUITE_P(FilterModes, SeparateChannels, ::testing::ValuesIn(filterModes), caseName);
INSTANTIATE_TEST_SUITE_P(FilterModes, SymmetricChannels, ::testing::ValuesIn(filterModes), caseName);
INSTANTIATE_TEST_SUITE_P(FilterModes, FreshAfterReset, ::testing::ValuesIn(filterModes), caseName);
INSTANTIATE_TEST_SUITE_P(Table, WetShare, ::testing::ValuesIn(named({ "Pitch", "Space", "Reverse" })), caseName);

} // namespace
} // namespace ortl

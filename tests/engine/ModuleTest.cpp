// Module: effect table, smoothing per control interval, effect-change fades, on/off crossfade,
// effect volume and the non-finite guard, shown with small probe effects.
#include "engine/Module.h"
#include "effects/Character.h"
#include "effects/Diffusion.h"
#include "effects/Movement.h"
#include "effects/Space.h"
#include "effects/Tape.h"
#include "effects/Texture.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <typeinfo>
#include <vector>

namespace ortl
{
namespace
{

constexpr float fs = 48000.0f;

// Test effect: wet = gain · input + offset, counting every call it receives.
struct Probe : Fx
{
    float gain = 2.0f;
    float offset = 0.0f;
    float preparedRate = 0.0f;
    int prepares = 0, resets = 0, updates = 0, processes = 0;
    int badAt = -1; // process call that returns badValue
    bool badRightOnly = false;
    float badValue = std::numeric_limits<float>::quiet_NaN();
    std::vector<int> samplesPerUpdate; // process calls between updates
    FxParams last;
    int processesSinceReset = 0;

    void prepare(float sampleRate) override
    {
        preparedRate = sampleRate;
        ++prepares;
    }
    void reset() override
    {
        ++resets;
        processesSinceReset = 0;
    }
    void update(const FxParams& params) override
    {
        last = params;
        ++updates;
        samplesPerUpdate.push_back(0);
    }
    void process(float& left, float& right) override
    {
        if (!samplesPerUpdate.empty())
            ++samplesPerUpdate.back();
        const bool bad = processes == badAt;
        ++processes;
        ++processesSinceReset;
        left = bad && !badRightOnly ? badValue : left * gain + offset;
        right = bad ? badValue : right * gain + offset;
    }
};

struct Rig
{
    Module module { 0 };
    std::array<Probe*, 5> probes {};

    Rig()
    {
        for (std::size_t e = 0; e < 5; ++e)
        {
            auto probe = std::make_unique<Probe>();
            probes[e] = probe.get();
            module.replaceEffect(static_cast<int>(e), std::move(probe));
        }
        module.prepare(fs);
    }

    // Processes `count` samples of a constant input in blocks and returns the left output. The
    // right channel takes -0.5 times the input: with probes that only scale (no offset), every
    // path (effect, volume, fades, on ramp, guard) must give exactly -0.5 times the left output
    // there, a power of two scaling each product and sum exactly.
    std::vector<float> run(int count, const ModuleParams& mp, float input = 1.0f, int block = 64)
    {
        std::vector<float> left(static_cast<std::size_t>(count), input), right(left.size(), -0.5f * input);
        for (int done = 0; done < count; done += block)
        {
            const int n = std::min(block, count - done);
            module.process(left.data() + done, right.data() + done, n, mp, FxParams {});
        }
        const bool scaling = std::all_of(probes.begin(), probes.end(),
                                         [](const Probe* p) { return p->offset == 0.0f && !p->badRightOnly; });
        for (std::size_t i = 0; scaling && i < left.size(); ++i)
        {
            EXPECT_EQ(right[i], -0.5f * left[i]) << "sample " << i << " of " << count;
            if (right[i] != -0.5f * left[i])
                break;
        }
        return left;
    }
};

ModuleParams on(int effect = 0)
{
    ModuleParams mp;
    mp.effect = effect;
    mp.on = true;
    return mp;
}

TEST(Module, MakeBuildsTheEffectTable)
{
    struct Row
    {
        int module, effect;
        const std::type_info& type;
    };
    const Row rows[] = {
        { 0, 0, typeid(DriveFx) },        { 0, 1, typeid(SweetenFx) },  { 0, 2, typeid(FuzzFx) },
        { 0, 3, typeid(HowlFx) },         { 0, 4, typeid(SwellFx) },    { 0, 9, typeid(SwellFx) },
        { 1, 0, typeid(DoublerFx) },      { 1, 1, typeid(VibratoFx) },  { 1, 2, typeid(PhaserFx) },
        { 1, 3, typeid(TremoloFx) },      { 1, 4, typeid(PitchFx) },    { 1, -1, typeid(PitchFx) },
        { 2, 0, typeid(CascadeFx) },      { 2, 1, typeid(ReelsFx) },    { 2, 2, typeid(SpaceFx) },
        { 2, 3, typeid(CollageFx) },      { 2, 4, typeid(ReverseFx) },  { 3, 0, typeid(FilterFx) },
        { 3, 1, typeid(SquashFx) },       { 3, 2, typeid(CassetteFx) }, { 3, 3, typeid(BrokenFx) },
        { 3, 4, typeid(InterferenceFx) }, { 7, 0, typeid(FilterFx) },   { -2, 5, typeid(InterferenceFx) },
    };
    for (const Row& row : rows)
    {
        const auto fx = Module::make(row.module, row.effect);
        ASSERT_NE(fx, nullptr);
        const Fx& ref = *fx;
        EXPECT_EQ(typeid(ref), row.type) << "module " << row.module << " effect " << row.effect;
    }
    const Module texture(3);
    const Fx& first = texture.effect(0);
    EXPECT_EQ(typeid(first), typeid(FilterFx));
}

TEST(Module, PrepareSetsTheRateAndTheSmoothingCoefficient)
{
    struct Case
    {
        float rate, coef;
    };
    for (const Case c : { Case { 48000.0f, 0.0263f }, Case { 44100.0f, 0.0286f }, Case { 96000.0f, 0.01325f } })
    {
        Rig rig;
        rig.module.prepare(c.rate);
        EXPECT_NEAR(rig.module.smoothing(), c.coef, 5e-5f) << c.rate;
        EXPECT_TRUE(rig.module.snapsNext());
        for (const Probe* p : rig.probes)
        {
            EXPECT_EQ(p->prepares, 2);
            EXPECT_EQ(p->preparedRate, c.rate);
        }
    }
}

TEST(Module, FirstBlockAfterPrepareIsTheEffectAtFullStrength)
{
    Rig rig;
    ModuleParams mp = on(2);
    mp.k1 = 0.9f;
    const std::vector<float> out = rig.run(256, mp, 0.25f);
    for (float v : out)
        ASSERT_EQ(v, 0.5f);
    EXPECT_EQ(rig.probes[2]->processes, 256);
    EXPECT_EQ(rig.probes[0]->processes, 0);
    EXPECT_EQ(rig.probes[2]->last.k1, 0.9f) << "no smoothing on the first block";
    EXPECT_EQ(rig.probes[2]->resets, 0) << "no reset on the snap path";
}

// The on ramp as the module runs it: exponential approach with a snap within 0.0001.
float rampStep(float ramp, float target)
{
    ramp += (target - ramp) * 0.002f;
    return std::fabs(ramp - target) < 0.0001f ? target : ramp;
}

TEST(Module, SwitchingOffFadesWithA500SampleConstantThenPassesUntouched)
{
    Rig rig;
    rig.run(256, on());
    ModuleParams off = on();
    off.on = false;
    const std::vector<float> out = rig.run(6000, off, 1.0f);
    float ramp = 1.0f;
    int landed = -1;
    for (int i = 0; i < 6000; ++i)
    {
        ramp = rampStep(ramp, 0.0f);
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], 1.0f + ramp, 1e-6f) << "sample " << i;
        if (ramp == 0.0f && landed < 0)
            landed = i;
    }
    EXPECT_NEAR(out[499], 1.0f + std::exp(-1.0f), 0.002f) << "one time constant";
    EXPECT_GT(landed, 4500);
    EXPECT_LT(landed, 4700);
    EXPECT_EQ(rig.module.onLevel(), 0.0f);

    const int before = rig.probes[0]->processes;
    const std::vector<float> input = test::sine(440.0f, fs, 512, 0.7f);
    std::vector<float> left = input, right = input;
    rig.module.process(left.data(), right.data(), 512, off, FxParams {});
    EXPECT_EQ(left, input);
    EXPECT_EQ(right, input);
    EXPECT_EQ(rig.probes[0]->processes, before) << "no effect runs while fully off";
    EXPECT_TRUE(rig.module.resetsNext());
}

TEST(Module, SwitchingOnResetsTheRunningEffectAndFadesIn)
{
    Rig rig;
    ModuleParams off = on();
    off.on = false;
    rig.run(64, off); // the snap takes the off state at once
    EXPECT_EQ(rig.module.onLevel(), 0.0f);
    rig.run(64, off);
    for (const Probe* p : rig.probes)
        EXPECT_EQ(p->resets, 0);

    const std::vector<float> out = rig.run(1024, on(), 1.0f);
    EXPECT_EQ(rig.probes[0]->resets, 1);
    for (std::size_t e = 1; e < 5; ++e)
        EXPECT_EQ(rig.probes[e]->resets, 0) << "an effect that does not run is reset when it is next selected";
    EXPECT_EQ(rig.probes[0]->processesSinceReset, 1024);
    float ramp = 0.0f;
    for (int i = 0; i < 1024; ++i)
    {
        ramp = rampStep(ramp, 1.0f);
        ASSERT_NEAR(out[static_cast<std::size_t>(i)], 1.0f + ramp, 1e-6f) << "sample " << i;
    }
    EXPECT_NEAR(out[499], 2.0f - std::exp(-1.0f), 0.002f);
}

TEST(Module, AnEffectChangeFadesOutResetsAndFadesIn)
{
    Rig rig;
    rig.probes[0]->gain = 0.0f;
    rig.probes[0]->offset = 1.0f;
    rig.probes[3]->gain = 0.0f;
    rig.probes[3]->offset = -1.0f;
    rig.run(64, on(0), 0.0f);

    const int updatesBefore = rig.probes[3]->updates;
    const std::vector<float> out = rig.run(2048, on(3), 0.0f);
    int fadeOut = 0, silent = 0, fadeIn = 0, full = 0;
    for (float v : out)
    {
        if (v > 0.0f && v < 1.0f)
            ++fadeOut;
        else if (v == 0.0f)
            ++silent;
        else if (v < 0.0f && v > -1.0f)
            ++fadeIn;
        else if (v == -1.0f)
            ++full;
    }
    EXPECT_EQ(fadeOut, 576);
    EXPECT_EQ(silent, 1);
    EXPECT_EQ(fadeIn, 576);
    EXPECT_EQ(full, 2048 - 576 - 1 - 576);
    EXPECT_NEAR(out[0], 1.0f - 1.0f / 576.0f, 1e-6f);
    EXPECT_GT(out[575], 0.0f) << "float steps leave the last fade-out sample just above zero";
    EXPECT_LT(out[575], 1e-5f);
    EXPECT_EQ(out[576], 0.0f) << "the sample of the change is silent";
    EXPECT_NEAR(out[577], -1.0f / 576.0f, 1e-6f);
    EXPECT_GT(out[1152], -1.0f);
    EXPECT_EQ(out[1153], -1.0f) << "576 + 1 + 576 samples of change, then the new effect at full level";
    EXPECT_EQ(rig.probes[3]->resets, 1);
    EXPECT_EQ(rig.probes[3]->processesSinceReset, 2048 - 577) << "reset just before its first sample";
    EXPECT_GT(rig.probes[3]->updates, updatesBefore) << "updated before its first sample";
    const auto& counts = rig.probes[3]->samplesPerUpdate;
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), 0), rig.probes[3]->processes)
        << "no sample before its first update";
    EXPECT_EQ(rig.probes[0]->processes, 64 + 577);
    EXPECT_EQ(rig.module.running(), 3);
    EXPECT_EQ(rig.module.switchStage(), Module::steady);
}

// A change between two scaling effects at a volume off unity, with the on ramp still moving: the
// fade, the volume and the ramp act alike on both channels (the rig checks the right one).
TEST(Module, AChangeAtAnyVolumeFadesBothChannelsAlike)
{
    Rig rig;
    rig.probes[1]->gain = 0.5f;
    ModuleParams off = on(0);
    off.on = false;
    off.volume = 0.6f;
    rig.run(64, off);
    ModuleParams mp = on(0);
    mp.volume = 0.6f;
    rig.run(200, mp);
    mp.effect = 1;
    mp.volume = 0.9f;
    const std::vector<float> out = rig.run(2048, mp);
    // On its way to the new effect at +3.6 dB, 0.76 of the input.
    EXPECT_LT(out.back(), 0.8f);
    EXPECT_GT(out.back(), 0.6f);
}

TEST(Module, ASecondChangeRequestedMidFadeWaits)
{
    Rig rig;
    for (std::size_t e = 0; e < 5; ++e)
    {
        rig.probes[e]->gain = 0.0f;
        rig.probes[e]->offset = static_cast<float>(e + 1);
    }
    rig.run(64, on(0), 0.0f);
    rig.run(320, on(2), 0.0f); // change to 2 is fading out
    EXPECT_EQ(rig.module.switchStage(), Module::fadingOut);
    const std::vector<float> out = rig.run(3072, on(4), 0.0f);
    EXPECT_EQ(rig.module.running(), 4);
    EXPECT_EQ(rig.probes[2]->resets, 1);
    EXPECT_EQ(rig.probes[4]->resets, 1);
    // Effect 2 reaches its full level before the change to 4 begins.
    int firstFull2 = -1, first5 = -1;
    for (int i = 0; i < 3072; ++i)
    {
        const float v = out[static_cast<std::size_t>(i)];
        if (firstFull2 < 0 && v == 3.0f)
            firstFull2 = i;
        if (first5 < 0 && v > 3.0f)
            first5 = i;
    }
    ASSERT_GE(firstFull2, 0);
    EXPECT_EQ(firstFull2, 1153 - 320);
    EXPECT_GT(first5, firstFull2);
    // The change to 4 starts at the first call after the first one completed (64-sample blocks).
    const int changeStart = (firstFull2 / 64 + 1) * 64;
    EXPECT_EQ(out[static_cast<std::size_t>(changeStart - 1)], 3.0f);
    EXPECT_LT(out[static_cast<std::size_t>(changeStart)], 3.0f);
    EXPECT_EQ(out[static_cast<std::size_t>(changeStart + 576)], 0.0f);
    EXPECT_EQ(out.back(), 5.0f);
}

TEST(Module, VolumeCurve)
{
    struct Case
    {
        float volume, db;
    };
    for (const Case c : { Case { 0.0011f, -39.9413f }, Case { 0.375f, -20.0f }, Case { 0.6f, -8.0f },
                          Case { 0.75f, 0.0f }, Case { 0.875f, 3.0f }, Case { 1.0f, 6.0f } })
        EXPECT_NEAR(test::toDb(Module::volumeCurve(c.volume)), c.db, 1e-3) << c.volume;
    EXPECT_EQ(Module::volumeCurve(0.75f), 1.0f);
    EXPECT_EQ(Module::volumeCurve(0.001f), 0.0f);
    EXPECT_EQ(Module::volumeCurve(0.0f), 0.0f);
    // Outside the knob's range: silent for NaN and below, +6 dB above.
    EXPECT_EQ(Module::volumeCurve(std::numeric_limits<float>::quiet_NaN()), 0.0f);
    EXPECT_EQ(Module::volumeCurve(-1.0f), 0.0f);
    EXPECT_NEAR(test::toDb(Module::volumeCurve(std::numeric_limits<float>::infinity())), 6.0f, 1e-3);
    EXPECT_NEAR(test::toDb(Module::volumeCurve(3.0f)), 6.0f, 1e-3);
}

TEST(Module, VolumeAtOrBelowAThousandthSilencesTheEffect)
{
    Rig rig;
    ModuleParams quiet = on();
    quiet.volume = 0.001f;
    const std::vector<float> out = rig.run(256, quiet, 0.5f);
    for (float v : out)
        ASSERT_EQ(v, 0.0f);

    // While the on ramp moves, the output is dry · (1 − onRamp).
    ModuleParams off = quiet;
    off.on = false;
    const std::vector<float> fading = rig.run(256, off, 0.5f);
    float ramp = 1.0f;
    for (std::size_t i = 0; i < fading.size(); ++i)
    {
        ramp = rampStep(ramp, 0.0f);
        ASSERT_NEAR(fading[i], 0.5f * (1.0f - ramp), 1e-6f) << "sample " << i;
    }
}

TEST(Module, VolumeIsSmoothedPerSubBlock)
{
    Rig rig;
    rig.run(64, on(), 1.0f);
    ModuleParams louder = on();
    louder.volume = 1.0f;
    const std::vector<float> out = rig.run(64, louder, 1.0f);
    // volume 1 is +6 dB; the smoother moves 1 − exp(−1/(fs·0.025/32)) of the way per control interval
    const double target = std::pow(10.0, 6.0 / 20.0);
    const double coef = 1.0 - std::exp(-1.0 / (fs * 0.025 / 32.0));
    const float first = static_cast<float>(1.0 + coef * (target - 1.0));
    const float second = static_cast<float>(first + coef * (target - first));
    EXPECT_FLOAT_EQ(out[0], 2.0f * first);
    EXPECT_FLOAT_EQ(out[31], 2.0f * first);
    EXPECT_FLOAT_EQ(out[32], 2.0f * second);
}

struct BadCase
{
    const char* name;
    float value;
};

class ModuleGuard : public ::testing::TestWithParam<BadCase>
{
};

TEST_P(ModuleGuard, ANonFiniteSampleIsSilencedAndResetsTheRunningEffect)
{
    Rig rig;
    ModuleParams mp = on();
    mp.k1 = 0.2f;
    rig.run(64, mp, 0.5f);
    rig.probes[0]->badAt = rig.probes[0]->processes + 10;
    rig.probes[0]->badValue = GetParam().value;
    mp.k1 = 0.8f;
    const std::vector<float> out = rig.run(64, mp, 0.5f);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(out[static_cast<std::size_t>(i)], i == 10 ? 0.0f : 1.0f) << "sample " << i;
    EXPECT_EQ(rig.probes[0]->resets, 1);
    EXPECT_EQ(rig.probes[0]->processesSinceReset, 64 - 11);
    for (std::size_t e = 1; e < 5; ++e)
        EXPECT_EQ(rig.probes[e]->resets, 0) << "an effect that does not run is reset when it is next selected";
    EXPECT_TRUE(rig.module.snapsNext());
    EXPECT_LT(rig.probes[0]->last.k1, 0.3f) << "smoothed before the guard";
    rig.run(64, mp, 0.5f);
    EXPECT_EQ(rig.probes[0]->last.k1, 0.8f) << "the next call snaps its targets";
    EXPECT_FALSE(rig.module.snapsNext());
}

TEST_P(ModuleGuard, WhileTheOnRampMovesTheBadSampleIsDryTimesTheRest)
{
    Rig rig;
    ModuleParams mp = on();
    rig.run(64, mp, 0.5f);
    mp.on = false;
    rig.probes[0]->badAt = rig.probes[0]->processes + 100;
    rig.probes[0]->badValue = GetParam().value;
    const std::vector<float> out = rig.run(101, mp, 0.5f, 101);
    float ramp = 1.0f;
    for (int i = 0; i <= 100; ++i)
        ramp = rampStep(ramp, 0.0f);
    EXPECT_NEAR(out[100], 0.5f * (1.0f - ramp), 1e-6f);
    EXPECT_NEAR(out[99], 0.5f + 0.5f * ramp, 1e-3f);
    EXPECT_TRUE(test::allFinite(out));
}

// A switch-on or a guard owes the effects that do not run a reset, paid when one is selected (by
// the snap after a guard or at the bottom of a change fade) or the module is prepared again: each
// starts again from silence before its first sample, whatever it played before.
TEST(Module, AnEffectOwedAResetStartsFromItWhenItIsSelected)
{
    Rig rig;
    for (Probe* p : rig.probes)
        p->offset = 0.25f; // each one's first output after a reset: 2 · 1 + 0.25
    rig.run(64, on(1));
    rig.run(2048, on(2)); // effect 1 played, then 2 took over
    ModuleParams off = on(2);
    off.on = false;
    rig.run(6400, off);
    rig.run(64, on(2)); // switched on: 2 reset, 0, 1, 3 and 4 owed a reset
    EXPECT_EQ(rig.probes[1]->resets, 0);
    EXPECT_GT(rig.probes[1]->processesSinceReset, 0);

    // A guard, then the snap of the next block lands on effect 1 at once.
    rig.probes[2]->badAt = rig.probes[2]->processes + 3;
    rig.run(64, on(2));
    const int before = rig.probes[1]->processes;
    const std::vector<float> out = rig.run(64, on(1));
    EXPECT_EQ(rig.probes[1]->resets, 1);
    EXPECT_EQ(rig.probes[1]->processesSinceReset, rig.probes[1]->processes - before) << "reset before its first sample";
    EXPECT_EQ(out[0], 2.25f);

    // Effect 3, owed its reset since the switch-on, through a change fade: reset once at its bottom.
    rig.run(2048, on(3));
    EXPECT_EQ(rig.module.running(), 3);
    EXPECT_EQ(rig.probes[3]->resets, 1);

    // Prepared again: every reset owed is paid first.
    off.effect = 3;
    rig.run(6400, off);
    rig.run(64, on(3));
    rig.module.prepare(fs);
    for (std::size_t e : { 0u, 1u, 2u, 4u })
        EXPECT_EQ(rig.probes[e]->processesSinceReset, 0) << "effect " << e;
}

// Each channel keeps its own signal through the effect, the volume and the on crossfade; a bad
// sample on the right alone trips the guard for both.
// In blocks of a whole interval and more, of less than one and of one sample (the module's three
// ways through a block): each side keeps its own signal, and a bad sample on the right alone
// trips the guard: both sides silent for that sample, the effect reset, the next sample as before.
TEST(Module, ChannelsAreCarriedSeparatelyAndEitherTripsTheGuard)
{
    for (const int block : { 64, 16, 1 })
    {
        SCOPED_TRACE(block);
        Rig rig;
        std::vector<float> left(128, 0.5f), right(128, -0.25f);
        rig.probes[0]->badAt = 95; // the last of a short block inside an interval
        rig.probes[0]->badRightOnly = true;
        for (int done = 0; done < 128; done += block)
            rig.module.process(left.data() + done, right.data() + done, block, on(), FxParams {});
        EXPECT_EQ(left[5], 1.0f);
        EXPECT_EQ(right[5], -0.5f);
        EXPECT_EQ(left[95], 0.0f);
        EXPECT_EQ(right[95], 0.0f);
        EXPECT_EQ(rig.probes[0]->resets, 1);
        EXPECT_EQ(left[96], 1.0f);
        EXPECT_EQ(right[96], -0.5f);
        EXPECT_EQ(right[127], -0.5f);
    }
}

INSTANTIATE_TEST_SUITE_P(Values, ModuleGuard,
                         ::testing::Values(BadCase { "NaN", std::numeric_limits<float>::quiet_NaN() },
                                           BadCase { "PlusInf", std::numeric_limits<float>::infinity() },
                                           BadCase { "MinusInf", -std::numeric_limits<float>::infinity() }),
                         [](const ::testing::TestParamInfo<BadCase>& p) { return std::string(p.param.name); });

// SYNC switched on alone, then a new tempo alone, the knobs unchanged, reach the effect: Tremolo
// at the quarter-note step runs a cycle a beat, twice a second at 120 BPM and once at 60.
TEST(Module, SyncAndANewTempoAloneReachTheEffect)
{
    Module module(movement);
    module.prepare(fs);
    ModuleParams mp = on(3);
    // Three seconds at each tempo: two and three falls at least.
    mp.k1 = 5.5f / 13.0f; // the 1/4 step
    mp.amount = 0.5f;
    FxParams shared;
    const auto rateHz = [&](double bpm, bool sync = true)
    {
        shared.bpm = bpm;
        shared.sync = sync;
        std::vector<float> left(static_cast<std::size_t>(3.0f * fs), 1.0f), right(left);
        for (std::size_t done = 0; done < left.size(); done += 250)
            module.process(left.data() + done, right.data() + done, 250, mp, shared);
        // Falls through the middle of the swing, 0.75, once a cycle after each rise above 0.9.
        std::vector<std::size_t> falls;
        bool armed = false;
        for (std::size_t i = 0; i < left.size(); ++i)
        {
            armed = armed || left[i] > 0.9f;
            if (armed && left[i] < 0.75f)
            {
                falls.push_back(i);
                armed = false;
            }
        }
        return falls.size() < 2
                   ? 0.0
                   : fs * static_cast<double>(falls.size() - 1) / static_cast<double>(falls.back() - falls.front());
    };
    EXPECT_GT(std::fabs(rateHz(120.0, false) - 2.0), 0.2) << "the free rate of the knob is another";
    EXPECT_NEAR(rateHz(120.0), 2.0, 0.01);
    EXPECT_NEAR(rateHz(60.0), 1.0, 0.01);
}

// SENSITIVITY alone, the other knobs at rest, reaches the effect: Drive's input gain moved from
// -7.2 to +7.2 dB plays, once smoothed, as a module that had the new gain from the start.
TEST(Module, TheSecondKnobAloneReachesTheEffect)
{
    ModuleParams mp = on(0);
    mp.amount = 0.5f;
    const auto in = test::sine(220.0f, fs, 48000, 0.1f);
    const auto run = [&](Module& module, float firstK2, float k2)
    {
        std::vector<float> left(in), right(in);
        for (std::size_t done = 0; done < left.size(); done += 96)
        {
            mp.k2 = done < left.size() / 2 ? firstK2 : k2;
            module.process(left.data() + done, right.data() + done, 96, mp, FxParams {});
        }
        return left;
    };
    Module changed(character), fresh(character);
    changed.prepare(fs);
    fresh.prepare(fs);
    const auto a = run(changed, 0.2f, 0.8f);
    const auto b = run(fresh, 0.8f, 0.8f);
    const auto difference = [&](std::size_t from, std::size_t to)
    {
        double d = 0.0;
        for (std::size_t i = from; i < to; ++i)
            d = std::max(d, std::fabs(static_cast<double>(a[i] - b[i])));
        return d;
    };
    EXPECT_GT(difference(12000, 24000), 0.01) << "the two gains sound apart";
    EXPECT_LT(difference(36000, in.size()), 1e-4);
}

// A change at 2x or 4x starts the new effect with the oversampling filters cleared (at 4x both
// stages): two modules that ran Drive and Sweeten, both changed to Fuzz at the same moment, play
// alike from the fade's bottom (12 ms after the change) on.
class ModuleChangeAtFactor : public ::testing::TestWithParam<int>
{
};

TEST_P(ModuleChangeAtFactor, StartsTheNewEffectOnClearedFilters)
{
    const auto in = test::sine(220.0f, fs, 9600, 0.5f);
    const std::size_t change = 4800, bottom = change + 576;
    std::vector<float> outs[2];
    for (const int first : { 0, 1 })
    {
        Module module(character);
        module.prepare(fs);
        module.setOversampling(GetParam());
        std::vector<float> left(in), right(in);
        for (std::size_t done = 0; done < left.size(); done += controlInterval)
            module.process(left.data() + done, right.data() + done, controlInterval, on(done < change ? first : 2),
                           FxParams {});
        outs[first] = left;
    }
    const auto difference = [&](std::size_t from, std::size_t to)
    {
        double d = 0.0;
        for (std::size_t i = from; i < to; ++i)
            d = std::max(d, std::fabs(static_cast<double>(outs[0][i] - outs[1][i])));
        return d;
    };
    EXPECT_GT(difference(change - 480, change), 0.05) << "Drive and Sweeten sound apart";
    EXPECT_LT(difference(bottom + 1, in.size()), 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Factors, ModuleChangeAtFactor, ::testing::Values(2, 4));

// A non-finite sample at 2x, on both sides or on the right alone, silences the rest of its control
// interval and clears the effect and the oversampling filters: from the next interval on the module
// plays as a new one fed from there (the delayed dry copy, which the effect at full share does not
// hear, brings the bad sample to the output once, the module's latency later). Drive comes one
// host sample later at 2x, in line with Howl, so the bad sample's own output is still Drive's
// output of the one before.
TEST(Module, AfterTheGuardAt2xTheModulePlaysAsANewOne)
{
    const auto in = test::sine(220.0f, fs, 9600, 0.5f);
    const std::size_t bad = 4800, next = bad + controlInterval;
    for (const bool rightOnly : { false, true })
    {
        SCOPED_TRACE(rightOnly ? "right only" : "both sides");
        std::vector<float> left(in), right(in);
        right[bad] = std::numeric_limits<float>::quiet_NaN();
        if (!rightOnly)
            left[bad] = right[bad];
        Module used(character), fresh(character);
        for (Module* module : { &used, &fresh })
        {
            module->prepare(fs);
            module->setOversampling(2);
        }
        for (std::size_t done = 0; done < left.size(); done += controlInterval)
            used.process(left.data() + done, right.data() + done, controlInterval, on(0), FxParams {});
        std::vector<float> freshLeft(in.begin() + static_cast<long>(next), in.end()), freshRight(freshLeft);
        for (std::size_t done = 0; done < freshLeft.size(); done += controlInterval)
            fresh.process(freshLeft.data() + done, freshRight.data() + done, controlInterval, on(0), FxParams {});
        for (const auto* side : { &left, &right })
        {
            const auto& out = *side;
            const auto& alone = side == &left ? freshLeft : freshRight;
            int nonFinite = 0;
            double difference = 0.0;
            for (std::size_t i = bad; i < out.size(); ++i)
            {
                if (!std::isfinite(out[i]))
                    ++nonFinite;
                else if (i == bad)
                    EXPECT_NE(out[i], 0.0f);
                else if (i < next)
                    ASSERT_EQ(out[i], 0.0f) << "sample " << i;
                else
                    difference = std::max(difference, std::fabs(static_cast<double>(out[i] - alone[i - next])));
            }
            EXPECT_LE(nonFinite, 1);
            EXPECT_LT(difference, 1e-5);
        }
        EXPECT_GT(test::rms(freshLeft, 2000, 4000), 0.05);
    }
}

// A module a while in use, then set to a new quality or prepared at a new rate, runs from there as
// a new module set up so from the start: its effect, filters and delay cleared, the effect given
// its controls for the new rate (also when they are the ones it had), the new knobs taken at once
// although the change comes in the middle of a control interval. Drive runs oversampled at 2x,
// Swell at the host rate; off, the module's delay alone carries the signal.
TEST(Module, AQualityOrRateChangeRunsAsAFreshModule)
{
    struct Case
    {
        const char* name;
        int effect;
        bool on;
        int factorBefore;       // the quality's rate factor while in use
        int factor;             // and after the change
        float newRate;          // Hz, prepared again at this rate when not 0
        bool sameKnobs = false; // in use on the knobs it has after the change
    };
    const Case cases[] = {
        { "Drive to 2x", 0, true, 1, 2, 0.0f },
        { "Drive 2x to 4x", 0, true, 2, 4, 0.0f },
        { "off 2x to 4x", 0, false, 2, 4, 0.0f },
        { "off 4x to 2x", 0, false, 4, 2, 0.0f },
        { "Drive at 96 kHz", 0, true, 1, 1, 96000.0f },
        { "Drive at 96 kHz on the same knobs", 0, true, 1, 1, 96000.0f, true },
        { "Swell at 96 kHz on the same knobs", 4, true, 1, 1, 96000.0f, true },
        { "Drive 2x, then prepared at 96 kHz", 0, true, 2, 1, 96000.0f },
        { "Swell at 96 kHz", 4, true, 1, 1, 96000.0f },
        { "Sweeten at 44.1 kHz", 1, true, 1, 1, 44100.0f },
    };
    const auto before = test::sine(220.0f, fs, 4810, 0.6f); // ends 26 samples into an interval
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ModuleParams mp = on(c.effect);
        mp.on = c.on;
        mp.k1 = 0.3f;
        mp.amount = 0.8f;
        mp.k2 = 0.7f;
        mp.volume = 0.6f;
        // In use with other knobs: the change starts on the new ones, unsmoothed, as a new module does.
        ModuleParams inUse = mp;
        if (!c.sameKnobs)
        {
            inUse.k1 = 0.9f;
            inUse.amount = 0.2f;
            inUse.k2 = 0.2f;
            inUse.volume = 0.9f;
        }
        const float rate = c.newRate > 0.0f ? c.newRate : fs;
        const auto after = test::sine(330.0f, rate, 4800, 0.5f);
        const auto run = [&](Module& module, std::vector<float> left, float gain, const ModuleParams& params)
        {
            std::vector<float> right(left);
            for (auto& x : right)
                x *= gain;
            for (std::size_t done = 0; done < left.size(); done += 100)
                module.process(left.data() + done, right.data() + done,
                               static_cast<int>(std::min<std::size_t>(100, left.size() - done)), params, FxParams {});
            return std::make_pair(left, right);
        };
        Module used(character);
        used.prepare(fs);
        if (c.factorBefore > 1)
            used.setOversampling(c.factorBefore);
        run(used, before, -0.7f, inUse);
        if (c.newRate > 0.0f)
            used.prepare(c.newRate);
        else
            used.setOversampling(c.factor);
        Module fresh(character);
        fresh.prepare(rate);
        if (c.factor > 1)
            fresh.setOversampling(c.factor);
        const auto a = run(used, after, 0.4f, mp);
        const auto b = run(fresh, after, 0.4f, mp);
        EXPECT_EQ(used.latency(), fresh.latency());
        double difference = 0.0;
        for (std::size_t i = 0; i < after.size(); ++i)
            difference = std::max({ difference, std::fabs(static_cast<double>(a.first[i] - b.first[i])),
                                    std::fabs(static_cast<double>(a.second[i] - b.second[i])) });
        EXPECT_LT(difference, 1e-6);
        EXPECT_GT(test::rms(a.first), 0.005);
    }
}

// The TEXTURE filter type alone, with every knob at rest, reaches the Filter: after the change
// it filters as a module that had the new type from the start.
TEST(Module, AFilterTypeAloneReachesTheFilter)
{
    ModuleParams mp = on(0);
    mp.amount = 0.3f;
    const auto in = test::sine(2000.0f, fs, 48000, 0.5f);
    const auto run = [&](Module& module, int fromMode, int toMode)
    {
        std::vector<float> left(in), right(in);
        FxParams shared;
        for (std::size_t done = 0; done < left.size(); done += 96)
        {
            shared.filterMode = done < left.size() / 2 ? fromMode : toMode;
            module.process(left.data() + done, right.data() + done, 96, mp, shared);
        }
        return left;
    };
    Module changed(texture), fresh(texture);
    changed.prepare(fs);
    fresh.prepare(fs);
    const auto a = run(changed, 0, 2);
    const auto b = run(fresh, 2, 2);
    // The high-pass passes 2 kHz, the low-pass does not: the two halves differ in level.
    EXPECT_GT(test::rms(b, 0, 24000), 3.0 * test::rms(a, 0, 24000));
    double difference = 0.0;
    for (std::size_t i = 36000; i < in.size(); ++i)
        difference = std::max(difference, std::fabs(static_cast<double>(a[i] - b[i])));
    EXPECT_LT(difference, 1e-4);
}

TEST(Module, ASeventySampleBlockGivesThreeUpdates)
{
    Rig rig;
    rig.run(70, on(), 0.5f, 70);
    EXPECT_EQ(rig.probes[0]->updates, 3);
    EXPECT_EQ(rig.probes[0]->samplesPerUpdate, (std::vector<int> { 32, 32, 6 }));
}

TEST(Module, KnobsAreSmoothedOncePerSubBlockAndTheRecordCarriesTheRate)
{
    Rig rig;
    rig.module.prepare(44100.0f);
    ModuleParams mp = on();
    mp.k1 = 0.0f;
    mp.amount = 0.0f;
    mp.k2 = 0.0f;
    rig.run(32, mp, 0.5f);
    mp.k1 = 1.0f;
    mp.amount = 0.5f;
    mp.k2 = 0.25f;
    FxParams fp;
    fp.k1 = 0.123f;
    fp.bpm = 93.0;
    fp.sync = true;
    fp.filterMode = 2;
    std::vector<float> left(64, 0.5f), right(left);
    rig.module.process(left.data(), right.data(), 32, mp, fp);
    const float c = rig.module.smoothing();
    const FxParams& seen = rig.probes[0]->last;
    EXPECT_FLOAT_EQ(seen.k1, c * 1.0f);
    EXPECT_FLOAT_EQ(seen.amount, c * 0.5f);
    EXPECT_FLOAT_EQ(seen.k2, c * 0.25f);
    EXPECT_EQ(seen.bpm, 93.0);
    EXPECT_TRUE(seen.sync);
    EXPECT_EQ(seen.filterMode, 2);
    rig.module.process(left.data() + 32, right.data() + 32, 32, mp, fp);
    EXPECT_FLOAT_EQ(rig.probes[0]->last.k1, c + c * (1.0f - c));
}

TEST(Module, PrepareDuringAChangeStartsFromTheSelectionWithoutFades)
{
    Rig rig;
    rig.run(64, on(0), 0.5f);
    rig.run(64, on(3), 0.5f);
    ASSERT_EQ(rig.module.switchStage(), Module::fadingOut);
    rig.module.prepare(fs);
    const std::vector<float> out = rig.run(64, on(3), 0.5f);
    EXPECT_EQ(rig.module.running(), 3);
    EXPECT_EQ(rig.module.switchStage(), Module::steady);
    for (float v : out)
        ASSERT_EQ(v, 1.0f);
}

TEST(Module, AnOutOfRangeSelectionStaysInsideTheEffects)
{
    Rig rig;
    const std::vector<float> high = rig.run(64, on(9), 0.5f);
    EXPECT_EQ(rig.probes[4]->processes, 64);
    rig.module.prepare(fs);
    rig.run(64, on(-3), 0.5f);
    EXPECT_EQ(rig.probes[0]->processes, 64);
    EXPECT_EQ(high[0], 1.0f);
}

TEST(Module, EmptyBlockTouchesNothing)
{
    Rig rig;
    rig.module.process(nullptr, nullptr, 0, on(), FxParams {});
    EXPECT_EQ(rig.probes[0]->updates, 0);
    EXPECT_EQ(rig.probes[0]->processes, 0);
}

TEST(Module, TheControlIntervalRunsOnAcrossBlocks)
{
    // Blocks of 7 samples still give the effect its controls every 32 samples.
    Rig rig;
    rig.run(224, on(), 0.5f, 7);
    EXPECT_EQ(rig.probes[0]->updates, 7);
    EXPECT_EQ(rig.probes[0]->samplesPerUpdate, (std::vector<int>(7, 32)));
}

TEST(Module, TheOutputDoesNotDependOnTheHostBlockSize)
{
    // A host that splits its blocks (at automation points, say) must hear the same knob
    // glides and effect controls: every knob of each module turns at 37.3 ms (1792 samples,
    // a multiple of every block size here), and the outputs of blocks of 1, 7, 64 and 256
    // samples agree bit for bit with each other.
    constexpr int n = 4096, turn = 1792;
    for (int m = 0; m < numModules; ++m)
    {
        std::vector<std::vector<float>> outputs;
        for (const int block : { 256, 64, 7, 1 })
        {
            Module module { m };
            module.prepare(fs);
            ModuleParams mp = on(m == diffusion ? 2 : 0); // Space, whose controls glide, for DIFFUSION
            std::vector<float> left = test::sine(440.0f, fs, n, 0.5f), right = test::sine(660.0f, fs, n, 0.5f);
            for (int start = 0; start < n; start += block)
            {
                if (start == turn)
                {
                    mp.k1 = 0.9f;
                    mp.amount = 0.1f;
                    mp.k2 = 0.7f;
                    mp.volume = 0.5f;
                }
                const int count = std::min(block, n - start);
                module.process(left.data() + start, right.data() + start, count, mp, FxParams {});
            }
            left.insert(left.end(), right.begin(), right.end());
            outputs.push_back(left);
        }
        for (std::size_t b = 1; b < outputs.size(); ++b)
            EXPECT_EQ(outputs[b], outputs[0]) << moduleName(m) << ", block size #" << b;
    }
}

// A snap onto an effect other than the running one (a quality change or a prepare arriving with
// an effect change, or in the middle of one) starts it from silence, as the change fade's bottom
// does: an effect that played earlier and was left for another owes no reset, yet must not
// resume its old delay lines and envelopes.
TEST(Module, ASnapOntoAnotherEffectStartsItFromSilence)
{
    struct Case
    {
        const char* name;
        bool midFade; // the snap comes while the fade towards effect 1 runs
        bool prepare; // prepared again, else a quality change to 2x
    };
    for (const Case c :
         { Case { "quality change with the effect change", false, false },
           Case { "quality change during the fade", true, false }, Case { "prepare during the fade", true, true } })
    {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.run(256, on(1));
        rig.run(2048, on(2)); // effect 1 played, then 2 took over: 1 holds its old state
        ASSERT_EQ(rig.module.running(), 2);
        ASSERT_GT(rig.probes[1]->processesSinceReset, 0);
        if (c.midFade)
        {
            rig.run(64, on(1));
            ASSERT_EQ(rig.module.switchStage(), Module::fadingOut);
        }
        if (c.prepare)
            rig.module.prepare(fs);
        else
            rig.module.setOversampling(2);
        const int before = rig.probes[1]->processes;
        rig.run(64, on(1));
        EXPECT_EQ(rig.module.running(), 1);
        EXPECT_EQ(rig.probes[1]->processesSinceReset, rig.probes[1]->processes - before)
            << "reset before its first sample";
    }

    // The same with TEXTURE's Broken, which holds what it played: after a loud tone through it,
    // a change to Filter and a quality change that lands back on Broken, silence in gives its
    // hiss alone, as from a fresh module (measured peak 6.2e-4; with the old state 5.3e-3).
    const auto run = [](Module& module, std::vector<float> left, const ModuleParams& mp)
    {
        std::vector<float> right(left);
        for (std::size_t done = 0; done < left.size(); done += 64)
            module.process(left.data() + done, right.data() + done, 64, mp, FxParams {});
        float peak = 0.0f;
        for (std::size_t i = 0; i < left.size(); ++i)
            peak = std::max({ peak, std::fabs(left[i]), std::fabs(right[i]) });
        return peak;
    };
    const std::vector<float> silence(4800, 0.0f);
    Module used(texture);
    used.prepare(fs);
    run(used, test::sine(440.0f, fs, 9600, 0.9f), on(3));
    run(used, silence, on(0)); // Broken faded out, Filter runs
    used.setOversampling(2);
    EXPECT_LT(run(used, silence, on(3)), 2e-3f);
}

} // namespace
} // namespace ortl

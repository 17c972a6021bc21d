// Engine: calibration and its removal, soft clipper, module order, capture position,
// equal-power mix and output gain, block smoothing, over-long blocks.
#include "engine/Engine.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <vector>

namespace ortl
{
namespace
{

constexpr float fs = 48000.0f;

// Test effect: wet = gain · input + offset; remembers what it saw.
struct Probe : Fx
{
    float gain = 1.0f;
    float offset = 0.0f;
    int* clock = nullptr; // shared counter stamping the first sample each probe runs
    int firstStamp = -1;
    FxParams last;
    float preparedRate = 0.0f;   // Hz, the rate given to prepare
    std::vector<float> seenLeft; // inputs, in order

    void prepare(float rate) override { preparedRate = rate; }
    void reset() override {}
    void update(const FxParams& params) override { last = params; }
    void process(float& left, float& right) override
    {
        if (clock != nullptr && firstStamp < 0)
            firstStamp = (*clock)++;
        seenLeft.push_back(left);
        left = left * gain + offset;
        right = right * gain + offset;
    }
};

// Puts a probe in place of effect e of module m and returns it.
Probe& install(Engine& engine, int m, int e)
{
    auto probe = std::make_unique<Probe>();
    Probe& ref = *probe;
    engine.module(m).replaceEffect(e, std::move(probe));
    return ref;
}

EngineParams allOff()
{
    EngineParams p;
    for (auto& mp : p.modules)
        mp.on = false;
    return p;
}

// Every module off but module m.
EngineParams onlyModule(int m)
{
    EngineParams p = allOff();
    p.modules[static_cast<std::size_t>(m)].on = true;
    return p;
}

float dbToGain(float db)
{
    return std::pow(10.0f, db * 0.05f);
}

// Runs the engine over a stereo signal in blocks; returns the output.
test::Stereo runBlocks(Engine& engine, const std::vector<float>& left, const std::vector<float>& right,
                       const EngineParams& p, int block)
{
    test::Stereo out(left.size());
    out.left = left;
    out.right = right;
    const int total = static_cast<int>(left.size());
    for (int done = 0; done < total; done += block)
        engine.process(out.left.data() + done, out.right.data() + done, std::min(block, total - done), p);
    return out;
}

TEST(Engine, ConstructionBuildsFourModulesInIndexOrder)
{
    const Engine engine;
    EXPECT_EQ(engine.dryCapacity(), 0u);
    EXPECT_EQ(engine.smoothedMix(), -1.0f);
    for (int m = 0; m < numModules; ++m)
    {
        const auto expected = Module::make(m, 0);
        const Fx& want = *expected;
        const Fx& got = engine.module(m).effect(0);
        EXPECT_EQ(typeid(got), typeid(want)) << m;
    }
    EXPECT_NEAR(dbToGain(Engine::calDb[0]), 2.818f, 1e-3f);
    EXPECT_NEAR(dbToGain(Engine::calDb[3]), 0.355f, 1e-3f);
}

TEST(Engine, SoftClipperReferenceValues)
{
    struct Case
    {
        float in, out;
    };
    for (const Case c :
         { Case { 3.0f, 1.2f + 0.8f * std::tanh(2.25f) }, Case { -3.0f, -1.2f - 0.8f * std::tanh(2.25f) },
           Case { 1.19f, 1.19f }, Case { -1.19f, -1.19f }, Case { 1.2f, 1.2f }, Case { 0.0f, 0.0f },
           Case { 2.0f, 1.2f + 0.8f * std::tanh(1.0f) } })
        EXPECT_FLOAT_EQ(Engine::softClip(c.in), c.out) << c.in;
    EXPECT_NEAR(Engine::softClip(3.0f), 1.982f, 5e-4f);
    EXPECT_NEAR(Engine::softClip(-3.0f), -1.982f, 5e-4f);
    EXPECT_LE(Engine::softClip(1.0e6f), 2.0f);
    EXPECT_GE(Engine::softClip(-1.0e6f), -2.0f);
    // Continuous through the knee and never falling (it saturates at 2.0 in float).
    EXPECT_NEAR(Engine::softClip(1.2001f), 1.2001f, 1e-5f);
    for (float x = 0.0f; x < 10.0f; x += 0.01f)
        ASSERT_LE(Engine::softClip(x), Engine::softClip(x + 0.01f)) << x;
}

// Every stage the engine itself runs treats the two sides alike: with every module off and the
// right input the left one negated, the right output is the left one negated, sample for sample,
// through a clipping input level, level, mix and output ramps, an order change, a quality change
// (its fade and the modules' delay), a captured loop with its seam, rise, level and exit, then a pad.
TEST(Engine, TheRightSideIsTheLeftNegatedThroughEveryStage)
{
    Engine engine;
    const int block = 97; // ramps, fades and the loop's seam cross the blocks' edges
    engine.prepare(fs, block);
    const auto x = test::sine(220.0f, fs, 180000, 0.8f);
    std::vector<float> left(x), right(x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        right[i] = -x[i];
    EngineParams p = allOff();
    p.calibration = 0; // +9 dB: the clipper bends the peaks
    p.captureLevel = 0.7f;
    const int total = static_cast<int>(x.size());
    for (int done = 0; done < total; done += block)
    {
        if (done >= 4800)
        {
            p.calibration = 3;
            p.mix = 0.6f;
            p.outputDb = -6.0f;
        }
        if (done >= 9600)
            p.order = { 3, 2, 1, 0 };
        if (done >= 14400)
            p.quality = Quality::twice;
        if (done == 19206) // a record request, and a loop 1.5 s later
            engine.capture().request(CaptureCommand::record);
        if (done == 91180)
            engine.capture().request(CaptureCommand::release);
        if (done == 129980)
            engine.capture().request(CaptureCommand::stop);
        if (done == 131047) // and half a second: a pad
            engine.capture().request(CaptureCommand::record);
        if (done == 155297)
            engine.capture().request(CaptureCommand::release);
        engine.process(left.data() + done, right.data() + done, std::min(block, total - done), p);
    }
    EXPECT_EQ(engine.capture().state(), CaptureState::pad);
    EXPECT_GT(test::rms(left, 100000, 130000), 0.2);
    for (std::size_t i = 0; i < left.size(); ++i)
        ASSERT_EQ(right[i], -left[i]) << "sample " << i;
}

// A prepare of an engine in use, at any quality, starts it as a new engine prepared so: the
// setting given in the first block is taken at once, with the modules' delay and the dry path's
// matched to it, and the two play alike (Drive at half mix, so both paths sound).
TEST(Engine, APrepareInUseRunsAsAFreshEngine)
{
    struct Case
    {
        Quality before, after;
    };
    const auto x = test::sine(330.0f, fs, 9600, 0.5f);
    for (const Case c : { Case { Quality::twice, Quality::standard }, Case { Quality::twice, Quality::twice },
                          Case { Quality::fourTimes, Quality::twice }, Case { Quality::standard, Quality::fourTimes } })
    {
        SCOPED_TRACE(static_cast<int>(c.before) * 10 + static_cast<int>(c.after));
        EngineParams p = onlyModule(0);
        p.mix = 0.5f;
        p.quality = c.before;
        Engine used, fresh;
        used.prepare(fs, 256);
        runBlocks(used, x, x, p, 256);
        used.prepare(fs, 256);
        fresh.prepare(fs, 256);
        p.quality = c.after;
        EngineParams louder = p; // and a level ramp, which takes the dry path's delay whatever the setting
        louder.calibration = 0;
        const auto a = runBlocks(used, x, x, p, 256), a2 = runBlocks(used, x, x, louder, 256);
        const auto b = runBlocks(fresh, x, x, p, 256), b2 = runBlocks(fresh, x, x, louder, 256);
        EXPECT_EQ(used.latency(), fresh.latency());
        double difference = 0.0;
        for (std::size_t i = 0; i < x.size(); ++i)
            difference = std::max({ difference, std::fabs(static_cast<double>(a.left[i] - b.left[i])),
                                    std::fabs(static_cast<double>(a2.left[i] - b2.left[i])) });
        EXPECT_LT(difference, 1e-6);
        EXPECT_GT(test::rms(a.left), 0.1);
    }
}

TEST(Engine, MixZeroIsTheInputTimesTheOutputGain)
{
    Engine engine;
    engine.prepare(fs, 256);
    EngineParams p; // every module on with its real effect
    p.mix = 0.0f;
    p.outputDb = -6.0f;
    p.calibration = 0;
    const std::vector<float> inL = test::sine(220.0f, fs, 4800, 0.9f);
    const std::vector<float> inR = test::sine(330.0f, fs, 4800, 0.4f);
    const test::Stereo out = runBlocks(engine, inL, inR, p, 256);
    const float g = dbToGain(-6.0f);
    for (std::size_t i = 0; i < inL.size(); ++i)
    {
        ASSERT_FLOAT_EQ(out.left[i], inL[i] * g) << i;
        ASSERT_FLOAT_EQ(out.right[i], inR[i] * g) << i;
    }
}

// A mix outside 0..1 is held at its ends: below 0 the untouched input, above 1 the processed
// signal alone.
TEST(Engine, MixOutsideItsRangeIsHeldAtItsEnds)
{
    const std::vector<float> inL = test::sine(220.0f, fs, 2048, 0.5f);
    const std::vector<float> inR = test::sine(330.0f, fs, 2048, 0.3f);
    const auto render = [&](float mix)
    {
        Engine engine;
        engine.prepare(fs, 256);
        EngineParams p; // every module on with its real effect
        p.mix = mix;
        return runBlocks(engine, inL, inR, p, 256);
    };
    const test::Stereo below = render(-0.5f), low = render(0.0f);
    const test::Stereo above = render(1.5f), high = render(1.0f);
    EXPECT_EQ(below.left, low.left);
    EXPECT_EQ(below.right, low.right);
    EXPECT_EQ(above.left, high.left);
    EXPECT_EQ(above.right, high.right);
}

struct TransparentCase
{
    int calibration;
    float peakLeft, peakRight; // input peaks
    bool clips;                // some calibrated sample reaches the knee of 1.2
};

class EngineTransparent : public ::testing::TestWithParam<TransparentCase>
{
};

TEST_P(EngineTransparent, MixOneWithModulesOffIsTheInputExceptWhereTheCalibratedInputPassesTheKnee)
{
    const TransparentCase c = GetParam();
    Engine engine;
    engine.prepare(fs, 128);
    EngineParams p = allOff();
    p.calibration = c.calibration;
    // different signals on the two channels: each output follows its own input
    const std::vector<float> inL = test::sine(100.0f, fs, 4800, c.peakLeft);
    const std::vector<float> inR = test::sine(150.0f, fs, 4800, c.peakRight);
    const test::Stereo out = runBlocks(engine, inL, inR, p, 128);
    const double calibrationDb[4] = { 9.0, 3.0, -3.0, -9.0 };
    const double g = std::pow(10.0, calibrationDb[c.calibration] / 20.0);
    // x below 1.2 passes; above it, sign(x)·(1.2 + 0.8·tanh((|x| − 1.2)/0.8))
    const auto clip = [](double x)
    { return std::fabs(x) < 1.2 ? x : std::copysign(1.2 + 0.8 * std::tanh((std::fabs(x) - 1.2) / 0.8), x); };
    int clipped = 0;
    for (std::size_t i = 0; i < inL.size(); ++i)
    {
        ASSERT_NEAR(out.left[i], clip(inL[i] * g) / g, 2e-6) << i;
        ASSERT_NEAR(out.right[i], clip(inR[i] * g) / g, 2e-6) << i;
        if (std::fabs(inL[i] * g) >= 1.2)
        {
            ++clipped;
            // Right at the knee the bend is below a float step of the output.
            if (std::fabs(inL[i]) - std::fabs(clip(inL[i] * g) / g) > 1e-6)
                ASSERT_LT(std::fabs(out.left[i]), std::fabs(inL[i])) << i;
            else
                ASSERT_LE(std::fabs(out.left[i]), std::fabs(inL[i])) << i;
        }
    }
    EXPECT_EQ(clipped > 0, c.clips);
}

// Only "Basso" lifts a 0.8 peak past 1.2 (0.8 · 2.818); "Medio" gives 1.13. The last case peaks
// just above the knee on both channels (1.27 and 1.24 calibrated, below 1.1 times the knee),
// where the bend is about 1e-4 and every block must still take the clipper.
INSTANTIATE_TEST_SUITE_P(Levels, EngineTransparent,
                         ::testing::Values(TransparentCase { 0, 0.8f, -0.6f, true },
                                           TransparentCase { 1, 0.8f, -0.6f, false },
                                           TransparentCase { 2, 0.8f, -0.6f, false },
                                           TransparentCase { 3, 0.8f, -0.6f, false },
                                           TransparentCase { 0, 0.45f, -0.44f, true }));

TEST(Engine, CalibrationJumpsOnTheFirstBlockAfterPrepare)
{
    Engine engine;
    Probe& probe = install(engine, 0, 0);
    engine.prepare(fs, 64);
    EngineParams p = onlyModule(0);
    p.calibration = 0;
    const std::vector<float> in(64, 0.1f);
    const test::Stereo out = runBlocks(engine, in, in, p, 64);
    ASSERT_EQ(probe.seenLeft.size(), 64u);
    const float g = dbToGain(9.0f);
    for (std::size_t i = 0; i < 64; ++i)
    {
        ASSERT_FLOAT_EQ(probe.seenLeft[i], 0.1f * g) << "no ramp from the first sample, " << i;
        ASSERT_NEAR(out.left[i], 0.1f, 1e-7f);
    }
    EXPECT_FLOAT_EQ(engine.smoothedCalibration(), g);

    // A new preparation jumps again.
    engine.prepare(fs, 64);
    probe.seenLeft.clear();
    p.calibration = 3;
    runBlocks(engine, in, in, p, 64);
    EXPECT_FLOAT_EQ(probe.seenLeft[0], 0.1f * dbToGain(-9.0f));
}

TEST(Engine, CalibrationRampsAndTheSameGainIsRemoved)
{
    Engine engine;
    Probe& probe = install(engine, 0, 0);
    engine.prepare(fs, 64);
    EngineParams p = onlyModule(0);
    p.calibration = 1;
    const std::vector<float> in(64, 0.5f);
    runBlocks(engine, in, in, p, 64);

    p.calibration = 2;
    float start = dbToGain(3.0f);
    const float target = dbToGain(-3.0f);
    for (int block = 0; block < 40; ++block)
    {
        probe.seenLeft.clear();
        const test::Stereo out = runBlocks(engine, in, in, p, 64);
        const float end = start + (target - start) * (64.0f / 1440.0f);
        for (int i = 0; i < 64; ++i)
        {
            const float g = start + (end - start) * (static_cast<float>(i) * (1.0f / 64.0f));
            ASSERT_NEAR(probe.seenLeft[static_cast<std::size_t>(i)], 0.5f * g, 1e-6f) << block << ":" << i;
            ASSERT_NEAR(out.left[static_cast<std::size_t>(i)], 0.5f, 1e-6f) << "level kept, " << block << ":" << i;
        }
        start = end;
    }
    EXPECT_NEAR(engine.smoothedCalibration(), start, 1e-6f);
    // After 40 blocks (53 ms) most of the way is gone: (1 − 64/1440)^40 ≈ 0.16 remains.
    EXPECT_NEAR((engine.smoothedCalibration() - target) / (dbToGain(3.0f) - target),
                std::pow(1.0f - 64.0f / 1440.0f, 40.0f), 1e-4f);
}

// While the calibration ramps the clipper still acts: 0.5 (right) and 0.9 (left) lifted from
// -9 dB towards +9 dB pass the knee of 1.2 on the way, and come out as the clipped lift over the
// same gain.
TEST(Engine, TheClipperActsWhileTheCalibrationRamps)
{
    Engine engine;
    engine.prepare(fs, 64);
    EngineParams p = allOff();
    p.calibration = 3;
    const std::vector<float> inL(64, 0.9f), inR(64, 0.7f);
    runBlocks(engine, inL, inR, p, 64);
    p.calibration = 0;
    const auto clip = [](double x)
    { return std::fabs(x) < 1.2 ? x : std::copysign(1.2 + 0.8 * std::tanh((std::fabs(x) - 1.2) / 0.8), x); };
    double start = std::pow(10.0, -9.0 / 20.0);
    const double target = std::pow(10.0, 9.0 / 20.0);
    int clipped = 0, clippedRight = 0;
    for (int block = 0; block < 40; ++block)
    {
        const test::Stereo out = runBlocks(engine, inL, inR, p, 64);
        const double end = start + (target - start) * (64.0 / 1440.0);
        for (int i = 0; i < 64; ++i)
        {
            const double g = start + (end - start) * (i / 64.0);
            ASSERT_NEAR(out.left[static_cast<std::size_t>(i)], clip(0.9 * g) / g, 1e-5) << block << ":" << i;
            ASSERT_NEAR(out.right[static_cast<std::size_t>(i)], clip(0.7 * g) / g, 1e-5) << block << ":" << i;
            clipped += 0.9 * g >= 1.2;
            clippedRight += 0.7 * g >= 1.2;
        }
        start = end;
    }
    EXPECT_GT(clipped, 100);
    EXPECT_GT(clippedRight, 100);
}

// A mix that is not a number on the first block after prepare takes the default, 1: the
// processed signal alone, here silent.
TEST(Engine, ANonFiniteMixOnTheFirstBlockIsTheProcessedSignal)
{
    Engine engine;
    Probe& probe = install(engine, 0, 0);
    probe.gain = 0.0f;
    engine.prepare(fs, 64);
    EngineParams p = onlyModule(0);
    p.mix = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in(64, 0.5f);
    const test::Stereo out = runBlocks(engine, in, in, p, 64);
    // cos of a float quarter turn leaves 4e-8 of the dry input.
    EXPECT_LT(test::peak(out.left), 1e-7);
    EXPECT_LT(test::peak(out.right), 1e-7);
}

// A mix that stops being a number later holds the mix reached so far.
TEST(Engine, ANonFiniteMixLaterKeepsTheMixReachedSoFar)
{
    Engine engine;
    engine.prepare(fs, 64);
    EngineParams p = allOff();
    p.mix = 0.25f;
    const std::vector<float> in(2880, 0.1f);
    runBlocks(engine, in, in, p, 64);
    ASSERT_FLOAT_EQ(engine.smoothedMix(), 0.25f);
    p.mix = std::numeric_limits<float>::quiet_NaN();
    const test::Stereo out = runBlocks(engine, in, in, p, 64);
    EXPECT_FLOAT_EQ(engine.smoothedMix(), 0.25f);
    EXPECT_TRUE(std::all_of(out.left.begin(), out.left.end(), [](float v) { return std::isfinite(v); }));
}

// An output level that stops being a number later holds the level reached so far.
TEST(Engine, ANonFiniteOutputLaterKeepsTheLevelReachedSoFar)
{
    Engine engine;
    engine.prepare(fs, 64);
    EngineParams p = allOff();
    p.outputDb = -12.0f;
    const std::vector<float> in(14400, 0.1f); // 300 ms: ten smoothing time constants
    runBlocks(engine, in, in, p, 64);
    for (const float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity() })
    {
        p.outputDb = poison;
        const test::Stereo out = runBlocks(engine, in, in, p, 64);
        const float level = 0.1f * dbToGain(-12.0f);
        for (std::size_t i = 0; i < in.size(); ++i)
        {
            ASSERT_NEAR(out.left[i], level, 1e-4f * level) << poison << " " << i;
            ASSERT_NEAR(out.right[i], level, 1e-4f * level) << poison << " " << i;
        }
    }
}

TEST(Engine, ABlockOfThirtyMillisecondsReachesTheTargetsAtOnce)
{
    Engine engine;
    engine.prepare(fs, 2048);
    EngineParams p = allOff();
    const std::vector<float> in(1440, 0.1f);
    runBlocks(engine, in, in, p, 1440);
    p.mix = 0.3f;
    p.outputDb = -12.0f;
    p.calibration = 3;
    runBlocks(engine, in, in, p, 1440);
    EXPECT_FLOAT_EQ(engine.smoothedMix(), 0.3f);
    EXPECT_FLOAT_EQ(engine.smoothedOutput(), dbToGain(-12.0f));
    EXPECT_FLOAT_EQ(engine.smoothedCalibration(), dbToGain(-9.0f));
}

TEST(Engine, MixIsAnEqualPowerCrossfadeRampedInsideTheBlock)
{
    Engine engine;
    Probe& probe = install(engine, 0, 0);
    probe.gain = 0.0f; // the processed signal is silent: the output is the dry share alone
    engine.prepare(fs, 480);
    EngineParams p = onlyModule(0);
    p.mix = 0.5f;
    // The right channel takes -0.25 to the left's 0.5: each keeps its own dry share.
    const std::vector<float> in(480, 0.5f), inR(480, -0.25f);
    const test::Stereo first = runBlocks(engine, in, inR, p, 480);
    EXPECT_NEAR(first.left[0], 0.5f * std::cos(0.5f * 1.5707964f), 1e-7f) << "-3 dB at mix 0.5";
    EXPECT_NEAR(first.left[479], first.left[0], 1e-7f);
    EXPECT_EQ(first.right, std::vector<float>(480, -0.5f * first.left[0]));

    p.mix = 1.0f;
    p.outputDb = -20.0f;
    const test::Stereo second = runBlocks(engine, in, inR, p, 480);
    for (int i = 0; i < 480; ++i)
        ASSERT_EQ(second.right[static_cast<std::size_t>(i)], -0.5f * second.left[static_cast<std::size_t>(i)]) << i;
    const float mixEnd = 0.5f + 0.5f / 3.0f;
    const float outEnd = 1.0f + (dbToGain(-20.0f) - 1.0f) / 3.0f;
    for (int i = 0; i < 480; ++i)
    {
        const float t = static_cast<float>(i) * (1.0f / 480.0f);
        const float m = 0.5f + (mixEnd - 0.5f) * t;
        const float o = 1.0f + (outEnd - 1.0f) * t;
        ASSERT_NEAR(second.left[static_cast<std::size_t>(i)], 0.5f * std::cos(m * 1.5707964f) * o, 1e-6f) << i;
    }

    // Blocks of 30 ms reach a new mix at their end (the second one exactly); the steady blocks after
    // them take that mix's angle, not the one the mix had when it last stood still.
    p.mix = 0.25f;
    const std::vector<float> longer(2 * 1440, 0.5f), longerR(2 * 1440, -0.25f);
    runBlocks(engine, longer, longerR, p, 1440);
    const test::Stereo steady = runBlocks(engine, in, inR, p, 480);
    EXPECT_NEAR(steady.left[0], 0.5f * std::cos(0.25f * 1.5707964f) * dbToGain(-20.0f), 1e-7f);
    EXPECT_NEAR(steady.left[479], steady.left[0], 1e-7f);
}

// OUTPUT reaches the engine clamped to -200 .. +40 dB, whatever a caller sends.
TEST(Engine, OutputGainTakesMinus200ToPlus40Decibels)
{
    struct Case
    {
        float db;
        double gain;
    };
    for (const Case c :
         { Case { -150.0f, 3.1622777e-8 }, Case { -250.0f, 1e-10 }, Case { 30.0f, 31.622777 }, Case { 60.0f, 100.0 } })
    {
        Engine engine;
        engine.prepare(fs, 256);
        EngineParams p = allOff();
        p.outputDb = c.db;
        const std::vector<float> in(256, 0.01f);
        const test::Stereo out = runBlocks(engine, in, in, p, 256);
        EXPECT_NEAR(out.left[100] / 0.01, c.gain, 1e-5 * c.gain) << c.db;
    }
}

TEST(Engine, MixHalfOfTwoEqualSignalsSumsTheirAmplitudes)
{
    Engine engine;
    engine.prepare(fs, 256);
    EngineParams p = allOff();
    p.mix = 0.5f;
    const std::vector<float> in = test::sine(1000.0f, fs, 256, 0.3f);
    const test::Stereo out = runBlocks(engine, in, in, p, 256);
    EXPECT_NEAR(test::peak(out.left) / test::peak(in), 2.0 * std::cos(M_PI / 4.0), 1e-5);
}

TEST(Engine, OrderRunsTheModulesByPositionWithTheirOwnControls)
{
    struct Case
    {
        std::array<std::int32_t, 4> order;
        std::array<int, 4> stamps; // by module index
    };
    for (const Case c : { Case { { 3, 2, 1, 0 }, { 3, 2, 1, 0 } }, Case { { 0, 1, 2, 3 }, { 0, 1, 2, 3 } },
                          Case { { 1, 3, 0, 2 }, { 2, 0, 3, 1 } } })
    {
        Engine engine;
        int clock = 0;
        std::array<Probe*, 4> probes {};
        for (int m = 0; m < 4; ++m)
        {
            probes[static_cast<std::size_t>(m)] = &install(engine, m, m); // module m runs effect m
            probes[static_cast<std::size_t>(m)]->clock = &clock;
        }
        probes[0]->gain = 2.0f;   // CHARACTER doubles
        probes[3]->offset = 0.1f; // TEXTURE adds 0.1
        engine.prepare(fs, 64);
        EngineParams p;
        for (int m = 0; m < 4; ++m)
        {
            p.modules[static_cast<std::size_t>(m)].effect = m;
            p.modules[static_cast<std::size_t>(m)].k1 = 0.1f * static_cast<float>(m + 1);
            p.modules[static_cast<std::size_t>(m)].k2 = 0.05f * static_cast<float>(m + 1);
        }
        p.order = c.order;
        p.calibration = 2;
        p.filterMode = 0;
        p.bpm = 87.0;
        p.sync = true;
        const std::vector<float> in(64, 0.05f);
        const test::Stereo out = runBlocks(engine, in, in, p, 64);
        for (std::size_t m = 0; m < 4; ++m)
        {
            EXPECT_EQ(probes[m]->firstStamp, c.stamps[m]) << "module " << m;
            EXPECT_FLOAT_EQ(probes[m]->last.k1, 0.1f * static_cast<float>(m + 1));
            EXPECT_FLOAT_EQ(probes[m]->last.k2, 0.05f * static_cast<float>(m + 1));
            EXPECT_FLOAT_EQ(probes[m]->last.amount, 0.5f);
            EXPECT_EQ(probes[m]->last.bpm, 87.0);
            EXPECT_TRUE(probes[m]->last.sync);
            EXPECT_EQ(probes[m]->last.filterMode, 0);
            EXPECT_EQ(probes[m]->preparedRate, fs);
        }
        const float g = dbToGain(-3.0f);
        const bool textureFirst = c.stamps[3] < c.stamps[0];
        const float expected = (textureFirst ? (0.05f * g + 0.1f) * 2.0f : 0.05f * g * 2.0f + 0.1f) / g;
        EXPECT_NEAR(out.left[10], expected, 1e-6f);
    }
}

// A prepare starts on the order the next block gives, without the dip of an order change, whether
// the order stood still before it or was changing: with every module off the output is the input.
TEST(Engine, APrepareStartsOnTheOrderGivenWithoutAFade)
{
    for (const bool changing : { false, true })
    {
        SCOPED_TRACE(changing);
        Engine engine;
        engine.prepare(fs, 64);
        EngineParams p = allOff();
        const std::vector<float> block(64, 0.25f), longer(1200, 0.25f);
        p.order = allOrders()[3];
        runBlocks(engine, block, block, p, 64);
        if (changing)
        {
            p.order = allOrders()[9];
            runBlocks(engine, block, block, p, 64); // an eighth of the way down the dip
        }
        engine.prepare(fs, 64);
        p.order = allOrders()[9];
        const test::Stereo out = runBlocks(engine, longer, longer, p, 64);
        for (std::size_t i = 0; i < out.left.size(); ++i)
            ASSERT_NEAR(out.left[i], 0.25f, 1e-6f) << "sample " << i;
    }
}

TEST(Engine, OrderEntriesOutsideTheModulesAreClamped)
{
    Engine engine;
    int clock = 0;
    Probe& first = install(engine, 0, 0);
    Probe& last = install(engine, 3, 0);
    first.clock = &clock;
    last.clock = &clock;
    engine.prepare(fs, 64);
    EngineParams p = onlyModule(0);
    p.modules[3].on = true;
    p.order = { 9, 1, 2, -4 };
    p.calibration = 11;
    const std::vector<float> in(64, 0.1f);
    const test::Stereo out = runBlocks(engine, in, in, p, 64);
    EXPECT_EQ(last.firstStamp, 0);
    EXPECT_EQ(first.firstStamp, 1);
    EXPECT_FLOAT_EQ(last.seenLeft[0], 0.1f * dbToGain(-9.0f)) << "level index clamped to 3";
    EXPECT_TRUE(test::allFinite(out.left));
}

class EngineCapture : public ::testing::TestWithParam<bool>
{
};

TEST_P(EngineCapture, PlaybackPassesThroughTheEffectsOnlyWhenCapturedBefore)
{
    const bool pre = GetParam();
    Engine engine;
    Probe& probe = install(engine, 0, 0);
    engine.prepare(fs, 256);
    EngineParams p = onlyModule(0);
    p.capturePre = pre;
    p.captureLevel = 0.5f;
    p.calibration = 0;

    engine.capture().request(CaptureCommand::record);
    const std::vector<float> held(96000, 0.1f); // 2 s, a loop
    runBlocks(engine, held, held, p, 256);
    engine.capture().request(CaptureCommand::release);
    const std::vector<float> quiet(4800, 0.0f);
    const test::Stereo plain = runBlocks(engine, quiet, quiet, p, 256);
    EXPECT_EQ(engine.capture().state(), CaptureState::loop);
    // Recorded in the calibrated domain before the modules, in the input domain after them.
    const float g = dbToGain(9.0f);
    EXPECT_NEAR(engine.capture().recording(0)[1000], pre ? 0.1f * g : 0.1f, 1e-6f);
    // Outside the seam the playback is half the recording, back in the input domain.
    EXPECT_NEAR(plain.left[2000], 0.05f, 1e-6f);

    probe.gain = 0.0f; // the effect now silences everything that passes through it
    const test::Stereo muted = runBlocks(engine, quiet, quiet, p, 256);
    EXPECT_NEAR(test::peak(muted.left), pre ? 0.0 : 0.05, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Positions, EngineCapture, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& c) { return c.param ? "Pre" : "Post"; });

TEST(Engine, ABlockLongerThanAnnouncedIsProcessedWhole)
{
    Engine engine;
    engine.prepare(fs, 64);
    EXPECT_EQ(engine.dryCapacity(), 64u);
    EngineParams p;
    p.mix = 0.0f;
    const std::vector<float> inL = test::sine(300.0f, fs, 1000, 0.5f);
    const std::vector<float> inR = test::sine(500.0f, fs, 1000, 0.5f);
    const test::Stereo out = runBlocks(engine, inL, inR, p, 1000);
    EXPECT_EQ(engine.dryCapacity(), 1000u);
    EXPECT_EQ(out.left, inL);
    EXPECT_EQ(out.right, inR);
}

#if defined(__SSE2__) || defined(_M_X64) || defined(__aarch64__)
// The caller here keeps subnormal numbers (the default mode); inside the engine they count as
// zero, so a subnormal input through bypassed modules leaves as zero, and the caller's mode
// is the same afterwards.
TEST(Engine, FlushesSubnormalsWhileItRunsAndLeavesTheCallersModeAlone)
{
    volatile float tiny = 1.0e-39f;
    ASSERT_GT(tiny * 2.0f, 0.0f) << "the test needs a caller that keeps subnormals";
    Engine engine;
    engine.prepare(fs, 64);
    std::vector<float> left(64, 1.0e-39f), right(64, -3.0e-39f);
    engine.process(left.data(), right.data(), 64, allOff());
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        EXPECT_EQ(left[i], 0.0f) << i;
        EXPECT_EQ(right[i], 0.0f) << i;
    }
    EXPECT_GT(tiny * 2.0f, 0.0f);
}
#endif

TEST(Engine, PrepareSizesTheDryCopiesToAtLeastOne)
{
    Engine engine;
    engine.prepare(44100.0f, 0);
    EXPECT_EQ(engine.dryCapacity(), 1u);
    EXPECT_EQ(engine.capture().capacitySamples(), 1323000); // 30 s at 44.1 kHz
    EXPECT_NEAR(engine.module(2).smoothing(), 0.0286f, 5e-5f);
}

// Every effect alone through the engine on a loud signal: finite output, bounded by the
// clipper's 2.0 over the calibration gain.
TEST(Engine, EveryEffectStaysFiniteAndBounded)
{
    const std::vector<float> in = test::sine(110.0f, fs, 48000, 1.0f);
    for (int m = 0; m < 4; ++m)
        for (int e = 0; e < 5; ++e)
        {
            Engine engine;
            engine.prepare(fs, 256);
            EngineParams p = onlyModule(m);
            p.modules[static_cast<std::size_t>(m)].effect = e;
            p.modules[static_cast<std::size_t>(m)].amount = 1.0f;
            p.modules[static_cast<std::size_t>(m)].k1 = 0.8f;
            p.modules[static_cast<std::size_t>(m)].k2 = 0.8f;
            p.modules[static_cast<std::size_t>(m)].volume = 1.0f;
            const test::Stereo out = runBlocks(engine, in, in, p, 256);
            EXPECT_TRUE(test::allFinite(out.left) && test::allFinite(out.right))
                << moduleName(m) << " " << effectName(m, e);
            EXPECT_LE(test::peak(out.left), 2.0 / dbToGain(3.0f) + 1e-5) << moduleName(m) << " " << effectName(m, e);
            EXPECT_LE(test::peak(out.right), 2.0 / dbToGain(3.0f) + 1e-5) << moduleName(m) << " " << effectName(m, e);
        }
}

} // namespace
} // namespace ortl

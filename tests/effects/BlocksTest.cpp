#include "effects/Blocks.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

namespace ortl
{

namespace
{
// Magnitude of a biquad's response at hz.
double responseDb(const Biquad& bq, double hz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / fs);
    const std::complex<double> z2 = z1 * z1;
    const auto h =
        (double(bq.b0) + double(bq.b1) * z1 + double(bq.b2) * z2) / (1.0 + double(bq.a1) * z1 + double(bq.a2) * z2);
    return 20.0 * std::log10(std::abs(h));
}
} // namespace

TEST(Biquad, ConstructsAsPassThrough)
{
    Biquad bq;
    EXPECT_FLOAT_EQ(bq.process(0.3f, 0), 0.3f);
    EXPECT_FLOAT_EQ(bq.process(-0.7f, 1), -0.7f);
}

struct ShelfCase
{
    bool high;
    float gainDb;
    double lowHz, highHz;
    double lowDb, highDb;
};

class Shelves : public ::testing::TestWithParam<ShelfCase>
{
};

TEST_P(Shelves, ReachTheirGainAwayFromTheCorner)
{
    const auto c = GetParam();
    Biquad bq;
    if (c.high)
        designHighShelf(bq, c.gainDb, 750.0f, 48000.0f);
    else
        designLowShelf(bq, c.gainDb, 750.0f, 48000.0f);
    EXPECT_NEAR(responseDb(bq, c.lowHz, 48000.0), c.lowDb, 0.1);
    EXPECT_NEAR(responseDb(bq, c.highHz, 48000.0), c.highDb, 0.1);
    EXPECT_NEAR(responseDb(bq, 750.0, 48000.0), c.gainDb / 2.0, 0.05);
}

INSTANTIATE_TEST_SUITE_P(Rbj, Shelves,
                         ::testing::Values(ShelfCase { false, 6.0f, 10.0, 20000.0, 6.0, 0.0 },
                                           ShelfCase { false, -4.5f, 10.0, 20000.0, -4.5, 0.0 },
                                           ShelfCase { true, 6.0f, 10.0, 23000.0, 0.0, 6.0 },
                                           ShelfCase { true, -9.0f, 10.0, 23000.0, 0.0, -9.0 }));

// The tilt's two shelves: half the tilt down at the low end, half up at the top, and 0 dB at the
// corner, where each shelf gives half its gain; a corner above 0.45·fs is held there.
TEST(Biquad, TiltCutsOneEndAndLiftsTheOtherByHalfEach)
{
    struct Case
    {
        float tiltDb, cornerHz, fs;
        double pivotHz;
    };
    const Case cases[] = { { 12.0f, 900.0f, 48000.0f, 900.0 },
                           { -8.0f, 750.0f, 96000.0f, 750.0 },
                           { 10.0f, 30000.0f, 48000.0f, 21600.0 } };
    for (const Case& c : cases)
    {
        Biquad low, high;
        designTilt(low, high, c.tiltDb, c.cornerHz, c.fs);
        const auto total = [&](double hz) { return responseDb(low, hz, c.fs) + responseDb(high, hz, c.fs); };
        EXPECT_NEAR(total(c.pivotHz), 0.0, 1e-3) << c.tiltDb;
        if (c.pivotHz < 0.1 * c.fs)
        {
            EXPECT_NEAR(total(c.pivotHz / 100.0), -c.tiltDb / 2.0, 0.01) << c.tiltDb;
            EXPECT_NEAR(total(std::min(c.pivotHz * 20.0, 0.45 * c.fs)), c.tiltDb / 2.0, 0.05) << c.tiltDb;
        }
    }
}

TEST(Biquad, PeakHasItsGainAtTheCentreOnly)
{
    Biquad bq;
    designPeak(bq, 6.0f, 2600.0f, 0.7f, 48000.0f);
    EXPECT_NEAR(responseDb(bq, 2600.0, 48000.0), 6.0, 0.01);
    EXPECT_NEAR(responseDb(bq, 10.0, 48000.0), 0.0, 0.05);
}

TEST(Biquad, ChannelsKeepTheirOwnState)
{
    Biquad bq;
    designLowShelf(bq, 6.0f, 200.0f, 48000.0f);
    bq.process(1.0f, 0);
    EXPECT_FLOAT_EQ(bq.process(0.0f, 1), 0.0f);
    bq.reset();
    EXPECT_FLOAT_EQ(bq.process(0.0f, 0), 0.0f);
}

// Two biquads in series in one vector's lanes, over runs of 1 to 12 samples: each output and the
// state after each run bit for bit as the two biquads' process one sample at a time, sample by
// sample and through run (left and right interleaved).
TEST(SeriesBiquadLanes, RunsAsTheTwoBiquadsOneAfterTheOther)
{
    Biquad low, high, lowLanes, highLanes;
    designTilt(low, high, 7.5f, 750.0f, 48000.0f);
    lowLanes = low;
    highLanes = high;
    Biquad lowRun = low, highRun = high;
    const std::vector<float> left = test::noise(400, 0x1234567u, 0.5f), right = test::noise(400, 0x7654321u, 0.5f);
    std::size_t at = 0;
    for (int n = 1; at + static_cast<std::size_t>(n) <= left.size(); n = n % 12 + 1)
    {
        SeriesBiquadLanes lanes(lowLanes, highLanes);
        math::Vec4 y = lanes.first(left[at], right[at]);
        std::vector<float> out;
        for (int k = 1; k <= n; ++k)
        {
            y = k < n ? lanes.next(left[at + static_cast<std::size_t>(k)], right[at + static_cast<std::size_t>(k)], y)
                      : lanes.finish(y);
            out.push_back(y[2]);
            out.push_back(y[3]);
        }
        lanes.store(lowLanes, highLanes);
        SeriesBiquadLanes runLanes(lowRun, highRun);
        std::vector<float> ran(static_cast<std::size_t>(2 * n));
        runLanes.run(left.data() + at, right.data() + at, ran.data(), n);
        runLanes.store(lowRun, highRun);
        EXPECT_EQ(ran, out) << at;
        for (int k = 0; k < n; ++k, ++at)
        {
            EXPECT_EQ(out[static_cast<std::size_t>(2 * k)], high.process(low.process(left[at], 0), 0)) << at;
            EXPECT_EQ(out[static_cast<std::size_t>(2 * k + 1)], high.process(low.process(right[at], 1), 1)) << at;
        }
        for (int ch = 0; ch < 2; ++ch)
        {
            EXPECT_EQ(lowLanes.z1[ch], low.z1[ch]);
            EXPECT_EQ(lowLanes.z2[ch], low.z2[ch]);
            EXPECT_EQ(highLanes.z1[ch], high.z1[ch]);
            EXPECT_EQ(highLanes.z2[ch], high.z2[ch]);
        }
    }
}

TEST(OnePole, CoefficientsAndLimits)
{
    // a low-pass with the pole for a corner is 3 dB down there: 3.004 dB for 1 kHz at 48 kHz,
    // 3.010 dB for 250 Hz at 96 kHz (1 % off the corner moves it by 0.03 dB)
    const auto lowPassDb = [](float c, double hz, double fs)
    {
        const std::complex<double> z = std::polar(1.0, -2.0 * M_PI * hz / fs);
        return 20.0 * std::log10(std::abs((1.0 - c) / (1.0 - static_cast<double>(c) * z)));
    };
    EXPECT_NEAR(lowPassDb(onePoleCoef(1000.0f, 48000.0f), 1000.0, 48000.0), -3.004, 0.002);
    EXPECT_NEAR(lowPassDb(onePoleCoef(250.0f, 96000.0f), 250.0, 96000.0), -3.010, 0.002);
    // below 5 Hz the corner is raised to 5 Hz, above 0.45·fs lowered to it: exp(−2π·f/fs)
    EXPECT_NEAR(onePoleCoef(1.0f, 48000.0f), 0.99934572, 1e-7);
    EXPECT_NEAR(onePoleCoef(30000.0f, 48000.0f), 0.05916451, 1e-7);

    // a time constant of 480 samples falls to 1/e after 480 steps
    float s = 1.0f;
    for (int i = 0; i < 480; ++i)
        onePole(s, 0.0f, timeCoef(10.0f, 48000.0f));
    EXPECT_NEAR(s, std::exp(-1.0f), 1e-4);
}

TEST(RiseFall, TakesTheRisingPoleTowardAHigherTargetAndTheFallingOneOtherwise)
{
    struct Case
    {
        float state, target, expected;
    };
    // rising pole 0.5, falling pole 0.9
    const Case cases[] = {
        { 0.0f, 1.0f, 0.5f }, { 0.5f, 0.0f, 0.45f }, { -1.0f, -0.5f, -0.75f }, { 0.25f, 0.25f, 0.25f }
    };
    for (const Case& c : cases)
    {
        float state = c.state;
        riseFall(state, c.target, 0.5f, 0.9f);
        EXPECT_FLOAT_EQ(state, c.expected) << c.state << " toward " << c.target;
    }
}

TEST(RiseFall, PeakEnvelopeRisesInItsAttackAndFallsInItsRelease)
{
    const float fs = 48000.0f;
    const float attack = timeCoef(1.0f, fs), release = timeCoef(100.0f, fs);
    float env = 0.0f;
    for (int i = 0; i < 48; ++i) // one attack time constant
        riseFall(env, 1.0f, attack, release);
    EXPECT_NEAR(env, 1.0f - std::exp(-1.0f), 1e-3);
    for (int i = 0; i < 4800; ++i) // one release time constant
        riseFall(env, 0.0f, attack, release);
    EXPECT_NEAR(env, (1.0f - std::exp(-1.0f)) * std::exp(-1.0f), 1e-3);
}

TEST(DcBlocker, RemovesAnOffset)
{
    DcBlocker dc;
    EXPECT_FLOAT_EQ(dc.R, 0.995f);
    dc.prepare(48000.0f);
    EXPECT_FLOAT_EQ(dc.R, std::exp(-twoPi * 12.0f / 48000.0f));
    float y = 0.0f;
    for (int i = 0; i < 48000; ++i)
        y = dc.process(0.5f);
    EXPECT_LT(std::fabs(y), 1e-4f); // 0.5 removed to below -80 dB
}

TEST(XorShift32, StepsAndOutputs)
{
    XorShift32 rng(1u);
    // 1 ^ 1<<13 = 0x2001; ^ >>17 unchanged; ^ <<5 = 0x42021
    EXPECT_EQ(rng.step(), 0x42021u);
    XorShift32 a(0xDEADBEEFu), b(0xDEADBEEFu);
    for (int i = 0; i < 1000; ++i)
    {
        const float u = a.unipolar();
        EXPECT_GE(u, 0.0f);
        EXPECT_LT(u, 1.0f);
        EXPECT_FLOAT_EQ(b.bipolar(), 2.0f * u - 1.0f);
    }
}

TEST(SmoothRandom, DrawsAtOnceAndGlidesBetweenTargets)
{
    SmoothRandom walk(0x1234u);
    XorShift32 same(0x1234u);
    walk.advance(0.25f);
    const float first = same.bipolar();
    EXPECT_FLOAT_EQ(walk.next, first);
    EXPECT_FLOAT_EQ(walk.prev, 0.0f);
    EXPECT_NEAR(walk.phase, 0.25f, 1e-6f);
    EXPECT_NEAR(walk.value(), first * (0.5f - 0.5f * std::cos(pi * 0.25f)), 1e-6f);
    walk.advance(0.75f);
    EXPECT_FLOAT_EQ(walk.prev, first);
    EXPECT_FLOAT_EQ(walk.value(), first);
}

struct LineSizeCase
{
    float seconds, fs;
    int size;
};

class DelayLineSize : public ::testing::TestWithParam<LineSizeCase>
{
};

TEST_P(DelayLineSize, IsThePowerOfTwoAboveTheRequest)
{
    const auto c = GetParam();
    DelayLine line;
    line.prepare(c.seconds, c.fs);
    EXPECT_EQ(line.size(), c.size);
    EXPECT_EQ(line.mask, c.size - 1);
}

INSTANTIATE_TEST_SUITE_P(Rates, DelayLineSize,
                         ::testing::Values(LineSizeCase { 1.0f, 48000.0f, 65536 }, LineSizeCase { 0.0f, 48000.0f, 8 },
                                           LineSizeCase { 1.0f, 96000.0f, 131072 },
                                           LineSizeCase { 8.0f / 48000.0f, 48000.0f, 16 }));

TEST(DelayLine, SizedInSamplesHoldsEightMoreRoundedUpToAPowerOfTwo)
{
    struct Case
    {
        int samples, size;
    };
    const Case cases[] = { { 0, 8 }, { 1, 16 }, { 8, 16 }, { 9, 32 }, { 56, 64 }, { 57, 128 }, { 6600, 8192 } };
    for (const Case& c : cases)
    {
        DelayLine line;
        line.prepareSamples(c.samples);
        EXPECT_EQ(line.size(), c.size) << c.samples << " samples";
        EXPECT_EQ(line.mask, c.size - 1) << c.samples << " samples";
    }
}

TEST(DelayLine, SizingInSamplesAgainClearsTheLineAndItsWriteIndex)
{
    DelayLine line;
    line.prepareSamples(20);
    for (int i = 0; i < 5; ++i)
        line.write(1.0f);
    line.prepareSamples(20);
    EXPECT_EQ(line.writeIndex, 0);
    for (int i = 0; i < line.size(); ++i)
        EXPECT_EQ(line.at(i), 0.0f) << i;
}

TEST(DelayLine, ReadsHitWrittenSamplesAndInterpolate)
{
    DelayLine line;
    line.prepare(0.001f, 48000.0f);
    for (int i = 0; i < 20; ++i)
        line.write(static_cast<float>(i));
    // the sample written d steps ago sits at writeIndex - d
    const float w = static_cast<float>(line.writeIndex);
    EXPECT_FLOAT_EQ(readCubic(line, w - 1.0f), 19.0f);
    EXPECT_FLOAT_EQ(readCubic(line, w - 5.0f), 15.0f);
    EXPECT_FLOAT_EQ(readCubic(line, w - 5.5f), 14.5f); // a ramp stays a ramp
    EXPECT_FLOAT_EQ(readLinear(line, w - 2.25f), 17.75f);
    EXPECT_FLOAT_EQ(line.limitDelay(0.2f), 1.0f);
    EXPECT_FLOAT_EQ(line.limitDelay(1000.0f), static_cast<float>(line.size() - 5));
    line.reset();
    EXPECT_FLOAT_EQ(readCubic(line, -3.5f), 0.0f);
}

// A reset clears nothing but must read like a cleared line: every place not written since
// reads zero, through every read, until the writes have come round the whole ring.
TEST(DelayLine, AfterAResetReadsZeroWhereverNothingWasWrittenSince)
{
    DelayLine line;
    line.prepareSamples(8); // 16 samples
    for (int i = 0; i < 40; ++i)
        line.write(100.0f + static_cast<float>(i));
    line.reset();
    for (int i = 0; i < 3; ++i)
        line.write(static_cast<float>(i + 1)); // 1, 2, 3 at places 0..2
    for (int i = 0; i < line.size(); ++i)
        EXPECT_EQ(line.at(i), i < 3 ? static_cast<float>(i + 1) : 0.0f) << i;
    EXPECT_FLOAT_EQ(readLinear(line, 1.5f), 2.5f);
    EXPECT_FLOAT_EQ(readLinear(line, 2.5f), 1.5f);  // half of 3, half of a zero
    EXPECT_FLOAT_EQ(readLinear(line, -0.5f), 0.5f); // wraps onto an unwritten place
    EXPECT_FLOAT_EQ(readCubicBehind(line, 8.0f), 0.0f);
    // Catmull-Rom halfway between 2 and 3, with 1 before and a zero after: c0..c3 = 2, 1, 2, -2.
    EXPECT_FLOAT_EQ(readCubic(line, 1.5f), 2.75f);

    // A second reset before the writes wrap forgets these three as well.
    line.reset();
    line.write(7.0f);
    for (int i = 1; i < line.size(); ++i)
        EXPECT_EQ(line.at(i), 0.0f) << i;

    // Once the writes have gone round the ring every place holds what was written.
    for (int i = 1; i < line.size(); ++i)
        line.write(static_cast<float>(i));
    for (int i = 0; i < line.size(); ++i)
        EXPECT_EQ(line.at(i), i == 0 ? 7.0f : static_cast<float>(i)) << i;
    EXPECT_FLOAT_EQ(readLinear(line, 15.5f), 11.0f); // between 15 and 7 across the wrap

    // A line reset before its writes ever went round forgets them too.
    DelayLine young;
    young.prepareSamples(8);
    for (int i = 0; i < 5; ++i)
        young.write(50.0f);
    young.reset();
    young.write(7.0f);
    for (int i = 1; i < young.size(); ++i)
        EXPECT_EQ(young.at(i), 0.0f) << i;
}

TEST(DelayLine, ReadBehindTheWriteIndexHoldsTheDelayWithinTheLine)
{
    DelayLine line;
    line.prepareSamples(56); // 64 samples
    for (int i = 0; i < 100; ++i)
        line.write(static_cast<float>(i));
    // a ramp, so the sample d steps behind is 100 - d
    struct Case
    {
        float delay, expected;
    };
    const Case cases[] = { { 1.0f, 99.0f },   { 7.25f, 92.75f }, { 0.2f, 99.0f },
                           { -30.0f, 99.0f }, { 59.0f, 41.0f },  { 1000.0f, 41.0f } };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(readCubicBehind(line, c.delay), c.expected) << c.delay;
}

TEST(Frac, WrapsIntoOneCycle)
{
    EXPECT_FLOAT_EQ(frac(1.25f), 0.25f);
    EXPECT_FLOAT_EQ(frac(-0.25f), 0.75f);
    EXPECT_FLOAT_EQ(frac(3.0f), 0.0f);
}

TEST(AdvancePhase, StepsAndWrapsByOneCycle)
{
    struct Case
    {
        float phase, step, expected;
    };
    const Case cases[] = { { 0.25f, 0.5f, 0.75f },
                           { 0.75f, 0.25f, 0.0f },
                           { 0.5f, 0.0f, 0.5f },
                           { 0.875f, 0.25f, 0.125f },
                           { 0.0f, 0.999f, 0.999f } };
    for (const Case& c : cases)
    {
        float phase = c.phase;
        advancePhase(phase, c.step);
        EXPECT_FLOAT_EQ(phase, c.expected) << c.phase << " + " << c.step;
    }
}

TEST(AdvancePhase, WrapsOncePerCycleAndStaysWithinIt)
{
    float phase = 0.0f;
    int wraps = 0;
    for (int i = 0; i < 48000; ++i)
    {
        const float before = phase;
        advancePhase(phase, 5.0f / 48000.0f); // 5 Hz at 48 kHz
        if (phase < before)
            ++wraps;
        ASSERT_GE(phase, 0.0f);
        ASSERT_LT(phase, 1.0f);
    }
    EXPECT_NEAR(wraps, 5, 1);
}

TEST(Rounding, HalfAwayFromZero)
{
    EXPECT_FLOAT_EQ(roundHalfAway(2.5f), 3.0f);
    EXPECT_FLOAT_EQ(roundHalfAway(-2.5f), -3.0f);
    EXPECT_FLOAT_EQ(roundHalfAway(2.49f), 2.0f);
    EXPECT_FLOAT_EQ(roundHalfAway(-0.4f), 0.0f);
    EXPECT_FLOAT_EQ(roundHalfAway(11.6f), 12.0f);
    // The float just below a half is nearer 0, and a whole number above 2^23 is its own nearest:
    // adding a half would round either up first.
    EXPECT_EQ(roundHalfAway(0.49999997f), 0.0f);
    EXPECT_EQ(roundHalfAway(-0.49999997f), 0.0f);
    EXPECT_EQ(roundHalfAway(8388609.0f), 8388609.0f);
    EXPECT_EQ(roundHalfAway(-8388609.0f), -8388609.0f);
}

// Steady-state amplitude of each state-variable output for a sine at hz.
struct SvfGains
{
    double lp, bp, hp;
};

SvfGains svfGains(StateVariable& svf, float hz, float fs)
{
    const auto in = test::sine(hz, fs, static_cast<std::size_t>(fs));
    std::vector<float> lp(in.size()), bp(in.size()), hp(in.size());
    svf.reset();
    for (std::size_t i = 0; i < in.size(); ++i)
    {
        svf.process(in[i], 0);
        lp[i] = svf.lp;
        bp[i] = svf.bp;
        hp[i] = svf.hp;
    }
    const std::size_t from = in.size() / 2;
    return { test::toneAmplitude(lp, hz, fs, from), test::toneAmplitude(bp, hz, fs, from),
             test::toneAmplitude(hp, hz, fs, from) };
}

TEST(StateVariable, OutputsAtTheCornerAndFarFromIt)
{
    const float fs = 48000.0f;
    StateVariable svf;
    svf.design(1000.0f, 0.5f, fs); // Q 2
    const SvfGains corner = svfGains(svf, 1000.0f, fs);
    EXPECT_NEAR(corner.lp, 2.0, 0.02);
    EXPECT_NEAR(corner.bp, 2.0, 0.02);
    EXPECT_NEAR(corner.hp, 2.0, 0.02);
    const SvfGains low = svfGains(svf, 50.0f, fs);
    EXPECT_NEAR(low.lp, 1.0, 0.01);
    EXPECT_LT(low.hp, 0.01);
    const SvfGains high = svfGains(svf, 15000.0f, fs);
    EXPECT_NEAR(high.hp, 1.0, 0.02);
    EXPECT_LT(high.lp, 0.01);
}

TEST(StateVariable, CornerIsKeptWithinItsLimitsAndOutputsAddUp)
{
    const float fs = 48000.0f;
    StateVariable svf;
    svf.design(1.0f, 1.0f, fs);
    EXPECT_FLOAT_EQ(svf.g, std::tan(pi * 10.0f / fs));
    svf.design(30000.0f, 1.0f, fs);
    const float top = 0.45f * fs;
    EXPECT_FLOAT_EQ(svf.g, std::tan(pi * top / fs));

    svf.design(700.0f, 0.8f, fs);
    const auto in = test::sine(330.0f, fs, 512);
    for (float x : in)
    {
        svf.process(x, 1);
        EXPECT_NEAR(svf.hp + svf.k * svf.bp + svf.lp, x, 1e-5f);
    }
    EXPECT_EQ(svf.ic1[0], 0.0f); // the other channel is untouched
    svf.reset();
    EXPECT_EQ(svf.ic1[1], 0.0f);
    EXPECT_EQ(svf.ic2[1], 0.0f);
}

} // namespace ortl

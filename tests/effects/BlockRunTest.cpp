// The effects whose block process runs stage by stage over many samples at once render bit for
// bit as their process does sample by sample: across knob moves, blocks of any length, a reset
// (lines that read zero where nothing was written since), a rate low enough that some runs must
// go sample by sample, and outputs the guard stops at. The delay line's block write and read, on
// which those runs rest, against its write and read of one sample.
#include "effects/Character.h"
#include "effects/Diffusion.h"
#include "effects/Movement.h"
#include "effects/Space.h"
#include "effects/Tape.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ortl
{

namespace
{

struct BlockCase
{
    const char* name;
    std::function<std::unique_ptr<Fx>()> make;
    float rate;
};

// The controls of interval i: the shortest time held for the first 300 intervals, then every
// knob swept, with a jump now and then.
FxParams controlsAt(int i)
{
    const float t = static_cast<float>(i);
    FxParams p;
    p.k1 = i < 300 ? 0.0f : 0.5f + 0.5f * std::cos(0.031f * (t - 300.0f));
    p.k2 = (i / 200) % 2 == 0 ? 0.5f + 0.5f * std::cos(0.017f * t) : 0.0f;
    p.amount = (i / 90) % 3 == 2 ? 1.0f : 0.5f + 0.45f * std::sin(0.023f * t);
    return p;
}

bool sameSample(float a, float b)
{
    return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0;
}

class BlockRun : public ::testing::TestWithParam<BlockCase>
{
};

TEST_P(BlockRun, RendersAsProcessSampleBySample)
{
    const BlockCase& c = GetParam();
    auto byBlock = c.make(), bySample = c.make();
    byBlock->prepare(c.rate);
    bySample->prepare(c.rate);

    // Four seconds of noise; a burst near the float limit 13 samples after 2.5 s (inside a run, so
    // that a run goes back to its start and redoes its first samples), 0.1 s long, that takes the
    // outputs beyond the guard's limit; a reset at 1.5 s and after the burst; a NaN in the left
    // input 2 samples into a control interval at 3.5 s (a run of 3 samples ends at it), and a reset
    // after it, as the module's guard does.
    const std::size_t n = test::samples(4.0 * c.rate / 48000.0f, 48000.0f);
    std::vector<float> left = test::noise(n, 0x1234567u, 0.3f), right = test::noise(n, 0x7654321u, 0.3f);
    const std::size_t resetAt = n * 3 / 8, burstAt = n * 5 / 8 + 13, burstLength = n / 40;
    for (std::size_t i = burstAt; i < burstAt + burstLength; ++i)
        left[i] = right[i] = (i % 2 == 0 ? 1.0f : -1.0f) * 3e38f;
    const std::size_t nanAt = n * 7 / 8 / controlInterval * controlInterval + 2;
    left[nanAt] = std::nanf("");

    std::vector<float> outBlock(2 * n), outSample(2 * n);
    // Blocks of 1 to 32 samples, none of them crossing a control interval.
    const int lengths[] = { 32, 1, 7, 24, 3, 29, 2, 30, 17, 15, 5, 27, 32, 32, 11, 21 };
    std::size_t at = 0, pick = 0;
    bool burstReset = false;
    int guardStops = 0, interval = -1;
    while (at < n)
    {
        const int here = static_cast<int>(at / controlInterval);
        if (here != interval)
        {
            interval = here;
            byBlock->update(controlsAt(here));
            bySample->update(controlsAt(here));
        }
        if (at == resetAt || at == nanAt + 1 || (!burstReset && at >= burstAt + burstLength))
        {
            burstReset = burstReset || at >= burstAt + burstLength;
            byBlock->reset();
            bySample->reset();
        }
        const std::size_t intervalEnd = static_cast<std::size_t>(here + 1) * controlInterval;
        std::size_t end = std::min({ at + static_cast<std::size_t>(lengths[pick++ % 16]), intervalEnd, n });
        if (at < resetAt && end > resetAt)
            end = resetAt;
        if (at < burstAt + burstLength && end > burstAt + burstLength)
            end = burstAt + burstLength;
        if (at == nanAt - 2)
            end = at + controlInterval; // the whole interval: the run must end at the NaN itself
        const int length = static_cast<int>(end - at);
        const int done = byBlock->processBlock(left.data() + at, right.data() + at, outBlock.data() + at,
                                               outBlock.data() + n + at, length);
        ASSERT_GE(done, 1);
        ASSERT_LE(done, length);
        for (int k = 0; k < done; ++k)
        {
            float l = left[at + static_cast<std::size_t>(k)], r = right[at + static_cast<std::size_t>(k)];
            bySample->process(l, r);
            outSample[at + static_cast<std::size_t>(k)] = l;
            outSample[n + at + static_cast<std::size_t>(k)] = r;
            if (k + 1 < done)
            {
                ASSERT_TRUE(Fx::withinGuard(l, r)) << "the block stops only at an output the guard must see";
            }
        }
        guardStops += done < length ? 1 : 0;
        at += static_cast<std::size_t>(done);
    }
    EXPECT_GT(guardStops, 0) << "the burst takes the outputs beyond the guard's limit";

    std::size_t differing = 0, first = 2 * n;
    for (std::size_t i = 0; i < 2 * n; ++i)
        if (!sameSample(outBlock[i], outSample[i]))
        {
            ++differing;
            first = std::min(first, i % n);
        }
    EXPECT_EQ(differing, 0u) << "first at sample " << first;
}

// The line's block write and read against its write and readCubic one at a time: writes that
// wrap, reads around the ring's end (where the four samples are not contiguous), negative and
// NaN positions, and a line fresh since a reset.
TEST(DelayLineBlocks, WriteAndReadAsOneAtATime)
{
    DelayLine byBlock, bySample;
    byBlock.prepareSamples(100); // 128 places
    bySample.prepareSamples(100);
    XorShift32 rng { 0x5EED1234u };
    for (int round = 0; round < 40; ++round)
    {
        if (round == 17)
        {
            byBlock.reset();
            bySample.reset();
        }
        float x[29];
        const int n = 1 + round % 29;
        for (int k = 0; k < n; ++k)
            x[k] = rng.bipolar();
        byBlock.writeBlock(x, n);
        for (int k = 0; k < n; ++k)
            bySample.write(x[k]);
        ASSERT_EQ(byBlock.writeIndex, bySample.writeIndex);
        ASSERT_EQ(byBlock.fresh, bySample.fresh);

        float positions[16], out[16];
        for (int k = 0; k < 16; ++k)
            positions[k] = 300.0f * rng.bipolar();
        positions[0] = 126.5f; // around the end of the ring
        positions[1] = -1.25f;
        positions[2] = std::nanf("");
        readCubicBlock(byBlock, positions, out, 16);
        for (int k = 0; k < 16; ++k)
        {
            const float expected = readCubic(bySample, positions[k]);
            ASSERT_TRUE(sameSample(out[k], expected)) << "round " << round << ", position " << positions[k];
        }
    }
}

const BlockCase blockCases[] = {
    { "Space48k", [] { return std::make_unique<SpaceFx>(); }, 48000.0f },
    { "Space96k", [] { return std::make_unique<SpaceFx>(); }, 96000.0f },
    { "Space4k", [] { return std::make_unique<SpaceFx>(); }, 4000.0f },
    { "Cascade48k", [] { return std::make_unique<CascadeFx>(); }, 48000.0f },
    { "Cascade1k", [] { return std::make_unique<CascadeFx>(); }, 1000.0f },
    { "Cascade48kFourLanes",
      []
      {
          auto fx = std::make_unique<CascadeFx>();
          fx->keepToFourLanes(); // as on a processor without AVX2
          return fx;
      },
      48000.0f },
    { "Drive48k", [] { return std::make_unique<DriveFx>(); }, 48000.0f },
    { "Phaser48k", [] { return std::make_unique<PhaserFx>(); }, 48000.0f },
    { "Phaser8k", [] { return std::make_unique<PhaserFx>(); }, 8000.0f },
    { "Cassette48k", [] { return std::make_unique<CassetteFx>(); }, 48000.0f },
    { "Cassette8k", [] { return std::make_unique<CassetteFx>(); }, 8000.0f },
    { "Broken48k", [] { return std::make_unique<BrokenFx>(); }, 48000.0f },
    { "Broken192k", [] { return std::make_unique<BrokenFx>(); }, 192000.0f },
    { "Broken8k", [] { return std::make_unique<BrokenFx>(); }, 8000.0f },
    { "Doubler48k", [] { return std::make_unique<DoublerFx>(); }, 48000.0f },
    { "Doubler44k", [] { return std::make_unique<DoublerFx>(); }, 44100.0f },
    { "Doubler8k", [] { return std::make_unique<DoublerFx>(); }, 8000.0f },
    { "Howl48k", [] { return std::make_unique<HowlFx>(); }, 48000.0f },
    { "Howl8k", [] { return std::make_unique<HowlFx>(); }, 8000.0f },
    { "Tremolo48k", [] { return std::make_unique<TremoloFx>(); }, 48000.0f },
};

INSTANTIATE_TEST_SUITE_P(Effects, BlockRun, ::testing::ValuesIn(blockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& param)
                         { return std::string(param.param.name); });

// Reverse's runs write both lines first and read them after: at 48 kHz, at 1 kHz, where runs of
// under 8 samples go sample by sample, and with the drift that wanders the speed.
const BlockCase reverseCases[] = {
    { "Reverse48k", [] { return std::make_unique<ReverseFx>(); }, 48000.0f },
    { "Reverse1k", [] { return std::make_unique<ReverseFx>(); }, 1000.0f },
};

INSTANTIATE_TEST_SUITE_P(Reverse, BlockRun, ::testing::ValuesIn(reverseCases),
                         [](const ::testing::TestParamInfo<BlockCase>& param)
                         { return std::string(param.param.name); });

// Reverse renders bit for bit as process until after its lines' writes come round the ring, which
// they first do 10.9 s after a reset (6 s lines, 2^19 places at 48 kHz): across the end of the
// ring, with the lines still fresh from the reset, and after; the windows and taps at their
// longest (a slow speed and a long segment from the tempo).
TEST(ReverseBlockRun, RendersAsProcessAcrossTheRingsEnd)
{
    ReverseFx byBlock, bySample;
    byBlock.prepare(48000.0f);
    bySample.prepare(48000.0f);
    const std::size_t n = test::samples(12.5, 48000.0f);
    const std::vector<float> left = test::noise(n, 0x2468ACEu, 0.3f), right = test::noise(n, 0x1357BDFu, 0.3f);
    std::vector<float> outBlock(2 * n), outSample(2 * n);
    for (std::size_t at = 0; at < n; at += controlInterval)
    {
        const int interval = static_cast<int>(at / controlInterval);
        FxParams p;
        p.k1 = 0.5f + 0.5f * std::cos(0.013f * static_cast<float>(interval));
        p.k2 = interval % 5000 < 2500 ? 0.7f : 0.0f;
        p.amount = 0.8f;
        p.sync = interval > 9000;
        p.bpm = 40.0;
        byBlock.update(p);
        bySample.update(p);
        if (at == 24000)
        {
            byBlock.reset();
            bySample.reset();
        }
        const int length = static_cast<int>(std::min<std::size_t>(controlInterval, n - at));
        ASSERT_EQ(byBlock.processBlock(left.data() + at, right.data() + at, outBlock.data() + at,
                                       outBlock.data() + n + at, length),
                  length);
        for (int k = 0; k < length; ++k)
        {
            float l = left[at + static_cast<std::size_t>(k)], r = right[at + static_cast<std::size_t>(k)];
            bySample.process(l, r);
            outSample[at + static_cast<std::size_t>(k)] = l;
            outSample[n + at + static_cast<std::size_t>(k)] = r;
        }
    }
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 2 * n; ++i)
        differing += sameSample(outBlock[i], outSample[i]) ? 0 : 1;
    EXPECT_EQ(differing, 0u);
}

// The linear reads of two lines at once against readLinear of each: reads around the ring's end
// (where the two samples are not contiguous), negative and NaN positions, lines fresh since a reset.
TEST(DelayLineBlocks, LinearStereoReadsAsOneAtATime)
{
    DelayLine a, b;
    a.prepareSamples(100); // 128 places
    b.prepareSamples(100);
    XorShift32 rng { 0x7E57AB1Eu };
    for (int round = 0; round < 40; ++round)
    {
        if (round == 9)
            a.reset();
        if (round == 23)
            b.reset();
        const int n = 1 + round % 29;
        for (int k = 0; k < n; ++k)
        {
            a.write(rng.bipolar());
            b.write(rng.bipolar());
        }
        float positions[16], outA[16], outB[16];
        for (int k = 0; k < 16; ++k)
            positions[k] = 300.0f * rng.bipolar();
        positions[0] = 127.5f; // around the end of the ring
        positions[1] = -0.25f;
        positions[2] = std::nanf("");
        positions[5] = 3e9f;
        readLinearStereo(a, b, positions, outA, outB, 16);
        for (int k = 0; k < 16; ++k)
        {
            ASSERT_TRUE(sameSample(outA[k], readLinear(a, positions[k]))) << "round " << round << ", " << positions[k];
            ASSERT_TRUE(sameSample(outB[k], readLinear(b, positions[k]))) << "round " << round << ", " << positions[k];
        }
    }
}

// Space's process runs its network over a whole plan at once and plays it sample by sample;
// controls and resets at any sample (none on a control interval's edge) take the network back
// to the samples played, and the render stays that of runs stopped at those samples.
TEST(SpaceAhead, ControlsAndResetsAtAnySampleRenderAsRuns)
{
    SpaceFx bySample, byRun;
    bySample.prepare(48000.0f);
    byRun.prepare(48000.0f);
    const std::size_t n = test::samples(1.0, 48000.0f);
    const std::vector<float> left = test::noise(n, 0x2468ACEu, 0.3f), right = test::noise(n, 0x13579BDu, 0.3f);
    std::vector<float> outSample(2 * n), outRun(2 * n);
    for (std::size_t at = 0, event = 0; at < n; ++event)
    {
        // Stretches of 9 to 31 samples between two controls (the shortest time first, then every
        // knob swept), a reset after half a second.
        const FxParams p = controlsAt(static_cast<int>(event));
        bySample.update(p);
        byRun.update(p);
        if (event == 1200)
        {
            bySample.reset();
            byRun.reset();
        }
        const int length = static_cast<int>(std::min<std::size_t>(9 + (event * 7) % 23, n - at));
        ASSERT_EQ(
            byRun.processBlock(left.data() + at, right.data() + at, outRun.data() + at, outRun.data() + n + at, length),
            length);
        for (int k = 0; k < length; ++k)
        {
            const std::size_t i = at + static_cast<std::size_t>(k);
            float l = left[i], r = right[i];
            bySample.process(l, r);
            outSample[i] = l;
            outSample[n + i] = r;
        }
        at += static_cast<std::size_t>(length);
    }
    std::size_t differing = 0, first = 2 * n;
    for (std::size_t i = 0; i < 2 * n; ++i)
        if (!sameSample(outSample[i], outRun[i]))
        {
            ++differing;
            first = std::min(first, i % n);
        }
    EXPECT_EQ(differing, 0u) << "first at sample " << first;
}

} // namespace

} // namespace ortl

// Capture looper: command words, hold thresholds, pad grains, loop seam, the 30 s limit.
#include "engine/Capture.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace ortl
{
namespace
{

constexpr float fs = 48000.0f;

// A distinct, bounded value for every recorded sample index, different per channel.
float recordedLeft(int i)
{
    return 0.5f * std::sin(0.001f * static_cast<float>(i)) + 1.0e-6f * static_cast<float>(i % 1000);
}
float recordedRight(int i)
{
    return -0.25f * std::cos(0.0007f * static_cast<float>(i));
}

struct Rig
{
    Capture cap;
    int clock = 0; // samples fed since the start of the test

    Rig() { cap.prepare(fs); }

    // Feeds `count` samples in blocks, the input from the generators, and returns the output.
    test::Stereo feed(int count, int block, const std::function<float(int)>& inL, const std::function<float(int)>& inR,
                      float level = 1.0f)
    {
        test::Stereo out(static_cast<std::size_t>(count));
        for (int done = 0; done < count;)
        {
            const int n = std::min(block, count - done);
            for (int j = 0; j < n; ++j)
            {
                out.left[static_cast<std::size_t>(done + j)] = inL(clock + j);
                out.right[static_cast<std::size_t>(done + j)] = inR(clock + j);
            }
            cap.process(out.left.data() + done, out.right.data() + done, n, level);
            done += n;
            clock += n;
        }
        return out;
    }

    test::Stereo silence(int count, int block = 256, float level = 1.0f)
    {
        auto zero = [](int) { return 0.0f; };
        return feed(count, block, zero, zero, level);
    }

    // Holds the button for `samples`, recording the distinct test signal from index 0, then releases.
    void hold(int samples, int block = 256, float level = 1.0f)
    {
        cap.request(CaptureCommand::record);
        const int start = clock;
        feed(
            samples, block, [start](int i) { return recordedLeft(i - start); },
            [start](int i) { return recordedRight(i - start); }, level);
        cap.request(CaptureCommand::release);
    }
};

TEST(Capture, PrepareSizesThirtySecondsAndTheSeam)
{
    Capture cap;
    EXPECT_EQ(cap.capacitySamples(), 0);
    EXPECT_EQ(cap.seamSamples(), 600);
    cap.prepare(fs);
    EXPECT_EQ(cap.capacitySamples(), 1440000);
    EXPECT_EQ(cap.seamSamples(), 720);
    EXPECT_EQ(cap.recording(0).size(), 1440000u);
    EXPECT_EQ(cap.recording(1).size(), 1440000u);
    EXPECT_EQ(cap.state(), CaptureState::idle);

    cap.prepare(44100.0f);
    EXPECT_EQ(cap.capacitySamples(), 1323000);
    EXPECT_EQ(cap.seamSamples(), 661);
}

struct HoldCase
{
    int samples;
    int state;
    int grainLength; // pad only
    float offsetB;   // pad only
    int loopLength;  // loop only
};

class CaptureHold : public ::testing::TestWithParam<HoldCase>
{
};

TEST_P(CaptureHold, LengthOfTheHoldDecidesWhatItBecomes)
{
    const HoldCase c = GetParam();
    Rig rig;
    rig.hold(c.samples);
    EXPECT_EQ(rig.cap.state(), CaptureState::recording);
    EXPECT_EQ(rig.cap.recordedSamples(), c.samples);
    rig.silence(1); // the release is taken at the start of the next block
    EXPECT_EQ(rig.cap.state(), c.state);
    if (c.state == CaptureState::pad)
    {
        EXPECT_EQ(rig.cap.grainSamples(), c.grainLength);
        EXPECT_FLOAT_EQ(rig.cap.firstGrain().offset, 0.0f);
        EXPECT_FLOAT_EQ(rig.cap.secondGrain().offset, c.offsetB);
        EXPECT_EQ(rig.cap.recordedSamples(), c.samples);
    }
    if (c.state == CaptureState::loop)
    {
        EXPECT_EQ(rig.cap.loopSamples(), c.loopLength);
        EXPECT_EQ(rig.cap.loopPosition(), 1);
    }
    if (c.state == CaptureState::idle)
    {
        EXPECT_EQ(rig.cap.recordedSamples(), 0);
        const test::Stereo out = rig.silence(4800);
        EXPECT_EQ(test::peak(out.left), 0.0);
        EXPECT_EQ(test::peak(out.right), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Holds, CaptureHold,
                         ::testing::Values(HoldCase { 960, CaptureState::idle, 0, 0.0f, 0 },         // 20 ms
                                           HoldCase { 1919, CaptureState::idle, 0, 0.0f, 0 },        // just under 40 ms
                                           HoldCase { 1920, CaptureState::pad, 1728, 710.4f, 0 },    // 40 ms
                                           HoldCase { 24000, CaptureState::pad, 21600, 8880.0f, 0 }, // 0.5 s
                                           HoldCase { 57599, CaptureState::pad, 51839, 21311.63f, 0 },
                                           HoldCase { 57600, CaptureState::loop, 0, 0.0f, 56880 },     // 1.2 s
                                           HoldCase { 144000, CaptureState::loop, 0, 0.0f, 143280 })); // 3 s

TEST(Capture, RecordingPassesTheAudioAndReportsTheFill)
{
    Rig rig;
    rig.cap.request(CaptureCommand::record);
    const test::Stereo out = rig.feed(4800, 256, recordedLeft, recordedRight);
    for (int i = 0; i < 4800; ++i)
    {
        ASSERT_EQ(out.left[static_cast<std::size_t>(i)], recordedLeft(i));
        ASSERT_EQ(out.right[static_cast<std::size_t>(i)], recordedRight(i));
        ASSERT_EQ(rig.cap.recording(0)[static_cast<std::size_t>(i)], recordedLeft(i));
        ASSERT_EQ(rig.cap.recording(1)[static_cast<std::size_t>(i)], recordedRight(i));
    }
    EXPECT_FLOAT_EQ(rig.cap.progress(), 4800.0f / 1440000.0f);
}

TEST(Capture, LoopRepeatsTheRecordingWithAnEqualPowerSeam)
{
    Rig rig;
    rig.hold(144000);
    const int length = 143280, fade = 720;
    const test::Stereo out = rig.silence(2 * length + 1000, 256, 0.5f);
    // The block that takes the release already plays from position 0, rising linearly over the
    // first 15 ms.
    for (int j = 0; j < 2 * length + 1000; ++j)
    {
        const int pos = j % length;
        float a = recordedLeft(pos), b = recordedRight(pos);
        if (pos < fade)
        {
            const float theta = (static_cast<float>(pos) / static_cast<float>(fade)) * 1.5707964f;
            a = a * std::sin(theta) + recordedLeft(pos + length) * std::cos(theta);
            b = b * std::sin(theta) + recordedRight(pos + length) * std::cos(theta);
        }
        const float rise = std::min(1.0f, static_cast<float>(j + 1) / fade);
        ASSERT_NEAR(out.left[static_cast<std::size_t>(j)], 0.5f * a * rise, 1e-6f) << "sample " << j;
        ASSERT_NEAR(out.right[static_cast<std::size_t>(j)], 0.5f * b * rise, 1e-6f) << "sample " << j;
    }
    // The first sample of each pass is the tail just after the loop's end, at full weight.
    EXPECT_NEAR(out.left[static_cast<std::size_t>(length)], 0.5f * recordedLeft(length), 1e-7f);
    EXPECT_NEAR(rig.cap.progress(), static_cast<float>(rig.cap.loopPosition()) / length, 1e-7f);
}

TEST(Capture, ARecordingOfNonFiniteOrHugeSamplesReplaysSilenceOrEight)
{
    // One bad sample while recording must not come back on every pass: NaN and infinity are
    // recorded as silence, a huge sample at 8 (louder than anything the chain passes). The
    // equal-power seam may add two such samples: at most 8·(sin + cos) = 8·sqrt(2).
    Rig rig;
    rig.cap.request(CaptureCommand::record);
    const auto hostile = [](int i)
    {
        switch (i % 4)
        {
            case 0: return std::numeric_limits<float>::quiet_NaN();
            case 1: return std::numeric_limits<float>::infinity();
            case 2: return 1.0e30f;
            default: return -1.0e30f;
        }
    };
    rig.feed(96000, 256, hostile, hostile);
    rig.cap.request(CaptureCommand::release);
    // What is kept, sample for sample: silence, silence, +8, -8.
    const float kept[4] = { 0.0f, 0.0f, 8.0f, -8.0f };
    for (int ch = 0; ch < 2; ++ch)
        for (std::size_t i = 0; i < 96000; ++i)
            ASSERT_EQ(rig.cap.recording(ch)[i], kept[i % 4]) << ch << " " << i;
    const test::Stereo out = rig.silence(2 * 96000);
    for (const auto* ch : { &out.left, &out.right })
    {
        EXPECT_TRUE(std::all_of(ch->begin(), ch->end(), [](float v) { return std::isfinite(v); }));
        EXPECT_LE(test::peak(*ch), 8.0f * std::sqrt(2.0f) * (1.0f + 1e-6f));
        EXPECT_GT(test::peak(*ch), 7.9f); // the huge samples are there, held at 8
    }
}

TEST(Capture, PadPlaysTwoWindowedGrainsHalfAGrainApart)
{
    Rig rig;
    rig.hold(24000);
    // The first 16000 samples one at a time, so that each grain's new offset is known from the
    // sample its window closes on; then the rest.
    test::Stereo out(100000);
    std::vector<std::pair<float, float>> offsets; // the grains' offsets after each of the first samples
    for (std::size_t j = 0; j < 100000;)
    {
        const std::size_t n = j < 16000 ? 1 : 100000 - j;
        const test::Stereo part = rig.silence(static_cast<int>(n), static_cast<int>(std::min<std::size_t>(n, 256)));
        std::copy(part.left.begin(), part.left.end(), out.left.begin() + static_cast<long>(j));
        std::copy(part.right.begin(), part.right.end(), out.right.begin() + static_cast<long>(j));
        if (j < 16000)
            offsets.push_back({ rig.cap.firstGrain().offset, rig.cap.secondGrain().offset });
        j += n;
    }
    // First sample: grain A's window is closed, grain B is at the top of its window at
    // 0.5 · 21600 + 8880 = 19680; the pad enters at 1/720 of its level, rising over 15 ms.
    EXPECT_NEAR(out.left[0], 0.8f * recordedLeft(19680) / 720.0f, 1e-6f);
    EXPECT_NEAR(out.right[0], 0.8f * recordedRight(19680) / 720.0f, 1e-6f);
    // Both grains follow the recording from their offsets, read with linear interpolation round a
    // circle of 24000 - 720 samples whose first 720 fade in, equal-power, over the 720 after its
    // end; grain B's window closes after 10800 samples and it starts again at a random offset, most
    // likely between two samples.
    float phaseA = 0.0f, phaseB = 0.5f, offsetA = 0.0f, offsetB = 8880.0f;
    const float step = 1.0f / 21600.0f;
    auto circle = [](int i, float (*signal)(int))
    {
        if (i >= 720)
            return signal(i);
        const float theta = (static_cast<float>(i) / 720.0f) * 1.5707964f;
        return signal(i) * std::sin(theta) + signal(i + 23280) * std::cos(theta);
    };
    auto read = [circle](float pos, float (*signal)(int))
    {
        const int i = static_cast<int>(pos);
        const float f = pos - static_cast<float>(i);
        const float a = circle(i % 23280, signal), b = circle((i + 1) % 23280, signal);
        return a + (b - a) * f;
    };
    for (int j = 0; j < 16000; ++j)
    {
        const float posA = phaseA * 21600.0f + offsetA, posB = phaseB * 21600.0f + offsetB;
        const float sA = std::sin(phaseA * 3.1415927f), sB = std::sin(phaseB * 3.1415927f);
        const float rise = std::min(1.0f, static_cast<float>(j + 1) / 720.0f);
        const float l = (read(posA, recordedLeft) * sA + read(posB, recordedLeft) * sB) * 0.8f * rise;
        const float r = (read(posA, recordedRight) * sA + read(posB, recordedRight) * sB) * 0.8f * rise;
        ASSERT_NEAR(out.left[static_cast<std::size_t>(j)], l, 1e-6f) << "sample " << j;
        ASSERT_NEAR(out.right[static_cast<std::size_t>(j)], r, 1e-6f) << "sample " << j;
        phaseA += step;
        phaseB += step;
        if (phaseB >= 1.0f)
        {
            phaseB -= 1.0f;
            offsetB = offsets[static_cast<std::size_t>(j)].second;
            EXPECT_NE(offsetB - std::trunc(offsetB), 0.0f) << "a restart between two samples";
        }
    }
    // Bounded by the two windows and the recording's peak; never silent for long.
    EXPECT_TRUE(test::allFinite(out.left) && test::allFinite(out.right));
    EXPECT_LE(test::peak(out.left), 2.0 * 0.8 * 0.5 + 1e-3);
    EXPECT_GT(test::rms(out.left, 50000, 100000), 0.05);
    EXPECT_FLOAT_EQ(rig.cap.progress(), rig.cap.firstGrain().phase);
    EXPECT_GE(rig.cap.firstGrain().offset, 0.0f);
    EXPECT_LT(rig.cap.firstGrain().offset, 24000.0f);
}

TEST(Capture, PadGrainsRestartAtRandomPlacesInTheRecording)
{
    Rig rig;
    rig.hold(24000);
    rig.silence(21600 + 1); // grain A's window closes once
    EXPECT_NE(rig.cap.firstGrain().offset, 0.0f);
    const float first = rig.cap.firstGrain().offset;
    rig.silence(21600);
    EXPECT_NE(rig.cap.firstGrain().offset, first);
    EXPECT_LT(rig.cap.firstGrain().offset, 24000.0f);
}

TEST(Capture, PadGrainsRestartAnywhereInTheWholeRecording)
{
    // A 50 ms pad: grains of 2160 samples over a recording of 2400. A grain restarts at a random
    // place anywhere up to the recording's end, not only in the part before the seam.
    Rig rig;
    rig.hold(2400);
    float lowest = 2400.0f, highest = 0.0f;
    for (int k = 0; k < 120; ++k)
    {
        rig.silence(2160, 2160);
        for (const auto* grain : { &rig.cap.firstGrain(), &rig.cap.secondGrain() })
        {
            lowest = std::min(lowest, grain->offset);
            highest = std::max(highest, grain->offset);
        }
    }
    EXPECT_GE(lowest, 0.0f);
    EXPECT_LT(lowest, 240.0f);
    EXPECT_GT(highest, 2160.0f);
    EXPECT_LT(highest, 2400.0f);
}

class CaptureLimit : public ::testing::TestWithParam<int>
{
};

TEST_P(CaptureLimit, AFortySecondHoldStopsAtThirtySecondsAndLoops)
{
    const int block = GetParam();
    Rig rig;
    rig.cap.request(CaptureCommand::record);
    rig.feed(1440000 + block, block, recordedLeft, recordedRight);
    EXPECT_EQ(rig.cap.state(), CaptureState::loop) << "the loop starts while the button is still held";
    EXPECT_EQ(rig.cap.recordedSamples(), 1440000);
    EXPECT_EQ(rig.cap.loopSamples(), 1440000 - 720);
    // The loop plays from the block after the one that reached 30 s: with 257-sample blocks that
    // one ends 228 samples after the mark, and the last block's 29 samples have played.
    EXPECT_EQ(rig.cap.loopPosition(), block == 256 ? 0 : 29);
    rig.silence(10 * 48000 - 2 * block, block);
    const int pos = rig.cap.loopPosition();
    rig.cap.request(CaptureCommand::release);
    rig.silence(block, block);
    EXPECT_EQ(rig.cap.state(), CaptureState::loop) << "the release does nothing";
    EXPECT_EQ(rig.cap.loopPosition(), (pos + block) % rig.cap.loopSamples());
}

// 256 ends a block exactly at the full mark; 257 fills it with samples left over.
INSTANTIATE_TEST_SUITE_P(BlockSizes, CaptureLimit, ::testing::Values(256, 257));

TEST(Capture, ATapStopsPlaybackAtTheNextBlock)
{
    for (const float level : { 1.0f, 0.5f })
    {
        SCOPED_TRACE(level);
        Rig rig;
        rig.hold(144000, 256, level);
        EXPECT_GT(test::peak(rig.silence(4800, 256, level).left), 0.05);
        rig.cap.request(CaptureCommand::stop);
        const test::Stereo out = rig.silence(4800, 256, level);
        EXPECT_EQ(rig.cap.state(), CaptureState::idle);
        EXPECT_EQ(rig.cap.recordedSamples(), 0);
        // The loop plays on from position 4800 for 15 ms at its level, falling linearly to silence.
        for (int j = 0; j < 720; ++j)
        {
            const float fall = level * static_cast<float>(719 - j) / 720.0f;
            ASSERT_NEAR(out.left[static_cast<std::size_t>(j)], recordedLeft(4800 + j) * fall, 1e-6f) << "sample " << j;
            ASSERT_NEAR(out.right[static_cast<std::size_t>(j)], recordedRight(4800 + j) * fall, 1e-6f)
                << "sample " << j;
        }
        EXPECT_EQ(test::peak(out.left, 720), 0.0);
        EXPECT_EQ(test::peak(out.right, 720), 0.0);
    }
}

TEST(Capture, LevelZeroSilencesPlaybackButNotTheRecording)
{
    Rig rig;
    rig.hold(144000, 256, 0.0f);
    const test::Stereo quiet = rig.silence(4800, 256, 0.0f);
    EXPECT_EQ(test::peak(quiet.left), 0.0);
    EXPECT_EQ(test::peak(quiet.right), 0.0);
    EXPECT_EQ(rig.cap.state(), CaptureState::loop);
    const test::Stereo loud = rig.silence(4800, 256, 1.0f);
    EXPECT_NEAR(loud.left[0], recordedLeft(4800), 1e-6f);
}

TEST(Capture, ARecordCommandReplacesAPlayingLoop)
{
    Rig rig;
    rig.hold(144000);
    rig.silence(256);
    rig.cap.request(CaptureCommand::record);
    const test::Stereo out = rig.feed(
        4800, 256, [](int) { return 0.125f; }, [](int) { return -0.125f; });
    EXPECT_EQ(rig.cap.state(), CaptureState::recording);
    EXPECT_EQ(rig.cap.recordedSamples(), 4800);
    // The old loop, still rising, falls to silence over 15 ms under the live input: within the
    // linear fall from its peak of 0.5.
    for (int j = 0; j < 720; ++j)
        ASSERT_LE(std::fabs(out.left[static_cast<std::size_t>(j)] - 0.125f),
                  0.501f * static_cast<float>(719 - j) / 720.0f + 1e-6f)
            << "sample " << j;
    EXPECT_GT(std::fabs(out.left[0] - 0.125f), 0.01f) << "the old loop plays on at first";
    EXPECT_EQ(test::peak(out.left, 720), 0.125) << "no playback while recording";
    EXPECT_EQ(rig.cap.recording(0)[0], 0.125f);
}

// A new loop recorded while one plays starts from its own beginning and rises over 15 ms, as the
// first one did, whatever the old loop had reached.
TEST(Capture, ALoopRecordedOverAPlayingOneStartsAtItsBeginningAndRises)
{
    Rig rig;
    rig.hold(144000);
    rig.silence(10240);
    rig.hold(96000);
    const int length = 96000 - 720, fade = 720;
    const test::Stereo out = rig.silence(2000, 256);
    for (int j = 0; j < 2000; ++j)
    {
        float a = recordedLeft(j);
        if (j < fade)
        {
            const float theta = (static_cast<float>(j) / static_cast<float>(fade)) * 1.5707964f;
            a = a * std::sin(theta) + recordedLeft(j + length) * std::cos(theta);
        }
        const float rise = std::min(1.0f, static_cast<float>(j + 1) / fade);
        ASSERT_NEAR(out.left[static_cast<std::size_t>(j)], a * rise, 1e-6f) << "sample " << j;
    }
}

TEST(Capture, ReleaseOutsideARecordingDoesNothing)
{
    Rig rig;
    rig.cap.request(CaptureCommand::release);
    rig.silence(256);
    EXPECT_EQ(rig.cap.state(), CaptureState::idle);
    EXPECT_EQ(rig.cap.pendingCommand(), CaptureCommand::none);
}

TEST(Capture, AnEmptyBlockTakesTheCommandAndReportsTheFill)
{
    Rig rig;
    rig.cap.request(CaptureCommand::record);
    rig.cap.process(nullptr, nullptr, 0, 1.0f);
    EXPECT_EQ(rig.cap.state(), CaptureState::recording);
    EXPECT_EQ(rig.cap.pendingCommand(), CaptureCommand::none);
    rig.feed(14400, 256, recordedLeft, recordedRight);
    rig.cap.showForTest(CaptureState::recording, 0.0f);
    rig.cap.process(nullptr, nullptr, 0, 1.0f);
    EXPECT_FLOAT_EQ(rig.cap.progress(), 0.01f);
}

TEST(Capture, PrepareReturnsToIdleAndKeepsAPendingCommand)
{
    Rig rig;
    rig.hold(144000);
    rig.silence(256);
    rig.cap.request(CaptureCommand::record);
    rig.cap.prepare(fs);
    EXPECT_EQ(rig.cap.state(), CaptureState::idle);
    EXPECT_EQ(rig.cap.recordedSamples(), 0);
    EXPECT_EQ(rig.cap.recording(0)[1000], 0.0f);
    EXPECT_EQ(rig.cap.pendingCommand(), CaptureCommand::record);
    rig.silence(256);
    EXPECT_EQ(rig.cap.state(), CaptureState::recording);
}

TEST(Capture, UnpreparedCaptureDiscardsARecordingSafely)
{
    Capture cap;
    cap.request(CaptureCommand::record);
    float l[64] {}, r[64] {};
    cap.process(l, r, 64, 1.0f);
    EXPECT_EQ(cap.state(), CaptureState::idle);
    EXPECT_TRUE(std::isfinite(cap.progress()));
}

} // namespace
} // namespace ortl

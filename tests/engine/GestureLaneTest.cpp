// Gesture lanes: commands, recording at 100 values a second and the looped
// replay that follows the tempo.
#include "engine/GestureLane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ortl
{
namespace
{

// One tick per call, as a 480-sample block at 48 kHz gives.
void tick(GestureLane& lane, float v, double bpm = 120.0, int count = 1)
{
    // The first of the calls takes a waiting command and the rest run in the state it led to; a
    // count of 0 makes no call, so a command stays waiting.
    for (int i = 0; i < count; ++i)
        lane.advance(bpm, 1.0, 1, v);
}

TEST(GestureLaneTest, ConstructedEmpty)
{
    GestureLane lane;
    EXPECT_EQ(lane.data.size(), 3000u);
    EXPECT_TRUE(std::all_of(lane.data.begin(), lane.data.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(lane.length.load(), 0);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.command.load(), LaneCommand::none);
    // A value of -1 stands for no replay; the tests below expect it again while a lane records and
    // after it is dropped, erased or cleared.
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 0.0);
}

TEST(GestureLaneTest, RecordsOneValuePerTickAndLoopsWithInterpolation)
{
    GestureLane lane;
    // Commands go through a single slot that the next advance empties. The tick that takes a
    // record command also stores its own value, so the four ticks here give a length of exactly 4.
    lane.command.store(LaneCommand::record);
    tick(lane, 0.1f, 100.0);
    EXPECT_EQ(lane.command.load(), LaneCommand::none);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 100.0);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    tick(lane, 0.2f, 100.0);
    tick(lane, 0.3f, 100.0);
    tick(lane, 0.4f, 100.0);
    ASSERT_EQ(lane.length.load(), 4);
    EXPECT_FLOAT_EQ(lane.data[0], 0.1f);
    EXPECT_FLOAT_EQ(lane.data[3], 0.4f);

    // The finish block replays at once: position 0 + 1 tick.
    lane.command.store(LaneCommand::finish);
    // The arguments are the tempo, the ticks elapsed as a fraction, the whole ticks due for
    // recording and the live value. None is due here, and the 0.9 must show up neither in the data
    // nor in the replay.
    lane.advance(100.0, 0.5, 0, 0.9f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 4);
    EXPECT_NEAR(lane.position, 0.5, 1e-12);
    // Halfway between data[0] = 0.1 and data[1] = 0.2.
    EXPECT_NEAR(lane.value.load(), 0.15f, 1e-6f);
    lane.advance(100.0, 1.0, 1, 0.9f);
    EXPECT_NEAR(lane.value.load(), 0.25f, 1e-6f);
    lane.advance(100.0, 2.0, 2, 0.9f); // position 3.5: between the last and the first value
    EXPECT_NEAR(lane.position, 3.5, 1e-12);
    // The loop has no gap: halfway from data[3] = 0.4 to data[0] = 0.1 is 0.25.
    EXPECT_NEAR(lane.value.load(), 0.25f, 1e-6f);
    // 3.5 + 0.75 = 4.25, less the length of 4, leaves 0.25; a quarter of the way from 0.1 to 0.2
    // is 0.125.
    lane.advance(100.0, 0.75, 0, 0.9f); // wraps to 0.25
    EXPECT_NEAR(lane.position, 0.25, 1e-12);
    EXPECT_NEAR(lane.value.load(), 0.125f, 1e-6f);
}

TEST(GestureLaneTest, SpeedFollowsTheTempoRatio)
{
    struct Case
    {
        // The expected speed is the current tempo over the recorded one, in recorded ticks per
        // elapsed tick: 60 over 120 moves 5 positions in 10 ticks. A tempo of 0 on either side
        // gives no usable ratio, and the lane then runs at speed 1.
        double recorded, now, speed;
    };
    const Case cases[] = { { 120, 120, 1 }, { 120, 60, 0.5 }, { 60, 120, 2 }, { 0, 140, 1 }, { 120, 0, 1 } };
    for (const auto& c : cases)
    {
        GestureLane lane;
        for (int k = 0; k < 100; ++k)
            lane.data[static_cast<size_t>(k)] = static_cast<float>(k) / 100.0f;
        // Longer than the 20 positions the fastest case covers, so no case wraps and the position
        // shows the speed directly.
        lane.length.store(100);
        lane.recordedBpm = c.recorded;
        // Setting the fields by hand skips the recording, which lets a case start from a recorded
        // tempo of 0.
        lane.state.store(LaneState::playing);
        lane.advance(c.now, 10.0, 10, 0.0f);
        EXPECT_NEAR(lane.position, 10.0 * c.speed, 1e-9) << c.recorded << " -> " << c.now;
    }
}

TEST(GestureLaneTest, ShortRecordingsAreDropped)
{
    for (int ticks : { 0, 1, 2 })
    {
        GestureLane lane;
        lane.command.store(LaneCommand::record);
        // Takes the record command with no tick due, so nothing is stored yet and the length
        // afterwards equals ticks. Without this call the case of 0 ticks would overwrite the
        // record command with finish before the lane saw it.
        lane.advance(120.0, 0.0, 0, 0.5f);
        tick(lane, 0.5f, 120.0, ticks);
        lane.command.store(LaneCommand::finish);
        lane.advance(120.0, 0.0, 0, 0.5f);
        EXPECT_EQ(lane.state.load(), LaneState::idle) << ticks;
        EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    }
    // Three values are the shortest recording that is kept. Here the first tick both takes the
    // command and stores a value.
    GestureLane lane;
    lane.command.store(LaneCommand::record);
    tick(lane, 0.5f, 120.0, 3);
    lane.command.store(LaneCommand::finish);
    lane.advance(120.0, 0.0, 0, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
}

TEST(GestureLaneTest, FinishOutsideARecordingDoesNothing)
{
    GestureLane lane;
    lane.command.store(LaneCommand::finish);
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::idle);

    // Five equal values replay as 0.7 at whatever position, so the check below does not depend on
    // how far the tick moved; the live 0.1 would stand out if it got through.
    std::fill(lane.data.begin(), lane.data.begin() + 5, 0.7f);
    lane.length.store(5);
    lane.state.store(LaneState::playing);
    lane.command.store(LaneCommand::finish);
    tick(lane, 0.1f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_FLOAT_EQ(lane.value.load(), 0.7f);
}

TEST(GestureLaneTest, ThirtySecondsEndTheRecordingByItself)
{
    GestureLane lane;
    lane.command.store(LaneCommand::record);
    // 3000 ticks at 100 a second fill the 30 seconds exactly. The lane is still recording
    // afterwards, because it takes a further due tick to end it.
    for (int t = 0; t < 3000; ++t)
        tick(lane, static_cast<float>(t % 100) / 100.0f);
    EXPECT_EQ(lane.length.load(), 3000);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    lane.advance(120.0, 2.0, 2, 0.99f); // the first tick past the end switches to playing
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 3000);
    EXPECT_NEAR(lane.position, 2.0, 1e-12);
    // Neither due tick is stored; the replay covers the 2.0 elapsed ticks from position 0 and
    // lands on data[2] = 0.02.
    EXPECT_NEAR(lane.value.load(), 0.02f, 1e-6f);
    lane.command.store(LaneCommand::finish); // the end of the drag then does nothing
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 3000);
}

TEST(GestureLaneTest, EraseAndRecordFromAnyState)
{
    GestureLane lane;
    lane.command.store(LaneCommand::record);
    tick(lane, 0.5f, 120.0, 10);
    // Erasing in the middle of a recording discards the ten values at once, without a finish
    // first.
    lane.command.store(LaneCommand::erase);
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.length.load(), 0);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);

    lane.command.store(LaneCommand::record);
    tick(lane, 0.5f, 120.0, 10);
    lane.command.store(LaneCommand::finish);
    tick(lane, 0.5f);
    ASSERT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_FLOAT_EQ(lane.value.load(), 0.5f);
    lane.command.store(LaneCommand::record); // overwrites the gesture
    tick(lane, 0.25f, 90.0);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    // The new recording starts again at index 0 and takes the new tempo; a length of 11 would mean
    // it had been appended to the old gesture.
    EXPECT_EQ(lane.length.load(), 1);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 90.0);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f) << "a recording lane replays nothing";

    // Posted twice before a block: counts once, the last one wins.
    lane.command.store(LaneCommand::finish);
    lane.command.store(LaneCommand::erase);
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::idle);

    // Erased while playing: the replayed value goes with it.
    lane.command.store(LaneCommand::record);
    tick(lane, 0.5f, 120.0, 5);
    lane.command.store(LaneCommand::finish);
    tick(lane, 0.5f);
    ASSERT_FLOAT_EQ(lane.value.load(), 0.5f);
    lane.command.store(LaneCommand::erase);
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.length.load(), 0);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
}

// What the saved state reads and writes: a snapshot holds only a playing lane's values; a
// restore plays from the first value whatever the lane was doing; a clear empties it.
TEST(GestureLaneTest, SnapshotRestoreAndClear)
{
    // The fill of -5 occurs in no recording here, so an entry that still holds it was not written
    // by the snapshot.
    std::vector<float> out(GestureLane::capacity, -5.0f);
    GestureLane::Snapshot picture;

    GestureLane lane;
    lane.command.store(LaneCommand::record);
    tick(lane, 0.4f, 96.0, 10);
    ASSERT_EQ(lane.state.load(), LaneState::recording);
    ASSERT_TRUE(lane.snapshot(picture, out.data()));
    EXPECT_EQ(picture.length, 0) << "a recording is not saved until it is finished";
    // The tempo is reported even when there are no values to save.
    EXPECT_DOUBLE_EQ(picture.bpm, 96.0);
    EXPECT_FLOAT_EQ(out[0], -5.0f);

    lane.command.store(LaneCommand::finish);
    // Moves well into the gesture, so that the restore below has a position other than 0 to reset.
    lane.advance(96.0, 6.5, 6, 0.0f);
    ASSERT_EQ(lane.state.load(), LaneState::playing);
    ASSERT_GT(lane.position, 5.0);
    ASSERT_TRUE(lane.snapshot(picture, out.data()));
    EXPECT_EQ(picture.length, 10);
    EXPECT_FLOAT_EQ(out[9], 0.4f);
    // Just the ten recorded entries are written; the rest of the buffer keeps its contents.
    EXPECT_FLOAT_EQ(out[10], -5.0f);

    const float values[] = { 0.1f, 0.2f, 0.3f, 0.4f };
    lane.restore(values, 4, 75.0);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 4);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 75.0);
    // 150 over 75 doubles the 0.25 ticks to 0.5, halfway between 0.1 and 0.2.
    lane.advance(150.0, 0.25, 0, 0.9f); // twice the recorded tempo: half a tick on
    EXPECT_NEAR(lane.value.load(), 0.15f, 1e-6f);

    lane.clear(77.0);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.length.load(), 0);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    // A clear stores the tempo it is given, and the snapshot after it returns that tempo with a
    // length of 0.
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 77.0);
    ASSERT_TRUE(lane.snapshot(picture, out.data()));
    EXPECT_EQ(picture.length, 0);
    EXPECT_DOUBLE_EQ(picture.bpm, 77.0);
}

// A restored 30 s lane keeps all 3000 values, saves them all again and replays the last one
// before looping to the first.
TEST(GestureLaneTest, AFullLengthRestoreKeepsAndReplaysEveryTick)
{
    std::vector<float> values(3000);
    // Each entry differs from its neighbours, so a lost or shifted value breaks the comparison;
    // the largest is 2999 / 4000 = 0.74975.
    for (std::size_t k = 0; k < values.size(); ++k)
        values[k] = static_cast<float>(k) / 4000.0f;
    GestureLane lane;
    lane.restore(values.data(), 3000, 120.0);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 3000);

    std::vector<float> out(GestureLane::capacity, -5.0f);
    GestureLane::Snapshot picture;
    ASSERT_TRUE(lane.snapshot(picture, out.data()));
    EXPECT_EQ(picture.length, 3000);
    // Compares sizes as well as contents, so this also holds the capacity to 3000.
    EXPECT_EQ(out, values);

    lane.advance(120.0, 2999.0, 2999, 0.9f);
    EXPECT_DOUBLE_EQ(lane.position, 2999.0);
    EXPECT_FLOAT_EQ(lane.value.load(), 2999.0f / 4000.0f) << "the last tick plays";
    lane.advance(120.0, 0.5, 0, 0.9f); // halfway from the last value back to the first
    EXPECT_NEAR(lane.value.load(), 0.5f * 2999.0f / 4000.0f, 1e-6f);
    // 2999.5 + 0.5 reaches the length of 3000, which is already outside the valid positions and
    // wraps to 0.
    lane.advance(120.0, 0.5, 0, 0.9f);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_FLOAT_EQ(lane.value.load(), 0.0f);
}

// A lane that is playing somewhere in its old gesture: a new recording, finished by the drag's
// end or by reaching 3000 values, replays from its first value, not from the old position.
void playFromTheMiddle(GestureLane& lane)
{
    lane.command.store(LaneCommand::record);
    tick(lane, 0.5f, 120.0, 10);
    lane.command.store(LaneCommand::finish);
    tick(lane, 0.5f);
    // The finishing tick moved the lane to 1.0, so this brings it to 7.5 of 10 without wrapping. A
    // failed ASSERT below leaves only this helper; the calling test carries on.
    lane.advance(120.0, 6.5, 6, 0.0f);
    ASSERT_EQ(lane.state.load(), LaneState::playing);
    ASSERT_GT(lane.position, 5.0);
}

TEST(GestureLaneTest, AFinishedReRecordingStartsAtItsFirstValue)
{
    GestureLane lane;
    playFromTheMiddle(lane);
    lane.command.store(LaneCommand::record);
    // The ramp starts at 0 while the old gesture is 0.5 throughout, so the first replayed value
    // tells which data and which position are in use.
    for (int t = 0; t < 20; ++t)
        tick(lane, 0.01f * static_cast<float>(t));
    lane.command.store(LaneCommand::finish);
    // No time elapses, so the position seen below is the one the finish itself set.
    lane.advance(120.0, 0.0, 0, 0.9f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_FLOAT_EQ(lane.value.load(), 0.0f);
    lane.advance(120.0, 1.5, 1, 0.9f);
    // Position 1.5 lies halfway between 0.01 and 0.02.
    EXPECT_NEAR(lane.value.load(), 0.015f, 1e-6f);
}

TEST(GestureLaneTest, AFullReRecordingStartsAtItsFirstValue)
{
    GestureLane lane;
    playFromTheMiddle(lane);
    lane.command.store(LaneCommand::record);
    for (int t = 0; t < 3000; ++t)
        tick(lane, static_cast<float>(t % 100) / 100.0f);
    // One tick is due although none elapses: the due count ends the full recording, and the
    // position stays where the switch put it.
    lane.advance(120.0, 0.0, 1, 0.99f); // the tick past the end switches to playing
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_FLOAT_EQ(lane.value.load(), 0.0f);
}

TEST(GestureLaneTest, AbsurdTempoRatiosStayInsideTheRecording)
{
    // Divided by the recorded 1e-300, each of these tempos overflows to infinity, from which a
    // plain wrap by remainder would give NaN.
    for (double bpm : { 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max() })
    {
        GestureLane lane;
        // With seven equal values every position inside the recording replays 0.3, so the test
        // need not say where the lane ends up.
        std::fill(lane.data.begin(), lane.data.begin() + 7, 0.3f);
        lane.length.store(7);
        lane.recordedBpm = 1e-300;
        lane.state.store(LaneState::playing);
        lane.advance(bpm, 1.0, 1, 0.0f);
        // NaN fails both of these comparisons, so together they also require the position to be a
        // number.
        EXPECT_GE(lane.position, 0.0);
        EXPECT_LT(lane.position, 7.0);
        EXPECT_FLOAT_EQ(lane.value.load(), 0.3f);
    }
}

} // namespace
} // namespace ortl

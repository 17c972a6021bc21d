// Gesture lanes: commands, recording at 100 values a second, looped replay that
// follows the tempo, and the lanes driven by the processor's gesture clock.
#include "ProcessorTestSupport.h"

#include <cmath>

namespace
{

using namespace ortl::test;

// One tick per call, as a 480-sample block at 48 kHz gives.
void tick(GestureLane& lane, float v, double bpm = 120.0, int count = 1)
{
    // Each call passes the tempo, the elapsed time as a fraction of ticks (1.0), the whole ticks
    // completed (1) and the live knob value. The fraction moves the replay position; the whole
    // count decides how many values a recording appends.
    for (int i = 0; i < count; ++i)
        lane.advance(bpm, 1.0, 1, v);
}

TEST(GestureLaneTest, ConstructedEmpty)
{
    GestureLane lane;
    // 3000 values at 100 a second hold 30 seconds.
    EXPECT_EQ(lane.data.size(), 3000u);
    EXPECT_TRUE(std::all_of(lane.data.begin(), lane.data.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(lane.length.load(), 0);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.command.load(), LaneCommand::none);
    // -1 lies outside the 0..1 range of a knob and marks a lane with nothing to replay, so the
    // parameter itself counts.
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 0.0);
}

// Steps one lane by hand through record, finish and replay. Four distinct values make each
// interpolated result traceable to the two neighbours it came from.
TEST(GestureLaneTest, RecordsOneValuePerTickAndLoopsWithInterpolation)
{
    GestureLane lane;
    lane.command.store(LaneCommand::record);
    // The command is taken and the first value stored in the same call, so four ticks give a
    // length of 4, not 3.
    tick(lane, 0.1f, 100.0);
    EXPECT_EQ(lane.command.load(), LaneCommand::none);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 100.0);
    // Nothing is replayed while recording; the knob stays live.
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    tick(lane, 0.2f, 100.0);
    tick(lane, 0.3f, 100.0);
    tick(lane, 0.4f, 100.0);
    ASSERT_EQ(lane.length.load(), 4);
    EXPECT_FLOAT_EQ(lane.data[0], 0.1f);
    EXPECT_FLOAT_EQ(lane.data[3], 0.4f);

    // The finish block replays at once: position 0 + 1 tick.
    lane.command.store(LaneCommand::finish);
    // Half a tick and no whole one: position 0.5 lies between 0.1 and 0.2 and gives 0.15. The live
    // value 0.9 must not show up in the replay.
    lane.advance(100.0, 0.5, 0, 0.9f);
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 4);
    EXPECT_NEAR(lane.position, 0.5, 1e-12);
    EXPECT_NEAR(lane.value.load(), 0.15f, 1e-6f);
    // Position 1.5, halfway between 0.2 and 0.3.
    lane.advance(100.0, 1.0, 1, 0.9f);
    EXPECT_NEAR(lane.value.load(), 0.25f, 1e-6f);
    lane.advance(100.0, 2.0, 2, 0.9f); // position 3.5: between the last and the first value
    EXPECT_NEAR(lane.position, 3.5, 1e-12);
    // The last value 0.4 blends into the first 0.1, so the loop closes without a jump: (0.4 + 0.1)
    // / 2 = 0.25.
    EXPECT_NEAR(lane.value.load(), 0.25f, 1e-6f);
    // 3.5 + 0.75 = 4.25, less the length 4, leaves 0.25; the value is 0.1 + 0.25 * 0.1 = 0.125.
    lane.advance(100.0, 0.75, 0, 0.9f); // wraps to 0.25
    EXPECT_NEAR(lane.position, 0.25, 1e-12);
    EXPECT_NEAR(lane.value.load(), 0.125f, 1e-6f);
}

TEST(GestureLaneTest, SpeedFollowsTheTempoRatio)
{
    struct Case
    {
        double recorded, now, speed;
    };
    // Speed is the current tempo over the recorded one; a zero on either side means an unknown
    // ratio and falls back to 1. Recorded at 120 and played at 60, ten ticks move the position by
    // 5.
    const Case cases[] = { { 120, 120, 1 }, { 120, 60, 0.5 }, { 60, 120, 2 }, { 0, 140, 1 }, { 120, 0, 1 } };
    for (const auto& c : cases)
    {
        GestureLane lane;
        for (int k = 0; k < 100; ++k)
            lane.data[static_cast<size_t>(k)] = static_cast<float>(k) / 100.0f;
        // The furthest case reaches position 20, well below 100, so no wrap hides the distance
        // travelled.
        lane.length.store(100);
        lane.recordedBpm = c.recorded;
        lane.state.store(LaneState::playing);
        lane.advance(c.now, 10.0, 10, 0.0f);
        EXPECT_NEAR(lane.position, 10.0 * c.speed, 1e-9) << c.recorded << " -> " << c.now;
    }
}

// Fewer than three values do not make a gesture: finish then returns the lane to idle instead of
// playing. The last part pins the limit from the other side, with exactly three.
TEST(GestureLaneTest, ShortRecordingsAreDropped)
{
    for (int ticks : { 0, 1, 2 })
    {
        GestureLane lane;
        lane.command.store(LaneCommand::record);
        // Zero elapsed ticks let the lane take the command without storing a value, so the loop
        // count alone sets the length.
        lane.advance(120.0, 0.0, 0, 0.5f);
        tick(lane, 0.5f, 120.0, ticks);
        lane.command.store(LaneCommand::finish);
        lane.advance(120.0, 0.0, 0, 0.5f);
        EXPECT_EQ(lane.state.load(), LaneState::idle) << ticks;
        EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    }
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

    // Five equal values replay as 0.7 at every position, so the check does not depend on where the
    // lane stands.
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
    for (int t = 0; t < 3000; ++t)
        tick(lane, static_cast<float>(t % 100) / 100.0f);
    // A full buffer alone does not end the recording; the lane waits for the next tick, which no
    // longer fits.
    EXPECT_EQ(lane.length.load(), 3000);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    lane.advance(120.0, 2.0, 2, 0.99f); // the first tick past the end switches to playing
    EXPECT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 3000);
    EXPECT_NEAR(lane.position, 2.0, 1e-12);
    // Both ticks of that block already count as replay: position 2 reads the third stored value, 2
    // / 100.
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
    lane.command.store(LaneCommand::record); // overwrites the gesture
    tick(lane, 0.25f, 90.0);
    EXPECT_EQ(lane.state.load(), LaneState::recording);
    // Recording again restarts the length at zero and stores this tick's value; the ten old values
    // no longer count.
    EXPECT_EQ(lane.length.load(), 1);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 90.0);

    // Posted twice before a block: counts once, the last one wins.
    lane.command.store(LaneCommand::finish);
    lane.command.store(LaneCommand::erase);
    tick(lane, 0.5f);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
}

TEST(GestureLaneTest, AbsurdTempoRatiosStayInsideTheRecording)
{
    // Divided by 1e-300 all three tempos overflow to an infinite ratio. The position must still
    // end up in [0, 7); a NaN would fail both comparisons.
    for (double bpm : { 1e300, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::max() })
    {
        GestureLane lane;
        std::fill(lane.data.begin(), lane.data.begin() + 7, 0.3f);
        lane.length.store(7);
        lane.recordedBpm = 1e-300;
        lane.state.store(LaneState::playing);
        lane.advance(bpm, 1.0, 1, 0.0f);
        EXPECT_GE(lane.position, 0.0);
        EXPECT_LT(lane.position, 7.0);
        EXPECT_FLOAT_EQ(lane.value.load(), 0.3f);
    }
}

// Through the processor: the host tempo, the block clock and the editor's commands.
class ProcessorLaneTest : public ::testing::Test
{
protected:
    void run(TesselProcessor& proc, int blocks, int blockSize) { runSilence(proc, blocks, blockSize); }
};

TEST_F(ProcessorLaneTest, ThirtyTwoSampleBlocksAt44100StoreOneHundredValuesASecond)
{
    TesselProcessor proc;
    proc.prepareToPlay(44100.0, 32);
    proc.recArmed.store(true);
    // Lane 2 belongs to mo_k1, the knob the loop below turns.
    auto& lane = proc.lanes[2];
    lane.command.store(LaneCommand::record);

    int blocksWithAValue = 0;
    const int blocks = 2757; // 88224 samples: 2.0005 s
    for (int b = 0; b < blocks; ++b)
    {
        setParam(proc, "mo_k1", static_cast<float>(b) / blocks);
        const int before = lane.length.load();
        run(proc, 1, 32);
        const int added = lane.length.load() - before;
        // A tick is 441 samples at this rate, so a 32-sample block can complete at most one.
        ASSERT_LE(added, 1);
        blocksWithAValue += added;
    }
    // 88224 / 441 = 200.05: 200 whole ticks, with the rest left in the clock.
    EXPECT_EQ(lane.length.load(), 200);
    EXPECT_EQ(blocksWithAValue, 200);
    // A 32-sample block is 0.0726 ticks: about one block in 14 appends a value.
    EXPECT_NEAR(static_cast<double>(blocksWithAValue) / blocks, 32.0 / 441.0, 0.001);
    // The stored values follow the knob as it was sampled: rising, one per 10 ms.
    for (int k = 1; k < 200; ++k)
        ASSERT_GT(lane.data[static_cast<size_t>(k)], lane.data[static_cast<size_t>(k - 1)]) << k;
    // Tick 200 completes at sample 88200, inside the last block, where the knob stands at 2756 /
    // 2757.
    EXPECT_NEAR(lane.data[199], 1.0f, 0.01f);
}

// Period of the replayed value, in ticks: the first return to the first value after leaving it.
int loopPeriod(TesselProcessor& proc, int lane, double bpm, int maxTicks)
{
    TempoPlayHead head(bpm);
    proc.setPlayHead(&head);
    std::vector<float> values;
    for (int t = 0; t < maxTicks; ++t)
    {
        // 480 samples at 48 kHz are one tick, so the index into values counts ticks.
        runSilence(proc, 1, 480);
        values.push_back(proc.lanes[static_cast<size_t>(lane)].value.load());
    }
    // The play head is a local object; the processor must let go of it before it is destroyed.
    proc.setPlayHead(nullptr);
    // The search starts ten ticks in, clear of the starting point; -1 reports that no return was
    // found.
    for (int t = 10; t < maxTicks; ++t)
        if (std::fabs(values[static_cast<size_t>(t)] - values[0]) < 1e-6f)
            return t;
    return -1;
}

TEST_F(ProcessorLaneTest, TwoSecondsRecordedAt120LoopInFourSecondsAt60)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    TempoPlayHead head(120.0);
    proc.setPlayHead(&head);

    proc.recArmed.store(true);
    auto& lane = proc.lanes[2];
    lane.command.store(LaneCommand::record); // drag starts
    for (int t = 0; t < 200; ++t)
    {
        setParam(proc, "mo_k1", 0.1f + 0.8f * static_cast<float>(t) / 199.0f); // a rising ramp: no value repeats
        run(proc, 1, 480);
    }
    lane.command.store(LaneCommand::finish); // drag ends
    run(proc, 1, 480);
    proc.setPlayHead(nullptr);
    ASSERT_EQ(lane.state.load(), LaneState::playing);
    EXPECT_EQ(lane.length.load(), 200);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 120.0);

    EXPECT_EQ(loopPeriod(proc, 2, 120.0, 600), 200);
    // Half the tempo halves the speed: 200 values take 400 ticks, or four seconds.
    EXPECT_EQ(loopPeriod(proc, 2, 60.0, 900), 400);

    // The MOVEMENT Rate follows the lane, not the knob.
    setParam(proc, "mo_k1", 0.0f);
    run(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[1].k1, lane.value.load());
    // The ramp never goes below 0.1, so anything above 0.05 cannot come from the knob, now at 0.
    EXPECT_GT(proc.engineParams.modules[1].k1, 0.05f);
}

TEST_F(ProcessorLaneTest, PressAndReleaseWithinOneBlockRecordsNothing)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    auto& lane = proc.lanes[0];
    lane.command.store(LaneCommand::record);
    // The drag ends before a block took the command: the editor replaces it by finish.
    if (lane.state.load() == LaneState::recording || lane.command.load() == LaneCommand::record)
        lane.command.store(LaneCommand::finish);
    // A lane has a single command slot, so finish has overwritten record and meets an idle lane.
    // Several blocks show that no recording starts later either.
    run(proc, 5, 480);
    EXPECT_EQ(lane.state.load(), LaneState::idle);
    EXPECT_EQ(lane.length.load(), 0);
}

TEST_F(ProcessorLaneTest, EraseAllReturnsEveryKnobToItsParameter)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    for (auto& lane : proc.lanes)
    {
        // 0.01 differs from the defaults checked at the end, so a lane still in control would be
        // noticed.
        std::fill(lane.data.begin(), lane.data.begin() + 4, 0.01f);
        lane.length.store(4);
        lane.state.store(LaneState::playing);
    }
    run(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.mix, 0.01f);
    for (auto& lane : proc.lanes)
        lane.command.store(LaneCommand::erase);
    // Posting a command changes nothing yet; the lanes take it when the next block runs.
    run(proc, 1, 480);
    for (auto& lane : proc.lanes)
    {
        EXPECT_EQ(lane.state.load(), LaneState::idle);
        EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    }
    EXPECT_FLOAT_EQ(proc.engineParams.mix, 1.0f);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[0].k1, 0.5f);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[3].amount, 0.45f);
}

TEST_F(ProcessorLaneTest, PreparationKeepsLanesAndTheClock)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 100);
    proc.lanes[5].command.store(LaneCommand::record);
    run(proc, 7, 100); // 700 samples: 1.458 ticks
    EXPECT_EQ(proc.lanes[5].length.load(), 1);
    // One whole tick went to the lane and the remaining 0.458 waits for the next block.
    EXPECT_NEAR(proc.tickAccumulator, 700.0 / 480.0 - 1.0, 1e-12);
    proc.recArmed.store(true);
    proc.prepareToPlay(96000.0, 256);
    EXPECT_EQ(proc.lanes[5].state.load(), LaneState::recording);
    EXPECT_EQ(proc.lanes[5].length.load(), 1);
    // The remainder is kept in ticks, not samples, so it stays valid when the sample rate doubles.
    EXPECT_NEAR(proc.tickAccumulator, 700.0 / 480.0 - 1.0, 1e-12);
    EXPECT_TRUE(proc.recArmed.load());
    EXPECT_DOUBLE_EQ(proc.sampleRate, 96000.0);
}

} // namespace

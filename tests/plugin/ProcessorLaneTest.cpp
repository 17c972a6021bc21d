// Gesture lanes driven by the processor: the host tempo, the gesture clock of
// 100 ticks a second and the editor's commands.
#include "ProcessorTestSupport.h"

#include <cmath>
#include <limits>

namespace
{

using namespace ortl::test;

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
    auto& lane = proc.lanes[2];
    lane.command.store(ortl::LaneCommand::record);

    int blocksWithAValue = 0;
    const int blocks = 2757; // 88224 samples: 2.0005 s
    for (int b = 0; b < blocks; ++b)
    {
        setParam(proc, "mo_k1", static_cast<float>(b) / blocks);
        const int before = lane.length.load();
        run(proc, 1, 32);
        const int added = lane.length.load() - before;
        ASSERT_LE(added, 1);
        blocksWithAValue += added;
    }
    EXPECT_EQ(lane.length.load(), 200);
    EXPECT_EQ(blocksWithAValue, 200);
    // A 32-sample block is 0.0726 ticks: about one block in 14 appends a value.
    EXPECT_NEAR(static_cast<double>(blocksWithAValue) / blocks, 32.0 / 441.0, 0.001);
    // The stored values follow the knob as it was sampled: rising, one per 10 ms.
    for (int k = 1; k < 200; ++k)
        ASSERT_GT(lane.data[static_cast<size_t>(k)], lane.data[static_cast<size_t>(k - 1)]) << k;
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
        runSilence(proc, 1, 480);
        values.push_back(proc.lanes[static_cast<size_t>(lane)].value.load());
    }
    proc.setPlayHead(nullptr);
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
    lane.command.store(ortl::LaneCommand::record); // drag starts
    for (int t = 0; t < 200; ++t)
    {
        setParam(proc, "mo_k1", 0.1f + 0.8f * static_cast<float>(t) / 199.0f); // a rising ramp: no value repeats
        run(proc, 1, 480);
    }
    lane.command.store(ortl::LaneCommand::finish); // drag ends
    run(proc, 1, 480);
    proc.setPlayHead(nullptr);
    ASSERT_EQ(lane.state.load(), ortl::LaneState::playing);
    EXPECT_EQ(lane.length.load(), 200);
    EXPECT_DOUBLE_EQ(lane.recordedBpm, 120.0);

    EXPECT_EQ(loopPeriod(proc, 2, 120.0, 600), 200);
    EXPECT_EQ(loopPeriod(proc, 2, 60.0, 900), 400);

    // The MOVEMENT Rate follows the lane, not the knob.
    setParam(proc, "mo_k1", 0.0f);
    run(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[1].k1, lane.value.load());
    EXPECT_GT(proc.engineParams.modules[1].k1, 0.05f);
}

// A knob a host has left at NaN records the value the engine last used for it, not NaN, 0 or
// another control's value: each lane on its own knob.
TEST_F(ProcessorLaneTest, AKnobAtNaNRecordsTheLastValueTheEngineUsed)
{
    for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
    {
        SCOPED_TRACE(lane);
        TesselProcessor proc;
        proc.prepareToPlay(48000.0, 480);
        // Every recordable knob at its own value, this lane's at 0.7.
        for (int other = 0; other < TesselProcessor::numLanes; ++other)
            setParam(proc, TesselProcessor::laneParam(other), other == lane ? 0.7f : 0.05f * static_cast<float>(other));
        run(proc, 1, 480);
        const auto id = TesselProcessor::laneParam(lane);
        proc.apvts.getParameter(id)->setValueNotifyingHost(std::numeric_limits<float>::quiet_NaN());
        auto& recorded = proc.lanes[static_cast<size_t>(lane)];
        recorded.command.store(ortl::LaneCommand::record);
        run(proc, 12, 480); // a tick a block
        ASSERT_GE(recorded.length.load(), 10);
        for (int k = 0; k < recorded.length.load(); ++k)
            ASSERT_NEAR(recorded.data[static_cast<size_t>(k)], 0.7f, 1e-6f) << k;
    }
}

TEST_F(ProcessorLaneTest, PressAndReleaseWithinOneBlockRecordsNothing)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    auto& lane = proc.lanes[0];
    // The drag ends before a block took the command: the editor replaces record by finish (see
    // EditorLayoutTest), and the block takes only that finish, which finds no recording.
    lane.command.store(ortl::LaneCommand::record);
    lane.command.store(ortl::LaneCommand::finish);
    run(proc, 5, 480);
    EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
    EXPECT_EQ(lane.length.load(), 0);
}

TEST_F(ProcessorLaneTest, EraseAllReturnsEveryKnobToItsParameter)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    for (auto& lane : proc.lanes)
    {
        std::fill(lane.data.begin(), lane.data.begin() + 4, 0.01f);
        lane.length.store(4);
        lane.state.store(ortl::LaneState::playing);
    }
    run(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.mix, 0.01f);
    for (auto& lane : proc.lanes)
        lane.command.store(ortl::LaneCommand::erase);
    run(proc, 1, 480);
    for (auto& lane : proc.lanes)
    {
        EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
        EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    }
    EXPECT_FLOAT_EQ(proc.engineParams.mix, 1.0f);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[0].k1, 0.5f);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[3].amount, 0.45f);
}

// A restored gesture replays from its first value, whatever the lane was doing before.
TEST_F(ProcessorLaneTest, ARestoredGestureStartsAtItsFirstValue)
{
    TesselProcessor source;
    source.prepareToPlay(48000.0, 480);
    auto& recorded = source.lanes[1];
    recorded.command.store(ortl::LaneCommand::record);
    for (int t = 0; t < 10; ++t)
    {
        setParam(source, "ch_amt", 0.1f * static_cast<float>(t));
        run(source, 1, 480);
    }
    recorded.command.store(ortl::LaneCommand::finish);
    run(source, 1, 480);
    juce::MemoryBlock state;
    source.getStateInformation(state);

    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 480);
    auto& lane = proc.lanes[1];
    lane.command.store(ortl::LaneCommand::record);
    run(proc, 8, 480);
    lane.command.store(ortl::LaneCommand::finish);
    run(proc, 5, 480);
    ASSERT_EQ(lane.state.load(), ortl::LaneState::playing);
    ASSERT_GT(lane.position, 2.0);

    proc.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    EXPECT_EQ(lane.state.load(), ortl::LaneState::playing);
    EXPECT_DOUBLE_EQ(lane.position, 0.0);
    run(proc, 1, 240); // half a tick: halfway from the first value to the second
    EXPECT_NEAR(lane.value.load(), 0.05f, 1e-3f);
}

// A tick counts once it has passed whole: half-tick blocks store a value every second block,
// from the second on.
TEST_F(ProcessorLaneTest, ATickIsStoredOnceItHasPassedWhole)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 240);
    auto& lane = proc.lanes[6];
    lane.command.store(ortl::LaneCommand::record);
    const int expected[] = { 0, 1, 1, 2, 2, 3 };
    for (const int length : expected)
    {
        run(proc, 1, 240);
        EXPECT_EQ(lane.length.load(), length);
    }
    EXPECT_NEAR(proc.tickAccumulator, 0.0, 1e-12);
}

TEST_F(ProcessorLaneTest, PreparationKeepsLanesAndTheClock)
{
    TesselProcessor proc;
    proc.prepareToPlay(48000.0, 100);
    proc.lanes[5].command.store(ortl::LaneCommand::record);
    run(proc, 7, 100); // 700 samples: 1.458 ticks
    EXPECT_EQ(proc.lanes[5].length.load(), 1);
    EXPECT_NEAR(proc.tickAccumulator, 700.0 / 480.0 - 1.0, 1e-12);
    proc.recArmed.store(true);
    proc.prepareToPlay(96000.0, 256);
    EXPECT_EQ(proc.lanes[5].state.load(), ortl::LaneState::recording);
    EXPECT_EQ(proc.lanes[5].length.load(), 1);
    EXPECT_NEAR(proc.tickAccumulator, 700.0 / 480.0 - 1.0, 1e-12);
    EXPECT_TRUE(proc.recArmed.load());
    EXPECT_DOUBLE_EQ(proc.sampleRate, 96000.0);
}

} // namespace

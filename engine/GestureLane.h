// Gesture lanes: one recordable control each, recorded at 100 ticks a second
// and replayed in a loop that follows the tempo. The lane's words are shared
// with the message thread and read and written without a lock.
#pragma once

#include <atomic>
#include <vector>

namespace ortl
{

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

// What a gesture lane does; held in GestureLane::state.
struct LaneState
{
    enum Value : int
    {
        idle = 0,
        recording = 1,
        playing = 2
    };
};

// A request from the message thread, taken once by the audio thread at the next block.
struct LaneCommand
{
    enum Value : int
    {
        none = 0,
        record = 1,
        finish = 2,
        erase = 3
    };
};

// One recordable control: records its raw value at 100 ticks a second for up to
// 30 s and replays the recording in a loop, scaled to the tempo change since.
struct GestureLane
{
    static constexpr int capacity = 3000;   // ticks, 30 s
    static constexpr int minimumLength = 3; // ticks; shorter recordings are dropped

    GestureLane()
        : data(capacity, 0.0f)
    {
    }

    // Audio thread, once per block: takes the pending command, then records
    // parameterValue for wholeTicks ticks or advances the replay by ticks.
    void advance(double bpm, double ticks, int wholeTicks, float parameterValue) noexcept;

    std::vector<float> data;                        // one value per tick, capacity entries
    std::atomic<int> length { 0 };                  // valid values in data, 0..capacity
    std::atomic<int> state { LaneState::idle };     // LaneState, written by the audio thread and state restore
    std::atomic<int> command { LaneCommand::none }; // LaneCommand, written by the editor
    std::atomic<float> value { -1.0f };             // replayed value; -1 whenever not playing
    double position = 0.0;                          // replay position, ticks, 0 <= position < length
    double recordedBpm = 0.0;                       // tempo at the start of the recording

private:
    // Moves the replay on by ticks, scaled by the tempo ratio, and publishes the interpolated value.
    void replay(double bpm, double ticks) noexcept;
};

} // namespace ortl

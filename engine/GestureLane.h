// Gesture lanes: one recordable control each, recorded at 100 ticks a second
// and replayed in a loop that follows the tempo. The lane's words are shared
// with the message thread and read and written without a lock.
#pragma once

#include <atomic>
#include <vector>

namespace ortl
{

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
              std::atomic<double>::is_always_lock_free && std::atomic<unsigned>::is_always_lock_free);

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
//
// The recording (values, length, tempo, state) is written by the audio thread and by
// state restore and read by the save on another thread. No lock: every shared field is
// an atomic word, and each change of the recording runs between two steps of a
// generation count, odd while it is under way, so that a reader can tell a consistent
// picture from a torn one.
struct GestureLane
{
    static constexpr int capacity = 3000;   // ticks, 30 s
    static constexpr int minimumLength = 3; // ticks; shorter recordings are dropped

    GestureLane()
        : data(capacity)
    {
    }

    // Audio thread, once per block: takes the pending command, then records
    // parameterValue for wholeTicks ticks or advances the replay by ticks.
    void advance(double bpm, double ticks, int wholeTicks, float parameterValue) noexcept;
    // Idle with no command waiting: advance would change nothing (value is -1 already), so the
    // audio thread may skip it. A command given meanwhile is taken at the next block.
    bool resting() const noexcept
    {
        return state.load(std::memory_order_relaxed) == LaneState::idle &&
               command.load(std::memory_order_relaxed) == LaneCommand::none;
    }

    // State restore: plays these values (n of them, minimumLength..capacity) from the start,
    // recorded at bpm.
    void restore(const float* values, int n, double bpm) noexcept;
    // State restore: an empty lane that remembers the tempo of its last recording.
    void clear(double bpm) noexcept;

    // What a save keeps of the lane: the values it plays (none unless it is playing) and
    // their tempo, read as one consistent picture.
    struct Snapshot
    {
        int length = 0;
        double bpm = 0.0;
    };
    // Any thread: copies the picture, the values into out (room for capacity). Retries while
    // a change is under way; false if none of maxAttempts reads was consistent.
    bool snapshot(Snapshot& picture, float* out, int maxAttempts = 1000) const noexcept;

    std::vector<std::atomic<float>> data;           // one value per tick, capacity entries
    std::atomic<int> length { 0 };                  // valid values in data, 0..capacity
    std::atomic<int> state { LaneState::idle };     // LaneState, written by the audio thread and state restore
    std::atomic<int> command { LaneCommand::none }; // LaneCommand, written by the editor
    std::atomic<float> value { -1.0f };             // replayed value; -1 whenever not playing
    std::atomic<double> position { 0.0 };           // replay position, ticks, 0 <= position < length
    std::atomic<double> recordedBpm { 0.0 };        // tempo at the start of the recording

private:
    // Moves the replay on by ticks, scaled by the tempo ratio, and publishes the interpolated value.
    void replay(double bpm, double ticks) noexcept;
    // The two steps of the generation count around a change of the recording.
    void beginChange() noexcept;
    void endChange() noexcept;

    std::atomic<unsigned> generation { 0 }; // odd while the recording changes
};

} // namespace ortl

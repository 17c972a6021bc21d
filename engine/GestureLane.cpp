/*
 * Records a control's value tick by tick and replays it as an interpolated loop whose speed
 * follows the tempo. Each block, advance takes the waiting command, then stores values or hands
 * over to replay, which publishes the result in value. Every change to what a save reads runs
 * between beginChange and endChange. snapshot copies without a lock and keeps its copy if the
 * generation count was even and the same before and after.
 */
#include "engine/GestureLane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ortl
{

void GestureLane::beginChange() noexcept
{
    generation.fetch_add(1, std::memory_order_relaxed);
    // Pairs with the acquire fence in snapshot: a reader that copied a value written after this
    // point also finds the count moved. With 4 before, the change runs at 5 and ends at 6.
    std::atomic_thread_fence(std::memory_order_release);
}

void GestureLane::endChange() noexcept
{
    generation.fetch_add(1, std::memory_order_release);
}

// On false, picture and out may hold a mix of two recordings and must not be used.
bool GestureLane::snapshot(Snapshot& picture, float* out, int maxAttempts) const noexcept
{
    for (int attempt = 0; attempt < maxAttempts; ++attempt)
    {
        const unsigned before = generation.load(std::memory_order_acquire);
        if ((before & 1u) != 0)
            continue;
        const bool playing = state.load(std::memory_order_relaxed) == LaneState::playing;
        // A lane that isn't playing still gives a consistent picture, of length 0.
        picture.length = playing ? std::clamp(length.load(std::memory_order_relaxed), 0, capacity) : 0;
        picture.bpm = recordedBpm.load(std::memory_order_relaxed);
        for (int k = 0; k < picture.length; ++k)
            out[k] = data[static_cast<std::size_t>(k)].load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (generation.load(std::memory_order_relaxed) == before)
            return true;
    }
    return false;
}

void GestureLane::restore(const float* values, int n, double bpm) noexcept
{
    const int m = std::clamp(n, 0, capacity);
    beginChange();
    state.store(LaneState::idle); // the audio thread stops replaying before the values change
    for (int k = 0; k < m; ++k)
        data[static_cast<std::size_t>(k)].store(values[k], std::memory_order_relaxed);
    recordedBpm.store(bpm, std::memory_order_relaxed);
    position.store(0.0, std::memory_order_relaxed);
    length.store(m);
    state.store(LaneState::playing);
    endChange();
}

void GestureLane::clear(double bpm) noexcept
{
    beginChange();
    state.store(LaneState::idle);
    length.store(0);
    // An idle lane may not be advanced again, so the -1 is published here.
    value.store(-1.0f);
    recordedBpm.store(bpm, std::memory_order_relaxed);
    endChange();
}

void GestureLane::advance(double bpm, double ticks, int wholeTicks, float parameterValue) noexcept
{
    // Reading and clearing in one step takes a command once; of two given between blocks, the
    // later wins.
    const int taken = command.exchange(LaneCommand::none);
    // Only a command or a recording changes what a save reads; a replay leaves it alone.
    const bool changes = taken != LaneCommand::none || state.load() == LaneState::recording;
    if (changes)
        beginChange();
    switch (taken)
    {
        case LaneCommand::erase:
            state.store(LaneState::idle);
            length.store(0);
            break;
        case LaneCommand::finish:
            if (state.load() == LaneState::recording)
            {
                if (length.load() >= minimumLength)
                {
                    position.store(0.0, std::memory_order_relaxed);
                    state.store(LaneState::playing);
                }
                else
                {
                    state.store(LaneState::idle);
                }
            }
            break;
        case LaneCommand::record:
            length.store(0);
            recordedBpm.store(bpm, std::memory_order_relaxed);
            state.store(LaneState::recording);
            break;
        default: break;
    }

    // While recording, the count stays odd until the new values and length are stored below.
    if (state.load() != LaneState::recording && changes)
        endChange();

    switch (state.load())
    {
        case LaneState::playing: replay(bpm, ticks); break;
        case LaneState::recording:
        {
            int stored = std::clamp(length.load(), 0, capacity);
            for (int t = 0; t < wholeTicks; ++t)
            {
                // With 2999 stored and 3 ticks due, one value fills the lane, the next pass starts
                // the replay and the third tick is dropped.
                if (stored >= capacity)
                {
                    position.store(0.0, std::memory_order_relaxed);
                    state.store(LaneState::playing);
                    break;
                }
                data[static_cast<std::size_t>(stored++)].store(parameterValue, std::memory_order_relaxed);
            }
            length.store(stored);
            endChange();
            if (state.load() == LaneState::playing)
                replay(bpm, ticks);
            else
                value.store(-1.0f);
            break;
        }
        default: value.store(-1.0f); break;
    }
}

void GestureLane::replay(double bpm, double ticks) noexcept
{
    const int stored = std::min(length.load(), capacity);
    // Leaves before fmod and the modulo below would divide by zero.
    if (stored <= 0)
    {
        value.store(-1.0f);
        return;
    }
    const double recorded = recordedBpm.load(std::memory_order_relaxed);
    const double speed = bpm > 0.0 && recorded > 0.0 ? bpm / recorded : 1.0;
    // Recorded at 120 and played at 60, speed is 0.5, so 2 ticks move the replay by 1.
    double at = std::fmod(position.load(std::memory_order_relaxed) + speed * ticks, static_cast<double>(stored));
    // Written as a negation so that NaN is caught too, before the cast to an index.
    if (!(at >= 0.0 && at < stored)) // an absurd tempo ratio: start the loop again
        at = 0.0;
    position.store(at, std::memory_order_relaxed);
    const int i = static_cast<int>(at);
    const float f = static_cast<float>(at - i);
    const float a = data[static_cast<std::size_t>(i)].load(std::memory_order_relaxed);
    // The modulo blends the last value into the first: at 99.5 of 100, halfway between entries 99
    // and 0.
    const float b = data[static_cast<std::size_t>((i + 1) % stored)].load(std::memory_order_relaxed);
    value.store(a + (b - a) * f);
}

} // namespace ortl

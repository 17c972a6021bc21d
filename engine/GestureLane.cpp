#include "engine/GestureLane.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace ortl
{

void GestureLane::advance(double bpm, double ticks, int wholeTicks, float parameterValue) noexcept
{
    switch (command.exchange(LaneCommand::none))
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
                    position = 0.0;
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
            recordedBpm = bpm;
            state.store(LaneState::recording);
            break;
        default: break;
    }

    switch (state.load())
    {
        case LaneState::playing: replay(bpm, ticks); break;
        case LaneState::recording:
        {
            int stored = std::clamp(length.load(), 0, capacity);
            for (int t = 0; t < wholeTicks; ++t)
            {
                if (stored >= capacity)
                {
                    position = 0.0;
                    state.store(LaneState::playing);
                    break;
                }
                data[static_cast<std::size_t>(stored++)] = parameterValue;
            }
            length.store(stored);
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
    if (stored <= 0)
    {
        value.store(-1.0f);
        return;
    }
    const double speed = bpm > 0.0 && recordedBpm > 0.0 ? bpm / recordedBpm : 1.0;
    position = std::fmod(position + speed * ticks, static_cast<double>(stored));
    if (!(position >= 0.0 && position < stored)) // an absurd tempo ratio: start the loop again
        position = 0.0;
    const int i = static_cast<int>(position);
    const float f = static_cast<float>(position - i);
    const float a = data[static_cast<std::size_t>(i)];
    const float b = data[static_cast<std::size_t>((i + 1) % stored)];
    value.store(a + (b - a) * f);
}

} // namespace ortl

#include "engine/Capture.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

void Capture::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    capacity = static_cast<std::int32_t>(30.0f * sampleRate);
    bufL.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    bufR.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    fadeLength = static_cast<std::int32_t>(sampleRate * 0.015f);
    state.store(CaptureState::idle);
    recorded = 0;
}

void Capture::finish()
{
    const auto shortest = static_cast<std::int32_t>(0.04f * sampleRate);
    const auto padLongest = static_cast<std::int32_t>(1.2f * sampleRate);

    // A pad needs at least two samples to interpolate between and a grain of one, a loop
    // more samples than its seam fade; only rates far below audio rates come near either.
    if (recorded < shortest || recorded < 2)
    {
        state.store(CaptureState::idle);
        recorded = 0;
    }
    else if (recorded < padLongest || recorded <= fadeLength)
    {
        grainLength = static_cast<std::int32_t>(0.9f * static_cast<float>(recorded));
        phaseA = 0.0f;
        phaseB = 0.5f;
        offsetA = 0.0f;
        offsetB = 0.37f * static_cast<float>(recorded);
        state.store(CaptureState::pad);
    }
    else
    {
        // The last fadeLength samples only serve as the seam's fade-out tail.
        loopLength = recorded - fadeLength;
        loopPos = 0;
        state.store(CaptureState::loop);
    }
}

void Capture::process(float* left, float* right, int numSamples, float level)
{
    switch (command.exchange(CaptureCommand::none))
    {
        case CaptureCommand::stop:
            state.store(CaptureState::idle);
            recorded = 0;
            break;
        case CaptureCommand::record:
            state.store(CaptureState::recording);
            recorded = 0;
            break;
        case CaptureCommand::release:
            if (state.load() == CaptureState::recording)
                finish();
            break;
        default: break;
    }

    if (numSamples < 1)
    {
        if (state.load() == CaptureState::recording && capacity > 0)
            progress.store(static_cast<float>(recorded) / static_cast<float>(capacity));
        return;
    }

    switch (state.load())
    {
        case CaptureState::recording:
        {
            if (recorded >= capacity)
            {
                finish();
                break;
            }
            const int room = capacity - recorded;
            const int take = std::min(numSamples, room);
            std::copy(left, left + take, bufL.begin() + recorded);
            std::copy(right, right + take, bufR.begin() + recorded);
            recorded += take;
            if (take < numSamples)
                finish();
            progress.store(static_cast<float>(recorded) / static_cast<float>(capacity));
            break;
        }
        case CaptureState::loop:
        {
            const float quarter = 1.5707964f;
            for (int j = 0; j < numSamples; ++j)
            {
                const auto at = static_cast<std::size_t>(loopPos);
                float a = bufL[at];
                float b = bufR[at];
                if (loopPos < fadeLength)
                {
                    // Equal-power seam: this pass fades in while the tail after the loop's end fades out.
                    const float theta = (static_cast<float>(loopPos) / static_cast<float>(fadeLength)) * quarter;
                    const float s = std::sin(theta), c = std::cos(theta);
                    const auto tail = static_cast<std::size_t>(loopPos + loopLength);
                    a = a * s + bufL[tail] * c;
                    b = b * s + bufR[tail] * c;
                }
                left[j] += a * level;
                right[j] += b * level;
                if (++loopPos >= loopLength)
                    loopPos = 0;
            }
            progress.store(static_cast<float>(loopPos) / static_cast<float>(loopLength));
            break;
        }
        case CaptureState::pad:
        {
            const float step = 1.0f / static_cast<float>(grainLength);
            const float length = static_cast<float>(grainLength);
            const float span = static_cast<float>(recorded);
            // One half-sine windowed grain read with linear interpolation, wrapping round the recording.
            auto grain = [&](float& phase, float& offset, float& outL, float& outR)
            {
                const float window = std::sin(phase * pi);
                const float pos = phase * length + offset;
                const float whole = std::trunc(pos);
                const auto i = static_cast<std::int32_t>(whole) % recorded;
                const auto k = (i + 1) % recorded;
                const float f = pos - whole;
                const float l0 = bufL[static_cast<std::size_t>(i)], l1 = bufL[static_cast<std::size_t>(k)];
                const float r0 = bufR[static_cast<std::size_t>(i)], r1 = bufR[static_cast<std::size_t>(k)];
                outL = (l0 + (l1 - l0) * f) * window;
                outR = (r0 + (r1 - r0) * f) * window;
                phase += step;
                if (phase >= 1.0f)
                {
                    phase -= 1.0f;
                    offset = rng.unipolar() * span;
                }
            };
            for (int j = 0; j < numSamples; ++j)
            {
                float aL, aR, bL, bR;
                grain(phaseA, offsetA, aL, aR);
                grain(phaseB, offsetB, bL, bR);
                left[j] += (aL + bL) * level * 0.8f;
                right[j] += (aR + bR) * level * 0.8f;
            }
            progress.store(phaseA);
            break;
        }
        default: break;
    }
}

} // namespace ortl

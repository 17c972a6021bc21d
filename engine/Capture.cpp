#include "engine/Capture.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

namespace
{
// Louder than anything the chain passes (the clipper's 2.0 over the lowest calibration, 0.355).
constexpr float recordPeak = 8.0f;

// What goes into the recording: a non-finite sample becomes silence and a huge one is held at
// recordPeak, so one bad sample is not replayed on every pass.
float recordable(float x)
{
    return std::isfinite(x) ? std::clamp(x, -recordPeak, recordPeak) : 0.0f;
}
} // namespace

void Capture::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    capacity = static_cast<std::int32_t>(30.0f * sampleRate);
    bufL.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    bufR.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    fadeLength = static_cast<std::int32_t>(sampleRate * 0.015f);
    stateWord.store(CaptureState::idle);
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
        stateWord.store(CaptureState::idle);
        recorded = 0;
    }
    else if (recorded < padLongest || recorded <= fadeLength)
    {
        grainLength = static_cast<std::int32_t>(0.9f * static_cast<float>(recorded));
        grainA = { 0.0f, 0.0f };
        grainB = { 0.5f, 0.37f * static_cast<float>(recorded) };
        stateWord.store(CaptureState::pad);
    }
    else
    {
        // The last fadeLength samples only serve as the seam's fade-out tail.
        loopLength = recorded - fadeLength;
        loopPos = 0;
        stateWord.store(CaptureState::loop);
    }
}

void Capture::apply(int command)
{
    switch (command)
    {
        case CaptureCommand::stop:
            stateWord.store(CaptureState::idle);
            recorded = 0;
            break;
        case CaptureCommand::record:
            stateWord.store(CaptureState::recording);
            recorded = 0;
            break;
        case CaptureCommand::release:
            if (stateWord.load() == CaptureState::recording)
                finish();
            break;
        default: break;
    }
}

void Capture::process(float* left, float* right, int numSamples, float level)
{
    apply(takeCommand());

    if (numSamples < 1)
    {
        if (stateWord.load() == CaptureState::recording && capacity > 0)
            progressWord.store(static_cast<float>(recorded) / static_cast<float>(capacity));
        return;
    }

    switch (stateWord.load())
    {
        case CaptureState::recording: record(left, right, numSamples); break;
        case CaptureState::loop: playLoop(left, right, numSamples, level); break;
        case CaptureState::pad: playPad(left, right, numSamples, level); break;
        default: break;
    }
}

void Capture::record(const float* left, const float* right, int numSamples)
{
    if (recorded >= capacity)
    {
        finish();
        return;
    }
    const int room = capacity - recorded;
    const int take = std::min(numSamples, room);
    for (int j = 0; j < take; ++j)
    {
        const auto at = static_cast<std::size_t>(recorded + j);
        bufL[at] = recordable(left[j]);
        bufR[at] = recordable(right[j]);
    }
    recorded += take;
    if (take < numSamples)
        finish();
    progressWord.store(static_cast<float>(recorded) / static_cast<float>(capacity));
}

void Capture::playLoop(float* left, float* right, int numSamples, float level)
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
    progressWord.store(static_cast<float>(loopPos) / static_cast<float>(loopLength));
}

inline void Capture::readGrain(Grain& grain, float step, float& outL, float& outR)
{
    const float window = std::sin(grain.phase * pi);
    const float pos = grain.phase * static_cast<float>(grainLength) + grain.offset;
    const float whole = std::trunc(pos);
    const auto i = static_cast<std::int32_t>(whole) % recorded;
    const auto k = (i + 1) % recorded;
    const float f = pos - whole;
    const float l0 = bufL[static_cast<std::size_t>(i)], l1 = bufL[static_cast<std::size_t>(k)];
    const float r0 = bufR[static_cast<std::size_t>(i)], r1 = bufR[static_cast<std::size_t>(k)];
    outL = (l0 + (l1 - l0) * f) * window;
    outR = (r0 + (r1 - r0) * f) * window;
    grain.phase += step;
    if (grain.phase >= 1.0f)
    {
        grain.phase -= 1.0f;
        grain.offset = rng.unipolar() * static_cast<float>(recorded);
    }
}

void Capture::playPad(float* left, float* right, int numSamples, float level)
{
    const float step = 1.0f / static_cast<float>(grainLength);
    for (int j = 0; j < numSamples; ++j)
    {
        float aL, aR, bL, bR;
        readGrain(grainA, step, aL, aR);
        readGrain(grainB, step, bL, bR);
        left[j] += (aL + bL) * level * 0.8f;
        right[j] += (aR + bR) * level * 0.8f;
    }
    progressWord.store(grainA.phase);
}

} // namespace ortl

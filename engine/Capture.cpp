/*
 * Records the incoming block into a fixed buffer and later mixes it back over the live signal, as
 * overlapping grains after a short take or as a seamless loop after a long one. Each process call
 * first takes the pending command, then does the work of the current state, and last adds the
 * faded tail of any playback that was cut off. The state, not the buffers, decides what is played:
 * finish sets up lengths and positions before it publishes pad or loop. prepare resizes the
 * buffers without a lock, so it must not overlap process.
 */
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
    // The finite test comes first because clamp would let a NaN through.
    return std::isfinite(x) ? std::clamp(x, -recordPeak, recordPeak) : 0.0f;
}
} // namespace

void Capture::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    capacity = static_cast<std::int32_t>(30.0f * sampleRate);
    bufL.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    bufR.assign(static_cast<std::size_t>(std::max(capacity, 0)), 0.0f);
    // 15 ms is 720 samples at 48 kHz; this one length serves the loop seam, the entry rise and the
    // exit tail, and caps the pad's seam.
    fadeLength = static_cast<std::int32_t>(sampleRate * 0.015f);
    exitL.assign(static_cast<std::size_t>(std::max(fadeLength, 0)), 0.0f);
    exitR.assign(static_cast<std::size_t>(std::max(fadeLength, 0)), 0.0f);
    exitPos = 0;
    exitEnd = 0;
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
        // A take of 24000 samples at 48 kHz gives grains of 21600, a seam of 720 and a circle of
        // 23280.
        grainLength = static_cast<std::int32_t>(0.9f * static_cast<float>(recorded));
        // Halving caps the seam on tiny takes, so padSpan stays at least 1 for the modulo in
        // readGrain and i + padSpan stays inside the recording.
        padSeam = std::min(fadeLength, recorded / 2);
        padSpan = recorded - padSeam;
        grainA = { 0.0f, 0.0f };
        // Half a window apart, one grain is at its peak while the other is silent and changes its
        // offset.
        grainB = { 0.5f, 0.37f * static_cast<float>(recorded) };
        entered = 0;
        stateWord.store(CaptureState::pad);
    }
    else
    {
        // The last fadeLength samples only serve as the seam's fade-out tail.
        loopLength = recorded - fadeLength;
        loopPos = 0;
        entered = 0;
        stateWord.store(CaptureState::loop);
    }
}

void Capture::apply(int command)
{
    switch (command)
    {
        case CaptureCommand::stop:
            // This has to come before the state and recorded change: it reads the state to choose
            // the playback, and a pad grain that restarts draws its offset from recorded.
            leavePlayback();
            stateWord.store(CaptureState::idle);
            recorded = 0;
            break;
        case CaptureCommand::record:
            leavePlayback();
            stateWord.store(CaptureState::recording);
            recorded = 0;
            break;
        case CaptureCommand::release:
            // A release is ignored in other states, for instance when a full buffer has already
            // ended the recording.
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
            progressWord.store(static_cast<float>(recorded) / static_cast<float>(capacity), std::memory_order_relaxed);
        return;
    }

    switch (stateWord.load())
    {
        case CaptureState::recording: record(left, right, numSamples); break;
        case CaptureState::loop: playLoop(left, right, numSamples, level); break;
        case CaptureState::pad: playPad(left, right, numSamples, level); break;
        default: break;
    }
    // Added after record has copied the block, so the tail of the old playback does not get into
    // the new recording.
    if (exitPos < exitEnd)
        playExit(left, right, numSamples, level);
}

void Capture::leavePlayback()
{
    const int playing = stateWord.load();
    // With nothing playing, an earlier exit is left to sound on undisturbed.
    if (playing != CaptureState::loop && playing != CaptureState::pad)
        return;
    const auto length = static_cast<std::int32_t>(exitL.size());
    // The tail is rendered ahead in one go, since a new recording overwrites the buffers it reads
    // from.
    for (std::int32_t i = 0; i < length; ++i)
    {
        float l, r;
        if (playing == CaptureState::loop)
            nextLoopSample(l, r);
        else
            nextPadSample(l, r);
        // Linear fall to silence at the last sample; an earlier exit still sounding moves up.
        const float fall = static_cast<float>(length - 1 - i) / static_cast<float>(length);
        // earlier is never behind i, so going forward reads each old sample before it is
        // overwritten. With exitPos 100, slot 0 takes in old sample 100.
        const std::int32_t earlier = exitPos + i;
        exitL[static_cast<std::size_t>(i)] =
            l * fall + (earlier < exitEnd ? exitL[static_cast<std::size_t>(earlier)] : 0.0f);
        exitR[static_cast<std::size_t>(i)] =
            r * fall + (earlier < exitEnd ? exitR[static_cast<std::size_t>(earlier)] : 0.0f);
    }
    exitPos = 0;
    exitEnd = length;
}

void Capture::playExit(float* left, float* right, int numSamples, float level)
{
    // A tail longer than the block carries on in the next one, as exitPos is kept; level is
    // applied now, not when the tail was rendered.
    const int count = std::min(numSamples, exitEnd - exitPos);
    for (int j = 0; j < count; ++j, ++exitPos)
    {
        left[j] += exitL[static_cast<std::size_t>(exitPos)] * level;
        right[j] += exitR[static_cast<std::size_t>(exitPos)] * level;
    }
}

inline void Capture::rise(float& left, float& right)
{
    // Linear rise over the first 15 ms, reaching full level on its last sample.
    if (entered < fadeLength)
    {
        // Counting up before the division makes the gains run from 1/fadeLength to exactly 1.
        const float g = static_cast<float>(++entered) / static_cast<float>(fadeLength);
        left *= g;
        right *= g;
    }
}

void Capture::record(const float* left, const float* right, int numSamples)
{
    // A block that exactly fills the buffer does not finish the take, so the next one does it
    // here. Returning early also avoids dividing by a capacity of 0.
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
    // The rest of this block is not recorded, and playback starts with the next block.
    if (take < numSamples)
        finish();
    progressWord.store(static_cast<float>(recorded) / static_cast<float>(capacity), std::memory_order_relaxed);
}

inline void Capture::nextLoopSample(float& left, float& right)
{
    const float quarter = 1.5707964f;
    const auto at = static_cast<std::size_t>(loopPos);
    float a = bufL[at];
    float b = bufR[at];
    // At position 0 the tail has full weight and reads sample loopLength, the one recorded right
    // after the last sample of the pass, so the wrap is continuous.
    if (loopPos < fadeLength)
    {
        // Equal-power seam: this pass fades in while the tail after the loop's end fades out.
        const float theta = (static_cast<float>(loopPos) / static_cast<float>(fadeLength)) * quarter;
        const float s = std::sin(theta), c = std::cos(theta);
        const auto tail = static_cast<std::size_t>(loopPos + loopLength);
        a = a * s + bufL[tail] * c;
        b = b * s + bufR[tail] * c;
    }
    if (++loopPos >= loopLength)
        loopPos = 0;
    rise(a, b);
    left = a;
    right = b;
}

void Capture::playLoop(float* left, float* right, int numSamples, float level)
{
    for (int j = 0; j < numSamples; ++j)
    {
        float a, b;
        nextLoopSample(a, b);
        left[j] += a * level;
        right[j] += b * level;
    }
    progressWord.store(static_cast<float>(loopPos) / static_cast<float>(loopLength), std::memory_order_relaxed);
}

inline void Capture::readCircle(std::int32_t i, float& left, float& right) const
{
    // i must lie in 0..padSpan - 1; readGrain's modulo ensures it.
    const auto at = static_cast<std::size_t>(i);
    left = bufL[at];
    right = bufR[at];
    if (i < padSeam)
    {
        // The recording's last padSeam samples fade out under its first ones, as the loop's seam.
        const float theta = (static_cast<float>(i) / static_cast<float>(padSeam)) * 1.5707964f;
        const float s = std::sin(theta), c = std::cos(theta);
        const auto tail = static_cast<std::size_t>(i + padSpan);
        left = left * s + bufL[tail] * c;
        right = right * s + bufR[tail] * c;
    }
}

inline void Capture::readGrain(Grain& grain, float step, float& outL, float& outR)
{
    const float window = std::sin(grain.phase * pi);
    // The position may run past the circle: with a circle of 23280, a grain of 21600 and offset
    // 8880, phase 0.75 gives 25080, which wraps to 1800.
    const float pos = grain.phase * static_cast<float>(grainLength) + grain.offset;
    const float whole = std::trunc(pos);
    const auto i = static_cast<std::int32_t>(whole) % padSpan;
    // The neighbour wraps too, so interpolation after the last circle sample goes to sample 0.
    const auto k = (i + 1) % padSpan;
    const float f = pos - whole;
    float l0, r0, l1, r1;
    readCircle(i, l0, r0);
    readCircle(k, l1, r1);
    outL = (l0 + (l1 - l0) * f) * window;
    outR = (r0 + (r1 - r0) * f) * window;
    grain.phase += step;
    if (grain.phase >= 1.0f)
    {
        // The window is zero at both ends, so the jump to a new offset is not heard. Keeping the
        // remainder holds the grains half a window apart.
        grain.phase -= 1.0f;
        grain.offset = rng.unipolar() * static_cast<float>(recorded);
    }
}

inline void Capture::nextPadSample(float& left, float& right)
{
    float aL, aR, bL, bR;
    // One window lasts grainLength samples, so a grain moves through the recording at its original
    // speed.
    const float step = 1.0f / static_cast<float>(grainLength);
    readGrain(grainA, step, aL, aR);
    readGrain(grainB, step, bL, bR);
    left = (aL + bL) * 0.8f;
    right = (aR + bR) * 0.8f;
    rise(left, right);
}

void Capture::playPad(float* left, float* right, int numSamples, float level)
{
    for (int j = 0; j < numSamples; ++j)
    {
        float a, b;
        nextPadSample(a, b);
        left[j] += a * level;
        right[j] += b * level;
    }
    // The display follows the first grain, running from 0 to 1 once per grain length.
    progressWord.store(grainA.phase, std::memory_order_relaxed);
}

} // namespace ortl

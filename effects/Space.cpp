#include "effects/Space.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

SpaceFx::SpaceFx()
    : baseLen { 1031.0f, 1327.0f, 1523.0f, 1801.0f, 2053.0f, 2311.0f, 2617.0f, 2903.0f }
{
}

void SpaceFx::prepare(float rate)
{
    sampleRate = rate;
    rateScale = sampleRate / 48000.0f;
    networkK1 = -1.0f; // the network again at the next update
    modStep = 0.23f / sampleRate;
    for (int i = 0; i < numLines; ++i)
    {
        // Room for the largest size factor (2.45) and the modulation depth, in samples.
        const int samples = static_cast<int>(baseLen[static_cast<std::size_t>(i)] * rateScale * 2.6f) + 64;
        fdnLines[static_cast<std::size_t>(i)].prepareSamples(samples);
    }
    // All-pass delays in seconds; the right channel's run 7 % longer.
    static constexpr float stageSeconds[numDiffusers] = { 0.0047f, 0.0061f, 0.0083f, 0.0109f };
    static constexpr float spread[2] = { 1.0f, 1.07f };
    for (std::size_t c = 0; c < 2; ++c)
    {
        preDelay[c].prepare(0.06f, sampleRate);
        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            DelayLine& line = diffusers[c][j];
            line.prepare(0.02f, sampleRate);
            diffuserDelay[c][j] = line.limitDelay(sampleRate * stageSeconds[j] * spread[c]);
        }
    }
    reset();
}

void SpaceFx::reset()
{
    for (DelayLine& line : fdnLines)
        line.reset();
    for (int c = 0; c < 2; ++c)
    {
        preDelay[static_cast<std::size_t>(c)].reset();
        for (DelayLine& line : diffusers[static_cast<std::size_t>(c)])
            line.reset();
    }
    dampState.fill(0.0f);
    modPhase = 0.0f;
    size = sizeTarget;
}

void SpaceFx::update(const FxParams& p)
{
    // The lengths and gains depend on the time knob and the size alone: once the size has
    // come to rest they are those of the last update.
    if (!(p.k1 == networkK1 && size == networkSize))
    {
        networkK1 = p.k1;
        networkSize = size;
        sizeTarget = 2.1f * (p.k1 * p.k1) + 0.35f;
        const float decaySeconds = 0.35f * std::pow(60.0f, p.k1);
        const float decaySamples = decaySeconds * sampleRate;
        for (std::size_t i = 0; i < numLines; ++i)
        {
            curLen[i] = baseLen[i] * rateScale * size;
            // One pass through line i loses 60 dB per decay time.
            fdnGain[i] = std::pow(10.0f, -3.0f * curLen[i] / decaySamples);
        }
        dampCoef = onePoleCoef(11000.0f - 7500.0f * p.k1, sampleRate);
    }
    mix = p.amount;
    drift = p.k2;
}

float SpaceFx::diffuse(float x, int channel)
{
    const std::size_t c = static_cast<std::size_t>(channel);

    DelayLine& pre = preDelay[c];
    pre.write(x);
    float signal = readCubicBehind(pre, sampleRate * 0.012f * size);

    // Four all-passes in series, gain 0.6, read before write.
    for (std::size_t j = 0; j < numDiffusers; ++j)
    {
        DelayLine& line = diffusers[c][j];
        const float v = readCubic(line, static_cast<float>(line.writeIndex) - diffuserDelay[c][j]);
        const float y = v - 0.6f * signal;
        line.write(signal + 0.6f * y);
        signal = y;
    }
    return signal;
}

void SpaceFx::process(float& left, float& right)
{
    size = size + (sizeTarget - size) * 0.0005f; // about 2000 samples; lengths follow at the next update
    advancePhase(modPhase, modStep);

    const float dL = diffuse(left, 0);
    const float dR = diffuse(right, 1);

    // Lines 0, 2, 4, 6 are modulated, 0.26 cycles apart; depth 2 to 32 samples at 48 kHz.
    float turns[numLines / 2], sines[numLines / 2];
    for (int i = 0; i < numLines; i += 2)
        turns[i / 2] = 0.13f * static_cast<float>(i) + modPhase;
    math::sin2PiBlock(turns, sines, numLines / 2);
    float x[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        const std::size_t k = static_cast<std::size_t>(i);
        float delay = curLen[k];
        if (i % 2 == 0)
            delay += rateScale * (30.0f * drift + 2.0f) * sines[i / 2];
        const DelayLine& line = fdnLines[k];
        x[i] = readCubicBehind(line, delay);
    }

    // Householder mixing, per-line decay, damping on lines 0..3.
    float sum = 0.0f;
    for (int i = 0; i < numLines; ++i)
        sum += x[i];
    const float w = 0.25f * sum;
    float v[numLines];
    for (int i = 0; i < numLines; ++i)
        v[i] = (x[i] - w) * fdnGain[static_cast<std::size_t>(i)];
    for (std::size_t i = 0; i < dampState.size(); ++i)
    {
        v[i] = onePole(dampState[i], v[i], dampCoef);
    }

    for (int i = 0; i < numLines; ++i)
        fdnLines[static_cast<std::size_t>(i)].write(v[i] + 0.5f * (i % 2 == 0 ? dL : dR));

    left = left + (0.5f * (x[0] + x[2] + x[4] + x[6]) - left) * mix;
    right = right + (0.5f * (x[1] + x[3] + x[5] + x[7]) - right) * mix;
}

int SpaceFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    // Four lanes at a time; the lanes past n read real places and are never written.
    const int lanes = (n + 3) & ~3;
    alignas(16) float in[2][longestRun] {};
    std::copy(inLeft, inLeft + n, in[0]);
    std::copy(inRight, inRight + n, in[1]);

    alignas(16) float sizes[longestRun], phases[longestRun];
    float glided = size, phase = modPhase;
    for (int k = 0; k < lanes; ++k)
    {
        glided = glided + (sizeTarget - glided) * 0.0005f;
        sizes[k] = glided;
        advancePhase(phase, modStep);
        phases[k] = phase;
    }

    // The delays of the run: the pre-delay's follows the size, the even network lines' the
    // modulation; the odd lines' stay as update set them.
    alignas(16) float preDelays[longestRun];
    for (int k = 0; k < lanes; ++k)
        preDelays[k] = preDelay[0].limitDelay(sampleRate * 0.012f * sizes[k]);
    if (!preDelay[0].runMayRead(preDelays, lanes, n))
        return -1;
    for (std::size_t j = 0; j < numDiffusers; ++j)
        if (!diffusers[0][j].runMayRead(diffuserDelay[0][j], n) || !diffusers[1][j].runMayRead(diffuserDelay[1][j], n))
            return -1;
    const float depth = rateScale * (30.0f * drift + 2.0f);
    alignas(16) float lineDelays[numLines][longestRun];
    for (int i = 0; i < numLines; ++i)
    {
        const std::size_t l = static_cast<std::size_t>(i);
        float* delays = lineDelays[i];
        if (i % 2 == 0)
        {
            alignas(16) float turns[longestRun];
            for (int k = 0; k < lanes; ++k)
                turns[k] = 0.13f * static_cast<float>(i) + phases[k];
            math::sin2PiBlock(turns, delays, lanes);
            for (int k = 0; k < lanes; ++k)
                delays[k] = fdnLines[l].limitDelay(curLen[l] + depth * delays[k]);
            if (!fdnLines[l].runMayRead(delays, lanes, n))
                return -1;
        }
        else
        {
            const float delay = fdnLines[l].limitDelay(curLen[l]);
            if (!fdnLines[l].runMayRead(delay, n))
                return -1;
            std::fill(delays, delays + lanes, delay);
        }
    }

    alignas(16) float positions[longestRun];
    const auto behind = [&positions, lanes](const DelayLine& line, int ahead, const float* delays, float fixed)
    {
        for (int k = 0; k < lanes; ++k)
            positions[k] = static_cast<float>((line.writeIndex + ahead + k) & line.mask) - (delays ? delays[k] : fixed);
    };

    // Pre-delay and all-passes per channel, each stage's reads before its writes.
    alignas(16) float diffused[2][longestRun];
    alignas(16) float stageWrites[2][numDiffusers][longestRun];
    for (std::size_t c = 0; c < 2; ++c)
    {
        float* signal = diffused[c];
        behind(preDelay[c], 1, preDelays, 0.0f);
        readCubicBlock(preDelay[c], positions, signal, lanes);
        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            const DelayLine& line = diffusers[c][j];
            behind(line, 0, nullptr, diffuserDelay[c][j]);
            alignas(16) float v[longestRun];
            readCubicBlock(line, positions, v, lanes);
            float* written = stageWrites[c][j];
            for (int k = 0; k < lanes; ++k)
            {
                const float y = v[k] - 0.6f * signal[k];
                written[k] = signal[k] + 0.6f * y;
                signal[k] = y;
            }
        }
    }

    alignas(16) float x[numLines][longestRun];
    for (int i = 0; i < numLines; ++i)
    {
        const DelayLine& line = fdnLines[static_cast<std::size_t>(i)];
        behind(line, 0, lineDelays[i], 0.0f);
        readCubicBlock(line, positions, x[i], lanes);
    }

    // The outputs, and how many of them the run keeps: up to the first the guard must see.
    int ran = n;
    for (int k = 0; k < n; ++k)
    {
        const float left = in[0][k] + (0.5f * (x[0][k] + x[2][k] + x[4][k] + x[6][k]) - in[0][k]) * mix;
        const float right = in[1][k] + (0.5f * (x[1][k] + x[3][k] + x[5][k] + x[7][k]) - in[1][k]) * mix;
        outLeft[k] = left;
        outRight[k] = right;
        if (!withinGuard(left, right))
        {
            ran = k + 1;
            break;
        }
    }

    // Householder mixing, per-line decay, damping on lines 0..3, over the samples kept.
    alignas(16) float w[longestRun];
    for (int k = 0; k < lanes; ++k)
        w[k] = 0.0f;
    for (int i = 0; i < numLines; ++i)
        for (int k = 0; k < lanes; ++k)
            w[k] += x[i][k];
    for (int k = 0; k < lanes; ++k)
        w[k] = 0.25f * w[k];
    for (int i = 0; i < numLines; ++i)
    {
        const float gain = fdnGain[static_cast<std::size_t>(i)];
        for (int k = 0; k < lanes; ++k)
            x[i][k] = (x[i][k] - w[k]) * gain;
    }
    for (std::size_t i = 0; i < dampState.size(); ++i)
        for (int k = 0; k < ran; ++k)
            x[i][k] = onePole(dampState[i], x[i][k], dampCoef);
    for (int i = 0; i < numLines; ++i)
    {
        const float* d = diffused[i % 2];
        for (int k = 0; k < lanes; ++k)
            x[i][k] = x[i][k] + 0.5f * d[k];
        fdnLines[static_cast<std::size_t>(i)].writeBlock(x[i], ran);
    }
    for (std::size_t c = 0; c < 2; ++c)
    {
        preDelay[c].writeBlock(in[c], ran);
        for (std::size_t j = 0; j < numDiffusers; ++j)
            diffusers[c][j].writeBlock(stageWrites[c][j], ran);
    }
    size = sizes[ran - 1];
    modPhase = phases[ran - 1];
    return ran;
}

} // namespace ortl

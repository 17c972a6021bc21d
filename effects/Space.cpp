#include "effects/Space.h"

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
    float x[numLines];
    for (int i = 0; i < numLines; ++i)
    {
        const std::size_t k = static_cast<std::size_t>(i);
        float delay = curLen[k];
        if (i % 2 == 0)
            delay += rateScale * (30.0f * drift + 2.0f) * math::sin2Pi(0.13f * static_cast<float>(i) + modPhase);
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

} // namespace ortl

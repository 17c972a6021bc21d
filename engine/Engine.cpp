#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

Engine::Engine()
{
    modules.reserve(numModules);
    for (int m = 0; m < numModules; ++m)
        modules.push_back(std::make_unique<Module>(m));
}

void Engine::prepare(float newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    for (auto& module : modules)
        module->prepare(sampleRate);
    capture.prepare(sampleRate);
    const auto size = static_cast<std::size_t>(std::max(maxBlockSize, 1));
    dryL.assign(size, 0.0f);
    dryR.assign(size, 0.0f);
    mixSmoothed = -1.0f;
    outSmoothed = -1.0f;
    calSmoothed = -1.0f;
}

float Engine::softClip(float x)
{
    const float magnitude = std::fabs(x);
    if (magnitude < 1.2f)
        return x;
    const float bent = 1.2f + 0.8f * std::tanh((magnitude - 1.2f) / 0.8f);
    return x < 0.0f ? -bent : bent;
}

void Engine::process(float* left, float* right, int numSamples, const EngineParams& p)
{
    if (numSamples < 1)
        return;
    const int n = numSamples;
    const auto count = static_cast<std::size_t>(n);

    // Only a block longer than announced in prepare grows the dry copies.
    if (count > dryL.size())
    {
        dryL.resize(count);
        dryR.resize(count);
    }
    std::copy(left, left + n, dryL.begin());
    std::copy(right, right + n, dryR.begin());

    const float calTarget = std::pow(10.0f, calDb[static_cast<std::size_t>(std::clamp(p.calibration, 0, 3))] * 0.05f);
    const float mixTarget = std::clamp(p.mix, 0.0f, 1.0f);
    const float outTarget = std::pow(10.0f, p.outputDb * 0.05f);

    const bool fresh = mixSmoothed < 0.0f;
    const float calStart = fresh ? calTarget : calSmoothed;
    const float mixStart = fresh ? mixTarget : mixSmoothed;
    const float outStart = fresh ? outTarget : outSmoothed;

    // 30 ms block smoothing, whatever the block size.
    const float a = std::min(static_cast<float>(n) / (sampleRate * 0.03f), 1.0f);
    const float calEnd = calStart + (calTarget - calStart) * a;
    const float mixEnd = mixStart + (mixTarget - mixStart) * a;
    const float outEnd = outStart + (outTarget - outStart) * a;
    calSmoothed = calEnd;
    mixSmoothed = mixEnd;
    outSmoothed = outEnd;

    const float invN = 1.0f / static_cast<float>(n);
    const float calDelta = calEnd - calStart;
    // Calibration gain of sample i, ramped linearly across the block.
    const auto calibrationAt = [calStart, calDelta, invN](int i)
    { return calStart + calDelta * (static_cast<float>(i) * invN); };

    for (int i = 0; i < n; ++i)
    {
        const float g = calibrationAt(i);
        left[i] *= g;
        right[i] *= g;
    }

    if (p.capturePre)
        capture.process(left, right, n, p.captureLevel);

    // What all four modules share; each module adds its own smoothed knobs.
    FxParams shared;
    shared.bpm = p.bpm;
    shared.sync = p.sync;
    shared.filterMode = p.filterMode;

    for (int s = 0; s < numModules; ++s)
    {
        const int m = std::clamp(p.order[static_cast<std::size_t>(s)], 0, numModules - 1);
        modules[static_cast<std::size_t>(m)]->process(left, right, n, p.modules[static_cast<std::size_t>(m)], shared);
    }

    // Clip in the calibrated domain, then remove exactly the gain applied above.
    for (int i = 0; i < n; ++i)
    {
        const float inv = 1.0f / calibrationAt(i);
        left[i] = softClip(left[i]) * inv;
        right[i] = softClip(right[i]) * inv;
    }

    if (!p.capturePre)
        capture.process(left, right, n, p.captureLevel);

    const float mixDelta = mixEnd - mixStart;
    const float outDelta = outEnd - outStart;
    for (int i = 0; i < n; ++i)
    {
        const float t = static_cast<float>(i) * invN;
        const float mixNow = mixStart + mixDelta * t;
        const float outNow = outStart + outDelta * t;
        // Equal-power crossfade against the untouched input.
        const float theta = mixNow * 1.5707964f;
        const float wet = std::sin(theta), dry = std::cos(theta);
        left[i] = (left[i] * wet + dryL[static_cast<std::size_t>(i)] * dry) * outNow;
        right[i] = (right[i] * wet + dryR[static_cast<std::size_t>(i)] * dry) * outNow;
    }
}

} // namespace ortl

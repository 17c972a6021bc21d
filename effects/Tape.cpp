#include "effects/Tape.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

// ---------------------------------------------------------------- CassetteCore

namespace
{
// Linear hiss gain for a wear 0..1: -84 dB fresh to -58 dB fully worn.
float hissGainFor(float wear)
{
    return std::pow(10.0f, (26.0f * wear - 84.0f) * 0.05f);
}

// A one-pole step written per sample at 48 kHz, for the rate fs: the same time constant.
float perSampleAt(double coef48k, float fs)
{
    return static_cast<float>(1.0 - std::pow(1.0 - coef48k, 48000.0 / fs));
}

// A sag's dive grows the delay by at most 0.5 s per second, so the sag line never plays slower
// than half speed (an octave down) and never backwards; the limit opens over 5 ms from the start
// of each sag, so the pitch bends down instead of stepping.
constexpr float sagDiveLimit = 0.5f;  // seconds of delay per second
constexpr float sagDiveOpen = 0.005f; // seconds
} // namespace

CassetteCore::CassetteCore()
    : hissGain(hissGainFor(wear))
{
    for (DelayLine& line : lines)
        line.prepare(0.05f, sampleRate);
}

void CassetteCore::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    for (DelayLine& line : lines)
        line.prepare(0.05f, sampleRate);
    envAttack = timeCoef(10.0f, sampleRate);
    envRelease = timeCoef(200.0f, sampleRate);
    hissCoef = onePoleCoef(7000.0f, sampleRate);
    wowStep = 0.55f / sampleRate;
    flutterStep = 7.8f / sampleRate;
    wowWalkStep = 0.9f / sampleRate;
    dropoutStep = 1.7f / sampleRate;
    clearStates();
}

void CassetteCore::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    clearStates();
}

void CassetteCore::clearStates()
{
    for (int c = 0; c < 2; ++c)
        lpState[c] = hpState[c] = hissState[c] = 0.0f;
    env = 0.0f;
}

void CassetteCore::setWear(float w)
{
    wear = w;
    // fresh tape 30 Hz..16 kHz, fully worn 90 Hz..5 kHz
    lpCoef = onePoleCoef(16000.0f - 11000.0f * w, sampleRate);
    hpCoef = onePoleCoef(30.0f + 60.0f * w, sampleRate);
    hissGain = hissGainFor(w);
}

inline float CassetteCore::tapeChannel(float shaped, int channel)
{
    float& lp = lpState[channel];
    float& hp = hpState[channel];
    const float w = wear;
    const float saturated = (1.0f + 0.25f * w) * shaped / (1.0f + 3.0f * w);
    onePole(lp, saturated, lpCoef);
    onePole(hp, lp, hpCoef);
    onePole(hissState[channel], hissRng.bipolar(), hissCoef);
    return lp - hp;
}

void CassetteCore::process(float& left, float& right)
{
    const float fs = sampleRate;
    const float w = wear;

    advancePhase(wowPhase, wowStep);
    advancePhase(flutterPhase, flutterStep);
    wowWalk.advance(wowWalkStep);

    const float level = std::max(std::fabs(left), std::fabs(right));
    riseFall(env, level, envAttack, envRelease);

    float dropout = 1.0f;
    if (w > 0.6f)
    {
        dropoutWalk.advance(dropoutStep);
        const float depth = dropoutWalk.valueFast();
        if (depth > 0.75f)
            dropout = 1.0f - 3.0f * (depth - 0.75f) * (w - 0.6f);
    }

    // seconds: 4 ms plus wow, drift and flutter scaled by the wear
    const float delay = 0.004f + w * (0.0009f * math::sin2PiFast(wowPhase) + 0.0008f * wowWalk.valueFast() +
                                      0.00008f * math::sin2PiFast(flutterPhase));
    const float delaySamples = delay * fs;
    const float driveCut = 1.0f / (2.0f * w * env + 1.0f); // louder tape saturates less

    // The tape played back, driven into the saturation (both channels' tanh at once).
    const float drive = 1.0f + 3.0f * w;
    lines[0].write(left);
    lines[1].write(right);
    float shapedL = readCubicBehind(lines[0], delaySamples) * drive * driveCut;
    float shapedR = readCubicBehind(lines[1], delaySamples) * drive * driveCut;
    math::tanhFastPair(shapedL, shapedR);
    const float tapeL = tapeChannel(shapedL, 0);
    const float tapeR = tapeChannel(shapedR, 1);
    left = hissGain * hissState[0] + tapeL * dropout;
    right = hissGain * hissState[1] + tapeR * dropout;
}

// ---------------------------------------------------------------- CassetteFx

void CassetteFx::prepare(float sampleRate)
{
    core.prepare(sampleRate);
}

void CassetteFx::reset()
{
    core.reset();
}

void CassetteFx::update(const FxParams& params)
{
    core.setWear(params.amount);
}

void CassetteFx::process(float& left, float& right)
{
    core.process(left, right);
}

// ---------------------------------------------------------------- BrokenFx

BrokenFx::BrokenFx()
{
    lineL2.prepare(0.12f, sampleRate);
    lineR2.prepare(0.12f, sampleRate);
}

void BrokenFx::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    core.prepare(sampleRate);
    lineL2.prepare(0.12f, sampleRate);
    lineR2.prepare(0.12f, sampleRate);
    sagDecay = std::exp(-1.0f / (0.18f * sampleRate));
    diveCoef = perSampleAt(0.004, sampleRate);
    recoverCoef = perSampleAt(0.0006, sampleRate);
    diveLimitMax = sagDiveLimit / sampleRate;
    diveLimitStep = diveLimitMax / (sagDiveOpen * sampleRate);
    reset();
}

void BrokenFx::reset()
{
    core.reset();
    lineL2.reset();
    lineR2.reset();
    sagDepth = 0.0f;
    sagEnv = 0.0f;
    sagCountdown = 1.0f;
    diveLimit = 0.0f;
}

void BrokenFx::update(const FxParams& params)
{
    amount = params.amount;
    core.setWear(0.55f + 0.45f * amount); // always at least half worn
}

void BrokenFx::process(float& left, float& right)
{
    const float fs = sampleRate;
    const float a = amount;

    float envStart = sagEnv;
    sagCountdown -= 1.0f / fs;
    if (sagCountdown <= 0.0f)
    {
        // next sag in 0.45..2.85 s at amount 0, 0.45..1.25 s at amount 1
        sagCountdown = (2.4f - 1.6f * a) * sagRng.unipolar() + 0.45f;
        envStart = 1.0f;
        diveLimit = 0.0f;
    }
    sagEnv = sagDecay * envStart;

    // fast dive, limited in speed, and a slow recovery
    const float target = sagEnv * (0.006f + 0.03f * a);
    if (target > sagDepth)
    {
        diveLimit = std::min(diveLimit + diveLimitStep, diveLimitMax);
        sagDepth += std::min((target - sagDepth) * diveCoef, diveLimit);
    }
    else
        sagDepth += (target - sagDepth) * recoverCoef;

    wobbleWalk.advance(5.0f / fs);
    flutterWalk.advance(6.0f / fs);

    core.process(left, right);

    lineL2.write(left);
    lineR2.write(right);
    const float delaySamples = (sagDepth + 0.003f + 0.0007f * a * wobbleWalk.valueFast()) * fs;
    const float gain = 1.0f - 0.45f * a * std::fabs(flutterWalk.valueFast());
    left = readCubicBehind(lineL2, delaySamples) * gain;
    right = readCubicBehind(lineR2, delaySamples) * gain;
}

} // namespace ortl

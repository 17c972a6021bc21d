#include "effects/Character.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

// ---- Drive ---------------------------------------------------------------

void DriveFx::prepare(float fs)
{
    sampleRate = fs;
    dc[0].prepare(fs);
    dc[1].prepare(fs);
    lpCoef = onePoleCoef(9000.0f, fs);
    reset();
}

void DriveFx::reset()
{
    lowShelf.reset();
    highShelf.reset();
    lpState[0] = lpState[1] = 0.0f;
    dc[0].reset();
    dc[1].reset();
}

void DriveFx::update(const FxParams& p)
{
    designTilt(lowShelf, highShelf, (p.k1 - 0.5f) * 18.0f, 750.0f, sampleRate);
    const float inGain = dbToGain((p.k2 - 0.5f) * 24.0f);
    drive = dbToGain(34.0f * p.amount) * inGain;
    bias = 0.2f * p.amount + 0.12f;
    biasLevel = math::tanh(bias); // the shaper's own tanh, so that silence stays silent
    makeup = 1.0f / (0.55f * std::pow(drive, 0.7f) + 0.45f);
    lpCoef = onePoleCoef(11000.0f - 5000.0f * p.amount, sampleRate);
}

inline float DriveFx::processChannel(float x, int ch)
{
    const float shelved = highShelf.process(lowShelf.process(x, ch), ch);
    float s = math::tanh(shelved * drive + bias) - biasLevel;
    s = s * (1.0f - 0.08f * s);
    const float y = dc[ch].process(s);
    return onePole(lpState[ch], y, lpCoef) * makeup * 1.15f;
}

void DriveFx::process(float& left, float& right)
{
    left = processChannel(left, 0);
    right = processChannel(right, 1);
}

// ---- Sweeten -------------------------------------------------------------

void SweetenFx::prepare(float fs)
{
    sampleRate = fs;
    attackCoef = timeCoef(8.0f, fs);
    releaseCoef = timeCoef(140.0f, fs);
    reset();
}

void SweetenFx::reset()
{
    lowShelf.reset();
    presence.reset();
    highShelf.reset();
    env = 0.0f;
}

void SweetenFx::update(const FxParams& p)
{
    designLowShelf(lowShelf, 3.0f * p.amount + 1.0f, std::min(0.45f * sampleRate, 110.0f), sampleRate);
    designPeak(presence, 1.5f * p.amount, std::min(0.45f * sampleRate, 2600.0f), 0.7f, sampleRate);
    designHighShelf(highShelf, (p.k1 - 0.5f) * 12.0f, std::min(0.45f * sampleRate, 6000.0f), sampleRate);
    inGain = dbToGain((p.k2 - 0.5f) * 18.0f);
    threshold = dbToGain(-20.0f * p.amount - 8.0f);
    ratio = 2.5f * p.amount + 1.5f;
    gainSlope = 1.0f / ratio - 1.0f;
    makeup = dbToGain(6.0f * p.amount);
    satMix = 0.6f * p.amount + 0.3f;
}

inline float SweetenFx::processChannel(float x, int ch, float gain)
{
    const float y = highShelf.process(presence.process(lowShelf.process(x, ch), ch), ch) * gain * makeup;
    return ((std::tanh(1.4f * y) / 1.4f - y) * satMix + y) / inGain;
}

void SweetenFx::process(float& left, float& right)
{
    left *= inGain;
    right *= inGain;
    riseFall(env, std::max(std::fabs(left), std::fabs(right)), attackCoef, releaseCoef);
    const float g = env > threshold ? std::pow(env / threshold, gainSlope) : 1.0f;
    left = processChannel(left, 0, g);
    right = processChannel(right, 1, g);
}

// ---- Fuzz ----------------------------------------------------------------

void FuzzFx::prepare(float fs)
{
    sampleRate = fs;
    dc[0].prepare(fs);
    dc[1].prepare(fs);
    reset();
}

void FuzzFx::reset()
{
    hpState[0] = hpState[1] = 0.0f;
    lpState[0] = lpState[1] = 0.0f;
    dc[0].reset();
    dc[1].reset();
}

void FuzzFx::update(const FxParams& p)
{
    hpCoef = onePoleCoef(60.0f + 700.0f * p.k1, sampleRate);
    lpCoef = onePoleCoef(2200.0f + 5500.0f * p.k1, sampleRate);
    drive = dbToGain(32.0f * p.amount + 18.0f) * dbToGain((p.k2 - 0.5f) * 24.0f);
    bias = 0.9f * (p.k1 - 0.5f);
    biasLevel = std::tanh(bias);
    gate = p.k1 > 0.75f ? (p.k1 - 0.75f) * 0.25f : 0.0f;
}

inline float FuzzFx::processChannel(float x, int ch)
{
    const float h = (x - onePole(hpState[ch], x, hpCoef)) * drive;
    float s = std::clamp(1.6f * (std::tanh(bias + h) - biasLevel), -1.0f, 1.0f);
    if (gate > 0.0f && gate * 40.0f > std::fabs(h))
        s *= 0.35f;
    const float y = dc[ch].process(s);
    return onePole(lpState[ch], y, lpCoef) * 0.16f;
}

void FuzzFx::process(float& left, float& right)
{
    left = processChannel(left, 0);
    right = processChannel(right, 1);
}

// ---- Howl ----------------------------------------------------------------

void HowlFx::prepare(float fs)
{
    sampleRate = fs;
    dc[0].prepare(fs);
    dc[1].prepare(fs);
    reset();
}

void HowlFx::reset()
{
    svf.reset();
    dc[0].reset();
    dc[1].reset();
    sweepEnv = 0.0f;
    gateEnv = 0.0f;
}

void HowlFx::update(const FxParams& p)
{
    tilt = p.k1;
    sweepAttack = timeCoef(2.0f, sampleRate);
    sweepRelease = timeCoef(450.0f - 400.0f * p.k1, sampleRate);
    gateAttack = timeCoef(1.0f, sampleRate);
    gateRelease = timeCoef(600.0f - 560.0f * p.k1, sampleRate);
    drive = dbToGain(26.0f * p.amount + 12.0f) * dbToGain((p.k2 - 0.5f) * 24.0f);
    resonance = 12.0f * p.amount + 3.0f;
    sweepOct = 3.0f * p.amount + 3.0f;
    damping = 1.0f / std::max(resonance, 0.05f);
}

inline float HowlFx::processChannel(float x, int ch, float gateGain)
{
    svf.process(math::tanh(x * drive), ch);
    const float y = math::tanh(1.6f * svf.bp + 0.5f * svf.lp);
    return dc[ch].process(y) * (1.0f + tilt * gateGain) * 0.17f;
}

void HowlFx::process(float& left, float& right)
{
    const float m = std::fabs(0.5f * (left + right));
    riseFall(gateEnv, m, gateAttack, gateRelease);
    riseFall(sweepEnv, m, sweepAttack, sweepRelease);

    const float sweep = std::min(6.0f * sweepEnv, 1.0f); // 0..1 of the sweep's octaves
    svf.tune(baseFreq * math::exp2(sweep * sweepOct), damping, sampleRate);
    const float gateGain = 10.0f * gateEnv < 1.0f ? 10.0f * gateEnv - 1.0f : 0.0f;
    left = processChannel(left, 0, gateGain);
    right = processChannel(right, 1, gateGain);
}

// ---- Swell ---------------------------------------------------------------

void SwellFx::prepare(float fs)
{
    sampleRate = fs;
    attackCoef = timeCoef(1.0f, fs);
    releaseCoef = timeCoef(60.0f, fs);
    reset();
}

void SwellFx::reset()
{
    lowShelf.reset();
    highShelf.reset();
    env = 0.0f;
    swellGain = 1.0f;
    armed = true;
}

void SwellFx::update(const FxParams& p)
{
    designTilt(lowShelf, highShelf, (p.k1 - 0.5f) * 14.0f, 900.0f, sampleRate);
    threshold = dbToGain(-34.0f * p.k2 - 28.0f);
    const float swellMs = 40.0f * std::pow(60.0f, p.amount); // 40 ms to 2.4 s
    riseCoef = timeCoef(0.35f * swellMs, sampleRate);
    fallCoef = timeCoef(0.35f * (1.5f * swellMs + 80.0f), sampleRate);
}

void SwellFx::process(float& left, float& right)
{
    riseFall(env, std::max(std::fabs(left), std::fabs(right)), attackCoef, releaseCoef);
    if (armed && env > 2.0f * threshold)
    {
        swellGain = 0.0f;
        armed = false;
    }
    if (env < threshold)
        armed = true;
    const float target = env > threshold ? 1.0f : 0.0f;
    riseFall(swellGain, target, riseCoef, fallCoef);

    left = highShelf.process(lowShelf.process(left, 0), 0) * swellGain;
    right = highShelf.process(lowShelf.process(right, 1), 1) * swellGain;
}

} // namespace ortl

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

namespace
{
// The tape's delay in seconds, 4 ms plus wow, drift and flutter scaled by the wear w, from the
// wow's and the flutter's sines and the drift walk's value.
float tapeDelay(float w, float wowSine, float drift, float flutterSine)
{
    return 0.004f + w * (0.0009f * wowSine + 0.0008f * drift + 0.00008f * flutterSine);
}

// The drop-out gain for the dropout walk's value at a wear above 0.6.
float dropoutGain(float depth, float w)
{
    return depth > 0.75f ? 1.0f - 3.0f * (depth - 0.75f) * (w - 0.6f) : 1.0f;
}
} // namespace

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
        dropout = dropoutGain(dropoutWalk.valueFast(), w);
    }

    const float delay = tapeDelay(w, math::sin2PiFast(wowPhase), wowWalk.valueFast(), math::sin2PiFast(flutterPhase));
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

CassetteCore::Saved CassetteCore::save() const
{
    return { { lpState[0], lpState[1] },
             { hpState[0], hpState[1] },
             { hissState[0], hissState[1] },
             env,
             wowPhase,
             flutterPhase,
             wowWalk,
             dropoutWalk,
             hissRng };
}

void CassetteCore::restore(const Saved& saved)
{
    for (int c = 0; c < 2; ++c)
    {
        lpState[c] = saved.lpState[c];
        hpState[c] = saved.hpState[c];
        hissState[c] = saved.hissState[c];
    }
    env = saved.env;
    wowPhase = saved.wowPhase;
    flutterPhase = saved.flutterPhase;
    wowWalk = saved.wowWalk;
    dropoutWalk = saved.dropoutWalk;
    hissRng = saved.hissRng;
}

bool CassetteCore::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    constexpr int longest = controlInterval; // FxRuns' longest run
    const int lanes = (n + 3) & ~3;          // four at a time; the lanes past n repeat the last sample
    const float fs = sampleRate;
    const float w = wear;
    const bool dropping = w > 0.6f;
    const Saved start = save();

    // The modulators and the level follower, sample by sample.
    alignas(16) float wowSine[longest], flutterSine[longest], driveCut[longest];
    WalkRun<longest> drift, depth;
    for (int k = 0; k < lanes; ++k)
    {
        if (k < n)
        {
            advancePhase(wowPhase, wowStep);
            advancePhase(flutterPhase, flutterStep);
            wowWalk.advance(wowWalkStep);
            riseFall(env, std::max(std::fabs(inLeft[k]), std::fabs(inRight[k])), envAttack, envRelease);
            if (dropping)
                dropoutWalk.advance(dropoutStep);
        }
        wowSine[k] = wowPhase;
        flutterSine[k] = flutterPhase;
        drift.note(k, wowWalk);
        depth.note(k, dropoutWalk);
        driveCut[k] = 1.0f / (2.0f * w * env + 1.0f);
    }
    math::sin2PiFastBlock(wowSine, lanes);
    math::sin2PiFastBlock(flutterSine, lanes);
    drift.takeCosines(lanes);
    if (dropping)
        depth.takeCosines(lanes);

    // Both lines read behind their writes (each sample's written before its read), at once: the
    // two are written together, so they share their write index and their read positions.
    alignas(16) float delays[longest], positions[longest], played[2][longest];
    for (int k = 0; k < lanes; ++k)
    {
        const float wander = drift.at(k);
        delays[k] = lines[0].limitDelay(tapeDelay(w, wowSine[k], wander, flutterSine[k]) * fs);
        positions[k] = static_cast<float>((lines[0].writeIndex + k + 1) & lines[0].mask) - delays[k];
    }
    if (!lines[0].runMayRead(delays, lanes, n))
    {
        restore(start);
        return false;
    }
    const float drive = 1.0f + 3.0f * w;
    for (int c = 0; c < 2; ++c)
    {
        readCubicBlock(lines[c], positions, played[c], lanes);
        for (int k = 0; k < lanes; ++k)
            played[c][k] = played[c][k] * drive * driveCut[k];
        math::tanhFastBlock(played[c], lanes);
    }

    // The filters and the hiss, sample by sample.
    for (int k = 0; k < n; ++k)
    {
        const float dropout = dropping ? dropoutGain(depth.at(k), w) : 1.0f;
        const float tapeL = tapeChannel(played[0][k], 0);
        const float tapeR = tapeChannel(played[1][k], 1);
        outLeft[k] = hissGain * hissState[0] + tapeL * dropout;
        outRight[k] = hissGain * hissState[1] + tapeR * dropout;
    }
    return true;
}

void CassetteCore::writeRun(const float* inLeft, const float* inRight, int n)
{
    lines[0].writeBlock(inLeft, n);
    lines[1].writeBlock(inRight, n);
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

int CassetteFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    const CassetteCore::Saved start = core.save();
    float tapeL[longestRun], tapeR[longestRun];
    if (!core.processRun(inLeft, inRight, tapeL, tapeR, n))
        return -1;
    for (int k = 0; k < n; ++k)
        if (!withinGuard(tapeL[k], tapeR[k]))
        {
            // Sample by sample up to that output, as the guard must see it.
            core.restore(start);
            return processEach(*this, inLeft, inRight, outLeft, outRight, k + 1);
        }
    core.writeRun(inLeft, inRight, n);
    std::copy(tapeL, tapeL + n, outLeft);
    std::copy(tapeR, tapeR + n, outRight);
    return n;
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

void BrokenFx::stepSag()
{
    const float a = amount;
    float envStart = sagEnv;
    sagCountdown -= 1.0f / sampleRate;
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
}

namespace
{
// The sag line's delay in seconds and the flutter's gain, from the wobble and flutter walks' values.
float sagLineDelay(float sagDepth, float a, float wobble)
{
    return sagDepth + 0.003f + 0.0007f * a * wobble;
}
float flutterGain(float a, float flutter)
{
    return 1.0f - 0.45f * a * std::fabs(flutter);
}
} // namespace

void BrokenFx::process(float& left, float& right)
{
    const float fs = sampleRate;
    const float a = amount;

    stepSag();
    wobbleWalk.advance(5.0f / fs);
    flutterWalk.advance(6.0f / fs);

    core.process(left, right);

    lineL2.write(left);
    lineR2.write(right);
    const float delaySamples = sagLineDelay(sagDepth, a, wobbleWalk.valueFast()) * fs;
    const float gain = flutterGain(a, flutterWalk.valueFast());
    left = readCubicBehind(lineL2, delaySamples) * gain;
    right = readCubicBehind(lineR2, delaySamples) * gain;
}

int BrokenFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    const int lanes = (n + 3) & ~3; // four at a time; the lanes past n repeat the last sample
    const float fs = sampleRate;
    const float a = amount;
    const Saved start { sagRng, flutterWalk, wobbleWalk, sagDepth, sagEnv, sagCountdown, diveLimit };
    const CassetteCore::Saved tapeStart = core.save();
    const auto goBack = [&]
    {
        core.restore(tapeStart);
        sagRng = start.sagRng;
        flutterWalk = start.flutterWalk;
        wobbleWalk = start.wobbleWalk;
        sagDepth = start.sagDepth;
        sagEnv = start.sagEnv;
        sagCountdown = start.sagCountdown;
        diveLimit = start.diveLimit;
    };

    // The sags and the two walks, sample by sample.
    alignas(16) float depths[longestRun];
    WalkRun<longestRun> wobble, flutter;
    for (int k = 0; k < lanes; ++k)
    {
        if (k < n)
        {
            stepSag();
            wobbleWalk.advance(5.0f / fs);
            flutterWalk.advance(6.0f / fs);
        }
        depths[k] = sagDepth;
        wobble.note(k, wobbleWalk);
        flutter.note(k, flutterWalk);
    }
    wobble.takeCosines(lanes);
    flutter.takeCosines(lanes);

    alignas(16) float tape[2][longestRun];
    if (!core.processRun(inLeft, inRight, tape[0], tape[1], n))
    {
        goBack();
        return -1;
    }

    // The sag lines read behind their writes (each sample's written before its read), at once,
    // at the same positions (the two are written together).
    alignas(16) float delays[longestRun], positions[longestRun], played[2][longestRun];
    for (int k = 0; k < lanes; ++k)
    {
        const float wander = wobble.at(k);
        delays[k] = lineL2.limitDelay(sagLineDelay(depths[k], a, wander) * fs);
        positions[k] = static_cast<float>((lineL2.writeIndex + k + 1) & lineL2.mask) - delays[k];
    }
    if (!lineL2.runMayRead(delays, lanes, n))
    {
        goBack();
        return -1;
    }
    readCubicBlock(lineL2, positions, played[0], lanes);
    readCubicBlock(lineR2, positions, played[1], lanes);
    for (int k = 0; k < n; ++k)
    {
        const float gain = flutterGain(a, flutter.at(k));
        played[0][k] = played[0][k] * gain;
        played[1][k] = played[1][k] * gain;
        if (!withinGuard(played[0][k], played[1][k]))
        {
            // Sample by sample up to that output, as the guard must see it.
            goBack();
            return processEach(*this, inLeft, inRight, outLeft, outRight, k + 1);
        }
    }

    // The lines' writes last: the outputs may take the inputs' place.
    core.writeRun(inLeft, inRight, n);
    lineL2.writeBlock(tape[0], n);
    lineR2.writeBlock(tape[1], n);
    std::copy(played[0], played[0] + n, outLeft);
    std::copy(played[1], played[1] + n, outRight);
    return n;
}

} // namespace ortl

#include "effects/Movement.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

float modulationRateHz(float k1, bool sync, double bpm)
{
    if (sync && bpm > 0.0)
        return syncHz(k1, bpm);
    return 0.1f * std::pow(120.0f, k1);
}

float pitchSemitones(float k1)
{
    const float st = (k1 - 0.5f) * 24.0f;
    const float r = roundHalfAway(st);
    return std::fabs(st - r) < 0.2f ? r : st;
}

namespace
{
constexpr float glideOnset = 0.005f; // seconds, time constant of each of the Doubler's two glide-onset poles
} // namespace

// ---------------------------------------------------------------- Doubler

void DoublerFx::prepare(float fs)
{
    dropPlan(); // the motion as far as it played, at the old rate
    sampleRate = fs;
    for (DelayLine& line : lines)
        line.prepare(0.2f, fs);
    glideDecay = std::exp(-1.0f / (0.12f * fs));
    onsetCoef = 1.0f - std::exp(-1.0f / (glideOnset * fs));
    walkStepL = 0.35f / fs;
    walkStepR = 0.29f / fs;
    reset();
}

void DoublerFx::reset()
{
    dropPlan();
    for (DelayLine& line : lines)
        line.reset();
    glideEnv = 0.0f;
    glideRise = 0.0f;
    glide = 0.0f;
}

void DoublerFx::update(const FxParams& params)
{
    dropPlan(); // the delays and the glide's drift may move
    baseDelay = doublerDelaySeconds(params.k1);
    mix = params.amount;
    dryGain = 1.0f - 0.25f * mix;
    drift = params.k2;
}

void DoublerFx::stepGlide()
{
    // About 2.5·drift glides per second, each in a random direction.
    if (drift > 0.01f)
    {
        const float u = glideRng.unipolar();
        if (2.5f * drift / sampleRate > u)
        {
            glideEnv = 1.0f;
            glideSign = glideRng.bipolar() > 0.0f ? 1.0f : -1.0f;
        }
    }
    glideEnv = glideEnv * glideDecay;

    // The offset bends in through two 5 ms poles instead of jumping: a critically damped rise
    // moves the read by at most 0.012·drift/(e·5 ms), 0.88·drift samples per sample, even when a
    // glide turns round at its top, so the copy never plays backwards.
    const float target = drift * glideEnv * glideSign * 0.006f;
    glideRise += (target - glideRise) * onsetCoef;
    glide += (glideRise - glide) * onsetCoef;
}

void DoublerFx::stepMotion()
{
    stepGlide();
    walkL.advance(walkStepL);
    walkR.advance(walkStepR);
}

// The two copies' read delays in samples: the right copy sits 1.31 times further back, a glide
// (seconds) pulls the two apart, and each wander (-1..1) moves its copy by up to 1.2 ms.
inline void DoublerFx::copyDelays(float wanderL, float wanderR, float glideSeconds, float& left, float& right) const
{
    const float mL = wanderL * 0.0012f;
    const float mR = wanderR * 0.0012f;
    left = lines[0].limitDelay((mL + baseDelay + glideSeconds) * sampleRate);
    right = lines[1].limitDelay((1.31f * baseDelay + mR - glideSeconds) * sampleRate);
}

void DoublerFx::makePlan()
{
    plan.walkL = walkL;
    plan.walkR = walkR;
    plan.glideRng = glideRng;
    plan.glideEnv = glideEnv;
    plan.glideSign = glideSign;
    plan.glideRise = glideRise;
    plan.glide = glide;

    alignas(16) float glides[longestRun];
    WalkRun<longestRun> wanderL, wanderR;
    for (int k = 0; k < longestRun; ++k)
    {
        stepMotion();
        glides[k] = glide;
        wanderL.note(k, walkL);
        wanderR.note(k, walkR);
    }
    wanderL.takeCosines(longestRun);
    wanderR.takeCosines(longestRun);
    for (int k = 0; k < longestRun; ++k)
        copyDelays(wanderL.at(k), wanderR.at(k), glides[k], plan.delays[0][k], plan.delays[1][k]);
    plan.length = longestRun;
    plan.used = 0;
}

void DoublerFx::dropPlan()
{
    if (plan.used < plan.length)
    {
        walkL = plan.walkL;
        walkR = plan.walkR;
        glideRng = plan.glideRng;
        glideEnv = plan.glideEnv;
        glideSign = plan.glideSign;
        glideRise = plan.glideRise;
        glide = plan.glide;
        for (int k = 0; k < plan.used; ++k)
            stepMotion();
    }
    plan.length = 0;
    plan.used = 0;
}

void DoublerFx::process(float& left, float& right)
{
    if (plan.used == plan.length)
        makePlan();
    const int at = plan.used++;

    lines[0].write(left);
    lines[1].write(right);

    const float yL = readCubic(lines[0], static_cast<float>(lines[0].writeIndex) - plan.delays[0][at]);
    const float yR = readCubic(lines[1], static_cast<float>(lines[1].writeIndex) - plan.delays[1][at]);

    left = left * dryGain + yL * mix * 0.9f;
    right = right * dryGain + yR * mix * 0.9f;
}

int DoublerFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    dropPlan();                     // a run steps the glide and the walks itself
    const int lanes = (n + 3) & ~3; // four at a time; the lanes past n repeat the last sample
    const SmoothRandom walkLAtStart = walkL, walkRAtStart = walkR;
    const XorShift32 rngAtStart = glideRng;
    const float envAtStart = glideEnv, signAtStart = glideSign, riseAtStart = glideRise, glideAtStart = glide;
    const auto goBack = [&]
    {
        walkL = walkLAtStart;
        walkR = walkRAtStart;
        glideRng = rngAtStart;
        glideEnv = envAtStart;
        glideSign = signAtStart;
        glideRise = riseAtStart;
        glide = glideAtStart;
    };

    // The glides and the walks, sample by sample; the walks' cosines four at a time.
    alignas(16) float glides[longestRun];
    WalkRun<longestRun> wanderL, wanderR;
    for (int k = 0; k < lanes; ++k)
    {
        if (k < n)
            stepMotion();
        glides[k] = glide;
        wanderL.note(k, walkL);
        wanderR.note(k, walkR);
    }
    wanderL.takeCosines(lanes);
    wanderR.takeCosines(lanes);

    // Both lines read behind their writes (each sample's written before its read), at once; the
    // two are written together and share their write index.
    alignas(16) float delays[2][longestRun], positions[2][longestRun], copies[2][longestRun];
    const int written = lines[0].writeIndex, mask = lines[0].mask;
    for (int k = 0; k < lanes; ++k)
    {
        copyDelays(wanderL.at(k), wanderR.at(k), glides[k], delays[0][k], delays[1][k]);
        const float at = static_cast<float>((written + k + 1) & mask);
        positions[0][k] = at - delays[0][k];
        positions[1][k] = at - delays[1][k];
    }
    if (!lines[0].runMayRead(delays[0], lanes, n) || !lines[1].runMayRead(delays[1], lanes, n))
    {
        goBack();
        return -1;
    }
    readCubicBlock(lines[0], positions[0], copies[0], lanes);
    readCubicBlock(lines[1], positions[1], copies[1], lanes);

    alignas(16) float mixed[2][longestRun];
    for (int k = 0; k < n; ++k)
    {
        mixed[0][k] = inLeft[k] * dryGain + copies[0][k] * mix * 0.9f;
        mixed[1][k] = inRight[k] * dryGain + copies[1][k] * mix * 0.9f;
        if (!withinGuard(mixed[0][k], mixed[1][k]))
        {
            // Sample by sample up to that output, as the guard must see it.
            goBack();
            return processEach(*this, inLeft, inRight, outLeft, outRight, k + 1);
        }
    }

    // The lines' writes last: the outputs may take the inputs' place.
    lines[0].writeBlock(inLeft, n);
    lines[1].writeBlock(inRight, n);
    std::copy(mixed[0], mixed[0] + n, outLeft);
    std::copy(mixed[1], mixed[1] + n, outRight);
    return n;
}

// ---------------------------------------------------------------- Vibrato

void VibratoFx::prepare(float fs)
{
    sampleRate = fs;
    for (DelayLine& line : lines)
        line.prepare(0.05f, fs);
    computeSteps();
    reset();
}

void VibratoFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    lfoPhase = 0.0f;
}

void VibratoFx::update(const FxParams& params)
{
    rate = modulationRateHz(params.k1, params.sync, params.bpm);
    depth = 0.0045f * (params.amount * params.amount) + 0.0002f;
    drift = params.k2;
    computeSteps();
}

void VibratoFx::computeSteps()
{
    phaseStep = rate / sampleRate;
    walkStepL = 1.7f * rate / sampleRate;
    walkStepR = 1.5f * rate / sampleRate;
}

void VibratoFx::process(float& left, float& right)
{
    walkL.advance(walkStepL);
    advancePhase(lfoPhase, phaseStep);
    walkR.advance(walkStepR);

    // Drift crossfades from the sine to random wow and opens a quarter-cycle stereo offset;
    // without it both channels take the same sine.
    const float sL = std::sin(twoPi * lfoPhase);
    float modL = sL, modR = sL;
    if (drift > 0.0f)
    {
        const float sR = std::sin(twoPi * (lfoPhase + 0.25f * drift));
        modL = sL + (1.3f * walkL.value() - sL) * drift;
        modR = sR + (1.3f * walkR.value() - sR) * drift;
    }

    lines[0].write(left);
    lines[1].write(right);

    left = readCubicBehind(lines[0], ((modL * 0.5f + 0.5f) * depth + 0.006f) * sampleRate);
    right = readCubicBehind(lines[1], ((modR * 0.5f + 0.5f) * depth + 0.006f) * sampleRate);
}

// ---------------------------------------------------------------- Phaser

void PhaserFx::prepare(float fs)
{
    sampleRate = fs;
    computeSteps();
    reset();
}

void PhaserFx::reset()
{
    std::fill(std::begin(apState), std::end(apState), math::Vec4 {});
    fbState = math::Vec4 {};
    lfoPhase = 0.0f;
}

void PhaserFx::update(const FxParams& params)
{
    rate = modulationRateHz(params.k1, params.sync, params.bpm);
    // Kept within the twelve stages the state holds.
    const int n = static_cast<int>(roundHalfAway(5.0f * params.amount));
    stages = 2 + 2 * std::clamp(n, 0, (maxStages - 2) / 2);
    depth = 0.55f * params.amount + 0.45f;
    feedback = 0.5f * params.amount + 0.15f;
    drift = params.k2;
    satDrive = 3.0f * drift + 1.0f;
    satNorm = 2.0f * drift + 1.0f;
    computeSteps();
}

void PhaserFx::computeSteps()
{
    phaseStep = rate / sampleRate;
    walkStep = (2.0f * rate + 0.3f) / sampleRate;
}

inline math::Vec4 PhaserFx::allPassCoefficient(math::Vec4 sine, math::Vec4 walkValue) const
{
    using math::Vec4;
    Vec4 m = 0.5f * sine + 0.5f + 0.45f * drift * walkValue;
    m = m < 0.0f ? Vec4 {} : (1.0f < m ? Vec4 {} + 1.0f : m);

    // All-pass corner from 160 Hz up 4.6 octaves; tan(ω) by its series, ω ≤ 0.2π.
    const float highest = 0.2f * sampleRate;
    const Vec4 corner = 160.0f * math::exp2(m * depth * 4.6f);
    const Vec4 f = corner < highest ? corner : Vec4 {} + highest;
    const Vec4 omega = pi * f / sampleRate;
    const Vec4 omega2 = omega * omega;
    const Vec4 t = omega * (1.0f + omega2 * (0.333333f + 0.133333f * omega2));
    return (t - 1.0f) / (t + 1.0f);
}

inline math::Vec4 PhaserFx::stagesStep(math::Vec4 input, math::Vec4 a)
{
    using math::Vec4;
    Vec4 x = input + fbState * feedback;
    if (drift > 0.01f)
    {
        const Vec4 driven = satDrive * x;
        x = Vec4 { math::tanh(driven[0]), math::tanh(driven[1]), 0.0f, 0.0f } / satNorm;
    }
    // Two at a time, their number being even.
    for (int i = 0; i < stages; i += 2)
    {
        const Vec4 y = a * x + apState[i];
        apState[i] = x - a * y;
        x = a * y + apState[i + 1];
        apState[i + 1] = y - a * x;
    }
    fbState = x;
    return 0.5f * (input + x);
}

void PhaserFx::process(float& left, float& right)
{
    using math::Vec4;
    walk.advance(walkStep);
    advancePhase(lfoPhase, phaseStep);
    const float w = drift > 0.0f ? walk.value() : 0.0f; // read only where drift scales it

    // Both channels at once, left and right in lanes 0 and 1; the right sweep runs 0.18 cycles
    // ahead.
    alignas(16) float phases[4] = { lfoPhase + 0.0f, lfoPhase + 0.18f, 0.0f, 0.0f }, sines[4];
    math::sin2PiBlock(phases, sines, 4);
    const Vec4 out = stagesStep(Vec4 { left, right, 0.0f, 0.0f }, allPassCoefficient(math::load4(sines), Vec4 {} + w));
    left = out[0];
    right = out[1];
}

int PhaserFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    using math::Vec4;
    // The sweep of each sample, and the zeros after it that make the lanes whole.
    const int lanes = (n + 3) & ~3;
    const SmoothRandom walkAtStart = walk;
    const float phaseAtStart = lfoPhase;
    alignas(16) float phases[2][longestRun], sines[2][longestRun], walkValues[longestRun];
    for (int k = 0; k < n; ++k)
    {
        walk.advance(walkStep);
        advancePhase(lfoPhase, phaseStep);
        walkValues[k] = drift > 0.0f ? walk.value() : 0.0f;
        phases[0][k] = lfoPhase + 0.0f;
        phases[1][k] = lfoPhase + 0.18f;
    }
    for (int k = n; k < lanes; ++k)
        walkValues[k] = phases[0][k] = phases[1][k] = 0.0f;
    math::sin2PiBlock(phases[0], sines[0], lanes);
    math::sin2PiBlock(phases[1], sines[1], lanes);

    // Each channel's coefficients four samples at a time, then the stages sample by sample.
    alignas(16) float coefficients[2][longestRun];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < lanes; k += 4)
            math::store4(coefficients[c] + k,
                         allPassCoefficient(math::load4(sines[c] + k), math::load4(walkValues + k)));
    Vec4 keptState[maxStages];
    std::copy(std::begin(apState), std::end(apState), keptState);
    const Vec4 keptFeedback = fbState;
    math::Bits4 within = math::Bits4 {} - 1u;
    for (int k = 0; k < n; ++k)
    {
        const Vec4 out = stagesStep(Vec4 { inLeft[k], inRight[k], 0.0f, 0.0f },
                                    Vec4 { coefficients[0][k], coefficients[1][k], 0.0f, 0.0f });
        within &= (math::Bits4)(((math::Bits4)out & 0x7FFFFFFFu) <= (math::Bits4)(Vec4 {} + guardLimit));
        outLeft[k] = out[0];
        outRight[k] = out[1];
    }
    // A run that reaches an output the guard must see goes again sample by sample, to stop there.
    if (within[0] == 0 || within[1] == 0)
    {
        walk = walkAtStart;
        lfoPhase = phaseAtStart;
        std::copy(std::begin(keptState), std::end(keptState), apState);
        fbState = keptFeedback;
        return -1;
    }
    return n;
}

// ---------------------------------------------------------------- Tremolo

void TremoloFx::prepare(float fs)
{
    sampleRate = fs;
    rateWalkStep = 0.7f / fs;
    depthWalkStep = 1.3f / fs;
    phaseStep = rate / fs;
    reset();
}

void TremoloFx::reset()
{
    lfoPhase = 0.0f;
}

void TremoloFx::update(const FxParams& params)
{
    rate = modulationRateHz(params.k1, params.sync, params.bpm);
    depth = params.amount;
    shape = params.amount * params.amount;
    drift = params.k2;
    shapeK = 1.0f + 14.0f * shape;
    shapeNorm = std::tanh(shapeK);
    phaseStep = rate / sampleRate;
}

inline void TremoloFx::stepLfo(float& dep, float& driveL, float& driveR)
{
    rateWalk.advance(rateWalkStep);
    depthWalk.advance(depthWalkStep);

    // tanh shaper: k = 1 is a soft sine, k = 15 nearly a square; both peak at 0 and 1. Without
    // drift the rate and depth hold still and both channels take the same shape.
    dep = std::clamp(depth, 0.0f, 1.0f);
    if (drift > 0.0f)
    {
        const float r = rate * (1.0f + 0.35f * drift * rateWalk.value());
        advancePhase(lfoPhase, r / sampleRate);
        dep = std::clamp(depth * (1.0f + 0.4f * drift * depthWalk.value()), 0.0f, 1.0f);
        driveL = shapeK * std::sin(twoPi * lfoPhase);
        driveR = shapeK * std::sin(twoPi * (lfoPhase + 0.12f * drift));
    }
    else
    {
        advancePhase(lfoPhase, phaseStep);
        driveL = driveR = shapeK * std::sin(twoPi * lfoPhase);
    }
}

void TremoloFx::process(float& left, float& right)
{
    float dep, t[2];
    stepLfo(dep, t[0], t[1]);
    const int shapes = drift > 0.0f ? 2 : 1; // without drift both channels take the first
    math::tanhBlock(t, t, shapes);
    left = left * (1.0f - dep * shaped(t[0]));
    right = right * (1.0f - dep * shaped(t[shapes - 1]));
}

int TremoloFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    const SmoothRandom rateAtStart = rateWalk, depthAtStart = depthWalk;
    const float phaseAtStart = lfoPhase;

    // The walks and the LFO sample by sample, the shaper's tanh for the whole run at once.
    float dep[longestRun], t[2][longestRun] {};
    for (int k = 0; k < n; ++k)
        stepLfo(dep[k], t[0][k], t[1][k]);
    const bool stereo = drift > 0.0f;
    math::tanhBlock(t[0], t[0], n);
    if (stereo)
        math::tanhBlock(t[1], t[1], n);

    float y[2][longestRun];
    for (int k = 0; k < n; ++k)
    {
        const float gainL = 1.0f - dep[k] * shaped(t[0][k]);
        const float gainR = stereo ? 1.0f - dep[k] * shaped(t[1][k]) : gainL;
        y[0][k] = inLeft[k] * gainL;
        y[1][k] = inRight[k] * gainR;
        if (!withinGuard(y[0][k], y[1][k]))
        {
            // Sample by sample up to that output, as the guard must see it.
            rateWalk = rateAtStart;
            depthWalk = depthAtStart;
            lfoPhase = phaseAtStart;
            return processEach(*this, inLeft, inRight, outLeft, outRight, k + 1);
        }
    }
    std::copy(y[0], y[0] + n, outLeft);
    std::copy(y[1], y[1] + n, outRight);
    return n;
}

// ---------------------------------------------------------------- Pitch

void PitchFx::prepare(float fs)
{
    sampleRate = fs;
    window = 0.055f * fs;
    // Room for 2.5 windows, in samples.
    for (DelayLine& line : lines)
        line.prepareSamples(static_cast<int>(2.5f * window));
    grainStep = (1.0f - ratio) / window;
    reset();
}

void PitchFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    grainPhase = 0.0f;
    held[0] = held[1] = 0.0f;
    holdCount = 0;
}

void PitchFx::update(const FxParams& params)
{
    ratio = std::pow(2.0f, pitchSemitones(params.k1) / 12.0f);
    mix = params.amount;
    grainStep = (1.0f - ratio) / window;

    // Amplitude step from 16-bit (k2 just above 0.01) to 5-bit (k2 = 1) resolution.
    quantStep = params.k2 > 0.01f ? std::pow(2.0f, 1.0f - (16.0f - 11.0f * params.k2)) : 0.0f;
    hold = std::floor(7.0f * (params.k2 * params.k2)) + 1.0f;
}

inline float PitchFx::processChannel(float input, int channel, float gA, float gB, float dA, float dB)
{
    DelayLine& line = lines[channel];
    line.write(input);
    float y = gA * readCubicBehind(line, dA) + gB * readCubicBehind(line, dB);
    if (quantStep > 0.0f)
    {
        if (holdCount != 0)
            y = held[channel];
        else
        {
            y = roundHalfAway(y / quantStep) * quantStep;
            held[channel] = y;
        }
    }
    return input + (y - input) * mix;
}

void PitchFx::process(float& left, float& right)
{
    // Two grains half a cycle apart, each faded by a half sine.
    grainPhase = frac(grainPhase + grainStep);
    const float p2 = frac(grainPhase + 0.5f);
    const float gA = math::sinPi(grainPhase);
    const float gB = math::sinPi(p2);
    const float dA = grainPhase * window + 2.0f; // samples
    const float dB = p2 * window + 2.0f;

    left = processChannel(left, 0, gA, gB, dA, dB);
    right = processChannel(right, 1, gA, gB, dA, dB);

    if (quantStep > 0.0f)
        holdCount = (holdCount + 1) % static_cast<int>(hold);
}

} // namespace ortl

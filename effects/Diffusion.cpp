#include "effects/Diffusion.h"

#include "effects/Oversampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ortl
{

float DelayTimeLaw::seconds(float k1, bool sync, double bpm) const
{
    if (sync && bpm > 0.0)
        return std::min(longest, syncSeconds(k1, bpm));
    return shortest * std::pow(spread, k1);
}

float reverseOctaves(float k1)
{
    const float s = 2.0f * (k1 - 0.5f);
    return std::fabs(s) < 0.06f ? 0.0f : s;
}

namespace
{
// How many of a run's n stereo outputs to keep: all of them, or up to the first the guard must see.
[[gnu::always_inline]] inline int keptLength(const float* left, const float* right, int n)
{
    using math::Bits4;
    using math::Vec4;
    const Bits4 magnitude = Bits4 {} + 0x7fffffffu;
    Bits4 within = ~Bits4 {};
    int k = 0;
    for (; k + 4 <= n; k += 4)
    {
        const Vec4 l = (Vec4)((Bits4)math::load4(left + k) & magnitude);
        const Vec4 r = (Vec4)((Bits4)math::load4(right + k) & magnitude);
        within &= (Bits4)(l <= Fx::guardLimit) & (Bits4)(r <= Fx::guardLimit); // false for NaN
    }
    bool all = (within[0] & within[1] & within[2] & within[3]) != 0;
    for (; k < n; ++k)
        all = all && Fx::withinGuard(left[k], right[k]);
    if (all)
        return n;
    for (k = 0; k < n; ++k)
        if (!Fx::withinGuard(left[k], right[k]))
            break;
    return k + 1;
}

#if ORTL_WIDE_SHAPERS && !defined(ORTL_EXACT_MATH)
// tanhBlock's floats eight at a time, n a multiple of 8: the lanes' long chains of dependent steps
// keep the processor waiting, and twice the lanes in each step halve the wait. (Not with clang,
// which refuses an eight-lane vector passed to the lanes' inline functions, built without AVX.)
ORTL_WIDE void tanhEights(const float* x, float* out, int n)
{
    for (int k = 0; k < n; k += 8)
    {
        math::Vec8 v;
        std::memcpy(&v, x + k, sizeof v);
        v = math::detail::tanhLanes(v);
        std::memcpy(out + k, &v, sizeof v);
    }
}
#endif
} // namespace

// ---------------------------------------------------------------------------------------------
// CascadeFx

void CascadeFx::prepare(float rate)
{
    sampleRate = rate;
    for (DelayLine& line : lines)
        line.prepare(1.3f, sampleRate);
    smoothCoef = std::exp(-1.0f / (0.25f * sampleRate));
    walkStep = 2.5f / sampleRate;
    lfoStep = 0.55f / sampleRate;
    wide = !fourLanesOnly && hasWideVectors();
    reset();
}

void CascadeFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    lpState[0] = lpState[1] = 0.0f;
    hpState[0] = hpState[1] = 0.0f;
    smoothTime = delayTime;
}

void CascadeFx::update(const FxParams& p)
{
    delayTime = cascadeTime.seconds(p.k1, p.sync, p.bpm);
    // Above 1 near the top of the knob: the saturator holds the oscillating loop in bounds.
    feedback = 1.12f * p.amount;
    drift = p.k2;
    lpCoef = onePoleCoef(3400.0f - 1800.0f * p.k2, sampleRate);
    hpCoef = onePoleCoef(90.0f + 120.0f * p.k2, sampleRate);
}

inline float CascadeFx::processChannel(float in, int c, float delaySamples)
{
    const float y = readCubicBehind(lines[c], delaySamples);
    // Band-pass that darkens and thins as Drift rises.
    const float lp = onePole(lpState[c], y, lpCoef);
    const float b = lp - onePole(hpState[c], lp, hpCoef);
    float echo = 1.2f * b;
    math::tanhBlock(&echo, &echo, 1);
    echo /= 1.2f;
    if (drift > 0.01f)
        echo += noiseRng.bipolar() * 0.0015f * drift;
    lines[c].write(in + feedback * echo);
    return in + 0.85f * echo;
}

void CascadeFx::process(float& left, float& right)
{
    onePole(smoothTime, delayTime, smoothCoef);
    walk.advance(walkStep);
    advancePhase(lfoPhase, lfoStep);
    const float s = std::sin(twoPi * lfoPhase);
    const float m = (0.2f + drift) * (0.0015f * walk.value() + 0.0006f * s); // seconds

    // The right line runs 2 % longer.
    left = processChannel(left, 0, (smoothTime + m) * sampleRate);
    right = processChannel(right, 1, (1.02f * smoothTime + m) * sampleRate);
}

template <bool wideLanes>
int CascadeFx::run(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    // Four lanes at a time; the lanes past n read real places and are never written.
    const int lanes = (n + 3) & ~3;
    const SmoothRandom walkAtStart = walk;
    const XorShift32 noiseAtStart = noiseRng;

    // The time's glide, the clock wander and the wobble, sample by sample.
    alignas(16) float times[longestRun], phases[longestRun], walkPrev[longestRun], walkNext[longestRun];
    alignas(16) float walkPhase[longestRun], cosines[longestRun], wobble[longestRun];
    float time = smoothTime, phase = lfoPhase;
    // A glide come to rest (a step that leaves the time where it is) stays there, step after step.
    float step = time;
    onePole(step, delayTime, smoothCoef);
    if (step == time)
        std::fill(times, times + lanes, time);
    else
        for (int k = 0; k < lanes; ++k)
        {
            onePole(time, delayTime, smoothCoef);
            times[k] = time;
        }
    for (int k = 0; k < lanes; ++k)
    {
        walk.advance(walkStep);
        walkPrev[k] = walk.prev;
        walkNext[k] = walk.next;
        walkPhase[k] = walk.phase;
        advancePhase(phase, lfoStep);
        phases[k] = phase;
    }
    math::cosPiLibraryBlock(walkPhase, cosines, lanes);
    math::sin2PiLibraryBlock(phases, wobble, lanes);

    // Both lines' delays, in samples (the right line's 2 % longer), and their read positions.
    // Four at a time, each held as limitDelay holds it, with each line's shortest and longest.
    alignas(16) float delays[2][longestRun];
    using math::Vec4;
    const float limit[2] = { static_cast<float>(lines[0].mask - 4), static_cast<float>(lines[1].mask - 4) };
    Vec4 shortest[2] = { Vec4 {} + limit[0], Vec4 {} + limit[1] }, longest[2] = {};
    for (int k = 0; k < lanes; k += 4)
    {
        const Vec4 from = math::load4(walkPrev + k), to = math::load4(walkNext + k);
        const Vec4 wander = from + (to - from) * (0.5f - 0.5f * math::load4(cosines + k));      // SmoothRandom::glide
        const Vec4 m = (0.2f + drift) * (0.0015f * wander + 0.0006f * math::load4(wobble + k)); // seconds
        const Vec4 glide = math::load4(times + k);
        const Vec4 d[2] = { (glide + m) * sampleRate, (1.02f * glide + m) * sampleRate };
        for (std::size_t c = 0; c < 2; ++c)
        {
            const Vec4 held = d[c] > limit[c] ? Vec4 {} + limit[c] : (d[c] >= 1.0f ? d[c] : Vec4 {} + 1.0f);
            math::store4(delays[c] + k, held);
            shortest[c] = held < shortest[c] ? held : shortest[c];
            longest[c] = held > longest[c] ? held : longest[c];
        }
    }
    const auto mayRead = [n](const DelayLine& line, Vec4 low, Vec4 high)
    {
        return line.runMayRead(std::min(std::min(low[0], low[1]), std::min(low[2], low[3])), n) &&
               line.runMayRead(std::max(std::max(high[0], high[1]), std::max(high[2], high[3])), n);
    };
    if (!mayRead(lines[0], shortest[0], longest[0]) || !mayRead(lines[1], shortest[1], longest[1]))
    {
        walk = walkAtStart;
        return -1;
    }

    // Each line read at once; both band-passed sample by sample, side by side, and saturated.
    alignas(16) float positions[2][longestRun], y[2][longestRun], drive[2][longestRun], echo[2][longestRun];
    for (std::size_t c = 0; c < 2; ++c)
    {
        const DelayLine& line = lines[c];
        for (int k = 0; k < lanes; ++k)
            positions[c][k] = static_cast<float>((line.writeIndex + k) & line.mask) - delays[c][k];
        readCubicBlock(line, positions[c], y[c], lanes);
    }
    float lp[2] = { lpState[0], lpState[1] }, hp[2] = { hpState[0], hpState[1] };
    const auto bandPass = [this, &y, &lp, &hp](int k, std::size_t c)
    {
        const float low = onePole(lp[c], y[c][k], lpCoef);
        return 1.2f * (low - onePole(hp[c], low, hpCoef));
    };
    for (int k = 0; k < n; ++k)
    {
        drive[0][k] = bandPass(k, 0);
        drive[1][k] = bandPass(k, 1);
    }
    for (std::size_t c = 0; c < 2; ++c)
    {
#if ORTL_WIDE_SHAPERS && !defined(ORTL_EXACT_MATH)
        if constexpr (wideLanes)
        {
            const int octets = (n + 7) & ~7;
            std::fill(drive[c] + n, drive[c] + octets, 0.0f);
            tanhEights(drive[c], echo[c], octets);
        }
        else
#endif
        {
            std::fill(drive[c] + n, drive[c] + lanes, 0.0f);
            math::tanhBlock(drive[c], echo[c], lanes);
        }
        for (int k = 0; k < lanes; ++k)
            echo[c][k] /= 1.2f;
    }
    if (drift > 0.01f)
        for (int k = 0; k < n; ++k)
        {
            echo[0][k] += noiseRng.bipolar() * 0.0015f * drift;
            echo[1][k] += noiseRng.bipolar() * 0.0015f * drift;
        }

    // The outputs, up to the first the guard must see; then the lines' writes of those samples.
    alignas(16) float out[2][longestRun], written[2][longestRun];
    for (std::size_t c = 0; c < 2; ++c)
    {
        const float* in = c == 0 ? inLeft : inRight;
        for (int k = 0; k < n; ++k)
        {
            out[c][k] = in[k] + 0.85f * echo[c][k];
            written[c][k] = in[k] + feedback * echo[c][k];
        }
    }
    const int ran = keptLength(out[0], out[1], n);
    std::copy(out[0], out[0] + ran, outLeft);
    std::copy(out[1], out[1] + ran, outRight);
    if (ran < n)
    {
        // The band-pass as far as the samples kept.
        lp[0] = lpState[0], lp[1] = lpState[1], hp[0] = hpState[0], hp[1] = hpState[1];
        for (int k = 0; k < ran; ++k)
        {
            bandPass(k, 0);
            bandPass(k, 1);
        }
    }
    for (std::size_t c = 0; c < 2; ++c)
    {
        lines[c].writeBlock(written[c], ran);
        lpState[c] = lp[c];
        hpState[c] = hp[c];
    }
    smoothTime = times[ran - 1];
    lfoPhase = phases[ran - 1];
    if (ran < lanes)
    {
        // The wander and the noise as far as the samples kept.
        walk = walkAtStart;
        for (int k = 0; k < ran; ++k)
            walk.advance(walkStep);
        if (drift > 0.01f)
        {
            noiseRng = noiseAtStart;
            for (int k = 0; k < 2 * ran; ++k)
                noiseRng.step();
        }
    }
    return ran;
}

int CascadeFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
#if ORTL_WIDE_VECTORS && !defined(ORTL_EXACT_MATH)
    if (wide)
        return runWide(inLeft, inRight, outLeft, outRight, n);
#endif
    return run<false>(inLeft, inRight, outLeft, outRight, n);
}

#if ORTL_WIDE_VECTORS && !defined(ORTL_EXACT_MATH)
[[gnu::flatten]] ORTL_WIDE int CascadeFx::runWide(const float* inLeft, const float* inRight, float* outLeft,
                                                  float* outRight, int n)
{
    return run<true>(inLeft, inRight, outLeft, outRight, n);
}
#endif

// ---------------------------------------------------------------------------------------------
// ReelsFx

void ReelsFx::prepare(float rate)
{
    sampleRate = rate;
    for (DelayLine& line : lines)
        line.prepare(1.6f, sampleRate);
    smoothCoef = std::exp(-1.0f / (0.35f * sampleRate));
    walkStep = 0.7f / sampleRate;
    dropoutStep = 1.1f / sampleRate;
    flutterStep = 6.5f / sampleRate;
    reset();
}

void ReelsFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    lpState[0] = lpState[1] = 0.0f;
    hpState[0] = hpState[1] = 0.0f;
    smoothTime = delayTime;
}

void ReelsFx::update(const FxParams& p)
{
    delayTime = reelsTime.seconds(p.k1, p.sync, p.bpm);
    feedback = 1.08f * p.amount;
    drift = p.k2;
    lpCoef = onePoleCoef(5200.0f - 3000.0f * p.k2, sampleRate);
    hpCoef = onePoleCoef(140.0f + 160.0f * p.k2, sampleRate);
}

inline float ReelsFx::processChannel(float in, int c, float delaySamples, float dropout)
{
    const float y = readCubicBehind(lines[c], delaySamples);
    const float lp = onePole(lpState[c], y, lpCoef);
    const float b = lp - onePole(hpState[c], lp, hpCoef);
    const float echo = math::tanh(1.5f * b) / 1.5f * dropout;
    lines[c].write(in + feedback * echo);
    return in + 0.85f * echo;
}

void ReelsFx::process(float& left, float& right)
{
    onePole(smoothTime, delayTime, smoothCoef);
    walk.advance(walkStep);
    advancePhase(flutterPhase, flutterStep);

    // Drop-outs only on a badly worn tape; the walk stays frozen otherwise.
    float g = 1.0f;
    if (drift > 0.3f)
    {
        dropoutWalk.advance(dropoutStep);
        const float v = dropoutWalk.value();
        if (v > 0.6f)
            g = 1.0f - 2.0f * (v - 0.6f) * drift;
    }
    const float m =
        (0.35f + 1.6f * drift) * (0.0018f * walk.value() + 0.00012f * math::sin2Pi(flutterPhase)); // seconds

    // The right line wanders 0.8 times as far.
    left = processChannel(left, 0, (smoothTime + m) * sampleRate, g);
    right = processChannel(right, 1, (smoothTime + 0.8f * m) * sampleRate, g);
}

// ---------------------------------------------------------------------------------------------
// CollageFx

void CollageFx::prepare(float rate)
{
    sampleRate = rate;
    for (DelayLine& line : lines)
        line.prepare(4.5f, sampleRate);
    walkStep = 3.0f / sampleRate;
    fadeLen = std::max(0.004f * sampleRate, 1.0f);
    reset();
}

void CollageFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    remaining = 0;
    fragStart = 0.0f;
    playhead = 0.0f;
}

void CollageFx::update(const FxParams& p)
{
    targetLen = collageTime.seconds(p.k1, p.sync, p.bpm) * sampleRate;
    feedback = 0.75f * p.amount;
    repeats = static_cast<std::int32_t>(6.0f * p.amount) + 1;
    drift = p.k2;
}

inline float CollageFx::processChannel(float in, int c, float pos, float fade)
{
    const float y = readLinear(lines[c], pos) * fade;
    lines[c].write(in + feedback * y);
    return in + 0.85f * y;
}

void CollageFx::process(float& left, float& right)
{
    if (remaining <= 0)
    {
        // A new fragment: the last fragLen samples, ending two samples back.
        fragLen = targetLen;
        fragStart = static_cast<float>(lines[0].writeIndex) - fragLen - 2.0f;
        speed = 1.0f;
        if (drift > 0.01f)
        {
            const float u = chanceRng.unipolar();
            if (0.6f * drift > u)
                speed = 2.0f;
        }
        const float u2 = chanceRng.unipolar();
        remaining = std::max(repeats + (u2 >= 0.5f ? 1 : 0), 1);
        playhead = 0.0f;
    }

    // 4 ms fades at both ends of the fragment.
    const float g = std::min(std::min(fragLen - playhead, playhead) / fadeLen, 1.0f);
    walk.advance(walkStep);

    const float pos = fragStart + playhead;
    left = processChannel(left, 0, pos, g);
    right = processChannel(right, 1, pos, g);

    playhead += drift > 0.0f ? speed * (1.0f + 0.015f * drift * walk.value()) : speed;
    if (playhead >= fragLen)
    {
        playhead = 0.0f;
        remaining -= 1;
    }
}

// ---------------------------------------------------------------------------------------------
// ReverseFx

void ReverseFx::prepare(float rate)
{
    sampleRate = rate;
    for (DelayLine& line : lines)
        line.prepare(6.0f, sampleRate);
    walkStep = 2.0f / sampleRate;
    reset();
}

void ReverseFx::reset()
{
    for (DelayLine& line : lines)
        line.reset();
    phaseA = 0.0f;
    startA = 0.0f;
    startB = 0.0f;
}

void ReverseFx::update(const FxParams& p)
{
    ratio = std::pow(2.0f, reverseOctaves(p.k1)); // exactly 1 in the dead zone
    mix = p.amount;
    drift = p.k2;
    const float seconds = (p.sync && p.bpm > 0.0) ? static_cast<float>(60.0 / p.bpm) : 0.42f;
    segLen = seconds * sampleRate;
    if (segLen > 1.8f * sampleRate)
        segLen = 1.8f * sampleRate;
    if (segLen < 0.1f * sampleRate)
        segLen = 0.1f * sampleRate;
    phaseStep = 1.0f / segLen;
}

inline float ReverseFx::processChannel(float in, int c, float posA, float posB, float gA, float gB)
{
    lines[c].write(in);
    const float y = 0.9f * (gA * readLinear(lines[c], posA) + gB * readLinear(lines[c], posB));
    return in + (y - in) * mix;
}

inline float ReverseFx::speed(float wander) const
{
    return ratio * (1.0f + 0.02f * drift * wander);
}

void ReverseFx::process(float& left, float& right)
{
    // Both taps restart at the current write position when their phase wraps; the two
    // lines advance together, so the left line's index serves both channels.
    const float writePos = static_cast<float>(lines[0].writeIndex);
    const float pOld = phaseA;
    advancePhase(phaseA, phaseStep);
    if (pOld > phaseA)
        startA = writePos;
    const float pB = frac(phaseA + 0.5f);
    if (frac(pOld + 0.5f) > pB)
        startB = writePos;

    walk.advance(walkStep);
    const float r = drift > 0.0f ? speed(walk.value()) : ratio;
    const float gA = math::sinPi(phaseA);
    const float gB = math::sinPi(pB);
    const float posA = startA - 2.0f - phaseA * segLen * r;
    const float posB = startB - 2.0f - pB * segLen * r;

    left = processChannel(left, 0, posA, posB, gA, gB);
    right = processChannel(right, 1, posA, posB, gA, gB);
}

int ReverseFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    using math::Vec4;
    // Four lanes at a time; the lanes past n repeat the last sample's taps.
    const int lanes = (n + 3) & ~3;
    const SmoothRandom walkAtStart = walk;

    // The taps' phases and the places they read back from, and the wander, sample by sample. A tap
    // restarts where the sample its phase wraps at is written, so it reads only places written
    // before: the run writes both lines first and then reads them.
    alignas(16) float phases[2][longestRun], starts[2][longestRun];
    alignas(16) float walkPrev[longestRun], walkNext[longestRun], walkPhase[longestRun];
    const int first = lines[0].writeIndex, mask = lines[0].mask;
    float pA = phaseA, pB = frac(phaseA + 0.5f), sA = startA, sB = startB;
    for (int k = 0; k < n; ++k)
    {
        const float writePos = static_cast<float>((first + k) & mask);
        const float pOld = pA, pBOld = pB;
        advancePhase(pA, phaseStep);
        if (pOld > pA)
            sA = writePos;
        pB = frac(pA + 0.5f);
        if (pBOld > pB)
            sB = writePos;
        phases[0][k] = pA;
        phases[1][k] = pB;
        starts[0][k] = sA;
        starts[1][k] = sB;
    }
    for (int k = 0; k < n; ++k)
    {
        walk.advance(walkStep);
        walkPrev[k] = walk.prev;
        walkNext[k] = walk.next;
        walkPhase[k] = walk.phase;
    }
    for (int k = n; k < lanes; ++k)
        for (float* x : { phases[0], phases[1], starts[0], starts[1], walkPrev, walkNext, walkPhase })
            x[k] = x[k - 1];

    // The windows, the playback speeds and the taps' read positions.
    alignas(16) float gains[2][longestRun], speeds[longestRun], positions[2][longestRun];
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < lanes; ++k)
            gains[t][k] = math::sinPi(phases[t][k]);
    if (drift > 0.0f)
        for (int k = 0; k < lanes; ++k)
            speeds[k] = speed(SmoothRandom::glide(walkPrev[k], walkNext[k], math::cosPi(walkPhase[k])));
    else
        std::fill(speeds, speeds + lanes, ratio);
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < lanes; k += 4)
            math::store4(positions[t] + k, math::load4(starts[t] + k) - 2.0f -
                                               math::load4(phases[t] + k) * segLen * math::load4(speeds + k));

    // Both lines written, then read at both taps.
    alignas(16) float in[2][longestRun];
    for (int c = 0; c < 2; ++c)
    {
        const float* x = c == 0 ? inLeft : inRight;
        std::copy(x, x + n, in[c]);
        std::fill(in[c] + n, in[c] + lanes, 0.0f);
    }
    const int writtenBefore = lines[0].writeIndex;
    const bool freshBefore[2] = { lines[0].fresh, lines[1].fresh };
    lines[0].writeBlock(in[0], n);
    lines[1].writeBlock(in[1], n);
    alignas(16) float tapA[2][longestRun], tapB[2][longestRun];
    readLinearStereo(lines[0], lines[1], positions[0], tapA[0], tapA[1], lanes);
    readLinearStereo(lines[0], lines[1], positions[1], tapB[0], tapB[1], lanes);

    alignas(16) float out[2][longestRun];
    for (int c = 0; c < 2; ++c)
        for (int k = 0; k < lanes; k += 4)
        {
            const Vec4 x = math::load4(in[c] + k);
            const Vec4 y = 0.9f * (math::load4(gains[0] + k) * math::load4(tapA[c] + k) +
                                   math::load4(gains[1] + k) * math::load4(tapB[c] + k));
            math::store4(out[c] + k, x + (y - x) * mix);
        }
    const int ran = keptLength(out[0], out[1], n);
    std::copy(out[0], out[0] + ran, outLeft);
    std::copy(out[1], out[1] + ran, outRight);
    if (ran < n)
    {
        // The lines, the taps and the wander as far as the samples kept.
        for (int c = 0; c < 2; ++c)
        {
            lines[c].writeIndex = writtenBefore;
            lines[c].fresh = freshBefore[c];
            lines[c].writeBlock(in[c], ran);
        }
        walk = walkAtStart;
        for (int k = 0; k < ran; ++k)
            walk.advance(walkStep);
    }
    phaseA = phases[0][ran - 1];
    startA = starts[0][ran - 1];
    startB = starts[1][ran - 1];
    return ran;
}

} // namespace ortl

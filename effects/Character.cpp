#include "effects/Character.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

// ---- Drive ---------------------------------------------------------------

namespace
{
// Drive's shaper, four or eight values at a time: tanh of the gain into it about the bias, less
// its level at rest, then the soft step.
template <class V>
V driveShaper(V x, float gain, float offset, float rest)
{
    const V s = math::tanhFast(x * gain + offset) - rest;
    return s * (1.0f - 0.08f * s);
}
} // namespace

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
    biasLevel = math::tanhFast(bias); // the shaper's own tanh, so that silence stays silent
    makeup = 1.0f / (0.55f * std::pow(drive, 0.7f) + 0.45f);
    lpCoef = onePoleCoef(11000.0f - 5000.0f * p.amount, sampleRate);
}

inline float DriveFx::afterShaper(float shaped, int ch)
{
    const float s = shaped * (1.0f - 0.08f * shaped);
    const float y = dc[ch].process(s);
    return onePole(lpState[ch], y, lpCoef) * makeup * 1.15f;
}

void DriveFx::process(float& left, float& right)
{
    // Both channels' shaper in one register, as a run takes it.
    float l = highShelf.process(lowShelf.process(left, 0), 0) * drive + bias;
    float r = highShelf.process(lowShelf.process(right, 1), 1) * drive + bias;
    math::tanhFastPair(l, r);
    left = afterShaper(l - biasLevel, 0);
    right = afterShaper(r - biasLevel, 1);
}

int DriveFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    using math::Vec4;
    // The shelves' outputs, left and right of each sample in turn, then the shaper's in their
    // place; two more places so that the shaper may take four at a time.
    alignas(16) float shaped[2 * longestRun + 2];
    SeriesBiquadLanes shelves(lowShelf, highShelf);
    Vec4 y = shelves.first(inLeft[0], inRight[0]);
    const auto shelve = [&](int k) // gives sample k - 1
    {
        y = shelves.next(inLeft[k], inRight[k], y);
        shaped[2 * k - 2] = y[2];
        shaped[2 * k - 1] = y[3];
    };
    const float gain = drive, offset = bias, rest = biasLevel;
    const auto shape = [&shaped, gain, offset, rest](int from, int to)
    {
        shaped[2 * to] = shaped[2 * to + 1] = 0.0f;
        for (int j = 2 * from; j < 2 * to; j += 4)
            math::store4(shaped + j, driveShaper(math::load4(shaped + j), gain, offset, rest));
    };
    // The DC blocker (both channels' poles are the same) and the low-pass, lanes 2 and 3 going
    // along unused; every output checked against the guard's limit.
    const float R = dc[0].R, c = lpCoef, level = makeup;
    Vec4 x1 { dc[0].x1, dc[1].x1, 0.0f, 0.0f }, y1 { dc[0].y1, dc[1].y1, 0.0f, 0.0f };
    Vec4 lp { lpState[0], lpState[1], 0.0f, 0.0f };
    math::Bits4 within = math::Bits4 {} - 1u;
    const auto output = [&](int k)
    {
        const Vec4 x = math::load4(shaped + 2 * k);
        const Vec4 dcOut = R * y1 + x - x1;
        x1 = x;
        y1 = dcOut;
        lp = dcOut + c * (lp - dcOut);
        const Vec4 out = lp * level * 1.15f;
        within &= (math::Bits4)(((math::Bits4)out & 0x7FFFFFFFu) <= (math::Bits4)(Vec4 {} + guardLimit));
        outLeft[k] = out[0];
        outRight[k] = out[1];
    };

    // The first half through the shelves and the shaper; then the second half through the
    // shelves while the first goes through the output filters, so that the two recursions run
    // side by side.
    const int half = (n + 1) / 2;
    for (int k = 1; k <= half; ++k)
        shelve(k);
    shape(0, half);
    for (int k = half + 1; k < n; ++k)
    {
        shelve(k);
        output(k - half - 1);
    }
    y = shelves.finish(y);
    shaped[2 * n - 2] = y[2];
    shaped[2 * n - 1] = y[3];
    for (int k = n - half - 1; k < half; ++k)
        output(k);
    shape(half, n);
    for (int k = half; k < n; ++k)
        output(k);

    // A run that reaches an output the guard must see goes again sample by sample, to stop there.
    if (within[0] == 0 || within[1] == 0)
        return -1;
    shelves.store(lowShelf, highShelf);
    for (int ch = 0; ch < 2; ++ch)
    {
        dc[ch].x1 = x1[ch];
        dc[ch].y1 = y1[ch];
        lpState[ch] = lp[ch];
    }
    return n;
}

void DriveFx::processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                 Oversampler& os)
{
    const float* in[2] = { inLeft, inRight };
    float* out[2] = { outLeft, outRight };
    const float gain = drive, offset = bias, rest = biasLevel;
    const auto shape = [gain, offset, rest](auto x) { return driveShaper(x, gain, offset, rest); };
    if (n <= 0)
        return;
    // The shelves for both channels at once, as in the standard path, straight into the
    // oversampler's input; then one channel at a time up, through the shaper and down again.
    SeriesBiquadLanes shelves(lowShelf, highShelf);
    shelves.runApart(in[0], in[1], os.input(0), os.input(1), n);
    shelves.store(lowShelf, highShelf);
    float y[2][Oversampler::maxBlock];
    for (int ch = 0; ch < 2; ++ch)
        os.shapePlaced(y[ch], n, ch, shape);

    // The DC blocker and the low-pass on both channels as two lanes, each recursion one product
    // and one sum deep.
    using math::Vec4;
    const float R = dc[0].R, c = lpCoef, level = makeup;
    Vec4 x1 { dc[0].x1, dc[1].x1, 0.0f, 0.0f }, y1 { dc[0].y1, dc[1].y1, 0.0f, 0.0f };
    Vec4 lp { lpState[0], lpState[1], 0.0f, 0.0f };
    for (int k = 0; k < n; ++k)
    {
        const Vec4 x { y[0][k], y[1][k], 0.0f, 0.0f };
        const Vec4 d = R * y1 + (x - x1);
        x1 = x;
        y1 = d;
        lp = (1.0f - c) * d + c * lp;
        const Vec4 o = lp * level * 1.15f;
        out[0][k] = o[0];
        out[1][k] = o[1];
    }
    for (int ch = 0; ch < 2; ++ch)
    {
        dc[ch].x1 = x1[ch];
        dc[ch].y1 = y1[ch];
        lpState[ch] = lp[ch];
    }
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

inline float SweetenFx::compressorGain(float left, float right)
{
    riseFall(env, std::max(std::fabs(left), std::fabs(right)), attackCoef, releaseCoef);
    return env > threshold ? std::pow(env / threshold, gainSlope) : 1.0f;
}

inline float SweetenFx::shelved(float x, int ch, float gain)
{
    return highShelf.process(presence.process(lowShelf.process(x, ch), ch), ch) * gain * makeup;
}

inline float SweetenFx::processChannel(float x, int ch, float gain)
{
    const float y = shelved(x, ch, gain);
    return ((std::tanh(1.4f * y) / 1.4f - y) * satMix + y) / inGain;
}

void SweetenFx::process(float& left, float& right)
{
    left *= inGain;
    right *= inGain;
    const float g = compressorGain(left, right);
    left = processChannel(left, 0, g);
    right = processChannel(right, 1, g);
}

void SweetenFx::processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                   Oversampler& os)
{
    float y[2][Oversampler::maxBlock];
    for (int i = 0; i < n; ++i)
    {
        const float left = inLeft[i] * inGain, right = inRight[i] * inGain;
        const float g = compressorGain(left, right);
        y[0][i] = shelved(left, 0, g);
        y[1][i] = shelved(right, 1, g);
    }
    const float mix = satMix, back = 1.0f / inGain;
    const auto shape = [mix, back](auto v)
    { return ((math::tanhFast(1.4f * v) * (1.0f / 1.4f) - v) * mix + v) * back; };
    os.shapeChannel(y[0], outLeft, n, 0, shape);
    os.shapeChannel(y[1], outRight, n, 1, shape);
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
    biasLevelFast = math::tanhFast(bias);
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

void FuzzFx::processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                Oversampler& os)
{
    const float* in[2] = { inLeft, inRight };
    float* out[2] = { outLeft, outRight };
    const float offset = bias, rest = biasLevelFast, below = gate * 40.0f; // sputters under this level
    const auto shape = [offset, rest, below](auto h)
    {
        using V = decltype(h);
        V s = 1.6f * (math::tanhFast(offset + h) - rest);
        s = s < -1.0f ? V {} - 1.0f : s;
        s = s > 1.0f ? V {} + 1.0f : s;
        const V level = h < 0.0f ? -h : h;
        return below > level ? s * 0.35f : s;
    };
    for (int ch = 0; ch < 2; ++ch)
    {
        float h[Oversampler::maxBlock];
        for (int i = 0; i < n; ++i)
            h[i] = (in[ch][i] - onePole(hpState[ch], in[ch][i], hpCoef)) * drive;
        os.shapeChannel(h, h, n, ch, shape);
        for (int i = 0; i < n; ++i)
            out[ch][i] = onePole(lpState[ch], dc[ch].process(h[i]), lpCoef) * 0.16f;
    }
}

// ---- Howl ----------------------------------------------------------------

void HowlFx::prepare(float fs)
{
    sampleRate = fs;
    hostWarp[0].design(hostWarpTaps(2));
    hostWarp[1].design(hostWarpTaps(4));
    dc[0].prepare(fs);
    dc[1].prepare(fs);
    reset();
}

void HowlFx::reset()
{
    svf.reset();
    hostWarp[0].reset();
    hostWarp[1].reset();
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

inline void HowlFx::followEnvelopes(float left, float right, float& cornerHz, float& gateGain)
{
    const float m = std::fabs(0.5f * (left + right));
    riseFall(gateEnv, m, gateAttack, gateRelease);
    riseFall(sweepEnv, m, sweepAttack, sweepRelease);

    const float sweep = std::min(6.0f * sweepEnv, 1.0f); // 0..1 of the sweep's octaves
    cornerHz = baseFreq * math::exp2(sweep * sweepOct);
    gateGain = 10.0f * gateEnv < 1.0f ? 10.0f * gateEnv - 1.0f : 0.0f;
}

void HowlFx::process(float& left, float& right)
{
    float cornerHz, gateGain;
    followEnvelopes(left, right, cornerHz, gateGain);
    svf.tune(cornerHz, damping, sampleRate);
    // Both channels through the first shaper, the swept filter and the second shaper, each
    // shaper's two tanh at once; then the DC blocker and the gate.
    float shapedL = left * drive, shapedR = right * drive;
    math::tanhFastPair(shapedL, shapedR);
    svf.process(shapedL, 0);
    float filteredL = 1.6f * svf.bp + 0.5f * svf.lp;
    svf.process(shapedR, 1);
    float filteredR = 1.6f * svf.bp + 0.5f * svf.lp;
    math::tanhFastPair(filteredL, filteredR);
    left = dc[0].process(filteredL) * (1.0f + tilt * gateGain) * 0.17f;
    right = dc[1].process(filteredR) * (1.0f + tilt * gateGain) * 0.17f;
}

int HowlFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    const int lanes = (n + 3) & ~3; // four at a time; the lanes past n shape zeros
    const StateVariable svfAtStart = svf;
    const DcBlocker dcAtStart[2] = { dc[0], dc[1] };
    const float sweepAtStart = sweepEnv, gateAtStart = gateEnv;

    // The envelopes and the filter's coefficients, sample by sample; the first shaper four at a time.
    float a1[longestRun], a2[longestRun], a3[longestRun], gain[longestRun];
    alignas(16) float x[2][longestRun] {};
    for (int k = 0; k < n; ++k)
    {
        float cornerHz, gateGain;
        followEnvelopes(inLeft[k], inRight[k], cornerHz, gateGain);
        svf.tune(cornerHz, damping, sampleRate);
        a1[k] = svf.a1;
        a2[k] = svf.a2;
        a3[k] = svf.a3;
        gain[k] = 1.0f + tilt * gateGain;
        x[0][k] = inLeft[k] * drive;
        x[1][k] = inRight[k] * drive;
    }
    math::tanhFastBlock(x[0], lanes);
    math::tanhFastBlock(x[1], lanes);

    // The swept filter sample by sample, as StateVariable::process; the second shaper four at a time.
    for (int c = 0; c < 2; ++c)
    {
        float ic1 = svf.ic1[c], ic2 = svf.ic2[c];
        for (int k = 0; k < n; ++k)
        {
            const float t = x[c][k] - ic2;
            const float bp = a1[k] * ic1 + a2[k] * t;
            const float lp = ic2 + a2[k] * ic1 + a3[k] * t;
            ic1 = 2.0f * bp - ic1;
            ic2 = 2.0f * lp - ic2;
            if (k == n - 1)
            {
                svf.bp = bp;
                svf.lp = lp;
                svf.hp = x[c][k] - svf.k * bp - lp;
            }
            x[c][k] = 1.6f * bp + 0.5f * lp;
        }
        svf.ic1[c] = ic1;
        svf.ic2[c] = ic2;
    }
    math::tanhFastBlock(x[0], lanes);
    math::tanhFastBlock(x[1], lanes);

    // The DC blockers and the gate, up to the first output the guard must see.
    float y[2][longestRun];
    for (int k = 0; k < n; ++k)
    {
        y[0][k] = dc[0].process(x[0][k]) * gain[k] * 0.17f;
        y[1][k] = dc[1].process(x[1][k]) * gain[k] * 0.17f;
        if (!withinGuard(y[0][k], y[1][k]))
        {
            // Sample by sample up to that output, as the guard must see it.
            svf = svfAtStart;
            dc[0] = dcAtStart[0];
            dc[1] = dcAtStart[1];
            sweepEnv = sweepAtStart;
            gateEnv = gateAtStart;
            return processEach(*this, inLeft, inRight, outLeft, outRight, k + 1);
        }
    }
    std::copy(y[0], y[0] + n, outLeft);
    std::copy(y[1], y[1] + n, outRight);
    return n;
}

void HowlFx::processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                Oversampler& os)
{
    // The envelopes at the host rate, from the input as it comes: the filter's coefficients held
    // for the samples of the higher rate each host sample makes.
    const int factor = os.factor();
    const float highRate = sampleRate * static_cast<float>(factor);
    // The filter as a state update of (ic1, ic2) and an output 1.6 bp + 0.5 lp, both linear in
    // the states and the input, so that each new state is one product and two sums deep:
    // ic1' = (2 a1 - 1) ic1 + 2 a2 (x - ic2), ic2' = 2 a2 ic1 + (1 - 2 a3) ic2 + 2 a3 x.
    float k11[Oversampler::maxBlock], k2[Oversampler::maxBlock], k22[Oversampler::maxBlock], k3[Oversampler::maxBlock];
    float c1[Oversampler::maxBlock], c2[Oversampler::maxBlock], d[Oversampler::maxBlock];
    float gain[Oversampler::maxBlock];
    for (int i = 0; i < n; ++i)
    {
        float cornerHz, gateGain;
        followEnvelopes(inLeft[i], inRight[i], cornerHz, gateGain);
        svf.tune(cornerHz, damping, highRate);
        k11[i] = 2.0f * svf.a1 - 1.0f;
        k2[i] = 2.0f * svf.a2;
        k22[i] = 1.0f - 2.0f * svf.a3;
        k3[i] = 2.0f * svf.a3;
        c1[i] = 1.6f * svf.a1 + 0.5f * svf.a2;
        c2[i] = 0.5f - 0.5f * svf.a3 - 1.6f * svf.a2;
        d[i] = 1.6f * svf.a2 + 0.5f * svf.a3;
        gain[i] = (1.0f + tilt * gateGain) * 0.17f;
    }
    // Each channel up and through the first shaper and the correction; then the filter for both
    // channels in one loop, two independent recursions side by side; the second shaper, down.
    const float* in[2] = { inLeft, inRight };
    float* out[2] = { outLeft, outRight };
    BlockFir& warp = hostWarp[factor == 2 ? 0 : 1];
    const int count = n * factor, lanes = (count + 3) & ~3; // the shapers four at a time
    float high[2][Oversampler::maxBlock * Oversampler::maxFactor + 4];
    float warped[2][Oversampler::maxBlock * Oversampler::maxFactor];
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = high[ch];
        os.up(in[ch], x, n, ch);
        for (int j = count; j < count + 4; ++j)
            x[j] = 0.0f;
        shapeLanes(x, lanes, os.wide(), [gain = drive](auto v) { return math::tanhFast(v * gain); });
        for (int j = 0; j < count; j += BlockFir::maxBlock)
            warp.process(x + j, 1, warped[ch] + j, std::min(BlockFir::maxBlock, count - j), ch);
    }
    float l1 = svf.ic1[0], l2 = svf.ic2[0], r1 = svf.ic1[1], r2 = svf.ic2[1];
    for (int i = 0, j = 0; i < n; ++i)
        for (const int end = j + factor; j < end; ++j)
        {
            const float xl = warped[0][j], xr = warped[1][j];
            high[0][j] = c1[i] * l1 + c2[i] * l2 + d[i] * xl;
            high[1][j] = c1[i] * r1 + c2[i] * r2 + d[i] * xr;
            const float nl1 = k11[i] * l1 + k2[i] * (xl - l2), nr1 = k11[i] * r1 + k2[i] * (xr - r2);
            l2 = k2[i] * l1 + k22[i] * l2 + k3[i] * xl;
            r2 = k2[i] * r1 + k22[i] * r2 + k3[i] * xr;
            l1 = nl1;
            r1 = nr1;
        }
    svf.ic1[0] = l1;
    svf.ic2[0] = l2;
    svf.ic1[1] = r1;
    svf.ic2[1] = r2;
    for (int ch = 0; ch < 2; ++ch)
    {
        float* x = high[ch];
        shapeLanes(x, lanes, os.wide(), [](auto v) { return math::tanhFast(v); });
        float y[Oversampler::maxBlock];
        os.down(x, y, n, ch);
        for (int i = 0; i < n; ++i)
            out[ch][i] = dc[ch].process(y[i]) * gain[i];
    }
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

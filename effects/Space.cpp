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
    ahead.active = false; // the lines are prepared again, cleared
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
    dropAhead();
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
    plan.length = 0;
    plan.used = 0;
}

void SpaceFx::update(const FxParams& p)
{
    dropAhead(); // the plan and the network's gains may change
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
    plan.length = 0; // the size's target, the lengths or the depth may have moved
    plan.used = 0;
}

namespace
{

#if defined(__SSE4_1__)
// The four samples of a cubic read from place i on (wrapped), zero where a fresh line holds nothing.
inline __m128 tapsFrom(const DelayLine& line, int i)
{
    const int j = i & line.mask;
    if (j <= line.mask - 3)
    {
        if (line.fresh && j >= line.writeIndex)
            return _mm_setzero_ps(); // nothing written there since the reset
        const __m128 x = _mm_loadu_ps(line.buffer.data() + j);
        if (!line.fresh)
            return x;
        const __m128i places = _mm_add_epi32(_mm_set1_epi32(j), _mm_setr_epi32(0, 1, 2, 3));
        return _mm_and_ps(x, _mm_castsi128_ps(_mm_cmplt_epi32(places, _mm_set1_epi32(line.writeIndex))));
    }
    if (line.fresh)
        return _mm_setr_ps(line.freshAt(i), line.freshAt(i + 1), line.freshAt(i + 2), line.freshAt(i + 3));
    return _mm_setr_ps(line.stored(i), line.stored(i + 1), line.stored(i + 2), line.stored(i + 3));
}
#endif

// One cubic read in each of four lines, as readCubic in each: with SSE4.1 the four at once.
inline void readCubicLines(const DelayLine& a, const DelayLine& b, const DelayLine& c, const DelayLine& d,
                           const float* positions, float* out)
{
#if defined(__SSE4_1__)
    const __m128 readable = _mm_set1_ps(1073741824.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 pos = _mm_loadu_ps(positions);
    pos = _mm_and_ps(pos, _mm_cmplt_ps(_mm_and_ps(pos, magnitude), readable)); // readablePosition
    const __m128 fl = _mm_floor_ps(pos);
    const __m128 f = _mm_sub_ps(pos, fl);
    alignas(16) std::int32_t first[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(first), _mm_sub_epi32(_mm_cvttps_epi32(fl), _mm_set1_epi32(1)));
    __m128 x0 = tapsFrom(a, first[0]), x1 = tapsFrom(b, first[1]), x2 = tapsFrom(c, first[2]),
           x3 = tapsFrom(d, first[3]);
    _MM_TRANSPOSE4_PS(x0, x1, x2, x3); // now xm holds sample m of the four reads
    const __m128 half = _mm_set1_ps(0.5f), oneHalf = _mm_set1_ps(1.5f);
    const __m128 two = _mm_set1_ps(2.0f), twoHalf = _mm_set1_ps(2.5f);
    const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x2, x0));
    const __m128 c2 =
        _mm_sub_ps(_mm_add_ps(_mm_sub_ps(x0, _mm_mul_ps(twoHalf, x1)), _mm_mul_ps(two, x2)), _mm_mul_ps(half, x3));
    const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x3, x0)), _mm_mul_ps(oneHalf, _mm_sub_ps(x1, x2)));
    _mm_storeu_ps(out, _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), x1));
#else
    out[0] = readCubic(a, positions[0]);
    out[1] = readCubic(b, positions[1]);
    out[2] = readCubic(c, positions[2]);
    out[3] = readCubic(d, positions[3]);
#endif
}

// The place d samples behind the line's write index, for readCubic.
inline float behindWrite(const DelayLine& line, float d)
{
    return static_cast<float>(line.writeIndex) - d;
}

} // namespace

void SpaceFx::makePlan(int count)
{
    // The members the loops read, held in registers: the plan's stores could alias them otherwise.
    const float target = sizeTarget, step = modStep, preSeconds = sampleRate * 0.012f;
    float glided = size, phase = modPhase;
    for (int k = 0; k < count; ++k)
    {
        glided = glided + (target - glided) * 0.0005f;
        plan.sizes[k] = glided;
        advancePhase(phase, step);
        plan.phases[k] = phase;
    }
    const DelayLine& pre = preDelay[0];
    for (int k = 0; k < count; ++k)
        plan.preDelays[k] = pre.limitDelay(preSeconds * plan.sizes[k]);
    // The even network lines' delays follow the modulation, the odd lines' stay as update set them.
    const float depth = rateScale * (30.0f * drift + 2.0f);
    for (int i = 0; i < numLines; ++i)
    {
        const std::size_t l = static_cast<std::size_t>(i);
        const float length = curLen[l];
        const DelayLine& line = fdnLines[l];
        float* delays = plan.lineDelays[i];
        if (i % 2 == 0)
        {
            alignas(16) float turns[longestRun];
            const float offset = 0.13f * static_cast<float>(i);
            for (int k = 0; k < count; ++k)
                turns[k] = offset + plan.phases[k];
            math::sin2PiBlock(turns, delays, count);
            for (int k = 0; k < count; ++k)
                delays[k] = line.limitDelay(length + depth * delays[k]);
        }
        else
            std::fill(delays, delays + count, line.limitDelay(length));
    }
    // The places past the plan, which a run's last four-at-a-time reads take and never keep.
    for (int k = count; k < planRoom; ++k)
    {
        plan.sizes[k] = plan.sizes[count - 1];
        plan.phases[k] = plan.phases[count - 1];
        plan.preDelays[k] = plan.preDelays[count - 1];
        for (float* delays : plan.lineDelays)
            delays[k] = delays[count - 1];
    }
    plan.length = count;
    plan.used = 0;
}

void SpaceFx::process(float& left, float& right)
{
    if (plan.used == plan.length)
    {
        dropAhead();
        // A lone sample after runs plans four: the next run or update would drop the rest.
        makePlan(playingBySample ? longestRun : 4);
        if (playingBySample)
            goAhead();
        playingBySample = true;
    }
    if (ahead.active)
    {
        playAhead(left, right);
        return;
    }
    const int at = plan.used++;
    size = plan.sizes[at]; // lengths follow at the next update
    modPhase = plan.phases[at];

    // The pre-delays are written before they are read; every other line is read before it is
    // written, and nothing this sample writes reaches another line's read, so all the reads come first.
    preDelay[0].write(left);
    preDelay[1].write(right);
    const float preAt = plan.preDelays[at];
    alignas(16) float positions[4];
    alignas(16) float pre[4], stages[2][numDiffusers], x[numLines];
    positions[0] = behindWrite(preDelay[0], preAt);
    positions[1] = behindWrite(preDelay[1], preAt);
    positions[2] = positions[0];
    positions[3] = positions[1];
    readCubicLines(preDelay[0], preDelay[1], preDelay[0], preDelay[1], positions, pre);
    for (std::size_t c = 0; c < 2; ++c)
    {
        const auto& lines = diffusers[c];
        for (std::size_t j = 0; j < numDiffusers; ++j)
            positions[j] = behindWrite(lines[j], diffuserDelay[c][j]);
        readCubicLines(lines[0], lines[1], lines[2], lines[3], positions, stages[c]);
    }
    for (int g = 0; g < numLines; g += 4)
    {
        for (int i = g; i < g + 4; ++i)
            positions[i - g] = behindWrite(fdnLines[static_cast<std::size_t>(i)], plan.lineDelays[i][at]);
        readCubicLines(fdnLines[static_cast<std::size_t>(g)], fdnLines[static_cast<std::size_t>(g + 1)],
                       fdnLines[static_cast<std::size_t>(g + 2)], fdnLines[static_cast<std::size_t>(g + 3)], positions,
                       x + g);
    }

    // Four all-passes in series per channel, gain 0.6.
    float diffused[2];
    for (std::size_t c = 0; c < 2; ++c)
    {
        float signal = pre[c];
        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            const float y = stages[c][j] - 0.6f * signal;
            diffusers[c][j].write(signal + 0.6f * y);
            signal = y;
        }
        diffused[c] = signal;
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
        v[i] = onePole(dampState[i], v[i], dampCoef);

    for (int i = 0; i < numLines; ++i)
        fdnLines[static_cast<std::size_t>(i)].write(v[i] + 0.5f * diffused[i % 2]);

    left = left + (0.5f * (x[0] + x[2] + x[4] + x[6]) - left) * mix;
    right = right + (0.5f * (x[1] + x[3] + x[5] + x[7]) - right) * mix;
}

[[gnu::always_inline]] inline bool SpaceFx::runnable(int n) const
{
    const int lanes = (n + 3) & ~3;
    const int at = plan.used;
    if (!preDelay[0].runMayRead(plan.preDelays + at, lanes, n))
        return false;
    for (std::size_t j = 0; j < numDiffusers; ++j)
        if (!diffusers[0][j].runMayRead(diffuserDelay[0][j], n) || !diffusers[1][j].runMayRead(diffuserDelay[1][j], n))
            return false;
    for (int i = 0; i < numLines; ++i)
    {
        const DelayLine& line = fdnLines[static_cast<std::size_t>(i)];
        const float* delays = plan.lineDelays[i] + at;
        if (i % 2 == 0 ? !line.runMayRead(delays, lanes, n) : !line.runMayRead(delays[0], n))
            return false;
    }
    return true;
}

[[gnu::always_inline]] inline void SpaceFx::readNetwork(NetworkRun& run, int n)
{
    // Four lanes at a time; the lanes past n read real places and are never written.
    const int lanes = (n + 3) & ~3;
    const int at = plan.used;
    alignas(16) float positions[longestRun];
    const auto behind = [&positions, lanes](const DelayLine& line, int lead, const float* delays, float fixed)
    {
        for (int k = 0; k < lanes; ++k)
            positions[k] = static_cast<float>((line.writeIndex + lead + k) & line.mask) - (delays ? delays[k] : fixed);
    };

    // Pre-delay and all-passes per channel, each stage's reads before its writes; each sample's
    // pre-delay read comes after its write.
    for (std::size_t c = 0; c < 2; ++c)
    {
        float* __restrict signal = run.diffused[c];
        behind(preDelay[c], 1, plan.preDelays + at, 0.0f);
        readCubicBlock(preDelay[c], positions, signal, lanes);
        for (std::size_t j = 0; j < numDiffusers; ++j)
        {
            const DelayLine& line = diffusers[c][j];
            behind(line, 0, nullptr, diffuserDelay[c][j]);
            alignas(16) float v[longestRun];
            readCubicBlock(line, positions, v, lanes);
            float* __restrict written = run.stageWrites[c][j];
            for (int k = 0; k < lanes; ++k)
            {
                const float y = v[k] - 0.6f * signal[k];
                written[k] = signal[k] + 0.6f * y;
                signal[k] = y;
            }
        }
    }

    for (int i = 0; i < numLines; ++i)
    {
        const DelayLine& line = fdnLines[static_cast<std::size_t>(i)];
        behind(line, 0, plan.lineDelays[i] + at, 0.0f);
        readCubicBlock(line, positions, run.x[i], lanes);
    }
}

[[gnu::always_inline]] inline void SpaceFx::writeNetwork(NetworkRun& run, int lanes, int keep,
                                                         float (*dampAfter)[longestRun])
{
    // Householder mixing, per-line decay, damping on lines 0..3, over the samples kept.
    auto& x = run.x;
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
    const float damp = dampCoef;
    for (std::size_t i = 0; i < dampState.size(); ++i)
    {
        float state = dampState[i];
        for (int k = 0; k < keep; ++k)
            x[i][k] = onePole(state, x[i][k], damp);
        dampState[i] = state;
        if (dampAfter != nullptr)
            std::copy(x[i], x[i] + keep, dampAfter[i]); // the pole's state is its output
    }
    for (int i = 0; i < numLines; ++i)
    {
        const float* d = run.diffused[i % 2];
        for (int k = 0; k < lanes; ++k)
            x[i][k] = x[i][k] + 0.5f * d[k];
        fdnLines[static_cast<std::size_t>(i)].writeBlock(x[i], keep);
    }
    for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t j = 0; j < numDiffusers; ++j)
            diffusers[c][j].writeBlock(run.stageWrites[c][j], keep);
}

int SpaceFx::processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
{
    playingBySample = false;
    dropAhead(); // a run reads and writes the network as the samples played leave it
    const int lanes = (n + 3) & ~3;
    if (plan.length - plan.used < n)
        makePlan(longestRun);
    if (!runnable(n))
        return -1;
    const int at = plan.used;

    alignas(16) float in[2][longestRun] {};
    std::copy(inLeft, inLeft + n, in[0]);
    std::copy(inRight, inRight + n, in[1]);
    NetworkRun run;
    readNetwork(run, n);
    const auto& x = run.x;

    // The outputs over all lanes at once, and how many of them the run keeps: up to the first the
    // guard must see.
    alignas(16) float out[2][longestRun];
    int beyond = 0;
    for (int k = 0; k < lanes; ++k)
    {
        out[0][k] = in[0][k] + (0.5f * (x[0][k] + x[2][k] + x[4][k] + x[6][k]) - in[0][k]) * mix;
        out[1][k] = in[1][k] + (0.5f * (x[1][k] + x[3][k] + x[5][k] + x[7][k]) - in[1][k]) * mix;
    }
    for (int k = 0; k < n; ++k)
        beyond |= static_cast<int>(!withinGuard(out[0][k], out[1][k]));
    int ran = n;
    if (beyond != 0)
        for (int k = 0; k < n; ++k)
            if (!withinGuard(out[0][k], out[1][k]))
            {
                ran = k + 1;
                break;
            }
    std::copy(out[0], out[0] + ran, outLeft);
    std::copy(out[1], out[1] + ran, outRight);

    writeNetwork(run, lanes, ran, nullptr);
    for (std::size_t c = 0; c < 2; ++c)
        preDelay[c].writeBlock(in[c], ran);
    size = plan.sizes[at + ran - 1];
    modPhase = plan.phases[at + ran - 1];
    plan.used += ran;
    return ran;
}

bool SpaceFx::goAhead()
{
    const int n = plan.length - plan.used;
    if (n < 1 || !runnable(n))
        return false;
    NetworkRun run;
    readNetwork(run, n);
    const auto& x = run.x;
    for (int k = 0; k < n; ++k)
    {
        ahead.wet[0][k] = 0.5f * (x[0][k] + x[2][k] + x[4][k] + x[6][k]);
        ahead.wet[1][k] = 0.5f * (x[1][k] + x[3][k] + x[5][k] + x[7][k]);
    }
    // What the writes ahead change, so that they can be taken back: with the places they take
    // (which no read at this effect's delays reaches before they are written again) the ring
    // holds what writes one sample after the other would have left in it.
    for (int j = 0; j < numNetworkLines; ++j)
    {
        const DelayLine& line = networkLine(j);
        const auto l = static_cast<std::size_t>(j);
        ahead.index[l] = line.writeIndex;
        ahead.fresh[l] = line.fresh;
        const int first = std::min(n, line.size() - line.writeIndex);
        const float* buffer = line.buffer.data();
        std::copy(buffer + line.writeIndex, buffer + line.writeIndex + first, ahead.overwritten[j]);
        std::copy(buffer, buffer + (n - first), ahead.overwritten[j] + first);
    }
    std::copy(dampState.begin(), dampState.end(), ahead.dampBefore.begin());
    writeNetwork(run, (n + 3) & ~3, n, ahead.dampAfter);
    ahead.active = true;
    ahead.from = plan.used;
    ahead.length = n;
    return true;
}

void SpaceFx::playAhead(float& left, float& right)
{
    const int at = plan.used++;
    size = plan.sizes[at]; // lengths follow at the next update
    modPhase = plan.phases[at];
    preDelay[0].write(left);
    preDelay[1].write(right);
    const int k = at - ahead.from;
    left = left + (ahead.wet[0][k] - left) * mix;
    right = right + (ahead.wet[1][k] - right) * mix;
}

void SpaceFx::dropAhead()
{
    if (!ahead.active)
        return;
    ahead.active = false;
    const int played = plan.used - ahead.from;
    if (played >= ahead.length)
        return; // the network stands where the samples played leave it
    for (int j = 0; j < numNetworkLines; ++j)
    {
        DelayLine& line = networkLine(j);
        const auto l = static_cast<std::size_t>(j);
        for (int k = played; k < ahead.length; ++k)
            line.buffer[static_cast<std::size_t>((ahead.index[l] + k) & line.mask)] = ahead.overwritten[j][k];
        // As `played` writes one after the other would leave it.
        const int end = ahead.index[l] + played;
        const bool cameRound = end >= line.size();
        line.writeIndex = end & line.mask;
        line.fresh = !cameRound && ahead.fresh[l];
    }
    for (std::size_t i = 0; i < dampState.size(); ++i)
        dampState[i] = played == 0 ? ahead.dampBefore[i] : ahead.dampAfter[i][played - 1];
}

} // namespace ortl

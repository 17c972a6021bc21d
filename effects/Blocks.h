// The building blocks every effect shares: biquad with its RBJ shelf, tilt and peak
// designs, one-pole poles and steps, DC blocker, xorshift generator, smoothed random
// walk, delay line with cubic and linear reads, phase wrapping, the rounding rule and
// the trapezoidal state-variable filter. Single precision throughout.
#pragma once

#include "effects/Math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#if defined(__SSE4_1__)
#include <smmintrin.h>
#endif

namespace ortl
{

// Second-order section, transposed direct form II; coefficients shared by both
// channels, state per channel.
struct Biquad
{
    float b0 = 1.0f, b1 = 0.0f, b2 = 0.0f, a1 = 0.0f, a2 = 0.0f;
    float z1[2] {}, z2[2] {};

    float process(float x, int channel)
    {
        const float y = b0 * x + z1[channel];
        z1[channel] = b1 * x - a1 * y + z2[channel];
        z2[channel] = b2 * x - a2 * y;
        return y;
    }

    void reset() { z1[0] = z1[1] = z2[0] = z2[1] = 0.0f; }

    void setNormalised(float nb0, float nb1, float nb2, float a0, float na1, float na2)
    {
        b0 = nb0 / a0;
        b1 = nb1 / a0;
        b2 = nb2 / a0;
        a1 = na1 / a0;
        a2 = na2 / a0;
    }
};

// Two biquads in series over both channels, for a run of samples: lanes 0 and 1 of the vectors
// hold the first's left and right, lanes 2 and 3 the second's a sample behind, so that one step
// of vector arithmetic advances both, each lane as Biquad::process: first for a run's first
// sample, next for each one after it, finish at its end, or run for all of them. The state is held here from the
// biquads' until store puts it back.
struct SeriesBiquadLanes
{
    math::Vec4 b0, b1, b2, a1, a2, z1, z2;

    SeriesBiquadLanes(const Biquad& first, const Biquad& second)
        : b0 { first.b0, first.b0, second.b0, second.b0 }
        , b1 { first.b1, first.b1, second.b1, second.b1 }
        , b2 { first.b2, first.b2, second.b2, second.b2 }
        , a1 { first.a1, first.a1, second.a1, second.a1 }
        , a2 { first.a2, first.a2, second.a2, second.a2 }
        , z1 { first.z1[0], first.z1[1], second.z1[0], second.z1[1] }
        , z2 { first.z2[0], first.z2[1], second.z2[0], second.z2[1] }
    {
    }

    math::Vec4 step(math::Vec4 x)
    {
        const math::Vec4 y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }

    // A run's first sample through the first biquad alone, the second's lanes kept.
    math::Vec4 first(float left, float right)
    {
        const math::Vec4 keep1 = z1, keep2 = z2;
        const math::Vec4 y = step(math::Vec4 { left, right, 0.0f, 0.0f });
        z1 = math::Vec4 { z1[0], z1[1], keep1[2], keep1[3] };
        z2 = math::Vec4 { z2[0], z2[1], keep2[2], keep2[3] };
        return y;
    }

    // The next sample through the first and the last step's first output through the second.
    math::Vec4 next(float left, float right, math::Vec4 last)
    {
        return step(math::Vec4 { left, right, last[0], last[1] });
    }

    // The run's end: the last step's first output through the second alone.
    math::Vec4 finish(math::Vec4 last)
    {
        const math::Vec4 keep1 = z1, keep2 = z2;
        const math::Vec4 y = step(math::Vec4 { 0.0f, 0.0f, last[0], last[1] });
        z1 = math::Vec4 { keep1[0], keep1[1], z1[2], z1[3] };
        z2 = math::Vec4 { keep2[0], keep2[1], z2[2], z2[3] };
        return y;
    }

    // n samples (at least 1) through both: the second's outputs to out, left and right of each
    // sample in turn.
    void run(const float* inLeft, const float* inRight, float* out, int n)
    {
        math::Vec4 y = first(inLeft[0], inRight[0]);
        for (int k = 1; k < n; ++k)
        {
            y = next(inLeft[k], inRight[k], y);
            out[2 * k - 2] = y[2];
            out[2 * k - 1] = y[3];
        }
        y = finish(y);
        out[2 * n - 2] = y[2];
        out[2 * n - 1] = y[3];
    }

    // n samples (at least 1) through both as run takes them, the second's outputs to left and
    // right apart, with the sum for z1 taken as (b1 x + z2) - a1 y: the recursion through y one
    // sum shorter (three quarters of step's time a sample), its outputs within rounding of
    // step's. For the paths whose samples no render fingerprint holds (an oversampled shaper's).
    void runApart(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n)
    {
        const auto quick = [this](math::Vec4 x)
        {
            const math::Vec4 y = b0 * x + z1;
            z1 = (b1 * x + z2) - a1 * y;
            z2 = b2 * x - a2 * y;
            return y;
        };
        const math::Vec4 keep1 = z1, keep2 = z2;
        math::Vec4 y = quick(math::Vec4 { inLeft[0], inRight[0], 0.0f, 0.0f });
        z1 = math::Vec4 { z1[0], z1[1], keep1[2], keep1[3] };
        z2 = math::Vec4 { z2[0], z2[1], keep2[2], keep2[3] };
        for (int k = 1; k < n; ++k)
        {
            y = quick(math::Vec4 { inLeft[k], inRight[k], y[0], y[1] });
            outLeft[k - 1] = y[2];
            outRight[k - 1] = y[3];
        }
        const math::Vec4 last1 = z1, last2 = z2;
        y = quick(math::Vec4 { 0.0f, 0.0f, y[0], y[1] });
        z1 = math::Vec4 { last1[0], last1[1], z1[2], z1[3] };
        z2 = math::Vec4 { last2[0], last2[1], z2[2], z2[3] };
        outLeft[n - 1] = y[2];
        outRight[n - 1] = y[3];
    }

    void store(Biquad& first, Biquad& second) const
    {
        first.z1[0] = z1[0];
        first.z1[1] = z1[1];
        first.z2[0] = z2[0];
        first.z2[1] = z2[1];
        second.z1[0] = z1[2];
        second.z1[1] = z1[3];
        second.z2[0] = z2[2];
        second.z2[1] = z2[3];
    }
};

// RBJ cookbook shelves with slope 1 and the peaking EQ; f0 in Hz, fs the rate.
// The terms both shelves share: A, cos ω0 and 2·√A·α.
struct ShelfTerms
{
    float A, cw, sq;

    ShelfTerms(float gainDb, float f0, float fs)
    {
        A = std::pow(10.0f, gainDb / 40.0f);
        const float w0 = twoPi * f0 / fs;
        cw = std::cos(w0);
        const float alpha = std::sin(w0) / 2.0f * 1.4142135f;
        sq = 2.0f * std::sqrt(A) * alpha;
    }
};

inline void designLowShelf(Biquad& bq, float gainDb, float f0, float fs)
{
    const ShelfTerms t(gainDb, f0, fs);
    const float A = t.A, cw = t.cw, sq = t.sq;
    bq.setNormalised(A * ((A + 1.0f) - (A - 1.0f) * cw + sq), 2.0f * A * ((A - 1.0f) - (A + 1.0f) * cw),
                     A * ((A + 1.0f) - (A - 1.0f) * cw - sq), (A + 1.0f) + (A - 1.0f) * cw + sq,
                     -2.0f * ((A - 1.0f) + (A + 1.0f) * cw), (A + 1.0f) + (A - 1.0f) * cw - sq);
}

inline void designHighShelf(Biquad& bq, float gainDb, float f0, float fs)
{
    const ShelfTerms t(gainDb, f0, fs);
    const float A = t.A, cw = t.cw, sq = t.sq;
    bq.setNormalised(A * ((A + 1.0f) + (A - 1.0f) * cw + sq), -2.0f * A * ((A - 1.0f) + (A + 1.0f) * cw),
                     A * ((A + 1.0f) + (A - 1.0f) * cw - sq), (A + 1.0f) - (A - 1.0f) * cw + sq,
                     2.0f * ((A - 1.0f) - (A + 1.0f) * cw), (A + 1.0f) - (A - 1.0f) * cw - sq);
}

// Tilt around a corner in Hz (held to 0.45·fs at most): the low shelf cuts by half
// of tiltDb, the high shelf lifts by the other half; a negative tilt darkens.
inline void designTilt(Biquad& low, Biquad& high, float tiltDb, float cornerHz, float fs)
{
    const float f0 = std::min(0.45f * fs, cornerHz);
    designLowShelf(low, -tiltDb / 2.0f, f0, fs);
    designHighShelf(high, tiltDb / 2.0f, f0, fs);
}

inline void designPeak(Biquad& bq, float gainDb, float f0, float Q, float fs)
{
    const float A = std::pow(10.0f, gainDb / 40.0f);
    const float w0 = twoPi * f0 / fs;
    const float cw = std::cos(w0), sw = std::sin(w0);
    const float alpha = sw / (2.0f * Q);
    bq.setNormalised(1.0f + alpha * A, -2.0f * cw, 1.0f - alpha * A, 1.0f + alpha / A, -2.0f * cw, 1.0f - alpha / A);
}

// Decibels to a linear gain.
inline float dbToGain(float db)
{
    return std::pow(10.0f, db / 20.0f);
}

// Pole of a one-pole smoother with a corner at hz, kept within 5 Hz..0.45·fs.
inline float onePoleCoef(float hz, float fs)
{
    float f = hz > 0.45f * fs ? 0.45f * fs : hz;
    if (f < 5.0f)
        f = 5.0f;
    return std::exp(-twoPi * f / fs);
}

// Pole of a one-pole smoother with a time constant in milliseconds.
inline float timeCoef(float ms, float fs)
{
    return std::exp(-1.0f / (ms * 0.001f * fs));
}

// One-pole low-pass step with pole c; the tracking high-pass is x minus the result.
inline float onePole(float& state, float x, float c)
{
    state = x + c * (state - x);
    return state;
}

// One-pole step toward target: the rising pole while the target lies above the
// state, the falling pole otherwise (peak envelopes, gains that rise and fall).
inline void riseFall(float& state, float target, float rising, float falling)
{
    onePole(state, target, target > state ? rising : falling);
}

// One channel of a DC blocker with a 12 Hz corner.
struct DcBlocker
{
    float R = 0.995f;
    float x1 = 0.0f, y1 = 0.0f;

    void prepare(float fs) { R = std::exp(-twoPi * 12.0f / fs); }
    void reset() { x1 = y1 = 0.0f; }

    float process(float x)
    {
        const float y = R * y1 + x - x1;
        x1 = x;
        y1 = y;
        return y;
    }
};

// 32-bit xorshift; seeded by its owner's constructor and never re-seeded.
struct XorShift32
{
    std::uint32_t x;

    explicit XorShift32(std::uint32_t seed = 0x12345678u)
        : x(seed)
    {
    }

    std::uint32_t step()
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    }

    // [0, 1)
    float unipolar() { return static_cast<float>(step() >> 8) * (1.0f / 16777216.0f); }
    // [-1, 1)
    float bipolar() { return 2.0f * unipolar() - 1.0f; }
};

// Random walk between bipolar targets with a raised-cosine glide; the first
// advance draws a target at once.
struct SmoothRandom
{
    XorShift32 state;
    float prev = 0.0f;
    float next = 0.0f;
    float phase = 1.0f;

    explicit SmoothRandom(std::uint32_t seed = 0x12345678u)
        : state(seed)
    {
    }

    // step = rate in Hz / fs, once per sample
    void advance(float step)
    {
        phase += step;
        if (phase >= 1.0f)
        {
            phase -= std::floor(phase);
            prev = next;
            next = state.bipolar();
        }
    }

    float value() const { return glide(prev, next, math::cosPi(phase)); }
    // The same by math::cosPiFast, for the effects whose output no float filter downstream turns
    // into a different rounding noise.
    float valueFast() const { return glide(prev, next, math::cosPiFast(phase)); }

    // The walk's value between prev and next, given the cosine of π·phase (for the callers that
    // take the cosines of many phases at once).
    static float glide(float from, float to, float cosine) { return from + (to - from) * (0.5f - 0.5f * cosine); }
};

// A walk over a run of up to `longest` samples: note() where the walk stands at each sample, then
// takeCosines() once, and at() gives each sample's valueFast (the cosines four at a time).
template <int longest>
struct WalkRun
{
    alignas(16) float cosine[longest];
    float from[longest], to[longest];

    void note(int k, const SmoothRandom& walk)
    {
        cosine[k] = walk.phase;
        from[k] = walk.prev;
        to[k] = walk.next;
    }
    void takeCosines(int lanes) { math::cosPiFastBlock(cosine, lanes); }
    float at(int k) const { return SmoothRandom::glide(from[k], to[k], cosine[k]); }
};

// Power-of-two float ring; allocated in prepare, never on the audio path. A reset clears
// nothing, so it costs the same for a 6 s line as for a 1 ms one: until the writes come round
// to the start again only [0, writeIndex) holds samples written since the reset (or prepare), and
// the reads take every other place as zero, as if the whole ring had been cleared; the block
// reads do not even load those places, so a line that starts again after a long rest does not
// wait for memory it no longer has in the cache.
struct DelayLine
{
    std::vector<float> buffer;
    int mask = 0;
    int writeIndex = 0;
    bool fresh = false; // reset since the writes last wrapped: places from writeIndex on read zero

    void prepare(float seconds, float fs) { prepareSamples(static_cast<int>(seconds * fs)); }

    // Room for at least samples + 8 samples, rounded up to a power of two.
    void prepareSamples(int samples)
    {
        const int needed = samples + 8;
        int size = 1;
        while (size < needed)
            size <<= 1;
        buffer.assign(static_cast<std::size_t>(size), 0.0f);
        mask = size - 1;
        writeIndex = 0;
        fresh = true; // all zero as well, and so the reads need not touch the ring
    }

    void reset()
    {
        fresh = true;
        writeIndex = 0;
    }

    void write(float x)
    {
        buffer[static_cast<std::size_t>(writeIndex)] = x;
        writeIndex = (writeIndex + 1) & mask;
        if (writeIndex == 0)
            fresh = false;
    }

    // The sample at a place (wrapped into the ring), zero where nothing was written since a reset.
    float at(int index) const { return fresh ? freshAt(index) : stored(index); }

    // The ring's content at a place, for a line known not to be fresh.
    float stored(int index) const { return buffer[static_cast<std::size_t>(index & mask)]; }

    float freshAt(int index) const
    {
        const int j = index & mask;
        return j < writeIndex ? buffer[static_cast<std::size_t>(j)] : 0.0f;
    }

    // n samples (at most size()) written at once, as n calls of write would.
    void writeBlock(const float* x, int n)
    {
        const int first = std::min(n, size() - writeIndex);
        std::memcpy(buffer.data() + writeIndex, x, static_cast<std::size_t>(first) * sizeof(float));
        if (writeIndex + n >= size())
        {
            std::memcpy(buffer.data(), x + first, static_cast<std::size_t>(n - first) * sizeof(float));
            fresh = false;
        }
        writeIndex = (writeIndex + n) & mask;
    }

    int size() const { return mask + 1; }

    // True when a run of n samples may read the line delay samples back before it writes any of
    // them and render as n reads and writes one after the other: the reads (cubic, up to 3 samples
    // on from the position; a pre-delay's one more, after its write) lie before the run's first
    // write and behind the place its last write overwrites.
    bool runMayRead(float delay, int n) const
    {
        return delay >= static_cast<float>(n + 5) && delay <= static_cast<float>(size() - n - 8);
    }

    // The same for every one of a run's delays.
    bool runMayRead(const float* delays, int lanes, int n) const
    {
        float shortest = 3.4e38f, longest = 0.0f;
        for (int k = 0; k < lanes; ++k)
        {
            shortest = std::min(shortest, delays[k]);
            longest = std::max(longest, delays[k]);
        }
        return runMayRead(shortest, n) && runMayRead(longest, n);
    }

    // A delay in samples for readCubic: at least 1, at most size - 5.
    float limitDelay(float d) const
    {
        const float longest = static_cast<float>(mask - 4);
        return d > longest ? longest : (d >= 1.0f ? d : 1.0f); // NaN: 1
    }
};

// Catmull-Rom interpolation between x1 and x2 at f in [0, 1).
inline float cubicBetween(float x0, float x1, float x2, float x3, float f)
{
    const float c0 = x1;
    const float c1 = 0.5f * (x2 - x0);
    const float c2 = x0 - 2.5f * x1 + 2.0f * x2 - 0.5f * x3;
    const float c3 = 0.5f * (x3 - x0) + 1.5f * (x1 - x2);
    return ((c3 * f + c2) * f + c1) * f + c0;
}

// The reads of a line that is fresh since a reset: a few seconds after each reset at most,
// kept out of line so that the settled reads stay small.
[[gnu::cold, gnu::noinline]] inline float readCubicFresh(const DelayLine& line, int i, float f)
{
    return cubicBetween(line.freshAt(i - 1), line.freshAt(i), line.freshAt(i + 1), line.freshAt(i + 2), f);
}

[[gnu::cold, gnu::noinline]] inline float readLinearFresh(const DelayLine& line, int i, float f)
{
    const float a = line.freshAt(i), b = line.freshAt(i + 1);
    return a + (b - a) * f;
}

// A read position whose whole part an int holds: NaN and positions beyond +-2^30 read at 0.
inline float readablePosition(float pos)
{
    return std::fabs(pos) < 1073741824.0f ? pos : 0.0f;
}

// Catmull-Rom read at a fractional position; negative positions wrap.
inline float readCubic(const DelayLine& line, float position)
{
    const float pos = readablePosition(position);
    const float fl = std::floor(pos);
    const int i = static_cast<int>(fl);
    const float f = pos - fl;
    if (line.fresh)
        return readCubicFresh(line, i, f);
    return cubicBetween(line.stored(i - 1), line.stored(i), line.stored(i + 1), line.stored(i + 2), f);
}

// Cubic read d samples behind the write index, d held within limitDelay's range.
inline float readCubicBehind(const DelayLine& line, float d)
{
    return readCubic(line, static_cast<float>(line.writeIndex) - line.limitDelay(d));
}

// Cubic reads at n positions, n a multiple of 4; as readCubic at each. With SSE4.1 four at a
// time: the four samples around each position are contiguous in the ring unless it wraps there,
// and on a fresh line those from writeIndex on read zero.
inline void readCubicBlock(const DelayLine& line, const float* positions, float* out, int n)
{
#if defined(__SSE4_1__)
    const float* buf = line.buffer.data();
    const bool fresh = line.fresh;
    const __m128i mask = _mm_set1_epi32(line.mask);
    const __m128i lastContiguous = _mm_set1_epi32(line.mask - 3);
    const __m128i written = _mm_set1_epi32(line.writeIndex);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i steps = _mm_setr_epi32(0, 1, 2, 3);
    const __m128 readable = _mm_set1_ps(1073741824.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 half = _mm_set1_ps(0.5f), oneHalf = _mm_set1_ps(1.5f);
    const __m128 two = _mm_set1_ps(2.0f), twoHalf = _mm_set1_ps(2.5f);
    for (int k = 0; k < n; k += 4)
    {
        __m128 pos = _mm_loadu_ps(positions + k);
        pos = _mm_and_ps(pos, _mm_cmplt_ps(_mm_and_ps(pos, magnitude), readable)); // readablePosition
        const __m128 fl = _mm_floor_ps(pos);
        const __m128 f = _mm_sub_ps(pos, fl);
        const __m128i first = _mm_and_si128(_mm_sub_epi32(_mm_cvttps_epi32(fl), one), mask);
        __m128 x0, x1, x2, x3;
        if (fresh && _mm_movemask_epi8(
                         _mm_or_si128(_mm_cmplt_epi32(first, written), _mm_cmpgt_epi32(first, lastContiguous))) == 0)
        {
            // Nothing written there since the reset: zero, without touching the ring, which a
            // line that has not run for a while no longer has in the cache.
            x0 = x1 = x2 = x3 = _mm_setzero_ps();
        }
        else if (_mm_movemask_epi8(_mm_cmpgt_epi32(first, lastContiguous)) == 0)
        {
            const __m128i first0 = _mm_shuffle_epi32(first, 0);
            if (_mm_movemask_epi8(_mm_cmpeq_epi32(first, _mm_add_epi32(first0, steps))) == 0xffff)
            {
                // The usual case, reads one sample apart: sample m of the four reads lies in a row.
                const float* at = buf + _mm_cvtsi128_si32(first0);
                x0 = _mm_loadu_ps(at);
                x1 = _mm_loadu_ps(at + 1);
                x2 = _mm_loadu_ps(at + 2);
                x3 = _mm_loadu_ps(at + 3);
            }
            else
            {
                alignas(16) std::int32_t j[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(j), first);
                x0 = _mm_loadu_ps(buf + j[0]);
                x1 = _mm_loadu_ps(buf + j[1]);
                x2 = _mm_loadu_ps(buf + j[2]);
                x3 = _mm_loadu_ps(buf + j[3]);
                _MM_TRANSPOSE4_PS(x0, x1, x2, x3); // now xm holds sample m of the four reads
            }
            if (fresh)
            {
                const __m128i at1 = _mm_add_epi32(first, one), at2 = _mm_add_epi32(at1, one);
                x0 = _mm_and_ps(x0, _mm_castsi128_ps(_mm_cmplt_epi32(first, written)));
                x1 = _mm_and_ps(x1, _mm_castsi128_ps(_mm_cmplt_epi32(at1, written)));
                x2 = _mm_and_ps(x2, _mm_castsi128_ps(_mm_cmplt_epi32(at2, written)));
                x3 = _mm_and_ps(x3, _mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(at2, one), written)));
            }
        }
        else
        {
            alignas(16) std::int32_t j[4];
            _mm_store_si128(reinterpret_cast<__m128i*>(j), first);
            const auto taps = [&line, fresh](std::int32_t i)
            {
                if (fresh)
                    return _mm_setr_ps(line.freshAt(i), line.freshAt(i + 1), line.freshAt(i + 2), line.freshAt(i + 3));
                return _mm_setr_ps(line.stored(i), line.stored(i + 1), line.stored(i + 2), line.stored(i + 3));
            };
            x0 = taps(j[0]);
            x1 = taps(j[1]);
            x2 = taps(j[2]);
            x3 = taps(j[3]);
            _MM_TRANSPOSE4_PS(x0, x1, x2, x3);
        }
        const __m128 c1 = _mm_mul_ps(half, _mm_sub_ps(x2, x0));
        const __m128 c2 =
            _mm_sub_ps(_mm_add_ps(_mm_sub_ps(x0, _mm_mul_ps(twoHalf, x1)), _mm_mul_ps(two, x2)), _mm_mul_ps(half, x3));
        const __m128 c3 = _mm_add_ps(_mm_mul_ps(half, _mm_sub_ps(x3, x0)), _mm_mul_ps(oneHalf, _mm_sub_ps(x1, x2)));
        const __m128 y =
            _mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(_mm_add_ps(_mm_mul_ps(c3, f), c2), f), c1), f), x1);
        _mm_storeu_ps(out + k, y);
    }
#else
    for (int k = 0; k < n; ++k)
        out[k] = readCubic(line, positions[k]);
#endif
}

inline float readLinear(const DelayLine& line, float position)
{
    const float pos = readablePosition(position);
    const float fl = std::floor(pos);
    const int i = static_cast<int>(fl);
    const float f = pos - fl;
    if (line.fresh)
        return readLinearFresh(line, i, f);
    const float a = line.stored(i), b = line.stored(i + 1);
    return a + (b - a) * f;
}

#if defined(__SSE4_1__)
// Four linear reads of a line at the places at (wrapped into the ring) and on, f of the way:
// from two contiguous samples each unless one wraps, those from writeIndex on zero on a fresh line.
[[gnu::always_inline]] inline __m128 readLinear4(const DelayLine& line, __m128i at, const std::int32_t* j, bool wraps,
                                                 __m128 f)
{
    __m128 x0, x1;
    if (!wraps && line.fresh && _mm_movemask_epi8(_mm_cmplt_epi32(at, _mm_set1_epi32(line.writeIndex))) == 0)
        x0 = x1 = _mm_setzero_ps(); // nothing written there since the reset
    else if (!wraps)
    {
        const float* buf = line.buffer.data();
        const __m128 p01 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(buf + j[0])),
                                        reinterpret_cast<const __m64*>(buf + j[1]));
        const __m128 p23 = _mm_loadh_pi(_mm_loadl_pi(_mm_setzero_ps(), reinterpret_cast<const __m64*>(buf + j[2])),
                                        reinterpret_cast<const __m64*>(buf + j[3]));
        x0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
        x1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
        if (line.fresh)
        {
            const __m128i written = _mm_set1_epi32(line.writeIndex);
            x0 = _mm_and_ps(x0, _mm_castsi128_ps(_mm_cmplt_epi32(at, written)));
            x1 = _mm_and_ps(x1, _mm_castsi128_ps(_mm_cmplt_epi32(_mm_add_epi32(at, _mm_set1_epi32(1)), written)));
        }
    }
    else
    {
        x0 = _mm_setr_ps(line.at(j[0]), line.at(j[1]), line.at(j[2]), line.at(j[3]));
        x1 = _mm_setr_ps(line.at(j[0] + 1), line.at(j[1] + 1), line.at(j[2] + 1), line.at(j[3] + 1));
    }
    return _mm_add_ps(x0, _mm_mul_ps(_mm_sub_ps(x1, x0), f));
}
#endif

// Linear reads of two lines of one size at the same n positions, n a multiple of 4; as readLinear
// on each. With SSE4.1 four at a time, the places found once for both lines.
inline void readLinearStereo(const DelayLine& first, const DelayLine& second, const float* positions, float* outFirst,
                             float* outSecond, int n)
{
#if defined(__SSE4_1__)
    const __m128i mask = _mm_set1_epi32(first.mask);
    const __m128 readable = _mm_set1_ps(1073741824.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (int k = 0; k < n; k += 4)
    {
        __m128 pos = _mm_loadu_ps(positions + k);
        pos = _mm_and_ps(pos, _mm_cmplt_ps(_mm_and_ps(pos, magnitude), readable)); // readablePosition
        const __m128 fl = _mm_floor_ps(pos);
        const __m128 f = _mm_sub_ps(pos, fl);
        const __m128i at = _mm_and_si128(_mm_cvttps_epi32(fl), mask);
        const bool wraps = _mm_movemask_epi8(_mm_cmpeq_epi32(at, mask)) != 0;
        alignas(16) std::int32_t j[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(j), at);
        _mm_storeu_ps(outFirst + k, readLinear4(first, at, j, wraps, f));
        _mm_storeu_ps(outSecond + k, readLinear4(second, at, j, wraps, f));
    }
#else
    for (int k = 0; k < n; ++k)
    {
        outFirst[k] = readLinear(first, positions[k]);
        outSecond[k] = readLinear(second, positions[k]);
    }
#endif
}

// Fractional part, in [0, 1) also for negative values: wraps a phase into one cycle.
inline float frac(float v)
{
    return v - std::floor(v);
}

// A phase in cycles advanced by step (cycles per sample, below 1) and wrapped by
// one cycle on reaching 1.
inline void advancePhase(float& phase, float step)
{
    phase += step;
    if (phase >= 1.0f)
        phase -= 1.0f;
}

// Round half away from zero.
inline float roundHalfAway(float v)
{
    return std::trunc(v + (v < 0.0f ? -0.49999997f : 0.49999997f));
}

// Trapezoidal (zero-delay feedback) state-variable filter: coefficients shared by
// both channels, integrator states per channel, the three outputs of the last
// sample kept. design takes the corner in Hz (kept within 10 Hz..0.45·fs) and the
// damping k = 1/Q; tune does the same per sample, with the per-sample tangent.
struct StateVariable
{
    float g = 0.0f, k = 1.0f, a1 = 0.0f, a2 = 0.0f, a3 = 0.0f;
    float ic1[2] {}, ic2[2] {};
    float lp = 0.0f, bp = 0.0f, hp = 0.0f;

    static float limitCorner(float hz, float fs)
    {
        const float f = hz > 0.45f * fs ? 0.45f * fs : hz;
        return f < 10.0f ? 10.0f : f;
    }

    void design(float hz, float damping, float fs)
    {
        setCoefficients(std::tan(pi * limitCorner(hz, fs) / fs), damping);
    }

    void tune(float hz, float damping, float fs) { setCoefficients(math::tan(pi * limitCorner(hz, fs) / fs), damping); }

    void setCoefficients(float prewarped, float damping)
    {
        g = prewarped;
        k = damping;
        a1 = 1.0f / (1.0f + g * (g + k));
        a2 = g * a1;
        a3 = g * a2;
    }

    void reset()
    {
        ic1[0] = ic1[1] = ic2[0] = ic2[1] = 0.0f;
        lp = bp = hp = 0.0f;
    }

    void process(float x, int channel)
    {
        const float t = x - ic2[channel];
        bp = a1 * ic1[channel] + a2 * t;
        lp = ic2[channel] + a2 * ic1[channel] + a3 * t;
        ic1[channel] = 2.0f * bp - ic1[channel];
        ic2[channel] = 2.0f * lp - ic2[channel];
        hp = x - k * bp - lp;
    }
};

} // namespace ortl

// The transcendental functions the effects call per sample. Built with ORTL_EXACT_MATH they
// are all the C library's, applied to the same arguments in the same order as written, so that
// build renders bit for bit as the effects are defined. Otherwise tan and exp2 are inline
// single-precision approximations, each within its stated error over its stated domain
// (tests/effects/MathTest.cpp holds the bounds). The sines and tanh stay the C library's in
// both builds: evaluated inline in double precision (to stay within -100 dB of the exact build)
// they cost fewer instructions but more time than the library's, and single-precision
// approximations move the chains that run Sweeten or Phaser after them beyond -100 dB (those
// effects' float filters turn any change of their input into a different rounding noise about
// 90 dB below the signal). For the same reason pow stays the library's. The shapers that run
// at twice or four times the host rate (the quality setting, which no render of the standard
// setting reaches) take tanhFast and powFast instead: inline and branch-free, four at a time, so
// that a loop over a block of the high rate runs in vector registers; so does Drive's shaper at
// the host rate, which no chain runs before Sweeten (both are CHARACTER effects): Drive alone
// renders within -115 dB of the exact build, Drive into Phaser (and Space) within -108 dB.
// Several sines at once are the other exception: there the compiler vectorises the
// double-precision ones (sin2PiBlock). Several tanh at once (tanhBlock) are the library's floats
// bit for bit, four at a time. exp2 also takes four values at a time, each lane bit for
// bit as one value alone. The effects whose output reaches no such filter in any render (Howl's
// standard path, Cassette, Broken, Doubler's walks) take the single-precision sin2PiFast,
// cosPiFast and tanhFastPair.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace ortl
{

constexpr float twoPi = 6.2831855f;
constexpr float pi = 3.1415927f;

} // namespace ortl

namespace ortl::math
{

// Four floats in one register, with the compiler's vector arithmetic (a scalar operand stands
// for four copies of itself), for the loops over a block that the compiler does not vectorise
// by itself.
using Vec4 = float __attribute__((vector_size(16)));
using Bits4 = std::uint32_t __attribute__((vector_size(16)));
// Eight, for the loops over a block that a function built for AVX2 runs where the processor has
// it (the oversampled shapers, effects/Oversampler.h): each lane as in four.
using Vec8 = float __attribute__((vector_size(32)));
using Bits8 = std::uint32_t __attribute__((vector_size(32)));

// The bits of a float vector's lanes, and the signed whole numbers of as many lanes.
template <class V>
struct LaneBits;
template <>
struct LaneBits<Vec4>
{
    using type = Bits4;
    using ints = std::int32_t __attribute__((vector_size(16)));
};
template <>
struct LaneBits<Vec8>
{
    using type = Bits8;
    using ints = std::int32_t __attribute__((vector_size(32)));
};
template <class V>
using LaneInts = typename LaneBits<V>::ints;

inline Vec4 load4(const float* p)
{
    Vec4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float* p, Vec4 v)
{
    std::memcpy(p, &v, sizeof v);
}

} // namespace ortl::math

namespace ortl::math
{

// The sines and tanh, the C library's in both builds.
inline float sin2Pi(float turns)
{
    return std::sin(twoPi * turns);
}
inline float sinPi(float halfTurns)
{
    return std::sin(pi * halfTurns);
}
inline float cosPi(float halfTurns)
{
    return std::cos(pi * halfTurns);
}
inline float tanh(float x)
{
    return std::tanh(x);
}

// sin2Pi of n values at once, for |turns| up to 1000. The exact build takes the C library's sine of
// each; the default build evaluates them in double precision, a few at a time: 4 · 10^-14 before
// rounding, so each result is the correctly rounded sine of the same single-precision argument,
// the C library's or its neighbour (1 ulp) where the library's own rounding differs.
inline void sin2PiBlock(const float* turns, float* out, int n)
{
#ifdef ORTL_EXACT_MATH
    for (int k = 0; k < n; ++k)
        out[k] = sin2Pi(turns[k]);
#else
    for (int k = 0; k < n; ++k)
    {
        const double x = static_cast<double>(twoPi * turns[k]);
        // x = q·π + r with q whole and |r| <= π/2 (π in two parts, the first exact in q·A), and
        // sin x = ±sin r, minus for odd q: q less twice the nearest whole number of turns.
        const double magic = 6755399441055744.0; // 1.5 · 2^52: adding it rounds to a whole number
        const double q = (x * 0.31830988618379067 + magic) - magic;
        const double turnsNear = (x * 0.15915494309189535 + magic) - magic;
        const double sign = 1.0 - 2.0 * std::fabs(q - 2.0 * turnsNear);
        const double r = (x - q * 3.1415927410125732) + q * 8.7422780003724420e-08;
        // Taylor series to r^17: within (π/2)^19 / 19! = 4 · 10^-14.
        const double u = r * r;
        const double p = -1.6666666666666666e-01 +
                         u * (8.3333333333333332e-03 +
                              u * (-1.9841269841269841e-04 +
                                   u * (2.7557319223985893e-06 +
                                        u * (-2.5052108385441720e-08 +
                                             u * (1.6059043836821613e-10 +
                                                  u * (-7.6471637318198164e-13 + u * 2.8114572543455206e-15))))));
        out[k] = static_cast<float>(sign * (r + r * u * p));
    }
#endif
}

#ifndef ORTL_EXACT_MATH
namespace detail
{
using Ints4 = std::int32_t __attribute__((vector_size(16)));

// e^x - 1 of four floats, each lane the same float as the GNU C library's expm1f (glibc 2.36) of
// it, measured for all 2^32 inputs (NaN payloads too): that function's own steps, lane by lane,
// every branch of it taken and the lane's own chosen. x = k ln 2 + r, |r| <= ln 2 / 2 (k = 0
// below |x| = ln 2 / 2, +-1 below 3/2 ln 2), ln 2 in two parts and c the rounding of r; e^r - 1
// from a rational in r with its five coefficients; then the reconstruction for k's range, 2^k put
// into the exponent. Below 2^-25 it is x; below -27 ln 2, -1; above 88.72, infinity. A caller
// that knows every lane in (-2, 0] takes only the steps for k from 0 to -3, and one that knows
// them in (-3/2 ln 2, 0] only those for 0 and -1. V is Vec4 or, in a function built for AVX2,
// Vec8: each lane as in four.
enum class Expm1Range
{
    any,
    aboveMinusTwo,
    aboveMinusOneAndAHalfLn2
};
template <Expm1Range range = Expm1Range::any, class V = Vec4>
[[gnu::always_inline]] inline V expm1Lanes(V x)
{
    constexpr bool aboveMinusTwo = range != Expm1Range::any;
    using Ints = LaneInts<V>;
    using Bits = typename LaneBits<V>::type;
    const Ints hx = (Ints)((Bits)x & 0x7fffffffu);
    const Ints reduced = hx > 0x3eb17218; // |x| > ln 2 / 2
    const Ints near = hx < 0x3f851592;    // |x| < 3/2 ln 2
    const Ints negative = (Ints)x < 0;
    Ints k;
    if constexpr (range == Expm1Range::aboveMinusOneAndAHalfLn2)
        k = reduced; // -1 where reduced, 0 elsewhere
    else if constexpr (aboveMinusTwo)
        k = reduced ? (near ? Ints {} - 1 : __builtin_convertvector(1.4426950216f * x - 0.5f, Ints)) : Ints {};
    else
    {
        const V finite = hx < 0x42b17218 ? x : V {}; // keeps the int conversion defined
        const V half = negative ? V {} - 0.5f : V {} + 0.5f;
        const Ints nearest = __builtin_convertvector(1.4426950216f * finite + half, Ints); // truncated
        k = reduced ? (near ? (negative ? Ints {} - 1 : Ints {} + 1) : nearest) : Ints {};
    }
    const V kf = __builtin_convertvector(k, V);
    const V hi = x - kf * 6.9313812256e-01f; // exact
    const V lo = kf * 9.0580006145e-06f;
    const V r = hi - lo;
    const V c = (hi - r) - lo;
    const V hfx = 0.5f * r;
    const V hxs = r * hfx;
    const V r1 =
        1.0f + hxs * (-3.3333335072e-02f +
                      hxs * (1.5873016091e-03f +
                             hxs * (-7.9365076090e-05f + hxs * (4.0082177293e-06f + hxs * -2.0109921195e-07f))));
    const V t = 3.0f - r1 * hfx;
    V e = hxs * ((r1 - t) / (6.0f - r * t));
    const V atZero = r - (r * e - hxs);
    e = r * (e - c) - c;
    e -= hxs;
    const V atMinusOne = 0.5f * (r - e) - 0.5f;
    const Bits scaleK = (Bits)k << 23; // k added to the exponent
    const V far = (V)((Bits)(1.0f - (e - r)) + scaleK) - 1.0f;
    V y;
    if constexpr (range == Expm1Range::aboveMinusOneAndAHalfLn2)
        y = atMinusOne;
    else if constexpr (aboveMinusTwo)
        y = k == -1 ? atMinusOne : far;
    else
    {
        const V atOne = r < -0.25f ? -2.0f * (e - (r + 0.5f)) : 1.0f + 2.0f * (r - e);
        const V twoToMinusK = (V)((Bits)(127 - k) << 23); // for 2 <= k <= 56
        const V below23 = (V)((Bits)((1.0f - twoToMinusK) - (e - r)) + scaleK);
        const V from23 = (V)((Bits)((r - (e + twoToMinusK)) + 1.0f) + scaleK);
        y = k < 23 ? below23 : from23;
        y = ((k <= -2) | (k > 56)) ? far : y;
        y = k == 1 ? atOne : y;
        y = k == -1 ? atMinusOne : y;
    }
    y = k == 0 ? (hx < 0x33000000 ? x : atZero) : y;
    if constexpr (!aboveMinusTwo)
    {
        y = (negative & (hx >= 0x4195b844)) ? V {} - 1.0f : y;
        y = (~negative & (hx >= 0x42b17218)) ? V {} + __builtin_inff() : y;
        y = hx > 0x7f800000 ? x + x : y; // NaN
    }
    return y;
}

// Whether every lane of a comparison's result is true.
inline bool allLanes(Ints4 m)
{
#if defined(__SSE__)
    return _mm_movemask_ps((__m128)m) == 0xf;
#else
    return (m[0] & m[1] & m[2] & m[3]) != 0;
#endif
}
inline bool allLanes(LaneInts<Vec8> m)
{
    Ints4 half[2];
    std::memcpy(half, &m, sizeof half);
    return allLanes(half[0] & half[1]);
}

// tanh of four (or eight) floats from expm1Lanes, as tanhBlock gives them; all below 1 take its
// narrow steps.
template <class V>
[[gnu::always_inline]] inline V tanhLanes(V v)
{
    using Bits = typename LaneBits<V>::type;
    const V a = (V)((Bits)v & 0x7fffffffu);
    const LaneInts<V> below = a < 1.0f;
    V z;
    if (allLanes(below))
    {
        const V m = -2.0f * a;
        const V t = allLanes((LaneInts<V>)((Bits)m & 0x7fffffffu) < 0x3f851592) // |x| < 3/4 ln 2
                        ? expm1Lanes<Expm1Range::aboveMinusOneAndAHalfLn2>(m)
                        : expm1Lanes<Expm1Range::aboveMinusTwo>(m);
        z = -t / (t + 2.0f);
    }
    else
    {
        const V t = expm1Lanes(below ? -2.0f * a : 2.0f * a);
        z = below ? -t / (t + 2.0f) : 1.0f - 2.0f / (t + 2.0f);
    }
    return (V)(((Bits)z & 0x7fffffffu) | ((Bits)v & 0x80000000u)); // copysign
}
} // namespace detail
#endif

// tanh of n values at once (out may be x). The exact build takes the C library's tanh of each. The
// default build derives it from e^v - 1: t = e^-2|x| - 1 and -t / (t + 2) below |x| = 1,
// t = e^2|x| - 1 and 1 - 2 / (t + 2) from there, the sign put back, NaN passed on. Those are the
// GNU C library's own steps for its tanhf, and e^v - 1 is its expm1f's (expm1Lanes), four at a
// time: measured equal to tanhf bit for bit for every float (glibc 2.36), so the renders stay the
// exact build's without a call to the library; with another library the exact build's may differ,
// and both are within 3 ulp of tanh.
inline void tanhBlock(const float* x, float* out, int n)
{
#ifdef ORTL_EXACT_MATH
    for (int k = 0; k < n; ++k)
        out[k] = std::tanh(x[k]);
#else
    int k = 0;
    for (; k + 4 <= n; k += 4)
        store4(out + k, detail::tanhLanes(load4(x + k)));
    if (k < n)
    {
        alignas(16) float rest[4] {};
        std::copy(x + k, x + n, rest);
        store4(rest, detail::tanhLanes(load4(rest)));
        std::copy(rest, rest + (n - k), out + k);
    }
#endif
}

#if !defined(ORTL_EXACT_MATH) && defined(__SSE2__)
namespace detail
{
using Doubles4 = double __attribute__((vector_size(32)));

// sin y, or with cosine cos y, of four floats with |y| < 16, each lane the same float as the GNU C
// library's sinf or cosf of it (glibc 2.36), measured for every float in that range: that
// library's own steps in double precision. y = n·π/2 + r with n the nearest whole number to y·2/π
// (rounded in 2^24 fixed point), π/2 as one double; then sin or cos of r by an odd or even
// polynomial (three and five coefficients) chosen by n's quadrant, and the sign by it; below
// 2^-12, y (or 1). The library's variant for processors with FMA fuses the reduction's multiply
// and subtract, which changes a few results beyond |y| = 17 (its plain variant's equal these up to
// |y| = 120); below 16 both give these floats.
template <bool cosine>
[[gnu::always_inline]] inline Vec4 sinCosLanes(Vec4 y)
{
    const Doubles4 x = __builtin_convertvector(y, Doubles4);
    const Ints4 n = (__builtin_convertvector(x * 0x1.45f306dc9c883p+23, Ints4) + 0x800000) >> 24;
    const Doubles4 r = x - __builtin_convertvector(n, Doubles4) * 0x1.921fb54442d18p0;
    const Doubles4 x2 = r * r;
    // The sine's polynomial where n + cosine is even, the cosine's where it is odd; the lanes of a
    // slow oscillator's run mostly share one, which is then all there is to evaluate.
    const auto sinePolynomial = [&]
    {
        const Doubles4 x3 = r * x2;
        const Doubles4 s1 = 0x1.1107605230bc4p-7 + x2 * -0x1.994eb3774cf24p-13;
        const Doubles4 x7 = x3 * x2;
        return __builtin_convertvector((r + x3 * -0x1.555545995a603p-3) + x7 * s1, Vec4);
    };
    const auto cosinePolynomial = [&]
    {
        const Doubles4 x4 = x2 * x2;
        const Doubles4 c2 = -0x1.6c087e89a359dp-10 + x2 * 0x1.99343027bf8c3p-16;
        const Doubles4 c1 = 1.0 + x2 * -0x1.ffffffd0c621cp-2;
        const Doubles4 x6 = x4 * x2;
        return __builtin_convertvector((c1 + x4 * 0x1.55553e1068f19p-5) + x6 * c2, Vec4);
    };
    const Ints4 odd = ((n ^ (cosine ? 1 : 0)) & 1) << 31 >> 31;
    Vec4 v;
    if (allLanes(~odd))
        v = sinePolynomial();
    else if (allLanes(odd))
        v = cosinePolynomial();
    else
        v = odd ? cosinePolynomial() : sinePolynomial();
    // Both polynomials are odd or even in r and round alike either way, so the signs go on after:
    // the sine's argument is -r in the quadrants 1 and 2, the cosine negated in 2 and 3.
    const Ints4 negative = odd ? n << 30 : (n + 1) << 30;
    v = (Vec4)((Bits4)v ^ ((Bits4)negative & 0x80000000u));
    const Ints4 tiny = (Ints4)((Bits4)y & 0x7fffffffu) < 0x39800000; // |y| < 2^-12
    return tiny ? (cosine ? Vec4 {} + 1.0f : y) : v;
}

// Whether every lane lies within |y| < 16, where sinCosLanes gives the library's floats.
inline bool withinSinCosLanes(Vec4 y)
{
    return allLanes((Ints4)((Bits4)y & 0x7fffffffu) < 0x41800000);
}
} // namespace detail
#endif

namespace detail
{
// sin or cos of scale times each of n values, n a multiple of 4, as the C library gives them.
template <bool cosine>
[[gnu::always_inline]] inline void libraryBlock(float scale, const float* x, float* out, int n)
{
    const auto exact = [](float y) { return cosine ? std::cos(y) : std::sin(y); };
#if !defined(ORTL_EXACT_MATH) && defined(__SSE2__)
    for (int k = 0; k < n; k += 4)
    {
        const Vec4 y = scale * load4(x + k);
        store4(out + k, withinSinCosLanes(y) ? sinCosLanes<cosine>(y)
                                             : Vec4 { exact(y[0]), exact(y[1]), exact(y[2]), exact(y[3]) });
    }
#else
    for (int k = 0; k < n; ++k)
        out[k] = exact(scale * x[k]);
#endif
}
} // namespace detail

// sin(twoPi * turns) and cos(pi * halfTurns) of n values at once, n a multiple of 4: the C
// library's floats of them. The default build on x86 takes them four at a time from
// detail::sinCosLanes where the arguments lie within its range (the GNU C library's floats there;
// with another library the exact build's may differ, by an ulp).
[[gnu::always_inline]] inline void sin2PiLibraryBlock(const float* turns, float* out, int n)
{
    detail::libraryBlock<false>(twoPi, turns, out, n);
}
[[gnu::always_inline]] inline void cosPiLibraryBlock(const float* halfTurns, float* out, int n)
{
    detail::libraryBlock<true>(pi, halfTurns, out, n);
}

#ifdef ORTL_EXACT_MATH

constexpr bool exact = true;

inline float tan(float x)
{
    return std::tan(x);
}
inline float exp2(float x)
{
    return std::exp2(x);
}
inline Vec4 exp2(Vec4 x)
{
    return Vec4 { std::exp2(x[0]), std::exp2(x[1]), std::exp2(x[2]), std::exp2(x[3]) };
}
inline float tanhFast(float x)
{
    return std::tanh(x);
}
inline Vec4 tanhFast(Vec4 x)
{
    return Vec4 { std::tanh(x[0]), std::tanh(x[1]), std::tanh(x[2]), std::tanh(x[3]) };
}
inline Vec8 tanhFast(Vec8 x)
{
    for (int k = 0; k < 8; ++k)
        x[k] = std::tanh(x[k]);
    return x;
}
inline Vec4 powFast(Vec4 x, float y)
{
    return Vec4 { std::pow(x[0], y), std::pow(x[1], y), std::pow(x[2], y), std::pow(x[3], y) };
}
inline void tanhFastPair(float& a, float& b)
{
    a = std::tanh(a);
    b = std::tanh(b);
}
inline float sin2PiFast(float turns)
{
    return std::sin(twoPi * turns);
}
inline float cosPiFast(float halfTurns)
{
    return std::cos(pi * halfTurns);
}
inline void tanhFastBlock(float* x, int n)
{
    for (int k = 0; k < n; ++k)
        x[k] = std::tanh(x[k]);
}
inline void sin2PiFastBlock(float* turns, int n)
{
    for (int k = 0; k < n; ++k)
        turns[k] = std::sin(twoPi * turns[k]);
}
inline void cosPiFastBlock(float* halfTurns, int n)
{
    for (int k = 0; k < n; ++k)
        halfTurns[k] = std::cos(pi * halfTurns[k]);
}

#else

constexpr bool exact = false;

namespace detail
{
inline float bitsToFloat(std::int32_t bits)
{
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// 2^f - 1 for |f| <= 0.5 by a degree-6 polynomial (2 · 10^-9 relative to 2^f before rounding);
// no cancellation near 0. T is float or Vec4.
template <class T>
T exp2Minus1(T f)
{
    return f * (0.69314721f + f * (0.24022647f + f * (5.5503288e-2f +
                                                      f * (9.6184890e-3f + f * (1.3399931e-3f + f * 1.5345800e-4f)))));
}
} // namespace detail

// tan x for x in [0, 0.45·π] (a state-variable filter's prewarped corner): 7 · 10^-7
// relative. A 5/4 rational in x, 2 · 10^-8 relative before rounding.
inline float tan(float x)
{
    const float u = x * x;
    const float p = x * (1.0000000f + u * (-0.11196720f + u * 1.1185081e-3f));
    const float q = 1.0f + u * (-0.44530023f + u * 1.6217729e-2f);
    return p / q;
}

// 2^x for x in [-126, 127]: 1.5 · 10^-7 relative. x = n + f with n whole and |f| ≤ 0.5;
// 2^f by a degree-6 polynomial (2 · 10^-9 relative before rounding), 2^n put into the exponent.
inline float exp2(float x)
{
    const float c = std::min(std::max(x, -126.0f), 127.0f);
    const float n = std::floor(c + 0.5f);
    const float f = c - n;
    const float p = 1.0f + detail::exp2Minus1<float>(f);
    // NaN goes through p; it must not reach the int conversion, which it would make undefined.
    const std::int32_t whole = n == n ? static_cast<std::int32_t>(n) : 0;
    return p * detail::bitsToFloat((whole + 127) << 23);
}

// The same for four values, each lane bit for bit as exp2 of one: floor(c + 0.5) is the nearest
// whole number by adding 1.5 · 2^23 (exact for |c + 0.5| < 2^22), less one where that rounded
// up; the sum's last bits hold it for the exponent, so that nothing converts to int (NaN must not).
inline Vec4 exp2(Vec4 x)
{
    Vec4 c = x < -126.0f ? Vec4 {} - 126.0f : x; // NaN compares false and stays
    c = 127.0f < c ? Vec4 {} + 127.0f : c;
    const Vec4 half = c + 0.5f;
    const Vec4 rounded = half + 12582912.0f;
    const Vec4 nearest = rounded - 12582912.0f;
    const Bits4 up = (Bits4)(nearest > half); // all ones where the nearest lies above
    const Vec4 n = up ? nearest - 1.0f : nearest;
    const Vec4 p = 1.0f + detail::exp2Minus1(c - n);
    const Bits4 whole = (Bits4)rounded - 0x4B400000u + up; // n, two's complement
    return p * (Vec4)((whole + 127u) << 23);
}

// tanh x for every x, four at a time: 3 · 10^-7 absolute, 5 · 10^-7 relative; NaN passed on.
// tanh x = t / (t + 2) with t = e^2x - 1, taken as 2^n (2^f - 1) + (2^n - 1) for 2x log2 e = n + f,
// |f| <= 0.5: exact in t's sign and without cancellation near 0. n is rounded by adding 1.5 · 2^23,
// whose sum holds n in its last bits, so that nothing converts to int (NaN must not).
// V is Vec4 or Vec8.
template <class V>
inline V tanhFastLanes(V x)
{
    using Bits = typename LaneBits<V>::type;
    V c = 2.8853901f * x;                // 2x log2 e
    c = c < -126.0f ? V {} - 126.0f : c; // NaN compares false and stays
    c = c > 127.0f ? V {} + 127.0f : c;
    const V rounded = c + 12582912.0f;
    const V n = rounded - 12582912.0f;
    const Bits whole = (Bits)rounded - 0x4B400000u; // n, two's complement
    const V scale = (V)((whole + 127u) << 23);
    const V t = scale * detail::exp2Minus1(c - n) + (scale - 1.0f);
    return t / (t + 2.0f);
}
inline Vec4 tanhFast(Vec4 x)
{
    return tanhFastLanes(x);
}
inline Vec8 tanhFast(Vec8 x)
{
    return tanhFastLanes(x);
}

// The same for one value.
inline float tanhFast(float x)
{
    return tanhFast(Vec4 {} + x)[0];
}

// x^y for positive normal x and 2^(y log2 x) within [2^-126, 2^127], four at a time: 1.2 · 10^-6
// relative where |y log2 x| <= 20 (the rounding of y log2 x). log2 x = e + log2 m for x = 2^e m, m in [√½, √2), and
// log2 m = 2/ln 2 · atanh s, s = (m - 1)/(m + 1), by its series to s^9 (|s| <= 0.1716: 10^-9);
// 2^(y log2 x) as in tanhFast.
inline Vec4 powFast(Vec4 x, float y)
{
    using Ints4 = std::int32_t __attribute__((vector_size(16)));
    const Bits4 bits = (Bits4)x;
    const Ints4 e = ((Ints4)(bits - 0x3F3504F3u)) >> 23; // 0x3F3504F3: √½
    const Vec4 m = (Vec4)(bits - ((Bits4)e << 23));
    const Vec4 s = (m - 1.0f) / (m + 1.0f);
    const Vec4 s2 = s * s;
    const Vec4 log2m =
        s * (2.8853901f + s2 * (0.96179669f + s2 * (0.57707802f + s2 * (0.41219858f + s2 * 0.32059890f))));
    Vec4 c = y * (__builtin_convertvector(e, Vec4) + log2m);
    c = c < -126.0f ? Vec4 {} - 126.0f : c;
    c = c > 127.0f ? Vec4 {} + 127.0f : c;
    const Vec4 rounded = c + 12582912.0f;
    const Vec4 n = rounded - 12582912.0f;
    const Vec4 scale = (Vec4)((((Bits4)rounded - 0x4B400000u) + 127u) << 23);
    return scale + scale * detail::exp2Minus1(c - n);
}

// tanhFast of a stereo pair, the two in one register's lanes.
inline void tanhFastPair(float& a, float& b)
{
    const Vec4 t = tanhFast(Vec4 { a, b, a, b });
    a = t[0];
    b = t[1];
}

namespace detail
{
// sin πv for |v| <= 0.5 by its Taylor series to v^11: within (π/2)^13 / 13! = 6 · 10^-8 before
// rounding.
inline Vec4 sinPiCentred(Vec4 v)
{
    const Vec4 u = v * v;
    return v *
           (3.14159265f +
            u * (-5.16771278f + u * (2.55016404f + u * (-0.599264529f + u * (0.0821458866f + u * -0.00737043095f)))));
}

// x less its nearest whole number n, for |x| < 2^22 (adding 1.5 · 2^23 rounds to it), exact; and
// n's last bit, at the place of the sign bit (the last bit of that sum, shifted). Nothing
// converts to int, which NaN must not.
inline Vec4 lessNearestWhole(Vec4 x, Bits4& oddSign)
{
    const Vec4 rounded = x + 12582912.0f;
    oddSign = (Bits4)rounded << 31;
    return x - (rounded - 12582912.0f);
}
} // namespace detail

// sin 2π·turns for |turns| < 2^22, four at a time: 2 · 10^-7 absolute (measured 1.7 · 10^-7).
// turns less its nearest whole number is q in [-0.5, 0.5], exact; sin 2πq = sin πv for v = 2q,
// folded into [-0.5, 0.5] by sin πv = sin π(±1 - v), exact. For the slow modulations (tape wow,
// random walks) whose output no float filter downstream turns into a different rounding noise.
inline Vec4 sin2PiFast(Vec4 turns)
{
    Bits4 oddSign;
    const Vec4 v = 2.0f * detail::lessNearestWhole(turns, oddSign);
    return detail::sinPiCentred(v > 0.5f ? 1.0f - v : (v < -0.5f ? -1.0f - v : v));
}

// cos π·halfTurns for |halfTurns| < 2^22, four at a time: 2 · 10^-7 absolute (measured
// 1.7 · 10^-7). With halfTurns = n + q, q in [-0.5, 0.5] (exact), cos π·halfTurns =
// ±sin π(1/2 - |q|), minus for odd n; 1/2 - |q| rounds only where |q| < 1/4, where the sine is flat.
inline Vec4 cosPiFast(Vec4 halfTurns)
{
    Bits4 oddSign;
    const Vec4 q = detail::lessNearestWhole(halfTurns, oddSign);
    const Vec4 magnitude = (Vec4)((Bits4)q & 0x7FFFFFFFu);
    return (Vec4)((Bits4)detail::sinPiCentred(0.5f - magnitude) ^ oddSign);
}

// The same for one value: a lane of the four, so that one and four agree bit for bit.
inline float sin2PiFast(float turns)
{
    return sin2PiFast(Vec4 {} + turns)[0];
}
inline float cosPiFast(float halfTurns)
{
    return cosPiFast(Vec4 {} + halfTurns)[0];
}

// The three over n values in place, n a multiple of 4: the effects' runs of samples.
inline void tanhFastBlock(float* x, int n)
{
    for (int k = 0; k < n; k += 4)
        store4(x + k, tanhFast(load4(x + k)));
}
inline void sin2PiFastBlock(float* turns, int n)
{
    for (int k = 0; k < n; k += 4)
        store4(turns + k, sin2PiFast(load4(turns + k)));
}
inline void cosPiFastBlock(float* halfTurns, int n)
{
    for (int k = 0; k < n; k += 4)
        store4(halfTurns + k, cosPiFast(load4(halfTurns + k)));
}

#endif

} // namespace ortl::math

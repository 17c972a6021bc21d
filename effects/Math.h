// The transcendental functions the effects call per sample. Built with ORTL_EXACT_MATH they
// are the C library's, applied to the same arguments in the same order as written, so that
// build renders bit for bit as the effects are defined. Otherwise they are polynomial and
// rational approximations, inline and branch-free, each within the stated error of the exact
// function over the stated domain (measured against double precision, float evaluation
// included; tests/effects/MathTest.cpp holds the bounds).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "effects/Blocks.h"

namespace ortl::math
{

#ifdef ORTL_EXACT_MATH

constexpr bool exact = true;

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
inline float tan(float x)
{
    return std::tan(x);
}
inline float exp2(float x)
{
    return std::exp2(x);
}
inline float pow(float x, float y)
{
    return std::pow(x, y);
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
inline std::int32_t floatToBits(float f)
{
    std::int32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}
} // namespace detail

// sin(2π·turns), |turns| < 2^22: 2 · 10^-7 absolute. The turn is folded into a quarter
// cycle, where an odd degree-9 polynomial holds 5 · 10^-9 relative.
inline float sin2Pi(float turns)
{
    const float r = turns - std::floor(turns + 0.5f); // [-0.5, 0.5]
    const float a = std::fabs(r);
    const float q = std::max(std::min(a, 0.5f - a), 0.0f); // sin(2πa) = sin(2π(0.5 - a)); [0, 0.25]
    const float q2 = q * q;
    const float p = q * (6.2831853f + q2 * (-41.341678f + q2 * (81.602234f + q2 * (-76.575045f + q2 * 39.711289f))));
    return std::copysign(p, r);
}

// sin(π·halfTurns): 2 · 10^-7 absolute (a half turn is exact in float).
inline float sinPi(float halfTurns)
{
    return sin2Pi(0.5f * halfTurns);
}

// cos(π·halfTurns) for halfTurns in [0, 1] (a random walk's glide): 2 · 10^-7 absolute.
inline float cosPi(float halfTurns)
{
    return sin2Pi(0.25f - 0.5f * halfTurns);
}

// tanh x: 4 · 10^-7 relative for every x (±1 beyond |x| = 9, where tanh rounds to 1).
// A 9/8 rational in x over [0, 9], 2 · 10^-8 relative before rounding.
inline float tanh(float x)
{
    const float c = std::min(std::max(x, -9.0f), 9.0f);
    const float u = c * c;
    const float p =
        c * (0.99999998f + u * (0.13381057f + u * (3.4956239e-3f + u * (2.0609628e-5f + u * 1.3355329e-8f))));
    const float q = 1.0f + u * (0.46714372f + u * (2.5877121e-2f + u * (3.2856916e-4f + u * 7.7768509e-7f)));
    // Written so that NaN takes the rational and stays NaN.
    return !(std::fabs(c) >= 9.0f) ? p / q : std::copysign(1.0f, c);
}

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
    const float p =
        1.0f +
        f * (0.69314721f +
             f * (0.24022647f + f * (5.5503288e-2f + f * (9.6184890e-3f + f * (1.3399931e-3f + f * 1.5345800e-4f)))));
    // NaN goes through p; it must not reach the int conversion, which it would make undefined.
    const std::int32_t whole = n == n ? static_cast<std::int32_t>(n) : 0;
    return p * detail::bitsToFloat((whole + 127) << 23);
}

// log2 x for normal x > 0: 1.2 · 10^-7 absolute for x in [0.5, 2], 1 · 10^-7 relative beyond. x = 2^e·m with
// m in [√½, √2); log2 m = 2/ln 2 · atanh s, s = (m - 1)/(m + 1), by an odd degree-9
// polynomial (4 · 10^-12 relative).
inline float log2(float x)
{
    const std::int32_t bits = detail::floatToBits(x);
    // Subtracting the bits of √½ splits x at √½·2^e rather than at 2^e.
    const std::int32_t e = (bits - 0x3f3504f3) >> 23;
    const float m = detail::bitsToFloat(bits - e * (1 << 23)); // e may be negative: a product, not a shift
    const float s = (m - 1.0f) / (m + 1.0f);
    const float s2 = s * s;
    const float l = s * (2.8853901f + s2 * (0.96179667f + s2 * (0.57708358f + s2 * (0.41167270f + s2 * 0.34073133f))));
    return static_cast<float>(e) + l;
}

// x^y = 2^(y·log2 x) for x > 0 with |y·log2 x| ≤ 126: relative error 1.5 · 10^-7 plus
// |y·log2 x| · 1 · 10^-7 (the rounding of the exponent).
inline float pow(float x, float y)
{
    return exp2(y * log2(x));
}

#endif

} // namespace ortl::math

// The per-sample functions: in the exact build the C library's, bit for bit; otherwise each
// approximation within its stated error of the double-precision function over its domain,
// scanned on a dense grid.
#include "effects/Math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

namespace ortl
{
namespace
{

#ifdef ORTL_EXACT_MATH

TEST(Math, ExactBuildIsTheCLibrary)
{
    const auto same = [](float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; };
    for (int i = -4000; i <= 4000; ++i)
    {
        const float x = static_cast<float>(i) * 0.00137f;
        ASSERT_TRUE(same(math::sin2Pi(x), std::sin(twoPi * x))) << x;
        ASSERT_TRUE(same(math::sinPi(x), std::sin(pi * x))) << x;
        ASSERT_TRUE(same(math::cosPi(x), std::cos(pi * x))) << x;
        ASSERT_TRUE(same(math::tanh(x), std::tanh(x))) << x;
        ASSERT_TRUE(same(math::tan(x), std::tan(x))) << x;
        ASSERT_TRUE(same(math::exp2(x), std::exp2(x))) << x;
        ASSERT_TRUE(same(math::tanhFast(x), std::tanh(x))) << x;
        const math::Vec4 four = math::tanhFast(math::Vec4 { x, -x, 2.0f * x, 0.5f * x });
        ASSERT_TRUE(same(four[3], std::tanh(0.5f * x))) << x;
        const float base = std::fabs(x) + 0.01f;
        ASSERT_TRUE(same(math::powFast(math::Vec4 {} + base, -0.875f)[2], std::pow(base, -0.875f))) << x;
    }
}

#else

struct Case
{
    const char* name;
    std::function<float(float)> f;
    std::function<double(double)> exact;
    float from, to;
    double bound;  // largest error allowed
    bool relative; // error relative to |exact| (else absolute)
};

const Case cases[] = {
    { "tan", math::tan, [](double x) { return std::tan(x); }, 0.0f, 0.45f * pi, 7e-7, true },
    { "exp2", [](float x) { return math::exp2(x); }, [](double x) { return std::exp2(x); }, -126.0f, 127.0f, 1.5e-7,
      true },
    { "exp2 near 0", [](float x) { return math::exp2(x); }, [](double x) { return std::exp2(x); }, -1.0f, 1.0f, 1.5e-7,
      true },
    // Measured 1.5e-7 absolute and 2.8e-7 relative at most.
    { "tanhFast", [](float x) { return math::tanhFast(x); }, [](double x) { return std::tanh(x); }, -20.0f, 20.0f, 3e-7,
      false },
    { "tanhFast near 0", [](float x) { return math::tanhFast(x); }, [](double x) { return std::tanh(x); }, -1.0f, 1.0f,
      5e-7, true },
};

// Squash's gain at the higher rate (x from 1 to 1000 to the -0.875) and a positive power of
// small values: measured 1.2e-6 relative at most.
TEST(Math, PowFastWithinItsStatedError)
{
    double worst = 0.0;
    for (int i = 0; i <= 200000; ++i)
    {
        const float up = 1.0f + static_cast<float>(i) * 0.005f, down = 1e-4f + static_cast<float>(i) * 5e-6f;
        const math::Vec4 y = math::powFast(math::Vec4 { up, down, up, down }, -0.875f);
        const math::Vec4 z = math::powFast(math::Vec4 { up, down, up, down }, 1.5f);
        for (const auto& [got, want] : { std::pair<double, double> { y[0], std::pow(double(up), -0.875) },
                                         { y[1], std::pow(double(down), -0.875) },
                                         { z[0], std::pow(double(up), 1.5) },
                                         { z[1], std::pow(double(down), 1.5) } })
            worst = std::max(worst, std::fabs(got - want) / want);
    }
    EXPECT_LE(worst, 2.5e-6);
}

// The four lanes are four tanh of their own: each the value one at a time gives.
TEST(Math, TanhFastTakesFourAtATime)
{
    for (int i = -2000; i <= 2000; ++i)
    {
        const float x = static_cast<float>(i) * 0.0071f;
        const math::Vec4 four = math::tanhFast(math::Vec4 { x, -x, 3.0f * x, 1e-3f * x });
        EXPECT_EQ(four[0], math::tanhFast(x));
        EXPECT_EQ(four[1], math::tanhFast(-x));
        EXPECT_EQ(four[2], math::tanhFast(3.0f * x));
        EXPECT_EQ(four[3], math::tanhFast(1e-3f * x));
    }
}

double worstError(const Case& c, int points)
{
    double worst = 0.0;
    for (int i = 0; i <= points; ++i)
    {
        const float x = c.from + (c.to - c.from) * static_cast<float>(i) / static_cast<float>(points);
        const double want = c.exact(static_cast<double>(x));
        double err = std::fabs(static_cast<double>(c.f(x)) - want);
        if (c.relative)
            err = want == 0.0 ? 0.0 : err / std::fabs(want);
        worst = std::max(worst, err);
    }
    return worst;
}

TEST(Math, EveryFunctionWithinItsStatedError)
{
    for (const Case& c : cases)
        EXPECT_LE(worstError(c, 400000), c.bound) << c.name;
}

#endif

// exp2 of four values gives in each lane what exp2 of that value alone gives, bit for bit: over
// the domain and past both ends, at the halves where the whole part changes, and NaN.
TEST(Math, Exp2TakesFourAtATime)
{
    const auto same = [](float a, float b)
    { return (std::isnan(a) && std::isnan(b)) || std::memcmp(&a, &b, sizeof a) == 0; };
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = -140000; i <= 140000; ++i)
    {
        const float x = static_cast<float>(i) * 0.001f;
        const float half = static_cast<float>(i / 1000) - 0.5f; // n - 0.5: c + 0.5 is whole
        const math::Vec4 in { x, half, std::nextafter(half, inf), std::nextafter(half, -inf) };
        const math::Vec4 four = math::exp2(in);
        for (int k = 0; k < 4; ++k)
            ASSERT_TRUE(same(four[k], math::exp2(in[k]))) << in[k];
    }
    const math::Vec4 ends { std::nanf(""), inf, -inf, -0.0f };
    const math::Vec4 four = math::exp2(ends);
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(same(four[k], math::exp2(ends[k]))) << ends[k];
}

// What the effects rely on beyond the error bounds: whole powers of two exact, NaN passed on
// (the module's guard sees it).
TEST(Math, ExactWhereTheEffectsNeedIt)
{
    for (int n = -126; n <= 127; ++n)
        EXPECT_EQ(math::exp2(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
    EXPECT_TRUE(std::isnan(math::exp2(std::nanf(""))));
    // The oversampled shapers' tanh: its limits, silence, NaN passed on.
    EXPECT_EQ(math::tanhFast(std::numeric_limits<float>::infinity()), 1.0f);
    EXPECT_EQ(math::tanhFast(-std::numeric_limits<float>::infinity()), -1.0f);
    EXPECT_EQ(math::tanhFast(1e30f), 1.0f);
    EXPECT_EQ(math::tanhFast(-1e30f), -1.0f);
    EXPECT_EQ(math::tanhFast(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(math::tanhFast(std::nanf(""))));
}

// The modulation sines and the stereo tanh pair: the C library's in the exact build; otherwise
// within their stated errors of the double-precision functions (measured 1.7e-7 each at most
// absolute), and the pair as tanhFast of each.
TEST(Math, ModulationSinesAndTanhPair)
{
    double worstSin = 0.0, worstCos = 0.0;
    for (int i = -1200000; i <= 1200000; ++i)
    {
        const float x = static_cast<float>(i) * 2.5e-6f + 0.1234567f * static_cast<float>(i % 3);
        float a = 3.0f * x, b = -0.7f * x;
        math::tanhFastPair(a, b);
#ifdef ORTL_EXACT_MATH
        ASSERT_EQ(math::sin2PiFast(x), std::sin(twoPi * x)) << x;
        ASSERT_EQ(math::cosPiFast(x), std::cos(pi * x)) << x;
        ASSERT_EQ(a, std::tanh(3.0f * x)) << x;
        ASSERT_EQ(b, std::tanh(-0.7f * x)) << x;
#else
        ASSERT_EQ(a, math::tanhFast(3.0f * x)) << x;
        ASSERT_EQ(b, math::tanhFast(-0.7f * x)) << x;
        worstSin = std::max(worstSin, std::fabs(math::sin2PiFast(x) - std::sin(2.0 * M_PI * static_cast<double>(x))));
        worstCos = std::max(worstCos, std::fabs(math::cosPiFast(x) - std::cos(M_PI * static_cast<double>(x))));
#endif
    }
    // Far from 0 the turn's own rounding dominates: 1000 turns and a bit.
    for (int i = 0; i <= 100000; ++i)
    {
        const float x = 1000.0f + static_cast<float>(i) * 1e-5f;
        if (!math::exact)
            worstSin =
                std::max(worstSin, std::fabs(math::sin2PiFast(x) - std::sin(2.0 * M_PI * static_cast<double>(x))));
    }
    std::printf("sin2PiFast %.3g, cosPiFast %.3g\n", worstSin, worstCos);
    EXPECT_LE(worstSin, 2e-7);
    EXPECT_LE(worstCos, 2e-7);
}

// tanhBlock against tanh in double precision, within 3 ulp of float over every scale from 1e-30 to
// 60 either way, both signs of zero kept, infinities to +-1, NaN passed on; with the GNU C library
// the same float as its tanhf, which it follows step for step.
TEST(TanhBlock, WithinThreeUlpAndTheLibrarysOwn)
{
    std::vector<float> x { 0.0f,
                           -0.0f,
                           1.0f,
                           -1.0f,
                           std::nextafter(1.0f, 0.0f),
                           std::numeric_limits<float>::infinity(),
                           -std::numeric_limits<float>::infinity() };
    for (float v = 1e-30f; v < 60.0f; v *= 1.00013f)
    {
        x.push_back(v);
        x.push_back(-v);
    }
    x.push_back(std::numeric_limits<float>::quiet_NaN());
    std::vector<float> out(x.size());
    math::tanhBlock(x.data(), out.data(), static_cast<int>(x.size()));
    for (std::size_t k = 0; k + 1 < x.size(); ++k)
    {
        const float expected = static_cast<float>(std::tanh(static_cast<double>(x[k])));
        const float ulp = std::fabs(std::nextafter(expected, 2.0f) - expected);
        ASSERT_LE(std::fabs(out[k] - expected), 3.0f * ulp) << "at " << x[k];
        ASSERT_EQ(std::signbit(out[k]), std::signbit(x[k])) << "at " << x[k];
#ifdef __GLIBC__
        const float library = std::tanh(x[k]);
        ASSERT_EQ(std::memcmp(&out[k], &library, sizeof library), 0) << "at " << x[k];
#endif
    }
    EXPECT_TRUE(std::isnan(out.back()));
}

#ifndef ORTL_EXACT_MATH
// e^x - 1 four at a time against the double-precision function, within 1 ulp of float, over every
// 4099th bit pattern of all 2^32 (every scale, both signs, the infinities' and NaN's neighbours);
// with the GNU C library the same float as its expm1f, whose steps it takes (NaN for NaN).
TEST(Expm1Lanes, WithinOneUlpAndTheLibrarysOwn)
{
    const auto check = [](const std::uint32_t(&bits)[4])
    {
        alignas(16) float x[4];
        for (std::uint32_t i = 0; i < 4; ++i)
            std::memcpy(&x[i], &bits[i], sizeof bits[i]);
        const math::Vec4 y = math::detail::expm1Lanes(math::load4(x));
        for (int i = 0; i < 4; ++i)
        {
            if (std::isnan(x[i]))
            {
                ASSERT_TRUE(std::isnan(y[i]));
                continue;
            }
            const float expected = static_cast<float>(std::expm1(static_cast<double>(x[i])));
            const float ulp = std::fabs(std::nextafter(expected, 0.0f) - expected);
            if (std::isinf(expected))
                ASSERT_EQ(y[i], expected) << "at " << x[i];
            else
                ASSERT_LE(std::fabs(y[i] - expected), ulp) << "at " << x[i];
#ifdef __GLIBC__
            const float library = std::expm1(x[i]), lane = y[i]; // a vector's element has no address
            ASSERT_EQ(std::memcmp(&lane, &library, sizeof library), 0) << "at " << x[i];
#endif
        }
    };
    for (std::uint64_t u = 0; u < (std::uint64_t { 1 } << 32); u += 4 * 4099)
    {
        std::uint32_t bits[4];
        for (std::uint32_t i = 0; i < 4; ++i)
            bits[i] = static_cast<std::uint32_t>(u + i * 4099);
        check(bits);
    }
    // Two floats either side of each place where the steps change: 2^-25, ln 2 / 2, 3/2 ln 2,
    // 27 ln 2 and 88.72, of both signs.
    for (const std::uint32_t edge : { 0x33000000u, 0x3eb17218u, 0x3f851592u, 0x4195b844u, 0x42b17218u })
        for (const std::uint32_t sign : { 0u, 0x80000000u })
        {
            check({ sign | (edge - 2), sign | (edge - 1), sign | edge, sign | (edge + 1) });
            if (::testing::Test::HasFatalFailure())
                return;
            check({ sign | (edge + 2), sign | (edge + 3), sign | (edge - 3), sign | (edge + 4) });
            if (::testing::Test::HasFatalFailure())
                return;
        }
}
#endif

// The sines and cosines of whole blocks against the double-precision functions, within 1 ulp of
// float, and with the GNU C library the same floats as its sinf and cosf of the same products:
// every 1031st float pattern of turns and half-turns in [-3, 3] (the lanes' range of |y| < 16 and
// beyond it, where the block calls the library), zero and the smallest arguments, 2^-12 either
// side (where the lanes return the argument, or 1), the quadrants' edges.
TEST(LibrarySinCosBlocks, WithinOneUlpAndTheLibrarysOwn)
{
    std::vector<float> v {
        0.0f, -0.0f, 1e-30f, 0.25f, 0.5f, 0.75f, 1.0f, -1.0f, 2.546e-3f, std::nextafter(1.0f, 0.0f)
    };
    for (const float y : { 0x1p-12f, 1.0f, 2.0f, 16.0f }) // arguments at the lanes' edges
        for (const float turns : { y / twoPi, y / pi })
            for (float t = std::nextafter(turns, 0.0f), k = 0; k < 5; ++k, t = std::nextafter(t, 1.0f))
                v.push_back(t);
    for (std::uint32_t bits = 0; bits <= 0x40400000u; bits += 1031) // up to 3
    {
        float t;
        std::memcpy(&t, &bits, sizeof t);
        v.push_back(t);
        v.push_back(-t);
    }
    while (v.size() % 4 != 0)
        v.push_back(0.5f);
    std::vector<float> sines(v.size()), cosines(v.size());
    math::sin2PiLibraryBlock(v.data(), sines.data(), static_cast<int>(v.size()));
    math::cosPiLibraryBlock(v.data(), cosines.data(), static_cast<int>(v.size()));
    for (std::size_t k = 0; k < v.size(); ++k)
    {
        const float y[2] = { twoPi * v[k], pi * v[k] };
        const float got[2] = { sines[k], cosines[k] };
        const float expected[2] = { static_cast<float>(std::sin(static_cast<double>(y[0]))),
                                    static_cast<float>(std::cos(static_cast<double>(y[1]))) };
        for (int f = 0; f < 2; ++f)
        {
            const float ulp = std::fabs(std::nextafter(expected[f], 2.0f) - expected[f]);
            ASSERT_LE(std::fabs(got[f] - expected[f]), ulp) << (f == 0 ? "sin " : "cos ") << y[f];
        }
#ifdef __GLIBC__
        const float library[2] = { std::sin(y[0]), std::cos(y[1]) };
        ASSERT_EQ(std::memcmp(got, library, sizeof got), 0) << "sin or cos of " << y[0] << ", " << y[1];
#endif
    }
}

} // namespace
} // namespace ortl

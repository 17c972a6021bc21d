// The per-sample functions: in the exact build the C library's, bit for bit; otherwise each
// approximation within its stated error of the double-precision function over its domain,
// scanned on a dense grid.
#include "effects/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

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
        ASSERT_TRUE(same(math::pow(std::fabs(x), 0.7f), std::pow(std::fabs(x), 0.7f))) << x;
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
    { "sin2Pi", math::sin2Pi, [](double x) { return std::sin(2.0 * M_PI * x); }, -3.0f, 4.0f, 2e-7, false },
    { "sin2Pi near 0", math::sin2Pi, [](double x) { return std::sin(2.0 * M_PI * x); }, -0.01f, 0.01f, 2e-7, true },
    { "sinPi", math::sinPi, [](double x) { return std::sin(M_PI * x); }, -1.0f, 2.0f, 2e-7, false },
    { "cosPi", math::cosPi, [](double x) { return std::cos(M_PI * x); }, 0.0f, 1.0f, 2e-7, false },
    { "tanh", math::tanh, [](double x) { return std::tanh(x); }, -20.0f, 20.0f, 4e-7, true },
    { "tanh near 0", math::tanh, [](double x) { return std::tanh(x); }, -0.01f, 0.01f, 4e-7, true },
    { "tan", math::tan, [](double x) { return std::tan(x); }, 0.0f, 0.45f * pi, 7e-7, true },
    { "exp2", math::exp2, [](double x) { return std::exp2(x); }, -126.0f, 127.0f, 1.5e-7, true },
    { "exp2 near 0", math::exp2, [](double x) { return std::exp2(x); }, -1.0f, 1.0f, 1.5e-7, true },
    { "pow 0.7", [](float x) { return math::pow(x, 0.7f); }, [](double x) { return std::pow(x, 0.7); }, 1e-3f, 1e4f,
      1.5e-7 + 9.3 * 1e-7, true },
    { "pow -0.875", [](float x) { return math::pow(x, -0.875f); }, [](double x) { return std::pow(x, -0.875); }, 1.0f,
      1e3f, 1.5e-7 + 8.8 * 1e-7, true },
};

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

TEST(Math, LogWithinItsStatedError)
{
    double worst = 0.0;
    for (int i = 0; i <= 400000; ++i)
    {
        const float x = std::exp2(-20.0f + 40.0f * static_cast<float>(i) / 400000.0f);
        const double want = std::log2(static_cast<double>(x));
        const double err = std::fabs(static_cast<double>(math::log2(x)) - want);
        worst = std::max(worst, x >= 0.5f && x <= 2.0f ? err / 1.2e-7 : err / std::fabs(want) / 1e-7);
    }
    EXPECT_LE(worst, 1.0);
}

#endif

// What the effects rely on beyond the error bounds: whole powers of two and the
// saturated tanh exact, tanh and the sine odd, NaN passed on (the module's guard sees it).
TEST(Math, ExactWhereTheEffectsNeedIt)
{
    for (int n = -126; n <= 127; ++n)
        EXPECT_EQ(math::exp2(static_cast<float>(n)), std::ldexp(1.0f, n)) << n;
    EXPECT_EQ(math::tanh(12.0f), 1.0f);
    EXPECT_EQ(math::tanh(-300.0f), -1.0f);
    EXPECT_EQ(math::tanh(0.0f), 0.0f);
    EXPECT_TRUE(std::isnan(math::tanh(std::nanf(""))));
    EXPECT_TRUE(std::isnan(math::sin2Pi(std::nanf(""))));
    EXPECT_TRUE(std::isnan(math::exp2(std::nanf(""))));
    for (int i = 1; i < 1000; ++i)
    {
        const float x = 0.0137f * static_cast<float>(i);
        EXPECT_EQ(math::tanh(-x), -math::tanh(x)) << x;
        const float t = 0.000731f * static_cast<float>(i);
        EXPECT_EQ(math::sin2Pi(-t), -math::sin2Pi(t)) << t;
    }
}

} // namespace
} // namespace ortl

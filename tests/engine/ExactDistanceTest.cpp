// The fast build's approximations against the exact build: every shared render (each effect at
// three settings, the chains, captures, switches) stays within -100 dB, the relative rms of the
// difference, of the same render with the C library's functions. Prints the table.
#include "ExactRenders.h"
#include "RenderCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>

namespace ortl
{
namespace
{

// 20·log10 of rms(fast - exact) / rms(exact); -inf when they are equal. A NaN in both (the
// guard passes a NaN input sample through dry) counts as equal; in one only, as infinitely far.
double distanceDb(const test::Stereo& fast, const std::vector<float>& exact)
{
    double diff = 0.0, ref = 0.0;
    const auto add = [&](float f, float e)
    {
        if (std::isnan(f) && std::isnan(e))
            return;
        diff += (static_cast<double>(f) - e) * (static_cast<double>(f) - e);
        ref += static_cast<double>(e) * e;
    };
    for (std::size_t i = 0; i < fast.size(); ++i)
    {
        add(fast.left[i], exact[2 * i]);
        add(fast.right[i], exact[2 * i + 1]);
    }
    const double ratio = diff / ref;
    return std::isnan(ratio) ? std::numeric_limits<double>::infinity() : 10.0 * std::log10(ratio);
}

TEST(ExactDistance, EveryRenderWithin100DbOfTheExactBuild)
{
    const auto exact = exactRenders();
    const auto all = test::renders::cases();
    ASSERT_EQ(exact.size(), all.size());
    std::printf("| render | fast vs exact, dB |\n|---|---|\n");
    for (const auto& [name, r] : all)
    {
        const test::Stereo fast = test::renders::render(r);
        const std::vector<float>& reference = exact.at(name);
        ASSERT_EQ(reference.size(), 2 * fast.size()) << name;
        const double db = distanceDb(fast, reference);
        std::printf("| %s | %.1f |\n", name.c_str(), db);
        EXPECT_LE(db, -100.0) << name;
    }
}

} // namespace
} // namespace ortl

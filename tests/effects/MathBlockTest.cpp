// The sines taken several at once against the C library's sine of the same single-precision
// argument: the same float or its neighbour, over the whole stated domain.
#include "effects/Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace ortl
{

TEST(SineBlock, WithinOneUlpOfTheLibrarySineUpToAThousandTurns)
{
    // A fine grid over the first two turns (where the effects' phases lie), then every scale up
    // to a thousand turns either way, and the quarter turns themselves.
    std::vector<float> turns;
    for (int k = 0; k <= 200000; ++k)
        turns.push_back(static_cast<float>(k) * 1e-5f);
    for (float t = 2.0f; t < 1000.0f; t *= 1.0001f)
    {
        turns.push_back(t);
        turns.push_back(-t);
    }
    for (int k = -4000; k <= 4000; ++k)
        turns.push_back(0.25f * static_cast<float>(k));

    std::vector<float> out(turns.size());
    math::sin2PiBlock(turns.data(), out.data(), static_cast<int>(turns.size()));
    std::size_t differing = 0;
    for (std::size_t k = 0; k < turns.size(); ++k)
    {
        const float expected = std::sin(twoPi * turns[k]);
        const float ulp = std::fabs(std::nextafter(expected, 2.0f) - expected);
        ASSERT_LE(std::fabs(out[k] - expected), ulp) << "at " << turns[k] << " turns";
        differing += out[k] != expected ? 1 : 0;
    }
    // The library's sine is not always the correctly rounded one: about 1 % of the grid differs.
    EXPECT_LT(differing, turns.size() / 20);
}

} // namespace ortl

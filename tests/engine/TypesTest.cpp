/*
 * Pins the module and effect names by index, the table of 24 module orders, and the values a
 * default-constructed EngineParams holds.
 */
#include "engine/Types.h"

#include <gtest/gtest.h>

#include <string>

namespace ortl
{

TEST(Types, ModuleAndEffectNames)
{
    // Positions are the indices: module 1, effect 3 must be Tremolo, the entry a host picks with
    // mo_fx at 3.
    const char* const modules[4] = { "CHARACTER", "MOVEMENT", "DIFFUSION", "TEXTURE" };
    const char* const effects[4][5] = { { "Drive", "Sweeten", "Fuzz", "Howl", "Swell" },
                                        { "Doubler", "Vibrato", "Phaser", "Tremolo", "Pitch" },
                                        { "Cascade", "Reels", "Space", "Collage", "Reverse" },
                                        { "Filter", "Squash", "Cassette", "Broken", "Interference" } };
    for (int m = 0; m < 4; ++m)
    {
        EXPECT_STREQ(moduleName(m), modules[m]);
        for (int e = 0; e < 5; ++e)
            EXPECT_STREQ(effectName(m, e), effects[m][e]) << m << " " << e;
    }
}

TEST(Types, AllOrdersIsLexicographicAndBuiltOnce)
{
    const auto& orders = allOrders();
    ASSERT_EQ(orders.size(), 24u);
    EXPECT_EQ(orders[0], (std::array<int, 4> { 0, 1, 2, 3 }));
    // Each first module heads six orders, so 9 is place 3 under module 1; each second module heads
    // two, giving 2, then the later pair 3, 0.
    EXPECT_EQ(orders[9], (std::array<int, 4> { 1, 2, 3, 0 }));
    EXPECT_EQ(orders[13], (std::array<int, 4> { 2, 0, 3, 1 }));
    EXPECT_EQ(orders[23], (std::array<int, 4> { 3, 2, 1, 0 }));
    // A strict rise also rules out duplicates.
    for (std::size_t i = 1; i < orders.size(); ++i)
        EXPECT_LT(orders[i - 1], orders[i]);
    EXPECT_EQ(&allOrders(), &orders);
}

TEST(Types, ConstructionValues)
{
    const EngineParams p;
    EXPECT_EQ(p.order, (std::array<std::int32_t, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ(p.calibration, 1);
    EXPECT_EQ(p.filterMode, 1);
    EXPECT_FLOAT_EQ(p.mix, 1.0f);
    EXPECT_DOUBLE_EQ(p.bpm, 120.0);
    EXPECT_FALSE(p.capturePre);
    // These are the struct's own values, not the host parameters' defaults, which start DIFFUSION
    // at effect 2 and TEXTURE off.
    for (const auto& m : p.modules)
    {
        EXPECT_EQ(m.effect, 0);
        EXPECT_FLOAT_EQ(m.volume, 0.75f);
        EXPECT_FLOAT_EQ(m.k2, 0.0f);
        EXPECT_TRUE(m.on);
    }
}

} // namespace ortl

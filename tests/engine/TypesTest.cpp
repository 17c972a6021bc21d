#include "engine/Types.h"

#include <gtest/gtest.h>

#include <string>

namespace ortl
{

TEST(Types, ModuleAndEffectNames)
{
    EXPECT_STREQ(moduleName(0), "CHARACTER");
    EXPECT_STREQ(moduleName(3), "TEXTURE");
    EXPECT_STREQ(effectName(0, 0), "Drive");
    EXPECT_STREQ(effectName(1, 4), "Pitch");
    EXPECT_STREQ(effectName(2, 2), "Space");
    EXPECT_STREQ(effectName(3, 4), "Interference");
}

TEST(Types, AllOrdersIsLexicographicAndBuiltOnce)
{
    const auto& orders = allOrders();
    ASSERT_EQ(orders.size(), 24u);
    EXPECT_EQ(orders[0], (std::array<int, 4> { 0, 1, 2, 3 }));
    EXPECT_EQ(orders[9], (std::array<int, 4> { 1, 2, 3, 0 }));
    EXPECT_EQ(orders[13], (std::array<int, 4> { 2, 0, 3, 1 }));
    EXPECT_EQ(orders[23], (std::array<int, 4> { 3, 2, 1, 0 }));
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
    for (const auto& m : p.modules)
    {
        EXPECT_EQ(m.effect, 0);
        EXPECT_FLOAT_EQ(m.volume, 0.75f);
        EXPECT_FLOAT_EQ(m.k2, 0.0f);
        EXPECT_TRUE(m.on);
    }
}

} // namespace ortl

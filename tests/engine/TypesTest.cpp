#include "engine/Types.h"

#include <gtest/gtest.h>

#include <limits>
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

struct SyncCase
{
    float value;
    bool rate;
    float beats;
    const char* label;
};

class SyncTable : public ::testing::TestWithParam<SyncCase>
{
};

TEST_P(SyncTable, BeatsAndLabel)
{
    const auto c = GetParam();
    EXPECT_FLOAT_EQ(syncBeats(c.value, c.rate), c.beats);
    EXPECT_STREQ(syncLabel(c.value, c.rate), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Divisions, SyncTable,
    ::testing::Values(SyncCase { 0.0f, false, 0.125f, "1/32" }, SyncCase { 1.0f, false, 4.0f, "1/1" },
                      SyncCase { 0.999f, false, 4.0f, "1/1" }, SyncCase { 0.5f, false, 2.0f / 3.0f, "1/4T" },
                      SyncCase { 4.5f / 13.0f, false, 0.375f, "1/16." }, SyncCase { 0.0f, true, 16.0f, "4/1" },
                      SyncCase { 1.0f, true, 0.125f, "1/32" }, SyncCase { 0.5f, true, 0.75f, "1/8." },
                      SyncCase { 11.5f / 13.0f, true, 1.0f / 6.0f, "1/16T" }));

// The knobs never pass values outside 0..1; such a value still reads inside the tables,
// at the nearest end.
TEST(Types, SyncValuesOutsideTheKnobRangeStayInsideTheTables)
{
    struct Case
    {
        float value;
        float timeBeats, rateBeats;
        const char* timeLabel;
    };
    const Case cases[] = {
        { -0.01f, 0.125f, 16.0f, "1/32" },
        { -1.0e9f, 0.125f, 16.0f, "1/32" },
        { std::numeric_limits<float>::quiet_NaN(), 0.125f, 16.0f, "1/32" },
        { -std::numeric_limits<float>::infinity(), 0.125f, 16.0f, "1/32" },
        { 1.5f, 4.0f, 0.125f, "1/1" },
        { 1.0e30f, 4.0f, 0.125f, "1/1" },
        { std::numeric_limits<float>::infinity(), 4.0f, 0.125f, "1/1" },
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(syncBeats(c.value, false), c.timeBeats) << c.value;
        EXPECT_EQ(syncBeats(c.value, true), c.rateBeats) << c.value;
        EXPECT_STREQ(syncLabel(c.value, false), c.timeLabel) << c.value;
    }
}

TEST(Types, SyncToSecondsAndHertz)
{
    EXPECT_FLOAT_EQ(syncHz(1.0f, 120.0), 16.0f);
    EXPECT_FLOAT_EQ(syncHz(0.0f, 120.0), 0.125f);
    EXPECT_FLOAT_EQ(syncSeconds(1.0f, 120.0), 2.0f);
    EXPECT_FLOAT_EQ(syncSeconds(8.5f / 13.0f, 120.0), 0.5f);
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

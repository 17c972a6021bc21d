#include "effects/Fx.h"

#include <gtest/gtest.h>

#include <limits>

namespace ortl
{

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
TEST(Fx, SyncValuesOutsideTheKnobRangeStayInsideTheTables)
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

TEST(Fx, SyncToSecondsAndHertz)
{
    EXPECT_FLOAT_EQ(syncHz(1.0f, 120.0), 16.0f);
    EXPECT_FLOAT_EQ(syncHz(0.0f, 120.0), 0.125f);
    EXPECT_FLOAT_EQ(syncSeconds(1.0f, 120.0), 2.0f);
    EXPECT_FLOAT_EQ(syncSeconds(8.5f / 13.0f, 120.0), 0.5f);
}

} // namespace ortl

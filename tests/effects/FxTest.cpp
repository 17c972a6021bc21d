/*
 * Checks how a knob value from 0 to 1 picks one of thirteen tempo-sync steps, and what that step
 * means in beats, as a label, in seconds and in hertz. The boolean argument chooses the table:
 * false reads times, true reads rates, both with the same step number. The expected steps are
 * written out here by hand, so a change to either table has to be made here too.
 */
#include "effects/Fx.h"

#include <gtest/gtest.h>

#include <limits>

namespace ortl
{

// All thirteen steps of both tables, read at the middle of each step and at its lower edge;
// 0.999 and 1 fall into the last step.
TEST(Fx, SyncTablesHaveThirteenStepsWithTheirBeatsAndLabels)
{
    struct Division
    {
        float timeBeats;
        const char* timeLabel;
        float rateBeats;
        const char* rateLabel;
    };
    // Along the rows the time grows while the beats per cycle shrink, so turning the knob up gives
    // longer times but faster rates.
    const Division table[13] = {
        { 0.125f, "1/32", 16.0f, "4/1" },       { 1.0f / 6.0f, "1/16T", 8.0f, "2/1" },
        { 0.25f, "1/16", 4.0f, "1/1" },         { 1.0f / 3.0f, "1/8T", 2.0f, "1/2" },
        { 0.375f, "1/16.", 1.5f, "1/4." },      { 0.5f, "1/8", 1.0f, "1/4" },
        { 2.0f / 3.0f, "1/4T", 0.75f, "1/8." }, { 0.75f, "1/8.", 2.0f / 3.0f, "1/4T" },
        { 1.0f, "1/4", 0.5f, "1/8" },           { 1.5f, "1/4.", 1.0f / 3.0f, "1/8T" },
        { 2.0f, "1/2", 0.25f, "1/16" },         { 3.0f, "1/2.", 1.0f / 6.0f, "1/16T" },
        { 4.0f, "1/1", 0.125f, "1/32" },
    };
    // The lower reading sits 0.02 of a step inside, as rounding at the exact edge could land in
    // the step below.
    for (int i = 0; i < 13; ++i)
        for (const float value : { (static_cast<float>(i) + 0.5f) / 13.0f, (static_cast<float>(i) + 0.02f) / 13.0f })
        {
            EXPECT_EQ(syncBeats(value, false), table[i].timeBeats) << i << " at " << value;
            EXPECT_STREQ(syncLabel(value, false), table[i].timeLabel) << i << " at " << value;
            EXPECT_EQ(syncBeats(value, true), table[i].rateBeats) << i << " at " << value;
            EXPECT_STREQ(syncLabel(value, true), table[i].rateLabel) << i << " at " << value;
        }
    // 0.999 · 13 = 12.987 truncates to 12, but 1 · 13 = 13 is one past the last index and must be
    // held at 12.
    for (const float value : { 0.999f, 1.0f })
    {
        EXPECT_EQ(syncBeats(value, false), 4.0f);
        EXPECT_EQ(syncBeats(value, true), 0.125f);
    }
    EXPECT_STREQ(syncLabel(0.5f, false), "1/4T"); // 0.5 · 13 = 6.5, truncated to 6
}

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
    // NaN is expected at the low end. Converting NaN, an infinity or 1.0e30 to int is undefined in
    // C++, so the limiting has to come before the conversion.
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
    // 120 BPM is 2 beats per second: 2 / 0.125 = 16 Hz at the top step, 2 / 16 = 0.125 Hz at the
    // bottom.
    EXPECT_FLOAT_EQ(syncHz(1.0f, 120.0), 16.0f);
    EXPECT_FLOAT_EQ(syncHz(0.0f, 120.0), 0.125f);
    // A beat lasts 0.5 s here, so the 4 beats of the last step take 2 s; 8.5 / 13 picks step 8,
    // one beat.
    EXPECT_FLOAT_EQ(syncSeconds(1.0f, 120.0), 2.0f);
    EXPECT_FLOAT_EQ(syncSeconds(8.5f / 13.0f, 120.0), 0.5f);
}

} // namespace ortl

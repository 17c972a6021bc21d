// The control table: every gesture lane recorded by exactly one knob, identifiers
// that do not repeat, defaults inside the knobs' range, and the engine's defaults
// taken from it.
#include "engine/Controls.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace ortl
{
namespace
{

// Works in both directions: the first half walks from the knobs to their lanes, the second asks
// laneSource for each lane and checks that it names the expected knob.
TEST(Controls, EveryLaneIsRecordedByExactlyOneKnob)
{
    int recorders[numLanes] = {};
    const auto count = [&](const KnobControl& knob)
    {
        // Knobs that are absent or carry noLane are skipped, so they need no valid lane index.
        if (knob.exists() && knob.lane != noLane)
        {
            // A failed ASSERT returns from this lambda only, which keeps a bad lane from indexing
            // outside recorders while the remaining knobs are still counted.
            ASSERT_GE(knob.lane, 0);
            ASSERT_LT(knob.lane, numLanes);
            ++recorders[knob.lane];
        }
    };
    for (const ModuleControls& controls : moduleControls)
        for (const KnobControl* knob : { &controls.k1, &controls.amount, &controls.k2 })
            count(*knob);
    // The volume control is a single object shared by the modules, so it is counted once here and
    // not inside the module loop.
    count(volumeControl);
    count(mixControl);
    count(captureLevelControl);
    for (int lane = 0; lane < numLanes; ++lane)
        EXPECT_EQ(recorders[lane], 1) << "lane " << lane;

    // The big knobs in module order, then TEXTURE's amount and the MIX.
    const char* expected[numLanes] = { "ch_k1", "ch_amt", "mo_k1", "mo_amt", "di_k1", "di_amt", "tx_amt", "mix" };
    for (int lane = 0; lane < numLanes; ++lane)
    {
        const LaneSource source = laneSource(lane);
        ASSERT_NE(source.knob, nullptr) << lane;
        // A knob outside the modules is named by its suffix alone, such as "mix" for the last
        // lane; a module's knob gets the prefix and an underscore, so "ch" and "k1" give "ch_k1"
        // for lane 0.
        const std::string id = source.module == LaneSource::noModule
                                   ? std::string(source.knob->suffix)
                                   : std::string(moduleControls[static_cast<std::size_t>(source.module)].prefix) + "_" +
                                         source.knob->suffix;
        EXPECT_EQ(id, expected[lane]);
    }
    // Just below the range, just past its end and far beyond it, the lookup must answer with a
    // null knob.
    for (int lane : { -1, numLanes, 1000 })
        EXPECT_EQ(laneSource(lane).knob, nullptr) << lane;
}

TEST(Controls, IdentifiersAreUniqueAndDefaultsInRange)
{
    std::set<std::string> ids;
    for (const ModuleControls& controls : moduleControls)
    {
        for (const KnobControl* knob : { &controls.k1, &controls.amount, &controls.k2, &volumeControl })
        {
            // The range is checked even for knobs that do not exist, because their defaults still
            // reach the engine's parameters.
            EXPECT_GE(knob->defaultValue, 0.0f);
            EXPECT_LE(knob->defaultValue, 1.0f);
            if (knob->exists())
            {
                // insert reports false in second when the identifier is already in the set. The
                // module prefix keeps the shared volume suffix distinct from module to module.
                EXPECT_TRUE(ids.insert(std::string(controls.prefix) + "_" + knob->suffix).second) << knob->suffix;
            }
        }
        EXPECT_GE(controls.defaultEffect, 0);
        EXPECT_LT(controls.defaultEffect, numEffectsPerModule);
    }
    EXPECT_EQ(ids.size(), 4u * 4u - 2u); // TEXTURE has no first and second knob
    EXPECT_LT(defaultCalibration, static_cast<int>(calibrationNames.size()));
    EXPECT_LT(defaultFilterMode, static_cast<int>(filterModeNames.size()));
    EXPECT_EQ(filterModeNames.size(), filterModeTitles.size());
}

TEST(Controls, DefaultParamsAreTheTablesDefaults)
{
    const EngineParams p = defaultParams();
    struct Row
    {
        int effect;
        float k1, amount, k2;
        bool on;
    };
    // Drive, Doubler and Space on, Cassette off; TEXTURE's effects see k1 0.5 and k2 0.
    const Row rows[numModules] = {
        { 0, 0.5f, 0.35f, 0.5f, true },
        { 0, 0.35f, 0.45f, 0.15f, true },
        { 2, 0.45f, 0.40f, 0.15f, true },
        { 2, 0.5f, 0.45f, 0.0f, false },
    };
    for (int m = 0; m < numModules; ++m)
    {
        const ModuleParams& mp = p.modules[static_cast<std::size_t>(m)];
        const Row& row = rows[m];
        // The comparisons are exact, floats included, so a default that is rescaled or rounded on
        // its way from the table fails here.
        EXPECT_EQ(mp.effect, row.effect) << m;
        EXPECT_EQ(mp.k1, row.k1) << m;
        EXPECT_EQ(mp.amount, row.amount) << m;
        EXPECT_EQ(mp.k2, row.k2) << m;
        EXPECT_EQ(mp.volume, 0.75f) << m;
        EXPECT_EQ(mp.on, row.on) << m;
    }
    EXPECT_EQ(p.mix, 1.0f);
    EXPECT_EQ(p.outputDb, 0.0f);
    EXPECT_EQ(p.calibration, 1);
    EXPECT_EQ(p.filterMode, 1);
    EXPECT_FALSE(p.sync);
    EXPECT_FALSE(p.capturePre);
    EXPECT_EQ(p.captureLevel, 0.8f);
}

} // namespace
} // namespace ortl

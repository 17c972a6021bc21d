// The 31 parameters: order, identifiers, names, ranges, defaults, choice lists and display texts;
// the thirty that were first, then the quality setting.
#include "ProcessorTestSupport.h"

#include "engine/Controls.h"
#include "engine/Types.h"

#include <cmath>

namespace
{

using ortl::test::raw;

// Pins the processor's public parameter layout to literal expectations, so that a changed id,
// position, default or label fails here. One table row per parameter drives the main loop, which
// picks its checks by the row's kind; the other tests look parameters up by id and cover choice
// lists, display texts, snapping and the lane mapping. The fixture gives each test a newly built
// processor, so values read before a test sets anything are the defaults. The last test goes the
// other way and derives ids from the engine's control table, which ties that table to the literals
// here.
enum class Kind
{
    choice,
    floating,
    boolean
};
// Only output changes what the table loop expects: a range of -24 to 12 in steps of 0.1 instead of
// a continuous 0 to 1. The display strings themselves are checked in ValueToTextRules.
enum class Text
{
    none,
    percent,
    output,
    volume
};

// The rows are filled by position, so a field added or moved here must be added or moved in every
// row of the table.
struct Expected
{
    const char* id;
    Kind kind;
    const char* name;
    float defaultValue; // own range; choice index; 0 or 1
    Text text;
};

// Row i is compared with the processor's parameter i, so the row order is itself an expectation.
// Three modules take six rows each and texture four, which makes 22; the nine global settings
// bring it to 31. A new parameter needs its row at the place where it is created, and the literal
// 31 in the test must change with it.
const Expected table[] = {
    { "ch_fx", Kind::choice, "character effetto", 0, Text::none },
    { "ch_k1", Kind::floating, "character Tilt", 0.5f, Text::percent },
    { "ch_amt", Kind::floating, "character Amount", 0.35f, Text::percent },
    { "ch_k2", Kind::floating, "character Sensitivity", 0.5f, Text::percent },
    { "ch_vol", Kind::floating, "character Effect Vol", 0.75f, Text::volume },
    { "ch_on", Kind::boolean, "character On", 1, Text::none },
    { "mo_fx", Kind::choice, "movement effetto", 0, Text::none },
    { "mo_k1", Kind::floating, "movement Rate", 0.35f, Text::percent },
    { "mo_amt", Kind::floating, "movement Amount", 0.45f, Text::percent },
    { "mo_k2", Kind::floating, "movement Drift", 0.15f, Text::percent },
    { "mo_vol", Kind::floating, "movement Effect Vol", 0.75f, Text::volume },
    { "mo_on", Kind::boolean, "movement On", 1, Text::none },
    { "di_fx", Kind::choice, "diffusion effetto", 2, Text::none },
    { "di_k1", Kind::floating, "diffusion Time", 0.45f, Text::percent },
    { "di_amt", Kind::floating, "diffusion Amount", 0.40f, Text::percent },
    { "di_k2", Kind::floating, "diffusion Drift", 0.15f, Text::percent },
    { "di_vol", Kind::floating, "diffusion Effect Vol", 0.75f, Text::volume },
    { "di_on", Kind::boolean, "diffusion On", 1, Text::none },
    { "tx_fx", Kind::choice, "texture effetto", 2, Text::none },
    { "tx_amt", Kind::floating, "texture Amount", 0.45f, Text::percent },
    { "tx_vol", Kind::floating, "texture Effect Vol", 0.75f, Text::volume },
    { "tx_on", Kind::boolean, "texture On", 0, Text::none },
    { "mix", Kind::floating, "Mix", 1.0f, Text::percent },
    { "output", Kind::floating, "Output", 0.0f, Text::output },
    { "order", Kind::choice, "Ordine moduli", 0, Text::none },
    { "calib", Kind::choice, "Livello ingresso", 1, Text::none },
    { "filterMode", Kind::choice, "Tipo filtro", 1, Text::none },
    { "sync", Kind::boolean, "Sync al tempo", 0, Text::none },
    { "capPre", Kind::boolean, "Capture prima degli effetti", 0, Text::none },
    { "capLevel", Kind::floating, "Capture livello", 0.8f, Text::percent },
    { "quality", Kind::choice, "Qualita'", 0, Text::none },
};

// GoogleTest constructs the fixture anew for each test, so a parameter set in one test cannot leak
// into the next. The processor is never prepared for playback here: the layout exists from
// construction.
class LayoutTest : public ::testing::Test
{
protected:
    TesselProcessor proc;

    juce::RangedAudioParameter& param(const juce::String& id)
    {
        auto* p = proc.apvts.getParameter(id);
        EXPECT_NE(p, nullptr) << id;
        return *p;
    }

    juce::String textOf(const juce::String& id, float value)
    {
        auto& p = param(id);
        return p.getText(p.convertTo0to1(value), 100);
    }
};

TEST_F(LayoutTest, ThirtyOneParametersInCreationOrderWithIdsNamesDefaultsAndVersionHint)
{
    const auto& params = proc.getParameters();
    // Fatal on purpose: the loop below indexes both the table and this list up to 30.
    ASSERT_EQ(params.size(), 31);
    for (int i = 0; i < 31; ++i)
    {
        const auto& e = table[i];
        SCOPED_TRACE(e.id);
        // The processor hands out base class pointers; the id and the conversion to the 0 to 1
        // range need the ranged type.
        auto* p = dynamic_cast<juce::RangedAudioParameter*>(params[i]);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->getParameterID(), juce::String(e.id));
        EXPECT_EQ(p->getName(100), juce::String(e.name));
        EXPECT_EQ(p->getVersionHint(), 1);
        EXPECT_TRUE(p->getLabel().isEmpty());
        // The raw value is in the parameter's own unit, not normalised: decibels for output, the
        // index for a choice, 0 or 1 for a switch.
        EXPECT_FLOAT_EQ(raw(proc, e.id), e.defaultValue);
        switch (e.kind)
        {
            case Kind::choice: EXPECT_NE(dynamic_cast<juce::AudioParameterChoice*>(p), nullptr); break;
            case Kind::boolean: EXPECT_NE(dynamic_cast<juce::AudioParameterBool*>(p), nullptr); break;
            case Kind::floating:
            {
                auto* f = dynamic_cast<juce::AudioParameterFloat*>(p);
                ASSERT_NE(f, nullptr);
                const bool isOutput = e.text == Text::output;
                EXPECT_FLOAT_EQ(f->range.start, isOutput ? -24.0f : 0.0f);
                EXPECT_FLOAT_EQ(f->range.end, isOutput ? 12.0f : 1.0f);
                EXPECT_FLOAT_EQ(f->range.interval, isOutput ? 0.1f : 0.0f);
                // A skew of 1 keeps the mapping linear, so the midpoint of output's range is -6 dB
                // at a normalised 0.5.
                EXPECT_FLOAT_EQ(f->range.skew, 1.0f);
                EXPECT_FALSE(f->range.symmetricSkew);
                // Called through the base class because AudioParameterFloat makes its override
                // private. The result is normalised, so the table's default is converted first:
                // output's 0 dB becomes 24 / 36, about 0.667.
                EXPECT_FLOAT_EQ(static_cast<juce::AudioProcessorParameter*>(f)->getDefaultValue(),
                                f->convertTo0to1(e.defaultValue));
                // Typed values are read as plain numbers in the parameter's own unit.
                EXPECT_FLOAT_EQ(p->getValueForText(juce::String(e.defaultValue)), f->convertTo0to1(e.defaultValue));
                break;
            }
        }
    }
}

TEST_F(LayoutTest, TextureHasNoKnobParameters)
{
    EXPECT_EQ(proc.apvts.getParameter("tx_k1"), nullptr);
    EXPECT_EQ(proc.apvts.getParameter("tx_k2"), nullptr);
    for (const char* id : { "tx_fx", "tx_amt", "tx_vol", "tx_on" })
        EXPECT_NE(proc.apvts.getParameter(id), nullptr) << id;
}

TEST_F(LayoutTest, ModulePrefixes)
{
    EXPECT_EQ(TesselIDs::modPrefix(0), "ch");
    EXPECT_EQ(TesselIDs::modPrefix(1), "mo");
    EXPECT_EQ(TesselIDs::modPrefix(2), "di");
    EXPECT_EQ(TesselIDs::modPrefix(3), "tx");
    // An index outside the four stays inside the table: the last module's.
    EXPECT_EQ(TesselIDs::modPrefix(4), "tx");
    EXPECT_EQ(TesselIDs::modPrefix(-1), "tx");
}

TEST_F(LayoutTest, EffectChoicesFollowTheEffectNames)
{
    // The row is the module index and the column the choice index, so swapping two names changes
    // which effect a given index shows.
    const char* const names[4][5] = { { "Drive", "Sweeten", "Fuzz", "Howl", "Swell" },
                                      { "Doubler", "Vibrato", "Phaser", "Tremolo", "Pitch" },
                                      { "Cascade", "Reels", "Space", "Collage", "Reverse" },
                                      { "Filter", "Squash", "Cassette", "Broken", "Interference" } };
    for (int m = 0; m < ortl::numModules; ++m)
    {
        auto* choice = dynamic_cast<juce::AudioParameterChoice*>(&param(TesselIDs::modPrefix(m) + "_fx"));
        ASSERT_NE(choice, nullptr);
        ASSERT_EQ(choice->choices.size(), 5);
        for (int e = 0; e < 5; ++e)
            EXPECT_EQ(choice->choices[e], juce::String(names[m][e])) << m << " " << e;
    }
    // A fresh processor shows the default indices of the table as names: 0, 0, 2 and 2 for the
    // four modules.
    EXPECT_EQ(param("ch_fx").getCurrentValueAsText(), "Drive");
    EXPECT_EQ(param("mo_fx").getCurrentValueAsText(), "Doubler");
    EXPECT_EQ(param("di_fx").getCurrentValueAsText(), "Space");
    EXPECT_EQ(param("tx_fx").getCurrentValueAsText(), "Cassette");
}

TEST_F(LayoutTest, GlobalChoiceLists)
{
    auto* calib = dynamic_cast<juce::AudioParameterChoice*>(&param("calib"));
    auto* filter = dynamic_cast<juce::AudioParameterChoice*>(&param("filterMode"));
    ASSERT_NE(calib, nullptr);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(calib->choices, juce::StringArray({ "Basso", "Medio", "Alto", "Molto alto" }));
    EXPECT_EQ(filter->choices, juce::StringArray({ "Passa-basso", "Tilt", "Passa-alto" }));
    EXPECT_EQ(calib->getCurrentValueAsText(), "Medio");
    EXPECT_EQ(filter->getCurrentValueAsText(), "Tilt");
}

// The quality setting moves the latency and fades the output: a host may not automate it.
TEST_F(LayoutTest, QualityIsAChoiceTheHostDoesNotAutomate)
{
    auto* quality = dynamic_cast<juce::AudioParameterChoice*>(&param("quality"));
    ASSERT_NE(quality, nullptr);
    EXPECT_EQ(quality->choices, juce::StringArray({ "Standard", "2x", "4x" }));
    EXPECT_EQ(quality->getCurrentValueAsText(), "Standard");
    EXPECT_FALSE(quality->isAutomatable());
    for (auto* p : proc.getParameters())
        if (p != quality)
            EXPECT_TRUE(p->isAutomatable()) << p->getName(100);
}

TEST_F(LayoutTest, TheTwentyFourOrderLabels)
{
    // The labels are the permutations of the four modules in lexicographic order, so each leading
    // module owns six consecutive entries. Index 9 is 1 * 6 + 1 * 2 + 1: Move, then Diff as the
    // second of the three left, then Text as the second of two, then Char.
    const char* labels[24] = {
        "Char > Move > Diff > Text", "Char > Move > Text > Diff", "Char > Diff > Move > Text",
        "Char > Diff > Text > Move", "Char > Text > Move > Diff", "Char > Text > Diff > Move",
        "Move > Char > Diff > Text", "Move > Char > Text > Diff", "Move > Diff > Char > Text",
        "Move > Diff > Text > Char", "Move > Text > Char > Diff", "Move > Text > Diff > Char",
        "Diff > Char > Move > Text", "Diff > Char > Text > Move", "Diff > Move > Char > Text",
        "Diff > Move > Text > Char", "Diff > Text > Char > Move", "Diff > Text > Move > Char",
        "Text > Char > Move > Diff", "Text > Char > Diff > Move", "Text > Move > Char > Diff",
        "Text > Move > Diff > Char", "Text > Diff > Char > Move", "Text > Diff > Move > Char",
    };
    auto* order = dynamic_cast<juce::AudioParameterChoice*>(&param("order"));
    ASSERT_NE(order, nullptr);
    ASSERT_EQ(order->choices.size(), 24);
    for (int i = 0; i < 24; ++i)
    {
        EXPECT_EQ(order->choices[i], juce::String(labels[i])) << i;
        // Ties the label to the engine: choice i must name the permutation that allOrders holds at
        // the same index, otherwise the host would show one order for another.
        EXPECT_EQ(orderName(ortl::allOrders()[static_cast<size_t>(i)]), juce::String(labels[i])) << i;
    }
}

// The value is in the parameter's own unit; the test normalises it before asking for the text.
struct TextCase
{
    const char* id;
    float value;
    const char* text;
};

TEST_F(LayoutTest, ValueToTextRules)
{
    // Percentages that fall on a half go to the even number: 12.5 gives 12 and 45.5 gives 46. A
    // volume of 0.75 is 0 dB; above it the cases rise linearly to 6 dB at 1, so 0.875 is 3 dB.
    // Below it they fall linearly towards -40 dB, so 0.375 is -20 dB and 0.002 is -39.9 dB, while
    // 0.001 and less read -inf.
    const TextCase cases[] = {
        { "ch_k1", 0.35f, "35 %" },       { "ch_k1", 1.0f, "100 %" },       { "ch_k1", 0.0f, "0 %" },
        { "mo_amt", 0.025f, "2 %" },      { "mo_amt", 0.015f, "2 %" },      { "di_k2", 0.125f, "12 %" },
        { "mix", 0.5f, "50 %" },          { "capLevel", 0.8f, "80 %" },     { "tx_amt", 0.455f, "46 %" },
        { "output", -24.0f, "-24.0 dB" }, { "output", 0.0f, "0.0 dB" },     { "output", 12.0f, "12.0 dB" },
        { "output", -3.5f, "-3.5 dB" },   { "ch_vol", 0.75f, "0.0 dB" },    { "mo_vol", 1.0f, "6.0 dB" },
        { "di_vol", 0.375f, "-20.0 dB" }, { "tx_vol", 0.0f, "-inf" },       { "tx_vol", 0.0005f, "-inf" },
        { "ch_vol", 0.001f, "-inf" },     { "ch_vol", 0.002f, "-39.9 dB" }, { "ch_vol", 0.875f, "3.0 dB" },
    };
    for (const auto& c : cases)
    {
        auto& p = param(c.id);
        // The host's maximum length is ignored.
        EXPECT_EQ(p.getText(p.convertTo0to1(c.value), 2), juce::String(c.text)) << c.id << " " << c.value;
    }
}

TEST_F(LayoutTest, OutputSnapsToTenthsOfADecibel)
{
    auto& output = param("output");
    // Each value lies off the 0.1 grid, near both ends of the range and on either side of zero:
    // -23.96 must come back as -24.0 and 11.97 as 12.0.
    for (float v : { -23.96f, -0.04f, 0.06f, 5.55f, 11.97f })
    {
        const float snapped = output.convertFrom0to1(output.convertTo0to1(v));
        EXPECT_NEAR(snapped, std::round(v * 10.0f) / 10.0f, 1e-4f) << v;
    }
    // The value the processor holds is snapped too, not just the result of the conversion: 3.04 is
    // stored as 3.0.
    ortl::test::setParam(proc, "output", 3.04f);
    EXPECT_NEAR(raw(proc, "output"), 3.0f, 1e-4f);
}

TEST_F(LayoutTest, ValueTreeTypeIsOrloTessel)
{
    EXPECT_EQ(proc.apvts.state.getType().toString(), "OrloTessel");
    // Without an undo manager, parameter changes made through the tree are not recorded for undo.
    EXPECT_EQ(proc.apvts.undoManager, nullptr);
}

TEST_F(LayoutTest, LaneParameters)
{
    // The position is the lane number used with the processor's lanes: lane 2 records mo_k1, the
    // movement Rate. No k2 or volume knob has a lane.
    const char* ids[] = { "ch_k1", "ch_amt", "mo_k1", "mo_amt", "di_k1", "di_amt", "tx_amt", "mix" };
    for (int lane = 0; lane < 8; ++lane)
        EXPECT_EQ(TesselProcessor::laneParam(lane), juce::String(ids[lane]));
    // An index past either end gives the last lane's parameter instead of reading outside the
    // list.
    EXPECT_EQ(TesselProcessor::laneParam(8), "mix");
    EXPECT_EQ(TesselProcessor::laneParam(-1), "mix");
}

// The layout, the lanes and the editor's knobs all come from the control table: every knob
// it declares is a parameter with its default and name, and its lane records that parameter.
TEST_F(LayoutTest, EveryKnobOfTheControlTableIsAParameter)
{
    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto& controls = ortl::moduleControls[static_cast<size_t>(m)];
        // The first three controls belong to the module; the volume control is one shared entry,
        // checked again under each module's prefix.
        for (const auto* knob : { &controls.k1, &controls.amount, &controls.k2, &ortl::volumeControl })
        {
            // An absent knob is looked up under k1 whichever slot it came from, which suits a
            // module with neither k1 nor k2. For texture that id is tx_k1, which must not be a
            // parameter.
            const auto id = TesselIDs::moduleId(m, knob->exists() ? knob->suffix : "k1");
            if (!knob->exists())
            {
                EXPECT_EQ(proc.apvts.getParameter(id), nullptr) << id;
                continue;
            }
            auto* parameter = dynamic_cast<juce::AudioParameterFloat*>(proc.apvts.getParameter(id));
            ASSERT_NE(parameter, nullptr) << id;
            EXPECT_FLOAT_EQ(parameter->get(), knob->defaultValue) << id;
            // The parameter's name puts the module in front of the knob's own name, as in
            // "movement Rate", so only the ending can match.
            EXPECT_TRUE(parameter->getName(100).endsWith(knob->name)) << id;
            // Knobs that cannot be recorded carry noLane and have no lane to compare.
            if (knob->lane != ortl::noLane)
                EXPECT_EQ(TesselProcessor::laneParam(knob->lane), id);
        }
    }
    // Mix belongs to no module, so the loop above does not reach it.
    EXPECT_EQ(TesselProcessor::laneParam(ortl::mixControl.lane), "mix");
}

} // namespace

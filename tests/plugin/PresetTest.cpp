// The factory presets as the processor's programs: their count and names as the files in
// resources/presets give them, "Default" as the state of a new processor, and a program
// change that sets exactly the values a file lists and every other parameter to its
// default, with the gestures the file records.
#include "ProcessorTestSupport.h"

#include "Presets.h"

#include <map>

namespace
{
using namespace ortl::test;

// One preset file read as text: its name, the values it sets, the gestures it records.
struct PresetFile
{
    juce::String name;
    std::map<juce::String, float> values;
    std::map<int, juce::StringArray> gestures; // lane, tokens
};

std::vector<PresetFile> readPresetFiles()
{
    std::vector<PresetFile> files;
    auto found = juce::File(ORTL_PRESET_DIR).findChildFiles(juce::File::findFiles, false, "*.xml");
    found.sort();
    for (const auto& f : found)
    {
        const auto xml = juce::parseXML(f);
        EXPECT_NE(xml, nullptr) << f.getFullPathName();
        if (xml == nullptr)
            continue;
        PresetFile preset;
        preset.name = xml->getStringAttribute("name");
        const auto* state = xml->getChildByName("OrloTessel");
        EXPECT_NE(state, nullptr) << f.getFullPathName();
        if (state == nullptr)
            continue;
        for (const auto* param : state->getChildWithTagNameIterator("PARAM"))
            preset.values[param->getStringAttribute("id")] = (float)param->getDoubleAttribute("value");
        for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
            if (state->hasAttribute("gesture" + juce::String(lane)))
                preset.gestures[lane] =
                    juce::StringArray::fromTokens(state->getStringAttribute("gesture" + juce::String(lane)), " ", "");
        files.push_back(preset);
    }
    return files;
}

float defaultOf(const juce::RangedAudioParameter& p)
{
    return p.convertFrom0to1(p.getDefaultValue());
}

TEST(PresetTest, ProgramsAreDefaultThenTheFilesInOrderWithTheirNames)
{
    const auto files = readPresetFiles();
    ASSERT_GE(files.size(), 15u) << "about 16 factory presets";
    TesselProcessor p;
    ASSERT_EQ(p.getNumPrograms(), (int)files.size() + 1);
    EXPECT_EQ(p.getProgramName(0), "Default");
    juce::StringArray names { "Default" };
    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ(p.getProgramName((int)i + 1), files[i].name);
        EXPECT_TRUE(files[i].name.isNotEmpty());
        names.add(files[i].name);
    }
    names.removeDuplicates(true);
    EXPECT_EQ(names.size(), p.getNumPrograms()) << "every name once";
    EXPECT_EQ(p.getProgramName(-1), "");
    EXPECT_EQ(p.getProgramName(p.getNumPrograms()), "");
    EXPECT_EQ(TesselPresets::find("crunch RHYTHM"), TesselPresets::find("Crunch Rhythm"));
    EXPECT_EQ(TesselPresets::find("Crunch Rhythm"),
              files[1].name == "Crunch Rhythm" ? 2 : TesselPresets::find(files[1].name));
    EXPECT_EQ(TesselPresets::find("no such preset"), -1);

    // A name as typed on a command line: any case, with or without spaces, tabs, hyphens and
    // underscores.
    for (size_t i = 0; i < files.size(); ++i)
    {
        const auto& name = files[i].name;
        for (const auto& typed : { name, name.toLowerCase().replace(" ", "-"), name.toUpperCase().replace(" ", "_"),
                                   name.removeCharacters(" "), " " + name.replace(" ", "\t") + " " })
            EXPECT_EQ(TesselPresets::find(typed), (int)i + 1) << typed;
        EXPECT_EQ(TesselPresets::find(name + "x"), -1) << name;
    }
    EXPECT_EQ(TesselPresets::find("DEFAULT"), 0);
}

// Every program loaded over the one before it: each parameter is the file's value or its
// default, each lane plays what the file records or is empty.
TEST(PresetTest, EveryProgramSetsItsFileValuesAndTheDefaultsElsewhere)
{
    const auto files = readPresetFiles();
    TesselProcessor p;
    p.prepareToPlay(48000.0, 256);
    for (int program = 1; program <= (int)files.size(); ++program)
    {
        const auto& file = files[(size_t)program - 1];
        p.setCurrentProgram(program);
        EXPECT_EQ(p.getCurrentProgram(), program);
        for (auto* param : p.getParameters())
        {
            auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
            ASSERT_NE(ranged, nullptr);
            const auto id = ranged->getParameterID();
            const auto listed = file.values.find(id);
            const float expected = listed != file.values.end() ? listed->second : defaultOf(*ranged);
            // "output" keeps its values on 0.1 dB steps, in single precision.
            EXPECT_NEAR(raw(p, id), expected, 1e-5f) << file.name << ": " << id;
        }
        for (auto [id, value] : file.values)
            EXPECT_NE(p.apvts.getParameter(id), nullptr) << file.name << " sets an unknown parameter " << id;
        for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
        {
            const auto& l = p.lanes[(size_t)lane];
            const auto recorded = file.gestures.find(lane);
            if (recorded == file.gestures.end())
            {
                EXPECT_EQ(l.state.load(), (int)ortl::LaneState::idle) << file.name << " lane " << lane;
                continue;
            }
            const int n = recorded->second[0].getIntValue();
            ASSERT_EQ(l.state.load(), (int)ortl::LaneState::playing) << file.name << " lane " << lane;
            ASSERT_EQ(l.length.load(), n);
            EXPECT_EQ(l.recordedBpm, recorded->second[1].getDoubleValue());
            for (int k = 0; k < n; ++k)
                EXPECT_NEAR(l.data[(size_t)k], recorded->second[k + 2].getFloatValue(), 1e-6f);
        }
    }
}

// "Default" after any other program: the parameters and lanes of a new processor.
TEST(PresetTest, DefaultIsTheStateOfANewProcessor)
{
    TesselProcessor fresh, p;
    p.setCurrentProgram(p.getNumPrograms() - 1);
    setParam(p, "output", -7.0f);
    // Every lane playing a gesture of its own: "Default" records none, so it empties all eight.
    for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
        makePlaying(p.lanes[static_cast<size_t>(lane)], 40, 110.0, 0.1f * static_cast<float>(lane));
    p.setCurrentProgram(0);
    EXPECT_EQ(p.getCurrentProgram(), 0);
    for (auto* param : fresh.getParameters())
    {
        const auto id = dynamic_cast<juce::RangedAudioParameter*>(param)->getParameterID();
        EXPECT_EQ(raw(p, id), raw(fresh, id)) << id;
    }
    for (const auto& lane : p.lanes)
        EXPECT_EQ(lane.state.load(), (int)ortl::LaneState::idle);

    juce::MemoryBlock a, b;
    fresh.getStateInformation(a);
    p.getStateInformation(b);
    const auto xa = juce::AudioProcessor::getXmlFromBinary(a.getData(), (int)a.getSize());
    const auto xb = juce::AudioProcessor::getXmlFromBinary(b.getData(), (int)b.getSize());
    ASSERT_NE(xa, nullptr);
    ASSERT_NE(xb, nullptr);
    for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
        EXPECT_EQ(xb->getStringAttribute("gesture" + juce::String(lane)),
                  xa->getStringAttribute("gesture" + juce::String(lane)));
}

TEST(PresetTest, AProgramOutOfRangeChangesNothing)
{
    TesselProcessor p;
    p.setCurrentProgram(3);
    setParam(p, "mix", 0.3f);
    for (int index : { -1, p.getNumPrograms(), 1000 })
    {
        p.setCurrentProgram(index);
        EXPECT_EQ(p.getCurrentProgram(), 3);
        EXPECT_NEAR(raw(p, "mix"), 0.3f, 1e-6f);
    }
}
} // namespace

// The plug-ins in a real DAW: Debian's Ardour 7, headless through its Lua session tool with
// the dummy back-end. One session records three seconds of the back-end's test signal onto a
// track and exports it dry; then, for the installed LV2 and VST3 bundles in turn (found in a
// scratch home's ~/.lv2 and ~/.vst3, the VST3 after ardour-vst3-scanner), the plug-in goes on
// the track, a factory preset is loaded through Ardour's preset menu and the session saved;
// a new Ardour opens the session and exports it. The export must be tessel-render's result
// for the dry export and the same preset: sample for sample within -80 dBFS (and the same level
// within 0.1 dB) when the preset has no free-running modulators, else the same level within 0.4 dB
// on each channel.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
struct Audio
{
    std::vector<std::vector<float>> channels;
    int length() const { return channels.empty() ? 0 : (int)channels[0].size(); }
};

Audio readAudio(const juce::File& file)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file));
    if (reader == nullptr)
        return a;
    const int n = (int)reader->lengthInSamples;
    juce::AudioBuffer<float> buffer((int)reader->numChannels, n);
    reader->read(&buffer, 0, n, 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        a.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
    return a;
}

double rmsDb(const std::vector<float>& x, int from, int to)
{
    double sum = 0.0;
    for (int i = from; i < to; ++i)
        sum += (double)x[(size_t)i] * x[(size_t)i];
    return 10.0 * std::log10(sum / std::max(1, to - from) + 1e-30);
}

const juce::File root = juce::File::getSpecialLocation(juce::File::tempDirectory)
                            .getNonexistentChildFile("tessel-ardour-" + juce::String((int)getpid()), "", false);
const juce::File home = root.getChildFile("home");
const juce::File session = root.getChildFile("session");
const juce::File out = root.getChildFile("out");

// Runs a shell command with the scratch home, its output appended to the log; true on status 0.
bool run(const juce::String& command)
{
    const auto log = root.getChildFile("log.txt");
    log.appendText("$ " + command + "\n");
    const juce::String line = "cd '" + root.getFullPathName() + "' && env -u LV2_PATH HOME='" + home.getFullPathName() +
                              "' " + command + " >>'" + log.getFullPathName() + "' 2>&1";
    return std::system(line.toRawUTF8()) == 0;
}

bool logContains(const juce::String& text)
{
    return root.getChildFile("log.txt").loadFileAsString().contains(text);
}

juce::String lua(const char* script, const juce::String& env)
{
    return "SESSION_DIR='" + session.getFullPathName() + "' OUT='" + out.getFullPathName() + "' " + env +
           " timeout 240 ardour7-lua '" + juce::String(ORTL_DAW_SCRIPTS) + "/" + script + "'";
}

class ArdourSessionTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (std::system("command -v ardour7-lua >/dev/null 2>&1") != 0)
            return;
        available = true;
        root.createDirectory();
        home.createDirectory();
        out.createDirectory();
        installed = run(juce::String("BUILD_DIR='") + ORTL_BUILD_DIR + "' bash '" + ORTL_SOURCE_DIR +
                        "/scripts/install.sh' --no-build");

        // A 32-bit float export at the session rate: Ardour ships only 16-bit presets.
        const auto exportPreset = home.getChildFile(".config/ardour7/export/tessel-float.preset");
        exportPreset.getParentDirectory().createDirectory();
        exportPreset.replaceWithText("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<ExportPreset id=\"0a1b2c3d-0000-4000-8000-000000000f32\" name=\"float\">\n"
                                     "  <ExportFormat id=\"20b4ab09-6452-4cb3-bd66-b921cdbd2942\"/>\n"
                                     "  <ExportFilename><Folder relative=\"1\" path=\"export\"/>"
                                     "<Field name=\"timespan\" enabled=\"1\"/></ExportFilename>\n"
                                     "</ExportPreset>\n");
        recorded = installed && run(lua("record.lua", "SOURCE='Sine Sweep Swell' SECONDS_=3")) &&
                   run(lua("export.lua", "NAME=dry")) && out.getChildFile("dry.wav").existsAsFile();
    }

    static void TearDownTestSuite()
    {
        if (std::getenv("ORTL_KEEP_DAW_FILES") == nullptr)
            root.deleteRecursively();
    }

    void SetUp() override
    {
        if (!available)
        {
            if (std::getenv("CI") != nullptr)
                FAIL() << "ardour7-lua is not installed (apt-get install ardour)";
            GTEST_SKIP() << "ardour7-lua is not installed";
        }
        ASSERT_TRUE(installed) << root.getChildFile("log.txt").loadFileAsString();
        ASSERT_TRUE(recorded) << root.getChildFile("log.txt").loadFileAsString();
    }

    static inline bool available = false, installed = false, recorded = false;
};

struct DawCase
{
    const char* format;
    const char* preset;
    bool freeOfModulators; // then the export matches sample for sample, else only in level
};

class ArdourPluginTest : public ArdourSessionTest, public ::testing::WithParamInterface<DawCase>
{
};

TEST_P(ArdourPluginTest, LoadsTakesAPresetExportsAndReopensAsTheRendererRenders)
{
    const auto& c = GetParam();
    const juce::String name = juce::String(c.format).toLowerCase();
    if (juce::String(c.format) == "VST3")
    {
        ASSERT_TRUE(run("LD_LIBRARY_PATH=/usr/lib/ardour7 timeout 120 /usr/lib/ardour7/ardour-vst3-scanner '" +
                        home.getFullPathName() + "/.vst3/Orlo-Tessel.vst3'"))
            << root.getChildFile("log.txt").loadFileAsString();
    }

    ASSERT_TRUE(run(lua("insert.lua", "FORMAT=" + juce::String(c.format) + " PRESET='" + c.preset + "'")))
        << root.getChildFile("log.txt").loadFileAsString();
    ASSERT_TRUE(logContains("loaded Orlo-Tessel " + juce::String(c.preset)))
        << root.getChildFile("log.txt").loadFileAsString();

    // A new Ardour opens the saved session: the plug-in comes back with the preset's state.
    ASSERT_TRUE(run(lua("export.lua", "NAME=" + name))) << root.getChildFile("log.txt").loadFileAsString();
    ASSERT_TRUE(logContains("export " + name + " true")) << root.getChildFile("log.txt").loadFileAsString();
    ASSERT_TRUE(run(juce::String("'") + TESSEL_RENDER + "' out/dry.wav out/" + name + "-render.wav --preset '" +
                    c.preset + "' --bits 32 --bpm 120 --quiet"))
        << root.getChildFile("log.txt").loadFileAsString();

    const auto daw = readAudio(out.getChildFile(name + ".wav"));
    const auto render = readAudio(out.getChildFile(name + "-render.wav"));
    const auto dry = readAudio(out.getChildFile("dry.wav"));
    ASSERT_EQ(daw.channels.size(), 2u);
    ASSERT_EQ(render.channels.size(), 2u);
    ASSERT_GT(daw.length(), 72000) << "less than 1.5 s recorded: " << root.getChildFile("log.txt").loadFileAsString();

    // The first quarter second holds the transport's declick, which Ardour applies after the
    // plug-in and the dry export before it; the last samples hold the region's fade.
    const int from = 12000, to = std::min(daw.length(), render.length()) - 128;
    // A preset with free-running modulators starts them where Ardour's processing before the
    // export left them: over these 2.75 s the level then differs by up to 0.17 dB (eleven runs of
    // Crunch Rhythm, whose tape echo wows), so it is held to 0.4 dB; one without them to 0.1 dB.
    const double levelTolerance = c.freeOfModulators ? 0.1 : 0.4;
    for (size_t ch = 0; ch < 2; ++ch)
    {
        const double level = rmsDb(daw.channels[ch], from, to);
        EXPECT_NEAR(level, rmsDb(render.channels[ch], from, to), levelTolerance) << c.format << " channel " << ch;
        double difference = 0.0, fromDry = 0.0;
        for (int i = from; i < to; ++i)
        {
            difference =
                std::max(difference, (double)std::abs(daw.channels[ch][(size_t)i] - render.channels[ch][(size_t)i]));
            fromDry = std::max(fromDry, (double)std::abs(daw.channels[ch][(size_t)i] - dry.channels[ch][(size_t)i]));
        }
        EXPECT_GT(fromDry, 0.01) << c.format << ": the export is the dry signal";
        if (c.freeOfModulators)
        {
            EXPECT_LT(difference, 1e-4) << c.format << " channel " << ch << ": " << 20.0 * std::log10(difference)
                                        << " dBFS apart";
        }
        std::cout << c.format << " " << c.preset << ", channel " << ch << ": level " << juce::String(level, 2)
                  << " dBFS in Ardour, " << juce::String(rmsDb(render.channels[ch], from, to), 2)
                  << " dBFS rendered; largest difference " << juce::String(20.0 * std::log10(difference + 1e-30), 1)
                  << " dBFS\n";
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, ArdourPluginTest,
                         ::testing::Values(DawCase { "LV2", "Bass Foundation", true },
                                           DawCase { "VST3", "Crunch Rhythm", false }),
                         [](const auto& info) { return std::string(info.param.format); });
} // namespace

// The VST3 bundle loaded through JUCE's own VST3 hosting: its description,
// audio that matches the processor run in this process, its parameters and state.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <cmath>

namespace
{

using namespace ortl::test;

// The hosted plugin and the in-process reference are both prepared with this rate and block size
// and rendered in blocks of this size, so block-dependent behaviour falls on the same samples in
// both.
constexpr double rate = 48000.0;
constexpr int block = 256;

juce::String bundlePath()
{
    // The module's directory is <bundle>/Contents/x86_64-linux.
    return juce::File(ORTL_VST3_MODULE_DIR).getParentDirectory().getParentDirectory().getFullPathName();
}

// Null stands for either failure: a scan that doesn't give exactly one type, or an instance that
// could not be created. The error text is dropped, so callers assert on the pointer before using
// it.
std::unique_ptr<juce::AudioPluginInstance> load(juce::VST3PluginFormat& format)
{
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath());
    // This also guards the index below, since an empty scan has no element 0.
    if (types.size() != 1)
        return nullptr;
    juce::String error;
    return format.createInstanceFromDescription(*types[0], rate, block, error);
}

// Does for any AudioProcessor what processChannels does for a TesselProcessor, feeding the same
// mono signal to both channels. The block stepping has to stay the same in the two functions, or
// the comparisons between them lose their meaning.
std::vector<std::vector<float>> render(juce::AudioProcessor& proc, const std::vector<float>& in)
{
    std::vector<std::vector<float>> out { in, in };
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (std::size_t start = 0; start < in.size(); start += block)
    {
        // The last block may be short: 24000 samples make 93 blocks of 256 and a final one of 192.
        const int n = static_cast<int>(std::min<std::size_t>(block, in.size() - start));
        // Old contents are neither kept nor cleared, because the copies below overwrite all n
        // samples. The last flag lets the shorter final block reuse the memory.
        buffer.setSize(2, n, false, false, true);
        for (int c = 0; c < 2; ++c)
            buffer.copyFrom(c, 0, in.data() + start, n);
        proc.processBlock(buffer, midi);
        for (int c = 0; c < 2; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      out[static_cast<size_t>(c)].begin() + static_cast<long>(start));
    }
    return out;
}

// The loop runs over a, so b must be at least as long. A NaN difference leaves d as it was,
// because std::max keeps its first argument when the comparison is false; finiteness therefore
// needs a check of its own.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
}

// Finds the first parameter whose displayed name, cut to 100 characters, matches exactly. A hosted
// instance offers no apvts to ask by identifier. Null means no match.
juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& proc, const juce::String& name)
{
    for (auto* p : proc.getParameters())
        if (p->getName(100) == name)
            return p;
    return nullptr;
}

// Half a second at 48 kHz. The second tone is made with the length of the first, which keeps the
// index in the sum valid.
std::vector<float> testSignal()
{
    auto s = sine(247.0f, static_cast<float>(rate), 24000, 0.3f);
    const auto t = sine(1500.0f, static_cast<float>(rate), s.size(), 0.1f);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] += t[i];
    return s;
}

TEST(ProcessorVst3Test, TheBundleDescribesThePlugin)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile(types, bundlePath());
    ASSERT_EQ(types.size(), 1) << bundlePath();
    const auto& d = *types[0];
    EXPECT_EQ(d.name, "Orlo-Tessel");
    EXPECT_EQ(d.manufacturerName, "Orlo");
    EXPECT_EQ(d.version, "1.0.0");
    EXPECT_FALSE(d.isInstrument);
    EXPECT_EQ(d.numInputChannels, 2);
    EXPECT_EQ(d.numOutputChannels, 2);
}

TEST(ProcessorVst3Test, ProcessesAsTheProcessorDoes)
{
    juce::VST3PluginFormat format;
    auto plugin = load(format);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->getName(), "Orlo-Tessel");
    EXPECT_DOUBLE_EQ(plugin->getTailLengthSeconds(), 12.0);
    EXPECT_FALSE(plugin->acceptsMidi());
    EXPECT_GE(plugin->getParameters().size(), 30);
    plugin->prepareToPlay(rate, block);

    const auto in = testSignal();
    const auto out = render(*plugin, in);

    TesselProcessor reference;
    reference.prepareToPlay(rate, block);
    const auto expected = processChannels(reference, { in, in }, block);

    EXPECT_TRUE(allFinite(out[0]));
    EXPECT_LT(maxDifference(out[0], expected[0]), 1e-6);
    EXPECT_LT(maxDifference(out[1], expected[1]), 1e-6);
    // Shows that the default settings really change the signal; without it, two pass-throughs
    // would also agree.
    EXPECT_GT(maxDifference(out[0], in), 0.05);
    plugin->releaseResources();
}

TEST(ProcessorVst3Test, ParametersAndStateThroughTheHost)
{
    juce::VST3PluginFormat format;
    auto first = load(format);
    ASSERT_NE(first, nullptr);

    auto* mix = parameterNamed(*first, "Mix");
    auto* output = parameterNamed(*first, "Output");
    ASSERT_NE(mix, nullptr);
    ASSERT_NE(output, nullptr);
    EXPECT_EQ(output->getText(output->getValue(), 20), "0.0 dB");
    // With Mix at zero only the dry signal is left, so the expected output is simply the input
    // times the output gain.
    mix->setValueNotifyingHost(0.0f);
    // The host side sets normalised values. Output runs from -24 to 12 dB, a span of 36, so -6 dB
    // becomes 18 / 36 = 0.5.
    output->setValueNotifyingHost((-6.0f + 24.0f) / 36.0f);
    EXPECT_EQ(output->getText(output->getValue(), 20), "-6.0 dB");

    first->prepareToPlay(rate, block);
    const auto in = testSignal();
    const auto out = render(*first, in);
    // Decibels to a factor: 10^(-6/20) is about 0.501.
    const float gain = std::pow(10.0f, -6.0f * 0.05f);
    // The gain has to hold from the start of the render; a fade from 0 dB down to -6 dB would show
    // up in the first samples.
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[0][i], in[i] * gain, 1e-5f) << i;

    juce::MemoryBlock state;
    first->getStateInformation(state);
    ASSERT_GT(state.getSize(), 0u);

    auto second = load(format);
    ASSERT_NE(second, nullptr);
    // Restored before prepareToPlay, the same order in which the first instance got its values, so
    // both start rendering from equal settings.
    second->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    second->prepareToPlay(rate, block);
    const auto restored = render(*second, in);
    // Exact equality is fair here: the same module renders the same input with the same
    // parameters.
    EXPECT_EQ(maxDifference(restored[0], out[0]), 0.0);
    EXPECT_NEAR(parameterNamed(*second, "Mix")->getValue(), 0.0f, 1e-6f);
}

} // namespace

namespace
{
// The factory presets, as the files in resources/presets name them.
juce::StringArray presetNames()
{
    // Program 0 has no file of its own, so its name is put in front of those read from the
    // directory.
    juce::StringArray names { "Default" };
    auto files = juce::File(ORTL_PRESET_DIR).findChildFiles(juce::File::findFiles, false, "*.xml");
    // The directory listing comes in no promised order, while the index of a name here must equal
    // its program number.
    files.sort();
    for (const auto& f : files)
        if (const auto xml = juce::parseXML(f))
            names.add(xml->getStringAttribute("name"));
    return names;
}

// The bundle's program list carries the factory presets by name; choosing one through the
// host's program change loads it: the sound is the same program's in this process.
TEST(ProcessorVst3Test, ProgramListIsTheFactoryPresets)
{
    juce::VST3PluginFormat format;
    auto plugin = load(format);
    ASSERT_NE(plugin, nullptr);
    const auto names = presetNames();
    ASSERT_EQ(plugin->getNumPrograms(), names.size());
    for (int i = 0; i < names.size(); ++i)
        EXPECT_EQ(plugin->getProgramName(i), names[i]) << i;

    const auto in = testSignal();
    // One hosted instance goes through all three programs while the reference is new each time, so
    // anything left over from an earlier program shows as a difference. Ending on 0 checks the way
    // back to the default.
    for (int program : { 14, 5, 0 })
    {
        plugin->setCurrentProgram(program);
        EXPECT_EQ(plugin->getCurrentProgram(), program);
        plugin->prepareToPlay(rate, block);
        const auto out = render(*plugin, in);
        plugin->releaseResources();

        TesselProcessor reference;
        reference.setCurrentProgram(program);
        reference.prepareToPlay(rate, block);
        const auto expected = processChannels(reference, { in, in }, block);
        EXPECT_LT(maxDifference(out[0], expected[0]), 1e-6) << names[program];
        EXPECT_LT(maxDifference(out[1], expected[1]), 1e-6) << names[program];
    }
}
} // namespace

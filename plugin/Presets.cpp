/*
 * Builds the factory preset list from XML files compiled into the binary, and turns an index into
 * a complete processor state. The list is parsed on first use and stays constant afterwards. A
 * stored preset holds only its differences, so state() supplies defaults for the rest, and load()
 * passes the result through the processor's own setStateInformation, the path a saved session
 * takes.
 */
#include "Presets.h"

#include "OrloPresetData.h"

#include <vector>

namespace
{
// One preset file: <OrloTesselPreset name="..."><OrloTessel> the state's PARAM elements and
// gesture attributes </OrloTessel></OrloTesselPreset>. Only the parameters it changes are listed.
struct Preset
{
    juce::String name;
    juce::ValueTree state; // "OrloTessel"; invalid for "Default"
};

std::vector<Preset> readPresets()
{
    // "Default" goes in first, so it is index 0 and the list is never empty.
    std::vector<Preset> presets { { "Default", {} } };

    // The files in the order of their names, "01-...", "02-...".
    juce::StringArray files;
    for (int i = 0; i < OrloPresetData::namedResourceListSize; ++i)
        files.add(OrloPresetData::originalFilenames[i]);
    // The order fixes the program indices. It compares text, so the numbers need equal width:
    // "10-" sorts before "2-" but after "02-".
    files.sort(false);

    for (const auto& file : files)
    {
        // The two resource tables run in parallel, so the position of the file name also gives the
        // resource name.
        for (int i = 0; i < OrloPresetData::namedResourceListSize; ++i)
        {
            if (file != OrloPresetData::originalFilenames[i])
                continue;
            int size = 0;
            const char* data = OrloPresetData::getNamedResource(OrloPresetData::namedResourceList[i], size);
            const auto xml = juce::parseXML(juce::String::fromUTF8(data, size));
            // A malformed file is a build mistake that the preset tests catch; it is left out.
            if (xml == nullptr || !xml->hasTagName("OrloTesselPreset") || xml->getChildByName("OrloTessel") == nullptr)
                continue;
            presets.push_back(
                { xml->getStringAttribute("name"), juce::ValueTree::fromXml(*xml->getChildByName("OrloTessel")) });
        }
    }
    return presets;
}

const std::vector<Preset>& presets()
{
    static const auto all = readPresets();
    return all;
}

juce::String key(const juce::String& name)
{
    // "Crunch Rhythm" and "crunch-rhythm" both become "crunchrhythm". Names that differ only this
    // way would collide, and find() returns the first.
    return name.removeCharacters(" \t-_").toLowerCase();
}
} // namespace

namespace TesselPresets
{
int count()
{
    return static_cast<int>(presets().size());
}

juce::String name(int index)
{
    return index >= 0 && index < count() ? presets()[static_cast<size_t>(index)].name : juce::String();
}

int find(const juce::String& text)
{
    for (int i = 0; i < count(); ++i)
        if (key(name(i)) == key(text))
            return i;
    return -1;
}

juce::ValueTree state(const juce::AudioProcessor& processor, int index)
{
    juce::ValueTree tree("OrloTessel");
    if (index < 0 || index >= count())
        return tree;
    const auto& preset = presets()[static_cast<size_t>(index)];

    for (auto* p : processor.getParameters())
    {
        const auto* ranged = dynamic_cast<const juce::RangedAudioParameter*>(p);
        if (ranged == nullptr)
            continue;
        const auto id = ranged->getParameterID();
        // The default is held as 0..1, while the state stores values in the parameter's own units.
        juce::var value = ranged->convertFrom0to1(ranged->getDefaultValue());
        if (preset.state.isValid())
        {
            const auto set = preset.state.getChildWithProperty("id", id);
            if (set.isValid() && set.hasProperty("value"))
                value = set.getProperty("value");
        }
        juce::ValueTree param("PARAM");
        param.setProperty("id", id, nullptr);
        param.setProperty("value", value, nullptr);
        tree.appendChild(param, nullptr);
    }
    // Lanes the preset does not record are empty.
    for (int lane = 0; lane < 8; ++lane)
    {
        const juce::Identifier attribute("gesture" + juce::String(lane));
        // A count of 0 makes setStateInformation clear the lane, so gestures from before the load
        // do not survive it.
        tree.setProperty(attribute,
                         preset.state.isValid() && preset.state.hasProperty(attribute)
                             ? preset.state.getProperty(attribute)
                             : juce::var("0 0"),
                         nullptr);
    }
    return tree;
}

void load(juce::AudioProcessor& processor, int index)
{
    if (index < 0 || index >= count())
        return;
    juce::MemoryBlock block;
    // Writes the binary wrapping that getXmlFromBinary unpacks in setStateInformation.
    if (const auto xml = state(processor, index).createXml())
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace TesselPresets

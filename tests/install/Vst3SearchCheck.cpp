// vst3_search_check <bundle folder>: searches the default VST3 folders of a Linux host
// (~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3) with JUCE's own VST3 hosting, as a host's
// plug-in scan does, and loads what it finds. Succeeds when exactly one "Orlo-Tessel" is
// found, in the given bundle, and an instance of it processes a block of audio.
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <cmath>
#include <iostream>

int main(int argc, char* argv[])
{
    if (argc != 2)
    {
        std::cerr << "usage: vst3_search_check <bundle folder>\n";
        return 2;
    }
    const juce::ScopedJuceInitialiser_GUI runtime;
    const juce::File expected(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));

    juce::VST3PluginFormat format;
    const auto locations = format.getDefaultLocationsToSearch();
    std::cout << "searching " << locations.toString() << "\n";

    juce::OwnedArray<juce::PluginDescription> found;
    for (const auto& path : format.searchPathsForPlugins(locations, true, false))
    {
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile(types, path);
        for (auto* type : types)
            if (type->name == "Orlo-Tessel")
            {
                std::cout << "found " << type->name << " " << type->version << " by " << type->manufacturerName
                          << " in " << type->fileOrIdentifier << "\n";
                found.add(new juce::PluginDescription(*type));
            }
    }
    if (found.size() != 1 || juce::File(found[0]->fileOrIdentifier) != expected)
    {
        std::cerr << "FAIL: expected one Orlo-Tessel in " << expected.getFullPathName() << ", found " << found.size()
                  << "\n";
        return 1;
    }

    juce::String error;
    auto instance = format.createInstanceFromDescription(*found[0], 48000.0, 256, error);
    if (instance == nullptr)
    {
        std::cerr << "FAIL: cannot load " << expected.getFullPathName() << ": " << error << "\n";
        return 1;
    }
    instance->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(2, 256);
    juce::MidiBuffer midi;
    for (int b = 0; b < 40; ++b)
    {
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 2; ++c)
                buffer.setSample(c, i, 0.3f * std::sin(0.06f * (float)(b * 256 + i)));
        instance->processBlock(buffer, midi);
    }
    const float level = buffer.getRMSLevel(0, 0, 256);
    instance->releaseResources();
    if (!(level > 0.01f && level < 2.0f))
    {
        std::cerr << "FAIL: the loaded instance gives an RMS level of " << level << "\n";
        return 1;
    }
    std::cout << "OK: loaded, 40 blocks processed, RMS " << level << "\n";
    return 0;
}

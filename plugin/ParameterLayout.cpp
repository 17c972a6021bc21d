// The 30 host parameters: identifiers, names, ranges, defaults and value texts,
// and the parameter each gesture lane records.
#include "ParameterLayout.h"
#include "PluginProcessor.h"

#include "engine/Controls.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Keeps the table's order, so a name's position becomes the index of the choice built from it. The
// defaults are such indices, so reordering a table changes which entry a default selects. The
// length n is deduced from the array.
template <std::size_t n>
juce::StringArray names(const std::array<const char*, n>& texts)
{
    juce::StringArray list;
    for (const char* text : texts)
        list.add(text);
    return list;
}

// JUCE passes a maximum text length as the second argument. It goes unused here and in the two
// functions below.
juce::String percentText(float value, int)
{
    // Halves go to the even neighbour: 0.025 and 0.015 both show "2 %".
    return juce::String(static_cast<int>(std::nearbyint(value * 100.0f))) + " %";
}

// One decimal matches the 0.1 dB step of the output range in createLayout.
juce::String outputText(float valueDb, int)
{
    return juce::String(valueDb, 1) + " dB";
}

// -40 dB near 0, 0 dB at 0.75, +6 dB at 1.
juce::String effectVolumeText(float value, int)
{
    const float gain = ortl::Module::volumeCurve(value);
    // Must come before the logarithm: log10 of zero is minus infinity and of a negative gain is
    // not a number.
    if (gain <= 0.0f)
        return "-inf";
    // Amplitude ratio to decibels: a gain of 0.5 reads "-6.0 dB", a gain of 1 reads "0.0 dB".
    return juce::String(20.0f * std::log10(gain), 1) + " dB";
}

} // namespace

juce::String TesselIDs::modPrefix(int module)
{
    // Any index outside the modules names TEXTURE, the last.
    const int m = module >= 0 && module < ortl::numModules ? module : ortl::texture;
    // The cast relies on the range check above; a bare -1 would turn into a huge index.
    return ortl::moduleControls[static_cast<size_t>(m)].prefix;
}

// order[s] is the module at position s of the chain, so { 3, 0, 1, 2 } reads "Text > Char > Move >
// Diff". Duplicates aren't detected: a module listed twice shows twice.
juce::String orderName(const std::array<int, 4>& order)
{
    juce::String label;
    for (size_t s = 0; s < order.size(); ++s)
    {
        if (s > 0)
            label << " > ";
        // Clamped to 0..3, unlike modPrefix: here -1 shows module 0, while there it falls to the
        // last.
        label << ortl::moduleControls[static_cast<size_t>(juce::jlimit(0, 3, order[s]))].orderLabel;
    }
    return label;
}

// The editor builds its attachment identifiers with the same prefixes, so a changed prefix or
// suffix must change on both sides. An index out of range follows modPrefix: moduleId(9, "on")
// gives "tx_on".
juce::String TesselIDs::moduleId(int module, const char* suffix)
{
    return modPrefix(module) + "_" + suffix;
}

// The order of the push_back calls is the order of the parameters. Three modules give six each
// (effect, three knobs, volume, on), TEXTURE gives four, and the global ones up to the capture
// level give eight: 18 + 4 + 8 = 30. Quality comes after them as the thirty-first.
juce::AudioProcessorValueTreeState::ParameterLayout TesselProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    using Attributes = juce::AudioParameterFloatAttributes;

    const auto percent = Attributes().withStringFromValueFunction(percentText);
    const auto output = Attributes().withStringFromValueFunction(outputText);
    const auto effectVolume = Attributes().withStringFromValueFunction(effectVolumeText);
    // Interval 0 means no stepping and skew 1 means linear, so a knob's value equals its
    // normalised host value.
    const juce::NormalisableRange<float> unit(0.0f, 1.0f, 0.0f, 1.0f);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    // The 1 is JUCE's version hint, stored beside the identifier and not part of its text.
    auto id = [](const juce::String& name) { return juce::ParameterID(name, 1); };

    const auto knob = [&](const juce::String& identifier, const juce::String& name, const ortl::KnobControl& control,
                          const Attributes& text)
    { params.push_back(std::make_unique<Float>(id(identifier), name, unit, control.defaultValue, text)); };

    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto& controls = ortl::moduleControls[static_cast<size_t>(m)];
        const auto name = juce::String(ortl::moduleName(m)).toLowerCase();
        // Position e in this list is the value of the "fx" choice; the editor's effect button i
        // writes that same index.
        juce::StringArray effects;
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
            effects.add(ortl::effectName(m, e));

        params.push_back(std::make_unique<Choice>(id(TesselIDs::moduleId(m, "fx")), name + " effetto", effects,
                                                  controls.defaultEffect));
        // A knob the module lacks gets no parameter at all. The editor makes the same exists()
        // test before attaching, and the two must agree.
        for (const auto* control : { &controls.k1, &controls.amount, &controls.k2 })
            if (control->exists())
                knob(TesselIDs::moduleId(m, control->suffix), name + " " + control->name, *control, percent);
        // Stored as 0..1 like the other knobs; only the text goes through the volume curve to
        // decibels.
        knob(TesselIDs::moduleId(m, ortl::volumeControl.suffix), name + " " + ortl::volumeControl.name,
             ortl::volumeControl, effectVolume);
        params.push_back(std::make_unique<Bool>(id(TesselIDs::moduleId(m, "on")), name + " On", controls.defaultOn));
    }

    // The "order" parameter holds an index into allOrders(), so the sequence of that list decides
    // what a stored index means.
    juce::StringArray orders;
    for (const auto& order : ortl::allOrders())
        orders.add(orderName(order));

    knob(ortl::mixControl.suffix, ortl::mixControl.name, ortl::mixControl, percent);
    // Linear over 36 dB: 0 dB lies at 24 / 36, about 0.667 of the normalised range.
    params.push_back(std::make_unique<Float>(id("output"), "Output",
                                             juce::NormalisableRange<float>(-24.0f, 12.0f, 0.1f, 1.0f),
                                             ortl::defaultOutputDb, output));
    params.push_back(std::make_unique<Choice>(id("order"), "Ordine moduli", orders, 0));
    params.push_back(std::make_unique<Choice>(id("calib"), "Livello ingresso", names(ortl::calibrationNames),
                                              ortl::defaultCalibration));
    params.push_back(std::make_unique<Choice>(id("filterMode"), "Tipo filtro", names(ortl::filterModeNames),
                                              ortl::defaultFilterMode));
    params.push_back(std::make_unique<Bool>(id("sync"), "Sync al tempo", false));
    params.push_back(std::make_unique<Bool>(id("capPre"), "Capture prima degli effetti", false));
    knob(ortl::captureLevelControl.suffix, ortl::captureLevelControl.name, ortl::captureLevelControl, percent);
    // Appended after the thirty, so hosts and saved states find those where they always were;
    // not automatable: a change moves the latency and fades the output out and in.
    params.push_back(std::make_unique<Choice>(id("quality"), "Qualita'", juce::StringArray { "Standard", "2x", "4x" },
                                              0, juce::AudioParameterChoiceAttributes().withAutomatable(false)));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Hands ownership of the parameters to the layout, leaving empty pointers in the vector.
    layout.add(params.begin(), params.end());
    return layout;
}

// A lane without a knob or without a module resolves to MIX, whose suffix is its whole identifier.
// The others get their module's prefix.
juce::String TesselProcessor::laneParam(int lane)
{
    const auto source = ortl::laneSource(lane);
    if (source.knob == nullptr || source.module == ortl::LaneSource::noModule)
        return ortl::mixControl.suffix;
    return TesselIDs::moduleId(source.module, source.knob->suffix);
}

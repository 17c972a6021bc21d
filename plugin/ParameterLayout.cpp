// The 30 host parameters: identifiers, names, ranges, defaults and value texts,
// and the parameter each gesture lane records.
#include "ParameterLayout.h"
#include "PluginProcessor.h"

#include <cmath>
#include <memory>
#include <vector>

namespace
{
// Per module: knob names, default effect index (as a float, truncated) and knob defaults.
constexpr std::array<const char*, 3> k1Name { "Tilt", "Rate", "Time" };
constexpr std::array<const char*, 3> k2Name { "Sensitivity", "Drift", "Drift" };
constexpr std::array<float, 4> defFx { 0.0f, 0.0f, 2.0f, 2.0f };
constexpr std::array<float, 3> defK1 { 0.5f, 0.35f, 0.45f };
constexpr std::array<float, 4> defAmt { 0.35f, 0.45f, 0.40f, 0.45f };
constexpr std::array<float, 3> defK2 { 0.5f, 0.15f, 0.15f };

constexpr std::array<const char*, 4> orderLabel { "Char", "Move", "Diff", "Text" };

juce::String percentText(float value, int)
{
    // Halves go to the even neighbour: 0.025 and 0.015 both show "2 %".
    return juce::String(static_cast<int>(std::nearbyint(value * 100.0f))) + " %";
}

juce::String outputText(float valueDb, int)
{
    return juce::String(valueDb, 1) + " dB";
}

// -40 dB near 0, 0 dB at 0.75, +6 dB at 1.
juce::String effectVolumeText(float value, int)
{
    const float gain = ortl::Module::volumeCurve(value);
    if (gain <= 0.0f)
        return "-inf";
    return juce::String(20.0f * std::log10(gain), 1) + " dB";
}

} // namespace

juce::String TesselIDs::modPrefix(int module)
{
    switch (module)
    {
        case 0: return "ch";
        case 1: return "mo";
        case 2: return "di";
        default: return "tx";
    }
}

juce::String orderName(const std::array<int, 4>& order)
{
    juce::String label;
    for (size_t s = 0; s < order.size(); ++s)
    {
        if (s > 0)
            label << " > ";
        label << orderLabel[static_cast<size_t>(juce::jlimit(0, 3, order[s]))];
    }
    return label;
}

juce::String TesselIDs::moduleId(int module, const char* suffix)
{
    return modPrefix(module) + "_" + suffix;
}

juce::AudioProcessorValueTreeState::ParameterLayout TesselProcessor::createLayout()
{
    using Float = juce::AudioParameterFloat;
    using Choice = juce::AudioParameterChoice;
    using Bool = juce::AudioParameterBool;
    using Attributes = juce::AudioParameterFloatAttributes;

    const auto percent = Attributes().withStringFromValueFunction(percentText);
    const auto output = Attributes().withStringFromValueFunction(outputText);
    const auto effectVolume = Attributes().withStringFromValueFunction(effectVolumeText);
    const juce::NormalisableRange<float> unit(0.0f, 1.0f, 0.0f, 1.0f);

    std::vector<std::unique_ptr<juce::RangedAudioParameter>> params;
    auto id = [](const juce::String& name) { return juce::ParameterID(name, 1); };

    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto mi = static_cast<size_t>(m);
        const auto name = juce::String(ortl::moduleName(m)).toLowerCase();
        juce::StringArray effects;
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
            effects.add(ortl::effectName(m, e));

        params.push_back(std::make_unique<Choice>(id(TesselIDs::moduleId(m, "fx")), name + " effetto", effects,
                                                  static_cast<int>(defFx[mi])));
        if (m != ortl::texture)
            params.push_back(std::make_unique<Float>(id(TesselIDs::moduleId(m, "k1")), name + " " + k1Name[mi], unit,
                                                     defK1[mi], percent));
        params.push_back(
            std::make_unique<Float>(id(TesselIDs::moduleId(m, "amt")), name + " Amount", unit, defAmt[mi], percent));
        if (m != ortl::texture)
            params.push_back(std::make_unique<Float>(id(TesselIDs::moduleId(m, "k2")), name + " " + k2Name[mi], unit,
                                                     defK2[mi], percent));
        params.push_back(std::make_unique<Float>(id(TesselIDs::moduleId(m, "vol")), name + " Effect Vol", unit, 0.75f,
                                                 effectVolume));
        params.push_back(std::make_unique<Bool>(id(TesselIDs::moduleId(m, "on")), name + " On", m != ortl::texture));
    }

    juce::StringArray orders;
    for (const auto& order : ortl::allOrders())
        orders.add(orderName(order));

    params.push_back(std::make_unique<Float>(id("mix"), "Mix", unit, 1.0f, percent));
    params.push_back(std::make_unique<Float>(id("output"), "Output",
                                             juce::NormalisableRange<float>(-24.0f, 12.0f, 0.1f, 1.0f), 0.0f, output));
    params.push_back(std::make_unique<Choice>(id("order"), "Ordine moduli", orders, 0));
    params.push_back(std::make_unique<Choice>(id("calib"), "Livello ingresso",
                                              juce::StringArray { "Basso", "Medio", "Alto", "Molto alto" }, 1));
    params.push_back(std::make_unique<Choice>(id("filterMode"), "Tipo filtro",
                                              juce::StringArray { "Passa-basso", "Tilt", "Passa-alto" }, 1));
    params.push_back(std::make_unique<Bool>(id("sync"), "Sync al tempo", false));
    params.push_back(std::make_unique<Bool>(id("capPre"), "Capture prima degli effetti", false));
    params.push_back(std::make_unique<Float>(id("capLevel"), "Capture livello", unit, 0.8f, percent));
    // Appended after the thirty, so hosts and saved states find those where they always were;
    // not automatable: a change moves the latency and fades the output out and in.
    params.push_back(std::make_unique<Choice>(id("quality"), "Qualita'", juce::StringArray { "Standard", "2x", "4x" },
                                              0, juce::AudioParameterChoiceAttributes().withAutomatable(false)));

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    layout.add(params.begin(), params.end());
    return layout;
}

juce::String TesselProcessor::laneParam(int lane)
{
    switch (lane)
    {
        case 0: return "ch_k1";
        case 1: return "ch_amt";
        case 2: return "mo_k1";
        case 3: return "mo_amt";
        case 4: return "di_k1";
        case 5: return "di_amt";
        case 6: return "tx_amt";
        default: return "mix";
    }
}

#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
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

constexpr int numOrders = 24;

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

juce::String moduleId(int module, const char* suffix)
{
    return TesselIDs::modPrefix(module) + "_" + suffix;
}

// Value of a token's leading decimal digits, 0 if it starts with anything else (a sign,
// white space), saturated far above any lane length.
long long leadingDigits(const juce::String& token)
{
    long long v = 0;
    for (auto p = token.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
        v = std::min(v * 10 + static_cast<long long>(*p - '0'), 1000000000LL);
    return v;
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

//==============================================================================
TesselProcessor::TesselProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , apvts(*this, nullptr, "OrloTessel", createLayout())
{
    for (int m = 0; m < ortl::numModules; ++m)
    {
        auto& values = moduleValues[static_cast<size_t>(m)];
        values.effect = apvts.getRawParameterValue(moduleId(m, "fx"));
        values.amount = apvts.getRawParameterValue(moduleId(m, "amt"));
        values.volume = apvts.getRawParameterValue(moduleId(m, "vol"));
        values.on = apvts.getRawParameterValue(moduleId(m, "on"));
        if (m != ortl::texture)
        {
            values.k1 = apvts.getRawParameterValue(moduleId(m, "k1"));
            values.k2 = apvts.getRawParameterValue(moduleId(m, "k2"));
        }
    }
    globalValues.order = apvts.getRawParameterValue("order");
    globalValues.mix = apvts.getRawParameterValue("mix");
    globalValues.output = apvts.getRawParameterValue("output");
    globalValues.calib = apvts.getRawParameterValue("calib");
    globalValues.filterMode = apvts.getRawParameterValue("filterMode");
    globalValues.sync = apvts.getRawParameterValue("sync");
    globalValues.capPre = apvts.getRawParameterValue("capPre");
    globalValues.capLevel = apvts.getRawParameterValue("capLevel");
    for (int lane = 0; lane < numLanes; ++lane)
        laneValues[static_cast<size_t>(lane)] = apvts.getRawParameterValue(laneParam(lane));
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

        params.push_back(
            std::make_unique<Choice>(id(moduleId(m, "fx")), name + " effetto", effects, static_cast<int>(defFx[mi])));
        if (m != ortl::texture)
            params.push_back(
                std::make_unique<Float>(id(moduleId(m, "k1")), name + " " + k1Name[mi], unit, defK1[mi], percent));
        params.push_back(std::make_unique<Float>(id(moduleId(m, "amt")), name + " Amount", unit, defAmt[mi], percent));
        if (m != ortl::texture)
            params.push_back(
                std::make_unique<Float>(id(moduleId(m, "k2")), name + " " + k2Name[mi], unit, defK2[mi], percent));
        params.push_back(
            std::make_unique<Float>(id(moduleId(m, "vol")), name + " Effect Vol", unit, 0.75f, effectVolume));
        params.push_back(std::make_unique<Bool>(id(moduleId(m, "on")), name + " On", m != ortl::texture));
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

//==============================================================================
void TesselProcessor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    engine.prepare(static_cast<float>(newSampleRate), samplesPerBlock);
    // Room for a one-channel block of the announced size, so the audio thread need not grow it.
    monoScratch.setSize(1, std::max(samplesPerBlock, 1), false, false, true);
}

void TesselProcessor::releaseResources() {}

float TesselProcessor::laneOr(int lane, const std::atomic<float>* parameter) const noexcept
{
    const auto& l = lanes[static_cast<size_t>(lane)];
    return l.state.load() == ortl::LaneState::playing ? l.value.load() : parameter->load();
}

void TesselProcessor::readParameters(double bpm) noexcept
{
    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto& values = moduleValues[static_cast<size_t>(m)];
        auto& module = engineParams.modules[static_cast<size_t>(m)];
        module.effect = static_cast<std::int32_t>(values.effect->load());
        if (m == ortl::texture)
        {
            module.k1 = 0.5f;
            module.amount = laneOr(6, values.amount);
            module.k2 = 0.0f;
        }
        else
        {
            module.k1 = laneOr(2 * m, values.k1);
            module.amount = laneOr(2 * m + 1, values.amount);
            module.k2 = values.k2->load();
        }
        module.volume = values.volume->load();
        module.on = values.on->load() > 0.5f;
    }

    const int order = std::clamp(static_cast<int>(globalValues.order->load()), 0, numOrders - 1);
    engineParams.order = ortl::allOrders()[static_cast<size_t>(order)];
    engineParams.mix = laneOr(7, globalValues.mix);
    engineParams.outputDb = globalValues.output->load();
    engineParams.calibration = static_cast<std::int32_t>(globalValues.calib->load());
    engineParams.filterMode = static_cast<std::int32_t>(globalValues.filterMode->load());
    engineParams.sync = globalValues.sync->load() > 0.5f;
    engineParams.capturePre = globalValues.capPre->load() > 0.5f;
    engineParams.captureLevel = globalValues.capLevel->load();
    engineParams.bpm = bpm;
}

void TesselProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    const juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    if (channels == 0 || n == 0)
        return;

    double bpm = hostBpm.load();
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto tempo = position->getBpm())
                if (std::isfinite(*tempo)) // a non-finite host tempo keeps the last known one
                    bpm = *tempo;
    hostBpm.store(bpm);

    // Gesture clock: 100 ticks a second.
    const double ticks = n / (sampleRate * 0.01);
    tickAccumulator += ticks;
    const int wholeTicks = static_cast<int>(tickAccumulator);
    tickAccumulator -= wholeTicks;

    for (int lane = 0; lane < numLanes; ++lane)
        lanes[static_cast<size_t>(lane)].advance(bpm, ticks, wholeTicks, laneValues[static_cast<size_t>(lane)]->load());

    readParameters(bpm);

    float* left = buffer.getWritePointer(0);
    if (channels >= 2)
    {
        float* right = buffer.getWritePointer(1);
        if (getTotalNumInputChannels() == 1)
            std::copy(left, left + n, right);
        engine.process(left, right, n, engineParams);
    }
    else
    {
        monoScratch.setSize(1, n, false, false, true);
        float* right = monoScratch.getWritePointer(0);
        std::copy(left, left + n, right);
        engine.process(left, right, n, engineParams);
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;
    }
}

bool TesselProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    return monoOrStereo(layouts.getMainInputChannelSet()) && monoOrStereo(layouts.getMainOutputChannelSet());
}

double TesselProcessor::getTailLengthSeconds() const
{
    return 12.0;
}
const juce::String TesselProcessor::getName() const
{
    return "Orlo-Tessel";
}
bool TesselProcessor::acceptsMidi() const
{
    return false;
}
bool TesselProcessor::producesMidi() const
{
    return false;
}
bool TesselProcessor::isMidiEffect() const
{
    return false;
}

bool TesselProcessor::hasEditor() const
{
    return true;
}
juce::AudioProcessorEditor* TesselProcessor::createEditor()
{
    return new TesselEditor(*this);
}

int TesselProcessor::getNumPrograms()
{
    return 1;
}
int TesselProcessor::getCurrentProgram()
{
    return 0;
}
void TesselProcessor::setCurrentProgram(int) {}
const juce::String TesselProcessor::getProgramName(int)
{
    return {};
}
void TesselProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
void TesselProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = lanes[static_cast<size_t>(i)];
        const int n = lane.state.load() == ortl::LaneState::playing
                          ? std::clamp(lane.length.load(), 0, ortl::GestureLane::capacity)
                          : 0;
        juce::String text;
        text.preallocateBytes(static_cast<size_t>(n) * 6 + 32);
        text << n << " " << juce::String(lane.recordedBpm);
        for (int k = 0; k < n; ++k)
            text << " " << juce::String(lane.data[static_cast<size_t>(k)], 3);
        state.setProperty("gesture" + juce::String(i), text, nullptr);
    }
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void TesselProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (data == nullptr)
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;
    const auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.hasType("OrloTessel"))
        return;

    apvts.replaceState(tree);

    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[static_cast<size_t>(i)];
        juce::StringArray tokens;
        tokens.addTokens(tree.getProperty("gesture" + juce::String(i)).toString(), " ", "");
        tokens.removeEmptyStrings(true);

        const long long count = tokens.size() >= 2 ? leadingDigits(tokens[0]) : 0;
        const int m = count < ortl::GestureLane::capacity ? static_cast<int>(count) : ortl::GestureLane::capacity;
        const bool valid = tokens.size() >= 2 && count >= ortl::GestureLane::minimumLength && tokens.size() >= m + 2;

        lane.state.store(ortl::LaneState::idle);
        if (!valid)
        {
            lane.length.store(0);
            lane.value.store(-1.0f);
            continue;
        }
        for (int k = 0; k < m; ++k)
        {
            const auto v = static_cast<float>(tokens[k + 2].getDoubleValue());
            lane.data[static_cast<size_t>(k)] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        }
        lane.recordedBpm = tokens[1].getDoubleValue();
        lane.position = 0.0;
        lane.length.store(m);
        lane.state.store(ortl::LaneState::playing);
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselProcessor();
}

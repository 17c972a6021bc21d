#include "PluginProcessor.h"
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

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
        values.effect = apvts.getRawParameterValue(TesselIDs::moduleId(m, "fx"));
        values.amount = apvts.getRawParameterValue(TesselIDs::moduleId(m, "amt"));
        values.volume = apvts.getRawParameterValue(TesselIDs::moduleId(m, "vol"));
        values.on = apvts.getRawParameterValue(TesselIDs::moduleId(m, "on"));
        if (m != ortl::texture)
        {
            values.k1 = apvts.getRawParameterValue(TesselIDs::moduleId(m, "k1"));
            values.k2 = apvts.getRawParameterValue(TesselIDs::moduleId(m, "k2"));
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

    const int order = std::clamp(static_cast<int>(globalValues.order->load()), 0, TesselIDs::numOrders - 1);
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

    // Written only when a host gives a tempo: without one (the app) the message thread sets it.
    double bpm = hostBpm.load();
    if (auto* playHead = getPlayHead())
        if (const auto position = playHead->getPosition())
            if (const auto tempo = position->getBpm())
                if (std::isfinite(*tempo)) // a non-finite host tempo keeps the last known one
                {
                    bpm = *tempo;
                    hostBpm.store(bpm);
                }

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
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselProcessor();
}

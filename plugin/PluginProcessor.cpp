/*
 * Turns each host block into one engine call: gesture lanes advance first, then the parameters and
 * the playing lanes are read into engineParams, then the engine processes the audio in place. The
 * constructor resolves parameters into Param handles, so the audio thread needs no lookup by name.
 * Changes reach that thread through an atomic counter, which readParameters compares with the
 * count of its last reading to skip unchanged controls. A value that is not finite is dropped, and
 * its engineParams field holds what it had. prepareToPlay must come before the first block, since
 * it sets the sample rate and prepares the engine.
 */
#include "PluginProcessor.h"
#include "PluginEditor.h"
#include "Presets.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

namespace
{
// One pointer per thread, so processors constructed at the same time on two threads do not replace
// each other here.
thread_local TesselProcessor* newestOnThisThread = nullptr;
} // namespace

// Taking the pointer also clears it: a second call with no construction in between returns null.
TesselProcessor* TesselProcessor::takeNewestOnThisThread() noexcept
{
    return std::exchange(newestOnThisThread, nullptr);
}

//==============================================================================
TesselProcessor::TesselProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true))
    , apvts(*this, nullptr, "OrloTessel", createLayout())
{
    // An identifier the tree does not know gives a null handle, whose value() must not be called.
    const auto find = [this](const juce::String& id) -> Param { return apvts.getParameter(id); };
    // The engine's field each lane drives, the fallback of a lane whose knob is not finite.
    const auto bindLane = [this](const ortl::KnobControl& knob, float& field)
    {
        // The pointers lead into engineParams, a member of this object, so they stay valid for the
        // processor's life.
        if (knob.exists() && knob.lane != ortl::noLane)
            laneTargets[static_cast<size_t>(knob.lane)] = &field;
    };
    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto& controls = ortl::moduleControls[static_cast<size_t>(m)];
        // A knob the module lacks gets a null handle. That is allowed because readKnob tests
        // exists() before it touches the handle.
        const auto parameter = [&](const ortl::KnobControl& knob)
        { return knob.exists() ? find(TesselIDs::moduleId(m, knob.suffix)) : nullptr; };
        auto& values = moduleValues[static_cast<size_t>(m)];
        values.effect = find(TesselIDs::moduleId(m, "fx"));
        values.k1 = parameter(controls.k1);
        values.amount = parameter(controls.amount);
        values.k2 = parameter(controls.k2);
        values.volume = parameter(ortl::volumeControl);
        values.on = find(TesselIDs::moduleId(m, "on"));
        auto& module = engineParams.modules[static_cast<size_t>(m)];
        bindLane(controls.k1, module.k1);
        bindLane(controls.amount, module.amount);
        bindLane(controls.k2, module.k2);
    }
    // The mix is the one lane control outside the modules. laneInput dereferences its target
    // without a null test, so each lane index needs a control that names it.
    bindLane(ortl::mixControl, engineParams.mix);
    globalValues.order = find("order");
    globalValues.mix = find(ortl::mixControl.suffix);
    globalValues.output = find("output");
    globalValues.calib = find("calib");
    globalValues.filterMode = find("filterMode");
    globalValues.sync = find("sync");
    globalValues.capPre = find("capPre");
    globalValues.capLevel = find(ortl::captureLevelControl.suffix);
    globalValues.quality = find("quality");
    // This listener gets the value in the parameter's own units, here the choice index; the
    // listeners added below only count changes.
    apvts.addParameterListener("quality", this);
    for (auto* parameter : getParameters())
        parameter->addListener(this);
    for (int lane = 0; lane < numLanes; ++lane)
        laneValues[static_cast<size_t>(lane)] = find(laneParam(lane));
    // The values a non-finite parameter falls back on start as the defaults.
    readParameters(hostBpm.load());
    // Set last, so the pointer never shows a processor whose constructor has not finished its
    // work.
    newestOnThisThread = this;
}

TesselProcessor::~TesselProcessor()
{
    // The parameters belong to the base class and outlive this destructor, so they must stop
    // calling into the object first.
    for (auto* parameter : getParameters())
        parameter->removeListener(this);
    apvts.removeParameterListener("quality", this);
}

void TesselProcessor::parameterValueChanged(int, float)
{
    // The release pairs with the acquire in readParameters: a thread that sees the new count also
    // sees the value written before it. The arguments are ignored because a new count makes the
    // reader fetch all parameters again.
    parameterChanges.fetch_add(1, std::memory_order_release);
}

void TesselProcessor::parameterChanged(const juce::String& parameterID, float newValue)
{
    if (parameterID == "quality")
        reportLatency(newValue);
}

void TesselProcessor::reportLatency(float qualityIndex)
{
    const int samples = engine.latencyAt(ortl::qualityFromIndex(static_cast<int>(qualityIndex)));
    latency.store(samples);
    setLatencySamples(samples);
}

//==============================================================================
void TesselProcessor::prepareToPlay(double newSampleRate, int samplesPerBlock)
{
    sampleRate = newSampleRate;
    engine.prepare(static_cast<float>(newSampleRate), samplesPerBlock);
    // The quality listener fires only on a change, so a setting left at its default gets its
    // latency reported here.
    reportLatency(globalValues.quality.value());
    // Room for a one-channel block of the announced size, so the audio thread need not grow it.
    monoScratch.setSize(1, std::max(samplesPerBlock, 1), false, false, true);
}

void TesselProcessor::releaseResources() {}

namespace
{
// A host, a patch:Set message or a damaged state can leave NaN or infinity in a
// parameter: such a value never reaches the engine, which keeps the last one it had.
void keepFinite(float& field, float value) noexcept
{
    if (std::isfinite(value))
        field = value;
}

// A choice (or an index) from a parameter's float, truncated and held in 0..last.
void keepIndex(std::int32_t& field, float value, int last) noexcept
{
    // Clamping comes before the cast because converting a float outside the integer's range is
    // undefined. With last = 2, 1.9 gives 1, 1e12 gives 2 and -3 gives 0.
    if (std::isfinite(value))
        field = static_cast<std::int32_t>(std::clamp(value, 0.0f, static_cast<float>(last)));
}

// On from half way up, as the switch parameter itself reads its value (a host may send any
// value in 0..1 to a switch).
void keepSwitch(bool& field, float value) noexcept
{
    if (std::isfinite(value))
        field = value >= 0.5f;
}
} // namespace

void TesselProcessor::readKnob(float& field, const ortl::KnobControl& knob, Param parameter) const noexcept
{
    // This return must stay ahead of parameter.value(), since the handle of a missing knob is
    // null.
    if (!knob.exists())
    {
        field = knob.defaultValue;
        return;
    }
    const auto* lane = knob.lane == ortl::noLane ? nullptr : &lanes[static_cast<size_t>(knob.lane)];
    // A lane in any state but playing leaves the knob in charge. A playing lane whose value is not
    // finite leaves the field alone; it does not fall back on the knob.
    keepFinite(field, lane != nullptr && lane->state.load() == ortl::LaneState::playing ? lane->value.load()
                                                                                        : parameter.value());
}

float TesselProcessor::laneInput(int lane) const noexcept
{
    // The value the engine last used for this control stands in for a non-finite knob.
    const float knob = laneValues[static_cast<size_t>(lane)].value();
    // processBlock calls this before readParameters, so the target still holds the previous
    // block's value.
    return std::isfinite(knob) ? knob : *laneTargets[static_cast<size_t>(lane)];
}

void TesselProcessor::readParameters(double bpm) noexcept
{
    // Set ahead of the early return, because a tempo change does not raise the parameter count.
    engineParams.bpm = bpm;
    // The count is loaded before the values. A change that lands during the reading leaves a newer
    // count behind, so the next block reads again and the change is not lost.
    const std::uint32_t changes = parameterChanges.load(std::memory_order_acquire);
    bool lanesPlay = false;
    for (const auto& lane : lanes)
        lanesPlay = lanesPlay || lane.state.load(std::memory_order_relaxed) == ortl::LaneState::playing;
    // lanesPlayed forces one more reading after a lane stops, which gives the field back to its
    // knob. If a lane plays in block 1 and stops in block 2, block 2 still reads and block 3
    // returns here.
    if (changes == changesRead && !lanesPlay && !lanesPlayed)
        return;
    changesRead = changes;
    lanesPlayed = lanesPlay;
    readAllParameters();
}

void TesselProcessor::readAllParameters() noexcept
{
    for (int m = 0; m < ortl::numModules; ++m)
    {
        const auto& controls = ortl::moduleControls[static_cast<size_t>(m)];
        const auto& values = moduleValues[static_cast<size_t>(m)];
        auto& module = engineParams.modules[static_cast<size_t>(m)];
        keepIndex(module.effect, values.effect.value(), ortl::numEffectsPerModule - 1);
        readKnob(module.k1, controls.k1, values.k1);
        readKnob(module.amount, controls.amount, values.amount);
        readKnob(module.k2, controls.k2, values.k2);
        readKnob(module.volume, ortl::volumeControl, values.volume);
        keepSwitch(module.on, values.on.value());
    }

    // The index is a member of its own because engineParams holds the order itself. A value that
    // is not finite leaves the index alone, and the clamp keeps the table access in bounds.
    keepIndex(orderIndex, globalValues.order.value(), TesselIDs::numOrders - 1);
    engineParams.order = ortl::allOrders()[static_cast<size_t>(orderIndex)];
    readKnob(engineParams.mix, ortl::mixControl, globalValues.mix);
    keepFinite(engineParams.outputDb, globalValues.output.value());
    keepIndex(engineParams.calibration, globalValues.calib.value(),
              static_cast<int>(ortl::calibrationNames.size()) - 1);
    keepIndex(engineParams.filterMode, globalValues.filterMode.value(),
              static_cast<int>(ortl::filterModeNames.size()) - 1);
    keepSwitch(engineParams.sync, globalValues.sync.value());
    keepSwitch(engineParams.capturePre, globalValues.capPre.value());
    keepFinite(engineParams.captureLevel, globalValues.capLevel.value());
    // Starts from the current setting, so that one remains when the parameter is not finite.
    std::int32_t quality = static_cast<std::int32_t>(engineParams.quality);
    keepIndex(quality, globalValues.quality.value(), 2);
    engineParams.quality = ortl::qualityFromIndex(quality);
}

void TesselProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // No ScopedNoDenormals: the engine sets flush-to-zero itself around its processing (and gives
    // the caller its mode back); the framework's costs two writes of the control register a block.
    const int n = buffer.getNumSamples();
    const int channels = buffer.getNumChannels();
    // An empty block leaves the gesture clock untouched, and the code below needs at least channel
    // 0.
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
    // The fraction left over is carried on, so short blocks lose no time. At 48000 Hz, 128 samples
    // are 0.267 ticks: three blocks give no whole tick, the fourth reaches 1.067, gives one and
    // carries 0.067.
    tickAccumulator += ticks;
    const int wholeTicks = static_cast<int>(tickAccumulator);
    tickAccumulator -= wholeTicks;

    // Lanes advance before the parameters are read, so the engine gets the lane values of this
    // block and not of the last.
    for (int lane = 0; lane < numLanes; ++lane)
        if (auto& gesture = lanes[static_cast<size_t>(lane)]; !gesture.resting())
            gesture.advance(bpm, ticks, wholeTicks, laneInput(lane));

    readParameters(bpm);

    float* left = buffer.getWritePointer(0);
    if (channels >= 2)
    {
        float* right = buffer.getWritePointer(1);
        // With a mono input only channel 0 carries signal, so the right side is filled from it
        // before the engine runs.
        if (getTotalNumInputChannels() == 1)
            std::copy(left, left + n, right);
        engine.process(left, right, n, engineParams);
    }
    else
    {
        // The last argument keeps the present allocation when it is large enough; only a block
        // longer than any before makes it grow.
        monoScratch.setSize(1, n, false, false, true);
        float* right = monoScratch.getWritePointer(0);
        std::copy(left, left + n, right);
        engine.process(left, right, n, engineParams);
        // The average keeps the level: two equal sides come out unchanged, where a plain sum would
        // double them.
        for (int i = 0; i < n; ++i)
            left[i] = (left[i] + right[i]) * 0.5f;
    }
}

void TesselProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    if (getTotalNumInputChannels() == 1 && buffer.getNumChannels() >= 2)
        buffer.copyFrom(1, 0, buffer, 0, 0, buffer.getNumSamples());
}

bool TesselProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    if (layouts.inputBuses.size() != 1 || layouts.outputBuses.size() != 1)
        return false;
    const auto monoOrStereo = [](const juce::AudioChannelSet& set)
    { return set == juce::AudioChannelSet::mono() || set == juce::AudioChannelSet::stereo(); };
    // Input and output are tested separately, so mono to stereo and stereo to mono pass as well.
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

// The programs are the factory presets.
int TesselProcessor::getNumPrograms()
{
    return TesselPresets::count();
}
int TesselProcessor::getCurrentProgram()
{
    return currentProgram;
}
void TesselProcessor::setCurrentProgram(int index)
{
    // Tested before currentProgram is written, so a bad index changes neither the number nor the
    // sound.
    if (index < 0 || index >= TesselPresets::count())
        return;
    currentProgram = index;
    // Loading goes through setStateInformation, so it replaces the gesture lanes as well as the
    // parameters.
    TesselPresets::load(*this, index);
}
const juce::String TesselProcessor::getProgramName(int index)
{
    return TesselPresets::name(index);
}
void TesselProcessor::changeProgramName(int, const juce::String&) {}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TesselProcessor();
}

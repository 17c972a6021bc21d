// The plug-in's audio processor: the glue from a host block to one engine call, the
// eight gesture lanes; the parameter layout and the saved state have their own files.
#pragma once

#include "engine/Controls.h"
#include "engine/Engine.h"
#include "engine/GestureLane.h"

#include "ParameterLayout.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <atomic>
#include <vector>

// The words shared between the audio and the message thread are read and written without a lock.
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free &&
              std::atomic<float>::is_always_lock_free && std::atomic<double>::is_always_lock_free);

class TesselProcessor : public juce::AudioProcessor,
                        private juce::AudioProcessorValueTreeState::Listener,
                        private juce::AudioProcessorParameter::Listener
{
public:
    static constexpr int numLanes = ortl::numLanes;

    TesselProcessor();
    ~TesselProcessor() override;

    static juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

    // The processor constructed last on the calling thread, once: how a host wrapper that
    // creates the processor behind the framework finds the one it created.
    static TesselProcessor* takeNewestOnThisThread() noexcept;

    // The parameter a gesture lane records and replaces; 7 and any other value: "mix".
    static juce::String laneParam(int lane);

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override;
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    // Bypassed, the input comes out as it went in; a mono input on both sides of a stereo output.
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    double getTailLengthSeconds() const override;
    const juce::String getName() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    bool isMidiEffect() const override;

    bool hasEditor() const override;
    juce::AudioProcessorEditor* createEditor() override;

    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram(int index) override;
    const juce::String getProgramName(int index) override;
    void changeProgramName(int index, const juce::String& newName) override;

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    juce::AudioProcessorValueTreeState apvts;
    std::atomic<bool> recArmed { false }; // REC button, written by the editor
    ortl::Engine engine;
    ortl::EngineParams engineParams; // controls of the current block
    std::array<ortl::GestureLane, numLanes> lanes;
    double sampleRate = 48000.0;           // Hz, from prepareToPlay
    double tickAccumulator = 0.0;          // fraction of a gesture tick carried to the next block
    std::atomic<double> hostBpm { 120.0 }; // tempo of the current block, or the last known one (the app's own)
    juce::AudioBuffer<float> monoScratch;  // the engine's right channel for a one-channel bus

    // The latency reported to the host, in samples, for the audio thread to read.
    int latencySamplesNow() const noexcept { return latency.load(); }

    // Any thread: a parameter's value was set without telling its listeners (a host wrapper's
    // own setValue); the next block reads the parameters again.
    void parameterSetQuietly() noexcept { parameterChanges.fetch_add(1, std::memory_order_release); }

private:
    int currentProgram = 0; // the factory preset last loaded as a program
    std::atomic<int> latency { 0 };

    // The parameters, looked up by identifier once at construction. Their own values are what
    // the engine reads: a host wrapper may set one on the audio thread and tell the listeners
    // (the parameter tree, the editor) later, from another thread.
    // A parameter as the audio thread reads it, in its own units, straight from the value the
    // parameter holds: the round trip through getValue and convertFrom0to1 gives the same number
    // but costs two range conversions through virtual calls and, for a choice, std::function.
    struct Param
    {
        Param(const juce::RangedAudioParameter* p = nullptr)
            : parameter(p)
            , floating(dynamic_cast<const juce::AudioParameterFloat*>(p))
            , choice(dynamic_cast<const juce::AudioParameterChoice*>(p))
            , toggle(dynamic_cast<const juce::AudioParameterBool*>(p) != nullptr)
        {
        }
        float value() const noexcept
        {
            if (floating != nullptr)
                return floating->get();
            if (choice != nullptr)
                return static_cast<float>(choice->getIndex());
            if (toggle)
                return parameter->getValue(); // 0..1 is its own unit; NaN stays NaN
            return parameter->convertFrom0to1(parameter->getValue());
        }

        const juce::RangedAudioParameter* parameter;
        const juce::AudioParameterFloat* floating; // the same parameter, by its kind
        const juce::AudioParameterChoice* choice;
        bool toggle;
    };
    struct ModuleValues
    {
        Param effect = nullptr;
        Param k1 = nullptr; // none for TEXTURE
        Param amount = nullptr;
        Param k2 = nullptr; // none for TEXTURE
        Param volume = nullptr;
        Param on = nullptr;
    };
    struct GlobalValues
    {
        Param order = nullptr;
        Param mix = nullptr;
        Param output = nullptr;
        Param calib = nullptr;
        Param filterMode = nullptr;
        Param sync = nullptr;
        Param capPre = nullptr;
        Param capLevel = nullptr;
        Param quality = nullptr;
    };

    // The quality's latency goes to the host whenever the setting changes (message thread: the
    // editor, a restored state; the parameter is not automatable).
    void parameterChanged(const juce::String& parameterID, float newValue) override;
    void reportLatency(float qualityIndex);
    // Every parameter's change counts: the audio thread reads the parameters only after one.
    void parameterValueChanged(int parameterIndex, float newValue) override;
    void parameterGestureChanged(int, bool) override {}

    // Fills engineParams for the coming block from the parameters and the playing lanes: all of
    // them after a parameter changed and while a lane plays or just stopped, else the tempo alone.
    void readParameters(double bpm) noexcept;
    void readAllParameters() noexcept;
    // A knob's value into field: the fixed default of a knob the module lacks, the lane's
    // replayed value while its lane plays, else the parameter's; nothing that is not finite.
    void readKnob(float& field, const ortl::KnobControl& knob, Param parameter) const noexcept;
    // What a lane records: its knob's raw value, or while that is not finite the value the engine last used.
    float laneInput(int lane) const noexcept;

    std::array<ModuleValues, ortl::numModules> moduleValues;
    GlobalValues globalValues;
    std::array<Param, numLanes> laneValues {};         // the parameter each lane records
    std::array<const float*, numLanes> laneTargets {}; // the engine's field each lane drives
    std::int32_t orderIndex = 0;                       // index of engineParams.order among the 24 orders
    std::atomic<std::uint32_t> parameterChanges { 1 }; // counts the parameters' changes
    std::uint32_t changesRead = 0;                     // the count engineParams was read at
    bool lanesPlayed = false;                          // a lane was playing at the last reading

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TesselProcessor)
};

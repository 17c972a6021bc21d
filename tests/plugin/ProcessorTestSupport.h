// Shared pieces of the processor tests: the JUCE runtime for the test program,
// a play head with a fixed tempo, and block-wise runs of a real TesselProcessor.
#pragma once

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <vector>

namespace ortl::test
{

// The message manager and the rest of JUCE's runtime, for the whole test program.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { juce = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { juce.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juce;
};

inline ::testing::Environment* const juceEnvironment = ::testing::AddGlobalTestEnvironment(new JuceEnvironment);

// A host play head that reports a tempo, or a position without one.
class TempoPlayHead : public juce::AudioPlayHead
{
public:
    explicit TempoPlayHead(std::optional<double> bpmToReport)
        : bpm(bpmToReport)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        if (bpm)
            info.setBpm(*bpm);
        return info;
    }

    std::optional<double> bpm;
};

// Stereo or mono bus layout for both sides.
inline juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

// Sets a parameter by identifier to a value in its own range, as the host would.
inline void setParam(TesselProcessor& p, const juce::String& id, float value)
{
    auto* param = p.apvts.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(value));
}

inline float raw(TesselProcessor& p, const juce::String& id)
{
    return p.apvts.getRawParameterValue(id)->load();
}

// Runs the processor block by block over the channels (each of equal length) and returns them processed.
inline std::vector<std::vector<float>> processChannels(TesselProcessor& p, std::vector<std::vector<float>> channels,
                                                       int blockSize)
{
    const int numChannels = static_cast<int>(channels.size());
    const int total = static_cast<int>(channels[0].size());
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = std::min(blockSize, total - start);
        buffer.setSize(numChannels, n, false, false, true);
        for (int c = 0; c < numChannels; ++c)
            buffer.copyFrom(c, 0, channels[static_cast<size_t>(c)].data() + start, n);
        p.processBlock(buffer, midi);
        for (int c = 0; c < numChannels; ++c)
            std::copy(buffer.getReadPointer(c), buffer.getReadPointer(c) + n,
                      channels[static_cast<size_t>(c)].data() + start);
    }
    return channels;
}

// Runs blocks of silence, e.g. to advance the gesture clock.
inline void runSilence(TesselProcessor& p, int numBlocks, int blockSize, int numChannels = 2)
{
    juce::AudioBuffer<float> buffer(numChannels, blockSize);
    juce::MidiBuffer midi;
    for (int b = 0; b < numBlocks; ++b)
    {
        buffer.clear();
        p.processBlock(buffer, midi);
    }
}

// A lane playing n values (a fixed irrational walk from seed) recorded at bpm, from its start.
inline void makePlaying(ortl::GestureLane& lane, int n, double bpm, float seed)
{
    for (int k = 0; k < n; ++k)
        lane.data[static_cast<size_t>(k)] = std::fmod(seed + 0.6180339f * static_cast<float>(k), 1.0f);
    lane.recordedBpm = bpm;
    lane.position = 0.0;
    lane.length.store(n);
    lane.state.store(ortl::LaneState::playing);
}

} // namespace ortl::test

// A state fuzzer on libFuzzer. Each input is one thing a host can hand the plug-in:
//   byte 0: below 6, the audio played while the capture looper records (see Pattern) after
//           the restore; any other value, none (the restore is the target);
//   byte 1: the way in: even, the bytes that follow are a state block for
//           setStateInformation; odd, they are the LV2 state string as the bundle's entry
//           point receives it (checked by the same guard, then decoded as the framework's
//           wrapper decodes it);
//   the rest: the state (empty in an input of fewer than three bytes: a host may hand over
//           an empty block too).
// After every restore a short block of clean input runs through the processor; with a
// pattern, the looper then records it and replays it, and clean input follows. Any
// non-finite parameter or output afterwards aborts, as do the sanitizers' findings.
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 22050.0; // the lowest rate a host offers: the fewest samples per second of audio
constexpr int block = 256;
constexpr int shortBlock = 64; // after every restore: 2.9 ms, the restored values reach the engine

enum class Pattern
{
    sine,
    nanBurst,
    infinity,
    huge,
    subnormal,
    fullScaleDc,
    count
};

float sampleOf(Pattern pattern, int i)
{
    const float tone = 0.3f * std::sin(0.0432f * static_cast<float>(i));
    switch (pattern)
    {
        case Pattern::nanBurst: return i % 7 == 0 ? std::numeric_limits<float>::quiet_NaN() : tone;
        case Pattern::infinity: return i % 2 == 0 ? std::numeric_limits<float>::infinity() : -tone;
        case Pattern::huge: return i % 3 == 0 ? 1e30f : tone;
        case Pattern::subnormal: return 1e-40f;
        case Pattern::fullScaleDc: return 1.0f;
        default: return tone;
    }
}

void fail(const char* what)
{
    std::fprintf(stderr, "state fuzzer: %s\n", what);
    std::abort();
}

struct Harness
{
    Harness()
    {
        processor.prepareToPlay(rate, block);
        processor.getStateInformation(defaults);
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(parameter))
                rawValues.push_back(processor.apvts.getRawParameterValue(ranged->paramID));
        if (rawValues.size() != static_cast<std::size_t>(processor.getParameters().size()))
            fail("a parameter without a raw value");
    }

    // Blocks of n samples of the pattern (or of a clean sine) through the processor; true
    // when every output sample is finite.
    bool play(Pattern pattern, int blocks, int n = block)
    {
        juce::AudioBuffer<float> view(storage.getArrayOfWritePointers(), 2, n);
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    view.setSample(c, i, sampleOf(pattern, b * n + i));
            processor.processBlock(view, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < n; ++i)
                    finite = finite && std::isfinite(view.getSample(c, i));
        }
        return finite;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    TesselProcessor processor;
    juce::MemoryBlock defaults;
    std::vector<const std::atomic<float>*> rawValues; // what the audio thread reads, one per parameter
    juce::AudioBuffer<float> storage { 2, block };
    juce::MidiBuffer midi;
};

Harness& harness()
{
    static auto* h = new Harness();
    return *h;
}

// What this process tried, reported when it ends (scripts count the states of all processes).
struct Tally
{
    long long states = 0;
    long long looped = 0;
};

Tally& tally()
{
    static Tally t;
    static const bool reported =
        std::atexit(
            []
            {
                std::fprintf(stderr, "state fuzzer: %lld states restored, %lld with the looper pattern\n",
                             tally().states, tally().looped);
            }) == 0;
    (void)reported;
    return t;
}

void restoreLv2String(TesselProcessor& processor, const char* text, std::size_t bytes)
{
    // What the bundle's entry point lets through, decoded as the framework's wrapper does.
    const auto length = TesselState::lv2StateTextLength(text, bytes);
    if (!length)
        return;
    juce::MemoryBlock block;
    block.fromBase64Encoding(juce::String(text, *length));
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& h = harness();
    auto& processor = h.processor;
    const bool loops = size > 0 && data[0] < static_cast<int>(Pattern::count);
    const bool lv2 = size > 1 && (data[1] & 1u) != 0;
    ++tally().states;
    tally().looped += loops ? 1 : 0;
    if (loops)
    {
        // An input with the looper pattern starts from the same instance state and an idle looper.
        processor.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
        processor.engine.capture().request(ortl::CaptureCommand::stop);
        h.play(Pattern::sine, 1);
    }

    const auto* state = data + std::min<std::size_t>(size, 2);
    const std::size_t stateBytes = size - static_cast<std::size_t>(state - data);
    if (!lv2)
        processor.setStateInformation(state, static_cast<int>(stateBytes));
    else
    {
        // The LV2 string arrives with its terminator.
        const std::string text(reinterpret_cast<const char*>(state), stateBytes);
        restoreLv2String(processor, text.c_str(), text.size() + 1);
    }

    for (auto* parameter : processor.getParameters())
        if (!std::isfinite(parameter->getValue()))
            fail("a non-finite parameter after the restore");
    for (const auto* value : h.rawValues)
        if (!std::isfinite(value->load()))
            fail("a non-finite raw parameter value after the restore");
    for (const auto& lane : processor.lanes)
        if (lane.state.load() == ortl::LaneState::playing && !(lane.value.load() >= -1.0f))
            fail("a lane replaying a non-finite value");
    if (!h.play(Pattern::sine, 1, shortBlock))
        fail("non-finite output right after the restore");
    if (!loops)
        return 0;

    // The looper records the pattern for 46 ms (a pad), then plays it back over clean input.
    processor.engine.capture().request(ortl::CaptureCommand::record);
    h.play(static_cast<Pattern>(data[0]), 4);
    processor.engine.capture().request(ortl::CaptureCommand::release);
    h.play(Pattern::sine, 6); // 70 ms: the effects' guard has settled after a bad block
    if (!h.play(Pattern::sine, 2))
        fail("non-finite output after the restore and clean input");
    return 0;
}

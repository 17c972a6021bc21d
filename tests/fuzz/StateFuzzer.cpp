// A state fuzzer on libFuzzer. Each input is one thing a host can hand the plug-in:
//   byte 0: below 6, the audio played while the capture looper records (see Pattern) after
//           the restore; any other value, no audio (most inputs: the restore is the target);
//   byte 1: the way in: even, the bytes that follow are a state block for
//           setStateInformation; odd, they are the LV2 state string as the bundle's entry
//           point receives it (checked by the same guard, then decoded as the framework's
//           wrapper decodes it);
//   the rest: the state.
// After the restore the processor runs: the looper records the pattern and replays it,
// then clean input follows. Any non-finite parameter or output afterwards aborts, as do the
// sanitizers' findings.
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>

namespace
{
constexpr double rate = 22050.0; // the lowest rate a host offers: the fewest samples per second of audio
constexpr int block = 256;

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
    }

    // Blocks of the pattern (or of a clean sine) through the processor; true when every
    // output sample is finite.
    bool play(Pattern pattern, int blocks)
    {
        juce::AudioBuffer<float> buffer(2, block);
        juce::MidiBuffer midi;
        bool finite = true;
        for (int b = 0; b < blocks; ++b)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    buffer.setSample(c, i, sampleOf(pattern, b * block + i));
            processor.processBlock(buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                    finite = finite && std::isfinite(buffer.getSample(c, i));
        }
        return finite;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    TesselProcessor processor;
    juce::MemoryBlock defaults;
};

Harness& harness()
{
    static auto* h = new Harness();
    return *h;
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
    if (size < 2)
        return 0;
    auto& h = harness();
    auto& processor = h.processor;
    const bool plays = data[0] < static_cast<int>(Pattern::count);
    if (plays)
    {
        // An input with audio starts from the same instance state and an idle looper.
        processor.setStateInformation(h.defaults.getData(), static_cast<int>(h.defaults.getSize()));
        processor.engine.capture().request(ortl::CaptureCommand::stop);
        h.play(Pattern::sine, 1);
    }

    const auto* state = data + 2;
    const std::size_t stateBytes = size - 2;
    if ((data[1] & 1u) == 0)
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
    for (const auto* id : { "mix", "output", "ch_k1", "capLevel" })
        if (!std::isfinite(processor.apvts.getRawParameterValue(id)->load()))
            fail("a non-finite raw parameter value after the restore");
    for (const auto& lane : processor.lanes)
        if (lane.state.load() == ortl::LaneState::playing && !(lane.value.load() >= -1.0f))
            fail("a lane replaying a non-finite value");
    if (!plays)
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

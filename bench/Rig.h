// The benchmark's test signal, engine rig, control states and timing loop, included by the
// benchmark itself and, compiled against the exact build of the engine, by ExactBench.cpp. Each
// includer gets its own copy (an unnamed namespace), so the two builds never meet.
#pragma once

#include "engine/Controls.h"
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{

constexpr float sampleRate = 48000.0f;
constexpr int inputLength = 48000; // one second of test signal, cycled

// A guitar-like test signal: two detuned partials with a slow swell and a little noise.
struct TestInput
{
    std::vector<float> left, right;

    TestInput()
        : left(inputLength)
        , right(inputLength)
    {
        ortl::XorShift32 noise { 0x2545F491u };
        for (int i = 0; i < inputLength; ++i)
        {
            const float t = static_cast<float>(i) / sampleRate;
            const float swell = 0.5f + 0.5f * std::sin(ortl::twoPi * 0.5f * t);
            const float tone = std::sin(ortl::twoPi * 196.0f * t) + 0.5f * std::sin(ortl::twoPi * 293.7f * t);
            left[static_cast<std::size_t>(i)] = 0.25f * swell * tone + 0.01f * noise.bipolar();
            right[static_cast<std::size_t>(i)] = 0.25f * swell * tone + 0.01f * noise.bipolar();
        }
    }
};

const TestInput& input()
{
    static const TestInput signal;
    return signal;
}

// An engine with its controls, fed block after block from the cycled test signal.
struct Rig
{
    std::unique_ptr<ortl::Engine> engine = std::make_unique<ortl::Engine>();
    ortl::EngineParams params;
    int blockSize;
    std::vector<float> left, right;
    int position = 0;
    bool silent = false; // feed zeros instead of the signal

    Rig(const ortl::EngineParams& p, int size, bool looping)
        : params(p)
        , blockSize(size)
        , left(static_cast<std::size_t>(size))
        , right(static_cast<std::size_t>(size))
    {
        engine->prepare(sampleRate, blockSize);
        if (looping)
        {
            engine->capture().request(ortl::CaptureCommand::record);
            run(2.0);
            engine->capture().request(ortl::CaptureCommand::release);
        }
        // Half a second to fill delay lines and settle envelopes and glides before timing.
        run(0.5);
    }

    void block()
    {
        const auto& in = input();
        for (int i = 0; i < blockSize; ++i)
        {
            const auto k = static_cast<std::size_t>(i);
            left[k] = silent ? 0.0f : in.left[static_cast<std::size_t>(position)];
            right[k] = silent ? 0.0f : in.right[static_cast<std::size_t>(position)];
            position = position + 1 == inputLength ? 0 : position + 1;
        }
        engine->process(left.data(), right.data(), blockSize, params);
    }

    void run(double seconds)
    {
        const int blocks = static_cast<int>(seconds * sampleRate) / blockSize;
        for (int b = 0; b < blocks; ++b)
            block();
    }
};

ortl::EngineParams allOff()
{
    ortl::EngineParams p;
    for (auto& mp : p.modules)
        mp.on = false;
    return p;
}

ortl::EngineParams alone(int module, int effect)
{
    ortl::EngineParams p = allOff();
    p.modules[static_cast<std::size_t>(module)].on = true;
    p.modules[static_cast<std::size_t>(module)].effect = effect;
    return p;
}

// The plug-in's state before the player touches anything: the defaults of its control table.
ortl::EngineParams pluginDefault()
{
    return ortl::defaultParams();
}

// The costliest effect of each module, all on: Howl, Tremolo, Space, Broken.
ortl::EngineParams heaviest()
{
    ortl::EngineParams p;
    const std::array<int, ortl::numModules> effects { 3, 3, 2, 3 };
    for (int m = 0; m < ortl::numModules; ++m)
        p.modules[static_cast<std::size_t>(m)].effect = effects[static_cast<std::size_t>(m)];
    return p;
}

void setCounters(benchmark::State& state, int blockSize)
{
    const double frames = static_cast<double>(state.iterations()) * blockSize;
    // Both over CPU time: seconds per stereo frame (shown as ns) and audio seconds per second.
    state.counters["per_frame"] = benchmark::Counter(frames, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter(frames / sampleRate, benchmark::Counter::kIsRate);
}

void runEngine(benchmark::State& state, const ortl::EngineParams& p, int blockSize, bool looping)
{
    Rig rig(p, blockSize, looping);
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    setCounters(state, blockSize);
}

// Every effect alone, all modules off, the plug-in's default state and the heaviest chain, in
// 256-sample blocks, under names that start with prefix.
[[maybe_unused]] void registerSteady(const std::string& prefix)
{
    for (int m = 0; m < ortl::numModules; ++m)
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
        {
            const std::string name = prefix + "Effect/" + ortl::moduleName(m) + "/" + ortl::effectName(m, e);
            benchmark::RegisterBenchmark(name.c_str(), [m, e](benchmark::State& state)
                                         { runEngine(state, alone(m, e), 256, false); });
        }

    // The engine's own cost: calibration, clipper and mix with every module bypassed.
    benchmark::RegisterBenchmark((prefix + "Chain/AllOff").c_str(),
                                 [](benchmark::State& state) { runEngine(state, allOff(), 256, false); });
    benchmark::RegisterBenchmark((prefix + "Chain/PluginDefault").c_str(),
                                 [](benchmark::State& state)
                                 {
                                     state.SetLabel("Drive+Doubler+Space");
                                     runEngine(state, pluginDefault(), 256, false);
                                 });
    benchmark::RegisterBenchmark((prefix + "Chain/Heaviest").c_str(),
                                 [](benchmark::State& state)
                                 {
                                     state.SetLabel("Howl+Tremolo+Space+Broken, capture looping");
                                     runEngine(state, heaviest(), 256, true);
                                 });
}

} // namespace

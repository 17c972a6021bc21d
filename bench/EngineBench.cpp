// Engine speed at 48 kHz in 256-sample stereo blocks: every effect alone through its module,
// the default chain, and the heaviest chain (the costliest effect of each module, all on,
// capture looping). Counters: ns per stereo sample and the real-time factor (audio seconds
// processed per CPU second), over CPU time. Run by hand: build/bench/ortl_bench.
#include "engine/Engine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace
{

constexpr float sampleRate = 48000.0f;
constexpr int blockSize = 256;
constexpr int inputLength = 48000; // one second of test signal, cycled

// Flush denormals to zero, as the plug-in does on its audio thread.
void denormalsOff()
{
#if defined(__SSE__)
    _mm_setcsr(_mm_getcsr() | 0x8040);
#endif
}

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
    std::array<float, blockSize> left {}, right {};
    int position = 0;

    explicit Rig(const ortl::EngineParams& p, bool looping)
        : params(p)
    {
        engine->prepare(sampleRate, blockSize);
        if (looping)
        {
            engine->capture().request(ortl::CaptureCommand::record);
            run(static_cast<int>(2.0f * sampleRate / blockSize));
            engine->capture().request(ortl::CaptureCommand::release);
        }
        // Half a second to fill delay lines and settle envelopes before timing.
        run(static_cast<int>(0.5f * sampleRate / blockSize));
    }

    void block()
    {
        const auto& in = input();
        std::copy_n(in.left.begin() + position, blockSize, left.begin());
        std::copy_n(in.right.begin() + position, blockSize, right.begin());
        position = (position + blockSize) % (inputLength - inputLength % blockSize);
        engine->process(left.data(), right.data(), blockSize, params);
    }

    void run(int blocks)
    {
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

void setCounters(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * blockSize;
    // Both over CPU time: seconds per stereo sample (shown as ns) and audio seconds per second.
    state.counters["per_sample"] =
        benchmark::Counter(samples, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["rt_factor"] = benchmark::Counter(samples / sampleRate, benchmark::Counter::kIsRate);
}

void runEngine(benchmark::State& state, const ortl::EngineParams& p, bool looping)
{
    denormalsOff();
    Rig rig(p, looping);
    for (auto _ : state)
    {
        rig.block();
        benchmark::DoNotOptimize(rig.left.data());
        benchmark::ClobberMemory();
    }
    setCounters(state);
}

double cpuSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

// The costliest effect of a module, by a short CPU-time measurement of each one alone.
int costliestEffect(int module)
{
    denormalsOff();
    int worst = 0;
    double worstTime = -1.0;
    for (int e = 0; e < ortl::numEffectsPerModule; ++e)
    {
        Rig rig(alone(module, e), false);
        const double start = cpuSeconds();
        rig.run(static_cast<int>(1.0f * sampleRate / blockSize));
        const double spent = cpuSeconds() - start;
        if (spent > worstTime)
        {
            worstTime = spent;
            worst = e;
        }
    }
    return worst;
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    for (int m = 0; m < ortl::numModules; ++m)
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
        {
            const std::string name = std::string("Effect/") + ortl::moduleName(m) + "/" + ortl::effectName(m, e);
            benchmark::RegisterBenchmark(name.c_str(),
                                         [m, e](benchmark::State& state) { runEngine(state, alone(m, e), false); });
        }

    // The engine's own cost: calibration, clipper and mix with every module bypassed.
    benchmark::RegisterBenchmark("Chain/AllOff", [](benchmark::State& state) { runEngine(state, allOff(), false); });

    benchmark::RegisterBenchmark("Chain/Default",
                                 [](benchmark::State& state) { runEngine(state, ortl::EngineParams {}, false); });

    ortl::EngineParams heaviest;
    std::string label;
    for (int m = 0; m < ortl::numModules; ++m)
    {
        const int e = costliestEffect(m);
        heaviest.modules[static_cast<std::size_t>(m)].effect = e;
        label += (m > 0 ? "+" : "") + std::string(ortl::effectName(m, e));
    }
    benchmark::RegisterBenchmark("Chain/Heaviest",
                                 [heaviest, label](benchmark::State& state)
                                 {
                                     state.SetLabel(label + ", capture looping");
                                     runEngine(state, heaviest, true);
                                 });

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// Engine speed at 48 kHz: every effect alone through its module, the plug-in's default state, the
// heaviest chain and all modules off in 256-sample blocks; the default state in blocks of 1 to
// 4096 samples; silence after signal with the caller's denormals left on; and the worst block
// around every module's switch-on, a change to every effect and a NaN, as a ratio to the steady
// blocks (a summary after the table lists them, the largest first); whole
// blocks of NaN, infinity and 1e30 at 192 kHz against the block's real-time budget; each quality
// setting (standard, 2x, 4x) for the CHARACTER effects, Squash, all off and the default state. Counters:
// ns per stereo frame and the real-time factor (audio seconds per CPU second), over CPU time; a
// summary after the table gives each block size against 256 and, where the exact build of the
// engine is linked too, the default build's time against it. Run by hand: build/bench/ortl_bench
// (the README's performance section shows how its figures were taken).
#include "Rig.h"
#include "Spike.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#ifdef ORTL_BENCH_EXACT
// The same steady runs through the engine built with the C library's functions (ExactBench.cpp).
void registerExact();
#endif

namespace
{

using Clock = std::chrono::steady_clock;

double microseconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::micro>(to - from).count();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Each run: 1.4 s before the event, then the event, then 0.5 s more. Each block's time is the
// least over the runs (the benchmark's iterations), which leaves out what the machine did
// meanwhile. Counters: the worst block of the 0.1 s before and the 0.5 s after the event over the
// larger of the two medians (the steady block before, and in the last 0.25 s after), the worst
// block in microseconds and where it lies in blocks from the event (0: the event's block; a change
// takes over 12 ms later, at the bottom of the fade).
void runSpike(benchmark::State& state, const SpikeEvent& event, int blockSize)
{
    const int window = spikeBlocksBefore(blockSize);
    const int after = spikeBlocksAfter(blockSize);
    std::vector<double> least(static_cast<std::size_t>(window + after), std::numeric_limits<double>::max());
    for (auto _ : state)
    {
        state.PauseTiming();
        Rig rig = spikeRig(event, blockSize);
        state.ResumeTiming();
        for (int b = -window; b < after; ++b)
        {
            feedSpikeBlock(rig, event, b);
            const auto start = Clock::now();
            rig.engine->process(rig.left.data(), rig.right.data(), blockSize, rig.params);
            const double spent = microseconds(start, Clock::now());
            double& slot = least[static_cast<std::size_t>(b + window)];
            slot = std::min(slot, spent);
        }
    }
    const double steadyBefore = median(std::vector<double>(least.begin(), least.begin() + window));
    const double steadyAfter = median(std::vector<double>(least.begin() + window + after / 2, least.end()));
    const auto worst = std::max_element(least.begin(), least.end());
    state.counters["worst_over_steady"] = *worst / std::max(steadyBefore, steadyAfter);
    state.counters["worst_us"] = *worst;
    state.counters["worst_block"] = static_cast<double>(worst - least.begin() - window);
}

// Every module switched on, every effect of every module changed to, and a NaN in the input, at
// 32 and 256 frames.
void registerSpikes()
{
    const auto events = spikeEvents();
    for (const int size : { 32, 256 })
        for (const auto& [name, event] : events)
        {
            const std::string label = "Spike/" + name + "/" + std::to_string(size);
            benchmark::RegisterBenchmark(label.c_str(), [event = event, size](benchmark::State& state)
                                         { runSpike(state, event, size); })
                ->Iterations(7)
                ->Unit(benchmark::kMillisecond);
        }
}

// Hostile input at a high rate: the heaviest chain at rateHz, settled on the test signal, then
// whole blocks of one poison on both channels (NaN, infinity, 1e30) and clean blocks after them.
// Counter: the worst block over the block's real-time budget (blockSize / rateHz), which must stay
// below 1; and the worst block in microseconds.
void runHostile(benchmark::State& state, float rateHz, int blockSize, float poison)
{
    // Four poisoned blocks, then clean ones for 50 ms; each block's time is the least over the runs,
    // which leaves out what the machine did meanwhile.
    const int blocks = 4 + static_cast<int>(0.05f * rateHz) / blockSize + 1;
    std::vector<double> least(static_cast<std::size_t>(blocks), std::numeric_limits<double>::max());
    for (auto _ : state)
    {
        state.PauseTiming();
        ortl::Engine engine;
        engine.prepare(rateHz, blockSize);
        const ortl::EngineParams p = heaviest();
        std::vector<float> left(static_cast<std::size_t>(blockSize)), right(left.size());
        const auto& in = input();
        int position = 0;
        const auto feed = [&](bool poisoned)
        {
            for (std::size_t k = 0; k < left.size(); ++k)
            {
                left[k] = poisoned ? poison : in.left[static_cast<std::size_t>(position)];
                right[k] = poisoned ? poison : in.right[static_cast<std::size_t>(position)];
                position = position + 1 == inputLength ? 0 : position + 1;
            }
        };
        const int settle = static_cast<int>(0.5f * rateHz) / blockSize + 1;
        for (int b = 0; b < settle; ++b)
        {
            feed(false);
            engine.process(left.data(), right.data(), blockSize, p);
        }
        state.ResumeTiming();
        for (int b = 0; b < blocks; ++b)
        {
            feed(b < 4);
            const auto start = Clock::now();
            engine.process(left.data(), right.data(), blockSize, p);
            double& slot = least[static_cast<std::size_t>(b)];
            slot = std::min(slot, microseconds(start, Clock::now()));
        }
    }
    const double worst = *std::max_element(least.begin(), least.end());
    const double budget = 1e6 * blockSize / rateHz;
    state.counters["worst_over_budget"] = worst / budget;
    state.counters["worst_us"] = worst;
}

double threadSeconds()
{
    timespec ts {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + 1.0e-9 * static_cast<double>(ts.tv_nsec);
}

// The caller leaves denormals on (the benchmark never sets flush-to-zero): signal, then silence
// while the tails decay far into the subnormal range. Counter: the CPU time per frame of five
// seconds of silence after 25 s of it over that of five seconds of signal, each the least of the
// iterations.
void runSilence(benchmark::State& state)
{
    constexpr int blockSize = 256;
    double signal = std::numeric_limits<double>::max(), silence = signal;
    for (auto _ : state)
    {
        Rig rig(pluginDefault(), blockSize, false);
        double start = threadSeconds();
        rig.run(5.0);
        signal = std::min(signal, threadSeconds() - start);
        rig.silent = true;
        rig.run(25.0);
        start = threadSeconds();
        rig.run(5.0);
        silence = std::min(silence, threadSeconds() - start);
    }
    state.counters["silence_over_signal"] = silence / signal;
}

constexpr std::array<int, 13> blockSizes { 1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096 };

std::string blockName(int size)
{
    return "Blocks/PluginDefault/" + std::to_string(size);
}

// The console table, and after it each block size's time per frame against that of 256.
class Summary : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            const auto it = run.counters.find("per_frame");
            if (it != run.counters.end())
                perFrame[run.benchmark_name()] = it->second.value;
            const auto spike = run.counters.find("worst_over_steady");
            if (spike != run.counters.end() && run.run_type == Run::RT_Iteration)
                spikes[run.run_name.function_name].push_back(spike->second.value);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void Finalize() override
    {
        ConsoleReporter::Finalize();
        const auto reference = perFrame.find(blockName(256));
        if (reference != perFrame.end() && reference->second > 0.0)
        {
            std::printf("\nPluginDefault, time per frame against blocks of 256:\n");
            for (const int size : blockSizes)
            {
                const auto it = perFrame.find(blockName(size));
                if (it != perFrame.end())
                    std::printf("  %5d: %.2fx\n", size, it->second / reference->second);
            }
        }
        if (!spikes.empty())
            printSpikes();
        const std::string exact = "Exact/";
        bool first = true;
        for (const auto& [name, value] : perFrame)
        {
            const auto fast = perFrame.find(name.substr(exact.size()));
            if (name.compare(0, exact.size(), exact) != 0 || fast == perFrame.end() || value <= 0.0)
                continue;
            if (first)
                std::printf("\nTime per frame of the default build against the exact one:\n");
            first = false;
            std::printf("  %-36s %.2fx\n", fast->first.c_str(), fast->second / value);
        }
    }

private:
    // Every spike's worst block over the steady one, the least and the largest over the
    // repetitions, the largest first.
    void printSpikes() const
    {
        std::vector<std::pair<std::string, std::pair<double, double>>> rows;
        for (const auto& [name, values] : spikes)
            rows.push_back({ name,
                             { *std::min_element(values.begin(), values.end()),
                               *std::max_element(values.begin(), values.end()) } });
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.second.second > b.second.second; });
        std::printf("\nWorst block over the steady one around each event (least - largest of the repetitions):\n");
        for (const auto& [name, range] : rows)
            std::printf("  %-40s %.2f - %.2f\n", name.c_str(), range.first, range.second);
    }

    std::map<std::string, double> perFrame;
    std::map<std::string, std::vector<double>> spikes;
};

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;

    registerSteady("");
#ifdef ORTL_BENCH_EXACT
    registerExact();
#endif

    for (const int size : blockSizes)
        benchmark::RegisterBenchmark(blockName(size).c_str(), [size](benchmark::State& state)
                                     { runEngine(state, pluginDefault(), size, false); });

    benchmark::RegisterBenchmark("Silence/PluginDefault/256", runSilence)->Iterations(2)->Unit(benchmark::kSecond);

    registerSpikes();

    const std::array<std::pair<const char*, float>, 3> poisons { { { "NaN", std::numeric_limits<float>::quiet_NaN() },
                                                                   { "Inf", std::numeric_limits<float>::infinity() },
                                                                   { "Huge", 1e30f } } };
    for (const auto& [name, poison] : poisons)
        for (const int size : { 32, 512, 4096 })
        {
            const std::string label = std::string("Hostile/") + name + "/192k/" + std::to_string(size);
            benchmark::RegisterBenchmark(label.c_str(), [poison = poison, size](benchmark::State& state)
                                         { runHostile(state, 192000.0f, size, poison); })
                ->Iterations(5)
                ->Unit(benchmark::kMillisecond);
        }

    // Each quality for the effects that run oversampled at 2x and 4x, and the plug-in's default state.
    const char* qualityNames[] = { "standard", "2x", "4x" };
    for (int q = 0; q < 3; ++q)
    {
        const ortl::Quality quality = ortl::qualityFromIndex(q);
        const auto add = [&](const std::string& what, ortl::EngineParams p)
        {
            p.quality = quality;
            benchmark::RegisterBenchmark(("Quality/" + what + "/" + qualityNames[q]).c_str(),
                                         [p](benchmark::State& state) { runEngine(state, p, 256, false); });
        };
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
            add(std::string("CHARACTER/") + ortl::effectName(ortl::character, e), alone(ortl::character, e));
        add("TEXTURE/Squash", alone(ortl::texture, 1));
        add("AllOff", allOff());
        add("PluginDefault", pluginDefault());
    }

    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    benchmark::Shutdown();
    return 0;
}

// Clicks: a steady 440 Hz tone through every effect at three settings, capture pads and loops
// started, replaced and stopped, order changes with the capture before and after the effects, and
// module switches, each checked with the click detector. Interference's stutters and drop-outs are
// hard edges by design and are only reported. Render with ORTL_PRINT_CLICKS=1 to print the measured
// ratios.
#include "engine/Engine.h"
#include "support/Click.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace ortl
{
namespace
{

constexpr float fs = 48000.0f;
constexpr float tone = 440.0f;
constexpr int block = 256;

// Ratio above which a period holds a click. The clean paths measured at most 6.1 (a MOVEMENT module
// switched on with Vibrato, whose emptied line enters under the on ramp) and 5.8 (Doubler at DRIFT
// 100 %, a fast bend); the old faults below measured 13 and more.
constexpr double clickRatio = 12.0;

bool printing()
{
    return std::getenv("ORTL_PRINT_CLICKS") != nullptr;
}

// A 440 Hz tone at a guitar's level, faded in over 50 ms so that delays and reverbs fill smoothly.
std::vector<float> toneIn(double seconds)
{
    const std::size_t n = test::samples(seconds, fs);
    std::vector<float> x = test::sine(tone, fs, n, 0.3f);
    const std::size_t fade = test::samples(0.05, fs);
    for (std::size_t i = 0; i < fade && i < n; ++i)
        x[i] *= static_cast<float>(0.5 - 0.5 * std::cos(M_PI * static_cast<double>(i) / fade));
    return x;
}

struct Render
{
    EngineParams params;
    double seconds = 4.0;
    // Called before each block with the time of its first sample.
    std::function<void(double t, EngineParams&, Engine&)> script;
};

test::Stereo render(const Render& r)
{
    Engine engine;
    engine.prepare(fs, block);
    const std::vector<float> x = toneIn(r.seconds);
    test::Stereo y(x.size());
    y.left = x;
    y.right = x;
    EngineParams p = r.params;
    const int n = static_cast<int>(x.size());
    for (int start = 0; start < n; start += block)
    {
        if (r.script)
            r.script(start / fs, p, engine);
        engine.process(y.left.data() + start, y.right.data() + start, std::min(block, n - start), p);
    }
    return y;
}

// The worst click of both channels between two times in seconds (to 0: the end). The first 0.2 s,
// where the tone enters, are left out.
test::Click worst(const test::Stereo& y, double from = 0.2, double to = 0.0)
{
    const std::size_t a = test::samples(from, fs), b = test::samples(to, fs);
    const test::Click l = test::worstClick(y.left, fs, tone, a, b);
    const test::Click r = test::worstClick(y.right, fs, tone, a, b);
    return l.ratio >= r.ratio ? l : r;
}

void report(const std::string& name, const test::Click& c)
{
    if (printing())
        std::printf("%-34s %8.2f at %.3f s\n", name.c_str(), c.ratio, c.seconds);
}

EngineParams allOff()
{
    EngineParams p;
    for (auto& mp : p.modules)
        mp.on = false;
    return p;
}

// The knobs each module opens with: first knob, amount, second knob (TEXTURE has amount only).
constexpr float defaults[numModules][3] = {
    { 0.5f, 0.35f, 0.5f }, { 0.35f, 0.45f, 0.15f }, { 0.45f, 0.40f, 0.15f }, { 0.5f, 0.45f, 0.0f }
};

struct Setting
{
    const char* name;
    float k1, amount, k2;
};

TEST(Click, NoEffectClicksOnASteadyToneExceptInterference)
{
    const Setting settings[] = { { "full", 0.8f, 1.0f, 1.0f }, { "light", 0.2f, 0.25f, 0.4f } };
    for (int m = 0; m < numModules; ++m)
        for (int e = 0; e < numEffectsPerModule; ++e)
            for (int s = 0; s < 3; ++s)
            {
                Render r;
                r.seconds = 8.0;
                r.params = allOff();
                auto& mp = r.params.modules[static_cast<std::size_t>(m)];
                mp.on = true;
                mp.effect = e;
                const Setting set =
                    s == 0 ? Setting { "default", defaults[m][0], defaults[m][1], defaults[m][2] } : settings[s - 1];
                mp.k1 = m == texture ? 0.5f : set.k1;
                mp.amount = set.amount;
                mp.k2 = m == texture ? 0.0f : set.k2;
                const std::string name = std::string(effectName(m, e)) + "/" + set.name;
                const test::Click c = worst(render(r));
                report(name, c);
                if (m == texture && e == 4)
                    continue;
                EXPECT_LT(c.ratio, clickRatio) << name << " at " << c.seconds << " s";
            }
}

// A chain of steady effects, all four on: Drive, Vibrato, Space and Filter at their opening knobs.
EngineParams steadyChain()
{
    EngineParams p;
    for (int m = 0; m < numModules; ++m)
    {
        auto& mp = p.modules[static_cast<std::size_t>(m)];
        mp.effect = m == diffusion ? 2 : (m == movement ? 1 : 0);
        mp.k1 = defaults[m][0];
        mp.amount = defaults[m][1];
        mp.k2 = defaults[m][2];
    }
    return p;
}

struct Event
{
    std::string name;
    double at; // seconds
};

struct Path
{
    std::string name;
    Render render;
    std::vector<Event> events; // reported one by one
};

// Capture commands at their times, in order, and the events they make.
struct Step
{
    double at;
    int word;
    const char* event; // nullptr: no change of playback
};

Render withCommands(Render r, std::vector<Step> steps)
{
    const auto before = r.script;
    r.script = [before, steps](double t, EngineParams& p, Engine& engine)
    {
        for (const Step& s : steps)
            if (t <= s.at && s.at < t + block / fs)
                engine.capture().request(s.word);
        if (before)
            before(t, p, engine);
    };
    return r;
}

std::vector<Event> eventsOf(const std::vector<Step>& steps)
{
    std::vector<Event> events;
    for (const Step& s : steps)
        if (s.event != nullptr)
            events.push_back({ s.event, s.at });
    return events;
}

std::vector<Path> paths()
{
    std::vector<Path> all;
    for (const bool pre : { true, false })
    {
        const std::string where = pre ? "/pre" : "/post";
        Render r;
        r.params = steadyChain();
        r.params.capturePre = pre;

        const std::vector<Step> pad { { 0.5, CaptureCommand::record, nullptr },
                                      { 1.1, CaptureCommand::release, "pad start" },
                                      { 3.0, CaptureCommand::stop, "pad stop" } };
        r.seconds = 4.0;
        all.push_back({ "capture pad" + where, withCommands(r, pad), eventsOf(pad) });

        const std::vector<Step> loop { { 0.5, CaptureCommand::record, nullptr },
                                       { 2.5, CaptureCommand::release, "loop start" },
                                       { 4.0, CaptureCommand::record, "loop replaced" },
                                       { 4.6, CaptureCommand::release, "pad start" },
                                       { 6.0, CaptureCommand::stop, "pad stop" } };
        r.seconds = 7.0;
        all.push_back({ "capture loop" + where, withCommands(r, loop), eventsOf(loop) });

        // Order changes while a loop plays.
        const std::vector<Step> playing { { 0.3, CaptureCommand::record, nullptr },
                                          { 1.6, CaptureCommand::release, "loop start" } };
        r.seconds = 5.0;
        r.script = [](double t, EngineParams& p, Engine&)
        {
            if (t >= 2.5)
                p.order = { 3, 2, 1, 0 };
            if (t >= 3.5)
                p.order = { 1, 3, 0, 2 };
            if (t >= 4.2)
                p.order = { 2, 0, 3, 1 };
        };
        std::vector<Event> orderEvents = eventsOf(playing);
        int change = 0;
        for (const double t : { 2.5, 3.5, 4.2 })
            orderEvents.push_back({ "order change " + std::to_string(++change), t });
        all.push_back({ "order" + where, withCommands(r, playing), orderEvents });
    }

    // Each module off and on again, then an effect change.
    Render r;
    r.params = steadyChain();
    r.seconds = 6.0;
    r.script = [](double t, EngineParams& p, Engine&)
    {
        for (int m = 0; m < numModules; ++m)
            p.modules[static_cast<std::size_t>(m)].on = !(t >= 0.5 + m && t < 1.0 + m);
        if (t >= 4.8)
            p.modules[character].effect = 1;
    };
    std::vector<Event> switches;
    for (int m = 0; m < numModules; ++m)
    {
        switches.push_back({ std::string(moduleName(m)) + " off", 0.5 + m });
        switches.push_back({ std::string(moduleName(m)) + " on", 1.0 + m });
    }
    switches.push_back({ "effect change", 4.8 });
    all.push_back({ "switches", r, switches });
    return all;
}

TEST(Click, CapturePadsLoopsOrderChangesAndSwitchesAreClickFree)
{
    for (const Path& path : paths())
    {
        const test::Stereo y = render(path.render);
        for (const Event& e : path.events)
            report(path.name + ": " + e.name, worst(y, e.at - 0.02, e.at + 0.1));
        const test::Click c = worst(y);
        report(path.name, c);
        EXPECT_LT(c.ratio, clickRatio) << path.name << " at " << c.seconds << " s";
    }
}

// An order change through four switched-off modules: every junction falls to silence over 12 ms
// (576 samples), the new order starts there, and they rise again over 12 ms; before and after, the
// input passes untouched.
TEST(Click, AnOrderChangeDipsTwelveMillisecondsEachWay)
{
    Engine engine;
    engine.prepare(fs, block);
    EngineParams p = allOff();
    const int blocks = 12, change = 4;
    std::vector<float> left(blocks * block, 0.25f), right(blocks * block, -0.25f);
    for (int b = 0; b < blocks; ++b)
    {
        if (b == change)
            p.order = { 3, 1, 0, 2 };
        engine.process(left.data() + b * block, right.data() + b * block, block, p);
    }
    const int at = change * block;
    for (int i = 0; i < at; ++i)
        ASSERT_NEAR(left[static_cast<std::size_t>(i)], 0.25f, 1e-7f) << "sample " << i;
    for (int k = 0; k < 2 * 576; ++k)
    {
        // five junctions: the chain's input and each module's output
        const double g = k < 576 ? (575.0 - k) / 576.0 : (k - 575.0) / 576.0;
        ASSERT_NEAR(left[static_cast<std::size_t>(at + k)], 0.25 * std::pow(g, 5), 1e-6) << "sample " << k;
        ASSERT_NEAR(right[static_cast<std::size_t>(at + k)], -0.25 * std::pow(g, 5), 1e-6) << "sample " << k;
    }
    for (std::size_t i = static_cast<std::size_t>(at + 2 * 576); i < left.size(); ++i)
        ASSERT_NEAR(left[i], 0.25f, 1e-7f) << "sample " << i;
}

// The four faults of the literal algorithm, measured with these cases on the build before they were
// mended (ORTL_PRINT_CLICKS=1): the detector fires on each of them. The capture's stops with the
// capture before the effects do not show: the reverb after it smears them.
struct OldFault
{
    const char* fault;
    const char* where;
    double ratio;
};
const OldFault oldFaults[] = {
    { "Doubler glide jumps drift·6 ms", "Doubler/default", 186.28 },
    { "Doubler glide jumps drift·6 ms", "Doubler/full", 1148.77 },
    { "Doubler glide jumps drift·6 ms", "Doubler/light", 104.38 },
    { "Broken sag dive plays backwards", "Broken/default", 40.68 },
    { "Broken sag dive plays backwards", "Broken/full", 54.18 },
    { "Broken sag dive plays backwards", "Broken/light", 30.04 },
    { "capture playback starts at full level", "capture pad/pre: pad start", 47.50 },
    { "capture playback starts at full level", "capture pad/post: pad start", 77.44 },
    { "capture playback starts at full level", "capture loop/pre: loop start", 24.92 },
    { "capture playback starts at full level", "capture loop/post: loop start", 69.05 },
    { "capture playback starts at full level", "capture loop/post: pad start", 41.04 },
    { "capture playback stops in one sample", "capture pad/post: pad stop", 145.20 },
    { "capture playback stops in one sample", "capture loop/post: loop replaced", 53.04 },
    { "capture playback stops in one sample", "capture loop/pre: pad stop", 23.94 },
    { "capture playback stops in one sample", "capture loop/post: pad stop", 104.38 },
    { "order change is a hard switch", "order/pre: order change 1", 20.32 },
    { "order change is a hard switch", "order/pre: order change 2", 28.24 },
    { "order change is a hard switch", "order/pre: order change 3", 50.17 },
    { "order change is a hard switch", "order/post: order change 1", 13.22 },
    { "order change is a hard switch", "order/post: order change 2", 47.85 },
    { "order change is a hard switch", "order/post: order change 3", 79.76 },
    // Found once the pad's start and stop were mended (measured then): a grain reading across the
    // end of the recording jumps to its start.
    { "pad grain reads across the recording's end", "capture pad/post", 141.13 },
};

TEST(Click, TheDetectorFiredOnEachOldFault)
{
    for (const OldFault& f : oldFaults)
        EXPECT_GT(f.ratio, clickRatio) << f.where << ": " << f.fault;
}

} // namespace
} // namespace ortl

// The renders the fingerprint and exactness tests share: every effect alone at three knob
// settings and in short blocks with a knob turn, tempo-synchronised rates, the filter modes,
// other sample rates, the default and heaviest chains, capture pads and loops before and after
// the effects, order changes, effect changes and module switches at several block sizes, and
// the non-finite guard, each through the engine.
#pragma once

#include "engine/Engine.h"
#include "support/Signal.h"

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <tuple>

namespace ortl::test::renders
{

constexpr int block = 256;

// A guitar-like stereo input that differs between the channels, so a swapped or shared channel
// changes the fingerprint: two partials with a swell, a pluck every half second, a little noise.
inline test::Stereo input(float fs, double seconds)
{
    const std::size_t n = test::samples(seconds, fs);
    test::Stereo x(n);
    const auto noiseL = test::noise(n, 0x1234567u, 0.01f);
    const auto noiseR = test::noise(n, 0x7654321u, 0.01f);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double t = static_cast<double>(i) / fs;
        const double pluck = std::exp(-6.0 * std::fmod(t, 0.5));
        const double swell = 0.6 + 0.4 * std::sin(2.0 * M_PI * 0.7 * t);
        x.left[i] = static_cast<float>(0.3 * pluck * swell * std::sin(2.0 * M_PI * 196.0 * t)) + noiseL[i];
        x.right[i] = static_cast<float>(0.25 * pluck * swell * std::sin(2.0 * M_PI * 246.9 * t + 0.4)) + noiseR[i];
    }
    return x;
}

inline EngineParams onlyModule(int m, int effect, float k1, float amount, float k2)
{
    EngineParams p;
    for (auto& mp : p.modules)
        mp.on = false;
    auto& mp = p.modules[static_cast<std::size_t>(m)];
    mp.on = true;
    mp.effect = effect;
    mp.k1 = k1;
    mp.amount = amount;
    mp.k2 = k2;
    return p;
}

// The controls of each chain module: effect and knobs.
inline EngineParams chain(std::array<int, numModules> effects, std::array<bool, numModules> on)
{
    EngineParams p;
    for (int m = 0; m < numModules; ++m)
    {
        auto& mp = p.modules[static_cast<std::size_t>(m)];
        mp.on = on[static_cast<std::size_t>(m)];
        mp.effect = effects[static_cast<std::size_t>(m)];
        mp.k1 = 0.5f;
        mp.amount = m == texture ? 0.5f : 0.4f;
        mp.k2 = m == texture ? 0.0f : 0.15f;
    }
    return p;
}

// A render: controls, and what changes at which block (controls, capture commands). The script
// counts blocks of 256 samples whatever the block size: it runs once for each such block, at the
// first block that starts at or after it.
struct Render
{
    float fs = 48000.0f;
    double seconds = 4.0;
    int blockSize = block;
    EngineParams params;
    std::function<void(int blockIndex, EngineParams&, Engine&)> script;
    std::function<void(test::Stereo&)> damage; // hostile samples written into the input
};

inline test::Stereo render(const Render& r)
{
    Engine engine;
    engine.prepare(r.fs, r.blockSize);
    test::Stereo y = input(r.fs, r.seconds);
    if (r.damage)
        r.damage(y);
    EngineParams p = r.params;
    const int n = static_cast<int>(y.size());
    for (int start = 0, b = 0; start < n; start += r.blockSize)
    {
        for (; r.script && b * block <= start; ++b)
            r.script(b, p, engine);
        const int len = std::min(r.blockSize, n - start);
        engine.process(y.left.data() + start, y.right.data() + start, len, p);
    }
    return y;
}

inline void command(Engine& engine, int word)
{
    engine.capture().request(word);
}

inline std::map<std::string, Render> cases()
{
    std::map<std::string, Render> all;
    const struct
    {
        const char* name;
        float k1, amount, k2;
    } settings[] = { { "mid", 0.5f, 0.5f, 0.5f }, { "low", 0.1f, 0.9f, 0.3f }, { "high", 0.9f, 0.2f, 0.8f } };
    for (int m = 0; m < numModules; ++m)
        for (int e = 0; e < numEffectsPerModule; ++e)
            for (const auto& s : settings)
            {
                Render r;
                r.params = onlyModule(m, e, s.k1, s.amount, m == texture ? 0.0f : s.k2);
                all[std::string(effectName(m, e)) + "/" + s.name] = r;
            }

    // Every effect in blocks of 7 samples, its knobs turned after half a second: the control
    // intervals run on across the blocks and the knobs come to rest after the turn.
    for (int m = 0; m < numModules; ++m)
        for (int e = 0; e < numEffectsPerModule; ++e)
        {
            Render r;
            r.seconds = 1.5;
            r.blockSize = 7;
            r.params = onlyModule(m, e, 0.3f, 0.6f, m == texture ? 0.0f : 0.4f);
            r.script = [m](int b, EngineParams& p, Engine&)
            {
                if (b == 90)
                {
                    p.modules[static_cast<std::size_t>(m)].k1 = 0.65f;
                    p.modules[static_cast<std::size_t>(m)].amount = 0.35f;
                }
            };
            all[std::string(effectName(m, e)) + "/block7"] = r;
        }

    for (const auto& [name, m, e] : { std::tuple { "Vibrato/sync", movement, 1 },
                                      { "Cascade/sync", diffusion, 0 },
                                      { "Tremolo/sync", movement, 3 } })
    {
        Render r;
        r.params = onlyModule(m, e, 0.6f, 0.7f, 0.2f);
        r.params.sync = true;
        r.params.bpm = 97.0;
        all[name] = r;
    }
    for (int mode = 0; mode < 3; ++mode)
    {
        Render r;
        r.params = onlyModule(texture, 0, 0.5f, 0.7f, 0.0f);
        r.params.filterMode = mode;
        all["Filter/mode" + std::to_string(mode)] = r;
    }
    for (const float fs : { 44100.0f, 192000.0f })
    {
        Render r;
        r.fs = fs;
        r.seconds = 3.0;
        r.params = onlyModule(texture, 3, 0.5f, 0.8f, 0.0f);
        all["Broken/" + std::to_string(static_cast<int>(fs))] = r;
    }

    Render defaults;
    defaults.params = chain({ 0, 0, 2, 0 }, { true, true, true, false });
    all["chain/default"] = defaults;

    Render heaviest;
    heaviest.params = chain({ 3, 3, 2, 3 }, { true, true, true, true });
    heaviest.params.mix = 0.7f;
    heaviest.params.outputDb = -3.0f;
    all["chain/heaviest"] = heaviest;

    for (const bool pre : { true, false })
    {
        const std::string where = pre ? "pre" : "post";
        Render pad;
        pad.params = chain({ 0, 1, 0, 1 }, { true, true, true, true });
        pad.params.capturePre = pre;
        pad.params.captureLevel = 0.8f;
        pad.script = [](int b, EngineParams&, Engine& engine)
        {
            if (b == 20)
                command(engine, CaptureCommand::record);
            if (b == 60) // 0.32 s: a pad
                command(engine, CaptureCommand::release);
            if (b == 600)
                command(engine, CaptureCommand::stop);
        };
        pad.seconds = 4.0;
        all["capture/pad/" + where] = pad;

        Render loop = pad;
        loop.script = [](int b, EngineParams&, Engine& engine)
        {
            if (b == 10)
                command(engine, CaptureCommand::record);
            if (b == 400) // 2 s: a loop
                command(engine, CaptureCommand::release);
            if (b == 700)
                command(engine, CaptureCommand::record);
            if (b == 760)
                command(engine, CaptureCommand::release);
            if (b == 900)
                command(engine, CaptureCommand::stop);
        };
        loop.seconds = 6.0;
        all["capture/loop/" + where] = loop;

        Render order;
        order.params = chain({ 1, 3, 0, 1 }, { true, true, true, true });
        order.params.capturePre = pre;
        order.script = [](int b, EngineParams& p, Engine& engine)
        {
            if (b == 10)
                command(engine, CaptureCommand::record);
            if (b == 200)
                command(engine, CaptureCommand::release);
            if (b == 300)
                p.order = { 3, 2, 1, 0 };
            if (b == 500)
                p.order = { 1, 3, 0, 2 };
        };
        order.seconds = 3.5;
        all["order/" + where] = order;
    }

    Render switches;
    switches.params = chain({ 2, 2, 1, 2 }, { true, true, true, true });
    switches.script = [](int b, EngineParams& p, Engine&)
    {
        if (b == 40)
            p.modules[character].on = false;
        if (b == 90)
            p.modules[diffusion].effect = 4;
        if (b == 150)
            p.modules[character].on = true;
        if (b == 200)
            p.modules[movement].effect = 4;
        if (b == 260)
            p.modules[texture].on = false;
        if (b == 300)
            p.modules[diffusion].effect = 2;
        if (b == 330)
            p.calibration = 3;
        if (b == 380)
            p.mix = 0.3f;
    };
    all["switches"] = switches;

    // Sub-blocks cut across blocks, and blocks much shorter and much longer than a sub-block.
    for (const int size : { 1, 37, 4096 })
    {
        Render r = switches;
        r.blockSize = size;
        r.seconds = size == 1 ? 2.5 : 4.0;
        all["switches/block" + std::to_string(size)] = r;
    }
    Render small = switches;
    small.blockSize = 32;
    small.params.modules[diffusion].effect = 0; // Cascade, changed to Reverse and then to Space
    all["switches/block32"] = small;

    // The guard: one NaN, one infinity, a run of NaN in both channels; each resets the modules.
    Render nan = defaults;
    nan.damage = [](test::Stereo& x) { x.left[30000] = std::numeric_limits<float>::quiet_NaN(); };
    all["guard/nan"] = nan;
    Render inf = heaviest;
    inf.damage = [](test::Stereo& x) { x.right[50001] = -std::numeric_limits<float>::infinity(); };
    all["guard/inf"] = inf;
    Render burst = switches;
    burst.damage = [](test::Stereo& x)
    {
        for (std::size_t i = 70000; i < 71500; ++i)
            x.left[i] = x.right[i] = std::numeric_limits<float>::quiet_NaN();
    };
    all["guard/burst"] = burst;
    return all;
}

} // namespace ortl::test::renders

// The spike runs' events and blocks, read by the benchmark (each block timed) and by the callgrind
// probe (one block counted): a module switched on, an effect changed or a NaN in the input, in the
// plug-in's default state.
#pragma once

#include "Rig.h"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace
{

// What happens at the event block of a spike run, in one module, against the plug-in's default
// state: the module switched on after it was off all along, a change to an effect (from the
// module's default, or to the default from the module's last effect; a module off by default is
// on), or one NaN in the left input.
struct SpikeEvent
{
    enum Kind
    {
        switchOn,
        change,
        nan
    };
    Kind kind;
    int module = 0;
    int effect = 0; // a change's new effect

    // The controls before the event.
    ortl::EngineParams before() const
    {
        ortl::EngineParams p = pluginDefault();
        ortl::ModuleParams& mp = p.modules[static_cast<std::size_t>(module)];
        if (kind == switchOn)
            mp.on = false;
        if (kind == change)
        {
            mp.on = true;
            if (mp.effect == effect)
                mp.effect = ortl::numEffectsPerModule - 1;
        }
        return p;
    }

    void apply(ortl::EngineParams& p) const
    {
        ortl::ModuleParams& mp = p.modules[static_cast<std::size_t>(module)];
        if (kind == switchOn)
            mp.on = true;
        if (kind == change)
            mp.effect = effect;
    }
};

// Every module switched on, every effect of every module changed to, and a NaN in the input, by
// name ("SwitchOn/DIFFUSION", "Change/DIFFUSION/Space", "NaN").
std::vector<std::pair<std::string, SpikeEvent>> spikeEvents()
{
    std::vector<std::pair<std::string, SpikeEvent>> events;
    for (int m = 0; m < ortl::numModules; ++m)
        events.push_back({ std::string("SwitchOn/") + ortl::moduleName(m), { SpikeEvent::switchOn, m } });
    for (int m = 0; m < ortl::numModules; ++m)
        for (int e = 0; e < ortl::numEffectsPerModule; ++e)
            events.push_back({ std::string("Change/") + ortl::moduleName(m) + "/" + ortl::effectName(m, e),
                               { SpikeEvent::change, m, e } });
    events.push_back({ "NaN", { SpikeEvent::nan } });
    return events;
}

// Blocks of a spike run before the event (0.1 s) and from it on (0.5 s).
int spikeBlocksBefore(int blockSize)
{
    return static_cast<int>(0.1f * sampleRate) / blockSize;
}
int spikeBlocksAfter(int blockSize)
{
    return static_cast<int>(0.5f * sampleRate) / blockSize;
}

// The rig of a spike run in the state before the event, 1.4 s before it less the blocks before it.
Rig spikeRig(const SpikeEvent& event, int blockSize)
{
    Rig rig(event.before(), blockSize, false);
    rig.run(1.4 - 0.5 - 0.1); // the rig ran half a second already
    return rig;
}

// Block b of a spike run (0: the event's block, which takes the event): the rig's buffers filled
// from the test signal; the caller runs the engine on them.
void feedSpikeBlock(Rig& rig, const SpikeEvent& event, int b)
{
    if (b == 0)
        event.apply(rig.params);
    const auto& in = input();
    for (int i = 0; i < rig.blockSize; ++i)
    {
        const auto k = static_cast<std::size_t>(i);
        rig.left[k] = in.left[static_cast<std::size_t>(rig.position)];
        rig.right[k] = in.right[static_cast<std::size_t>(rig.position)];
        rig.position = rig.position + 1 == inputLength ? 0 : rig.position + 1;
    }
    if (b == 0 && event.kind == SpikeEvent::nan)
        rig.left[0] = std::numeric_limits<float>::quiet_NaN();
}

} // namespace

/*
 * Finds which knob records into a gesture lane and builds the starting engine parameters, both
 * straight from the constant tables, so a knob or default changed there needs no edit here.
 */
#include "engine/Controls.h"

namespace ortl
{

LaneSource laneSource(int lane)
{
    // noLane is -1 and several knobs carry it, so without this check asking for -1 would return
    // the first of them, Sensitivity of module 0.
    if (lane < 0 || lane >= numLanes)
        return { LaneSource::noModule, nullptr };
    for (int m = 0; m < numModules; ++m)
    {
        const ModuleControls& controls = moduleControls[static_cast<std::size_t>(m)];
        for (const KnobControl* knob : { &controls.k1, &controls.amount, &controls.k2 })
            if (knob->exists() && knob->lane == lane)
                return { m, knob };
    }
    if (mixControl.lane == lane)
        return { LaneSource::noModule, &mixControl };
    return { LaneSource::noModule, nullptr };
}

EngineParams defaultParams()
{
    // Fields not set below, such as order, bpm and quality, keep the values EngineParams gives
    // them.
    EngineParams p;
    for (int m = 0; m < numModules; ++m)
    {
        const ModuleControls& controls = moduleControls[static_cast<std::size_t>(m)];
        ModuleParams& mp = p.modules[static_cast<std::size_t>(m)];
        mp.effect = controls.defaultEffect;
        mp.k1 = controls.k1.defaultValue;
        mp.amount = controls.amount.defaultValue;
        mp.k2 = controls.k2.defaultValue;
        mp.volume = volumeControl.defaultValue;
        mp.on = controls.defaultOn;
    }
    p.mix = mixControl.defaultValue;
    p.outputDb = defaultOutputDb;
    p.calibration = defaultCalibration;
    p.filterMode = defaultFilterMode;
    p.sync = false;
    p.capturePre = false;
    p.captureLevel = captureLevelControl.defaultValue;
    return p;
}

} // namespace ortl

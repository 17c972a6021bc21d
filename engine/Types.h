// Control records and the fixed tables shared by the whole engine (the effect
// interface is effects/Fx.h). Plain value types; nothing here allocates on the audio thread.
#pragma once

#include "effects/Fx.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ortl
{

// Module indices, fixed everywhere.
enum ModuleIndex : int
{
    character = 0,
    movement = 1,
    diffusion = 2,
    texture = 3
};
constexpr int numModules = 4;
constexpr int numEffectsPerModule = 5;

// The controls of one module for one block.
struct ModuleParams
{
    std::int32_t effect = 0; // 0..4 within the module
    float k1 = 0.5f;
    float amount = 0.5f;
    float k2 = 0.0f;
    float volume = 0.75f; // effect volume knob, mapped by the module's volume curve
    bool on = true;
};

// The quality setting: the effects that shape harmonics run at the host rate (standard) or at
// twice or four times it, oversampled; in the order the "quality" parameter lists them.
enum class Quality : std::int32_t
{
    standard = 0,
    twice = 1,
    fourTimes = 2
};

// Rate multiple of a quality: 1, 2 or 4.
inline int qualityFactor(Quality quality)
{
    return quality == Quality::fourTimes ? 4 : quality == Quality::twice ? 2 : 1;
}

// A choice index (0..2) as a quality; anything else is standard.
inline Quality qualityFromIndex(int index)
{
    return index == 2 ? Quality::fourTimes : index == 1 ? Quality::twice : Quality::standard;
}

// The controls of the whole engine for one block.
struct EngineParams
{
    std::array<ModuleParams, numModules> modules {};           // indexed by module, not by position
    std::array<std::int32_t, numModules> order { 0, 1, 2, 3 }; // processing order, first to last
    float mix = 1.0f;                                          // global dry/wet, 0..1
    float outputDb = 0.0f;                                     // output gain, dB
    std::int32_t calibration = 1;                              // input level, 0..3
    bool capturePre = false;                                   // capture looper before (true) or after the modules
    float captureLevel = 1.0f;                                 // capture playback level, 0..1
    std::int32_t filterMode = 1;
    bool sync = false;
    double bpm = 120.0;
    Quality quality = Quality::standard;
};

const char* moduleName(int module);
const char* effectName(int module, int effect);

// The 24 orders of the four modules, in lexicographic order; built on first use.
const std::vector<std::array<int, numModules>>& allOrders();

} // namespace ortl

// The plug-in's controls, declared once: for each module its identifier prefix, its
// knobs' identifiers, names, panel titles and defaults and the gesture lane each records
// into; the global knobs, the input levels, the filter types and the order labels. The
// parameter layout, the processor's parameter read, the lanes, the editor and the
// benchmark read this table.
#pragma once

#include "engine/Types.h"

#include <array>

namespace ortl
{

constexpr int numLanes = 8; // gesture lanes
constexpr int noLane = -1;

// One knob. A module without it has no suffix; its effects then get the default.
struct KnobControl
{
    const char* suffix; // identifier after the module's prefix ("k1" of "ch_k1"), or the whole global one
    const char* name;   // word of the host's parameter name, e.g. "Tilt" in "character Tilt"
    const char* title;  // on the panel, e.g. "TILT"
    float defaultValue; // 0..1
    int lane;           // gesture lane it records into, or noLane

    constexpr bool exists() const { return suffix != nullptr; }
};

struct ModuleControls
{
    const char* prefix;     // identifier prefix, e.g. "ch"
    const char* orderLabel; // in the order names, e.g. "Char"
    int defaultEffect;      // 0..4
    bool defaultOn;
    KnobControl k1, amount, k2;
};

inline constexpr std::array<ModuleControls, numModules> moduleControls { {
    { "ch",
      "Char",
      0,
      true,
      { "k1", "Tilt", "TILT", 0.5f, 0 },
      { "amt", "Amount", "AMOUNT", 0.35f, 1 },
      { "k2", "Sensitivity", "SENSITIVITY", 0.5f, noLane } },
    { "mo",
      "Move",
      0,
      true,
      { "k1", "Rate", "RATE", 0.35f, 2 },
      { "amt", "Amount", "AMOUNT", 0.45f, 3 },
      { "k2", "Drift", "DRIFT", 0.15f, noLane } },
    { "di",
      "Diff",
      2,
      true,
      { "k1", "Time", "TIME", 0.45f, 4 },
      { "amt", "Amount", "AMOUNT", 0.40f, 5 },
      { "k2", "Drift", "DRIFT", 0.15f, noLane } },
    // TEXTURE reads only its amount: its effects get a centred first knob and no second.
    { "tx",
      "Text",
      2,
      false,
      { nullptr, "", "", 0.5f, noLane },
      { "amt", "Amount", "AMOUNT", 0.45f, 6 },
      { nullptr, "", "", 0.0f, noLane } },
} };

// Every module's EFFECT VOL: 0.75 is unity gain.
inline constexpr KnobControl volumeControl { "vol", "Effect Vol", "EFFECT VOL", 0.75f, noLane };

inline constexpr KnobControl mixControl { "mix", "Mix", "MIX", 1.0f, 7 };
inline constexpr KnobControl captureLevelControl { "capLevel", "Capture livello", "LIVELLO", 0.8f, noLane };
constexpr float defaultOutputDb = 0.0f;

// LIVELLO INGRESSO, by calibration index (Engine::calDb).
inline constexpr std::array<const char*, 4> calibrationNames { "Basso", "Medio", "Alto", "Molto alto" };
constexpr int defaultCalibration = 1;

// The TEXTURE filter type by FxParams::filterMode: the host's names and the panel's buttons.
inline constexpr std::array<const char*, 3> filterModeNames { "Passa-basso", "Tilt", "Passa-alto" };
inline constexpr std::array<const char*, 3> filterModeTitles { "LP", "TILT", "HP" };
constexpr int defaultFilterMode = 1;

// The knob a gesture lane records: module 0..3, or noModule for MIX; knob is null for no lane.
struct LaneSource
{
    static constexpr int noModule = -1;
    int module;
    const KnobControl* knob;
};
LaneSource laneSource(int lane);

// The engine's controls before the player touches anything: every default of the table.
EngineParams defaultParams();

} // namespace ortl

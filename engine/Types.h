// Control records, the effect interface and the fixed tables shared by the
// whole engine. Plain value types; nothing here allocates on the audio thread.
#pragma once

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

// Handed to Fx::update once per sub-block of at most 32 samples.
struct FxParams
{
    float k1 = 0.5f;             // first big knob, 0..1 (TEXTURE: 0.5)
    float amount = 0.5f;         // amount knob, 0..1
    float k2 = 0.5f;             // second knob, 0..1 (TEXTURE: 0)
    float sampleRate = 48000.0f; // Hz; effects keep the rate given to prepare
    double bpm = 120.0;          // host tempo or the last known one
    bool sync = false;           // rate and time knobs follow the tempo
    std::int32_t filterMode = 1; // 0 low-pass, 1 tilt, else high-pass (Filter only)
};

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
};

// The interface of the twenty effects.
class Fx
{
public:
    virtual ~Fx() = default;
    // Store the rate and size or recompute everything that depends on it.
    virtual void prepare(float sampleRate) = 0;
    // Clear all signal state; the rate, the last controls and every random generator stay.
    virtual void reset() = 0;
    // Take the controls of the coming sub-block.
    virtual void update(const FxParams& params) = 0;
    // Process one stereo sample in place.
    virtual void process(float& left, float& right) = 0;
};

const char* moduleName(int module);
const char* effectName(int module, int effect);

// The 24 orders of the four modules, in lexicographic order; built on first use.
const std::vector<std::array<int, numModules>>& allOrders();

// Tempo divisions for a knob value 0..1 cut into 13 steps: note length in beats
// for time knobs (rate false), beats per cycle for rate knobs (rate true).
float syncBeats(float value, bool rate);
const char* syncLabel(float value, bool rate);

// Synchronised delay time in seconds and modulation rate in Hz at a tempo (bpm > 0).
inline float syncSeconds(float value, double bpm)
{
    return static_cast<float>(60.0 / bpm) * syncBeats(value, false);
}
inline float syncHz(float value, double bpm)
{
    return static_cast<float>(bpm / 60.0) / syncBeats(value, true);
}

} // namespace ortl

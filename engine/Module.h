// One slot of the chain: owns the five effects of its kind, runs the selected
// one with knob smoothing, click-free effect changes, the on/off crossfade, the
// effect volume and a guard against non-finite output.
#pragma once

#include "engine/Types.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ortl
{

class Module
{
public:
    // Builds the five effects of module index m (0..3).
    explicit Module(int m);

    // A new effect with its default members: module 0 CHARACTER, 1 MOVEMENT,
    // 2 DIFFUSION, any other TEXTURE; effect 0..3, any other value the fifth.
    static std::unique_ptr<Fx> make(int module, int effect);

    void prepare(float sampleRate);

    // Processes both channels in place; mp.effect must be 0..4.
    void process(float* left, float* right, int numSamples, const ModuleParams& mp, const FxParams& fp);

    // Linear gain of the effect-volume knob: 0.75 is unity, below spans -40..0 dB, above 0..+6 dB.
    static float volumeCurve(float volume);

    std::array<std::unique_ptr<Fx>, numEffectsPerModule> fx;
    float sampleRate = 48000.0f; // Hz
    float smoothCoef = 0.1f;     // one-pole per control interval, 25 ms
    float k1Smoothed = 0.5f;
    float amountSmoothed = 0.5f;
    float k2Smoothed = 0.0f;
    float volumeGain = 1.0f;      // linear effect-volume gain
    float onRamp = 1.0f;          // 0 dry only .. 1 effect only
    float switchFade = 1.0f;      // gain of the effect-change fade
    std::int32_t current = 0;     // effect now running
    std::int32_t pending = 0;     // effect being changed to
    std::int32_t switchState = 0; // 0 steady, 1 fading out the old effect, 2 fading in the new one
    bool snapPending = true;      // next call takes its targets unsmoothed
    bool resetPending = false;    // next active call resets all five effects first

private:
    void resetAll();
};

} // namespace ortl

// One slot of the chain: owns the five effects of its kind, runs the selected
// one with knob smoothing, click-free effect changes, the on/off crossfade, the
// effect volume and a guard against non-finite output.
#pragma once

#include "engine/Quality.h"
#include "engine/Types.h"

#include <array>
#include <cstdint>
#include <memory>

namespace ortl
{

class Module
{
public:
    // The effect-change fade: steady, fading the old effect out, fading the new one in.
    enum SwitchStage : std::int32_t
    {
        steady = 0,
        fadingOut = 1,
        fadingIn = 2
    };

    // Builds the five effects of module index m (0..3).
    explicit Module(int m);

    // A new effect with its default members: module 0 CHARACTER, 1 MOVEMENT,
    // 2 DIFFUSION, any other TEXTURE; effect 0..3, any other value the fifth.
    static std::unique_ptr<Fx> make(int module, int effect);

    // Prepares at the host rate and the standard setting.
    void prepare(float sampleRate);

    // Runs the oversampled effects' shapers at 1, 2 or 4 times the host rate from now on: clears
    // them, the module's filters and its delay. Allocation-free; meant for a moment
    // the engine keeps silent, since the module's output moves by the change of latency.
    void setOversampling(int factor);
    // Host samples by which the module's output is late: 0 at the standard setting.
    int latency() const { return path.latency(); }
    // The latency a factor would give at the prepared rate.
    int latencyAt(int rateFactor) const { return oversamples ? path.latencyAt(rateFactor) : 0; }

    // Processes both channels in place; mp.effect is held to 0..4. shared carries the
    // tempo, sync and filter mode; the module puts its smoothed knobs in.
    void process(float* left, float* right, int numSamples, const ModuleParams& mp, const FxParams& shared);

    // Linear gain of the effect-volume knob: 0.75 is unity, below spans -40..0 dB, above 0..+6 dB.
    static float volumeCurve(float volume);

    // What the tests read.
    const Fx& effect(int e) const { return *fx[static_cast<std::size_t>(e)]; }
    float smoothing() const noexcept { return smoothCoef; } // knob one-pole per control interval
    std::int32_t running() const noexcept { return current; }
    SwitchStage switchStage() const noexcept { return switchState; }
    float onLevel() const noexcept { return onRamp; } // 0 dry only .. 1 effect only
    bool snapsNext() const noexcept { return snapPending; }
    bool resetsNext() const noexcept { return resetPending; }
    // Test hook: puts the test's own effect in slot e (0..4); prepare it through the module.
    void replaceEffect(int e, std::unique_ptr<Fx> effect);

private:
    // Takes the selection: a snap lands everything on its target, otherwise a new
    // effect starts the change fade. Called only when one of them is due.
    void select(std::int32_t selected, const ModuleParams& mp, float volumeTarget, float onTarget);
    // One control interval's knob smoothing; returns what the running effect is given.
    FxParams smoothKnobs(const ModuleParams& mp, float volumeTarget, const FxParams& shared);
    // The volume curve of the knob, computed again only when the knob moves.
    float volumeTargetFor(float volume)
    {
        if (!(volume == curvedKnob))
        {
            curvedKnob = volume;
            curvedVolume = volumeCurve(volume);
        }
        return curvedVolume;
    }
    // Hands the controls to effect e, unless it holds these already and its update reads nothing else.
    void giveControls(std::int32_t e, const FxParams& params);
    static bool sameControls(const FxParams& a, const FxParams& b);
    // One control interval: the effect runs over the samples in stretches, then the module's
    // gains, the change fade, the guard and the on ramp finish them. left and right hold the dry
    // signal, which the effects at the host rate take; inLeft and inRight what the oversampled
    // ones take (at the standard setting the same buffers).
    void runInterval(float* left, float* right, const float* inLeft, const float* inRight, int length,
                     const FxParams& params, float onTarget);
    // The samples of a running interval at the host rate while nothing moves and the volume is
    // safe; left and right hold the dry signal.
    void runSteady(float* left, float* right, int numSamples, float onTarget);
    // The same for a block of one sample.
    void runSteadySample(float& left, float& right, float onTarget);
    // Finishes samples i..done - 1 of a stretch the effect ran into wetL and wetR, those from
    // settled on one by one; returns done.
    int finishStretch(float* left, float* right, const float* wetL, const float* wetR, int i, int settled, int done,
                      const FxParams& params, float onTarget);
    // dry + (wet · gain - dry) · on, in place over the dry samples.
    static void crossfade(float* left, float* right, const float* wetL, const float* wetR, int length, float gain,
                          float on);
    // Samples up to and including the one at which the fade-out reaches its bottom, at most limit.
    int samplesToFadeBottom(int limit) const;
    // One sample's change fade, on ramp, volume, guard and crossfade, given the effect's output.
    void finishSample(float& left, float& right, float wetL, float wetR, const FxParams& params, float onTarget);
    // Steps the change fade; at its bottom the new effect takes over, reset and updated.
    void stepSwitch(const FxParams& params);
    // Starts every effect again from silence: the running one at once, each other one when it is
    // next selected. Until then it does not run, so a switch-on or a guard touches no effect but
    // the running one.
    void resetAll();
    // Effect e takes over: reset first if it owes one (since a resetAll, or since it was left
    // for another effect with what it played).
    void takeOver(std::int32_t e);
    // Effect `to` runs from now on, reset first if it owes one; `from`, left with what it played,
    // owes one from now on.
    void leave(std::int32_t from, std::int32_t to);
    // Pays every reset still owed, before what else may touch the effects.
    void payOwedResets();
    // One control interval at 2x or 4x: the running effect oversampled on the input, or at the
    // host rate on the delayed input, against the delayed input as the dry signal.
    void runIntervalAtQuality(float* left, float* right, int length, const FxParams& params, float onTarget);
    // The running effect's oversampled path at 2x and 4x, else null.
    OversampledFx* oversampledNow() const
    {
        return factor > 1 ? oversampled[static_cast<std::size_t>(current)] : nullptr;
    }

    std::array<std::unique_ptr<Fx>, numEffectsPerModule> fx;
    std::array<OversampledFx*, numEffectsPerModule> oversampled {}; // its path at 2x and 4x; null: the host rate
    bool oversamples = false;                                       // any of the five has one
    int factor = 1;                                                 // 1 at the standard setting, else 2 or 4
    OversampledPath path;
    float sampleRate = 48000.0f;                 // Hz
    float smoothCoef = 0.1f;                     // one-pole per control interval, 25 ms
    float fadeStep = 1.0f / (48000.0f * 0.012f); // change fade per sample, 12 ms
    float k1Smoothed = 0.5f;
    float amountSmoothed = 0.5f;
    float k2Smoothed = 0.0f;
    float volumeGain = 1.0f;  // linear effect-volume gain
    float onRamp = 1.0f;      // 0 dry only .. 1 effect only
    float switchFade = 1.0f;  // gain of the effect-change fade
    std::int32_t current = 0; // effect now running
    std::int32_t pending = 0; // effect being changed to
    SwitchStage switchState = steady;
    bool snapPending = true;                                   // next call takes its targets unsmoothed
    bool resetPending = false;                                 // next active call resets all five effects first
    float curvedKnob = -1.0f;                                  // the volume knob curvedVolume was computed for
    float curvedVolume = 1.0f;                                 // linear, its volume curve
    std::array<FxParams, numEffectsPerModule> lastControls {}; // what each effect was last given
    std::array<bool, numEffectsPerModule> controlsGiven {};    // false: give them at the next interval
    std::array<bool, numEffectsPerModule> owesReset {};        // true: reset before it runs again
    // A control interval runs on across blocks: the knobs are smoothed and handed over every
    // controlInterval samples whatever the host's block size, so a host that splits its blocks
    // (at automation points, for example) changes neither the 25 ms smoothing nor the effects'
    // control rate.
    int intervalLeft = 0;      // samples left in the running interval; 0: the next sample starts one
    FxParams intervalControls; // what the running interval gave the effect

    // Up to this effect volume an output within the effects' guard limit stays finite.
    static constexpr float maxSafeVolume = 2.0f;
};

} // namespace ortl

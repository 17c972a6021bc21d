// MOVEMENT: modulation effects. k1 is Rate, k2 Drift.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"

#include <cstdint>

namespace ortl
{

// The knob laws, read by the effects and by the editor's read-outs.

// RATE of Vibrato, Phaser and Tremolo in Hz: 0.1 Hz to 12 Hz on an exponential knob,
// or with sync on and a tempo known the tempo division of k1.
float modulationRateHz(float k1, bool sync, double bpm);
// Doubler's RATE: the delay of the left copy, 8 ms to 63 ms, in seconds.
constexpr float doublerDelaySeconds(float k1)
{
    return 0.008f + 0.055f * k1;
}
// Pitch's RATE: -12 to +12 semitones, snapping to whole ones within 0.2 of them.
float pitchSemitones(float k1);

// Stereo double tracking: two short delayed copies that wander and, with drift, glide.
// process takes the copies' delays from a plan of the coming 32 samples, made at once from where
// the glide and the walks stand (nothing the input does moves them), so that the walks' cosines
// are taken four at a time even in blocks of one sample.
class DoublerFx : public FxRuns<DoublerFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

private:
    // One sample's glide: moves glide.
    void stepGlide();
    // One sample of the glide and the walks.
    void stepMotion();

    // The read delays of the coming samples (limitDelay applied), and where the glide and the
    // walks stood before them: they stand at the plan's end meanwhile.
    struct Plan
    {
        alignas(16) float delays[2][longestRun]; // samples
        int length = 0;                          // samples planned
        int used = 0;                            // of them already played
        SmoothRandom walkL, walkR;
        XorShift32 glideRng { 0u };
        float glideEnv = 0.0f, glideSign = 1.0f, glideRise = 0.0f, glide = 0.0f;
    };
    void copyDelays(float wanderL, float wanderR, float glideSeconds, float& left, float& right) const;
    void makePlan();
    // Brings the glide and the walks back to where the samples played leave them, and drops the
    // plan: before anything that reads or moves them otherwise, or changes how they move.
    void dropPlan();

    float sampleRate = 48000.0f;
    DelayLine lines[2];                 // 0.2 s each
    SmoothRandom walkL { 0xCC623A9Cu }; // 0.35 Hz
    SmoothRandom walkR { 0x6A99B44Du }; // 0.29 Hz
    XorShift32 glideRng { 0x81AF14C2u };
    float glideEnv = 0.0f;                    // 0..1, decays with 120 ms
    float glideSign = 1.0f;                   // +1 or -1
    float glideDecay = 0.0f;                  // per-sample decay of glideEnv
    float onsetCoef = 0.0f;                   // per-sample step of the two 5 ms onset poles
    float glideRise = 0.0f;                   // first onset pole, seconds
    float walkStepL = 0.0f, walkStepR = 0.0f; // walk steps per sample
    float baseDelay = 0.008f;                 // seconds, left copy
    float mix = 0.5f;                         // 0..1
    float dryGain = 0.875f;                   // 1 - 0.25·mix
    float drift = 0.0f;                       // 0..1
    float glide = 0.0f;                       // current glide offset, seconds
    Plan plan;
};

// Delay-line vibrato; drift morphs the sine into random tape wow and widens it.
class VibratoFx : public FxBlock<VibratoFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    void computeSteps();

    float sampleRate = 48000.0f;
    DelayLine lines[2];                       // 0.05 s each
    SmoothRandom walkL { 0xFA8CFB86u };       // 1.7 times the rate
    SmoothRandom walkR { 0x98C47537u };       // 1.5 times the rate
    float rate = 3.0f;                        // Hz
    float depth = 0.002f;                     // seconds, peak-to-peak delay swing
    float drift = 0.0f;                       // 0..1
    float lfoPhase = 0.0f;                    // cycles, 0..1
    float phaseStep = 0.0f;                   // LFO cycles per sample
    float walkStepL = 0.0f, walkStepR = 0.0f; // walk steps per sample
};

// Vintage phaser, 2 to 12 first-order all-pass stages with feedback. processRun takes up to 32
// samples stage by stage: the sweep's sines, the all-pass coefficients four samples at a time,
// then the stages sample by sample with both channels side by side.
class PhaserFx : public FxRuns<PhaserFx>
{
public:
    static constexpr int maxStages = 12;

    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

private:
    void computeSteps();
    // The all-pass coefficient for each lane's sweep sine and walk value.
    math::Vec4 allPassCoefficient(math::Vec4 sine, math::Vec4 walkValue) const;
    // One sample of both channels (lanes 0 and 1) through the feedback and the stages.
    math::Vec4 stagesStep(math::Vec4 input, math::Vec4 a);

    float sampleRate = 48000.0f;
    math::Vec4 apState[maxStages] {}; // left and right in lanes 0 and 1, lanes 2 and 3 unused
    math::Vec4 fbState {};
    SmoothRandom walk { 0x28B7BC70u }; // 2·rate + 0.3 Hz
    float rate = 0.5f;                 // Hz
    float depth = 0.5f;                // share of the 4.6-octave sweep
    float feedback = 0.3f;
    float satDrive = 1.0f, satNorm = 1.0f; // loop saturator: 3·drift + 1 in, 2·drift + 1 out
    float drift = 0.0f;                    // 0..1
    float lfoPhase = 0.0f;                 // cycles, 0..1
    std::int32_t stages = 4;               // even, 2..12
    float phaseStep = 0.0f;                // LFO cycles per sample
    float walkStep = 0.0f;                 // walk step per sample
};

// Tremolo from a soft sine to a square chop.
class TremoloFx : public FxRuns<TremoloFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

private:
    // One sample's walks and LFO: the depth, and the sines of both channels' phases times the
    // shaper's drive (the same for both without drift).
    void stepLfo(float& dep, float& driveL, float& driveR);
    // The shaper's gain from tanh of the driven sine.
    float shaped(float tanhOfSine) const { return 0.5f * tanhOfSine / shapeNorm + 0.5f; }

    float sampleRate = 48000.0f;
    SmoothRandom rateWalk { 0x56E27D5Au };           // 0.7 Hz
    SmoothRandom depthWalk { 0xF519F70Bu };          // 1.3 Hz
    float rate = 4.0f;                               // Hz
    float depth = 0.5f;                              // 0..1
    float shape = 0.0f;                              // 0 sine .. 1 nearly square
    float drift = 0.0f;                              // 0..1
    float lfoPhase = 0.0f;                           // cycles, 0..1
    float shapeK = 1.0f;                             // tanh shaper drive
    float shapeNorm = 0.7615942f;                    // tanh(shapeK), scales the peaks back to 1
    float rateWalkStep = 0.0f, depthWalkStep = 0.0f; // walk steps per sample
    float phaseStep = 4.0f / 48000.0f;               // LFO cycles per sample at the knob's rate
};

// Two-grain pitch shifter, -1 to +1 octave, with bit and sample-rate reduction.
class PitchFx : public FxBlock<PitchFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    float processChannel(float input, int channel, float gA, float gB, float dA, float dB);

    float sampleRate = 48000.0f;
    DelayLine lines[2];      // 2.5 grain windows each
    float window = 2400.0f;  // grain length, samples
    float ratio = 1.0f;      // pitch ratio
    float mix = 1.0f;        // 0..1
    float grainPhase = 0.0f; // 0..1
    float grainStep = 0.0f;  // grain cycles per sample
    float quantStep = 0.0f;  // amplitude step, 0 = no reduction
    float hold = 1.0f;       // samples each reduced value is held, 1..8
    float held[2] {};
    std::int32_t holdCount = 0;
};

} // namespace ortl

// CHARACTER: tone and dynamics. k1 is Tilt, k2 Sensitivity.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"
#include "effects/Oversampler.h"

namespace ortl
{

// Valve-style overdrive between two tilt shelves. processRun takes up to 32 samples stage by
// stage: the shelves with both channels side by side, the shaper four values at a time, the DC
// blocker and the low-pass side by side again. Oversampled, the shaper alone runs at the higher
// rate.
class DriveFx : public FxRuns<DriveFx>, public OversampledFx
{
public:
    // Both channels' shelves in one register pay from four samples on.
    static constexpr int shortestRun = 4;

    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override;

private:
    // One channel after the shaper's tanh, less its level at rest: the soft step, the DC blocker,
    // the low-pass and the makeup gain.
    float afterShaper(float shaped, int channel);

    float sampleRate = 48000.0f;
    Biquad lowShelf, highShelf;
    float lpCoef = 0.0f; // output low-pass pole
    float lpState[2] {};
    DcBlocker dc[2];
    float drive = 1.0f;     // linear input gain into the shaper
    float makeup = 1.0f;    // linear
    float bias = 0.0f;      // shaper offset, the source of the even harmonics
    float biasLevel = 0.0f; // tanh(bias) by the shaper's tanh, its output at rest
};

// Preamp: shelves and presence, a gentle compressor and light saturation. Oversampled, the
// saturation alone runs at the higher rate.
class SweetenFx : public FxBlock<SweetenFx>, public OversampledFx
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override;

private:
    // The compressor's gain for one stereo sample, after the input gain.
    float compressorGain(float left, float right);
    // One channel through the shelves and presence and the shared gain.
    float shelved(float x, int ch, float gain);
    // One channel through the shelves and presence, the shared gain and the saturation.
    float processChannel(float x, int ch, float gain);

    float sampleRate = 48000.0f;
    Biquad lowShelf, presence, highShelf;
    float attackCoef = 0.9f, releaseCoef = 0.999f; // envelope poles, 8 ms and 140 ms
    float env = 0.0f;                              // peak envelope of both channels
    float threshold = 1.0f;                        // linear
    float ratio = 2.0f;
    float gainSlope = -0.5f; // 1/ratio - 1: exponent of the gain above threshold
    float makeup = 1.0f;     // linear
    float satMix = 0.0f;     // 0..1 share of the saturated signal
    float inGain = 1.0f;     // Sensitivity, linear
};

// Vintage fuzz; high Tilt thins the input and makes the signal sputter. Oversampled, the shaper
// and the sputter gate alone run at the higher rate.
class FuzzFx : public FxBlock<FuzzFx>, public OversampledFx
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override;

private:
    float processChannel(float x, int channel);

    float sampleRate = 48000.0f;
    float hpCoef = 0.0f; // input tracking high-pass pole
    float hpState[2] {};
    float lpCoef = 0.0f; // output low-pass pole
    float lpState[2] {};
    DcBlocker dc[2];
    float drive = 1.0f; // linear
    float bias = 0.0f;
    float biasLevel = 0.0f;     // tanh(bias), the shaper's output at rest
    float biasLevelFast = 0.0f; // the same by the oversampled shaper's tanh
    float gate = 0.0f;          // sputter level, 0 = off
};

// Fuzz into an envelope-swept resonant state-variable filter. Oversampled, the two shapers and
// the filter between them run at the higher rate, the filter after a fixed correction that gives
// it the host rate's fall above its corner (one host sample of delay); the envelopes, the gate
// and the DC blocker stay at the host rate.
class HowlFx : public FxRuns<HowlFx>, public OversampledFx
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override;
    // The filter's correction is a symmetric FIR one host sample either side of its centre.
    int lateBy() const override { return 1; }

private:
    // One stereo sample's envelopes: sets the filter's corner in Hz and the gate's gain.
    void followEnvelopes(float left, float right, float& cornerHz, float& gateGain);

    float sampleRate = 48000.0f;
    StateVariable svf;    // coefficients follow the sweep envelope per sample
    BlockFir hostWarp[2]; // the filter's correction at 2x and at 4x, per channel
    float sweepEnv = 0.0f, sweepAttack = 0.9f, sweepRelease = 0.999f;
    float gateEnv = 0.0f, gateAttack = 0.9f, gateRelease = 0.999f;
    DcBlocker dc[2];
    float drive = 1.0f;          // linear
    float resonance = 6.0f;      // filter Q
    float damping = 1.0f / 6.0f; // 1/Q
    float sweepOct = 4.0f;       // sweep range above baseFreq, octaves
    float tilt = 0.5f;           // copy of k1: how hard the gate bites
    float baseFreq = 180.0f;     // Hz, resting filter frequency
};

// Auto-swell: each new note fades in from silence.
class SwellFx : public FxBlock<SwellFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    float sampleRate = 48000.0f;
    Biquad lowShelf, highShelf;
    float attackCoef = 0.9f, releaseCoef = 0.999f; // envelope poles, 1 ms and 60 ms
    float env = 0.0f;
    float threshold = 0.01f; // linear note-on level
    float swellGain = 1.0f;
    float riseCoef = 0.999f, fallCoef = 0.9995f; // swell gain poles
    bool armed = true;                           // the next note above twice the threshold restarts the swell
};

} // namespace ortl

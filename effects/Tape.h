// The tape model shared by Cassette and Broken, and the two effects.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"

namespace ortl
{

// A cassette machine: modulated short delay, level-dependent saturation, a band
// that narrows with wear, drop-outs and hiss.
class CassetteCore
{
public:
    // Lines for the default rate, so that processing before prepare stays in bounds.
    CassetteCore();
    void prepare(float sampleRate);
    // Clears the lines, filter states and the level follower; the walks,
    // the generator and the modulator phases run on.
    void reset();
    // Wear w, 0..1.
    void setWear(float w);
    void process(float& left, float& right);

    // What a run changes besides the lines, to go back to.
    struct Saved
    {
        float lpState[2], hpState[2], hissState[2], env, wowPhase, flutterPhase;
        SmoothRandom wowWalk, dropoutWalk;
        XorShift32 hissRng;
    };
    Saved save() const;
    void restore(const Saved& saved);
    // A run of n samples (at most FxRuns' longestRun) from in to out (apart), rendering as process
    // would sample by sample but for the lines' writes, which writeRun does after it; false,
    // having changed nothing, where the tape's delay is too short for a run.
    bool processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    void writeRun(const float* inLeft, const float* inRight, int n);

private:
    // One channel of tape from its saturated copy (tanh of the driven playback): returns it
    // level-matched and band-limited, and steps the hiss.
    float tapeChannel(float shaped, int channel);
    void clearStates();

    DelayLine lines[2];    // 0.05 s tape delay per channel
    float lpCoef = 0.0f;   // wear low-pass pole, 16 kHz..5 kHz
    float hpCoef = 0.0f;   // tracking smoother pole of the high-pass, 30..90 Hz
    float hissCoef = 0.0f; // hiss low-pass pole, 7 kHz
    float lpState[2] {}, hpState[2] {}, hissState[2] {};
    float envAttack = 0.9f, envRelease = 0.999f; // level follower poles, 10 ms and 200 ms
    float env = 0.0f;
    SmoothRandom wowWalk { 0x3DB841ECu };
    SmoothRandom dropoutWalk { 0x7A27354Eu };
    XorShift32 hissRng { 0x185EAEFFu };
    float sampleRate = 48000.0f;
    float wear = 0.5f;                          // 0 fresh .. 1 fully worn
    float hissGain = 0.0f;                      // linear, -84 dB fresh to -58 dB fully worn; follows wear
    float wowPhase = 0.0f, flutterPhase = 0.0f; // 0..1
    float wowStep = 0.55f / 48000.0f, flutterStep = 7.8f / 48000.0f;    // cycles per sample, 0.55 Hz and 7.8 Hz
    float wowWalkStep = 0.9f / 48000.0f, dropoutStep = 1.7f / 48000.0f; // walk steps per sample, 0.9 Hz and 1.7 Hz
};

// Cassette recorder: saturation, wow, flutter and hiss.
class CassetteFx : public FxRuns<CassetteFx>
{
public:
    CassetteFx() = default;
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

private:
    CassetteCore core;
};

// Broken cassette: the worn tape model followed by pitch sags, pitch wobble and
// amplitude flutter.
class BrokenFx : public FxRuns<BrokenFx>
{
public:
    BrokenFx(); // lines for the default rate
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

    // Extra delay of the sag line now, seconds.
    float sagDelay() const { return sagDepth; }

private:
    // What a run changes besides the lines and the tape, to go back to.
    struct Saved
    {
        XorShift32 sagRng;
        SmoothRandom flutterWalk, wobbleWalk;
        float sagDepth, sagEnv, sagCountdown, diveLimit;
    };
    // One sample's sag: moves sagDepth.
    void stepSag();

    CassetteCore core;
    DelayLine lineL2, lineR2; // 0.12 s pitch-sag delay
    XorShift32 sagRng { 0x6BE302D6u };
    SmoothRandom flutterWalk { 0x0A1A7C87u };
    SmoothRandom wobbleWalk { 0xA851F638u };
    float sampleRate = 48000.0f;
    float amount = 0.5f;
    float sagDepth = 0.0f;        // smoothed extra delay of the current sag, seconds
    float sagEnv = 0.0f;          // decaying envelope of the current sag
    float sagCountdown = 1.0f;    // seconds until the next sag
    float sagDecay = 0.99988426f; // per-sample factor of the 180 ms sag envelope, exp(−1/(0.18·fs))
    float diveCoef = 0.004f;      // per-sample chase of the dive, 0.004 at 48 kHz
    float recoverCoef = 0.0006f;  // per-sample chase of the recovery, 0.0006 at 48 kHz
    float diveLimit = 0.0f;       // largest growth of sagDepth this sample, seconds
    float diveLimitMax = 0.0f;    // the limit once open, seconds per sample
    float diveLimitStep = 0.0f;   // growth of the limit per sample while it opens
};

} // namespace ortl

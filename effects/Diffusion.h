// DIFFUSION delays: bucket-brigade, worn tape, fragment repeater and reverse.
// k1 is Time, k2 Drift; with sync on and a tempo known, Time follows the tempo.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"

#include <cstdint>

namespace ortl
{

// The knob laws, read by the effects and by the editor's read-outs.

// A TIME law: shortest·spread^k1 seconds, or with sync on and a tempo known the tempo
// division of k1, capped at longest.
struct DelayTimeLaw
{
    float shortest; // seconds, at k1 = 0
    float spread;   // longest / shortest as the effect computes it
    float longest;  // seconds, at k1 = 1 and the cap of a synchronised time

    float seconds(float k1, bool sync, double bpm) const;
};
constexpr DelayTimeLaw cascadeTime { 0.03f, 25.0f, 0.75f }; // 30 ms to 750 ms
// 60 ms to 1.2 s; the spread is the single-precision quotient 1.2 / 0.06.
constexpr DelayTimeLaw reelsTime { 0.06f, 20.000002f, 1.2f };
constexpr DelayTimeLaw collageTime { 0.02f, 75.0f, 1.5f }; // 20 ms to 1.5 s

// Reverse's TIME: the playback speed in octaves, -1 to +1, 0 within 0.06 of the centre.
float reverseOctaves(float k1);

// Bucket-brigade delay: a band-passed, saturated loop that self-oscillates at full amount.
// processRun takes up to 32 samples stage by stage, the delay being longer than that.
class CascadeFx : public FxRuns<CascadeFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);
    // From the next prepare on, processRun's x86-64-v2 steps even where the processor has AVX2.
    void keepToFourLanes() { fourLanesOnly = true; }

private:
    // One channel through its line and the loop's band-pass and saturator.
    float processChannel(float in, int c, float delaySamples);
    // processRun's steps, with AVX2 (wide) where the processor has it.
    template <bool wideLanes>
    [[gnu::always_inline]] inline int run(const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                                          int n);
    int runWide(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

    float sampleRate = 48000.0f;
    DelayLine lines[2];                // 1.3 s each
    SmoothRandom walk { 0x850D3E44u }; // clock wander, 2.5 Hz
    XorShift32 noiseRng { 0x2344B7F5u };
    float walkStep = 2.5f / 48000.0f; // per sample
    float lfoPhase = 0.0f;            // 0.55 Hz clock wobble, cycles
    float lfoStep = 0.55f / 48000.0f; // cycles per sample
    float delayTime = 0.3f;           // target, seconds
    float smoothTime = 0.3f;          // glides to delayTime, seconds
    float smoothCoef = 0.0f;          // 0.25 s glide pole
    float feedback = 0.4f;
    float drift = 0.0f;                 // 0..1
    float lpCoef = 0.0f, hpCoef = 0.0f; // loop band-pass poles
    float lpState[2] {}, hpState[2] {};
    bool wide = false; // AVX2 runs processRun (hasWideVectors)
    bool fourLanesOnly = false;
};

// Worn tape echo: wow and flutter, drop-outs at high Drift, a darker loop.
class ReelsFx : public FxBlock<ReelsFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    // One channel through its line and the darker loop, scaled by the drop-out gain.
    float processChannel(float in, int c, float delaySamples, float dropout);

    float sampleRate = 48000.0f;
    DelayLine lines[2];                       // 1.6 s each
    SmoothRandom walk { 0xB337FF2Eu };        // wow, 0.7 Hz
    SmoothRandom dropoutWalk { 0xEFA6F290u }; // drop-outs, 1.1 Hz
    float walkStep = 0.7f / 48000.0f;         // per sample
    float dropoutStep = 1.1f / 48000.0f;      // per sample
    float flutterPhase = 0.0f;                // 6.5 Hz flutter, cycles
    float flutterStep = 6.5f / 48000.0f;      // cycles per sample
    float delayTime = 0.35f;                  // target, seconds
    float smoothTime = 0.35f;                 // glides to delayTime, seconds
    float smoothCoef = 0.0f;                  // 0.35 s glide pole
    float feedback = 0.45f;
    float drift = 0.0f;                 // 0..1
    float lpCoef = 0.0f, hpCoef = 0.0f; // loop band-pass poles
    float lpState[2] {}, hpState[2] {};
};

// Fragment repeater: replays the last Time's worth of audio a few times, then moves on.
class CollageFx : public FxBlock<CollageFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    // One channel: the fragment's sample at line position pos, faded, fed back and mixed in.
    float processChannel(float in, int c, float pos, float fade);

    float sampleRate = 48000.0f;
    DelayLine lines[2]; // 4.5 s each
    XorShift32 chanceRng { 0xE162C018u };
    SmoothRandom walk { 0x7F9A39C9u }; // playback speed wander, 3 Hz
    float walkStep = 3.0f / 48000.0f;  // per sample
    float fadeLen = 192.0f;            // samples, 4 ms and at least 1
    float targetLen = 4800.0f;         // samples, taken at the next fragment
    float fragLen = 4800.0f;           // samples
    float fragStart = 0.0f;            // line position of the fragment's first sample
    float playhead = 0.0f;             // samples into the fragment
    float speed = 1.0f;                // 1 or 2 (an octave up)
    float feedback = 0.3f;
    float drift = 0.0f;         // 0..1
    std::int32_t repeats = 2;   // passes per fragment, before the random extra one
    std::int32_t remaining = 0; // passes left in this fragment
};

// Reverse delay: two half-sine windowed taps read backwards, half a segment apart.
// processRun takes up to 32 samples stage by stage: the taps read only what was written before.
class ReverseFx : public FxRuns<ReverseFx>
{
public:
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

private:
    // One channel: its line written, the two backward taps windowed and mixed.
    float processChannel(float in, int c, float posA, float posB, float gA, float gB);
    // The backwards playback speed at a value of the speed's wander.
    float speed(float wander) const;

    float sampleRate = 48000.0f;
    DelayLine lines[2];                 // 6 s each
    SmoothRandom walk { 0x0F8D8102u };  // speed wander, 2 Hz
    float walkStep = 2.0f / 48000.0f;   // per sample
    float segLen = 18000.0f;            // samples
    float phaseStep = 1.0f / 18000.0f;  // 1 / segLen, segments per sample
    float ratio = 1.0f;                 // backwards playback speed, 0.5..2
    float mix = 0.5f;                   // 0..1 wet share
    float drift = 0.0f;                 // 0..1
    float phaseA = 0.0f;                // first tap, 0..1 of a segment
    float startA = 0.0f, startB = 0.0f; // line positions the taps read back from
};

} // namespace ortl

// TEXTURE: filter, heavy compression and radio/telephone interference. Only
// amount is read, plus filterMode in the filter.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"
#include "effects/Oversampler.h"

#include <cstdint>

namespace ortl
{

// Tilt EQ, low-pass or high-pass; amount is the tilt or the cutoff.
class FilterFx : public FxBlock<FilterFx>
{
public:
    FilterFx() = default;
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    float processChannel(float x, int channel);

    float sampleRate = 48000.0f;
    Biquad lowShelf, highShelf; // tilt, ±6.5 dB around 900 Hz
    StateVariable svf;          // low-pass and high-pass, Q 0.95
    std::int32_t mode = 1;      // 0 low-pass, 1 tilt, else high-pass
};

// 8:1 peak compressor with makeup, turning into overdrive near the top.
class SquashFx : public FxBlock<SquashFx>, public OversampledFx
{
public:
    SquashFx() = default;
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                            Oversampler& os) override;

private:
    // The compressor's gain for one stereo sample, the envelope's poles at the rate it runs at.
    float compressorGain(float left, float right, float attack, float release);
    // One channel through the gain, the makeup and, near the top, the saturator.
    float processChannel(float x, float gain) const;

    float sampleRate = 48000.0f;
    float attackCoef = 0.9f, releaseCoef = 0.999f; // envelope poles, 2 ms and 110 ms
    float env = 0.0f;                              // peak envelope of both channels
    float threshold = 0.5f;                        // linear
    float makeup = 1.0f;                           // linear
    float drive = 0.0f;                            // 0..1 saturation above amount 0.7
    float satK = 1.0f;                             // saturator slope 6·drive + 1, and tanh of it
    float satTanhK = 0.7615942f;
    float satTanhKFast = 0.7615942f;               // the same by the oversampled saturator's tanh
    int highFactor = 0;                            // the oversampled rate's factor the next two are for
    float highAttack = 0.9f, highRelease = 0.999f; // envelope poles at that rate
};

// Radio crackle and hiss, telephone band and stutter, drop-outs; amount sweeps
// from radio through telephone to drop-outs. update steps the band's random walk, so it
// runs at every control interval.
class InterferenceFx : public FxBlock<InterferenceFx, false>
{
public:
    InterferenceFx(); // lines for the default rate
    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;

private:
    // The gains and chances that follow from the mixes, the amount and the rate.
    void computeGains();
    // A crackle's value, or 0 where none starts at this sample.
    float crackle();
    // A stutter starts at this sample: its loop and its length.
    void startStutter();
    // One channel through the stutter, the telephone band and the radio's band.
    float voice(float x, int channel);

    float sampleRate = 48000.0f;
    XorShift32 rng { 0x9A0DC3C0u };
    StateVariable band;  // telephone band-pass around 1.2 kHz
    float lpCoef = 0.0f; // hiss low-pass pole, 3.5 kHz
    float noiseState = 0.0f;
    SmoothRandom fadeWalk { 0x38453D71u };
    SmoothRandom bandWalk { 0x74B430D3u };
    DelayLine lines[2];                                      // stutter buffers, 0.4 s: five passes of the longest loop
    float radioMix = 0.0f, phoneMix = 0.0f, breakMix = 0.0f; // 0..1
    float amount = 0.5f;
    float intensity = 0.625f;                         // 0.25 + 0.75·amount, overall
    float crackleChance = 0.0f, stutterChance = 0.0f; // per sample
    float phoneGain = 0.0f, radioGain = 0.0f;         // the mixes at the intensity
    float fadeDepth = 0.0f;                           // breakMix at the intensity
    float fadeStep = 0.0f;                            // fade walk step per sample
    std::int32_t holdN = 1;                           // sample-and-hold length, samples
    std::int32_t holdCounter = 0;
    float held[2] {};
    float loopLen = 0.0f;   // stutter loop, samples
    float loopLeft = 0.0f;  // samples of stutter still to play
    float loopStart = 0.0f; // line position of the loop start
    float loopPos = 0.0f;   // samples into the loop
};

} // namespace ortl

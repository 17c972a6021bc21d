// The quality setting's module path: the effects that shape harmonics run their shapers at twice
// or four times the host rate between an upsampler and a downsampler, so what they make above half
// the host rate is filtered away instead of folding back into the audio band.
#pragma once

#include "effects/Fx.h"
#include "effects/Oversampler.h"
#include "engine/Types.h"

#include <vector>

namespace ortl
{

// Whether effect e of module m runs oversampled: the CHARACTER effects that shape harmonics
// (Drive, Sweeten, Fuzz, Howl) and TEXTURE's Squash. Swell, a tilt and a gain that rises over
// tens of milliseconds, makes none and stays at the host rate with the other effects.
bool runsOversampled(int module, int effect);

// A stereo delay of a whole number of samples over blocks: each chunk goes in after the samples
// held and as many come out from the front, so a sample costs two copies and no index
// arithmetic. The latency delays of the quality setting: a module's and the mix's dry path.
class BlockDelay
{
public:
    // Room for delays up to `longest` samples; leaves a delay of 0. Allocates.
    void prepare(int longest);
    // A delay of `samples` (at most the prepared longest), from silence; allocation-free.
    void setDelay(int samples);
    // Back to silence.
    void reset();
    int delay() const { return behind; }
    // n samples in place, each replaced by the sample of delay() before it.
    void process(float* left, float* right, int n);

private:
    static constexpr int chunk = 64;     // samples taken at once
    static constexpr int chunksHeld = 8; // chunks of room after the samples held
    int behind = 0;
    std::vector<float> held[2]; // per channel: the samples held from start on, then room
    int start[2] = { 0, 0 };
};

// What a module puts around its effect at 2x and 4x: the oversampler for the effects that run at
// the multiplied rate, and a delay of its latency for everything else that passes the module (the
// dry signal of the on/off crossfade, the effects at the host rate), so the module's whole output
// is late by one constant count whichever effect runs and whether it is on.
class OversampledPath
{
public:
    // Designs both factors at the host rate and sizes the delay for the longer; not on the audio
    // thread. Leaves factor 1. At 2x and 4x every effect comes out `lateBy` host samples after the
    // round trip (the most any of the module's effects' own stages add), so that the module's
    // latency stays one count whichever of them runs.
    void prepare(float hostRate, int lateBy = 0);
    // Takes a factor (1, 2 or 4) and clears every state; allocation-free.
    void setFactor(int factor);
    // Clears the filters and the delay.
    void reset();
    // Clears the filters only: the effect starts again from silence while the delay runs on.
    void resetFilters();

    int factor() const { return active == nullptr ? 1 : active->factor(); }
    int latency() const { return active == nullptr ? 0 : active->latency() + extra; }
    // The latency a factor would give at the prepared rate.
    int latencyAt(int factor) const;

    // n host samples (at most Oversampler::maxBlock) through the effect at the multiplied rate,
    // from in to out (the same buffers or apart); every one of them runs. Returns how many lead
    // the output within the effects' guard limit (n when all are).
    int process(OversampledFx& effect, const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                int n);
    // n host samples in place, each replaced by the sample of latency() before it.
    void delay(float* left, float* right, int n);

private:
    Oversampler twiceRate, fourTimesRate;
    Oversampler* active = nullptr; // null at factor 1
    BlockDelay behind;             // the latency, for what passes the module at the host rate
    int extra = 0;                 // host samples every effect is late by after the round trip
    BlockDelay align;              // that lateness, for the effects whose stages add none
};

} // namespace ortl

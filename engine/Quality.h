// The quality setting's module path: the effects that shape harmonics run at twice or four times
// the host rate between an upsampler and a downsampler, so what they make above half the host
// rate is filtered away instead of folding back into the audio band.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"
#include "effects/Oversampler.h"
#include "engine/Types.h"

namespace ortl
{

// Whether effect e of module m runs at the multiplied rate: every CHARACTER effect and
// TEXTURE's Squash; the others stay at the host rate.
bool runsOversampled(int module, int effect);

// What a module puts around its effect at 2x and 4x: the oversampler for the effects that run at
// the multiplied rate, and a delay of its latency for everything else that passes the module (the
// dry signal of the on/off crossfade, the effects at the host rate), so the module's whole output
// is late by one constant count whichever effect runs and whether it is on.
class OversampledPath
{
public:
    // Designs both factors at the host rate and sizes the delay for the longer; not on the audio
    // thread. Leaves factor 1.
    void prepare(float hostRate);
    // Takes a factor (1, 2 or 4) and clears every state; allocation-free.
    void setFactor(int factor);
    // Clears the filters and the delay.
    void reset();
    // Clears the filters only: the effect starts again from silence while the delay runs on.
    void resetFilters();

    int factor() const { return active == nullptr ? 1 : active->factor(); }
    int latency() const { return active == nullptr ? 0 : active->latency(); }
    // The latency a factor would give at the prepared rate.
    int latencyAt(int factor) const;

    // One host sample through the effect at the multiplied rate, in place.
    void process(Fx& effect, float& left, float& right);
    // One host sample in, the sample of latency() ago out.
    void delay(float& left, float& right);

private:
    Oversampler twiceRate, fourTimesRate;
    Oversampler* active = nullptr; // null at factor 1
    DelayLine line[2];
};

} // namespace ortl

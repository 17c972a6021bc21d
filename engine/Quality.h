// The quality setting: the effects that shape harmonics run at the host rate (standard), or at
// twice or four times it between an upsampler and a downsampler, so what they make above half
// the host rate is filtered away instead of folding back into the audio band.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"
#include "effects/Oversampler.h"

#include <cstdint>

namespace ortl
{

// The setting's choices, in the order the "quality" parameter lists them.
enum class Quality : std::int32_t
{
    standard = 0,
    twice = 1,
    fourTimes = 2
};

// Rate multiple of a quality: 1, 2 or 4.
inline int qualityFactor(Quality quality)
{
    return quality == Quality::fourTimes ? 4 : quality == Quality::twice ? 2 : 1;
}

// A choice index (0..2) as a quality; anything else is standard.
inline Quality qualityFromIndex(int index)
{
    return index == 2 ? Quality::fourTimes : index == 1 ? Quality::twice : Quality::standard;
}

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
    void reset();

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

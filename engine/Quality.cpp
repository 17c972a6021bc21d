#include "engine/Quality.h"

#include "engine/Types.h"

#include <algorithm>

namespace ortl
{

bool runsOversampled(int module, int effect)
{
    return module == character || (module == texture && effect == 1);
}

void OversampledPath::prepare(float hostRate)
{
    twiceRate.prepare(hostRate, 2);
    fourTimesRate.prepare(hostRate, 4);
    const int longest = std::max(twiceRate.latency(), fourTimesRate.latency());
    for (auto& l : line)
        l.prepareSamples(longest);
    setFactor(1);
}

void OversampledPath::setFactor(int newFactor)
{
    active = newFactor >= 4 ? &fourTimesRate : newFactor == 2 ? &twiceRate : nullptr;
    reset();
}

void OversampledPath::reset()
{
    resetFilters();
    for (auto& l : line)
        l.reset();
}

void OversampledPath::resetFilters()
{
    twiceRate.reset();
    fourTimesRate.reset();
}

int OversampledPath::latencyAt(int newFactor) const
{
    return newFactor >= 4 ? fourTimesRate.latency() : newFactor == 2 ? twiceRate.latency() : 0;
}

void OversampledPath::process(Fx& effect, float& left, float& right)
{
    float highL[Oversampler::maxFactor], highR[Oversampler::maxFactor];
    active->up(left, 0, highL);
    active->up(right, 1, highR);
    // Every sample of the high rate, also past an output the block process stops at for the guard:
    // the module's guard looks at the sample once it is back at the host rate.
    for (int i = 0, n = active->factor(); i < n;)
        i += effect.processBlock(highL + i, highR + i, highL + i, highR + i, n - i);
    left = active->down(highL, 0);
    right = active->down(highR, 1);
}

void OversampledPath::delay(float& left, float& right)
{
    const int behind = latency();
    float* channels[2] = { &left, &right };
    for (int ch = 0; ch < 2; ++ch)
    {
        line[ch].write(*channels[ch]);
        *channels[ch] = line[ch].at(line[ch].writeIndex - 1 - behind);
    }
}

} // namespace ortl

#include "engine/Quality.h"

#include "engine/Types.h"

#include <algorithm>

namespace ortl
{

bool runsOversampled(int module, int effect)
{
    return (module == character && effect != 4) || (module == texture && effect == 1);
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

int OversampledPath::process(OversampledFx& effect, const float* inLeft, const float* inRight, float* outLeft,
                             float* outRight, int n)
{
    effect.processOversampled(inLeft, inRight, outLeft, outRight, n, *active);
    for (int i = 0; i < n; ++i)
        if (!Fx::withinGuard(outLeft[i], outRight[i]))
            return i;
    return n;
}

void OversampledPath::delay(float* left, float* right, int n)
{
    const int behind = latency();
    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        DelayLine& l = line[ch];
        float* x = channels[ch];
        for (int i = 0; i < n; ++i)
        {
            l.write(x[i]);
            x[i] = l.at(l.writeIndex - 1 - behind);
        }
    }
}

} // namespace ortl

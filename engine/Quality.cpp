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
    // Chunks no longer than the delay: each reads only what was written before it, then is
    // written at once, as sample-by-sample writes and reads would give.
    constexpr int chunk = 64;
    const int behind = latency();
    if (behind == 0)
        return;
    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        DelayLine& l = line[ch];
        float* x = channels[ch];
        for (int done = 0; done < n;)
        {
            const int m = std::min({ behind, chunk, n - done });
            float late[chunk];
            for (int k = 0; k < m; ++k)
                late[k] = l.at(l.writeIndex - behind + k);
            l.writeBlock(x + done, m);
            std::copy(late, late + m, x + done);
            done += m;
        }
    }
}

} // namespace ortl

/*
 * Keeps a module's output late by one fixed count whichever effect runs, by pairing two
 * oversamplers with two block delays. prepare has to come first: it designs the filters, sizes the
 * delays from their latencies and leaves factor 1. setFactor then picks the oversampler and sets
 * the dry delay to match it. From there process carries the effect's signal and delay carries what
 * passes at the host rate, on separate state, so the filters can be cleared while the dry delay
 * runs on.
 */
#include "engine/Quality.h"

#include "engine/Types.h"

#include <algorithm>
#include <cstring>

namespace ortl
{

bool runsOversampled(int module, int effect)
{
    return (module == character && effect != 4) || (module == texture && effect == 1);
}

void BlockDelay::prepare(int longest)
{
    for (auto& h : held)
        h.assign(static_cast<std::size_t>(longest + chunksHeld * chunk), 0.0f);
    behind = 0;
    reset();
}

void BlockDelay::setDelay(int samples)
{
    // The prepared longest is recovered from the buffer's size, so an unprepared delay has an
    // empty buffer and clamps to 0.
    const int longest = std::max(0, static_cast<int>(held[0].size()) - chunksHeld * chunk);
    behind = std::min(std::max(samples, 0), longest);
    reset();
}

void BlockDelay::reset()
{
    for (auto& h : held)
        std::fill(h.begin(), h.end(), 0.0f);
    start[0] = start[1] = 0;
}

void BlockDelay::process(float* left, float* right, int n)
{
    // The samples held go back to the front of the buffer only when its room is used up.
    if (behind == 0)
        return;
    float* channels[2] = { left, right };
    for (int ch = 0; ch < 2; ++ch)
    {
        float* const x = channels[ch];
        for (int done = 0; done < n;)
        {
            const int m = std::min(chunk, n - done);
            float* const h = held[ch].data() + start[ch];
            // The input is stored before the output is written, which lets both share x. It also
            // covers delays shorter than a chunk: with behind 10 and m 64, the first 10 samples
            // read are old and the other 54 were stored just now.
            copySamples(h + behind, x + done, m);
            copySamples(x + done, h, m);
            start[ch] += m;
            // Keeps room for a full chunk after the held samples. With a longest and a delay of
            // 100 the buffer has 612 samples, so full chunks run until start reaches 512 and the
            // move comes once in eight. The two ranges can overlap when the delay is long, hence
            // memmove.
            if (start[ch] + behind + chunk > static_cast<int>(held[ch].size()))
            {
                std::memmove(held[ch].data(), h + m, static_cast<std::size_t>(behind) * sizeof(float));
                start[ch] = 0;
            }
            done += m;
        }
    }
}

void OversampledPath::prepare(float hostRate, int lateBy)
{
    twiceRate.prepare(hostRate, 2);
    fourTimesRate.prepare(hostRate, 4);
    extra = std::max(lateBy, 0);
    behind.prepare(std::max(twiceRate.latency(), fourTimesRate.latency()) + extra);
    align.prepare(extra);
    align.setDelay(extra);
    setFactor(1);
}

void OversampledPath::setFactor(int newFactor)
{
    active = newFactor >= 4 ? &fourTimesRate : newFactor == 2 ? &twiceRate : nullptr;
    // latency() reads active, so the delay is set after the choice above; it also starts again
    // from silence.
    behind.setDelay(latency());
    resetFilters();
}

void OversampledPath::reset()
{
    resetFilters();
    behind.reset();
}

void OversampledPath::resetFilters()
{
    twiceRate.reset();
    fourTimesRate.reset();
    align.reset();
}

int OversampledPath::latencyAt(int newFactor) const
{
    return newFactor >= 4 ? fourTimesRate.latency() + extra : newFactor == 2 ? twiceRate.latency() + extra : 0;
}

int OversampledPath::process(OversampledFx& effect, const float* inLeft, const float* inRight, float* outLeft,
                             float* outRight, int n)
{
    // Dereferences active, so a factor of 2 or 4 must be set before this is called.
    effect.processOversampled(inLeft, inRight, outLeft, outRight, n, *active);
    if (effect.lateBy() != extra) // an effect whose stages add no lateness takes all of it here
        align.process(outLeft, outRight, n);
    // Four at a time, the magnitudes' bits against the limit's (NaN's lie above it), then one by
    // one only where one of them is not within.
    int i = 0;
    // With the sign bit masked off, float bits compared as unsigned integers order the same way as
    // the magnitudes.
    const math::Bits4 magnitude = math::Bits4 {} + 0x7FFFFFFFu, limit = (math::Bits4)(math::Vec4 {} + Fx::guardLimit);
    math::Bits4 within = math::Bits4 {} - 1u;
    for (; i + 4 <= n; i += 4)
        within &= (math::Bits4)((((math::Bits4)math::load4(outLeft + i) & magnitude) <= limit) &
                                (((math::Bits4)math::load4(outRight + i) & magnitude) <= limit));
    // With n = 10 the groups cover samples 0 to 7 and the loop below checks 8 and 9. If sample 5
    // is out, the scan restarts at 0 and returns 5.
    if ((within[0] & within[1] & within[2] & within[3]) == 0)
        i = 0;
    for (; i < n; ++i)
        if (!Fx::withinGuard(outLeft[i], outRight[i]))
            return i;
    return n;
}

void OversampledPath::delay(float* left, float* right, int n)
{
    behind.process(left, right, n);
}

} // namespace ortl

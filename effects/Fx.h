// The effect interface, the controls an effect takes once per control interval
// and the tempo divisions its rate and time knobs follow with sync on.
#pragma once

#include <cmath>
#include <cstdint>

namespace ortl
{

// Samples between two calls of Fx::update: the module smooths the knobs once per
// interval and hands them to the running effect (a shorter last interval ends a block).
constexpr int controlInterval = 32;

// Handed to Fx::update once per control interval.
struct FxParams
{
    float k1 = 0.5f;             // first big knob, 0..1 (TEXTURE: 0.5)
    float amount = 0.5f;         // amount knob, 0..1
    float k2 = 0.5f;             // second knob, 0..1 (TEXTURE: 0)
    double bpm = 120.0;          // host tempo or the last known one
    bool sync = false;           // rate and time knobs follow the tempo
    std::int32_t filterMode = 1; // 0 low-pass, 1 tilt, else high-pass (Filter only)
};

// The interface of the twenty effects.
class Fx
{
public:
    virtual ~Fx() = default;
    // Store the rate and size or recompute everything that depends on it.
    virtual void prepare(float sampleRate) = 0;
    // Clear all signal state; the rate, the last controls and every random generator stay.
    virtual void reset() = 0;
    // Take the controls of the coming control interval.
    virtual void update(const FxParams& params) = 0;
    // Process one stereo sample in place.
    virtual void process(float& left, float& right) = 0;

    // True when update depends on its controls and the rate alone, so that the same
    // controls twice in a row may skip the second call.
    virtual bool updateIsPure() const { return false; }

    // Runs process over numSamples stereo samples from in to out (the same buffers or apart),
    // sample by sample, and stops after the first output that is not finite or beyond
    // guardLimit: returns how many it did.
    // An effect derives from FxBlock to have this loop call its own process inline.
    virtual int processBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            float left = inLeft[i], right = inRight[i];
            process(left, right);
            outLeft[i] = left;
            outRight[i] = right;
            if (!withinGuard(left, right))
                return i + 1;
        }
        return numSamples;
    }

    // Beyond this magnitude an output may overflow under the module's gains (the change fade
    // at most 1, the effect volume at most +6 dB), so the module's guard must look at it.
    static constexpr float guardLimit = 1.7e38f;

    static bool withinGuard(float left, float right)
    {
        return std::fabs(left) <= guardLimit && std::fabs(right) <= guardLimit; // false for NaN
    }
};

// Samples from the start up to and including the first that is not finite in either channel, at
// most n.
inline int finiteRun(const float* left, const float* right, int n)
{
    int infinite = 0;
    for (int k = 0; k < n; ++k)
        infinite |= static_cast<int>(!(std::fabs(left[k]) <= 3.4028235e38f)) |
                    static_cast<int>(!(std::fabs(right[k]) <= 3.4028235e38f));
    if (infinite == 0)
        return n;
    for (int k = 0; k < n; ++k)
        if (!std::isfinite(left[k]) || !std::isfinite(right[k]))
            return k + 1;
    return n;
}

// The per-sample block loop: process over numSamples stereo samples, stopping after the first
// output the guard must see; returns how many it did.
template <class Effect>
[[gnu::always_inline]] inline int processEach(Effect& effect, const float* inLeft, const float* inRight, float* outLeft,
                                              float* outRight, int numSamples)
{
    for (int i = 0; i < numSamples; ++i)
    {
        float left = inLeft[i], right = inRight[i];
        effect.Effect::process(left, right);
        outLeft[i] = left;
        outRight[i] = right;
        if (!Fx::withinGuard(left, right))
            return i + 1;
    }
    return numSamples;
}

// The base of the twenty effects: the block loop written once, calling the effect's own
// process directly, so that it is inlined and the virtual call is paid once per block.
// pureUpdate false: update also depends on or moves the effect's state.
template <class Effect, bool pureUpdate = true>
class FxBlock : public Fx
{
public:
    bool updateIsPure() const final { return pureUpdate; }

    int processBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) final
    {
        return processEach(static_cast<Effect&>(*this), inLeft, inRight, outLeft, outRight, numSamples);
    }
};

// The base of the effects that also run many samples at once, stage by stage (each stage over all
// of them before the next): the block loop hands Effect::processRun up to longestRun samples at a
// time. A run renders as process would sample by sample and returns how many samples it did,
// fewer after an output the guard must see; or -1, having changed nothing, where those samples
// cannot run at once (a delay shorter than the run), and then they go through process one by one.
template <class Effect, bool pureUpdate = true>
class FxRuns : public Fx
{
public:
    static constexpr int longestRun = controlInterval; // samples
    // Fewer samples than this cost less one by one: a run takes its stages four samples at a time.
    // An effect whose runs pay from fewer samples on gives its own.
    static constexpr int shortestRun = 8;

    bool updateIsPure() const final { return pureUpdate; }

    int processBlock(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) final
    {
        Effect& effect = static_cast<Effect&>(*this);
        if (numSamples < Effect::shortestRun)
            return processEach(effect, inLeft, inRight, outLeft, outRight, numSamples);
        for (int done = 0; done < numSamples;)
        {
            const int whole = numSamples - done < longestRun ? numSamples - done : longestRun;
            // An input that is not finite makes the output there not finite too wherever the input
            // passes in a dry share, and the guard would end the run there after all its work: the
            // run ends there before it. It returns early then even where the output stayed finite.
            const int n = finiteRun(inLeft + done, inRight + done, whole);
            int ran = n < Effect::shortestRun
                          ? -1
                          : effect.processRun(inLeft + done, inRight + done, outLeft + done, outRight + done, n);
            if (ran < 0)
                ran = processEach(effect, inLeft + done, inRight + done, outLeft + done, outRight + done, n);
            done += ran;
            if (ran < whole)
                return done;
        }
        return numSamples;
    }
};

// Tempo divisions for a knob value 0..1 cut into 13 steps: note length in beats
// for time knobs (rate false), beats per cycle for rate knobs (rate true).
float syncBeats(float value, bool rate);
const char* syncLabel(float value, bool rate);

// Synchronised delay time in seconds and modulation rate in Hz at a tempo (bpm > 0).
inline float syncSeconds(float value, double bpm)
{
    return static_cast<float>(60.0 / bpm) * syncBeats(value, false);
}
inline float syncHz(float value, double bpm)
{
    return static_cast<float>(bpm / 60.0) / syncBeats(value, true);
}

} // namespace ortl

#include "engine/Module.h"

#include "effects/Character.h"
#include "effects/Diffusion.h"
#include "effects/Movement.h"
#include "effects/Space.h"
#include "effects/Tape.h"
#include "effects/Texture.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

namespace
{
constexpr float onRampRate = 0.002f;  // per sample: a 500-sample time constant
constexpr float onRampSnap = 0.0001f; // distance at which the on ramp lands exactly
} // namespace

Module::Module(int m)
{
    for (int e = 0; e < numEffectsPerModule; ++e)
    {
        fx[static_cast<std::size_t>(e)] = make(m, e);
        if (runsOversampled(m, e))
            oversampled[static_cast<std::size_t>(e)] =
                dynamic_cast<OversampledFx*>(fx[static_cast<std::size_t>(e)].get());
        oversamples = oversamples || oversampled[static_cast<std::size_t>(e)] != nullptr;
    }
}

std::unique_ptr<Fx> Module::make(int module, int effect)
{
    switch (module)
    {
        case character:
            switch (effect)
            {
                case 0: return std::make_unique<DriveFx>();
                case 1: return std::make_unique<SweetenFx>();
                case 2: return std::make_unique<FuzzFx>();
                case 3: return std::make_unique<HowlFx>();
                default: return std::make_unique<SwellFx>();
            }
        case movement:
            switch (effect)
            {
                case 0: return std::make_unique<DoublerFx>();
                case 1: return std::make_unique<VibratoFx>();
                case 2: return std::make_unique<PhaserFx>();
                case 3: return std::make_unique<TremoloFx>();
                default: return std::make_unique<PitchFx>();
            }
        case diffusion:
            switch (effect)
            {
                case 0: return std::make_unique<CascadeFx>();
                case 1: return std::make_unique<ReelsFx>();
                case 2: return std::make_unique<SpaceFx>();
                case 3: return std::make_unique<CollageFx>();
                default: return std::make_unique<ReverseFx>();
            }
        default:
            switch (effect)
            {
                case 0: return std::make_unique<FilterFx>();
                case 1: return std::make_unique<SquashFx>();
                case 2: return std::make_unique<CassetteFx>();
                case 3: return std::make_unique<BrokenFx>();
                default: return std::make_unique<InterferenceFx>();
            }
    }
}

float Module::volumeCurve(float volume)
{
    // A value outside the knob's 0..1 never gives a non-finite gain: NaN silences like 0,
    // anything above 1 is +6 dB.
    if (!(volume > 0.001f))
        return 0.0f;
    volume = std::min(volume, 1.0f);
    const float db = volume <= 0.75f ? -40.0f * (1.0f - volume / 0.75f) : (volume - 0.75f) * 4.0f * 6.0f;
    return std::pow(10.0f, db * 0.05f);
}

void Module::prepare(float newSampleRate)
{
    payOwedResets();
    sampleRate = newSampleRate;
    for (auto& effect : fx)
        effect->prepare(sampleRate);
    // 25 ms one-pole counted in control intervals.
    smoothCoef = 1.0f - std::exp(-1.0f / (sampleRate * 0.025f / static_cast<float>(controlInterval)));
    fadeStep = 1.0f / (sampleRate * 0.012f);
    snapPending = true;
    controlsGiven.fill(false); // a new rate: every effect takes its controls again
    factor = 1;
    if (oversamples)
    {
        int lateBy = 0;
        for (const OversampledFx* effect : oversampled)
            if (effect != nullptr)
                lateBy = std::max(lateBy, effect->lateBy());
        path.prepare(sampleRate, lateBy);
    }
}

void Module::setOversampling(int newFactor)
{
    if (!oversamples)
        return;
    factor = newFactor >= 4 ? 4 : newFactor == 2 ? 2 : 1;
    // Only the oversampled effects are cleared now; a reset owed to another one waits for its
    // selection, so a quality change clears no more than they hold.
    for (std::size_t e = 0; e < fx.size(); ++e)
        if (oversampled[e] != nullptr)
        {
            fx[e]->reset();
            owesReset[e] = false;
        }
    path.setFactor(factor);
    snapPending = true;
}

void Module::replaceEffect(int e, std::unique_ptr<Fx> effect)
{
    fx[static_cast<std::size_t>(e)] = std::move(effect);
    oversampled[static_cast<std::size_t>(e)] = nullptr; // runs at the host rate
    controlsGiven[static_cast<std::size_t>(e)] = false;
    owesReset[static_cast<std::size_t>(e)] = false;
}

void Module::resetAll()
{
    owesReset.fill(true);
    takeOver(current);
    // At the standard setting the filters wait unused; a change of setting clears them.
    if (factor > 1)
        path.resetFilters();
}

void Module::takeOver(std::int32_t e)
{
    const auto k = static_cast<std::size_t>(e);
    if (owesReset[k])
        fx[k]->reset();
    owesReset[k] = false;
}

void Module::leave(std::int32_t from, std::int32_t to)
{
    if (from != to)
        owesReset[static_cast<std::size_t>(from)] = true;
    current = to;
    takeOver(current);
}

void Module::payOwedResets()
{
    for (std::size_t e = 0; e < fx.size(); ++e)
        takeOver(static_cast<std::int32_t>(e));
}

void Module::process(float* left, float* right, int numSamples, const ModuleParams& mp, const FxParams& shared)
{
    // The selection indexes the effect array: keep it inside it.
    const std::int32_t selected = std::clamp<std::int32_t>(mp.effect, 0, numEffectsPerModule - 1);
    const float target = volumeTargetFor(mp.volume);
    const float onTarget = mp.on ? 1.0f : 0.0f;
    if (snapPending || (selected != current && switchState == steady))
        select(selected, mp, target, onTarget);

    // Fully off: the buffers pass untouched (only late by the latency at 2x and 4x) and no
    // effect runs.
    if (onRamp == 0.0f && onTarget == 0.0f)
    {
        resetPending = true;
        intervalLeft = 0; // switched on again, the module starts an interval
        if (factor > 1)
            path.delay(left, right, numSamples);
        return;
    }
    if (resetPending)
    {
        resetAll();
        resetPending = false;
    }

    // The usual call of a short block: inside a running interval at the host rate, with nothing
    // moving and the volume safe, the effect's block call and one crossfade do it all.
    if (numSamples <= intervalLeft && factor == 1 && switchState == steady && onRamp == onTarget &&
        std::fabs(volumeGain) <= maxSafeVolume)
    {
        if (numSamples == 1)
            runSteadySample(left[0], right[0], onTarget);
        else
            runSteady(left, right, numSamples, onTarget);
        intervalLeft -= numSamples;
        return;
    }

    for (int start = 0; start < numSamples;)
    {
        if (intervalLeft == 0)
        {
            intervalControls = smoothKnobs(mp, target, shared);
            giveControls(current, intervalControls);
            intervalLeft = controlInterval;
        }
        const int length = std::min(intervalLeft, numSamples - start);
        if (factor == 1)
            runInterval(left + start, right + start, left + start, right + start, length, intervalControls, onTarget);
        else
            runIntervalAtQuality(left + start, right + start, length, intervalControls, onTarget);
        start += length;
        intervalLeft -= length;
    }
}

void Module::giveControls(std::int32_t e, const FxParams& params)
{
    const auto k = static_cast<std::size_t>(e);
    Fx& effect = *fx[k];
    // The same controls again change nothing in an effect whose update reads them alone.
    if (controlsGiven[k] && sameControls(lastControls[k], params) && effect.updateIsPure())
        return;
    effect.update(params);
    lastControls[k] = params;
    controlsGiven[k] = true;
}

bool Module::sameControls(const FxParams& a, const FxParams& b)
{
    return a.k1 == b.k1 && a.amount == b.amount && a.k2 == b.k2 && a.bpm == b.bpm && a.sync == b.sync &&
           a.filterMode == b.filterMode;
}

void Module::runInterval(float* left, float* right, const float* inLeft, const float* inRight, int length,
                         const FxParams& params, float onTarget)
{
    float wetL[controlInterval], wetR[controlInterval];

    // The effect runs over as many samples as it can before the module must act between two of
    // them: after the bottom of a change fade (a new effect takes over), after an output the
    // guard must look at (a reset follows), every sample while the volume could overflow.
    for (int i = 0; i < length;)
    {
        int runEnd = length;
        if (switchState == fadingOut)
            runEnd = i + samplesToFadeBottom(length - i);
        if (!(std::fabs(volumeGain) <= maxSafeVolume))
            runEnd = i + 1;
        // An oversampled run does every sample; the samples from the first the guard must see on
        // are finished one by one.
        int done = runEnd, settled = runEnd;
        if (OversampledFx* high = oversampledNow())
            settled = i + path.process(*high, inLeft + i, inRight + i, wetL + i, wetR + i, runEnd - i);
        else
        {
            done = i + fx[static_cast<std::size_t>(current)]->processBlock(left + i, right + i, wetL + i, wetR + i,
                                                                           runEnd - i);
            if (!Fx::withinGuard(wetL[done - 1], wetR[done - 1]))
                settled = done - 1;
            else
                settled = done;
        }
        if (!(std::fabs(volumeGain) <= maxSafeVolume))
            settled = done - 1;
        i = finishStretch(left, right, wetL, wetR, i, settled, done, params, onTarget);
    }
}

void Module::runSteady(float* left, float* right, int numSamples, float onTarget)
{
    float wetL[controlInterval], wetR[controlInterval];
    const int done = fx[static_cast<std::size_t>(current)]->processBlock(left, right, wetL, wetR, numSamples);
    if (done == numSamples && (done == 0 || Fx::withinGuard(wetL[done - 1], wetR[done - 1])))
    {
        crossfade(left, right, wetL, wetR, numSamples, volumeGain, onRamp);
        return;
    }
    // An output the guard must see: finished as the interval's loop finishes it, then the rest
    // of the samples through that loop.
    const int settled = Fx::withinGuard(wetL[done - 1], wetR[done - 1]) ? done : done - 1;
    finishStretch(left, right, wetL, wetR, 0, settled, done, intervalControls, onTarget);
    if (done < numSamples)
        runInterval(left + done, right + done, left + done, right + done, numSamples - done, intervalControls,
                    onTarget);
}

void Module::runSteadySample(float& left, float& right, float onTarget)
{
    // The block call of one sample is the effect's process and a look at its output.
    float wetL = left, wetR = right;
    fx[static_cast<std::size_t>(current)]->process(wetL, wetR);
    if (Fx::withinGuard(wetL, wetR))
    {
        left = left + (wetL * volumeGain - left) * onRamp;
        right = right + (wetR * volumeGain - right) * onRamp;
    }
    else
        finishSample(left, right, wetL, wetR, intervalControls, onTarget);
}

int Module::finishStretch(float* left, float* right, const float* wetL, const float* wetR, int i, int settled, int done,
                          const FxParams& params, float onTarget)
{
    if (switchState == steady && onRamp == onTarget)
    {
        // Nothing moves: a fixed gain and a fixed crossfade, and no output the guard must see.
        crossfade(left + i, right + i, wetL + i, wetR + i, settled - i, volumeGain, onRamp);
        i = settled;
    }
    for (; i < done; ++i)
        finishSample(left[i], right[i], wetL[i], wetR[i], params, onTarget);
    return done;
}

void Module::runIntervalAtQuality(float* left, float* right, int length, const FxParams& params, float onTarget)
{
    // The oversampled effect is late by the latency itself: it takes the input as it comes, while
    // the dry signal and the effects at the host rate take it delayed.
    float inL[controlInterval], inR[controlInterval];
    std::copy(left, left + length, inL);
    std::copy(right, right + length, inR);
    path.delay(left, right, length);
    runInterval(left, right, inL, inR, length, params, onTarget);
}

void Module::crossfade(float* __restrict left, float* __restrict right, const float* __restrict wetL,
                       const float* __restrict wetR, int length, float gain, float on)
{
    if (length == 1)
    {
        // A block of one sample, without the vector loop's checks.
        left[0] = left[0] + (wetL[0] * gain - left[0]) * on;
        right[0] = right[0] + (wetR[0] * gain - right[0]) * on;
        return;
    }
    for (int j = 0; j < length; ++j)
    {
        left[j] = left[j] + (wetL[j] * gain - left[j]) * on;
        right[j] = right[j] + (wetR[j] * gain - right[j]) * on;
    }
}

int Module::samplesToFadeBottom(int limit) const
{
    float fade = switchFade;
    for (int k = 1; k < limit; ++k)
    {
        fade -= fadeStep;
        if (fade <= 0.0f)
            return k;
    }
    return limit;
}

void Module::finishSample(float& left, float& right, float wetL, float wetR, const FxParams& params, float onTarget)
{
    const float dryL = left, dryR = right;
    if (switchState != steady)
    {
        stepSwitch(params);
        wetL *= switchFade;
        wetR *= switchFade;
    }

    onRamp += (onTarget - onRamp) * onRampRate;
    if (std::fabs(onRamp - onTarget) < onRampSnap)
        onRamp = onTarget;

    wetL *= volumeGain;
    wetR *= volumeGain;

    // A non-finite sample: silence it, clear every effect and start again from the targets.
    if (!std::isfinite(wetL) || !std::isfinite(wetR))
    {
        wetL = 0.0f;
        wetR = 0.0f;
        resetAll();
        snapPending = true;
    }

    left = dryL + (wetL - dryL) * onRamp;
    right = dryR + (wetR - dryR) * onRamp;
}

void Module::select(std::int32_t selected, const ModuleParams& mp, float volumeTarget, float onTarget)
{
    // The snap takes the targets unsmoothed and the selection at full level: an effect
    // change that was running when the module was prepared or guarded ends here too.
    if (snapPending)
    {
        k1Smoothed = mp.k1;
        amountSmoothed = mp.amount;
        k2Smoothed = mp.k2;
        volumeGain = volumeTarget;
        leave(current, selected);
        pending = selected;
        switchState = steady;
        switchFade = 1.0f;
        onRamp = onTarget;
        snapPending = false;
        intervalLeft = 0; // the snapped controls take effect at once
    }
    else if (selected != current && switchState == steady)
    {
        pending = selected;
        switchState = fadingOut;
        switchFade = 1.0f;
    }
}

FxParams Module::smoothKnobs(const ModuleParams& mp, float volumeTarget, const FxParams& shared)
{
    k1Smoothed += smoothCoef * (mp.k1 - k1Smoothed);
    amountSmoothed += smoothCoef * (mp.amount - amountSmoothed);
    k2Smoothed += smoothCoef * (mp.k2 - k2Smoothed);
    volumeGain += smoothCoef * (volumeTarget - volumeGain);

    FxParams params = shared;
    params.k1 = k1Smoothed;
    params.amount = amountSmoothed;
    params.k2 = k2Smoothed;
    return params;
}

void Module::stepSwitch(const FxParams& params)
{
    if (switchState == fadingOut)
    {
        switchFade -= fadeStep;
        if (switchFade <= 0.0f)
        {
            switchFade = 0.0f;
            owesReset[static_cast<std::size_t>(pending)] = true; // the new effect starts from silence
            leave(current, pending);
            if (oversampledNow() != nullptr)
                path.resetFilters();
            giveControls(current, params);
            switchState = fadingIn;
        }
    }
    else
    {
        switchFade += fadeStep;
        if (switchFade >= 1.0f)
        {
            switchFade = 1.0f;
            switchState = steady;
        }
    }
}

} // namespace ortl

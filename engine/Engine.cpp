/*
 * Turns a block of stereo input into output in place, ramping calibration, mix and output gain
 * from where the previous block left them. process settles the quality stage and the ramps first,
 * then gives the same calibration ramp to the input and to the clipper stage so that it cancels,
 * while a dry copy carries the untouched input past the modules to the mix. Costly values are
 * cached beside the input they were computed from. Changes of quality and of order are state
 * machines that outlast a block: each fades to silence, switches there and fades back. prepare
 * comes first, as it sizes the buffers and resets these states.
 */
#include "engine/Engine.h"

#include "engine/FlushDenormals.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

Engine::Engine()
{
    // The position in this vector is the module's index, which running and p.modules also use; a
    // change of order never moves the modules themselves.
    modules.reserve(numModules);
    for (int m = 0; m < numModules; ++m)
        modules.push_back(std::make_unique<Module>(m));
}

void Engine::prepare(float newSampleRate, int maxBlockSize)
{
    sampleRate = newSampleRate;
    for (auto& module : modules)
        module->prepare(sampleRate);
    looper.prepare(sampleRate);
    const auto size = static_cast<std::size_t>(std::max(maxBlockSize, 1));
    dryL.assign(size, 0.0f);
    dryR.assign(size, 0.0f);
    // Negative means that no block has run yet: followQuality then switches without a fade and
    // smoothGains starts on its targets.
    mixSmoothed = -1.0f;
    outSmoothed = -1.0f;
    calSmoothed = -1.0f;
    // No block has size 0, so this makes blockShare compute its share again for the new sample
    // rate.
    shareSamples = 0;
    resting.valid = false;
    quality = Quality::standard;
    qualityStage = QualityFade::steady;
    qualityGain = 1.0f;
    qualityStep = 1.0f / (sampleRate * 0.01f);
    dryDelay = 0;
    // Comes after the modules' prepare, because latencyAt adds up what they answer at the prepared
    // rate.
    dryLine.prepare(latencyAt(Quality::fourTimes));
    orderKnown = false;
    orderSettled = false;
    orderChange = {};
    // 576 samples at 48 kHz, 529 at 44.1 kHz. At least 1, because fadeForOrder divides by it.
    orderChange.length = std::max(1, static_cast<int>(std::lround(0.012f * sampleRate)));
}

int Engine::latencyAt(Quality q) const
{
    int total = 0;
    // The sum takes in all the modules, whatever their order and whether or not they are switched
    // on.
    for (const auto& module : modules)
        total += module->latencyAt(qualityFactor(q));
    return total;
}

void Engine::process(float* left, float* right, int numSamples, const EngineParams& p)
{
    if (numSamples < 1)
        return;
    const FlushDenormals flush;
    // Must run before smoothGains, which makes mixSmoothed non-negative; the other way round, the
    // first block after prepare would fade instead of switching at once.
    followQuality(p.quality);
    const Gains gains = smoothGains(p, numSamples);
    // The one-sample path has no dry delay, no quality fade and no moving ramp, so each of these
    // must be at rest before it may be taken.
    if (numSamples == 1 && dryDelay == 0 && qualityStage == QualityFade::steady && gains.calibration.steady() &&
        gains.mix.steady() && gains.output.steady())
    {
        processFrame(*left, *right, p, gains);
        return;
    }
    takeInput(left, right, numSamples, gains.calibration);
    // One of the two looper calls runs per block. Here it works on the calibrated signal, after
    // the effects on the signal with the calibration removed. Both places are on the wet side of
    // the mix, so at mix 0 nothing the looper writes is heard.
    if (p.capturePre)
        looper.process(left, right, numSamples, p.captureLevel);
    runModules(left, right, numSamples, p);
    clipAndUncalibrate(left, right, numSamples, gains.calibration);
    if (!p.capturePre)
        looper.process(left, right, numSamples, p.captureLevel);
    mixAndOutput(left, right, numSamples, gains.mix, gains.output);
    // Applied last, so that wet and dry are both silent when the latency moves.
    if (qualityStage != QualityFade::steady)
        fadeForQuality(left, right, numSamples);
}

void Engine::processFrame(float& left, float& right, const EngineParams& p, const Gains& gains)
{
    // The block path's steps on one sample, held in registers: the same products in the same
    // order, without the loops' set-up.
    const float dryLeft = left, dryRight = right;
    const float g = gains.calibration.at(0.0f);
    left *= g;
    right *= g;
    if (p.capturePre)
        looper.process(&left, &right, 1, p.captureLevel);
    runModules(&left, &right, 1, p);
    const float inv = inverseOfCalibration(g);
    // Below the knee softClip returns its input, so this branch gives the same result without the
    // calls. A NaN fails the comparison and takes the other branch.
    if (std::fabs(left) < clipKnee && std::fabs(right) < clipKnee)
    {
        left *= inv;
        right *= inv;
    }
    else
    {
        left = softClip(left) * inv;
        right = softClip(right) * inv;
    }
    if (!p.capturePre)
        looper.process(&left, &right, 1, p.captureLevel);
    restingMix(gains.mix.at(0.0f));
    const float out = gains.output.at(0.0f);
    left = (left * mixWet + dryLeft * mixDry) * out;
    right = (right * mixWet + dryRight * mixDry) * out;
}

float Engine::inverseOfCalibration(float g)
{
    // The negated equality also recomputes for a NaN. The initial -1 matches no calibration gain,
    // as those are powers of ten and so positive.
    if (!(g == inverseOf))
    {
        inverseOf = g;
        inverse = 1.0f / g;
    }
    return inverse;
}

void Engine::restingMix(float m)
{
    if (!(m == mixAngleOf))
    {
        mixAngleOf = m;
        // A quarter turn at mix 1. Mix 0.5 gives sine and cosine of about 0.707 each, whose
        // squares add up to 1, so uncorrelated wet and dry keep their power.
        const float theta = m * 1.5707964f;
        mixWet = std::sin(theta);
        mixDry = std::cos(theta);
    }
}

// Moves the stage at most once per block, at its start. With blocks of 512 at 48 kHz the fade-out
// takes 480 samples, the last 32 are silent and the switch comes with the next block. A request
// made during the fade-in waits until the stage is steady again.
void Engine::followQuality(Quality wanted)
{
    if (mixSmoothed < 0.0f)
    {
        if (wanted != quality)
            applyQuality(wanted);
        qualityStage = QualityFade::steady;
        qualityGain = 1.0f;
    }
    else if (qualityStage == QualityFade::steady && wanted != quality)
        qualityStage = QualityFade::fadingOut;
    else if (qualityStage == QualityFade::fadingOut && qualityGain <= 0.0f)
    {
        // The request may have gone back to the running quality during the fade-out; then nothing
        // is switched, but the hold and the fade-in still follow.
        if (wanted != quality)
            applyQuality(wanted);
        qualityStage = QualityFade::fadingIn;
        qualityHold = dryDelay;
    }
}

void Engine::applyQuality(Quality q)
{
    quality = q;
    dryDelay = 0;
    for (auto& module : modules)
    {
        module->setOversampling(qualityFactor(q));
        // Read after setOversampling, so that the sum belongs to the new factor. The dry line gets
        // the same total, which keeps wet and dry aligned.
        dryDelay += module->latency();
    }
    dryLine.setDelay(dryDelay);
}

void Engine::fadeForQuality(float* left, float* right, int numSamples)
{
    const float step = qualityStage == QualityFade::fadingOut ? -qualityStep : qualityStep;
    for (int i = 0; i < numSamples; ++i)
    {
        if (qualityHold > 0)
            --qualityHold;
        else
            qualityGain = std::clamp(qualityGain + step, 0.0f, 1.0f);
        // The gain is applied during the hold too, where it is still 0 from the fade-out.
        left[i] *= qualityGain;
        right[i] *= qualityGain;
    }
    if (qualityStage == QualityFade::fadingIn && qualityGain >= 1.0f)
        qualityStage = QualityFade::steady;
}

void Engine::takeInput(float* left, float* right, int numSamples, Ramp calibration)
{
    // Only a block longer than announced in prepare grows the dry copies.
    const auto count = static_cast<std::size_t>(numSamples);
    // The two copies are always sized together, so checking one is enough. Growing them may
    // allocate memory in the middle of processing.
    if (count > dryL.size())
    {
        dryL.resize(count);
        dryR.resize(count);
    }
    if (dryDelay == 0 && calibration.steady())
    {
        // The copy and the gain in one pass.
        float* __restrict inL = left;
        float* __restrict inR = right;
        float* __restrict copyL = dryL.data();
        float* __restrict copyR = dryR.data();
        const float g = calibration.at(0.0f);
        for (int i = 0; i < numSamples; ++i)
        {
            // The copy comes before the gain: the dry signal must stay uncalibrated, since nothing
            // removes the calibration from it later.
            copyL[i] = inL[i];
            copyR[i] = inR[i];
            inL[i] *= g;
            inR[i] *= g;
        }
        return;
    }
    // Copies before calibrate overwrites the block, for the same reason as above.
    keepDry(left, right, numSamples);
    calibrate(left, right, numSamples, calibration);
}

void Engine::keepDry(const float* left, const float* right, int numSamples)
{
    std::copy(left, left + numSamples, dryL.begin());
    std::copy(right, right + numSamples, dryR.begin());
    // Late by as much as the modules, so the mix stays in phase.
    dryLine.process(dryL.data(), dryR.data(), numSamples);
}

Engine::Gains Engine::smoothGains(const EngineParams& p, int numSamples)
{
    // The same controls and block size as a block that moved no gain give the same ramps again.
    if (resting.valid && p.calibration == resting.calibration && p.mix == resting.mix &&
        p.outputDb == resting.outputDb && numSamples == shareSamples)
        return resting.gains;

    // The first block after prepare starts on its targets, and so does a block after a
    // smoothed gain that is not finite.
    const bool fresh = !(mixSmoothed >= 0.0f) || !std::isfinite(outSmoothed) || !std::isfinite(calSmoothed);

    // A non-finite control keeps the value reached so far (unity, the default mix, after prepare).
    const float calTarget = calibrationGain(std::clamp(p.calibration, 0, 3));
    // The fallback for a non-finite mix depends on fresh, because after prepare mixSmoothed is -1
    // and no usable value.
    const float mixTarget = std::isfinite(p.mix) ? std::clamp(p.mix, 0.0f, 1.0f) : (fresh ? 1.0f : mixSmoothed);
    const float outTarget =
        std::isfinite(p.outputDb) ? outputGain(std::clamp(p.outputDb, -200.0f, 40.0f)) : (fresh ? 1.0f : outSmoothed);
    const float a = blockShare(numSamples);
    const auto ramp = [fresh, a](float& smoothed, float target)
    {
        // A fresh block starts on its target and so has a steady ramp. Otherwise a block covers
        // the share a of the remaining distance: from 0 to 1 with a = 1/3 it ends at 0.333, the
        // next at 0.556. Each call advances the smoothed member, so a gain is ramped once per
        // block.
        const float start = fresh ? target : smoothed;
        smoothed = start + (target - start) * a;
        return Ramp { start, smoothed };
    };
    const Ramp calibration = ramp(calSmoothed, calTarget);
    const Ramp mix = ramp(mixSmoothed, mixTarget);
    const Ramp output = ramp(outSmoothed, outTarget);
    // A block that moved nothing would move nothing again with the same input, so its ramps can be
    // returned as they are. The raw controls are stored, not the clamped ones; a NaN equals
    // nothing and so never takes that shortcut.
    resting = { !fresh && calibration.steady() && mix.steady() && output.steady(),
                p.calibration,
                p.mix,
                p.outputDb,
                { calibration, mix, output } };
    return resting.gains;
}

float Engine::blockShare(int numSamples)
{
    if (numSamples != shareSamples)
    {
        shareSamples = numSamples;
        // At 48 kHz the smoothing spans 1440 samples: a block of 480 moves a third of the way, one
        // of 1440 or more the whole way. The cap keeps a long block from overshooting.
        share = std::min(static_cast<float>(numSamples) / (sampleRate * 0.03f), 1.0f);
    }
    return share;
}

float Engine::calibrationGain(int level)
{
    if (level != gainLevel)
    {
        gainLevel = level;
        // Decibels to a linear factor: 3 dB gives about 1.413, -9 dB about 0.355.
        levelGain = std::pow(10.0f, calDb[static_cast<std::size_t>(level)] * 0.05f);
    }
    return levelGain;
}

float Engine::outputGain(float db)
{
    if (!(db == gainDb))
    {
        gainDb = db;
        dbGain = std::pow(10.0f, db * 0.05f);
    }
    return dbGain;
}

void Engine::calibrate(float* __restrict left, float* __restrict right, int numSamples, Ramp calibration)
{
    if (calibration.steady())
    {
        const float g = calibration.at(0.0f);
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] *= g;
            right[i] *= g;
        }
        return;
    }
    const float invN = 1.0f / static_cast<float>(numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // t runs from 0 to just below 1: with 4 samples it is 0, 0.25, 0.5 and 0.75. The end value
        // is left to the next block's first sample, so no step is repeated at the boundary.
        const float g = calibration.at(static_cast<float>(i) * invN);
        left[i] *= g;
        right[i] *= g;
    }
}

FxParams Engine::sharedParams(const EngineParams& p)
{
    FxParams shared;
    shared.bpm = p.bpm;
    shared.sync = p.sync;
    shared.filterMode = p.filterMode;
    return shared;
}

void Engine::runModules(float* left, float* right, int numSamples, const EngineParams& p)
{
    // The order asked for as the last block that ran it unchanged: the same order again.
    std::int32_t moved = 0;
    // Exclusive or leaves a bit set wherever two entries differ, and the bits are gathered without
    // a branch. The comparison uses the order as asked, before clamping, as runOrders stored it.
    for (std::size_t s = 0; s < settledOrder.size(); ++s)
        moved |= p.order[s] ^ settledOrder[s];
    if (orderSettled && moved == 0)
        runChain(left, right, numSamples, p, sharedParams(p));
    else
        runOrders(left, right, numSamples, p);
}

void Engine::runOrders(float* left, float* right, int numSamples, const EngineParams& p)
{
    const FxParams shared = sharedParams(p);
    orderSettled = false;
    Order wanted;
    // The entries become indices into modules and p.modules, so each is brought into 0..3; a 7
    // becomes 3.
    for (int s = 0; s < numModules; ++s)
        wanted[static_cast<std::size_t>(s)] = std::clamp(p.order[static_cast<std::size_t>(s)], 0, numModules - 1);
    if (!orderKnown)
    {
        running = wanted;
        orderKnown = true;
    }

    // Splits the block where a phase ends. With a length of 576 and blocks of 512, the first block
    // falls; the second falls for 64 samples and rises for 448; the third rises for 128 and runs
    // its last 384 through runChain.
    for (int done = 0; done < numSamples;)
    {
        if (orderChange.phase == OrderChange::steady)
        {
            if (wanted == running)
            {
                orderSettled = true;
                settledOrder = p.order;
                runChain(left + done, right + done, numSamples - done, p, shared);
                return;
            }
            orderChange.phase = OrderChange::falling;
            orderChange.pos = 0;
        }
        // Up to the end of the fall or the rise; the new order starts on the sample after the silence.
        // Each module's input falls and rises too, so that no module, nor what its delay lines
        // hold, hears its input switch from one neighbour to another.
        const int count = std::min(numSamples - done, orderChange.length - orderChange.pos);
        for (const std::int32_t m : running)
        {
            fadeForOrder(left + done, right + done, count);
            modules[static_cast<std::size_t>(m)]->process(left + done, right + done, count,
                                                          p.modules[static_cast<std::size_t>(m)], shared);
        }
        fadeForOrder(left + done, right + done, count);
        // Advances only after all the fades of this stretch, because every fadeForOrder call above
        // must start from the same position to apply the same gains.
        orderChange.pos += count;
        done += count;
        if (orderChange.pos == orderChange.length)
        {
            const bool falling = orderChange.phase == OrderChange::falling;
            // Takes the order this block asks for, which may be newer than the one that began the
            // fall. An order that changes during the rise waits for the steady phase and then
            // starts a fall of its own.
            if (falling)
                running = wanted;
            orderChange.phase = falling ? OrderChange::rising : OrderChange::steady;
            orderChange.pos = 0;
        }
    }
}

void Engine::runChain(float* left, float* right, int numSamples, const EngineParams& p, const FxParams& shared)
{
    for (const std::int32_t m : running)
        modules[static_cast<std::size_t>(m)]->process(left, right, numSamples, p.modules[static_cast<std::size_t>(m)],
                                                      shared);
}

void Engine::fadeForOrder(float* left, float* right, int numSamples) const
{
    // Linear, reaching silence on the fall's last sample and full level on the rise's.
    const float step = 1.0f / static_cast<float>(orderChange.length);
    const bool falling = orderChange.phase == OrderChange::falling;
    for (int i = 0; i < numSamples; ++i)
    {
        // Counts from 1, so with a length of 576 the fall goes from 575/576 to 0 and the rise from
        // 1/576 to full level.
        const int k = orderChange.pos + i + 1;
        const float g = static_cast<float>(falling ? orderChange.length - k : k) * step;
        left[i] *= g;
        right[i] *= g;
    }
}

void Engine::clipAndUncalibrate(float* __restrict left, float* __restrict right, int numSamples, Ramp calibration)
{
    if (calibration.steady())
    {
        // One gain to remove: its reciprocal once, kept from block to block, and below the
        // clipper's knee a plain product.
        const float inv = inverseOfCalibration(calibration.at(0.0f));
        // One sample at or above the knee sends the whole block through softClip, which still
        // returns the quieter samples unchanged. At 3 dB of calibration an input of 1.0 reaching
        // here as 1.413 is bent to about 1.408 and leaves as about 0.997.
        if (belowKnee(left, right, numSamples))
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] *= inv;
                right[i] *= inv;
            }
        else
            for (int i = 0; i < numSamples; ++i)
            {
                left[i] = softClip(left[i]) * inv;
                right[i] = softClip(right[i]) * inv;
            }
        return;
    }
    const float invN = 1.0f / static_cast<float>(numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // Uses the same ramp at the same t as calibrate did, so each sample loses exactly the gain
        // it was given.
        const float inv = 1.0f / calibration.at(static_cast<float>(i) * invN);
        left[i] = softClip(left[i]) * inv;
        right[i] = softClip(right[i]) * inv;
    }
}

bool Engine::belowKnee(const float* __restrict left, const float* __restrict right, int numSamples)
{
    int over = 0;
    // Written as "not below" so that a NaN counts as over the knee. There is no early exit: the
    // loop body stays free of branches.
    for (int i = 0; i < numSamples; ++i)
        over |=
            static_cast<int>(!(std::fabs(left[i]) < clipKnee)) | static_cast<int>(!(std::fabs(right[i]) < clipKnee));
    return over == 0;
}

void Engine::mixAndOutput(float* __restrict left, float* __restrict right, int numSamples, Ramp mix, Ramp output)
{
    const float* __restrict inL = dryL.data();
    const float* __restrict inR = dryR.data();
    if (mix.steady() && output.steady())
    {
        // The mix at rest: its sine and cosine once, kept from block to block.
        restingMix(mix.at(0.0f));
        // Local copies, so that the loop need not read the members again after each store to the
        // buffers.
        const float wet = mixWet, dry = mixDry, out = output.at(0.0f);
        for (int i = 0; i < numSamples; ++i)
        {
            left[i] = (left[i] * wet + inL[i] * dry) * out;
            right[i] = (right[i] * wet + inR[i] * dry) * out;
        }
        return;
    }
    const float invN = 1.0f / static_cast<float>(numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        // The angle is ramped, not the sine and cosine, so the pair keeps equal power at every
        // sample of the move.
        const float t = static_cast<float>(i) * invN;
        const float theta = mix.at(t) * 1.5707964f;
        const float wet = std::sin(theta), dry = std::cos(theta);
        left[i] = (left[i] * wet + inL[i] * dry) * output.at(t);
        right[i] = (right[i] * wet + inR[i] * dry) * output.at(t);
    }
}

} // namespace ortl

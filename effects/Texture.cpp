/*
 * Shapes a stereo signal in three ways: a tilt or swept filter, a stereo-linked 8:1 compressor
 * that runs into tanh saturation, and a radio and telephone breakup with stutters. In each effect
 * update turns the amount into coefficients and gains, and the process methods apply them while
 * moving envelopes, lines and counters. The filter designs use the rate stored by prepare, so an
 * update has to follow it. Left and right share one compressor envelope, one noise and one stutter
 * position, so both are treated alike at each sample.
 */
#include "effects/Texture.h"

#include <algorithm>
#include <cmath>

namespace ortl
{

namespace
{
float clamp01(float v)
{
    return std::min(std::max(v, 0.0f), 1.0f);
}
} // namespace

// ---------------------------------------------------------------- FilterFx

void FilterFx::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    reset();
}

void FilterFx::reset()
{
    lowShelf.reset();
    highShelf.reset();
    svf.reset();
}

void FilterFx::update(const FxParams& params)
{
    mode = params.filterMode;
    const float fs = sampleRate;
    if (mode == 1)
    {
        // Amount 0.5 gives a tilt of 0, and the two ends give -13 and +13. svf keeps its old
        // design here because processChannel does not read it in this mode.
        designTilt(lowShelf, highShelf, (params.amount - 0.5f) * 26.0f, 900.0f, fs);
        return;
    }
    // Low-pass 60 Hz..19.8 kHz, high-pass 20 Hz..4 kHz, both with Q 0.95.
    const float hz = mode == 0 ? 60.0f * std::pow(330.0f, params.amount) : 20.0f * std::pow(200.0f, params.amount);
    // The second argument is 1/Q, 1/0.95 = 1.0526316. The cutoff moves exponentially: amount 0.5
    // puts the low-pass near 1090 Hz and the high-pass near 283 Hz.
    svf.design(hz, 1.0526316f, fs);
}

inline float FilterFx::processChannel(float x, int channel)
{
    if (mode == 1)
        return highShelf.process(lowShelf.process(x, channel), channel);
    // lp and hp belong to the latest call, so they are read before the other channel goes through
    // the same svf.
    svf.process(x, channel);
    return mode == 0 ? svf.lp : svf.hp;
}

void FilterFx::process(float& left, float& right)
{
    left = processChannel(left, 0);
    right = processChannel(right, 1);
}

// ---------------------------------------------------------------- SquashFx

void SquashFx::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    attackCoef = timeCoef(2.0f, sampleRate);
    releaseCoef = timeCoef(110.0f, sampleRate);
    reset();
}

void SquashFx::reset()
{
    env = 0.0f;
}

void SquashFx::update(const FxParams& params)
{
    const float amount = params.amount;
    // From amount 0 to 1 the threshold falls from -6 to -38 dB while the makeup rises from 0 to 9
    // dB.
    threshold = dbToGain(-32.0f * amount - 6.0f);
    makeup = dbToGain(9.0f * amount);
    // Amount 0.85 gives drive 0.5 and slope 4.
    drive = amount > 0.7f ? (amount - 0.7f) / 0.3f : 0.0f;
    satK = 6.0f * drive + 1.0f;
    satTanhK = std::tanh(satK);
    // Each saturator is normalised by its own tanh, so that an input of 1 comes out at 0.9 on both
    // paths.
    satTanhKFast = math::tanhFast(satK);
}

inline float SquashFx::processChannel(float x, float gain) const
{
    const float y = makeup * gain * x;
    return drive > 0.0f ? 0.9f * std::tanh(satK * y) / satTanhK : y;
}

inline float SquashFx::compressorGain(float left, float right, float attack, float release)
{
    // The louder channel drives one gain for both, which keeps the stereo balance. The exponent is
    // 1/8 - 1 = -0.875: a peak 8 dB over the threshold is turned down by 7 dB and leaves 1 dB
    // over.
    const float peak = std::max(std::fabs(left), std::fabs(right));
    riseFall(env, peak, attack, release);
    // 8:1 above the threshold
    return env > threshold ? std::pow(env / threshold, -0.875f) : 1.0f;
}

void SquashFx::process(float& left, float& right)
{
    const float gain = compressorGain(left, right, attackCoef, releaseCoef);
    left = processChannel(left, gain);
    right = processChannel(right, gain);
}

void SquashFx::processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                  Oversampler& os)
{
    // The envelope and the gain at the higher rate too: at the host rate the gain's ripple,
    // multiplied into the signal, folds back.
    const int factor = os.factor();
    if (factor != highFactor)
    {
        highFactor = factor;
        highAttack = timeCoef(2.0f, sampleRate * static_cast<float>(factor));
        highRelease = timeCoef(110.0f, sampleRate * static_cast<float>(factor));
    }
    // Four spare samples let the vector loops run past count to a whole group of four. n must not
    // exceed maxBlock.
    float high[2][Oversampler::maxBlock * Oversampler::maxFactor + 4];
    os.up(inLeft, high[0], n, 0);
    os.up(inRight, high[1], n, 1);
    const int count = n * factor;
    float level[Oversampler::maxBlock * Oversampler::maxFactor + 4];
    // Each envelope value depends on the one before, so this pass stays scalar and stores the
    // levels for the vector pass below.
    for (int j = 0; j < count; ++j)
    {
        riseFall(env, std::max(std::fabs(high[0][j]), std::fabs(high[1][j])), highAttack, highRelease);
        level[j] = env;
    }
    for (int j = count; j < count + 4; ++j)
        level[j] = high[0][j] = high[1][j] = 0.0f;
    // 8:1 above the threshold
    const float thr = threshold, gainUp = makeup;
    for (int j = 0; j < count; j += 4)
    {
        const math::Vec4 e = math::load4(level + j);
        // The choice is made per lane: lanes at or below the threshold, the zeroed padding among
        // them, take a gain of 1.
        const math::Vec4 gain = gainUp * (e > thr ? math::powFast(e / thr, -0.875f) : math::Vec4 {} + 1.0f);
        math::store4(high[0] + j, gain * math::load4(high[0] + j));
        math::store4(high[1] + j, gain * math::load4(high[1] + j));
    }
    if (drive > 0.0f)
    {
        const float slope = satK, scale = 0.9f / satTanhKFast;
        for (auto& x : high)
        {
            for (int j = 0; j < count; j += 4)
                math::store4(x + j, scale * math::tanhFast(slope * math::load4(x + j)));
        }
    }
    os.down(high[0], outLeft, n, 0);
    os.down(high[1], outRight, n, 1);
}

// ---------------------------------------------------------------- InterferenceFx

namespace
{
// A stutter plays at most five passes of an 80 ms loop while the input goes on
// being written, so the line must hold 0.4 s for the loop to survive its last pass.
constexpr float stutterLineSeconds = 0.4f;
} // namespace

InterferenceFx::InterferenceFx()
{
    for (DelayLine& line : lines)
        line.prepare(stutterLineSeconds, sampleRate);
    computeGains();
}

void InterferenceFx::prepare(float newSampleRate)
{
    sampleRate = newSampleRate;
    lpCoef = onePoleCoef(3500.0f, sampleRate);
    for (DelayLine& line : lines)
        line.prepare(stutterLineSeconds, sampleRate);
    computeGains();
    reset();
}

void InterferenceFx::reset()
{
    band.reset();
    noiseState = 0.0f;
    for (DelayLine& line : lines)
        line.reset();
    held[0] = held[1] = 0.0f;
    // This ends a running stutter, whose loop has just been cleared. The other loop fields can
    // stay, as startStutter sets them before they are read again.
    loopLeft = 0.0f;
}

void InterferenceFx::update(const FxParams& params)
{
    amount = params.amount;
    // The mixes overlap: radio peaks at 0.15 and is gone by 0.6, phone spans 0.2 to 0.9 with its
    // peak at 0.55, and breaks grow from 0.6. Amount 0.5 gives about 0.22, 0.86 and 0.
    radioMix = clamp01(1.0f - std::fabs(amount - 0.15f) / 0.45f);
    phoneMix = clamp01(1.0f - std::fabs(amount - 0.55f) / 0.35f);
    breakMix = clamp01((amount - 0.6f) / 0.4f);
    computeGains();

    // 0.3 Hz at one call per control interval
    bandWalk.advance(0.3f / (sampleRate / static_cast<float>(controlInterval)));
    const float fc = 1200.0f + 400.0f * bandWalk.value();
    const float q = 2.0f * phoneMix + 0.8f;
    band.design(fc, 1.0f / std::max(q, 0.05f), sampleRate);

    // Amount 0.75 gives 6 * 0.43 + 10 * 0.375 = 6.3, so a hold of 7 samples; 1 means a fresh value
    // every sample.
    holdN = static_cast<std::int32_t>(6.0f * phoneMix + 10.0f * breakMix) + 1;
}

void InterferenceFx::computeGains()
{
    const float fs = sampleRate;
    intensity = 0.25f + 0.75f * amount;
    // Chances are per sample, so dividing by the rate keeps the events per second the same at any
    // rate.
    crackleChance = (0.004f * radioMix + 0.0006f) * intensity * 48000.0f / fs;
    stutterChance = intensity * phoneMix * 1.2f / fs;
    phoneGain = phoneMix * intensity;
    radioGain = radioMix * intensity * 0.5f;
    fadeDepth = breakMix * intensity;
    fadeStep = 3.0f / fs;
}

// A few crackles a second: kept out of the per-sample path.
[[gnu::noinline]] float InterferenceFx::crackle()
{
    // Two separate statements fix the order of the draws, which a single expression would leave
    // unspecified.
    const float u1 = rng.unipolar();
    const float u2 = rng.unipolar();
    return (2.0f * u1 - 1.0f) * (0.6f * u2 + 0.3f);
}

[[gnu::noinline]] void InterferenceFx::startStutter()
{
    const float fs = sampleRate;
    loopLen = (0.06f * rng.unipolar() + 0.02f) * fs; // 20..80 ms
    // The cast leaves 0..3, so a stutter lasts 2 to 5 loop lengths.
    loopLeft = static_cast<float>(static_cast<int>(4.0f * rng.unipolar()) + 2) * loopLen;
    // Both lines are written once per sample, so the left line's position serves both channels.
    loopStart = static_cast<float>(lines[0].writeIndex) - loopLen;
    loopPos = 0.0f;
}

[[gnu::always_inline]] inline float InterferenceFx::voice(float x, int ch)
{
    lines[ch].write(x);
    // The input is written even during a stutter, so the line holds recent sound when the next one
    // starts.
    const float m = loopLeft > 0.0f ? readLinear(lines[ch], loopStart + loopPos) : x;
    band.process(m, ch);
    // process moves holdCounter after both channels, so they refresh their held values on the same
    // sample.
    if (holdCounter == 0)
        held[ch] = 2.2f * band.bp;
    const float phone = m + phoneGain * (held[ch] - m);
    return phone + radioGain * (1.6f * band.bp - phone);
}

void InterferenceFx::process(float& left, float& right)
{
    const float click = crackleChance > rng.unipolar() ? crackle() : 0.0f;
    onePole(noiseState, 0.05f * rng.bipolar() + click, lpCoef);

    // A stutter cannot restart while it plays, and no random number is drawn for it meanwhile.
    if (loopLeft <= 0.0f && stutterChance > rng.unipolar())
        startStutter();

    fadeWalk.advance(fadeStep);

    const float voiceLeft = voice(left, 0);
    const float voiceRight = voice(right, 1);

    if (loopLeft > 0.0f)
    {
        loopPos += 1.0f;
        // loopLen can be fractional, so a full pass rounds up: with 1000.5 and two passes,
        // loopLeft is 2001 and the passes last 1001 and 1000 samples.
        if (loopPos >= loopLen)
            loopPos = 0.0f;
        loopLeft -= 1.0f;
    }

    // Walk values up to about -0.13 leave the level alone and those from about 0.53 give the full
    // fadeDepth. The hiss is added after the fade, so it stays up through a drop-out.
    const float fade = breakMix > 0.0f ? 1.0f - fadeDepth * clamp01(1.5f * fadeWalk.value() + 0.2f) : 1.0f;
    const float hiss = radioMix * noiseState * intensity;
    left = voiceLeft * fade + hiss;
    right = voiceRight * fade + hiss;

    // The hold length may have shrunk below the count since the last sample.
    const std::int32_t next = holdCounter + 1;
    // Reaching holdN wraps to 0, which triggers the next refresh. If the count was 9 and holdN is
    // now 4, 10 % 4 = 2 brings it back into range.
    holdCounter = next < holdN ? next : next % std::max(holdN, static_cast<std::int32_t>(1));
}

} // namespace ortl

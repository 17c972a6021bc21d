// The whole signal path: calibration, capture looper before or after the
// effects, the four modules in the selected order, soft clipper, removal of the
// calibration, equal-power mix against the untouched input and output gain.
#pragma once

#include "engine/Capture.h"
#include "engine/Module.h"
#include "engine/Types.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <vector>

namespace ortl
{

class Engine
{
public:
    // Builds the capture and modules 0..3 with their five effects each.
    Engine();

    // Prepares modules and capture and sizes the dry copies; the next block starts from its targets.
    void prepare(float sampleRate, int maxBlockSize);

    // Processes the block in place; numSamples >= 1.
    void process(float* left, float* right, int numSamples, const EngineParams& p);

    // Host samples by which the output is late at a quality (the modules' latencies added up),
    // at the prepared rate; the dry signal of the mix is delayed by as much.
    int latencyAt(Quality quality) const;
    // The latency of the quality now running.
    int latency() const noexcept { return dryDelay; }

    // Input calibration in dB by input level: "Basso", "Medio", "Alto", "Molto alto".
    static constexpr std::array<float, 4> calDb { 9.0f, 3.0f, -3.0f, -9.0f };

    // Transparent below 1.2, bends smoothly above and never exceeds 2.0 in magnitude.
    static float softClip(float x)
    {
        const float magnitude = std::fabs(x);
        if (magnitude < clipKnee)
            return x;
        const float bent = 1.2f + 0.8f * std::tanh((magnitude - 1.2f) / 0.8f);
        return x < 0.0f ? -bent : bent;
    }
    static constexpr float clipKnee = 1.2f;

    // The looper, for the button (commands, state, progress) and the tests.
    Capture& capture() noexcept { return looper; }
    const Capture& capture() const noexcept { return looper; }
    // Module by index 0..3, not by position.
    Module& module(int m) { return *modules[static_cast<std::size_t>(m)]; }
    const Module& module(int m) const { return *modules[static_cast<std::size_t>(m)]; }

    // What the tests read: the dry copies' room, samples, and the block-smoothed
    // gains (negative while nothing has run since prepare).
    std::size_t dryCapacity() const noexcept { return std::min(dryL.size(), dryR.size()); }
    float smoothedMix() const noexcept { return mixSmoothed; }
    float smoothedOutput() const noexcept { return outSmoothed; }      // linear
    float smoothedCalibration() const noexcept { return calSmoothed; } // linear

private:
    // A gain ramped linearly across one block, from where the last block ended.
    struct Ramp
    {
        float start, end;
        float at(float t) const { return start + (end - start) * t; } // t = 0..1 across the block
        // Not moving: at(t) is at(0) for every t of the block.
        bool steady() const { return start == end; }
    };
    struct Gains
    {
        Ramp calibration, mix, output;
    };

    // The ramps go by value: held in registers, not reread after every store to the buffers.
    // The dry copies of the block, then the calibration on it.
    void takeInput(float* left, float* right, int numSamples, Ramp calibration);
    // The block into the dry copies, late by as much as the modules.
    void keepDry(const float* left, const float* right, int numSamples);
    // A change of quality fades the output out over 10 ms, switches while it is silent (the
    // latency moves), stays silent until the new latency has passed, so that the signal does
    // not start abruptly, and fades back in; the first block after prepare switches at once.
    void followQuality(Quality wanted);
    // A block of one sample while no gain moves, at the standard setting: what process does.
    void processFrame(float& left, float& right, const EngineParams& p, const Gains& gains);
    // The reciprocal of a steady calibration gain, and the equal-power pair (mixWet, mixDry) of a
    // steady mix, computed again only when they change.
    float inverseOfCalibration(float g);
    void restingMix(float m);
    void applyQuality(Quality quality);
    void fadeForQuality(float* left, float* right, int numSamples);
    // The block's ramps: 30 ms smoothing of each gain, whatever the block size.
    Gains smoothGains(const EngineParams& p, int numSamples);
    // What one block moves each gain of the way to its target, computed again only when the
    // block size changes.
    float blockShare(int numSamples);
    // The calibration gain of a level, and the output gain of a level in dB, computed again
    // only when the level changes.
    float calibrationGain(int level);
    float outputGain(float db);
    void calibrate(float* left, float* right, int numSamples, Ramp calibration);
    // The modules in the asked order. A change of order is click-free: the input and the output of
    // every module fall to silence over 12 ms, the new order takes over there and they rise again
    // over 12 ms.
    void runModules(float* left, float* right, int numSamples, const EngineParams& p);
    // The same where the order may have been asked to change, or is changing.
    void runOrders(float* left, float* right, int numSamples, const EngineParams& p);
    // What all four modules share; each module adds its own smoothed knobs.
    static FxParams sharedParams(const EngineParams& p);
    // The four modules in `running` order over part of a block.
    void runChain(float* left, float* right, int numSamples, const EngineParams& p, const FxParams& shared);
    // The gain of the fall or the rise of an order change, from where it stands, over part of a block.
    void fadeForOrder(float* left, float* right, int numSamples) const;
    // Clips in the calibrated domain, then removes exactly the gain the calibration applied.
    void clipAndUncalibrate(float* left, float* right, int numSamples, Ramp calibration);
    // Every sample of both channels inside the clipper's knee, where it passes them unchanged.
    static bool belowKnee(const float* left, const float* right, int numSamples);
    // Equal-power crossfade against the untouched input, then the output gain.
    void mixAndOutput(float* left, float* right, int numSamples, Ramp mix, Ramp output);

    using Order = std::array<std::int32_t, numModules>;
    // Where a change of order stands: at rest, in the fall to silence or in the rise after it.
    struct OrderChange
    {
        enum Phase
        {
            steady,
            falling,
            rising
        };
        Phase phase = steady;
        int pos = 0;      // samples done of the fall or the rise
        int length = 576; // samples of each, 12 ms
    };

    Capture looper;
    std::vector<std::unique_ptr<Module>> modules; // by module index
    std::vector<float> dryL, dryR;                // copy of the block's input
    float sampleRate = 48000.0f;                  // Hz
    float mixSmoothed = -1.0f;                    // block-smoothed mix; negative: not set since prepare
    float outSmoothed = -1.0f;                    // block-smoothed linear output gain
    float calSmoothed = -1.0f;                    // block-smoothed linear calibration gain
    int gainLevel = -1;                           // the calibration level levelGain belongs to
    float levelGain = 1.0f;                       // linear
    float gainDb = 0.0f;                          // the output level dbGain belongs to, dB
    float dbGain = 1.0f;                          // linear
    // The last block's controls and ramps, valid when they moved no gain (and came after one
    // that had run since prepare).
    struct Resting
    {
        bool valid = false;
        std::int32_t calibration = 0;
        float mix = 0.0f, outputDb = 0.0f;
        Gains gains {};
    } resting;
    int shareSamples = 0;                // the block size share belongs to; 0: none yet
    float share = 1.0f;                  // of the way to the targets in one block, 0..1
    float inverseOf = -1.0f;             // the calibration gain inverse belongs to
    float inverse = 1.0f;                // its reciprocal
    float mixAngleOf = -1.0f;            // the mix mixWet and mixDry belong to
    float mixWet = 1.0f, mixDry = 0.0f;  // sine and cosine of its angle
    Quality quality = Quality::standard; // the quality the modules run at
    enum class QualityFade
    {
        steady,
        fadingOut,
        fadingIn
    } qualityStage = QualityFade::steady;
    float qualityGain = 1.0f; // output gain of the quality-change fade
    int qualityHold = 0;      // samples still silent after the switch, while the new latency fills
    float qualityStep = 1.0f / (48000.0f * 0.01f);
    int dryDelay = 0;             // host samples the dry copies are delayed by: the modules' latency
    BlockDelay dryLine;           // the dry copies' delay
    Order running { 0, 1, 2, 3 }; // the order the modules run in
    bool orderKnown = false;      // false since prepare: the next block takes its order at once
    // The order as asked by a block that found it running, no change under way; valid while
    // orderSettled, which a change of order or a prepare clears.
    bool orderSettled = false;
    std::array<std::int32_t, numModules> settledOrder {};
    OrderChange orderChange;
};

} // namespace ortl

// The whole signal path: calibration, capture looper before or after the
// effects, the four modules in the selected order, soft clipper, removal of the
// calibration, equal-power mix against the untouched input and output gain.
#pragma once

#include "engine/Capture.h"
#include "engine/Module.h"
#include "engine/Types.h"

#include <array>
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

    // Input calibration in dB by input level: "Basso", "Medio", "Alto", "Molto alto".
    static constexpr std::array<float, 4> calDb { 9.0f, 3.0f, -3.0f, -9.0f };

    // Transparent below 1.2, bends smoothly above and never exceeds 2.0 in magnitude.
    static float softClip(float x);

    Capture capture;
    std::vector<std::unique_ptr<Module>> modules; // by module index
    std::vector<float> dryL, dryR;                // copy of the block's input
    float sampleRate = 48000.0f;                  // Hz
    float mixSmoothed = -1.0f;                    // block-smoothed mix; negative: not set since prepare
    float outSmoothed = -1.0f;                    // block-smoothed linear output gain
    float calSmoothed = -1.0f;                    // block-smoothed linear calibration gain
};

} // namespace ortl

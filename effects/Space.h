// Space: the DIFFUSION reverb, from a small room to an endless cloud.
// k1 (Time) sets size and decay, k2 (Drift) the modulation depth, amount the wet share.
#pragma once

#include "effects/Blocks.h"
#include "effects/Fx.h"

#include <array>

namespace ortl
{

// Pre-delay and four all-passes per channel into an eight-line Householder
// feedback delay network; even lines feed the left output, odd lines the right.
// update reads the size that process glides, so it runs at every control interval.
// processRun takes up to 32 samples stage by stage: every delay is longer than such a run, so no
// read in a run sees a write of the same run. process reads all its lines at once, four at a time.
// Both take the delays from a plan of the coming 32 samples, made at once from where the size and
// the modulation stand, so that the modulation's sines are taken many at a time even in blocks of
// one sample.
class SpaceFx : public FxRuns<SpaceFx, false>
{
public:
    SpaceFx();

    void prepare(float sampleRate) override;
    void reset() override;
    void update(const FxParams& params) override;
    void process(float& left, float& right) override;
    int processRun(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n);

    static constexpr int numLines = 8;
    static constexpr int numDiffusers = 4;

    // Buffer size in samples of network line i, fixed by prepare.
    int networkLineSize(int i) const { return fdnLines[static_cast<std::size_t>(i)].size(); }

private:
    // The delays of the coming samples: the size's glide and the modulation phase from where they
    // stand, the pre-delay and the network lines' delays (limitDelay applied). Made again after
    // update and reset, and when it runs out.
    static constexpr int planRoom = longestRun + 4; // and the four-at-a-time reads past a run's end
    struct Plan
    {
        alignas(16) float sizes[planRoom];
        alignas(16) float phases[planRoom];
        alignas(16) float preDelays[planRoom];            // samples
        alignas(16) float lineDelays[numLines][planRoom]; // samples
        int length = 0;                                   // samples planned
        int used = 0;                                     // of them already run
    };
    void makePlan();

    float sampleRate = 48000.0f;
    float rateScale = 1.0f; // sampleRate / 48 kHz, the lengths' scale
    std::array<DelayLine, numLines> fdnLines;
    std::array<float, numLines> baseLen {}; // samples at 48 kHz
    std::array<float, numLines> curLen {};  // samples at the current size
    std::array<float, numLines> fdnGain {}; // per-pass decay gains
    float dampCoef = 0.0f;                  // pole shared by lines 0..3
    std::array<float, 4> dampState {};
    std::array<DelayLine, 2> preDelay;                               // 0.06 s per channel
    std::array<std::array<DelayLine, numDiffusers>, 2> diffusers;    // 0.02 s each
    std::array<std::array<float, numDiffusers>, 2> diffuserDelay {}; // samples, fixed by prepare
    float sizeTarget = 1.0f;                                         // size factor, 0.35..2.45
    float size = 1.0f;                                               // glides to sizeTarget per sample
    float modPhase = 0.0f;                                           // 0.23 Hz line modulation, cycles
    float modStep = 0.23f / 48000.0f;                                // cycles per sample
    float mix = 0.5f;                                                // 0..1 wet share
    float drift = 0.0f;                                              // 0..1
    float networkK1 = -1.0f;   // time knob the lengths and gains were computed for
    float networkSize = -1.0f; // size they were computed at
    Plan plan;
};

} // namespace ortl

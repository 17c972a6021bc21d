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
// read in a run sees a write of the same run. Both take the delays from a plan of the coming 32
// samples, made at once from where the size and the modulation stand, so that the modulation's
// sines are taken many at a time even in blocks of one sample.
// The network hears the input only through the pre-delay, longer than a plan: so process, at a new
// plan, runs the network over all of it at once, as a run would, and then plays it sample by
// sample, writing the pre-delay and mixing each sample's wet output. Anything that changes or
// reads the network meanwhile (update, reset, a run) first takes it back to the samples played.
// Where the delays are too short for that, process reads all its lines at once, four at a time.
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
    // The next count samples (at most longestRun), from where the size and the modulation stand.
    void makePlan(int count);

    // Network lines by number: the eight of the network, then each channel's four all-passes.
    static constexpr int numNetworkLines = numLines + 2 * numDiffusers;
    DelayLine& networkLine(int j)
    {
        return j < numLines ? fdnLines[static_cast<std::size_t>(j)]
                            : diffusers[static_cast<std::size_t>((j - numLines) / numDiffusers)]
                                       [static_cast<std::size_t>((j - numLines) % numDiffusers)];
    }

    // What a run of n samples from the plan's next one reads from the network, before its writes.
    struct NetworkRun
    {
        alignas(16) float x[numLines][longestRun];                  // each network line's read
        alignas(16) float diffused[2][longestRun];                  // each channel after its all-passes
        alignas(16) float stageWrites[2][numDiffusers][longestRun]; // what each all-pass line takes
    };
    // True when n samples from the plan's next one may run at once: no read among them sees one
    // of their writes.
    bool runnable(int n) const;
    void readNetwork(NetworkRun& run, int n);
    // The network's writes of the first `keep` samples of a run read with readNetwork (its x taken
    // by the mixing); dampAfter, when given, takes each damped line's state after each sample.
    void writeNetwork(NetworkRun& run, int lanes, int keep, float (*dampAfter)[longestRun]);

    // The network gone ahead over the rest of the plan, while process plays it.
    struct Ahead
    {
        bool active = false;
        int from = 0;                              // the plan's sample it went ahead from
        int length = 0;                            // samples it went ahead by
        alignas(16) float wet[2][longestRun];      // each sample's wet output
        float dampAfter[4][longestRun];            // each damped line's state after each sample
        std::array<float, 4> dampBefore {};        // and before the first
        std::array<int, numNetworkLines> index {}; // each line's write index before
        std::array<bool, numNetworkLines> fresh {};
        float overwritten[numNetworkLines][longestRun]; // the places the writes ahead took, before
    };
    // At a new plan: the network over all of it, unless its delays are too short; returns whether.
    bool goAhead();
    // The next sample of a plan the network went ahead over.
    void playAhead(float& left, float& right);
    // Takes the network back to the samples played, all as they left it, and ends the going ahead.
    void dropAhead();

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
    Ahead ahead;
    // The last plan was played sample by sample: going ahead pays in a run of such plans (small
    // blocks), not for a lone sample after runs (the last of an effect-change fade, for one).
    bool playingBySample = false;
};

} // namespace ortl

// The capture looper: records up to 30 s of the stereo signal while the capture
// button is held, then plays it back over the live signal as a pad (short hold)
// or a loop (long hold). Driven by one atomic command word from the button.
#pragma once

#include "effects/Blocks.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace ortl
{

// The words shared with the button's thread are read and written without a lock.
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<float>::is_always_lock_free);

// The looper's state word, shown by the button ("CAPTURE", "REC", "PAD", "LOOP").
struct CaptureState
{
    enum Value : int
    {
        idle = 0,
        recording = 1,
        pad = 2,
        loop = 3
    };
};

// The button's request word, taken by the audio thread once, at the next block.
struct CaptureCommand
{
    enum Value : int
    {
        none = 0,
        record = 1,
        release = 2,
        stop = 3
    };
};

class Capture
{
public:
    // A pad's grain: where it is in its window and where it reads in the recording.
    struct Grain
    {
        float phase = 0.0f;  // 0..1 of the grain window
        float offset = 0.0f; // grain start in the recording, samples
    };

    // Sizes the 30 s buffers and the seam fade; returns to idle, keeps a pending command.
    void prepare(float sampleRate);

    // Adds the playback, scaled by level, to the block in place (or records it).
    void process(float* left, float* right, int numSamples, float level);

    // Button's thread: asks for a CaptureCommand, taken once at the next block.
    void request(int command) noexcept { commandWord.store(command); }
    // Audio thread (or a test standing in for it): takes the pending command, leaving none.
    // A plain load first: the exchange is a locked instruction, paid only when a command waits.
    int takeCommand() noexcept
    {
        return commandWord.load(std::memory_order_relaxed) == CaptureCommand::none
                   ? CaptureCommand::none
                   : commandWord.exchange(CaptureCommand::none);
    }
    int pendingCommand() const noexcept { return commandWord.load(); }

    // What the button shows: the CaptureState and 0..1 of fill, pad phase or loop position.
    int state() const noexcept { return stateWord.load(); }
    float progress() const noexcept { return progressWord.load(); }
    // Test hook: the button's display of a state without recording one.
    void showForTest(int state, float progress) noexcept
    {
        stateWord.store(state);
        progressWord.store(progress);
    }

    // What the tests measure, in samples.
    std::int32_t capacitySamples() const noexcept { return capacity; }
    std::int32_t recordedSamples() const noexcept { return recorded; }
    std::int32_t seamSamples() const noexcept { return fadeLength; }
    std::int32_t grainSamples() const noexcept { return grainLength; }
    std::int32_t loopSamples() const noexcept { return loopLength; }
    std::int32_t loopPosition() const noexcept { return loopPos; }
    const Grain& firstGrain() const noexcept { return grainA; }
    const Grain& secondGrain() const noexcept { return grainB; }
    // The recording of channel 0 (left) or 1 (right), capacity samples.
    const std::vector<float>& recording(int channel) const noexcept { return channel == 0 ? bufL : bufR; }

private:
    // Carries out a command taken from the button.
    void apply(int command);
    // End of a recording: discard it, or turn it into a pad or a loop by its length.
    void finish();
    // The block's three jobs by state: take it into the buffers, or add the loop or the pad to it.
    void record(const float* left, const float* right, int numSamples);
    void playLoop(float* left, float* right, int numSamples, float level);
    void playPad(float* left, float* right, int numSamples, float level);
    // The next sample pair of the loop or of the pad, at unit level, with the rise of its entry.
    void nextLoopSample(float& left, float& right);
    void nextPadSample(float& left, float& right);
    void rise(float& left, float& right);
    // One half-sine windowed grain read with linear interpolation, wrapping round the recording.
    void readGrain(Grain& grain, float step, float& outL, float& outR);
    // Sample i of the recording read as a circle of padSpan samples, its end joined to its start by
    // an equal-power seam, so that a grain reading across the join does not click.
    void readCircle(std::int32_t i, float& left, float& right) const;
    // A stop or a new recording while a pad or a loop plays: the next 15 ms of that playback,
    // falling to silence, join what is left of an earlier exit and play out under what follows.
    void leavePlayback();
    void playExit(float* left, float* right, int numSamples, float level);

    std::vector<float> bufL, bufR;                         // recording, capacity samples each
    std::atomic<int> commandWord { CaptureCommand::none }; // written by the button
    std::atomic<int> stateWord { CaptureState::idle };     // written by the audio thread
    std::atomic<float> progressWord { 0.0f };              // 0..1: fill, pad phase or loop position; the
                                                           // audio thread stores it relaxed (a display value)
    float sampleRate = 48000.0f;                           // Hz
    std::int32_t capacity = 0;                             // samples, 30 s
    std::int32_t recorded = 0;                             // samples recorded so far
    std::int32_t loopLength = 0;                           // samples
    std::int32_t loopPos = 0;                              // loop read position, samples
    std::int32_t fadeLength = 600;                         // loop seam crossfade, samples (15 ms)
    std::int32_t grainLength = 1000;                       // pad grain, samples
    Grain grainA, grainB;                                  // the pad's two grains
    XorShift32 rng { 0xC83884AAu };                        // grain-offset generator
    std::int32_t padSpan = 1, padSeam = 0;                 // the pad's circle and its seam, samples
    std::int32_t entered = 0;                              // samples played since a pad or loop began
    std::vector<float> exitL, exitR;                       // the faded end of a left playback, fadeLength each
    std::int32_t exitPos = 0, exitEnd = 0;                 // next exit sample to play, one past the last
};

} // namespace ortl

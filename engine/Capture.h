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
    // Sizes the 30 s buffers and the seam fade; returns to idle, keeps a pending command.
    void prepare(float sampleRate);

    // Adds the playback, scaled by level, to the block in place (or records it).
    void process(float* left, float* right, int numSamples, float level);

    std::vector<float> bufL, bufR;                     // recording, capacity samples each
    std::atomic<int> command { CaptureCommand::none }; // written by the button
    std::atomic<int> state { CaptureState::idle };     // written by the audio thread
    std::atomic<float> progress { 0.0f };              // 0..1: fill, pad phase or loop position
    float sampleRate = 48000.0f;                       // Hz
    std::int32_t capacity = 0;                         // samples, 30 s
    std::int32_t recorded = 0;                         // samples recorded so far
    std::int32_t loopLength = 0;                       // samples
    std::int32_t loopPos = 0;                          // loop read position, samples
    std::int32_t fadeLength = 600;                     // loop seam crossfade, samples (15 ms)
    std::int32_t grainLength = 1000;                   // pad grain, samples
    float phaseA = 0.0f, phaseB = 0.0f;                // pad grain phases, 0..1
    float offsetA = 0.0f, offsetB = 0.0f;              // pad grain starts in the recording, samples
    XorShift32 rng { 0xC83884AAu };                    // grain-offset generator

private:
    // End of a recording: discard it, or turn it into a pad or a loop by its length.
    void finish();
};

} // namespace ortl

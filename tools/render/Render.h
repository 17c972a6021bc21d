// Offline rendering of an audio file through the plug-in's processor.
#pragma once

#include "Options.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <functional>

namespace render
{
// The tail after the input ends while the output stays below this level
// (-90 dBFS) on every channel counts as decayed.
constexpr float tailFloor = 3.1622777e-5f;

// A tail quiet for this long has decayed for good, seconds: longer than the
// longest delay line of the effects (Reverse, 6 s), so that no echo is cut off.
constexpr double tailQuietSeconds = 6.5;

// An effect with a noise of its own (tape hiss, radio noise) never falls to
// tailFloor: its tail has ended once the level, measured in stretches of
// floorStretchSeconds, has held within floorSpreadDb of its median for
// tailQuietSeconds. The file then ends where the output last stood more than
// floorMarginDb above that median, in windows of floorWindowSeconds.
constexpr double floorStretchSeconds = 0.5;
constexpr double floorSpreadDb = 2.0;
constexpr double floorMarginDb = 6.0;
constexpr double floorWindowSeconds = 0.05;

// A tail cut while still sounding (at its noise floor or at the processor's
// tail length) fades out over its last tailFadeSeconds, raised cosine.
constexpr double tailFadeSeconds = 0.05;

// Inputs at least this long get a progress bar, seconds.
constexpr double progressMinimumSeconds = 20.0;

// Replaces the processor's state by a state file as the app's "Save current
// state..." writes it; a file that is not such a state is a Failure.
void loadStateFile(juce::AudioProcessor& processor, const juce::File& file);

// Loads a factory preset by name (whatever its spacing and case) or number; an unknown one is a Failure.
void loadPreset(juce::AudioProcessor& processor, const juce::String& nameOrNumber);

// One line per factory preset: number and name.
juce::String presetList();

// Sets one parameter by identifier from a value text (see the --set option).
void setParameter(juce::AudioProcessor& processor, const juce::String& id, const juce::String& valueText);

// One line per parameter: identifier, name, type, default, current text, range
// (the choices by name).
juce::String parameterTable(juce::AudioProcessor& processor);

struct Summary
{
    juce::String formatName;
    int channels = 0;
    double sampleRate = 0.0; // Hz
    int bitDepth = 0;
    juce::int64 inputSamples = 0;
    juce::int64 tailSamples = 0; // written after the input
};

// Reads options.input, runs it through the processor (already holding its state
// and settings) in blocks of options.blockSize at the file's rate, appends the
// tail and writes options.output via a temporary file in the same folder. Stops
// with a Failure, leaving no output, when cancelled or on any error.
// For an input of at least progressMinimumSeconds, progress receives the done
// fraction (0..1) now and then.
Summary renderFile(juce::AudioProcessor& processor, const Options& options, const std::function<void(double)>& progress,
                   const std::atomic<bool>& cancelled);
} // namespace render

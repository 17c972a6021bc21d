// The factory presets: readable state files in resources/presets, compiled in, which the
// processor offers as its programs (and so the VST3 program list and the LV2 presets), the
// app in its Options menu and the renderer by name. Program 0, "Default", is the state of a
// new processor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace TesselPresets
{
// Number of presets, "Default" included.
int count();

// The preset's name, e.g. "Crunch Rhythm"; empty outside 0 .. count() - 1.
juce::String name(int index);

// The index of the preset with this name, whatever its spacing and case; -1 if none.
int find(const juce::String& name);

// The preset as a complete state document "OrloTessel": every parameter of the processor at
// its default unless the preset sets it, and the gestures the preset records.
juce::ValueTree state(const juce::AudioProcessor& processor, int index);

// Loads the preset into the processor as a restored state; an index out of range changes nothing.
void load(juce::AudioProcessor& processor, int index);
} // namespace TesselPresets

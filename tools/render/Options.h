// Command line of tessel-render.
#pragma once

#include <juce_core/juce_core.h>

#include <stdexcept>
#include <utility>
#include <vector>

namespace render
{
// A failure the user can fix: printed as one line, the program exits non-zero.
struct Failure : std::runtime_error
{
    Failure(const juce::String& message, int exitCodeIn = 1)
        : std::runtime_error(message.toStdString())
        , exitCode(exitCodeIn)
    {
    }

    int exitCode; // 1: the job failed, 2: the command line is wrong
};

struct Options
{
    juce::String input;
    juce::String output;
    juce::String preset;                                     // a factory preset's name or number; empty: none
    juce::String stateFile;                                  // empty: the processor's defaults
    std::vector<std::pair<juce::String, juce::String>> sets; // identifier, value text, in command-line order
    double bpm = 0.0;                                        // beats per minute; 0: no host tempo
    int blockSize = 512;                                     // samples per processBlock call
    int bitDepth = 24;                                       // output bits per sample
    bool mono = false; // a mono input gives a mono file instead of the stereo output
    bool listParams = false;
    bool listPresets = false;
    bool quiet = false;
    bool help = false;
};

constexpr int minBlockSize = 1;
constexpr int maxBlockSize = 16384;
constexpr double maxBpm = 1000.0;

// True when the whole text is one finite decimal number.
bool parseNumber(const juce::String& text, double& value);

// Throws Failure with exit code 2 for anything it cannot accept.
Options parseArguments(const juce::StringArray& args);

juce::String usage();
} // namespace render

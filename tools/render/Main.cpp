// tessel-render: runs an audio file through the Orlo-Tessel processor offline.
#include "Options.h"
#include "Render.h"

#include "PluginProcessor.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <iostream>
#include <unistd.h>

namespace
{
std::atomic<bool> interrupted { false };
bool progressLineOpen = false; // a progress bar without its line end on stderr

// The handler only sets a flag, since little else may be done inside a signal handler. renderFile
// reads it before each block and throws, so the clean-up runs on the normal path.
extern "C" void onInterrupt(int)
{
    interrupted.store(true);
}

void drawProgress(double fraction)
{
    constexpr int width = 40;
    // A fraction of 0.5 gives 20 marks and 20 dots; renderFile keeps the fraction at 1 or below,
    // so neither count turns negative.
    const int filled = (int)(fraction * width);
    juce::String bar;
    // The carriage return draws over the previous bar, and the padded percentage keeps the length
    // constant, so nothing of the old bar stays behind.
    bar << "\r[" << juce::String::repeatedString("#", filled) << juce::String::repeatedString(".", width - filled)
        << "] " << juce::String((int)(fraction * 100.0)).paddedLeft(' ', 3) << " %";
    std::fputs(bar.toRawUTF8(), stderr);
    progressLineOpen = fraction < 1.0;
    if (!progressLineOpen)
        std::fputs("\n", stderr);
    std::fflush(stderr);
}

juce::String seconds(juce::int64 samples, double rate)
{
    return juce::String((double)samples / rate, 3) + " s";
}
} // namespace

int main(int argc, char* argv[])
{
    // The processor's parameter state runs timers: they need a message manager.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    // Installed after the runtime, which takes SIGINT for its own message loop:
    // an interrupted render removes its temporary file and writes nothing.
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);

    try
    {
        const auto options = render::parseArguments(juce::StringArray(argv + 1, argc - 1));
        if (options.help)
        {
            std::cout << render::usage();
            return 0;
        }

        if (options.listPresets)
        {
            std::cout << render::presetList();
            return 0;
        }

        // Preset, state file and single settings are applied in this order, so a --set value has
        // the last word.
        TesselProcessor processor;
        if (options.preset.isNotEmpty())
            render::loadPreset(processor, options.preset);
        if (options.stateFile.isNotEmpty())
            render::loadStateFile(processor, juce::File::getCurrentWorkingDirectory().getChildFile(options.stateFile));
        for (const auto& [id, value] : options.sets)
            render::setParameter(processor, id, value);

        // Listed only after the settings, so that the table's current values show their effect.
        if (options.listParams)
        {
            std::cout << render::parameterTable(processor);
            return 0;
        }

        // Left empty for --quiet or when stderr is not a terminal; renderFile tests it before
        // calling.
        std::function<void(double)> progress;
        if (!options.quiet && isatty(STDERR_FILENO))
            progress = drawProgress;

        const auto s = render::renderFile(processor, options, progress, interrupted);
        if (!options.quiet)
            std::cout << "wrote " << options.output << ": " << s.formatName << ", " << s.channels
                      << (s.channels == 1 ? " channel, " : " channels, ") << s.sampleRate << " Hz, " << s.bitDepth
                      << "-bit, " << seconds(s.inputSamples, s.sampleRate) << " + "
                      << seconds(s.tailSamples, s.sampleRate) << " tail\n";
        return 0;
    }
    catch (const render::Failure& f)
    {
        // Ends a bar that stopped part way, so the message starts on a line of its own.
        if (progressLineOpen)
            std::cerr << "\n";
        std::cerr << "tessel-render: " << f.what() << "\n";
        return f.exitCode;
    }
}

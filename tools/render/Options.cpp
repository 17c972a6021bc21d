/*
 * Turns the command line of tessel-render into an Options value and holds its help text.
 * parseArguments walks the arguments once, stores each recognised option as it comes and gathers
 * the rest as file names, which are counted after the loop because the listing modes take none.
 * The checks here cover form and number ranges; whether a preset, parameter or file exists is left
 * to the rendering code. A mistake is thrown as a Failure with exit code 2.
 */
#include "Options.h"

#include <cmath>
#include <cstdlib>

namespace render
{
namespace
{
[[noreturn]] void badUsage(const juce::String& message)
{
    throw Failure(message + " (see --help)", 2);
}

int parseInteger(const juce::String& option, const juce::String& text, int lo, int hi)
{
    double v = 0.0;
    // The range is tested on the double, before the cast, so a huge number cannot overflow the
    // int. "512.0" passes as 512; "512.5" does not.
    if (!parseNumber(text, v) || v != std::floor(v) || v < lo || v > hi)
        badUsage(option + " takes a whole number from " + juce::String(lo) + " to " + juce::String(hi) + ", not '" +
                 text + "'");
    return (int)v;
}
} // namespace

bool parseNumber(const juce::String& text, double& value)
{
    const auto s = text.trim().toStdString();
    if (s.empty())
        return false;
    // strtod stops at the first character it cannot use, so the end pointer must reach the end of
    // the text: "12x" fails. An overflow such as "1e999" gives infinity and fails too. The value
    // may have been changed even when the result is false.
    char* end = nullptr;
    value = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size() && std::isfinite(value);
}

Options parseArguments(const juce::StringArray& args)
{
    Options o;
    juce::StringArray positional;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // Moves the loop index on, so the value is not read as an option itself. It takes whatever
        // comes next, even text that starts with a dash.
        auto takeValue = [&]() -> juce::String
        {
            if (i + 1 >= args.size())
                badUsage(arg + " needs a value");
            return args[++i];
        };

        if (arg == "--help" || arg == "-h")
            o.help = true;
        else if (arg == "--list-params")
            o.listParams = true;
        else if (arg == "--list-presets")
            o.listPresets = true;
        else if (arg == "--preset")
            o.preset = takeValue();
        else if (arg == "--mono")
            o.mono = true;
        else if (arg == "--quiet" || arg == "-q")
            o.quiet = true;
        else if (arg == "--state")
            o.stateFile = takeValue();
        else if (arg == "--set")
        {
            const auto assignment = takeValue();
            const auto id = assignment.upToFirstOccurrenceOf("=", false, false).trim();
            if (!assignment.contains("=") || id.isEmpty())
                badUsage("--set takes ID=VALUE, not '" + assignment + "'");
            // Split at the first "=", so the value may hold more of them. Entries are added, not
            // replaced, and their order is the order of application.
            o.sets.emplace_back(id, assignment.fromFirstOccurrenceOf("=", false, false).trim());
        }
        else if (arg == "--bpm")
        {
            const auto text = takeValue();
            // Zero is refused because a bpm of 0 in Options means that no tempo was given.
            if (!parseNumber(text, o.bpm) || o.bpm <= 0.0 || o.bpm > maxBpm)
                badUsage("--bpm takes a tempo above 0 and up to " + juce::String((int)maxBpm) + ", not '" + text + "'");
        }
        else if (arg == "--block")
            o.blockSize = parseInteger(arg, takeValue(), minBlockSize, maxBlockSize);
        else if (arg == "--bits")
        {
            const auto text = takeValue();
            o.bitDepth = parseInteger(arg, text, 16, 32);
            // The range alone would let 20 through, so the three depths are tested by themselves.
            if (o.bitDepth != 16 && o.bitDepth != 24 && o.bitDepth != 32)
                badUsage("--bits takes 16, 24 or 32, not '" + text + "'");
        }
        else if (arg.startsWith("-") && arg.length() > 1)
            badUsage("unknown option '" + arg + "'");
        else
            positional.add(arg);
    }

    // Help needs no files, but a bad option anywhere on the line has already thrown by now.
    if (o.help)
        return o;

    if (o.listParams || o.listPresets)
    {
        if (!positional.isEmpty())
            badUsage(juce::String(o.listParams ? "--list-params" : "--list-presets") +
                     " takes no input or output file");
        return o;
    }

    if (positional.size() != 2)
        badUsage("expected an input and an output file");

    o.input = positional[0];
    o.output = positional[1];
    return o;
}

// The numbers in this text are typed by hand: the block range and the defaults 512 and 24 repeat
// the values in Options.h and must change with them.
juce::String usage()
{
    return "usage: tessel-render IN OUT [options]\n"
           "       tessel-render --list-params [--preset NAME] [--state FILE] [--set ID=VALUE]...\n"
           "       tessel-render --list-presets\n"
           "\n"
           "Renders IN (WAV, AIFF or FLAC, mono or stereo, at its own rate) through Orlo-Tessel\n"
           "into OUT, the effect tail included: until it has fallen below -90 dBFS or to the\n"
           "effects' own steady noise (tape hiss), at most 12 s, faded out if it is cut while\n"
           "sounding. A mono IN gives a stereo OUT, as a mono-in, stereo-out plug-in does.\n"
           "OUT's extension picks its format: .wav, .aif, .aiff or .flac. OUT appears only when\n"
           "the whole render succeeded.\n"
           "\n"
           "  --preset NAME    start from a factory preset, by name (spaces and case do not\n"
           "                   matter) or number (--list-presets)\n"
           "  --state FILE     start from a state saved with the app's \"Save current state...\"\n"
           "  --set ID=VALUE   set a parameter after the state: a number in its range (a value\n"
           "                   from 0 to 1 also as a percentage, \"35%\"), a choice by name or\n"
           "                   index (di_fx=Reels; spaces and case do not matter, order=text>diff>\n"
           "                   move>char), a switch as on or off (tx_on=on); repeatable\n"
           "  --bpm N          host tempo for tempo sync (without it the app's starting 120 BPM)\n"
           "  --block N        samples per processing block, 1 to 16384 (default 512)\n"
           "  --bits N         output bits per sample: 16, 24 (default) or 32 (32-bit float, WAV only)\n"
           "  --mono           a mono IN gives a mono OUT (the two output channels mixed)\n"
           "  --list-presets   list the factory presets: number and name\n"
           "  --list-params    list every parameter: identifier, name, type, default, current value,\n"
           "                   range or choices\n"
           "  --quiet          no progress bar and no summary\n"
           "  --help           this text\n";
}
} // namespace render

/*
 * Renders an audio file through a processor offline, and applies presets, state files and single
 * parameter values to it beforehand. renderFile feeds the input and then silence in equal blocks,
 * writes the part that lines up with the input at once, and holds the tail in memory until its end
 * is known. The tail stops when it has gone quiet, settled at a steady noise or reached the
 * processor's tail length. Output goes to a temporary file that replaces the target near the end.
 * Errors leave as Failure exceptions with text for the user.
 */
#include "Render.h"

#include "Presets.h"
#include "StateGuard.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace render
{
namespace
{
juce::String quoted(const juce::String& s)
{
    return "'" + s + "'";
}

// Six significant digits at most and no trailing zeros: 44100 gives "44100", 0.5 gives "0.5".
juce::String number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// The identifier must match exactly, case included. The processor keeps ownership of the result,
// which is null when nothing matches.
juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// A choice name without its spaces, in lower case: "text>diff>move>char" names "Text > Diff > Move > Char".
juce::String choiceKey(const juce::String& name)
{
    return name.removeCharacters(" \t").toLowerCase();
}

// Names are tried before indices, so a choice whose name is itself a number is found by that name.
// The result is the index as a float, which is a choice parameter's plain value.
float choiceValue(const juce::AudioParameterChoice& p, const juce::String& id, const juce::String& text)
{
    const auto& names = p.choices;
    int index = -1;
    for (int i = 0; i < names.size() && index < 0; ++i)
        if (choiceKey(names[i]) == choiceKey(text))
            index = i;
    double asNumber = 0.0;
    // Only a whole number from 0 to one below the count is an index; "1.5" and "-1" end in the
    // failure below.
    if (index < 0 && parseNumber(text, asNumber) && asNumber == std::floor(asNumber) && asNumber >= 0.0 &&
        asNumber < names.size())
        index = (int)asNumber;
    if (index < 0)
        throw Failure("unknown choice " + quoted(text) + " for " + quoted(id) + ": one of " +
                      names.joinIntoString(", ") + ", or an index 0 to " + juce::String(names.size() - 1));
    return (float)index;
}

float switchValue(const juce::String& id, const juce::String& text)
{
    const auto t = text.toLowerCase();
    if (t == "on" || t == "true" || t == "yes" || t == "1")
        return 1.0f;
    if (t == "off" || t == "false" || t == "no" || t == "0")
        return 0.0f;
    throw Failure("unknown value " + quoted(text) + " for " + quoted(id) + ": on or off");
}

float rangedValue(const juce::RangedAudioParameter& p, const juce::String& id, const juce::String& text)
{
    const auto& range = p.getNormalisableRange();
    const bool unitRange = range.start == 0.0f && range.end == 1.0f;
    auto body = text.trim();
    // The percent sign is taken off only for a range of exactly 0 to 1, where "35%" becomes 0.35.
    // In other ranges it stays in the text, and parseNumber refuses it.
    const bool percent = unitRange && body.endsWithChar('%');
    if (percent)
        body = body.dropLastCharacters(1);

    double v = 0.0;
    if (!parseNumber(body, v))
        throw Failure("value " + quoted(text) + " for " + quoted(id) + " is not a number");
    if (percent)
        v /= 100.0;
    // Tested after the division, so "120%" is refused as 1.2. Both ends of the range are allowed.
    if (v < range.start || v > range.end)
        throw Failure("value " + quoted(text) + " for " + quoted(id) + " is out of range " + number(range.start) +
                      " to " + number(range.end));
    return (float)v;
}

juce::String typeName(const juce::RangedAudioParameter& p)
{
    if (dynamic_cast<const juce::AudioParameterChoice*>(&p) != nullptr)
        return "choice";
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return "switch";
    return "number";
}

juce::String rangeText(const juce::RangedAudioParameter& p)
{
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices.joinIntoString(" | ");
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return "off | on";
    const auto& range = p.getNormalisableRange();
    auto text = number(range.start) + " to " + number(range.end);
    // An interval of 0 marks a continuous range, which has no step to show.
    if (range.interval > 0.0f)
        text << " in steps of " << number(range.interval);
    return text;
}

// The default in the form --set takes.
juce::String defaultText(const juce::RangedAudioParameter& p)
{
    // The default is stored normalised from 0 to 1. Converted back, it is an index for a choice,
    // rounded below because it comes as a float.
    const float v = p.convertFrom0to1(p.getDefaultValue());
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices[juce::roundToInt(v)];
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return v > 0.5f ? "on" : "off";
    return number(v);
}

bool isSupportedFormat(const juce::AudioFormat& format)
{
    // The lookup by file extension can return any registered format, so the format's type is
    // tested here.
    return dynamic_cast<const juce::WavAudioFormat*>(&format) != nullptr ||
           dynamic_cast<const juce::AiffAudioFormat*>(&format) != nullptr ||
           dynamic_cast<const juce::FlacAudioFormat*>(&format) != nullptr;
}

// The basic formats include Ogg Vorbis, which the renderer does not take.
bool isSupportedReader(const juce::AudioFormatReader& reader)
{
    // A reader carries the name of its format but not the format object, so names are compared
    // instead of types.
    const auto name = reader.getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName() ||
           name == juce::FlacAudioFormat().getFormatName();
}

// Stands in for a host's transport: a constant tempo that is always playing. renderFile sets the
// sample rate once and moves the position before each block, so time advances with the audio.
class FixedTempo final : public juce::AudioPlayHead
{
public:
    explicit FixedTempo(double bpmIn)
        : bpm(bpmIn)
    {
    }

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setBpm(bpm);
        info.setTimeInSamples(samplePosition);
        info.setTimeInSeconds((double)samplePosition / sampleRate);
        info.setIsPlaying(true);
        return info;
    }

    double bpm;
    double sampleRate = 48000.0;    // Hz
    juce::int64 samplePosition = 0; // start of the current block
};

// Mean square of every channel over samples [from, to) of the tail.
double meanSquare(const juce::AudioBuffer<float>& tail, juce::int64 from, juce::int64 to)
{
    double sum = 0.0;
    for (int c = 0; c < tail.getNumChannels(); ++c)
        for (auto i = from; i < to; ++i)
        {
            const double v = tail.getSample(c, (int)i);
            sum += v * v;
        }
    // One average over all channels together, not one per channel. An empty range gives 0 instead
    // of a division by zero.
    return to > from ? sum / (double)((to - from) * tail.getNumChannels()) : 0.0;
}

// The tail's steady noise floor as a mean square, once the last stretches of it have
// held within floorSpreadDb of their median; 0 while it has not (yet).
double steadyFloor(const std::vector<double>& stretches, int needed)
{
    if ((int)stretches.size() < needed)
        return 0.0;
    // Sorted in a copy, because the caller's list must stay in time order for later stretches.
    std::vector<double> last(stretches.end() - needed, stretches.end());
    std::sort(last.begin(), last.end());
    const double median = last[last.size() / 2];
    // The values are mean squares, so decibels are divided by 10, not 20: 3 dB would be a factor
    // of about 2.
    const double spread = std::pow(10.0, floorSpreadDb / 10.0); // a power ratio
    // After sorting, the first and last values bound the others, so two comparisons cover them
    // all. Digital silence has a median of 0 and counts as no floor; the quiet test in renderFile
    // ends such a tail.
    if (!(median > 0.0) || last.front() < median / spread || last.back() > median * spread)
        return 0.0;
    return median;
}

// Where a tail that ends in a steady floor stops: after the last window that stands
// more than floorMarginDb above it.
juce::int64 floorEnd(const juce::AudioBuffer<float>& tail, juce::int64 length, double floor, double rate)
{
    // At least one sample, or the loop below would not advance.
    const auto window = std::max<juce::int64>(1, (juce::int64)std::llround(floorWindowSeconds * rate));
    const double above = floor * std::pow(10.0, floorMarginDb / 10.0);
    // Stays 0 when no window stands out, and then no tail is written at all.
    juce::int64 end = 0;
    for (juce::int64 from = 0; from < length; from += window)
    {
        // The last window may be shorter; meanSquare divides by its real length, so it compares
        // fairly with the others.
        const auto to = std::min(length, from + window);
        if (meanSquare(tail, from, to) > above)
            end = to;
    }
    return end;
}

// Raised-cosine fade to zero over the last fadeLength samples of [0, length).
void fadeOut(juce::AudioBuffer<float>& tail, juce::int64 length, juce::int64 fadeLength)
{
    // A tail shorter than the fade is faded over its whole length, and an empty one is left alone.
    const auto n = std::min(length, fadeLength);
    for (juce::int64 k = 0; k < n; ++k)
    {
        const auto i = (int)(length - n + k);
        // Counting from k + 1 brings the last sample down to zero. With n = 4 the gains are about
        // 0.85, 0.5, 0.15 and 0.
        const float gain = 0.5f * (1.0f + std::cos(juce::MathConstants<float>::pi * (float)(k + 1) / (float)n));
        for (int c = 0; c < tail.getNumChannels(); ++c)
            tail.setSample(c, i, tail.getSample(c, i) * gain);
    }
}

// JUCE writes a mono or stereo float WAV with the plain 16-byte format chunk, which
// strict readers refuse for float data. Its header holds a padding chunk where the
// extensible format fits: the file is rewritten in place to a shorter padding chunk,
// the 40-byte WAVE_FORMAT_EXTENSIBLE format chunk (IEEE float sub-format) and a
// "fact" chunk with the frame count, the data untouched.
bool makeFloatWavExtensible(const juce::File& file, int channels, double rate)
{
    // 104 bytes reach up to the samples: 12 for RIFF and WAVE, 60 for the padding chunk, 24 for
    // the format chunk and 8 for the data chunk's tag and size. The inner scope closes the file
    // before it is opened again for writing.
    juce::MemoryBlock head;
    {
        juce::FileInputStream in(file);
        if (!in.openedOk() || in.readIntoMemoryBlock(head, 104) != 104)
            return false;
    }
    const auto* h = static_cast<const char*>(head.getData());
    // Unsigned, because a chunk size may be above what a signed 32-bit number holds.
    const auto word = [h](int at) { return (juce::uint32)juce::ByteOrder::littleEndianInt(h + at); };
    const auto tag = [h](int at, const char* name) { return std::memcmp(h + at, name, 4) == 0; };
    // RIFF, WAVE, JUNK (52 bytes), "fmt " (16 bytes, IEEE float), data.
    if (!tag(0, "RIFF") || !tag(8, "WAVE") || !tag(12, "JUNK") || word(16) != 52 || !tag(72, "fmt ") ||
        word(76) != 16 || juce::ByteOrder::littleEndianShort(h + 80) != 3 || !tag(96, "data"))
        return false;
    const int frameBytes = 4 * channels;
    // A stereo frame takes 8 bytes, so 8000 bytes of data are 1000 frames.
    const juce::uint32 frames = word(100) / (juce::uint32)frameBytes;

    // The new chunks must fill exactly the 84 bytes between the WAVE tag and the data chunk: 24 of
    // padding, 48 of format and 12 of "fact". Then the samples need not move and the RIFF size
    // stays right.
    juce::MemoryOutputStream header;
    header.write("JUNK", 4);
    header.writeInt(16);
    header.writeRepeatedByte(0, 16);
    header.write("fmt ", 4);
    header.writeInt(40);
    header.writeShort((short)(juce::uint16)0xfffe); // WAVE_FORMAT_EXTENSIBLE
    header.writeShort((short)channels);
    header.writeInt((int)rate);
    // Bytes per second: stereo at 48000 Hz gives 384000.
    header.writeInt((int)(frameBytes * rate));
    header.writeShort((short)frameBytes);
    header.writeShort(32);
    header.writeShort(22);                      // size of the extension
    header.writeShort(32);                      // valid bits
    header.writeInt(channels == 1 ? 0x4 : 0x3); // front centre, or front left and right
    // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT: 00000003-0000-0010-8000-00aa00389b71
    header.writeInt(3);
    header.writeShort(0);
    header.writeShort(0x10);
    // The last eight bytes of the identifier are stored in the order they are read, unlike the
    // little-endian fields before them.
    const juce::uint8 tail[8] = { 0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71 };
    header.write(tail, sizeof tail);
    header.write("fact", 4);
    header.writeInt(4);
    header.writeInt((int)frames);
    jassert(header.getDataSize() == 84);

    juce::FileOutputStream out(file);
    // JUCE opens an existing file with the position at its end, so it is set back to byte 12. The
    // flush comes before the status check, because an error in buffered data shows only once it is
    // written; the comma turns the void call into a condition.
    return out.openedOk() && out.setPosition(12) && out.write(header.getData(), header.getDataSize()) &&
           (out.flush(), true) && out.getStatus().wasOk();
}
} // namespace

// The file is checked in full before the processor sees it, because setStateInformation returns
// nothing and could not report a bad file. On failure the processor is left unchanged.
void loadStateFile(juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
        throw Failure("cannot read state file " + quoted(file.getFullPathName()));

    // Text the plug-in cannot have written (not UTF-8, nested deeper than a state) is not parsed at all.
    const bool plausible = data.getSize() <= static_cast<size_t>(std::numeric_limits<int>::max()) &&
                           TesselState::isPlausibleBlock(data.getData(), static_cast<int>(data.getSize()));
    // The size is known to fit an int here, which the cast relies on. The parsed XML serves only
    // to test the tag; the processor is given the raw bytes.
    const auto xml = plausible ? juce::AudioProcessor::getXmlFromBinary(data.getData(), (int)data.getSize()) : nullptr;
    if (xml == nullptr || !xml->hasTagName("OrloTessel"))
        throw Failure("state file " + quoted(file.getFullPathName()) + " is not an Orlo-Tessel state");

    processor.setStateInformation(data.getData(), (int)data.getSize());
}

void loadPreset(juce::AudioProcessor& processor, const juce::String& nameOrNumber)
{
    // A name match comes first, then a whole number as presetList prints it, counted from 0.
    int index = TesselPresets::find(nameOrNumber);
    double number = 0.0;
    if (index < 0 && parseNumber(nameOrNumber, number) && number == std::floor(number) && number >= 0.0 &&
        number < TesselPresets::count())
        index = (int)number;
    if (index < 0)
        throw Failure("unknown preset " + quoted(nameOrNumber) + " (--list-presets lists them)");
    processor.setCurrentProgram(index);
}

juce::String presetList()
{
    juce::String list;
    for (int i = 0; i < TesselPresets::count(); ++i)
        list << juce::String(i).paddedLeft(' ', 2) << "  " << TesselPresets::name(i) << "\n";
    return list;
}

void setParameter(juce::AudioProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* p = findParameter(processor, id);
    if (p == nullptr)
        throw Failure("unknown parameter " + quoted(id) + " (--list-params lists them)");

    float value = 0.0f;
    // Choices and switches are ranged parameters too, so they are tested first; otherwise their
    // names would be read as numbers.
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p))
        value = choiceValue(*choice, id, valueText);
    else if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
        value = switchValue(id, valueText);
    else
        value = rangedValue(*p, id, valueText);

    // The host call takes a normalised value, while the functions above return plain ones: index 2
    // of five choices becomes 0.5.
    p->setValueNotifyingHost(p->convertTo0to1(value));
}

juce::String parameterTable(juce::AudioProcessor& processor)
{
    using Row = std::array<juce::String, 6>;
    // The headings are an ordinary row, so they count towards the column widths.
    std::vector<Row> rows { { "ID", "NAME", "TYPE", "DEFAULT", "CURRENT", "RANGE" } };
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            rows.push_back({ ranged->getParameterID(), ranged->getName(64), typeName(*ranged), defaultText(*ranged),
                             ranged->getCurrentValueAsText(), rangeText(*ranged) });

    // Five widths for six columns: the last column is not padded, which avoids trailing spaces.
    std::array<int, 5> widths {};
    for (const auto& r : rows)
        for (size_t c = 0; c < widths.size(); ++c)
            widths[c] = std::max(widths[c], r[c].length());

    juce::String table;
    for (const auto& r : rows)
    {
        for (size_t c = 0; c < widths.size(); ++c)
            table << r[c].paddedRight(' ', widths[c] + 2);
        table << r.back() << "\n";
    }
    return table;
}

// The input, the output format and the folder are checked first, so most mistakes are reported
// before a file is created. The processor must already have its preset, state and parameters. Bus
// layout, rate and block size are set here.
Summary renderFile(juce::AudioProcessor& processor, const Options& options, const std::function<void(double)>& progress,
                   const std::atomic<bool>& cancelled)
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    const auto inFile = juce::File::getCurrentWorkingDirectory().getChildFile(options.input);
    const auto outFile = juce::File::getCurrentWorkingDirectory().getChildFile(options.output);

    if (!inFile.existsAsFile())
        throw Failure("cannot read input " + quoted(options.input) + ": no such file");
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(inFile));
    if (reader == nullptr || !isSupportedReader(*reader))
        throw Failure("cannot read input " + quoted(options.input) + ": not a WAV, AIFF or FLAC file");

    const int channels = (int)reader->numChannels;
    const double rate = reader->sampleRate;
    const juce::int64 inputLength = reader->lengthInSamples;
    if (channels < 1 || channels > 2)
        throw Failure("input " + quoted(options.input) + " has " + juce::String(channels) +
                      " channels: only mono and stereo are supported");
    // Written as a negation so that a rate that is not a number is refused as well.
    if (!(rate >= 8000.0 && rate <= 384000.0))
        throw Failure("input " + quoted(options.input) + " has a sample rate of " + number(rate) +
                      " Hz: 8000 to 384000 Hz are supported");

    auto* outFormat = formats.findFormatForFileExtension(outFile.getFileExtension());
    if (outFormat == nullptr || !isSupportedFormat(*outFormat))
        throw Failure("cannot write output " + quoted(options.output) +
                      ": its name must end in .wav, .aif, .aiff or .flac");
    if (!outFormat->getPossibleBitDepths().contains(options.bitDepth))
        throw Failure("cannot write output " + quoted(options.output) + ": " + outFormat->getFormatName() +
                      " does not take " + juce::String(options.bitDepth) + "-bit samples");
    if (outFile.isDirectory())
        throw Failure("cannot write output " + quoted(options.output) + ": it is a folder");
    if (!outFile.getParentDirectory().isDirectory())
        throw Failure("cannot write output " + quoted(options.output) + ": no such folder");

    // A mono input feeds a stereo output, as in a mono-in, stereo-out plug-in instance, unless --mono.
    const int outChannels = channels == 1 && options.mono ? 1 : 2;

    // Written next to the target and renamed over it at the very end, so that a
    // failed render leaves no partial file behind.
    juce::TemporaryFile temp(outFile, juce::TemporaryFile::useHiddenFile);
    // Declared after the temporary file object, so on an exception the stream and writer close
    // before that object deletes the file.
    std::unique_ptr<juce::FileOutputStream> stream(temp.getFile().createOutputStream());
    if (stream == nullptr || stream->failedToOpen())
        throw Failure("cannot write output " + quoted(options.output) + ": cannot create a file in its folder");
    std::unique_ptr<juce::AudioFormatWriter> writer(
        outFormat->createWriterFor(stream.get(), rate, (unsigned int)outChannels, options.bitDepth, {}, 0));
    // When no writer is made, the stream still belongs to its unique_ptr, so it is released only
    // after this test.
    if (writer == nullptr)
        throw Failure("cannot write output " + quoted(options.output) + " as " + outFormat->getFormatName() + " at " +
                      number(rate) + " Hz, " + juce::String(options.bitDepth) + " bits");
    stream.release(); // the writer owns it now

    const auto busOf = [](int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    // The layout is set before prepareToPlay, so that the processor prepares for the right channel
    // counts.
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(busOf(channels));
    layout.outputBuses.add(busOf(outChannels));
    if (!processor.setBusesLayout(layout))
        throw Failure("the processor refuses " + juce::String(channels) + "-channel audio");

    const int block = options.blockSize;
    FixedTempo tempo(options.bpm);
    tempo.sampleRate = rate;
    // Without a tempo there is no play head at all, and the processor is left to its own tempo.
    processor.setPlayHead(options.bpm > 0.0 ? &tempo : nullptr);
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);

    // The first latency samples out are the oversampling filters' delay: dropped, as a host's delay
    // compensation would, so the render lines up with its input.
    const juce::int64 latency = std::max(0, processor.getLatencySamples());
    // With 1000 input samples and a latency of 100, 1100 samples are processed for the body; the
    // first 100 are dropped and 1000 are written.
    const juce::int64 bodyLength = inputLength + latency; // processed samples up to the input's end
    const juce::int64 tailLimit = (juce::int64)std::llround(processor.getTailLengthSeconds() * rate);
    const juce::int64 quietLimit = (juce::int64)std::llround(tailQuietSeconds * rate);
    // At least one sample, or the loop that collects whole stretches would never end.
    const juce::int64 stretch = std::max<juce::int64>(1, (juce::int64)std::llround(floorStretchSeconds * rate));
    // Enough stretches to span the quiet time, rounded up, so a floor must hold for at least that
    // long.
    const int steadyStretches = (int)std::ceil(tailQuietSeconds / floorStretchSeconds);
    // Kept in memory because the tail's end, and with it the place of the fade, is known only
    // after the loop.
    juce::AudioBuffer<float> tail(outChannels, (int)std::max<juce::int64>(tailLimit, 1));
    juce::AudioBuffer<float> buffer(outChannels, block);
    juce::MidiBuffer midi;

    // The stream is the input followed by silence, cut into equal blocks.
    juce::int64 position = 0;
    juce::int64 tailAudible = 0;   // tail samples up to and including the last one above tailFloor
    std::vector<double> stretches; // mean square of each whole stretch of the tail so far
    double floor = 0.0;            // the tail's steady noise floor once found, a mean square
    // The longest the render can take. A tail that ends early leaves the bar short of full, which
    // the last progress call makes good.
    const double expected = (double)(bodyLength + tailLimit);
    const bool showProgress = progress && (double)inputLength >= progressMinimumSeconds * rate;
    int lastPercent = -1;

    for (;;)
    {
        // Tested once per block. 130 is the shell's usual exit code for a program stopped by
        // SIGINT.
        if (cancelled.load())
            throw Failure("interrupted; no output written", 130);

        // The buffer still holds the last output. Clearing it gives silence after the input, also
        // in the rest of a block that the input fills only in part.
        buffer.clear();
        // For 1000 input samples in blocks of 512 this is 512, then 488, then 0.
        const int fromInput = (int)std::clamp<juce::int64>(inputLength - position, 0, block);
        if (fromInput > 0 && !reader->read(&buffer, 0, fromInput, position, true, true))
            throw Failure("cannot read input " + quoted(options.input) + " at sample " + juce::String(position));

        // Set before processBlock, which may ask the play head for its position.
        tempo.samplePosition = position;
        processor.processBlock(buffer, midi);

        // The part of this block that belongs to the body. With 1000 samples of input, a latency
        // of 100 and blocks of 512, the first block writes samples 100 to 511, the second all 512
        // and the third its first 76: 412 + 512 + 76 = 1000.
        const int bodyEnd = (int)std::clamp<juce::int64>(bodyLength - position, 0, block);
        const int bodyStart = (int)std::clamp<juce::int64>(latency - position, 0, bodyEnd);
        if (bodyEnd > bodyStart && !writer->writeFromAudioSampleBuffer(buffer, bodyStart, bodyEnd - bodyStart))
            throw Failure("cannot write output " + quoted(options.output) + ": disk full?");

        // The place in the tail of this block's first tail sample. In the same example the third
        // block starts the tail at 0 from its sample 76 and adds 436 samples, so the fourth goes
        // on at 436.
        const juce::int64 tailStart = std::max<juce::int64>(position - bodyLength, 0);
        for (int i = bodyEnd; i < block && tailStart + (i - bodyEnd) < tailLimit; ++i)
        {
            const int t = (int)(tailStart + (i - bodyEnd));
            for (int c = 0; c < outChannels; ++c)
            {
                const float s = buffer.getSample(c, i);
                tail.setSample(c, t, s);
                // One channel above the limit is enough. The stored value is a count, hence the +
                // 1.
                if (std::abs(s) > tailFloor)
                    tailAudible = t + 1;
            }
        }

        position += block;
        // Tail samples collected so far: 0 while the body is still running, and never more than
        // the limit.
        const juce::int64 tailDone = std::min(std::max<juce::int64>(position - bodyLength, 0), tailLimit);
        // A large block can complete several stretches at once, and a small one none; an
        // unfinished stretch waits for later blocks.
        while ((juce::int64)(stretches.size() + 1) * stretch <= tailDone)
        {
            const auto from = (juce::int64)stretches.size() * stretch;
            stretches.push_back(meanSquare(tail, from, from + stretch));
        }
        // The tail's full length is reached, or nothing was above tailFloor for the quiet time.
        // This comes before the floor search, so a tail that has died away is not treated as
        // steady noise.
        if (tailDone >= tailLimit || tailDone - tailAudible >= quietLimit)
            break;
        floor = steadyFloor(stretches, steadyStretches);
        if (floor > 0.0)
            break;

        const int percent = (int)(100.0 * (double)position / expected);
        // Called when the whole percentage changes and not for each block, which would be costly
        // with very small blocks.
        if (percent != lastPercent && showProgress)
        {
            lastPercent = percent;
            // The last block can run past the expected length, so the fraction is held at 1.
            progress(std::min(1.0, (double)position / expected));
        }
    }

    // Decayed below tailFloor: the file ends at the last sample above it. Settled at the
    // effects' own noise, or cut at the tail length while still sounding: faded out.
    juce::int64 tailLength = tailAudible;
    // The search stops at the last audible sample, so the floor can shorten the tail but not
    // lengthen it.
    if (floor > 0.0)
        tailLength = floorEnd(tail, tailAudible, floor, rate);
    const auto fadeLength = (juce::int64)std::llround(tailFadeSeconds * rate);
    // A last audible sample within one fade length of the limit means the tail was probably still
    // sounding when it was cut. A tail that ended earlier is already below tailFloor after its end
    // and needs no fade.
    if (floor > 0.0 || tailLimit - tailAudible < fadeLength)
        fadeOut(tail, tailLength, fadeLength);

    if (tailLength > 0 && !writer->writeFromAudioSampleBuffer(tail, 0, (int)tailLength))
        throw Failure("cannot write output " + quoted(options.output) + ": disk full?");

    // Destroying the writer completes the file's header and closes its stream. Both must happen
    // before the header is rewritten and the file is moved.
    writer.reset();
    if (options.bitDepth == 32 && dynamic_cast<const juce::WavAudioFormat*>(outFormat) != nullptr &&
        !makeFloatWavExtensible(temp.getFile(), outChannels, rate))
        throw Failure("cannot write output " + quoted(options.output) + ": cannot finish its header");
    // Until this call an existing target is untouched, so a failure or an interrupt before it
    // keeps the old file.
    if (!temp.overwriteTargetFileWithTemporary())
        throw Failure("cannot write output " + quoted(options.output) + ": cannot replace it");

    // The loop often ends before the expected length; this fills the bar, and drawProgress then
    // ends its line.
    if (showProgress)
        progress(1.0);

    Summary s;
    s.formatName = outFormat->getFormatName();
    s.channels = outChannels;
    s.sampleRate = rate;
    s.bitDepth = options.bitDepth;
    // The input's own length, without the latency samples that were dropped.
    s.inputSamples = inputLength;
    s.tailSamples = tailLength;
    return s;
}
} // namespace render

#include "Render.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace render
{
namespace
{
juce::String quoted(const juce::String& s)
{
    return "'" + s + "'";
}

juce::String number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

float choiceValue(const juce::AudioParameterChoice& p, const juce::String& id, const juce::String& text)
{
    const auto& names = p.choices;
    int index = names.indexOf(text);
    if (index < 0)
        index = names.indexOf(text, true);
    double asNumber = 0.0;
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
    const bool percent = unitRange && body.endsWithChar('%');
    if (percent)
        body = body.dropLastCharacters(1);

    double v = 0.0;
    if (!parseNumber(body, v))
        throw Failure("value " + quoted(text) + " for " + quoted(id) + " is not a number");
    if (percent)
        v /= 100.0;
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
    if (range.interval > 0.0f)
        text << " in steps of " << number(range.interval);
    return text;
}

// The default in the form --set takes.
juce::String defaultText(const juce::RangedAudioParameter& p)
{
    const float v = p.convertFrom0to1(p.getDefaultValue());
    if (auto* choice = dynamic_cast<const juce::AudioParameterChoice*>(&p))
        return choice->choices[juce::roundToInt(v)];
    if (dynamic_cast<const juce::AudioParameterBool*>(&p) != nullptr)
        return v > 0.5f ? "on" : "off";
    return number(v);
}

bool isSupportedFormat(const juce::AudioFormat& format)
{
    return dynamic_cast<const juce::WavAudioFormat*>(&format) != nullptr ||
           dynamic_cast<const juce::AiffAudioFormat*>(&format) != nullptr ||
           dynamic_cast<const juce::FlacAudioFormat*>(&format) != nullptr;
}

// The basic formats include Ogg Vorbis, which the renderer does not take.
bool isSupportedReader(const juce::AudioFormatReader& reader)
{
    const auto name = reader.getFormatName();
    return name == juce::WavAudioFormat().getFormatName() || name == juce::AiffAudioFormat().getFormatName() ||
           name == juce::FlacAudioFormat().getFormatName();
}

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
} // namespace

void loadStateFile(juce::AudioProcessor& processor, const juce::File& file)
{
    juce::MemoryBlock data;
    if (!file.existsAsFile() || !file.loadFileAsData(data))
        throw Failure("cannot read state file " + quoted(file.getFullPathName()));

    const auto xml = juce::AudioProcessor::getXmlFromBinary(data.getData(), (int)data.getSize());
    if (xml == nullptr || !xml->hasTagName("OrloTessel"))
        throw Failure("state file " + quoted(file.getFullPathName()) + " is not an Orlo-Tessel state");

    processor.setStateInformation(data.getData(), (int)data.getSize());
}

void setParameter(juce::AudioProcessor& processor, const juce::String& id, const juce::String& valueText)
{
    auto* p = findParameter(processor, id);
    if (p == nullptr)
        throw Failure("unknown parameter " + quoted(id) + " (--list-params lists them)");

    float value = 0.0f;
    if (auto* choice = dynamic_cast<juce::AudioParameterChoice*>(p))
        value = choiceValue(*choice, id, valueText);
    else if (dynamic_cast<juce::AudioParameterBool*>(p) != nullptr)
        value = switchValue(id, valueText);
    else
        value = rangedValue(*p, id, valueText);

    p->setValueNotifyingHost(p->convertTo0to1(value));
}

juce::String parameterTable(juce::AudioProcessor& processor)
{
    struct Row
    {
        juce::String id, type, def, current, range;
    };
    std::vector<Row> rows { { "ID", "TYPE", "DEFAULT", "CURRENT", "RANGE" } };
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            rows.push_back({ ranged->getParameterID(), typeName(*ranged), defaultText(*ranged),
                             ranged->getCurrentValueAsText(), rangeText(*ranged) });

    int widths[4] = {};
    for (const auto& r : rows)
    {
        widths[0] = std::max(widths[0], r.id.length());
        widths[1] = std::max(widths[1], r.type.length());
        widths[2] = std::max(widths[2], r.def.length());
        widths[3] = std::max(widths[3], r.current.length());
    }

    juce::String table;
    for (const auto& r : rows)
        table << r.id.paddedRight(' ', widths[0] + 2) << r.type.paddedRight(' ', widths[1] + 2)
              << r.def.paddedRight(' ', widths[2] + 2) << r.current.paddedRight(' ', widths[3] + 2) << r.range << "\n";
    return table;
}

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

    // Written next to the target and renamed over it at the very end, so that a
    // failed render leaves no partial file behind.
    juce::TemporaryFile temp(outFile, juce::TemporaryFile::useHiddenFile);
    std::unique_ptr<juce::FileOutputStream> stream(temp.getFile().createOutputStream());
    if (stream == nullptr || stream->failedToOpen())
        throw Failure("cannot write output " + quoted(options.output) + ": cannot create a file in its folder");
    std::unique_ptr<juce::AudioFormatWriter> writer(
        outFormat->createWriterFor(stream.get(), rate, (unsigned int)channels, options.bitDepth, {}, 0));
    if (writer == nullptr)
        throw Failure("cannot write output " + quoted(options.output) + " as " + outFormat->getFormatName() + " at " +
                      number(rate) + " Hz, " + juce::String(options.bitDepth) + " bits");
    stream.release(); // the writer owns it now

    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (!processor.setBusesLayout(layout))
        throw Failure("the processor refuses " + juce::String(channels) + "-channel audio");

    const int block = options.blockSize;
    FixedTempo tempo(options.bpm);
    tempo.sampleRate = rate;
    processor.setPlayHead(options.bpm > 0.0 ? &tempo : nullptr);
    processor.setNonRealtime(true);
    processor.setRateAndBufferSizeDetails(rate, block);
    processor.prepareToPlay(rate, block);

    const juce::int64 tailLimit = (juce::int64)std::llround(processor.getTailLengthSeconds() * rate);
    const juce::int64 quietLimit = (juce::int64)std::llround(tailQuietSeconds * rate);
    juce::AudioBuffer<float> tail(channels, (int)std::max<juce::int64>(tailLimit, 1));
    juce::AudioBuffer<float> buffer(channels, block);
    juce::MidiBuffer midi;

    // The stream is the input followed by silence, cut into equal blocks.
    juce::int64 position = 0;
    juce::int64 tailAudible = 0; // tail samples up to and including the last one above tailFloor
    const double expected = (double)(inputLength + tailLimit);
    const bool showProgress = progress && (double)inputLength >= progressMinimumSeconds * rate;
    int lastPercent = -1;

    for (;;)
    {
        if (cancelled.load())
            throw Failure("interrupted; no output written", 130);

        buffer.clear();
        const int fromInput = (int)std::clamp<juce::int64>(inputLength - position, 0, block);
        if (fromInput > 0 && !reader->read(&buffer, 0, fromInput, position, true, true))
            throw Failure("cannot read input " + quoted(options.input) + " at sample " + juce::String(position));

        tempo.samplePosition = position;
        processor.processBlock(buffer, midi);

        if (fromInput > 0 && !writer->writeFromAudioSampleBuffer(buffer, 0, fromInput))
            throw Failure("cannot write output " + quoted(options.output) + ": disk full?");

        const juce::int64 tailStart = std::max<juce::int64>(position - inputLength, 0);
        for (int i = fromInput; i < block && tailStart + (i - fromInput) < tailLimit; ++i)
        {
            const int t = (int)(tailStart + (i - fromInput));
            for (int c = 0; c < channels; ++c)
            {
                const float s = buffer.getSample(c, i);
                tail.setSample(c, t, s);
                if (std::abs(s) > tailFloor)
                    tailAudible = t + 1;
            }
        }

        position += block;
        const juce::int64 tailDone = std::max<juce::int64>(position - inputLength, 0);
        if (tailDone >= tailLimit || tailDone - tailAudible >= quietLimit)
            break;

        const int percent = (int)(100.0 * (double)position / expected);
        if (percent != lastPercent && showProgress)
        {
            lastPercent = percent;
            progress(std::min(1.0, (double)position / expected));
        }
    }

    if (tailAudible > 0 && !writer->writeFromAudioSampleBuffer(tail, 0, (int)tailAudible))
        throw Failure("cannot write output " + quoted(options.output) + ": disk full?");

    writer.reset();
    if (!temp.overwriteTargetFileWithTemporary())
        throw Failure("cannot write output " + quoted(options.output) + ": cannot replace it");

    if (showProgress)
        progress(1.0);

    Summary s;
    s.formatName = outFormat->getFormatName();
    s.channels = channels;
    s.sampleRate = rate;
    s.bitDepth = options.bitDepth;
    s.inputSamples = inputLength;
    s.tailSamples = tailAudible;
    return s;
}
} // namespace render

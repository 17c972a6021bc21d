// tessel-render as users run it: its files against the processor run in-process,
// what --set, --state and --bpm change, the tail it appends, and the clear failure
// (non-zero exit, one line, no output file) for every kind of bad input.
#include "PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

// Most tests follow one path: a generated signal is written to a file in a folder of the test's
// own, the command-line program runs on it as a child process, and its output is read back into
// memory as float samples. Where an exact reference is needed, a TesselProcessor gets the same
// settings and is fed the same samples block by block, and the two results are compared by their
// bits. The fixture owns the folder and removes it afterwards. Input and output keep fixed names
// there, so a later render in a test overwrites the files of an earlier one, while the samples
// already read stay valid.
extern char** environ;

namespace
{
constexpr float tailFloor = 3.1622777e-5f; // -90 dBFS
constexpr double tailSeconds = 12.0;       // the processor's tail length
// Sets how far past the end of a file the reverb test goes on rendering: at 48 kHz, 6.5 s is
// 312000 more samples, all of which must stay at or below tailFloor.
constexpr double quietSeconds = 6.5;       // a tail quiet this long has ended
// The number of samples follows the rate: 2400 at 48 kHz, 2205 at 44.1 kHz, 4800 at 96 kHz.
// Comparisons with the in-process reference leave out this many samples at the end of the file.
constexpr double fadeSeconds = 0.05;       // a tail cut while sounding fades out this long

// Audio in memory, one vector for each channel. length() looks at channel 0 alone, so all channels
// must be equally long. No channels at all is what readAudio returns for a file it cannot open; an
// empty recording has its channels, each with zero samples.
struct Audio
{
    double rate = 48000.0;
    std::vector<std::vector<float>> channels;

    int numChannels() const { return (int)channels.size(); }
    int length() const { return channels.empty() ? 0 : (int)channels[0].size(); }
};

// A plucked two-note chord with a little noise: decays, differs per channel.
Audio testSignal(int numChannels, double rate, double seconds)
{
    Audio a;
    a.rate = rate;
    const int n = (int)std::lround(seconds * rate);
    // The fixed seed gives the same samples on each call, which lets a test write the signal twice
    // and compare renders of it. One generator runs on through all channels, so their noise
    // differs as well as their pitch.
    juce::Random random(1234);
    for (int c = 0; c < numChannels; ++c)
    {
        std::vector<float> x((size_t)n);
        const double f = c == 0 ? 220.0 : 277.18;
        for (int i = 0; i < n; ++i)
        {
            const double t = i / rate;
            const double env = std::exp(-3.0 * t);
            // The peak stays below 0.3 + 0.15 + 0.005 = 0.455, so writing the signal with 16 or 24
            // bits cannot clip it.
            x[(size_t)i] =
                (float)(env * (0.3 * std::sin(2.0 * M_PI * f * t) + 0.15 * std::sin(2.0 * M_PI * 1.5 * f * t)) +
                        0.01 * (random.nextFloat() - 0.5f));
        }
        a.channels.push_back(std::move(x));
    }
    return a;
}

juce::AudioFormatManager& formats()
{
    // The manager lives as long as the process and is shared by reading and writing. The check for
    // zero formats registers the basic ones on the first call and keeps later calls from adding
    // them again.
    static juce::AudioFormatManager manager;
    if (manager.getNumKnownFormats() == 0)
        manager.registerBasicFormats();
    return manager;
}

// The file extension chooses the format and bits the sample size. Returns false if the extension
// is unknown, the file cannot be opened or the format refuses the rate, channels or bits, so
// callers wrap it in an assertion.
bool writeAudio(const juce::File& file, const Audio& a, int bits)
{
    auto* format = formats().findFormatForFileExtension(file.getFileExtension());
    if (format == nullptr)
        return false;
    // createOutputStream opens an existing file at its end, so without this the new audio would be
    // appended to the old content.
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format->createWriterFor(stream.get(), a.rate, (unsigned int)a.numChannels(), bits, {}, 0));
    if (writer == nullptr)
        return false;
    // The writer owns the stream only once it has been created. Releasing earlier would leak the
    // stream when createWriterFor fails; not releasing here would delete it twice.
    stream.release();
    std::vector<const float*> ptrs;
    for (const auto& c : a.channels)
        ptrs.push_back(c.data());
    // The writer is destroyed on return, which completes the header and closes the file, so the
    // caller can read it or hand it to the renderer at once.
    return writer->writeFromFloatArrays(ptrs.data(), a.numChannels(), a.length());
}

// Decodes a whole file to float. If it cannot be opened, the result has no channels and the two
// optional outputs keep their values, so a caller should check the channel count before indexing.
Audio readAudio(const juce::File& file, int* bitsPerSample = nullptr, juce::String* formatName = nullptr)
{
    Audio a;
    std::unique_ptr<juce::AudioFormatReader> reader(formats().createReaderFor(file));
    if (reader == nullptr)
        return a;
    a.rate = reader->sampleRate;
    const int n = (int)reader->lengthInSamples;
    juce::AudioBuffer<float> buffer((int)reader->numChannels, n);
    reader->read(&buffer, 0, n, 0, true, true);
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        a.channels.emplace_back(buffer.getReadPointer(c), buffer.getReadPointer(c) + n);
    if (bitsPerSample != nullptr)
        *bitsPerSample = (int)reader->bitsPerSample;
    if (formatName != nullptr)
        *formatName = reader->getFormatName();
    return a;
}

// The exit code stays -1 if the program could not be started, which differs from the codes 0, 1
// and 2 that the tests expect.
struct Run
{
    int exitCode = -1;
    juce::String output; // stdout and stderr
};

Run render(const juce::StringArray& args)
{
    // Each argument is passed as an item of its own, with no shell in between, so values with
    // spaces or a > sign, such as order=Text > Diff > Move > Char, need no quoting.
    juce::StringArray command { TESSEL_RENDER };
    command.addArray(args);
    juce::ChildProcess child;
    Run r;
    if (!child.start(command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return r;
    // Reading goes on until the child closes its output, so it has to come before the wait: a
    // child that fills the pipe with nobody reading would block and never finish.
    r.output = child.readAllProcessOutput();
    child.waitForProcessToFinish(60000);
    r.exitCode = (int)child.getExitCode();
    return r;
}

// A play head that reports a tempo and nothing else: the other fields of the position stay unset.
// The processor holds only a pointer to it, so it must outlive its use there.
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
        return info;
    }
    double bpm;
};

using Settings = std::vector<std::pair<const char*, float>>;

// Takes values in the parameter's own units and converts them to the 0 to 1 range that hosts use.
// For a choice the value is its index: di_fx 1.0 is Reels, the second of Cascade, Reels, Space,
// Collage, Reverse. An unknown identifier fails the test but only leaves this function, so the
// caller runs on with the remaining settings not applied.
void apply(TesselProcessor& p, const Settings& settings)
{
    for (const auto& [id, value] : settings)
    {
        auto* param = p.apvts.getParameter(id);
        ASSERT_NE(param, nullptr) << id;
        param->setValueNotifyingHost(param->convertTo0to1(value));
    }
}

// The processor run here, on the input followed by silence, in equal blocks,
// for `length` output samples; a mono input to a stereo output unless outChannels is 1.
Audio renderInProcess(TesselProcessor& p, const Audio& in, int block, int length, double bpm = 0.0, int outChannels = 2)
{
    const auto bus = [](int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(bus(in.numChannels()));
    layout.outputBuses.add(bus(outChannels));
    // The layout has to be set before prepareToPlay, which gets the processor ready for the
    // channels it will have.
    EXPECT_TRUE(p.setBusesLayout(layout));
    FixedTempo tempo(bpm);
    // A bpm of 0 means no play head at all, the counterpart of running the program without --bpm.
    p.setPlayHead(bpm > 0.0 ? &tempo : nullptr);
    p.prepareToPlay(in.rate, block);

    Audio out;
    out.rate = in.rate;
    out.channels.assign((size_t)outChannels, std::vector<float>((size_t)length));
    // processBlock works in place, so the buffer needs room for the larger side: a mono input with
    // a stereo output goes in on channel 0 and comes out on channels 0 and 1.
    juce::AudioBuffer<float> buffer(std::max(in.numChannels(), outChannels), block);
    juce::MidiBuffer midi;
    // The processor gets full blocks to the end, and what lies past length is dropped. With length
    // 1000 and block 512 the second call processes 512 samples, of which 488 are kept.
    for (int pos = 0; pos < length; pos += block)
    {
        // The buffer still holds the previous block's output. Clearing it supplies the silence
        // after the end of the input, and in a block that the input fills only in part.
        buffer.clear();
        for (int c = 0; c < in.numChannels(); ++c)
            for (int i = 0; i < block && pos + i < in.length(); ++i)
                buffer.setSample(c, i, in.channels[(size_t)c][(size_t)(pos + i)]);
        p.processBlock(buffer, midi);
        for (int c = 0; c < outChannels; ++c)
            for (int i = 0; i < block && pos + i < length; ++i)
                out.channels[(size_t)c][(size_t)(pos + i)] = buffer.getSample(c, i);
    }
    // tempo is a local variable and the processor outlives this call, so the pointer must not stay
    // behind.
    p.setPlayHead(nullptr);
    return out;
}

// Works on its own copy. A negative n, from a file shorter than the fade, gives empty channels,
// and an n beyond the end leaves them as they are.
Audio firstSamples(Audio a, int n)
{
    for (auto& c : a.channels)
        c.resize((size_t)std::clamp(n, 0, (int)c.size()));
    return a;
}

// Bit for bit; the message names the first difference.
::testing::AssertionResult identical(const Audio& a, const Audio& b)
{
    // The shape is checked first, so the loops below can index both sides alike. The sample rate
    // is not part of the comparison; tests that care about it check it themselves.
    if (a.numChannels() != b.numChannels() || a.length() != b.length())
        return ::testing::AssertionFailure()
               << "shape " << a.numChannels() << "x" << a.length() << " vs " << b.numChannels() << "x" << b.length();
    for (int c = 0; c < a.numChannels(); ++c)
        for (int i = 0; i < a.length(); ++i)
            if (std::memcmp(&a.channels[(size_t)c][(size_t)i], &b.channels[(size_t)c][(size_t)i], sizeof(float)) != 0)
                return ::testing::AssertionFailure()
                       << "channel " << c << " sample " << i << ": " << a.channels[(size_t)c][(size_t)i] << " vs "
                       << b.channels[(size_t)c][(size_t)i];
    return ::testing::AssertionSuccess();
}

// Level over samples from to to - 1 of all channels together. The range is not clamped: it must
// lie within the audio and must not be empty, as its size is the divisor.
double rms(const Audio& a, int from, int to)
{
    double sum = 0.0;
    for (const auto& c : a.channels)
        for (int i = from; i < to; ++i)
            sum += (double)c[(size_t)i] * c[(size_t)i];
    return std::sqrt(sum / (double)((to - from) * a.numChannels()));
}

// Largest absolute sample of any channel from from to to - 1. The end is clamped to the channel's
// length and an empty range gives 0, but from must not be negative.
float peak(const Audio& a, int from, int to)
{
    float p = 0.0f;
    for (const auto& c : a.channels)
        for (int i = from; i < to && i < (int)c.size(); ++i)
            p = std::max(p, std::abs(c[(size_t)i]));
    return p;
}

// Keeps JUCE's message manager and GUI set-up alive from before the first test until after the
// last, for the processors that the tests create in this process.
class JuceRuntime : public ::testing::Environment
{
public:
    void SetUp() override { runtime = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { runtime.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> runtime;
};

// The initialiser registers the environment before main runs the tests. Google Test takes
// ownership and deletes it, so nothing here may; the variable exists only to make the call happen.
const auto* const juceRuntime = ::testing::AddGlobalTestEnvironment(new JuceRuntime);

// Gives each test an empty folder. The process id in its name and the search for an unused one
// keep test processes that run at the same time out of each other's files.
class RenderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        dir = juce::File::getSpecialLocation(juce::File::tempDirectory)
                  .getNonexistentChildFile("tessel-render-test-" + juce::String((int)getpid()) + "-", "", false);
        ASSERT_TRUE(dir.createDirectory());
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File file(const juce::String& name) const { return dir.getChildFile(name); }
    juce::String path(const juce::String& name) const { return file(name).getFullPathName(); }

    juce::StringArray filesInDir() const
    {
        juce::StringArray names; // hidden ones too: the renderer's temporary file is hidden
        for (const auto& f : dir.findChildFiles(juce::File::findFilesAndDirectories, false))
            names.add(f.getFileName());
        // The order of a directory listing is not defined, so the names are sorted to let tests
        // compare them with a fixed list or an earlier listing.
        names.sort(false);
        return names;
    }

    // Writes the input, renders it to a 32-bit float WAV and reads that back.
    Audio renderToFloat(const Audio& in, const juce::StringArray& options, const juce::String& inName = "in.wav")
    {
        // This and the later checks are EXPECT because ASSERT works only in functions that return
        // nothing. The samples are rounded to 24 bits here, so tests that compare with the input
        // read in.wav back instead of using the generated signal.
        EXPECT_TRUE(writeAudio(file(inName), in, 24));
        juce::StringArray args { path(inName), path("out.wav"), "--bits", "32", "--quiet" };
        args.addArray(options);
        const auto r = render(args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_TRUE(r.output.isEmpty()) << "--quiet prints nothing: " << r.output;
        return readAudio(file("out.wav"));
    }

    juce::File dir;
};

// ---------------------------------------------------------------------------
// The file matches the processor run in-process, bit for bit.

struct MatchCase
{
    // options and settings must describe the same sound, once as command-line text and once as
    // parameter values: a change to one needs the same change to the other, and bpm must equal the
    // --bpm argument, or 0 without one.
    const char* name;
    int channels;    // of the input
    int outChannels; // of the file
    double rate;
    int block;
    std::vector<const char*> options; // --set/--bpm arguments
    Settings settings;                // the same, applied in-process
    double bpm;
};

// Google Test finds this by its argument type and prints the name on a failure instead of the raw
// bytes of the struct.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderMatchTest : public RenderTest, public ::testing::WithParamInterface<MatchCase>
{
};

TEST_P(RenderMatchTest, FileMatchesTheProcessorInProcess)
{
    const auto& c = GetParam();
    const auto in = testSignal(c.channels, c.rate, 0.4);
    ASSERT_TRUE(writeAudio(file("in.wav"), in, 24));
    const auto input = readAudio(file("in.wav")); // the samples as the renderer reads them

    juce::StringArray options { "--block", juce::String(c.block) };
    for (const char* o : c.options)
        options.add(o);
    const auto out = renderToFloat(in, options);
    ASSERT_EQ(out.numChannels(), c.outChannels);
    ASSERT_EQ(out.rate, c.rate);
    ASSERT_GE(out.length(), input.length());

    TesselProcessor p;
    apply(p, c.settings);
    // The file decides how long the reference is, as only the renderer knows where it ended the
    // tail. The samples can then be compared one by one.
    const auto reference = renderInProcess(p, input, c.block, out.length(), c.bpm, c.outChannels);
    // A tail cut at the cassette's hiss ends in the renderer's fade-out.
    const int fade = (int)std::lround(fadeSeconds * c.rate);
    // The last 50 ms are left out of every case, whether or not its tail was faded: 4800 samples
    // for the 96 kHz case, 2205 for the 44.1 kHz one.
    EXPECT_TRUE(identical(firstSamples(out, out.length() - fade), firstSamples(reference, out.length() - fade)));
    // Two silent results would also be identical, so this makes sure that there is something to
    // compare.
    EXPECT_GT(rms(out, 0, input.length()), 0.01) << "the render carries the signal";
}

// The cases vary the channel layout, the rate and the block size, including 37 and 100, which are
// not powers of two. Choices are named in the options and indexed in the settings, so reordering a
// choice list breaks the pairs, such as Tremolo with 3 and Pitch with 4.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderMatchTest,
    ::testing::Values(MatchCase { "StereoDefaults48k", 2, 2, 48000.0, 512, {}, {}, 0.0 },
                      MatchCase { "MonoToStereoDefaults48k", 1, 2, 48000.0, 512, {}, {}, 0.0 },
                      MatchCase { "MonoKeptMonoSpace48k", 1, 1, 48000.0, 256, { "--mono" }, {}, 0.0 },
                      MatchCase { "MonoReelsCassette44k",
                                  1,
                                  2,
                                  44100.0,
                                  100,
                                  { "--set", "di_fx=Reels", "--set", "tx_on=on" },
                                  { { "di_fx", 1.0f }, { "tx_on", 1.0f } },
                                  0.0 },
                      MatchCase { "StereoOddBlock96k",
                                  2,
                                  2,
                                  96000.0,
                                  37,
                                  { "--set", "mo_fx=Pitch", "--set", "output=-3.5" },
                                  { { "mo_fx", 4.0f }, { "output", -3.5f } },
                                  0.0 },
                      MatchCase { "TremoloSyncedAt90Bpm",
                                  2,
                                  2,
                                  48000.0,
                                  256,
                                  { "--set", "mo_fx=Tremolo", "--set", "sync=on", "--set", "di_on=off", "--bpm", "90" },
                                  { { "mo_fx", 3.0f }, { "sync", 1.0f }, { "di_on", 0.0f } },
                                  90.0 }),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What the options change.

TEST_F(RenderTest, MixAtZeroGivesTheDryInputAndNoTail)
{
    const auto in = testSignal(2, 48000.0, 0.5);
    const auto out = renderToFloat(in, { "--set", "mix=0" });
    // Read after the render because renderToFloat is what writes in.wav.
    const auto input = readAudio(file("in.wav"));
    ASSERT_EQ(out.length(), input.length()) << "nothing of the effects is left to ring on";
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < input.length(); ++i)
            ASSERT_NEAR(out.channels[(size_t)c][(size_t)i], input.channels[(size_t)c][(size_t)i], 1e-6f)
                << c << " " << i;
}

TEST_F(RenderTest, OutputSetToMinusSixDecibelsHalvesTheLevel)
{
    const auto in = testSignal(2, 48000.0, 0.5);
    const auto plain = renderToFloat(in, {});
    const auto quieter = renderToFloat(in, { "--set", "output=-6" });
    // From 0.1 s to the end of the 0.5 s input, which leaves out the onset and the tail. The
    // expected ratio is 10^(-6/20), about 0.501, so 0.491 to 0.511 passes.
    const int from = 4800, to = 24000;
    ASSERT_GE(quieter.length(), to);
    EXPECT_NEAR(rms(quieter, from, to) / rms(plain, from, to), std::pow(10.0, -6.0 / 20.0), 0.01);
}

TEST_F(RenderTest, ChoicesByNameAnyCaseOrIndexAreTheSame)
{
    const auto in = testSignal(1, 48000.0, 0.3);
    const auto byName = renderToFloat(in, { "--set", "di_fx=Reels" });
    const auto byLowerCase = renderToFloat(in, { "--set", "di_fx=reels" });
    const auto byIndex = renderToFloat(in, { "--set", "di_fx=1" });
    // The counterpart with nothing set: without it the test would also pass if --set di_fx had no
    // effect at all.
    const auto space = renderToFloat(in, {});
    EXPECT_TRUE(identical(byName, byLowerCase));
    EXPECT_TRUE(identical(byName, byIndex));
    EXPECT_FALSE(identical(byName, space)) << "Reels differs from the default Space";
}

// --preset loads the factory preset as the processor's program change does, by name in any
// spacing and case or by number; --list-presets lists them in program order.
TEST_F(RenderTest, PresetRenderMatchesTheProgramInProcess)
{
    const auto in = testSignal(2, 48000.0, 0.4);
    const auto out = renderToFloat(in, { "--preset", "dotted echo" });
    ASSERT_EQ(out.numChannels(), 2);

    TesselProcessor p;
    const int program = 14;
    // Ties the number to the name, so that a reordered preset list fails here with a clear message
    // and not as a difference in the samples.
    ASSERT_EQ(p.getProgramName(program), "Dotted Echo");
    p.setCurrentProgram(program);
    const auto reference = renderInProcess(p, readAudio(file("in.wav")), 512, out.length());
    const int fade = (int)std::lround(fadeSeconds * 48000);
    EXPECT_TRUE(identical(firstSamples(out, out.length() - fade), firstSamples(reference, out.length() - fade)));
    EXPECT_TRUE(identical(out, renderToFloat(in, { "--preset", "14" })));
    EXPECT_FALSE(identical(out, renderToFloat(in, {})));

    const auto r = render({ "--list-presets" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // trimEnd removes the final line break, which would otherwise count as an empty last line and
    // spoil the comparison with the number of programs.
    const auto lines = juce::StringArray::fromLines(r.output.trimEnd());
    ASSERT_EQ(lines.size(), p.getNumPrograms());
    for (int i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].trim(), juce::String(i) + "  " + p.getProgramName(i));
}

TEST_F(RenderTest, OrderNamesAreTakenWhateverTheirSpacingAndCase)
{
    // Four modules can be ordered in 4! = 24 ways, and the last text picks the order by its index,
    // 23, instead of by its names.
    for (const char* text : { "Text > Diff > Move > Char", "text>diff>move>char", "TEXT >DIFF> move >  char", "23" })
    {
        const auto r = render({ "--list-params", "--set", juce::String("order=") + text });
        ASSERT_EQ(r.exitCode, 0) << text << ": " << r.output;
        bool found = false;
        // The space after order keeps out longer identifiers that start the same way, and the two
        // spaces on either side of the names make them match as a column of their own.
        for (const auto& l : juce::StringArray::fromLines(r.output))
            if (l.startsWith("order "))
                found = l.contains("  Text > Diff > Move > Char  ");
        EXPECT_TRUE(found) << text << ": " << r.output;
    }
}

TEST_F(RenderTest, PercentTextEqualsTheNumber)
{
    const auto in = testSignal(2, 48000.0, 0.3);
    EXPECT_TRUE(identical(renderToFloat(in, { "--set", "di_amt=70%" }), renderToFloat(in, { "--set", "di_amt=0.7" })));
}

// Hostile state files: one byte that is not UTF-8 in a gesture entry aborted the renderer, a
// deeply nested file overflowed its stack, and NaN for OUTPUT and MIX rendered a silent file with
// exit 0. The first two are refused with one line and no output; NaN values take the defaults.
TEST_F(RenderTest, HostileStateFilesAreRefusedOrRestoredSensibly)
{
    TesselProcessor saved;
    juce::MemoryBlock state;
    saved.getStateInformation(state);
    const std::string bytes(static_cast<const char*>(state.getData()), state.getSize());
    // The saved state has 8 bytes before the XML, a 4-byte mark and a 4-byte length, and a zero
    // byte after it: 9 bytes in all that are not text. framed puts the same wrapping around an
    // edited text.
    const std::string xml = bytes.substr(8, bytes.size() - 9);
    const auto framed = [](const std::string& text)
    {
        std::string block = "\x56\x43\x32\x21";
        const auto n = static_cast<std::uint32_t>(text.size());
        // Writes the length with its lowest byte first, whatever the byte order of the machine:
        // 300 is 0x12C and becomes 2C 01 00 00. It has to be counted anew, as the edits change the
        // size of the text.
        for (int k = 0; k < 4; ++k)
            block += static_cast<char>((n >> (8 * k)) & 0xFFu);
        return block + text + std::string(1, '\0');
    };
    const auto writeState = [&](const char* name, const std::string& block)
    { ASSERT_TRUE(file(name).replaceWithData(block.data(), block.size())); };

    std::string notUtf8 = xml;
    // The 10 is the length of gesture3=" and puts the insertion just inside the attribute's value.
    // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
    // and the 0 of 0.2 would become part of it.
    notUtf8.insert(notUtf8.find("gesture3=\"") + 10, "3 120 0.1 \xFF"
                                                     "0.2 0.3");
    writeState("not-utf8.state", framed(notUtf8));
    std::string open, close;
    for (int d = 0; d < 30000; ++d)
    {
        open += "<a>";
        close += "</a>";
    }
    writeState("nested.state", framed("<OrloTessel>" + open + close + "</OrloTessel>"));
    std::string nans = xml;
    for (const char* id : { "output", "mix" })
    {
        // Finds the parameter by its id, then the first value attribute after it; the 7 skips
        // value=" itself. The position is searched for again for each id, as replacing a value
        // moves the text behind it.
        const auto start = nans.find("value=\"", nans.find(std::string("id=\"") + id + "\"")) + 7;
        nans.replace(start, nans.find('"', start) - start, "nan");
    }
    writeState("nan.state", framed(nans));

    ASSERT_TRUE(writeAudio(file("in.wav"), testSignal(2, 48000.0, 0.3), 24));
    // The refused files come before the NaN one, whose render writes out.wav: until then that file
    // can exist only if a refused state produced it.
    for (const char* name : { "not-utf8.state", "nested.state" })
    {
        SCOPED_TRACE(name);
        const auto r = render({ path("in.wav"), path("out.wav"), "--state", path(name) });
        EXPECT_EQ(r.exitCode, 1) << r.output;
        EXPECT_TRUE(r.output.contains("is not an Orlo-Tessel state")) << r.output;
        EXPECT_FALSE(file("out.wav").exists());
    }
    const auto in = testSignal(2, 48000.0, 0.3);
    EXPECT_TRUE(identical(renderToFloat(in, { "--state", path("nan.state") }), renderToFloat(in, {})));
}

TEST_F(RenderTest, StateFileGivesTheSameResultAsTheSameSettings)
{
    TesselProcessor saved;
    // Choices are set by index here and by name in the --set arguments below: ch_fx 2 is Fuzz,
    // di_fx 0 is Cascade and tx_fx 0 is Filter.
    apply(saved, { { "ch_fx", 2.0f }, { "di_fx", 0.0f }, { "di_k1", 0.2f }, { "tx_on", 1.0f }, { "tx_fx", 0.0f } });
    juce::MemoryBlock state;
    saved.getStateInformation(state);
    ASSERT_TRUE(file("preset.state").replaceWithData(state.getData(), state.getSize()));

    const auto in = testSignal(2, 48000.0, 0.4);
    const auto fromState = renderToFloat(in, { "--state", path("preset.state") });
    const auto fromSets = renderToFloat(in, { "--set", "ch_fx=Fuzz", "--set", "di_fx=Cascade", "--set", "di_k1=0.2",
                                              "--set", "tx_on=on", "--set", "tx_fx=Filter" });
    EXPECT_TRUE(identical(fromState, fromSets));
    EXPECT_FALSE(identical(fromState, renderToFloat(in, {})));

    // --set comes after the state and wins.
    const auto overridden = renderToFloat(in, { "--state", path("preset.state"), "--set", "ch_fx=Drive" });
    // ch_fx is not set here, so the comparison relies on Drive being its default. If that default
    // changes, this list needs ch_fx=Drive.
    const auto expected = renderToFloat(
        in, { "--set", "di_fx=Cascade", "--set", "di_k1=0.2", "--set", "tx_on=on", "--set", "tx_fx=Filter" });
    EXPECT_TRUE(identical(overridden, expected));
}

TEST_F(RenderTest, TempoChangesASyncedDelayOnlyWithSyncOn)
{
    const auto in = testSignal(2, 48000.0, 0.3);
    // Movement and character are switched off so that the synced delay is what the tempo can act
    // on.
    const juce::StringArray cascade { "--set", "di_fx=Cascade", "--set", "mo_on=off", "--set", "ch_on=off" };
    auto with = [&](juce::StringArray extra)
    {
        extra.addArray(cascade);
        return renderToFloat(in, extra);
    };
    EXPECT_FALSE(identical(with({ "--set", "sync=on", "--bpm", "80" }), with({ "--set", "sync=on", "--bpm", "140" })));
    EXPECT_TRUE(identical(with({ "--bpm", "80" }), with({ "--bpm", "140" }))) << "free-running time ignores the tempo";
    EXPECT_TRUE(identical(with({ "--set", "sync=on" }), with({ "--set", "sync=on", "--bpm", "120" })))
        << "without --bpm the tempo is 120";
}

// ---------------------------------------------------------------------------
// Formats and sizes.

struct FormatCase
{
    // With bits at 0 the test passes no --bits at all, so expectedBits then states the program's
    // default, 24 for both WAV and FLAC.
    const char* inName;
    const char* outName;
    int bits; // --bits, 0: the default
    int expectedBits;
    const char* formatName;
};

void PrintTo(const FormatCase& c, std::ostream* os)
{
    *os << c.inName << " to " << c.outName;
}

class RenderFormatTest : public RenderTest, public ::testing::WithParamInterface<FormatCase>
{
};

TEST_P(RenderFormatTest, WritesTheFormatOfItsExtensionAtTheInputRate)
{
    const auto& c = GetParam();
    const auto in = testSignal(2, 44100.0, 0.3);
    ASSERT_TRUE(writeAudio(file(c.inName), in, 16));
    juce::StringArray args { path(c.inName), path(c.outName), "--quiet" };
    if (c.bits != 0)
        args.addArray({ "--bits", juce::String(c.bits) });
    const auto r = render(args);
    ASSERT_EQ(r.exitCode, 0) << r.output;

    int bits = 0;
    juce::String name;
    const auto out = readAudio(file(c.outName), &bits, &name);
    EXPECT_EQ(name, c.formatName);
    EXPECT_EQ(bits, c.expectedBits);
    EXPECT_EQ(out.rate, 44100.0);
    ASSERT_EQ(out.numChannels(), 2);

    // The same render as float: equal within the output's quantisation.
    const auto reference = renderToFloat(readAudio(file(c.inName)), {}, "ref-in.wav");
    ASSERT_EQ(out.length(), reference.length());
    // One step of the integer format at full scale 1.0: 1/32768, about 3.1e-5, for 16 bits and
    // 1/8388608, about 1.2e-7, for 24 bits.
    const float step = 1.0f / (float)(1 << (c.expectedBits - 1));
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < out.length(); i += 7)
            ASSERT_NEAR(out.channels[(size_t)ch][(size_t)i], reference.channels[(size_t)ch][(size_t)i], step) << i;
}

INSTANTIATE_TEST_SUITE_P(Formats, RenderFormatTest,
                         ::testing::Values(FormatCase { "in.wav", "out.wav", 0, 24, "WAV file" },
                                           FormatCase { "in.wav", "out.flac", 0, 24, "FLAC file" },
                                           FormatCase { "in.flac", "out.aiff", 16, 16, "AIFF file" },
                                           FormatCase { "in.aif", "out.wav", 16, 16, "WAV file" },
                                           FormatCase { "in.aiff", "out.aif", 24, 24, "AIFF file" }),
                         [](const auto& info)
                         {
                             // Gives names such as 1_flac. The index keeps them unique, as two
                             // cases write .wav, and substring(1) drops the dot, which test names
                             // may not contain.
                             return std::to_string(info.index) + "_" +
                                    juce::File(info.param.outName).getFileExtension().substring(1).toStdString();
                         });

// ---------------------------------------------------------------------------
// The tail.

TEST_F(RenderTest, ReverbTailIsAppendedUntilItDecaysBelowMinus90Decibels)
{
    const auto in = testSignal(2, 48000.0, 0.5);
    const auto out = renderToFloat(in, { "--set", "di_k1=0.6", "--set", "di_amt=0.8" });
    const int inputLength = in.length();
    const int tail = out.length() - inputLength;
    // At 48 kHz the tail must be longer than 24000 samples and shorter than 576000.
    EXPECT_GT(tail, (int)(0.5 * 48000)) << "a reverb rings on";
    EXPECT_LT(tail, (int)(tailSeconds * 48000)) << "and decays before the tail length";
    EXPECT_GT(peak(out, out.length() - 1, out.length()), tailFloor) << "the file ends at the last audible sample";

    // What the file leaves out stays below -90 dBFS.
    TesselProcessor p;
    apply(p, { { "di_k1", 0.6f }, { "di_amt", 0.8f } });
    // Renders the same input and settings for 6.5 s beyond the end of the file, to see what the
    // program decided to leave out.
    const auto longer = renderInProcess(p, readAudio(file("in.wav")), 512, out.length() + (int)(quietSeconds * 48000));
    EXPECT_LE(peak(longer, out.length(), longer.length()), tailFloor);
}

// The cassette's hiss never decays, Interference's radio noise neither: the tail ends
// within a few seconds of the input, where the output has settled at that noise, and
// fades out from the noise to silence.
TEST_F(RenderTest, TailOfANoisyEffectEndsAtItsNoiseFloorAndFadesOut)
{
    for (const char* effect : { "Cassette", "Interference" })
    {
        const auto in = testSignal(1, 48000.0, 0.5);
        const auto out = renderToFloat(in, { "--set", "tx_on=on", "--set", juce::String("tx_fx=") + effect });
        const int tail = out.length() - in.length();
        EXPECT_GT(tail, 4800) << effect << ": the effects ring on into the noise";
        EXPECT_LT(tail, 4 * 48000) << effect << ": the file ends within 4 s of the input";

        const int fade = (int)std::lround(fadeSeconds * 48000);
        // Measured over the 100 ms just before the fade, 4800 samples per channel, so the fade
        // itself does not lower the level that the next checks compare with.
        const double noise = rms(out, out.length() - 3 * fade, out.length() - fade);
        EXPECT_GT(noise, 3.1622777e-5) << effect << ": the noise stands above -90 dBFS";
        // Two limits on the shape of the fade: the last 24 samples, 0.5 ms, are under 5% of the
        // noise level, yet its first half keeps more than half that level. A straight-line fade,
        // for example, would leave about 76% there.
        EXPECT_LT(peak(out, out.length() - 24, out.length()), 0.05 * noise) << effect << ": faded to silence";
        EXPECT_GT(rms(out, out.length() - fade, out.length() - fade / 2), 0.5 * noise) << effect << ": a short fade";
    }
}

// A tail still above -90 dBFS and still changing at 12 s (Space at its longest with its
// amount up) stops at 12 s, faded out over its last 50 ms.
TEST_F(RenderTest, TailCutAtTheTailLengthFadesOut)
{
    const auto in = testSignal(2, 48000.0, 0.3);
    const auto out = renderToFloat(in, { "--set", "di_k1=100%", "--set", "di_amt=100%" });
    // An exact length: 14400 samples of input plus 576000 of tail make 590400. Reaching the limit
    // is the point, so the settings must keep the reverb sounding for that long.
    ASSERT_EQ(out.length(), in.length() + (int)(tailSeconds * 48000));

    const int fade = (int)std::lround(fadeSeconds * 48000);
    const double before = rms(out, out.length() - 2 * fade, out.length() - fade);
    EXPECT_GT(before, 3.1622777e-5) << "still sounding when cut";
    EXPECT_LT(peak(out, out.length() - 24, out.length()), 0.05 * before) << "faded to silence";
    EXPECT_GT(rms(out, out.length() - fade, out.length() - fade / 2), 0.5 * before) << "a short fade";
}

// A mono input renders as a mono-in, stereo-out instance: two channels (Space spreads
// them apart); --mono keeps one, the two output channels mixed.
TEST_F(RenderTest, MonoInputGivesStereoUnlessMonoIsAsked)
{
    const auto in = testSignal(1, 48000.0, 0.4);
    const auto stereo = renderToFloat(in, {});
    ASSERT_EQ(stereo.numChannels(), 2);
    double difference = 0.0;
    for (int i = 0; i < stereo.length(); ++i)
        difference =
            std::max(difference, (double)std::abs(stereo.channels[0][(size_t)i] - stereo.channels[1][(size_t)i]));
    EXPECT_GT(difference, 0.01) << "the reverb differs between left and right";

    const auto mono = renderToFloat(in, { "--mono" });
    ASSERT_EQ(mono.numChannels(), 1);
    // The two tails may end at different samples, so the comparison stops at 0.5 s, which both
    // must reach. The input lasts 0.4 s, so 4800 samples of the tail are covered too.
    ASSERT_GE(std::min(mono.length(), stereo.length()), 24000);
    for (int i = 0; i < 24000; i += 11)
        ASSERT_NEAR(mono.channels[0][(size_t)i], 0.5f * (stereo.channels[0][(size_t)i] + stereo.channels[1][(size_t)i]),
                    1e-6f)
            << i;
}

// Strict readers take a float WAV only with the extensible format chunk: tag 0xFFFE, 32
// valid bits, the speaker mask and the IEEE float sub-format, and a fact chunk with the
// frame count before the data.
TEST_F(RenderTest, FloatWavCarriesTheExtensibleFormatHeader)
{
    for (int channels : { 1, 2 })
    {
        // --mono is passed for both inputs: the mono one stays at one channel, and the stereo one
        // still has to give a two-channel file, as the header checks below expect.
        const auto out = renderToFloat(testSignal(channels, 44100.0, 0.3), { "--mono" });
        juce::MemoryBlock data;
        ASSERT_TRUE(file("out.wav").loadFileAsData(data));
        const auto* b = static_cast<const unsigned char*>(data.getData());
        const auto u16 = [b](size_t at) { return (unsigned)(b[at] | b[at + 1] << 8); };
        // WAV numbers are stored lowest byte first. The top byte is made unsigned before its
        // shift, as a value of 0x80 or more moved up 24 bits does not fit a signed int.
        const auto u32 = [b](size_t at)
        { return (unsigned)(b[at] | b[at + 1] << 8 | b[at + 2] << 16) | (unsigned)b[at + 3] << 24; };
        const auto chunk = [&](const char* name) -> size_t
        {
            // Chunks start after the 12 bytes of RIFF, size and WAVE. Each step skips the 8-byte
            // chunk header, the body and a pad byte if the size is odd: a 40-byte chunk at 12 puts
            // the next at 60. The result 0 can mean not found because no chunk starts there.
            for (size_t at = 12; at + 8 <= data.getSize(); at += 8 + u32(at + 4) + (u32(at + 4) & 1))
                if (std::memcmp(b + at, name, 4) == 0)
                    return at;
            return 0;
        };
        const size_t fmt = chunk("fmt "), fact = chunk("fact"), audio = chunk("data");
        ASSERT_GT(fmt, 0u);
        ASSERT_GT(fact, 0u);
        ASSERT_GT(audio, fact);
        // Offsets from here on count from the chunk's name, so the body starts at 8. The 40 bytes
        // are the 16 of the basic format, 2 for the extension's size and the 22 of the extension,
        // which fmt + 24 checks.
        EXPECT_EQ(u32(fmt + 4), 40u);
        EXPECT_EQ(u16(fmt + 8), 0xFFFEu);
        EXPECT_EQ(u16(fmt + 10), (unsigned)channels);
        EXPECT_EQ(u32(fmt + 12), 44100u);
        // Bytes per second, then bytes per frame, with 4 bytes a sample: 176400 and 4 for mono,
        // 352800 and 8 for stereo.
        EXPECT_EQ(u32(fmt + 16), 44100u * 4u * (unsigned)channels);
        EXPECT_EQ(u16(fmt + 20), 4u * (unsigned)channels);
        EXPECT_EQ(u16(fmt + 22), 32u);
        EXPECT_EQ(u16(fmt + 24), 22u);
        EXPECT_EQ(u16(fmt + 26), 32u);
        // One bit for each speaker: front centre for mono, front left and front right for stereo.
        EXPECT_EQ(u32(fmt + 28), channels == 1 ? 0x4u : 0x3u);
        const unsigned char ieeeFloat[16] = { 3, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xaa, 0, 0x38, 0x9b, 0x71 };
        EXPECT_EQ(std::memcmp(b + fmt + 32, ieeeFloat, 16), 0);
        // Counts frames, not samples, so stereo does not double it, while the data size in the
        // next check does grow with the channels.
        EXPECT_EQ(u32(fact + 8), (unsigned)out.length());
        EXPECT_EQ(u32(audio + 4), (unsigned)out.length() * 4u * (unsigned)channels);
        // The size at the start of the file leaves out the RIFF name and the size field itself, 8
        // bytes.
        EXPECT_EQ(u32(4), (unsigned)data.getSize() - 8u);
    }
}

TEST_F(RenderTest, AllModulesOffLeaveNoTail)
{
    const auto in = testSignal(2, 48000.0, 0.3);
    // The fourth module, tx_on, needs no argument because it is off by default.
    const auto out = renderToFloat(in, { "--set", "ch_on=off", "--set", "mo_on=off", "--set", "di_on=off" });
    EXPECT_EQ(out.length(), in.length());
}

// At 2x and 4x the oversampling filters delay the output; the renderer drops that delay as a
// host's delay compensation does, so with every module off the file is the input, sample for sample.
TEST_F(RenderTest, OversampledRenderLinesUpWithItsInput)
{
    const auto in = testSignal(2, 48000.0, 0.3);
    for (const char* quality : { "quality=2x", "quality=4x" })
    {
        const auto out = renderToFloat(in, { "--set", quality, "--set", "ch_on=off", "--set", "mo_on=off", "--set",
                                             "di_on=off", "--set", "tx_on=off" });
        const auto input = readAudio(file("in.wav"));
        // Checked together with the samples: dropping the filters' delay from the start must not
        // shorten the file at its end.
        ASSERT_EQ(out.length(), input.length()) << quality;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < input.length(); ++i)
                ASSERT_NEAR(out.channels[(size_t)c][(size_t)i], input.channels[(size_t)c][(size_t)i], 1e-6f)
                    << quality << " channel " << c << " sample " << i;
    }
}

TEST_F(RenderTest, EmptyInputGivesAnEmptyFile)
{
    // Zero seconds gives two channels without samples, so the input is a valid file with a header
    // and no audio, and the output has to keep both channels.
    const auto out = renderToFloat(testSignal(2, 48000.0, 0.0), {});
    EXPECT_EQ(out.numChannels(), 2);
    EXPECT_EQ(out.length(), 0);
}

// ---------------------------------------------------------------------------
// Listing the parameters.

TEST_F(RenderTest, ListParamsShowsEveryParameterWithItsCurrentValue)
{
    const auto r = render({ "--list-params", "--set", "di_fx=Reels", "--set", "output=-6" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    auto lines = juce::StringArray::fromLines(r.output.trimEnd());
    ASSERT_EQ(lines.size(), 32) << r.output; // a header and 31 parameters
    EXPECT_TRUE(lines[0].startsWith("ID"));

    // Columns: identifier, name, type, default, current text, range or choices.
    auto line = [&](const juce::String& id)
    {
        for (const auto& l : lines)
            if (l.upToFirstOccurrenceOf(" ", false, false) == id)
                return l;
        return juce::String();
    };
    EXPECT_TRUE(lines[0].matchesWildcard("ID*NAME*TYPE*DEFAULT*CURRENT*RANGE", false)) << lines[0];
    // The header is row 0, so this fixes di_fx as the 13th parameter and catches a change in their
    // order.
    EXPECT_TRUE(lines[13].startsWith("di_fx "));
    EXPECT_TRUE(line("ch_k1").matchesWildcard("ch_k1*character Tilt*number*0.5*50 %*0 to 1", false)) << line("ch_k1");
    EXPECT_TRUE(line("calib").matchesWildcard(
        "calib*Livello ingresso*choice*Medio*Medio*Basso | Medio | Alto | Molto alto", false))
        << line("calib");
    EXPECT_TRUE(
        line("di_fx").matchesWildcard("di_fx*choice*Space*Reels*Cascade | Reels | Space | Collage | Reverse", false))
        << line("di_fx");
    // Default and current value differ, 0 against -6.0 dB, which shows that --set is applied
    // before the list is printed.
    EXPECT_TRUE(line("output").matchesWildcard("output*number*0*-6.0 dB*-24 to 12 in steps of 0.1", false))
        << line("output");
    EXPECT_TRUE(line("tx_on").matchesWildcard("tx_on*switch*off*Off*off | on", false)) << line("tx_on");
    EXPECT_TRUE(line("ch_amt").matchesWildcard("ch_amt*number*0.35*35 %*0 to 1", false)) << line("ch_amt");
    for (const char* id :
         { "ch_fx", "ch_k1", "tx_amt", "mix", "order", "calib", "filterMode", "sync", "capPre", "capLevel" })
        EXPECT_TRUE(line(id).isNotEmpty()) << id;
}

// ---------------------------------------------------------------------------
// Bad input: one line, non-zero exit, no output file, an existing file untouched.

struct BadCase
{
    // message is only a part of the expected line. In the cases below, exit code 2 stands for
    // arguments that are malformed or missing, and 1 for a well-formed request that cannot be
    // carried out, such as an unknown parameter or an unreadable file.
    const char* name;
    std::vector<const char*> args; // "IN", "OUT", "STATE", "DIR" stand for files in the test folder
    const char* message;
    int exitCode;
};

void PrintTo(const BadCase& c, std::ostream* os)
{
    *os << c.name;
}

class RenderFailureTest : public RenderTest, public ::testing::WithParamInterface<BadCase>
{
};

TEST_P(RenderFailureTest, FailsWithOneLineAndLeavesNoOutput)
{
    const auto& c = GetParam();
    ASSERT_TRUE(writeAudio(file("in.wav"), testSignal(2, 48000.0, 0.2), 24));
    ASSERT_TRUE(writeAudio(file("three.wav"), testSignal(3, 48000.0, 0.1), 16));
    ASSERT_TRUE(file("notaudio.wav").replaceWithText("this is not audio\n"));
    // Plain text with the right root element but without the 8 bytes that precede the XML in a
    // saved state.
    ASSERT_TRUE(file("garbage.state").replaceWithText("<OrloTessel/>"));
    ASSERT_TRUE(file("folder.wav").createDirectory());
    // Taken after all the fixtures are in place, so that the comparison at the end reports just
    // what the program added or removed, hidden files included.
    const auto before = filesInDir();

    juce::StringArray args;
    for (juce::String a : c.args)
        args.add(a.replace("IN", path("in.wav")).replace("OUT", path("out.wav")).replace("DIR", dir.getFullPathName()));
    const auto r = render(args);

    EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
    EXPECT_TRUE(r.output.startsWith("tessel-render: ")) << r.output;
    EXPECT_TRUE(r.output.contains(c.message)) << r.output;
    EXPECT_EQ(juce::StringArray::fromLines(r.output.trimEnd()).size(), 1) << r.output;
    EXPECT_EQ(filesInDir(), before) << "no output and no temporary file left";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RenderFailureTest,
    ::testing::Values(
        BadCase { "MissingInput", { "DIR/missing.wav", "OUT" }, "no such file", 1 },
        BadCase { "InputNotAudio", { "DIR/notaudio.wav", "OUT" }, "not a WAV, AIFF or FLAC file", 1 },
        BadCase { "ThreeChannels", { "DIR/three.wav", "OUT" }, "only mono and stereo", 1 },
        BadCase { "UnknownParameter", { "IN", "OUT", "--set", "nope=1" }, "unknown parameter 'nope'", 1 },
        BadCase { "UnknownChoice", { "IN", "OUT", "--set", "di_fx=Plate" }, "unknown choice 'Plate' for 'di_fx'", 1 },
        BadCase { "UnknownSwitchValue", { "IN", "OUT", "--set", "tx_on=maybe" }, "on or off", 1 },
        BadCase { "ValueOutOfRange", { "IN", "OUT", "--set", "output=13" }, "out of range -24 to 12", 1 },
        BadCase { "PercentOutOfRange", { "IN", "OUT", "--set", "mix=150%" }, "out of range 0 to 1", 1 },
        BadCase { "ValueNotANumber", { "IN", "OUT", "--set", "mix=loud" }, "is not a number", 1 },
        BadCase { "SetWithoutValue", { "IN", "OUT", "--set", "mix" }, "--set takes ID=VALUE", 2 },
        BadCase { "MissingStateFile", { "IN", "OUT", "--state", "DIR/missing.state" }, "cannot read state file", 1 },
        BadCase {
            "StateOfAnotherKind", { "IN", "OUT", "--state", "DIR/garbage.state" }, "is not an Orlo-Tessel state", 1 },
        BadCase { "AudioAsState", { "IN", "OUT", "--state", "IN" }, "is not an Orlo-Tessel state", 1 },
        BadCase { "OutputFolderMissing", { "IN", "DIR/nowhere/out.wav" }, "no such folder", 1 },
        BadCase { "OutputIsAFolder", { "IN", "DIR/folder.wav" }, "it is a folder", 1 },
        BadCase { "OutputExtensionUnknown", { "IN", "DIR/out.mp3" }, "must end in .wav, .aif, .aiff or .flac", 1 },
        BadCase { "FlacAt32Bits", { "IN", "DIR/out.flac", "--bits", "32" }, "does not take 32-bit samples", 1 },
        BadCase { "BadBits", { "IN", "OUT", "--bits", "20" }, "--bits takes 16, 24 or 32", 2 },
        BadCase {
            "BlockTooLarge", { "IN", "OUT", "--block", "100000" }, "--block takes a whole number from 1 to 16384", 2 },
        BadCase { "BpmZero", { "IN", "OUT", "--bpm", "0" }, "--bpm takes a tempo", 2 },
        BadCase { "UnknownOption", { "IN", "OUT", "--loud" }, "unknown option '--loud'", 2 },
        BadCase { "UnknownPreset", { "IN", "OUT", "--preset", "Plate Hall" }, "unknown preset 'Plate Hall'", 1 },
        BadCase { "NoOutputGiven", { "IN" }, "expected an input and an output file", 2 }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RenderTest, FailedRenderLeavesAnExistingOutputUntouched)
{
    ASSERT_TRUE(writeAudio(file("in.wav"), testSignal(2, 48000.0, 0.2), 24));
    ASSERT_TRUE(file("out.wav").replaceWithText("previous render"));
    // The unknown choice makes the run fail although input and output paths are good, so the old
    // file must survive an error found in the options.
    const auto r = render({ path("in.wav"), path("out.wav"), "--set", "di_fx=Plate" });
    EXPECT_NE(r.exitCode, 0);
    EXPECT_EQ(file("out.wav").loadFileAsString(), "previous render");
    EXPECT_EQ(filesInDir(), juce::StringArray({ "in.wav", "out.wav" }));
}

TEST_F(RenderTest, SuccessfulRenderReplacesAnExistingOutputAndSaysWhatItWrote)
{
    ASSERT_TRUE(writeAudio(file("in.wav"), testSignal(1, 48000.0, 0.2), 24));
    ASSERT_TRUE(file("out.wav").replaceWithText("previous render"));
    const auto r =
        render({ path("in.wav"), path("out.wav"), "--set", "ch_on=off", "--set", "mo_on=off", "--set", "di_on=off" });
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A mono input gives 2 channels by default, and 0.2 s at 48 kHz is 9600 samples. With the
    // modules off there is no tail, which makes the printed times exact.
    EXPECT_TRUE(r.output.contains("2 channels, 48000 Hz, 24-bit, 0.200 s + 0.000 s tail")) << r.output;
    EXPECT_EQ(readAudio(file("out.wav")).length(), 9600);
    EXPECT_EQ(filesInDir(), juce::StringArray({ "in.wav", "out.wav" }));
}
} // namespace

namespace
{
TEST_F(RenderTest, InterruptedRenderRemovesItsTemporaryFile)
{
    // 90 s of stereo, 4320000 frames, keeps the program busy long enough for the signal to arrive
    // while it is still writing.
    ASSERT_TRUE(writeAudio(file("in.wav"), testSignal(2, 48000.0, 90.0), 16));

    // argv holds pointers into these strings, so they must be named variables that live until the
    // program has been started.
    const std::string program = TESSEL_RENDER, in = path("in.wav").toStdString(), out = path("out.wav").toStdString();
    std::vector<char*> argv { const_cast<char*>(program.c_str()), const_cast<char*>(in.c_str()),
                              const_cast<char*>(out.c_str()), const_cast<char*>("--quiet"), nullptr };
    pid_t pid = -1;
    // Started directly instead of through render(), which returns only when the program has ended
    // and gives no process id to send the signal to. The child gets this process's environment.
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);

    // Interrupted once the render is writing its temporary file.
    auto writing = [&] { return filesInDir().size() > 1; };
    // Waits at most 400 times 25 ms, 10 s. The folder holds only in.wav at first, so a second
    // entry shows that writing has begun.
    for (int i = 0; i < 400 && !writing(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    // Noted before the signal, as the file should be gone afterwards. It is asserted only once the
    // child has ended, because a failed assertion here would leave it running.
    const bool wasWriting = writing();
    kill(pid, SIGINT);

    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its id once it has ended. The limit
    // is 400 times 50 ms, 20 s.
    for (int i = 0; i < 400 && waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // If the loop above has already collected the child, this call returns -1 and leaves status
    // alone; 0 means that it is still running. It is then killed and waited for, so that it does
    // not outlive the test.
    if (waitpid(pid, &status, WNOHANG) == 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        FAIL() << "the render went on after SIGINT";
    }

    ASSERT_TRUE(wasWriting) << "the render never started writing";
    // 130 is 128 + 2, the usual exit code after SIGINT. WIFEXITED requires that the program caught
    // the signal and exited by itself, which is what gives it the chance to delete its file.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << "status " << status;
    EXPECT_EQ(filesInDir(), juce::StringArray({ "in.wav" }));
}
} // namespace

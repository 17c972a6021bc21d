// Block processing of the real processor: buses, empty blocks, tempo, channel
// mappings, the control record it hands to the engine, and the fixed properties.
#include "PluginEditor.h"
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <cmath>

namespace
{

using namespace ortl::test;
using Set = juce::AudioChannelSet;

// The sample offsets in the tests below are meant at this rate: 4800 is 100 ms, 24000 half a
// second.
constexpr double rate = 48000.0;
constexpr int block = 256;

// Two sines, 220 Hz and 1330 Hz, whose sum cannot exceed 0.4. Each call with the same length gives
// the same samples, so two processors can be fed identical input and compared exactly.
std::vector<float> guitarLike(std::size_t n)
{
    auto a = sine(220.0f, static_cast<float>(rate), n, 0.3f);
    const auto b = sine(1330.0f, static_cast<float>(rate), n, 0.1f);
    for (std::size_t i = 0; i < n; ++i)
        a[i] += b[i];
    return a;
}

// The output of a fresh processor on the default stereo buses, for comparing other layouts against.
std::vector<std::vector<float>> stereoReference(const std::vector<float>& left, const std::vector<float>& right)
{
    // Keeps the default parameters and the same rate and block size as the tests that compare
    // against it. An exact comparison needs the same settings and block boundaries on both sides.
    TesselProcessor stereo;
    stereo.prepareToPlay(rate, block);
    return processChannels(stereo, { left, right }, block);
}

// Walks the length of a and reads b at the same index, so b must be at least as long. An empty a
// gives 0.
double maxDifference(const std::vector<float>& a, const std::vector<float>& b)
{
    double d = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        d = std::max(d, static_cast<double>(std::fabs(a[i] - b[i])));
    return d;
}

TEST(ProcessorTest, FixedProperties)
{
    TesselProcessor proc;
    EXPECT_EQ(proc.getName(), "Orlo-Tessel");
    EXPECT_DOUBLE_EQ(proc.getTailLengthSeconds(), 12.0);
    EXPECT_FALSE(proc.acceptsMidi());
    EXPECT_FALSE(proc.producesMidi());
    EXPECT_FALSE(proc.isMidiEffect());
    EXPECT_TRUE(proc.hasEditor());
    EXPECT_EQ(proc.getNumPrograms(), 18); // "Default" and the 17 factory presets
    EXPECT_EQ(proc.getCurrentProgram(), 0);
    EXPECT_EQ(proc.getProgramName(0), "Default");
    // Nothing has been prepared or played yet: the rate and the tempo here are the starting
    // values, in force until the host supplies its own.
    EXPECT_DOUBLE_EQ(proc.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 120.0);
    EXPECT_FALSE(proc.recArmed.load());
    EXPECT_EQ(proc.getBusCount(true), 1);
    EXPECT_EQ(proc.getBusCount(false), 1);
    EXPECT_EQ(proc.getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(proc.getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(proc.getTotalNumInputChannels(), 2);
    EXPECT_EQ(proc.getTotalNumOutputChannels(), 2);
    // The tail length is asked again with tempo sync on and a DIFFUSION knob at its top, to show
    // that it is a constant and does not follow the settings.
    setParam(proc, "sync", 1.0f);
    setParam(proc, "di_k1", 1.0f);
    EXPECT_DOUBLE_EQ(proc.getTailLengthSeconds(), 12.0);
}

// Preparation tells the host the latency of the quality set, whatever it was told before; a
// program number past the factory presets changes nothing.
TEST(ProcessorTest, PrepareReportsTheLatencyAndProgramsStayInRange)
{
    // Setting the quality already reports a latency, so zero is written over it: the value found
    // afterwards can only come from prepareToPlay.
    TesselProcessor proc;
    setParam(proc, "quality", 2.0f);
    proc.setLatencySamples(0);
    proc.prepareToPlay(rate, block);
    EXPECT_GT(proc.getLatencySamples(), 0);
    EXPECT_EQ(proc.getLatencySamples(), proc.engine.latencyAt(ortl::Quality::fourTimes));
    // The LV2 wrapper's latency port reads the audio thread's copy.
    EXPECT_EQ(proc.latencySamplesNow(), proc.getLatencySamples());
    // No block is processed between the change and the checks, so both copies of the latency have
    // to follow the setting itself, not the next run of the engine.
    setParam(proc, "quality", 1.0f);
    EXPECT_EQ(proc.latencySamplesNow(), proc.engine.latencyAt(ortl::Quality::twice));
    EXPECT_EQ(proc.getLatencySamples(), proc.latencySamplesNow());
    EXPECT_LT(proc.latencySamplesNow(), proc.engine.latencyAt(ortl::Quality::fourTimes));

    // With 18 programs the last index is 17. Asking for 18 and then for -1 must both leave 17
    // selected.
    const int last = proc.getNumPrograms() - 1;
    proc.setCurrentProgram(last);
    proc.setCurrentProgram(last + 1);
    proc.setCurrentProgram(-1);
    EXPECT_EQ(proc.getCurrentProgram(), last);
}

TEST(ProcessorTest, CreatesAnEditor)
{
    TesselProcessor proc;
    // createEditor hands over ownership. The editor refers to its processor, so it is declared
    // after proc and destroyed before it.
    std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditor());
    ASSERT_NE(editor, nullptr);
    EXPECT_NE(dynamic_cast<TesselEditor*>(editor.get()), nullptr);
    EXPECT_EQ(&editor->processor, &proc);
}

struct LayoutCase
{
    Set in, out;
    bool accepted;
};

TEST(ProcessorTest, BusLayouts)
{
    const LayoutCase cases[] = {
        { Set::stereo(), Set::stereo(), true },         { Set::mono(), Set::stereo(), true },
        { Set::stereo(), Set::mono(), true },           { Set::mono(), Set::mono(), true },
        { Set::disabled(), Set::stereo(), false },      { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::stereo(), false }, { Set::stereo(), Set::quadraphonic(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };
    // One processor serves all the cases, because asking whether a layout is supported does not
    // apply it.
    TesselProcessor proc;
    for (const auto& c : cases)
        EXPECT_EQ(proc.checkBusesLayoutSupported(layoutOf(c.in, c.out)), c.accepted)
            << c.in.getDescription() << " -> " << c.out.getDescription();

    // A list with no input bus at all, unlike the disabled bus in the table, which is still an
    // entry in its list.
    juce::AudioProcessor::BusesLayout missing;
    missing.outputBuses.add(Set::stereo());
    EXPECT_FALSE(proc.checkBusesLayoutSupported(missing));
    auto twoInputs = layoutOf(Set::stereo(), Set::stereo());
    twoInputs.inputBuses.add(Set::stereo());
    EXPECT_FALSE(proc.checkBusesLayoutSupported(twoInputs));
    // The same asked of the processor itself, as a wrapper may before it counts the buses.
    EXPECT_FALSE(proc.isBusesLayoutSupported(missing));
    EXPECT_FALSE(proc.isBusesLayoutSupported(twoInputs));
    // Asked directly, the processor gets no help from the framework's own comparison of bus
    // counts, so it has to refuse a surplus bus on either side by itself.
    auto twoOutputs = layoutOf(Set::stereo(), Set::stereo());
    twoOutputs.outputBuses.add(Set::stereo());
    EXPECT_FALSE(proc.isBusesLayoutSupported(twoOutputs));
    EXPECT_TRUE(proc.isBusesLayoutSupported(layoutOf(Set::mono(), Set::stereo())));
}

// Work is left waiting before the empty blocks: a new tempo, a lane command and an armed recorder.
// Each block must return before it touches any of it, so that the next block with samples finds
// everything as it was.
TEST(ProcessorTest, EmptyBlocksChangeNothing)
{
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    TempoPlayHead head(90.0);
    proc.setPlayHead(&head);
    proc.lanes[3].command.store(ortl::LaneCommand::record);
    proc.recArmed.store(true);

    juce::MidiBuffer midi;
    for (const auto& shape : { std::pair { 2, 0 }, std::pair { 0, 0 }, std::pair { 1, 0 } })
    {
        juce::AudioBuffer<float> empty(shape.first, shape.second);
        proc.processBlock(empty, midi);
    }
    // The opposite shape: samples but no channel to hold them.
    juce::AudioBuffer<float> noChannels(0, 64);
    proc.processBlock(noChannels, midi);

    // The play head offers 90, so 120 shows that it was not asked.
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 120.0);
    EXPECT_DOUBLE_EQ(proc.tickAccumulator, 0.0);
    // The command is still pending and the lane has not moved. A block without samples must not
    // use up a command.
    EXPECT_EQ(proc.lanes[3].command.load(), ortl::LaneCommand::record);
    EXPECT_EQ(proc.lanes[3].state.load(), ortl::LaneState::idle);
    EXPECT_LT(proc.engine.smoothedMix(), 0.0f); // the engine has not run since prepare
    proc.setPlayHead(nullptr);
}

// Follows the tempo through two places: hostBpm, which remembers the last usable value, and
// engineParams.bpm, which the engine is given. Each runSilence call is needed because the play
// head is read while a block is processed.
TEST(ProcessorTest, HostTempoIsTakenAndTheLastOneKept)
{
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    runSilence(proc, 1, block);
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 120.0);

    TempoPlayHead head(90.0);
    proc.setPlayHead(&head);
    runSilence(proc, 1, block);
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 90.0);
    EXPECT_DOUBLE_EQ(proc.engineParams.bpm, 90.0);

    // A play head that has no tempo to give is a different case from having no play head, which
    // comes next. Both must leave 90 in place.
    TempoPlayHead noTempo(std::nullopt);
    proc.setPlayHead(&noTempo);
    runSilence(proc, 1, block);
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 90.0);

    proc.setPlayHead(nullptr);
    runSilence(proc, 1, block);
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 90.0);
    EXPECT_DOUBLE_EQ(proc.engineParams.bpm, 90.0);

    // NaN and both infinities count as no tempo: they are neither remembered nor passed on to the
    // engine.
    for (const double wrong : { std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                                -std::numeric_limits<double>::infinity() })
    {
        // Lives for one pass of the loop only. No block runs between its end and the next
        // setPlayHead call, so the old pointer is never used.
        TempoPlayHead broken(wrong);
        proc.setPlayHead(&broken);
        runSilence(proc, 1, block);
        EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 90.0) << wrong;
        EXPECT_DOUBLE_EQ(proc.engineParams.bpm, 90.0) << wrong;
    }
    proc.setPlayHead(nullptr);

    proc.prepareToPlay(44100.0, 128); // the tempo survives preparation
    EXPECT_DOUBLE_EQ(proc.hostBpm.load(), 90.0);
}

TEST(ProcessorTest, DefaultSettingsProcessTheSignal)
{
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    const auto in = guitarLike(48000);
    const auto out = processChannels(proc, { in, in }, block);
    EXPECT_TRUE(allFinite(out[0]));
    EXPECT_TRUE(allFinite(out[1]));
    // Drive, Doubler and Space at full mix: far from the dry signal, yet not silent.
    EXPECT_GT(rms(out[0], 24000), 0.05);
    EXPECT_GT(maxDifference(out[0], in), 0.05);
    // Both inputs are the same signal, so a difference between the outputs can only arise inside
    // the chain.
    EXPECT_GT(maxDifference(out[0], out[1]), 1e-3);
}

// The gain for -6 dB is 10^(-0.3), about 0.501, so an input of 0.4 must come out near 0.2. The
// check starts at sample 0: values set before prepareToPlay apply at once, without a ramp, and the
// standard quality adds no delay to allow for.
TEST(ProcessorTest, MixZeroGivesTheInputTimesTheOutputGain)
{
    TesselProcessor proc;
    setParam(proc, "mix", 0.0f);
    setParam(proc, "output", -6.0f);
    proc.prepareToPlay(rate, block);
    const auto in = guitarLike(9600);
    const auto out = processChannels(proc, { in, in }, block);
    const float gain = std::pow(10.0f, -6.0f * 0.05f);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_NEAR(out[0][i], in[i] * gain, 1e-5f) << i;
}

// Stereo in and out, each side from its own input: at MIX 0 the output is the input itself.
TEST(ProcessorTest, StereoInStereoOutKeepsEachSideApart)
{
    TesselProcessor proc;
    setParam(proc, "mix", 0.0f);
    proc.prepareToPlay(rate, block);
    const auto left = guitarLike(4800);
    // A frequency that the left side does not contain, so swapped or mixed channels would show.
    const auto right = sine(97.0f, static_cast<float>(rate), left.size(), 0.5f);
    const auto out = processChannels(proc, { left, right }, block);
    for (std::size_t i = 0; i < left.size(); ++i)
    {
        ASSERT_NEAR(out[0][i], left[i], 1e-6f) << i;
        ASSERT_NEAR(out[1][i], right[i], 1e-6f) << i;
    }
}

TEST(ProcessorTest, MonoInStereoOutFeedsTheInputToBothSides)
{
    const auto in = guitarLike(48000);

    const auto reference = stereoReference(in, in);

    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(Set::mono(), Set::stereo())));
    // The bus has one input channel, yet the buffer passed below has two, since the stereo output
    // is written into the same buffer.
    ASSERT_EQ(proc.getTotalNumInputChannels(), 1);
    proc.prepareToPlay(rate, block);
    // Whatever the host leaves in the second channel is replaced by the input.
    const auto out = processChannels(proc, { in, sine(97.0f, 48000.0f, in.size(), 0.9f) }, block);

    // Exactly zero is asked for: both processors get the same input and settings, so any
    // difference means that the second channel was not a true copy of the first.
    EXPECT_EQ(maxDifference(out[0], reference[0]), 0.0);
    EXPECT_EQ(maxDifference(out[1], reference[1]), 0.0);
    EXPECT_GT(maxDifference(out[0], out[1]), 1e-3); // the stereo effects still differ left and right
}

// Bypassed with a mono input, the output's second channel is the input too, not what the host left.
TEST(ProcessorTest, BypassedMonoInStereoOutGivesTheInputOnBothSides)
{
    const auto in = guitarLike(4800);
    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(Set::mono(), Set::stereo())));
    proc.prepareToPlay(rate, block);
    // 480 samples are more than the 256 announced, so the bypassed path is also tried with a
    // longer block than promised.
    juce::AudioBuffer<float> buffer(2, 480);
    juce::MidiBuffer midi;
    buffer.copyFrom(0, 0, in.data(), 480);
    // Silence stands for what the host left behind. If bypass did not touch this channel, it would
    // read 0 in place of the input.
    buffer.clear(1, 0, 480);
    proc.processBlockBypassed(buffer, midi);
    for (int i = 0; i < 480; ++i)
    {
        ASSERT_EQ(buffer.getSample(0, i), in[static_cast<size_t>(i)]) << i;
        ASSERT_EQ(buffer.getSample(1, i), in[static_cast<size_t>(i)]) << i;
    }
}

// The mono output is half the sum of the two processed sides: 0.2 and 0.1 give 0.15. The stereo
// reference supplies both sides, and the comparison allows a few units of float rounding.
TEST(ProcessorTest, MonoInMonoOutIsTheAverageOfBothSides)
{
    const auto in = guitarLike(48000);

    const auto reference = stereoReference(in, in);

    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(Set::mono(), Set::mono())));
    proc.prepareToPlay(rate, block);
    const auto out = processChannels(proc, { in }, block);

    ASSERT_EQ(out.size(), 1u);
    for (std::size_t i = 0; i < in.size(); ++i)
        ASSERT_FLOAT_EQ(out[0][i], (reference[0][i] + reference[1][i]) * 0.5f) << i;
    EXPECT_GT(rms(out[0], 24000), 0.05);
}

// Unlike mono to mono, nothing is averaged here: the first channel has to equal the left side of a
// full stereo run bit for bit. The right input is a different signal, so a chain fed from the left
// alone could give another result.
TEST(ProcessorTest, StereoInMonoOutIsProcessedInStereo)
{
    const auto in = guitarLike(24000);
    const auto other = sine(97.0f, 48000.0f, in.size(), 0.2f);

    const auto reference = stereoReference(in, other);

    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(Set::stereo(), Set::mono())));
    ASSERT_EQ(proc.getTotalNumInputChannels(), 2);
    proc.prepareToPlay(rate, block);
    const auto out = processChannels(proc, { in, other }, block);
    EXPECT_EQ(maxDifference(out[0], reference[0]), 0.0);
}

TEST(ProcessorTest, MonoBlocksLongerThanAnnouncedAreProcessedWhole)
{
    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(Set::mono(), Set::mono())));
    // Blocks of 1024 samples follow, sixteen times the announced 64, on the layout that needs
    // extra room for a second channel.
    proc.prepareToPlay(rate, 64);
    const auto in = guitarLike(4096);
    const auto out = processChannels(proc, { in }, 1024);
    EXPECT_TRUE(allFinite(out[0]));
    EXPECT_GT(rms(out[0], 2048), 0.01);
}

// Sets parameters to values that can be told apart, runs a block so that they are copied into
// engineParams, and reads the record back. A parameter wired to the wrong field then shows up as a
// wrong number.
TEST(ProcessorTest, ControlRecordFromTheParameters)
{
    TesselProcessor proc;
    setParam(proc, "order", 9.0f);
    setParam(proc, "ch_fx", 3.0f);
    setParam(proc, "ch_k1", 0.2f);
    setParam(proc, "ch_amt", 0.7f);
    setParam(proc, "ch_k2", 0.9f);
    setParam(proc, "ch_vol", 0.6f);
    setParam(proc, "mo_on", 0.0f);
    setParam(proc, "tx_fx", 4.0f);
    setParam(proc, "tx_amt", 0.3f);
    setParam(proc, "tx_on", 1.0f);
    setParam(proc, "mix", 0.65f);
    setParam(proc, "output", -7.5f);
    setParam(proc, "calib", 0.0f); // no two choices share a value, nor any with its default
    setParam(proc, "filterMode", 2.0f);
    setParam(proc, "sync", 1.0f);
    setParam(proc, "capPre", 1.0f);
    setParam(proc, "capLevel", 0.25f);
    proc.prepareToPlay(rate, block);
    runSilence(proc, 1, block);

    // A reference, not a copy: it shows what the latest block wrote.
    const auto& p = proc.engineParams;
    // The order number counts the arrangements of 0 to 3 in ascending sequence. For 9: 9 / 6 = 1
    // picks module 1, the remaining 3 / 2 = 1 picks 2 out of {0, 2, 3}, the last 1 picks 3 out of
    // {0, 3}, and 0 is left.
    EXPECT_EQ(p.order, (std::array<std::int32_t, 4> { 1, 2, 3, 0 })); // MOVEMENT, DIFFUSION, TEXTURE, CHARACTER
    EXPECT_EQ(p.modules[0].effect, 3);
    EXPECT_FLOAT_EQ(p.modules[0].k1, 0.2f);
    EXPECT_FLOAT_EQ(p.modules[0].amount, 0.7f);
    EXPECT_FLOAT_EQ(p.modules[0].k2, 0.9f);
    EXPECT_FLOAT_EQ(p.modules[0].volume, 0.6f);
    EXPECT_TRUE(p.modules[0].on);
    EXPECT_FALSE(p.modules[1].on);
    // DIFFUSION was not set above, so this is its default effect; the same goes for k1 and k2 of
    // TEXTURE below.
    EXPECT_EQ(p.modules[2].effect, 2);
    EXPECT_EQ(p.modules[3].effect, 4);
    EXPECT_FLOAT_EQ(p.modules[3].k1, 0.5f);
    EXPECT_FLOAT_EQ(p.modules[3].amount, 0.3f);
    EXPECT_FLOAT_EQ(p.modules[3].k2, 0.0f);
    EXPECT_TRUE(p.modules[3].on);
    EXPECT_FLOAT_EQ(p.mix, 0.65f);
    EXPECT_FLOAT_EQ(p.outputDb, -7.5f);
    EXPECT_EQ(p.calibration, 0);
    EXPECT_EQ(p.filterMode, 2);
    EXPECT_TRUE(p.sync);
    EXPECT_TRUE(p.capturePre);
    EXPECT_FLOAT_EQ(p.captureLevel, 0.25f);
    EXPECT_DOUBLE_EQ(p.bpm, 120.0);

    // The last of the 24 orders, the full reverse.
    setParam(proc, "order", 23.0f);
    runSilence(proc, 1, block);
    EXPECT_EQ(proc.engineParams.order, (std::array<std::int32_t, 4> { 3, 2, 1, 0 }));

    // The quality from its own choice, all three settings.
    for (const auto q : { ortl::Quality::fourTimes, ortl::Quality::twice, ortl::Quality::standard })
    {
        // The enum value doubles as the index of the choice, so the two have to stay in the same
        // sequence.
        setParam(proc, "quality", static_cast<float>(q));
        runSilence(proc, 1, block);
        EXPECT_EQ(proc.engineParams.quality, q);
    }

    // The two switches each from their own parameter.
    setParam(proc, "sync", 0.0f);
    // The switches are put in opposite states, then the other way round. If they were crossed, or
    // both read from one parameter, one of the two rounds would fail.
    runSilence(proc, 1, block);
    EXPECT_FALSE(proc.engineParams.sync);
    EXPECT_TRUE(proc.engineParams.capturePre);
    setParam(proc, "sync", 1.0f);
    setParam(proc, "capPre", 0.0f);
    runSilence(proc, 1, block);
    EXPECT_TRUE(proc.engineParams.sync);
    EXPECT_FALSE(proc.engineParams.capturePre);
}

// Every entry of every choice reaches the engine, the last ones too.
TEST(ProcessorTest, EveryChoiceReachesTheEngine)
{
    // One processor is kept for the whole test, so each value must also replace the one before it,
    // not merely arrive in a fresh instance.
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    const auto& p = proc.engineParams;
    for (int level = 0; level < 4; ++level) // "Basso" .. "Molto alto"
    {
        setParam(proc, "calib", static_cast<float>(level));
        runSilence(proc, 1, block);
        EXPECT_EQ(p.calibration, level);
    }
    for (int mode = 0; mode < 3; ++mode)
    {
        setParam(proc, "filterMode", static_cast<float>(mode));
        runSilence(proc, 1, block);
        EXPECT_EQ(p.filterMode, mode);
    }
    // In module order, so the index of an id is also the index into p.modules.
    const char* const effects[] = { "ch_fx", "mo_fx", "di_fx", "tx_fx" };
    for (int m = 0; m < 4; ++m)
        for (int e = 0; e < 5; ++e)
        {
            setParam(proc, effects[m], static_cast<float>(e));
            runSilence(proc, 1, block);
            EXPECT_EQ(p.modules[static_cast<std::size_t>(m)].effect, e) << effects[m];
        }
    setParam(proc, "order", 0.0f);
    runSilence(proc, 1, block);
    EXPECT_EQ(p.order, (std::array<std::int32_t, 4> { 0, 1, 2, 3 }));
}

// A host may send a switch any value in 0..1: from half way up it is on, for the engine as for
// the switch parameter itself (and so for the editor and the saved state).
TEST(ProcessorTest, SwitchesAreOnFromHalfWayUp)
{
    struct Case
    {
        float normalised;
        bool on;
    };
    // 0.49 and 0.5 pin the threshold from both sides. An engine that tested for above zero would
    // fail at 0.49, and one that tested for exactly 1 would fail at 0.5.
    const Case cases[] = { { 0.0f, false }, { 0.49f, false }, { 0.5f, true }, { 0.75f, true }, { 1.0f, true } };
    const char* ids[] = { "ch_on", "mo_on", "di_on", "tx_on", "sync", "capPre" };
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    for (const auto& c : cases)
        for (int k = 0; k < 6; ++k)
        {
            SCOPED_TRACE(juce::String(ids[k]) + " at " + juce::String(c.normalised));
            // The cast gives null for an unknown id and for a parameter that is not a switch, so
            // the assertion covers both.
            auto* parameter = dynamic_cast<juce::AudioParameterBool*>(proc.apvts.getParameter(ids[k]));
            ASSERT_NE(parameter, nullptr);
            parameter->setValueNotifyingHost(c.normalised);
            EXPECT_EQ(parameter->get(), c.on);
            runSilence(proc, 1, block);
            const auto& p = proc.engineParams;
            // The first four ids are the module switches, index 4 is sync and index 5 is capPre,
            // as listed in ids.
            const bool engine = k < 4 ? p.modules[static_cast<size_t>(k)].on : k == 4 ? p.sync : p.capturePre;
            EXPECT_EQ(engine, c.on);
        }
}

// A host wrapper that sets a value without telling the listeners says so, and the next block
// reads it; until then the engine keeps the values it read.
TEST(ProcessorTest, AValueSetQuietlyIsReadAfterTheProcessorIsTold)
{
    TesselProcessor proc;
    proc.prepareToPlay(rate, block);
    runSilence(proc, 1, block);
    auto* output = proc.apvts.getParameter("output");
    // setValue takes the 0..1 form and, unlike setValueNotifyingHost, calls no listeners. The
    // parameter now holds -9 dB, but nothing has told the processor.
    output->setValue(output->convertTo0to1(-9.0f));
    runSilence(proc, 1, block);
    EXPECT_FLOAT_EQ(proc.engineParams.outputDb, 0.0f);
    // From here the next block reads the parameters again. Code that sets values without notifying
    // has to make this call, or the engine goes on with the old ones.
    proc.parameterSetQuietly();
    runSilence(proc, 1, block);
    EXPECT_FLOAT_EQ(proc.engineParams.outputDb, -9.0f);
}

TEST(ProcessorTest, OrderNineRunsTextureBeforeCharacter)
{
    // Drive at full amount before or after the Cassette gives different signals:
    // the chain really follows the selected order.
    auto render = [](float order)
    {
        // A new processor for each render, so no tail or smoothing state carries over from the one
        // before.
        TesselProcessor proc;
        setParam(proc, "order", order);
        setParam(proc, "tx_on", 1.0f);
        setParam(proc, "ch_amt", 1.0f);
        proc.prepareToPlay(rate, block);
        const auto in = guitarLike(24000);
        return processChannels(proc, { in, in }, block);
    };
    const auto first = render(0.0f);
    const auto nine = render(9.0f);
    // The same order rendered twice must match exactly. Without that, the difference between
    // orders 0 and 9 could be put down to chance in the chain.
    const auto again = render(9.0f);
    EXPECT_EQ(maxDifference(nine[0], again[0]), 0.0);
    EXPECT_GT(maxDifference(first[0], nine[0]), 1e-3);
}

TEST(ProcessorTest, APlayingLaneOverridesItsKnob)
{
    TesselProcessor proc;
    // 480 samples at 48 kHz are 10 ms, so the lanes advance 100 ticks per second.
    proc.prepareToPlay(rate, 480); // one gesture tick per block
    auto& lane = proc.lanes[2];    // "mo_k1"
    for (int k = 0; k < 10; ++k)
        lane.data[static_cast<size_t>(k)] = 0.8f;
    // The lane is filled by hand, as if a recording had been finished: data first, then the
    // length, and the playing state last, when everything it relies on is there.
    lane.length.store(10);
    lane.state.store(ortl::LaneState::playing);

    // The knob goes below the recorded 0.8 and then above it. Both times the engine must get the
    // lane's value, so neither the larger nor the latest one wins.
    setParam(proc, "mo_k1", 0.1f);
    runSilence(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[1].k1, 0.8f);
    setParam(proc, "mo_k1", 0.9f);
    runSilence(proc, 1, 480);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[1].k1, 0.8f);

    // The erase takes effect within the block that reads it: that same block already uses the
    // knob's 0.9. The lane's value turns to -1, which no knob position in 0..1 can equal.
    lane.command.store(ortl::LaneCommand::erase);
    runSilence(proc, 1, 480);
    EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
    EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    EXPECT_FLOAT_EQ(proc.engineParams.modules[1].k1, 0.9f);
}

// One row of the lane map. Up to lane 5 the module is lane / 2, with even lanes on the first knob
// and odd ones on the amount: lane 3 drives the amount of module 1. Lanes 6 and 7 break that
// pattern, so they must be looked up, not calculated.
struct LaneTarget
{
    int lane;
    int module;  // -1: the global mix
    bool amount; // the module's amount rather than its first knob
};

TEST(ProcessorTest, EachLaneStandsInForItsOwnControl)
{
    const LaneTarget targets[] = { { 0, 0, false }, { 1, 0, true }, { 2, 1, false }, { 3, 1, true },
                                   { 4, 2, false }, { 5, 2, true }, { 6, 3, true },  { 7, -1, false } };
    for (const auto& t : targets)
    {
        SCOPED_TRACE(t.lane);
        TesselProcessor proc;
        proc.prepareToPlay(rate, 480);
        auto& lane = proc.lanes[static_cast<size_t>(t.lane)];
        // Five equal entries, so it does not matter which tick the block reads.
        std::fill(lane.data.begin(), lane.data.begin() + 5, 0.123f);
        lane.length.store(5);
        lane.state.store(ortl::LaneState::playing);
        runSilence(proc, 1, 480);

        const auto& p = proc.engineParams;
        for (int m = 0; m < 4; ++m)
        {
            const auto& mp = p.modules[static_cast<size_t>(m)];
            // Checked in both directions: the target must carry the lane's value and no other
            // control may. The plain == works because the number arrives unchanged, and it would
            // not if a default were also 0.123.
            EXPECT_EQ(mp.k1 == 0.123f, m == t.module && !t.amount) << m;
            EXPECT_EQ(mp.amount == 0.123f, m == t.module && t.amount) << m;
        }
        EXPECT_EQ(p.mix == 0.123f, t.module < 0);
    }
}

TEST(ProcessorTest, TextureOffPassesTheChainUntouched)
{
    // Everything off but TEXTURE, which is switched off too: after its fade the output is the input.
    TesselProcessor proc;
    for (const char* id : { "ch_on", "mo_on", "di_on", "tx_on" })
        setParam(proc, id, 0.0f);
    proc.prepareToPlay(rate, block);
    const auto in = guitarLike(24000);
    const auto out = processChannels(proc, { in, in }, block);
    // The first 100 ms are left out of both signals to let the fades finish. The remaining samples
    // are compared at the same index, which holds because the standard quality has no latency.
    EXPECT_LT(maxDifference(std::vector<float>(out[0].begin() + 4800, out[0].end()),
                            std::vector<float>(in.begin() + 4800, in.end())),
              1e-4);
}

} // namespace

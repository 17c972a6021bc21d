// Saved state: the framed XML block with the gesture attributes, the round trip
// of parameters and gestures, and every malformed block and entry.
#include "ProcessorTestSupport.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{

using namespace ortl::test;

// The first four bytes of a state block, in little-endian order.
constexpr std::uint32_t magic = 0x21324356;

juce::MemoryBlock save(TesselProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

void restore(TesselProcessor& proc, const juce::MemoryBlock& block)
{
    proc.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

// Gives null when the block can't be read as framed XML. Together with blockOf it lets a test open
// a saved block, change one attribute or child and frame it again.
std::unique_ptr<juce::XmlElement> xmlOf(const juce::MemoryBlock& block)
{
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

juce::MemoryBlock blockOf(const juce::XmlElement& xml)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(xml, block);
    return block;
}

// A framed block around any text, with a chosen length field.
juce::MemoryBlock rawBlock(std::uint32_t head, std::uint32_t length, const juce::String& text)
{
    // The layout is four bytes of head, four of length, the text and one closing byte, so a block
    // is nine bytes longer than its text. The length is written as given and not compared with the
    // text, which lets a test announce too much, too little or nothing.
    juce::MemoryBlock block;
    // The header is little-endian on any machine; the swap does nothing on a little-endian one.
    const auto h = juce::ByteOrder::swapIfBigEndian(head);
    const auto l = juce::ByteOrder::swapIfBigEndian(length);
    block.append(&h, 4);
    block.append(&l, 4);
    block.append(text.toRawUTF8(), text.getNumBytesAsUTF8());
    block.append("", 1);
    return block;
}

// A processor with non-default parameters and two playing lanes, for the "nothing changes" checks.
void configure(TesselProcessor& proc)
{
    // These values must differ from the defaults (di_fx, for one, starts at 2), or a restore that
    // resets everything would go unnoticed.
    setParam(proc, "di_fx", 4.0f);
    setParam(proc, "mix", 0.3f);
    setParam(proc, "output", -3.5f);
    makePlaying(proc.lanes[1], 50, 100.0, 0.2f);
    makePlaying(proc.lanes[7], 30, 140.0, 0.7f);
}

// Reads back what configure set, and also that lane 0, which configure leaves alone, is still
// idle.
void expectConfigured(TesselProcessor& proc)
{
    EXPECT_FLOAT_EQ(raw(proc, "di_fx"), 4.0f);
    EXPECT_FLOAT_EQ(raw(proc, "mix"), 0.3f);
    EXPECT_FLOAT_EQ(raw(proc, "output"), -3.5f);
    EXPECT_EQ(proc.lanes[1].state.load(), ortl::LaneState::playing);
    EXPECT_EQ(proc.lanes[1].length.load(), 50);
    EXPECT_DOUBLE_EQ(proc.lanes[1].recordedBpm, 100.0);
    EXPECT_EQ(proc.lanes[7].length.load(), 30);
    EXPECT_EQ(proc.lanes[0].state.load(), ortl::LaneState::idle);
}

TEST(StateTest, BlockFramingAndFreshGestureAttributes)
{
    TesselProcessor proc;
    const auto block = save(proc);
    // Eight header bytes, the closing zero and at least one byte of text. The reads below rely on
    // this size, hence the assertion.
    ASSERT_GT(block.getSize(), 9u);
    const auto* bytes = static_cast<const std::uint8_t*>(block.getData());
    std::uint32_t head = 0, length = 0;
    std::memcpy(&head, bytes, 4);
    std::memcpy(&length, bytes + 4, 4);
    EXPECT_EQ(juce::ByteOrder::swapIfBigEndian(head), magic);
    // The length field counts the text alone, without the eight header bytes and the closing zero.
    EXPECT_EQ(juce::ByteOrder::swapIfBigEndian(length), block.getSize() - 9);
    EXPECT_EQ(bytes[block.getSize() - 1], 0);
    const juce::String text(juce::CharPointer_UTF8(reinterpret_cast<const char*>(bytes + 8)), length);
    EXPECT_TRUE(text.startsWith("<?xml"));
    EXPECT_FALSE(text.containsChar('\n'));

    const auto xml = xmlOf(block);
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("OrloTessel"));
    // Gestures are attributes of the root, so the children are parameters only.
    EXPECT_EQ(xml->getNumChildElements(), 31);
    for (auto* param : xml->getChildIterator())
    {
        EXPECT_TRUE(param->hasTagName("PARAM"));
        EXPECT_NE(proc.apvts.getParameter(param->getStringAttribute("id")), nullptr);
    }
    // A lane with no gesture still writes its count and tempo, just no values. The expected tempo
    // text goes through juce::String so that it follows the framework's own way of printing a
    // double.
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(xml->getStringAttribute("gesture" + juce::String(i)), "0 " + juce::String(0.0)) << i;

    // Reading the fresh block back must leave the lanes without a gesture; a lane value of -1
    // stands for no value, as 0 is a legal one.
    TesselProcessor other;
    restore(other, block);
    for (auto& lane : other.lanes)
    {
        EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
        EXPECT_EQ(lane.length.load(), 0);
        EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
    }
}

TEST(StateTest, AGestureIsStoredAsCountTempoAndThreeDecimalValues)
{
    TesselProcessor proc;
    auto& lane = proc.lanes[5];
    // Picked to show the rounding both ways: 0.0004 falls to 0.000 and 0.3337 rises to 0.334,
    // while 0.5 is padded to 0.500.
    const float recorded[] = { 0.5f, 0.125f, 1.0f, 0.0004f, 0.3337f };
    std::copy(std::begin(recorded), std::end(recorded), lane.data.begin());
    lane.recordedBpm = 97.5;
    lane.length.store(5);
    // The lane has to be playing for its values to be written; one that is still recording is
    // saved with a count of 0.
    lane.state.store(ortl::LaneState::playing);
    const auto xml = xmlOf(save(proc));
    ASSERT_NE(xml, nullptr);
    EXPECT_EQ(xml->getStringAttribute("gesture5"), "5 " + juce::String(97.5) + " 0.500 0.125 1.000 0.000 0.334");
}

// The stored numbers are the parameter's own units, not the normalised ones a host uses: -12.3 dB
// is written as about -12.3, where its normalised value would be (24 - 12.3) / 36 = 0.325.
TEST(StateTest, ParameterValuesAreStoredInTheirOwnRange)
{
    TesselProcessor proc;
    setParam(proc, "output", -12.3f);
    setParam(proc, "order", 17.0f);
    const auto xml = xmlOf(save(proc));
    ASSERT_NE(xml, nullptr);
    auto* output = xml->getChildByAttribute("id", "output");
    auto* order = xml->getChildByAttribute("id", "order");
    ASSERT_NE(output, nullptr);
    ASSERT_NE(order, nullptr);
    EXPECT_NEAR(output->getDoubleAttribute("value"), -12.3, 1e-4);
    EXPECT_DOUBLE_EQ(order->getDoubleAttribute("value"), 17.0);
}

TEST(StateTest, AStateSavedBeforeTheQualitySettingRestoresStandard)
{
    // The same processor saves and restores, so it holds 2 when the block without the entry
    // arrives. An absent parameter must go to its default rather than keep the current value.
    TesselProcessor proc;
    setParam(proc, "quality", 2.0f); // 4x
    auto xml = xmlOf(save(proc));
    ASSERT_NE(xml, nullptr);
    xml->removeChildElement(xml->getChildByAttribute("id", "quality"), true);
    restore(proc, blockOf(*xml));
    EXPECT_FLOAT_EQ(raw(proc, "quality"), 0.0f);
}

TEST(StateTest, OutOfRangeValuesAreSavedBackLegal)
{
    // A value outside its range, or off its parameter's steps, restores at the nearest legal
    // value and saves back as that value, so a second save of the restored state is the same as
    // the first. The restoring processor already holds those legal values: nothing then moves
    // the parameter, and only the state's own text can be saved back.
    struct Case
    {
        const char* id;
        const char* text;
        double legal;
    };
    // Values beyond an end go to that end: 40 dB to 12, order 30 to 23. Those between steps go to
    // the nearest one: output moves in tenths, so -3.37 becomes -3.4.
    const Case cases[] = {
        { "mix", "7.5", 1.0 },       { "mix", "-0.25", 0.0 }, { "output", "-99", -24.0 }, { "output", "40", 12.0 },
        { "output", "-3.37", -3.4 }, { "order", "30", 23.0 }, { "calib", "-2", 0.0 },     { "tx_on", "5", 1.0 },
    };
    TesselProcessor source;
    const auto xml = xmlOf(save(source));
    ASSERT_NE(xml, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(juce::String(c.id) + " " + c.text);
        // A copy for each case, so that one case's edit doesn't carry into the next.
        auto edited = std::make_unique<juce::XmlElement>(*xml);
        edited->getChildByAttribute("id", c.id)->setAttribute("value", c.text);
        TesselProcessor proc;
        setParam(proc, c.id, static_cast<float>(c.legal));
        // The result is dropped on purpose. The call makes the processor save the legal value once
        // before the edited text arrives.
        save(proc);
        restore(proc, blockOf(*edited));
        EXPECT_NEAR(raw(proc, c.id), c.legal, 1e-5);
        const auto saved = xmlOf(save(proc));
        ASSERT_NE(saved, nullptr);
        EXPECT_NEAR(saved->getChildByAttribute("id", c.id)->getDoubleAttribute("value"), c.legal, 1e-5);
        // A second processor restores the cleaned block, and the two saves must then be equal byte
        // for byte, not just close in value.
        TesselProcessor again;
        restore(again, save(proc));
        EXPECT_EQ(save(again), save(proc));
    }
}

TEST(StateTest, RoundTripOfParametersAndGestures)
{
    // The parameters cover different kinds of range, and the two lanes differ in length and tempo,
    // so values mixed up between lanes would show. The playback position of lane 2 is moved off 0
    // because it is not part of the state: the restored lane must start at 0.
    TesselProcessor proc;
    setParam(proc, "ch_fx", 4.0f);
    setParam(proc, "mo_k1", 0.123f);
    setParam(proc, "tx_on", 1.0f);
    setParam(proc, "order", 9.0f);
    setParam(proc, "calib", 0.0f);
    setParam(proc, "output", 4.5f);
    setParam(proc, "capLevel", 0.05f);
    makePlaying(proc.lanes[2], 250, 97.5, 0.1f);
    makePlaying(proc.lanes[6], 3000, 133.25, 0.4f);
    proc.lanes[2].position = 17.25;
    // A lane still recording is stored empty.
    proc.lanes[4].length.store(40);
    // The count is saved as 0 but the tempo is kept, so the entry reads as a zero followed by 88.
    proc.lanes[4].recordedBpm = 88.0;
    proc.lanes[4].state.store(ortl::LaneState::recording);

    const auto block = save(proc);
    EXPECT_EQ(xmlOf(block)->getStringAttribute("gesture4"), "0 " + juce::String(88.0));
    EXPECT_EQ(proc.lanes[2].length.load(), 250); // saving leaves the live lanes alone

    TesselProcessor other;
    // A pending command and an armed REC are set on the receiving side first, so that the checks
    // further down can tell whether restoring touched them.
    other.lanes[4].command.store(ortl::LaneCommand::record);
    other.recArmed.store(true);
    restore(other, block);

    // Goes through all parameters of the processor, not only the seven set above, and so also
    // covers those left at their defaults. The cast is not checked for null: the test relies on
    // the parameters being ranged ones.
    for (auto* param : proc.getParameters())
    {
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        EXPECT_FLOAT_EQ(raw(other, ranged->getParameterID()), raw(proc, ranged->getParameterID()))
            << ranged->getParameterID();
    }
    for (int i : { 2, 6 })
    {
        const auto& a = proc.lanes[static_cast<size_t>(i)];
        const auto& b = other.lanes[static_cast<size_t>(i)];
        EXPECT_EQ(b.state.load(), ortl::LaneState::playing);
        EXPECT_EQ(b.length.load(), a.length.load());
        EXPECT_DOUBLE_EQ(b.position, 0.0);
        EXPECT_DOUBLE_EQ(b.recordedBpm, a.recordedBpm);
        for (int k = 0; k < a.length.load(); ++k)
            // Three decimals, plus the float nearest to the decimal text.
            ASSERT_NEAR(b.data[static_cast<size_t>(k)], a.data[static_cast<size_t>(k)], 0.0005f + 1e-6f)
                << i << ":" << k;
    }
    // Lane 4 belongs here too: it had 40 values while recording but was stored empty.
    for (int i : { 0, 1, 3, 4, 5, 7 })
        EXPECT_EQ(other.lanes[static_cast<size_t>(i)].state.load(), ortl::LaneState::idle) << i;
    // Restoring leaves the commands and REC alone.
    EXPECT_EQ(other.lanes[4].command.load(), ortl::LaneCommand::record);
    EXPECT_TRUE(other.recArmed.load());

    // The restored gestures replay at once, by the tempo rule.
    other.prepareToPlay(48000.0, 480);
    runSilence(other, 1, 480);
    // One block of 10 ms is enough for lane 2 to take over k1 of modules[1]. The restored
    // parameter is still 0.123, so a different value in the engine proves that it comes from the
    // lane.
    EXPECT_NEAR(other.engineParams.modules[1].k1, other.lanes[2].value.load(), 1e-7f);
    EXPECT_NE(other.engineParams.modules[1].k1, 0.123f);
}

// One gesture entry and what must come of it. The defaults of -1 let a case that restores empty,
// or whose values don't matter, leave the last two fields out.
struct EntryCase
{
    const char* name;
    juce::String text;
    int length;        // 0: the lane restores empty
    float first = -1;  // expected data[0] when not negative
    float second = -1; // expected data[1] when not negative
};

// Joins count copies of value with single blanks, for entries too long to write out.
juce::String values(int count, const char* value)
{
    juce::StringArray tokens;
    for (int k = 0; k < count; ++k)
        tokens.add(value);
    return tokens.joinIntoString(" ");
}

TEST(StateTest, GestureEntries)
{
    // The count is taken from the leading digits of the first token, so 3.9 and 3: both give 3,
    // while a sign or a tab in front makes the entry empty. It is cut to 3000 before the values
    // are counted: 4000 announced with 4000 given restores 3000, but with 2999 given restores
    // nothing. Fewer than three values also restore nothing. A value is read as far as it is a
    // number, 0 if it doesn't start as one, and then clipped to 0 to 1.
    const EntryCase cases[] = {
        { "valid", "3 120 0.1 0.2 0.3", 3, 0.1f, 0.2f },
        { "fewer than three", "2 120 0.1 0.2", 0 },
        { "announced more than given", "5 120 0.1 0.2 0.3", 0 },
        { "extra tokens ignored", "3 120 0.1 0.2 0.3 0.4 0.5", 3, 0.1f, 0.2f },
        { "count cut to 3000", "4000 120 " + values(4000, "0.25"), 3000, 0.25f, 0.25f },
        { "count cut needs 3000 values", "4000 120 " + values(2999, "0.25"), 0 },
        { "exactly 3000", "3000 60 " + values(3000, "0.5"), 3000, 0.5f, 0.5f },
        { "clipped", "3 120 1.7 -0.2 0.5", 3, 1.0f, 0.0f },
        { "runs of blanks", "  3   120  0.1    0.2 0.3  ", 3, 0.1f, 0.2f },
        { "values after a line break and a return", "3 120 \n0.1 \r0.2 0.3", 3, 0.1f, 0.2f },
        { "empty", "", 0 },
        { "only blanks", "     ", 0 },
        { "one token", "3", 0 },
        { "count not a number", "abc 120 0.1 0.2 0.3", 0 },
        { "negative count", "-3 120 0.1 0.2 0.3", 0 },
        { "count with a plus sign", "+3 120 0.1 0.2 0.3", 0 },
        { "count after a tab", "\t3 120 0.1 0.2 0.3", 0 },
        { "huge count", "99999999999999999999 120 " + values(3000, "0.5"), 3000, 0.5f, 0.5f },
        { "count with a fraction", "3.9 120 0.1 0.2 0.3", 3, 0.1f, 0.2f },
        { "count followed by a colon", "3: 120 0.1 0.2 0.3", 3, 0.1f, 0.2f },
        { "value not a number", "3 120 nan 0.2 0.3", 3, 0.0f, 0.2f },
        { "value a word", "3 120 abc x0.2 0.3", 3, 0.0f, 0.0f },
        { "value with trailing text", "3 120 0.25abc 0.2 0.3", 3, 0.25f, 0.2f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Only gesture3 is replaced in the source's state. Lane 0 and mix stay valid, to show that
        // a refused entry affects its own lane and nothing else.
        TesselProcessor source;
        makePlaying(source.lanes[0], 10, 120.0, 0.3f);
        makePlaying(source.lanes[3], 10, 120.0, 0.3f);
        setParam(source, "mix", 0.42f);
        auto xml = xmlOf(save(source));
        xml->setAttribute("gesture3", c.text);

        TesselProcessor proc;
        // The target starts with lanes 1 and 7 playing and other parameter values, so the checks
        // at the end can tell restored content from what was there before.
        configure(proc);
        restore(proc, blockOf(*xml));
        const auto& lane = proc.lanes[3];
        EXPECT_EQ(lane.length.load(), c.length);
        EXPECT_EQ(lane.state.load(), c.length > 0 ? ortl::LaneState::playing : ortl::LaneState::idle);
        EXPECT_DOUBLE_EQ(lane.position, 0.0);
        // A lane that restores empty must also give up its last value, or it would go on looking
        // as if it held one.
        if (c.length == 0)
            EXPECT_FLOAT_EQ(lane.value.load(), -1.0f);
        if (c.first >= 0.0f)
            EXPECT_FLOAT_EQ(lane.data[0], c.first);
        if (c.second >= 0.0f)
            EXPECT_FLOAT_EQ(lane.data[1], c.second);
        // The other lanes and all parameters are restored.
        EXPECT_EQ(proc.lanes[0].length.load(), 10);
        // Lanes 1 and 7 played in the target but are empty in the source, so the restore has to
        // clear them.
        EXPECT_EQ(proc.lanes[1].state.load(), ortl::LaneState::idle);
        EXPECT_EQ(proc.lanes[7].length.load(), 0);
        EXPECT_FLOAT_EQ(raw(proc, "mix"), 0.42f);
        // configure had set 4; the source never changed this parameter, so its default of 2 comes
        // back.
        EXPECT_FLOAT_EQ(raw(proc, "di_fx"), 2.0f);
    }
}

TEST(StateTest, GestureTempoEntries)
{
    // The tempo of a lane's entry: a finite number as it is, anything else 0 (replayed at the
    // recorded speed); an entry without one keeps the tempo the lane had (here 77).
    struct Case
    {
        const char* text;
        double bpm;
        int length;
    };
    // Count and tempo are judged apart: "0 133.25" sets the tempo of a lane that stays empty. With
    // "3" alone there is no second token, so the tempo stays at 77, and the missing values leave
    // the lane empty.
    const Case cases[] = {
        { "3 97.5 0.1 0.2 0.3", 97.5, 3 },
        { "3 nan 0.1 0.2 0.3", 0.0, 3 },
        { "3 inf 0.1 0.2 0.3", 0.0, 3 },
        { "3 -inf 0.1 0.2 0.3", 0.0, 3 },
        { "3 x 0.1 0.2 0.3", 0.0, 3 },
        { "0 133.25", 133.25, 0 },
        { "0 nan", 0.0, 0 },
        { "", 77.0, 0 },
        { "3", 77.0, 0 },
        { "   ", 77.0, 0 },
    };
    TesselProcessor source;
    const auto xml = xmlOf(save(source));
    ASSERT_NE(xml, nullptr);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        // The same XML serves all cases, since setting the attribute replaces the text of the case
        // before.
        xml->setAttribute("gesture2", c.text);
        TesselProcessor proc;
        proc.lanes[2].recordedBpm = 77.0;
        restore(proc, blockOf(*xml));
        const auto& lane = proc.lanes[2];
        EXPECT_DOUBLE_EQ(lane.recordedBpm.load(), c.bpm);
        EXPECT_EQ(lane.length.load(), c.length);
        // An empty lane has nothing to replay, so the position check below applies only to cases
        // of length 3.
        if (c.length == 0)
            continue;
        // A lane without a usable tempo replays one tick per tick, whatever the host's tempo:
        // half a tick at 60 BPM.
        proc.lanes[2].advance(60.0, 0.5, 0, 0.0f);
        // Replay speed is host tempo over recorded tempo: half a tick at 60 BPM moves a lane
        // recorded at 97.5 by 0.5 * 60 / 97.5, about 0.308. A recorded tempo of 0 can't be divided
        // by, so the lane moves the plain 0.5.
        EXPECT_NEAR(lane.position.load(), c.bpm > 0.0 ? 0.5 * 60.0 / c.bpm : 0.5, 1e-9);
    }
}

// A lane without its attribute is emptied, even though lanes 1 and 7 were playing in the target.
// The parameters in the same block still restore, so the missing attributes don't make the whole
// block invalid.
TEST(StateTest, MissingGestureAttributesEmptyTheLanes)
{
    TesselProcessor source;
    setParam(source, "mo_fx", 3.0f);
    auto xml = xmlOf(save(source));
    for (int i = 0; i < 8; ++i)
        xml->removeAttribute("gesture" + juce::String(i));
    TesselProcessor proc;
    configure(proc);
    restore(proc, blockOf(*xml));
    EXPECT_FLOAT_EQ(raw(proc, "mo_fx"), 3.0f);
    for (auto& lane : proc.lanes)
        EXPECT_EQ(lane.state.load(), ortl::LaneState::idle);
}

TEST(StateTest, MalformedBlocksChangeNothing)
{
    TesselProcessor good;
    const auto goodBlock = save(good);
    // The text of a good state on one line, so that rawBlock can put it behind a wrong header
    // while the XML itself stays valid.
    const auto text = xmlOf(goodBlock)->toString(juce::XmlElement::TextFormat().singleLine());

    auto wrongRoot = xmlOf(goodBlock);
    // Frame and XML remain correct here; the root's tag name alone must be enough to refuse the
    // block.
    wrongRoot->setTagName("OrloTesselX");

    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
    };
    // The first cases cut the block short, down to a header without text. Then the header fields
    // are wrong one at a time: 0x80000000 read as a signed 32-bit number is negative. The rest
    // have a right magic number but text that is no state, apart from the last, which has the size
    // of a good block and holds only zeros.
    std::vector<Case> cases;
    cases.push_back({ "empty", juce::MemoryBlock() });
    cases.push_back({ "eight bytes", juce::MemoryBlock(goodBlock.getData(), 8) });
    cases.push_back({ "four bytes", juce::MemoryBlock(goodBlock.getData(), 4) });
    cases.push_back({ "wrong magic", rawBlock(magic + 1, static_cast<std::uint32_t>(text.getNumBytesAsUTF8()), text) });
    cases.push_back({ "zero length", rawBlock(magic, 0, text) });
    cases.push_back({ "negative length", rawBlock(magic, 0x80000000u, text) });
    cases.push_back({ "not XML", rawBlock(magic, 20, "this is not XML at all") });
    cases.push_back({ "truncated XML", rawBlock(magic, 40, text.substring(0, 40)) });
    cases.push_back({ "wrong root", blockOf(*wrongRoot) });
    cases.push_back({ "zero bytes", juce::MemoryBlock(goodBlock.getSize(), true) });

    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TesselProcessor proc;
        // Each case gets a newly configured processor, so a change made by one block can't hide or
        // cause a failure in the next.
        configure(proc);
        restore(proc, c.block);
        expectConfigured(proc);
    }
    TesselProcessor proc;
    configure(proc);
    // The size claims 100 bytes although there is no data, so the pointer itself has to be looked
    // at before anything is read.
    proc.setStateInformation(nullptr, 100);
    expectConfigured(proc);
}

TEST(StateTest, ChildrenOfAnotherTypeAreDropped)
{
    // The framework would read a value from any child whose id names a parameter: only the
    // "PARAM" ones count, and the others are not saved back.
    TesselProcessor source;
    // 0.6 in the real entry against 0.1 in the stray ones: the value after restoring tells which
    // child was read.
    setParam(source, "mix", 0.6f);
    auto xml = xmlOf(save(source));
    ASSERT_NE(xml, nullptr);
    // The lower-case "param" shows that the type is compared with case.
    for (const char* type : { "OTHER", "param" })
    {
        auto* stray = xml->createNewChildElement(type);
        stray->setAttribute("id", "mix");
        stray->setAttribute("value", "0.1");
    }
    // An identifier that belongs to no parameter must be dropped as well, not carried into the
    // next save.
    xml->createNewChildElement("OTHER")->setAttribute("id", "nothing");
    // one before all the others as well: the framework takes the first child with the id
    auto* first = new juce::XmlElement("OTHER");
    first->setAttribute("id", "mix");
    first->setAttribute("value", "0.1");
    // The parent takes ownership of the element, so the raw pointer must not be deleted here.
    xml->prependChildElement(first);
    TesselProcessor proc;
    restore(proc, blockOf(*xml));
    EXPECT_FLOAT_EQ(raw(proc, "mix"), 0.6f);
    const auto saved = xmlOf(save(proc));
    ASSERT_NE(saved, nullptr);
    // The edited state had 35 children; the four strays are gone and the original 31 are left.
    EXPECT_EQ(saved->getNumChildElements(), 31);
    for (auto* child : saved->getChildIterator())
        EXPECT_TRUE(child->hasTagName("PARAM")) << child->getTagName();
}

TEST(StateTest, ALengthBeyondTheBlockReadsWhatIsThere)
{
    TesselProcessor source;
    setParam(source, "calib", 3.0f);
    const auto text = xmlOf(save(source))->toString(juce::XmlElement::TextFormat().singleLine());
    TesselProcessor proc;
    // The announced length is 1000 bytes more than the text. The block's real size has to limit
    // the read, and the complete text inside it still restores.
    restore(proc, rawBlock(magic, static_cast<std::uint32_t>(text.getNumBytesAsUTF8()) + 1000, text));
    EXPECT_FLOAT_EQ(raw(proc, "calib"), 3.0f);
}

TEST(StateTest, BytesAfterTheTerminatingZeroAreNotRead)
{
    // The framework reads the text up to its zero byte: what follows it within the announced
    // length (here bytes no UTF-8 holds and markup no state holds) is neither read nor judged.
    TesselProcessor source;
    setParam(source, "calib", 3.0f);
    const auto text = xmlOf(save(source))->toString(juce::XmlElement::TextFormat().singleLine());
    // The nine extra bytes are the closing zero and the eight appended below, so the announced
    // length matches the block and the junk lies inside it.
    auto block = rawBlock(magic, static_cast<std::uint32_t>(text.getNumBytesAsUTF8()) + 9, text);
    block.append("\xFF\xC0<!--<a>", 8);
    TesselProcessor proc;
    restore(proc, block);
    EXPECT_FLOAT_EQ(raw(proc, "calib"), 3.0f);
}

TEST(StateTest, TheGuardTakesOnlyBlocksFramedAsAState)
{
    // The frame: the magic number, then a text length of 1 byte to 1 MiB, then the text.
    const juce::String text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <OrloTessel/>";
    const auto length = static_cast<std::uint32_t>(text.getNumBytesAsUTF8());
    struct Case
    {
        const char* name;
        juce::MemoryBlock block;
        bool plausible;
    };
    // The guard limits the announced length but does not ask for that many bytes: exactly 1 MiB
    // passes with this short text, one byte more does not. The other magic number differs in a
    // single bit. The last block keeps a valid header and has no text behind it.
    const Case cases[] = {
        { "a state", rawBlock(magic, length, text), true },
        { "length zero", rawBlock(magic, 0, text), false },
        { "length 1 MiB", rawBlock(magic, 1u << 20, text), true },
        { "length 1 MiB and one byte", rawBlock(magic, (1u << 20) + 1, text), false },
        { "other magic", rawBlock(magic ^ 0x100u, length, text), false },
        { "header only", juce::MemoryBlock(rawBlock(magic, length, text).getData(), 8), false },
    };
    // The markup: what XML allows in a state edited by hand is taken (a reference to a carriage
    // return, in either base); a processing instruction after the root element, a '<' inside a
    // tag, a comment before the root (even one whose text closes a tag) and an element left open
    // never reach the framework's parser.
    const juce::String declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    // Writes the true length of the text into the header, so that in the cases below the markup
    // alone decides.
    const auto framedText = [](const juce::String& xml)
    { return rawBlock(magic, static_cast<std::uint32_t>(xml.getNumBytesAsUTF8()), xml); };
    const Case markup[] = {
        { "references to a carriage return", framedText(declaration + "<OrloTessel a=\"&#13;&#xD;\"/>"), true },
        { "a processing instruction after the root", framedText(text + "<?x y?>"), false },
        { "a '<' inside a tag", framedText(declaration + "<OrloTessel <PARAM/>/>"), false },
        { "a comment holding '/>' before the root", framedText(declaration + "<!-- a/> --><OrloTessel/>"), false },
        { "a closed root with a child", framedText(declaration + "<OrloTessel><PARAM/></OrloTessel>"), true },
        { "a root left open", framedText(declaration + "<OrloTessel><PARAM/>"), false },
    };
    // Both tables go through the same check, which calls the guard directly without a processor;
    // the case's name tells which one failed.
    const auto check = [](const Case& c)
    {
        EXPECT_EQ(TesselState::isPlausibleBlock(c.block.getData(), static_cast<int>(c.block.getSize())), c.plausible)
            << c.name;
    };
    std::for_each(std::begin(cases), std::end(cases), check);
    std::for_each(std::begin(markup), std::end(markup), check);
    EXPECT_FALSE(TesselState::isPlausibleBlock(nullptr, 100));
}

TEST(StateTest, ALegalValueInAnotherFormSavesBackInTheFrameworksForm)
{
    // The restoring processor holds 0.5 already, so only the guard can rewrite the text.
    const char* texts[] = { "5e-0001", "+0.5", " 0.5", "0.5 ", "+5e-1", "5.e-1" };
    TesselProcessor source;
    const auto xml = xmlOf(save(source));
    ASSERT_NE(xml, nullptr);
    // All of these read as 0.5, for instance 5e-0001 as 5 times 10^-1, but none is spelled the way
    // the framework prints it.
    for (const char* text : texts)
    {
        SCOPED_TRACE(text);
        auto edited = std::make_unique<juce::XmlElement>(*xml);
        edited->getChildByAttribute("id", "mix")->setAttribute("value", text);
        TesselProcessor proc;
        setParam(proc, "mix", 0.5f);
        save(proc);
        restore(proc, blockOf(*edited));
        EXPECT_FLOAT_EQ(raw(proc, "mix"), 0.5f);
        const auto saved = xmlOf(save(proc));
        ASSERT_NE(saved, nullptr);
        const auto savedText = saved->getChildByAttribute("id", "mix")->getStringAttribute("value");
        // Compared as text on purpose: as numbers, the unchanged spellings would pass too.
        EXPECT_EQ(savedText, "0.5");
    }
}

TEST(StateTest, Lv2StateTextsOfTheFrameworksForm)
{
    // "<bytes>.<digits>": as many base-64 digits as the bytes take, of the framework's own
    // alphabet (letters, digits, '.' and '+').
    for (const int bytes : { 1, 2, 3, 4, 5, 6, 7, 100 })
    {
        SCOPED_TRACE(bytes);
        juce::MemoryBlock block(static_cast<size_t>(bytes));
        // Steps of 37 from 0xF7, wrapped to a byte, give varied bit patterns, so the encoded text
        // isn't one digit repeated.
        for (int k = 0; k < bytes; ++k)
            static_cast<char*>(block.getData())[k] = static_cast<char>(0xF7 - 37 * k);
        const auto text = block.toBase64Encoding().toStdString();
        const auto digits = text.size() - text.find('.') - 1;
        // Six bits per digit, rounded up: 1 byte takes (8 + 5) / 6 = 2 digits, 3 bytes take 4, and
        // 100 bytes take 134.
        EXPECT_EQ(digits, static_cast<size_t>((bytes * 8 + 5) / 6));
        // The size passed in includes the terminating zero, while the length returned leaves it
        // out.
        EXPECT_EQ(TesselState::lv2StateTextLength(text.c_str(), text.size() + 1), text.size());
        // One digit fewer or one more than the byte count calls for is refused, so the number
        // before the dot has to agree with what follows.
        const auto shorter = text.substr(0, text.size() - 1);
        EXPECT_FALSE(TesselState::lv2StateTextLength(shorter.c_str(), shorter.size() + 1).has_value());
        const auto longer = text + "A";
        EXPECT_FALSE(TesselState::lv2StateTextLength(longer.c_str(), longer.size() + 1).has_value());
        // Only the last digit is swapped for a character outside the alphabet, so the length stays
        // right and the character alone causes the refusal. '/' and '=' belong to ordinary base-64
        // but not to this form.
        for (const char other : { '/', '-', '=', ' ' })
        {
            auto wrong = text;
            wrong.back() = other;
            EXPECT_FALSE(TesselState::lv2StateTextLength(wrong.c_str(), wrong.size() + 1).has_value()) << other;
        }
    }
    // Two bytes take (16 + 5) / 6 = 3 digits, here '+', '.' and 'A'. The first dot separates the
    // count; the later one is a digit.
    const std::string plain = "2.+.A";
    EXPECT_EQ(TesselState::lv2StateTextLength(plain.c_str(), plain.size() + 1), plain.size());
    for (const char* wrong : { "", ".AB", "2AB", "2.", "x2.ABC", "-2.AB" })
        EXPECT_FALSE(TesselState::lv2StateTextLength(wrong, std::strlen(wrong) + 1).has_value()) << wrong;
    // With a size of 0 there is no room even for the terminating zero, so a text that is otherwise
    // valid gives no length.
    EXPECT_FALSE(TesselState::lv2StateTextLength(plain.c_str(), 0).has_value());
}

TEST(StateTest, RestoreLeavesTheCaptureAlone)
{
    TesselProcessor proc;
    // No audio block is processed in this test, so only the save and the restore could change the
    // pending command.
    proc.engine.capture().request(ortl::CaptureCommand::record);
    restore(proc, save(proc));
    EXPECT_EQ(proc.engine.capture().pendingCommand(), ortl::CaptureCommand::record);
}

} // namespace

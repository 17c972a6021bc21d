// Hostile input through the processor as a host drives it: states that are not UTF-8,
// nested deeper than any state or hold non-finite values; NaN and infinity as parameter
// values from the host; non-finite and huge samples while the looper records; and the
// save -> restore -> save round trip of every valid state, byte for byte.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <pthread.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>

namespace
{

using namespace ortl::test;

constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

juce::MemoryBlock save(TesselProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

void restore(TesselProcessor& proc, const std::string& bytes)
{
    proc.setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
}

std::string bytesOf(const juce::MemoryBlock& b)
{
    return std::string(static_cast<const char*>(b.getData()), b.getSize());
}

// The XML text of a saved block, and a framed block around any text (magic, length, text, zero).
std::string xmlTextOf(const juce::MemoryBlock& b)
{
    const auto bytes = bytesOf(b);
    return bytes.substr(8, bytes.size() - 9);
}

std::string framed(const std::string& xml)
{
    std::string block = "\x56\x43\x32\x21";
    const auto n = static_cast<std::uint32_t>(xml.size());
    for (int k = 0; k < 4; ++k)
        block += static_cast<char>((n >> (8 * k)) & 0xFFu);
    return block + xml + std::string(1, '\0');
}

// The text with `inserted` placed right after the opening quote of attribute `name`.
std::string insertIntoAttribute(std::string xml, const std::string& name, const std::string& inserted)
{
    const auto at = xml.find(name + "=\"");
    EXPECT_NE(at, std::string::npos) << name;
    return xml.insert(at + name.size() + 2, inserted);
}

// The value text of one PARAM element replaced.
std::string withParamText(std::string xml, const std::string& id, const std::string& value)
{
    const auto at = xml.find("id=\"" + id + "\"");
    EXPECT_NE(at, std::string::npos) << id;
    const auto start = xml.find("value=\"", at) + 7;
    return xml.replace(start, xml.find('"', start) - start, value);
}

// Settings that differ from the defaults everywhere a failed restore could show.
void configure(TesselProcessor& proc)
{
    setParam(proc, "di_fx", 4.0f);
    setParam(proc, "mix", 0.3f);
    setParam(proc, "output", -3.5f);
    makePlaying(proc.lanes[3], 40, 100.0, 0.2f);
}

void expectConfigured(TesselProcessor& proc)
{
    EXPECT_FLOAT_EQ(raw(proc, "di_fx"), 4.0f);
    EXPECT_FLOAT_EQ(raw(proc, "mix"), 0.3f);
    EXPECT_FLOAT_EQ(raw(proc, "output"), -3.5f);
    EXPECT_EQ(proc.lanes[3].state.load(), ortl::LaneState::playing);
    EXPECT_EQ(proc.lanes[3].length.load(), 40);
}

// A quarter second of a 330 Hz sine through the processor: finite, audible and bounded.
void expectPlaysOn(TesselProcessor& proc)
{
    proc.prepareToPlay(rate, block);
    const auto in = sine(330.0f, static_cast<float>(rate), 12000, 0.3f);
    const auto out = processChannels(proc, { in, in }, block);
    for (const auto& ch : out)
    {
        EXPECT_TRUE(allFinite(ch));
        EXPECT_GT(rms(ch, 6000), 0.01);
        EXPECT_LT(peak(ch), 4.0);
    }
}

// Runs fn on a thread with a stack of stackBytes, as a host's worker thread may have.
void onSmallStack(std::size_t stackBytes, std::function<void()> fn)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stackBytes);
    pthread_t thread;
    const auto body = [](void* p) -> void*
    {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, body, &fn), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}

// One byte that is not UTF-8 inside a gesture entry used to corrupt the heap in the
// framework's tokeniser. Every kind of malformed UTF-8 is refused before parsing: nothing
// changes and the plug-in plays on.
TEST(HostileInputTest, StatesThatAreNotUtf8AreRefusedWhole)
{
    struct Case
    {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        { "byte FF", "\xFF" },
        { "lone continuation byte", "\x80" },
        { "overlong zero", "\xC0\x80" },
        { "overlong slash", "\xE0\x80\xAF" },
        { "overlong U+07FF in three bytes", "\xE0\x9F\xBF" },
        { "overlong U+FFFF in four bytes", "\xF0\x8F\xBF\xBF" },
        { "surrogate", "\xED\xA0\x80" },
        { "first low surrogate", "\xED\xB0\x80" },
        { "last surrogate", "\xED\xBF\xBF" },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80" },
        { "lead F5", "\xF5\x80\x80\x80" },
        { "truncated sequence", "\xE2\x82" },
        { "Latin-1 e acute", "caf\xE9" },
    };
    TesselProcessor source;
    makePlaying(source.lanes[5], 20, 120.0, 0.4f);
    const auto xml = xmlTextOf(save(source));
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (const char* where : { "gesture5", "gesture0" })
        {
            TesselProcessor proc;
            configure(proc);
            restore(proc, framed(insertIntoAttribute(xml, where, "3 120 0.1 " + c.bytes + "0.2 0.3")));
            expectConfigured(proc);
            expectPlaysOn(proc);
        }
    }

    // Valid UTF-8 beyond ASCII is text like any other, U+D7FF and U+E000 either side of the
    // surrogates among it: the malformed entry empties only its lane.
    TesselProcessor proc;
    configure(proc);
    restore(proc, framed(insertIntoAttribute(xml, "gesture0",
                                             "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB8\xED\x9F\xBF\xEE\x80\x80 ")));
    EXPECT_FLOAT_EQ(raw(proc, "mix"), 1.0f);
    EXPECT_EQ(proc.lanes[5].state.load(), ortl::LaneState::playing);
    EXPECT_EQ(proc.lanes[0].state.load(), ortl::LaneState::idle);
}

// Nesting overflowed the framework's recursive parser (26 000 levels on 8 MiB, 800 on
// 256 KiB) and took quadratic time. A state has two levels: anything deeper, and markup a
// state never holds, is refused before parsing, also on a 256 KiB stack.
TEST(HostileInputTest, NestingAndMarkupNoStateHoldsAreRefusedOnASmallStack)
{
    TesselProcessor source;
    setParam(source, "mo_fx", 2.0f);
    const auto xml = xmlTextOf(save(source));
    const auto body = xml.substr(xml.find("<OrloTessel"));
    const auto declaration = xml.substr(0, xml.find("<OrloTessel"));

    const auto nested = [&](int depth)
    {
        std::string open, close;
        for (int d = 0; d < depth; ++d)
        {
            open += "<a>";
            close += "</a>";
        }
        return declaration + "<OrloTessel>" + open + close + "</OrloTessel>";
    };
    struct Case
    {
        const char* name;
        std::string xml;
    };
    const Case cases[] = {
        { "30000 levels", nested(30000) },
        { "800 levels", nested(800) },
        { "three levels", nested(2) },
        { "comment", declaration + "<!-- x -->" + body },
        { "comment inside the root", xml.substr(0, xml.find('>', xml.find("<OrloTessel")) + 1) + "<!-- x -->" +
                                         xml.substr(xml.find('>', xml.find("<OrloTessel")) + 1) },
        { "DOCTYPE with an entity", declaration + "<!DOCTYPE a [<!ENTITY e \"x\">]>" + body },
        { "CDATA", insertIntoAttribute(body, "gesture1", "") + "<![CDATA[x]]>" },
        { "reference to NUL", insertIntoAttribute(xml, "gesture1", "&#0;") },
        { "reference to a surrogate", insertIntoAttribute(xml, "gesture1", "&#xD800;") },
        { "reference beyond U+10FFFF", insertIntoAttribute(xml, "gesture1", "&#x110000;") },
        { "reference to U+001F", insertIntoAttribute(xml, "gesture1", "&#31;") },
        { "hex reference to U+001F", insertIntoAttribute(xml, "gesture1", "&#x1F;") },
        { "reference to U+FFFE", insertIntoAttribute(xml, "gesture1", "&#xFFFE;") },
        { "reference to the last surrogate", insertIntoAttribute(xml, "gesture1", "&#xDFFF;") },
        { "reference without digits", insertIntoAttribute(xml, "gesture1", "&#x;") },
        { "reference of nine digits", insertIntoAttribute(xml, "gesture1", "&#000000065;") },
        { "unterminated tag", xml.substr(0, xml.size() - 3) },
        { "stray closing tag", xml + "</OrloTessel>" },
        { "stray closing tag, then an element", xml + "</OrloTessel><OrloTessel>" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TesselProcessor proc;
        configure(proc);
        onSmallStack(256 * 1024, [&] { restore(proc, framed(c.xml)); });
        expectConfigured(proc);
        expectPlaysOn(proc);
    }

    // What XML allows and a state may hold once edited by hand is read: the references to
    // characters XML has, in decimal and hexadecimal digits of either case, and a tag's end
    // inside a quoted value, double or single.
    const auto withRootAttribute = [&](const std::string& attribute)
    {
        auto text = xml;
        return text.insert(text.find("<OrloTessel") + 11, " " + attribute);
    };
    const Case readable[] = {
        { "tab", insertIntoAttribute(xml, "gesture1", "&#9;") },
        { "space", insertIntoAttribute(xml, "gesture1", "&#32;") },
        { "upper-case hex", insertIntoAttribute(xml, "gesture1", "&#x4F;&#xAF;") },
        { "lower-case hex", insertIntoAttribute(xml, "gesture1", "&#x4f;&#xaf;") },
        { "after the surrogates", insertIntoAttribute(xml, "gesture1", "&#xE000;") },
        { "last code point", insertIntoAttribute(xml, "gesture1", "&#x10FFFF;") },
        { "eight digits", insertIntoAttribute(xml, "gesture1", "&#00000065;") },
        { "'/>' in double quotes", withRootAttribute("note=\"a/>b\"") },
        { "'/>' in single quotes", withRootAttribute("note='a/>b'") },
        { "a double quote in single quotes", withRootAttribute("note='a\"b'") },
    };
    for (const auto& c : readable)
    {
        SCOPED_TRACE(c.name);
        TesselProcessor proc;
        configure(proc);
        restore(proc, framed(c.xml));
        EXPECT_FLOAT_EQ(raw(proc, "mo_fx"), 2.0f);
        EXPECT_FLOAT_EQ(raw(proc, "mix"), 1.0f);
        EXPECT_EQ(proc.lanes[3].state.load(), ortl::LaneState::idle);
    }

    // A real state restores on the same small stack.
    TesselProcessor proc;
    configure(proc);
    onSmallStack(256 * 1024, [&] { restore(proc, framed(xml)); });
    EXPECT_FLOAT_EQ(raw(proc, "mo_fx"), 2.0f);
    EXPECT_FLOAT_EQ(raw(proc, "mix"), 1.0f);
}

// A NaN for OUTPUT or MIX silenced the plug-in for good (the smoothers held it). From the
// host or from a state, a non-finite value never reaches the engine: the sound goes on,
// and a valid value afterwards takes effect as usual.
TEST(HostileInputTest, NonFiniteParameterValuesNeverReachTheEngine)
{
    // Float and switch parameters: a choice the framework itself turns from NaN into its first entry.
    const char* ids[] = { "output", "mix", "ch_k1", "mo_amt", "di_k2", "tx_vol", "tx_on", "sync", "capLevel" };
    // The framework holds a normalised infinity at the end of the range; NaN it passes on.
    const float poisons[] = { nan, -nan };
    const auto in = sine(330.0f, static_cast<float>(rate), 48000, 0.3f);

    // One second with every control at its default, then one with OUTPUT at -6 dB.
    const auto run = [&](TesselProcessor& proc, const char* id, float normalised)
    {
        proc.prepareToPlay(rate, block);
        proc.apvts.getParameter(id)->setValueNotifyingHost(normalised);
        auto first = processChannels(proc, { in, in }, block);
        auto* parameter = proc.apvts.getParameter(id);
        parameter->setValueNotifyingHost(parameter->getDefaultValue());
        setParam(proc, "output", -6.0f);
        auto second = processChannels(proc, { in, in }, block);
        return std::make_pair(first[0], second[0]);
    };

    for (const char* id : ids)
    {
        TesselProcessor reference;
        const auto expected = run(reference, id, reference.apvts.getParameter(id)->getDefaultValue());
        for (const float poison : poisons)
        {
            SCOPED_TRACE(std::string(id) + " = " + std::to_string(poison));
            // The host's path: the normalised value as it arrives, unchecked. The engine keeps
            // the value it had (here the default), so the sound is the default one, sample for
            // sample; the valid value that follows acts as on an instance that never saw the poison.
            TesselProcessor proc;
            const auto [first, second] = run(proc, id, poison);
            EXPECT_TRUE(allFinite(first));
            EXPECT_TRUE(allFinite(second));
            EXPECT_GT(rms(second, 24000), 0.01);
            EXPECT_EQ(first, expected.first);
            EXPECT_EQ(second, expected.second);
        }
    }
}

// The framework holds a host's normalised infinity at the end of the range, so the value a
// knob's gesture replays is where an infinity can meet the processor: between two huge values of
// opposite sign the replay overflows to +inf or -inf (and to NaN on a whole tick). Such a value
// never reaches the engine either: with every value of the lane infinite the knob stays at its
// default, and the sound is that of an instance without the gesture, sample for sample.
TEST(HostileInputTest, AnInfiniteReplayedValueNeverReachesTheEngine)
{
    const auto in = sine(330.0f, static_cast<float>(rate), 12000, 0.3f);
    TesselProcessor reference;
    reference.prepareToPlay(rate, block);
    const auto expected = processChannels(reference, { in, in }, block);
    constexpr float huge = std::numeric_limits<float>::max();
    for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
    {
        SCOPED_TRACE(TesselProcessor::laneParam(lane).toStdString());
        TesselProcessor proc;
        auto& gesture = proc.lanes[static_cast<size_t>(lane)];
        makePlaying(gesture, 20, 120.0, 0.5f);
        for (int k = 0; k < 20; ++k)
            gesture.data[static_cast<size_t>(k)] = k % 2 == 0 ? huge : -huge;
        proc.prepareToPlay(rate, block);
        const auto out = processChannels(proc, { in, in }, block);
        EXPECT_FALSE(std::isfinite(gesture.value.load()));
        EXPECT_EQ(out, expected);
    }
}

TEST(HostileInputTest, NonFiniteAndOutOfRangeStateValuesBecomeLegal)
{
    TesselProcessor source;
    const auto xml = xmlTextOf(save(source));
    const char* texts[] = { "nan", "-nan", "inf", "-inf", "1e999", "abc", "", "+-0.5", "++1" };
    for (auto* param : source.getParameters())
    {
        const auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(param);
        ASSERT_NE(ranged, nullptr);
        const auto id = ranged->paramID.toStdString();
        for (const char* text : texts)
        {
            SCOPED_TRACE(id + " = '" + text + "'");
            TesselProcessor proc;
            configure(proc);
            restore(proc, framed(withParamText(xml, id, text)));
            EXPECT_FLOAT_EQ(raw(proc, id), ranged->convertFrom0to1(ranged->getDefaultValue()));
            for (auto* other : proc.getParameters())
                EXPECT_TRUE(std::isfinite(other->getValue()));
        }
        // Out of range: the nearest legal value, and it is what the state saves back.
        SCOPED_TRACE(id + " out of range");
        const auto& range = ranged->getNormalisableRange();
        TesselProcessor proc;
        restore(proc, framed(withParamText(xml, id, "1e6")));
        EXPECT_FLOAT_EQ(raw(proc, id), range.end);
        const auto saved = xmlTextOf(save(proc));
        TesselProcessor again;
        restore(again, framed(saved));
        EXPECT_EQ(xmlTextOf(save(again)), saved);
        EXPECT_EQ(saved.find("1e6"), std::string::npos);
        EXPECT_EQ(saved.find("1000000"), std::string::npos);
    }
}

// The looper recorded non-finite and huge input and replayed it on every pass. Such
// samples go into the recording as silence or held at its peak: the loop plays the rest
// of what was played, finite and bounded, before and after the effects.
TEST(HostileInputTest, TheLooperDoesNotRecordNonFiniteOrHugeInput)
{
    const float poisons[] = { nan, inf, -inf, 1e30f, std::numeric_limits<float>::max() };
    for (const bool pre : { false, true })
        for (const float poison : poisons)
        {
            SCOPED_TRACE(std::string(pre ? "before" : "after") + " the effects, " + std::to_string(poison));
            TesselProcessor proc;
            setParam(proc, "capPre", pre ? 1.0f : 0.0f);
            setParam(proc, "capLevel", 1.0f);
            proc.prepareToPlay(rate, block);
            proc.engine.capture().request(ortl::CaptureCommand::record);

            // Two seconds recorded, with one poisoned sample in each channel and a burst of them.
            auto in = sine(330.0f, static_cast<float>(rate), 96000, 0.3f);
            std::vector<float> left = in, right = in;
            left[30000] = poison;
            right[50001] = poison;
            for (std::size_t i = 70000; i < 70100; ++i)
                left[i] = right[i] = poison;
            processChannels(proc, { left, right }, block);
            proc.engine.capture().request(ortl::CaptureCommand::release);

            // Three passes of the loop over silence, once the poisoned samples' effect tails are gone.
            const std::vector<float> silence(3 * 96000, 0.0f);
            const auto out = processChannels(proc, { silence, silence }, block);
            EXPECT_EQ(proc.engine.capture().state(), ortl::CaptureState::loop);
            for (const auto& ch : out)
            {
                const std::vector<float> lastPass(ch.begin() + 2 * 96000, ch.end());
                EXPECT_TRUE(allFinite(lastPass));
                EXPECT_LT(peak(lastPass), 4.0);
                EXPECT_GT(rms(lastPass), 0.01); // the rest of the recording plays
            }
        }
}

// An idle lane saved "0 <tempo>" and restored as "0 0"; out-of-range text was saved back
// as it came. Every state the plug-in saves restores into one that saves the same bytes.
TEST(HostileInputTest, SaveRestoreSaveIsByteIdentical)
{
    std::mt19937 random(20261230);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    for (int trial = 0; trial < 40; ++trial)
    {
        SCOPED_TRACE(trial);
        TesselProcessor source;
        for (auto* param : source.getParameters())
            param->setValueNotifyingHost(unit(random));
        for (int lane = 0; lane < TesselProcessor::numLanes; ++lane)
        {
            auto& l = source.lanes[static_cast<size_t>(lane)];
            const float pick = unit(random);
            const double bpm = std::round(unit(random) * 200000.0) / 1000.0 + (trial % 3 == 0 ? 1.0 / 3.0 : 0.0);
            if (pick < 0.4f)
                makePlaying(l, 3 + static_cast<int>(unit(random) * 2997.0f), bpm, unit(random));
            else if (pick < 0.7f)
                l.recordedBpm = bpm; // recorded once, erased since
        }
        const auto first = bytesOf(save(source));
        TesselProcessor restored;
        restore(restored, first);
        const auto second = bytesOf(save(restored));
        EXPECT_EQ(second, first);
        TesselProcessor again;
        restore(again, second);
        EXPECT_EQ(bytesOf(save(again)), first);
    }
}

} // namespace

// The saved state: the parameters' tree plus one text per gesture lane,
// "count tempo value value ...", read back defensively.
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// The property holding lane i's text: "gesture0" to "gesture7".
const juce::Identifier& laneKey(int lane)
{
    static const auto keys = []
    {
        std::array<juce::Identifier, TesselProcessor::numLanes> names;
        for (int i = 0; i < TesselProcessor::numLanes; ++i)
            names[static_cast<size_t>(i)] = "gesture" + juce::String(i);
        return names;
    }();
    return keys[static_cast<size_t>(lane)];
}

// Value of a token's leading decimal digits, 0 if it starts with anything else (a sign,
// white space), saturated far above any lane length.
long long leadingDigits(const char* token, const char* end)
{
    long long v = 0;
    for (const char* p = token; p != end && *p >= '0' && *p <= '9'; ++p)
        v = std::min(v * 10 + static_cast<long long>(*p - '0'), 1000000000LL);
    return v;
}

// The number a token starts with, 0 when it starts with none.
double numberAt(const char* token, const char* end)
{
    double v = 0.0;
    return TesselState::readNumber(token, end, v) != nullptr ? v : 0.0;
}

// The tokens of a lane's text, split at each space, those of white space only skipped;
// read in place, without a string per token (a full lane holds 3002 of them).
class TokenReader
{
public:
    explicit TokenReader(const juce::String& text)
        : next(text.toRawUTF8())
        , end(next + text.getNumBytesAsUTF8())
    {
    }

    // The start and end of the next token that holds more than white space; false after the last.
    bool read(const char*& token, const char*& tokenEnd)
    {
        while (next != nullptr)
        {
            // A space is one byte in UTF-8 and never part of another character.
            const char* start = next;
            const auto* space = static_cast<const char*>(std::memchr(start, ' ', static_cast<size_t>(end - start)));
            const char* stop = space != nullptr ? space : end;
            next = space != nullptr ? space + 1 : nullptr;
            auto p = juce::CharPointer_UTF8(start);
            while (p.getAddress() < stop && p.isWhitespace())
                ++p;
            if (p.getAddress() < stop)
            {
                token = start;
                tokenEnd = stop;
                return true;
            }
        }
        return false;
    }

private:
    const char* next;
    const char* end;
};
} // namespace

void TesselProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    auto state = apvts.copyState();
    std::vector<float> values(static_cast<size_t>(ortl::GestureLane::capacity));
    for (int i = 0; i < numLanes; ++i)
    {
        // The audio thread may be recording into the lane meanwhile: the save reads one
        // consistent picture of it (an empty lane in the unlikely case it never settles).
        ortl::GestureLane::Snapshot lane;
        if (!lanes[static_cast<size_t>(i)].snapshot(lane, values.data()))
            lane = {};
        juce::String text;
        text.preallocateBytes(static_cast<size_t>(lane.length) * 6 + 32);
        text << lane.length << " " << juce::String(lane.bpm);
        for (int k = 0; k < lane.length; ++k)
            text << " " << juce::String(values[static_cast<size_t>(k)], 3);
        state.setProperty(laneKey(i), text, nullptr);
    }
    if (const auto xml = state.createXml())
        copyXmlToBinary(*xml, destData);
}

void TesselProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    // Bytes this plug-in cannot have written never reach the framework's parser.
    if (!TesselState::isPlausibleBlock(data, sizeInBytes))
        return;
    const auto xml = getXmlFromBinary(data, sizeInBytes);
    if (xml == nullptr)
        return;
    auto tree = juce::ValueTree::fromXml(*xml);
    if (!tree.hasType(TesselState::rootType))
        return;
    TesselState::makeParameterValuesLegal(tree, apvts);

    // A state saved before the quality setting existed restores the standard one (the framework
    // would keep whatever is set now).
    if (!tree.getChildWithProperty(TesselState::idKey, "quality").isValid())
    {
        juce::ValueTree quality(TesselState::parameterType);
        quality.setProperty(TesselState::idKey, "quality", nullptr);
        quality.setProperty(TesselState::valueKey, 0.0f, nullptr);
        tree.appendChild(quality, nullptr);
    }
    apvts.replaceState(tree);

    std::vector<float> values(static_cast<size_t>(ortl::GestureLane::capacity));
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[static_cast<size_t>(i)];
        // "count tempo value value ...": the count and tempo, then up to m values.
        const auto text = tree.getProperty(laneKey(i)).toString();
        TokenReader reader(text);
        const char* token = nullptr;
        const char* tokenEnd = nullptr;
        long long count = 0;
        double read = lane.recordedBpm.load();
        int m = 0;
        int tokens = 0;
        while ((tokens < 2 || tokens < m + 2) && reader.read(token, tokenEnd))
        {
            if (tokens == 0)
            {
                count = leadingDigits(token, tokenEnd);
                m = count < ortl::GestureLane::capacity ? static_cast<int>(count) : ortl::GestureLane::capacity;
            }
            else if (tokens == 1)
                read = numberAt(token, tokenEnd);
            else
            {
                // Limited to 0..1 in double precision: no float conversion overflows, NaN becomes 0.
                const double v = numberAt(token, tokenEnd);
                values[static_cast<size_t>(tokens - 2)] = v >= 0.0 ? static_cast<float>(std::min(v, 1.0)) : 0.0f;
            }
            ++tokens;
        }
        const bool valid = tokens >= 2 && count >= ortl::GestureLane::minimumLength && tokens >= m + 2;

        // The tempo is kept for an empty lane too ("0 120"), so that it saves back the same text.
        const double bpm = std::isfinite(read) ? read : 0.0;
        if (!valid)
        {
            lane.clear(bpm);
            continue;
        }
        lane.restore(values.data(), m, bpm);
    }
}

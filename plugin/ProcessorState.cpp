// The saved state: the parameters' tree plus one text per gesture lane,
// "count tempo value value ...", read back defensively.
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
// Value of a token's leading decimal digits, 0 if it starts with anything else (a sign,
// white space), saturated far above any lane length.
long long leadingDigits(const juce::String& token)
{
    long long v = 0;
    for (auto p = token.getCharPointer(); *p >= '0' && *p <= '9'; ++p)
        v = std::min(v * 10 + static_cast<long long>(*p - '0'), 1000000000LL);
    return v;
}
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
        state.setProperty("gesture" + juce::String(i), text, nullptr);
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
    if (!tree.hasType("OrloTessel"))
        return;
    TesselState::makeParameterValuesLegal(tree, apvts);

    // A state saved before the quality setting existed restores the standard one (the framework
    // would keep whatever is set now).
    auto restored = tree.createCopy();
    if (!restored.getChildWithProperty("id", "quality").isValid())
    {
        juce::ValueTree quality("PARAM");
        quality.setProperty("id", "quality", nullptr);
        quality.setProperty("value", 0.0f, nullptr);
        restored.appendChild(quality, nullptr);
    }
    apvts.replaceState(restored);

    std::vector<float> values(static_cast<size_t>(ortl::GestureLane::capacity));
    for (int i = 0; i < numLanes; ++i)
    {
        auto& lane = lanes[static_cast<size_t>(i)];
        juce::StringArray tokens;
        tokens.addTokens(tree.getProperty("gesture" + juce::String(i)).toString(), " ", "");
        tokens.removeEmptyStrings(true);

        const long long count = tokens.size() >= 2 ? leadingDigits(tokens[0]) : 0;
        const int m = count < ortl::GestureLane::capacity ? static_cast<int>(count) : ortl::GestureLane::capacity;
        const bool valid = tokens.size() >= 2 && count >= ortl::GestureLane::minimumLength && tokens.size() >= m + 2;

        // The tempo is kept for an empty lane too ("0 120"), so that it saves back the same text.
        const double read = tokens.size() >= 2 ? tokens[1].getDoubleValue() : lane.recordedBpm.load();
        const double bpm = std::isfinite(read) ? read : 0.0;
        if (!valid)
        {
            lane.clear(bpm);
            continue;
        }
        for (int k = 0; k < m; ++k)
        {
            // Limited to 0..1 in double precision: no float conversion overflows, NaN becomes 0.
            const double v = tokens[k + 2].getDoubleValue();
            values[static_cast<size_t>(k)] = v >= 0.0 ? static_cast<float>(std::min(v, 1.0)) : 0.0f;
        }
        lane.restore(values.data(), m, bpm);
    }
}

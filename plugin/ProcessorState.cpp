// The saved state: the parameters' tree plus one text per gesture lane,
// "count tempo value value ...", read back defensively.
#include "PluginProcessor.h"
#include "StateGuard.h"

#include <algorithm>
#include <cmath>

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
    for (int i = 0; i < numLanes; ++i)
    {
        const auto& lane = lanes[static_cast<size_t>(i)];
        const int n = lane.state.load() == ortl::LaneState::playing
                          ? std::clamp(lane.length.load(), 0, ortl::GestureLane::capacity)
                          : 0;
        juce::String text;
        text.preallocateBytes(static_cast<size_t>(n) * 6 + 32);
        text << n << " " << juce::String(lane.recordedBpm);
        for (int k = 0; k < n; ++k)
            text << " " << juce::String(lane.data[static_cast<size_t>(k)], 3);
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

    apvts.replaceState(tree);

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
        const double bpm = tokens.size() >= 2 ? tokens[1].getDoubleValue() : 0.0;
        lane.state.store(ortl::LaneState::idle);
        if (!valid)
        {
            lane.length.store(0);
            lane.value.store(-1.0f);
            if (tokens.size() >= 2)
                lane.recordedBpm = std::isfinite(bpm) ? bpm : 0.0;
            continue;
        }
        for (int k = 0; k < m; ++k)
        {
            const auto v = static_cast<float>(tokens[k + 2].getDoubleValue());
            lane.data[static_cast<size_t>(k)] = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
        }
        lane.recordedBpm = std::isfinite(bpm) ? bpm : 0.0;
        lane.position = 0.0;
        lane.length.store(m);
        lane.state.store(ortl::LaneState::playing);
    }
}

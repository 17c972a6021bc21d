#include "engine/Types.h"

#include <algorithm>

namespace ortl
{

namespace
{
constexpr const char* moduleNames[numModules] = { "CHARACTER", "MOVEMENT", "DIFFUSION", "TEXTURE" };

constexpr const char* effectNames[numModules * numEffectsPerModule] = {
    "Drive",   "Sweeten", "Fuzz",  "Howl",    "Swell",   "Doubler", "Vibrato", "Phaser",   "Tremolo", "Pitch",
    "Cascade", "Reels",   "Space", "Collage", "Reverse", "Filter",  "Squash",  "Cassette", "Broken",  "Interference",
};

constexpr int numDivisions = 13;

constexpr float timeDiv[numDivisions] = { 0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
                                          0.75f,  1.0f,        1.5f,  2.0f,        3.0f,   4.0f };
constexpr const char* tl[numDivisions] = { "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T",
                                           "1/8.", "1/4",   "1/4.", "1/2",  "1/2.",  "1/1" };

constexpr float rateDiv[numDivisions] = { 16.0f,       8.0f, 4.0f,        2.0f,  1.5f,        1.0f,  0.75f,
                                          2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f };
constexpr const char* rl[numDivisions] = { "4/1",  "2/1", "1/1",  "1/2",  "1/4.",  "1/4", "1/8.",
                                           "1/4T", "1/8", "1/8T", "1/16", "1/16T", "1/32" };

// Knob values 0..1 in 13 equal steps, 1 in the last; anything outside (or NaN) takes
// the nearest end rather than reading outside the tables.
int divisionIndex(float value)
{
    const float scaled = value * static_cast<float>(numDivisions);
    if (!(scaled > 0.0f))
        return 0;
    if (scaled >= static_cast<float>(numDivisions - 1))
        return numDivisions - 1;
    return static_cast<int>(scaled);
}
} // namespace

const char* moduleName(int module)
{
    return moduleNames[module];
}

const char* effectName(int module, int effect)
{
    return effectNames[module * numEffectsPerModule + effect];
}

const std::vector<std::array<int, numModules>>& allOrders()
{
    static const std::vector<std::array<int, numModules>> orders = []
    {
        std::vector<std::array<int, numModules>> list;
        std::array<int, numModules> order { 0, 1, 2, 3 };
        do
            list.push_back(order);
        while (std::next_permutation(order.begin(), order.end()));
        return list;
    }();
    return orders;
}

float syncBeats(float value, bool rate)
{
    const int i = divisionIndex(value);
    return rate ? rateDiv[i] : timeDiv[i];
}

const char* syncLabel(float value, bool rate)
{
    const int i = divisionIndex(value);
    return rate ? rl[i] : tl[i];
}

} // namespace ortl

/*
 * Holds the display names of modules and effects and builds the table of module orders, all looked
 * up by plain index without a range check.
 */
#include "engine/Types.h"

#include <algorithm>

namespace ortl
{

namespace
{
constexpr const char* moduleNames[numModules] = { "CHARACTER", "MOVEMENT", "DIFFUSION", "TEXTURE" };

// One flat run of five names per module, though the rows here hold ten: module 3, effect 1 is
// entry 16, "Squash".
constexpr const char* effectNames[numModules * numEffectsPerModule] = {
    "Drive",   "Sweeten", "Fuzz",  "Howl",    "Swell",   "Doubler", "Vibrato", "Phaser",   "Tremolo", "Pitch",
    "Cascade", "Reels",   "Space", "Collage", "Reverse", "Filter",  "Squash",  "Cassette", "Broken",  "Interference",
};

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
        // next_permutation stops after the last ordering, so only a sorted start yields all 24.
        // Entry 0 is 0 1 2 3, entry 1 is 0 1 3 2 and entry 23 is 3 2 1 0.
        std::array<int, numModules> order { 0, 1, 2, 3 };
        do
            list.push_back(order);
        while (std::next_permutation(order.begin(), order.end()));
        return list;
    }();
    return orders;
}

} // namespace ortl

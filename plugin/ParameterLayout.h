// The host parameters' identifiers and labels, shared by the processor, the editor and the tools.
#pragma once

#include <juce_core/juce_core.h>

#include <array>

namespace TesselIDs
{
// Module index 0..3 to the parameter prefix "ch", "mo", "di", "tx".
juce::String modPrefix(int module);
// A module's parameter identifier, e.g. moduleId(2, "k1") is "di_k1".
juce::String moduleId(int module, const char* suffix);
// The number of module orders, entries of "order".
constexpr int numOrders = 24;
} // namespace TesselIDs

// Module order to its label, e.g. "Char > Move > Diff > Text".
juce::String orderName(const std::array<int, 4>& order);

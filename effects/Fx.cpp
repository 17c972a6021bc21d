#include "effects/Fx.h"

namespace ortl
{

namespace
{
constexpr int numDivisions = 13;

// Note lengths of the time knobs, in beats, and their names.
constexpr float timeBeats[numDivisions] = { 0.125f, 1.0f / 6.0f, 0.25f, 1.0f / 3.0f, 0.375f, 0.5f, 2.0f / 3.0f,
                                            0.75f,  1.0f,        1.5f,  2.0f,        3.0f,   4.0f };
constexpr const char* timeLabels[numDivisions] = { "1/32", "1/16T", "1/16", "1/8T", "1/16.", "1/8", "1/4T",
                                                   "1/8.", "1/4",   "1/4.", "1/2",  "1/2.",  "1/1" };

// Cycle lengths of the rate knobs, in beats, and their names.
constexpr float rateBeats[numDivisions] = { 16.0f,       8.0f, 4.0f,        2.0f,  1.5f,        1.0f,  0.75f,
                                            2.0f / 3.0f, 0.5f, 1.0f / 3.0f, 0.25f, 1.0f / 6.0f, 0.125f };
constexpr const char* rateLabels[numDivisions] = { "4/1",  "2/1", "1/1",  "1/2",  "1/4.",  "1/4", "1/8.",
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

float syncBeats(float value, bool rate)
{
    const int i = divisionIndex(value);
    return rate ? rateBeats[i] : timeBeats[i];
}

const char* syncLabel(float value, bool rate)
{
    const int i = divisionIndex(value);
    return rate ? rateLabels[i] : timeLabels[i];
}

} // namespace ortl

// Every first-knob read-out of MOVEMENT and DIFFUSION against the law written here (8 + 55 v ms,
// 0.1 x 120^v Hz, (v - 0.5) x 24 semitones snapped within 0.2 of a whole one, t0 (t1 / t0)^v,
// (v - 0.5) x 2 octaves with a dead zone of 0.06), and the law the effect applies against the same
// formula: the number shown is the number the effect uses, within the printed precision, at a
// thousand knob positions with sync off and on.
#include "PluginEditor.h"

#include "effects/Diffusion.h"
#include "effects/Movement.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double bpm = 120.0;

// The knob positions walked: a fine grid plus both sides of every tempo-division edge.
std::vector<float> knobPositions()
{
    std::vector<float> values;
    for (int i = 0; i <= 1000; ++i)
        values.push_back(static_cast<float>(i) / 1000.0f);
    for (int d = 1; d < 13; ++d)
        for (float offset : { -1.0e-4f, 1.0e-4f })
            values.push_back(static_cast<float>(d) / 13.0f + offset);
    return values;
}

// A tempo-division label in beats: "a/b" is a/b of a whole note (four beats), "T" two
// thirds of it, "." one and a half; for a rate it is the length of one cycle.
double labelBeats(const std::string& label)
{
    const auto slash = label.find('/');
    const double num = std::stod(label.substr(0, slash));
    const double den = std::stod(label.substr(slash + 1));
    double beats = 4.0 * num / den;
    if (label.back() == 'T')
        beats *= 2.0 / 3.0;
    if (label.back() == '.')
        beats *= 1.5;
    return beats;
}

// The number before the unit, e.g. 63 for "63 ms", -0.25 for "-0.25 ott".
double number(const juce::String& text, const char* unit)
{
    EXPECT_TRUE(text.endsWith(unit)) << text;
    return text.upToFirstOccurrenceOf(" ", false, false).getDoubleValue();
}

struct TimeCase
{
    int effect;
    ortl::DelayTimeLaw law;
    double shortest, longest; // seconds: the free time at 0 and 1, the longest also caps a synchronised one
};

// Half away from zero, as the pitch knob snaps.
double roundHalfAway(double x)
{
    return x < 0.0 ? -std::floor(-x + 0.5) : std::floor(x + 0.5);
}

double semitonesAt(double v)
{
    const double x = (v - 0.5) * 24.0, r = roundHalfAway(x);
    return std::fabs(x - r) < 0.2 ? r : x;
}

// A position where the float and the double arithmetic may fall on either side of the snap.
bool atTheSnapEdge(double v)
{
    const double x = (v - 0.5) * 24.0;
    return std::fabs(std::fabs(x - roundHalfAway(x)) - 0.2) < 1e-5;
}

double octavesAt(double v)
{
    const double x = (v - 0.5) * 2.0;
    return std::fabs(x) < 0.06 ? 0.0 : x;
}
} // namespace

TEST(KnobLaw, DoublerShowsTheDelayOfTheDouble)
{
    for (float v : knobPositions())
        for (bool sync : { false, true })
        {
            const double ms = number(firstKnobText(1, 0, v, sync), " ms");
            EXPECT_NEAR(ms, 8.0 + 55.0 * v, 0.5 + 1e-4) << v;
            EXPECT_NEAR(1000.0 * ortl::doublerDelaySeconds(v), 8.0 + 55.0 * v, 1e-4) << v;
        }
    EXPECT_FLOAT_EQ(ortl::doublerDelaySeconds(0.0f), 0.008f);
    EXPECT_FLOAT_EQ(ortl::doublerDelaySeconds(1.0f), 0.063f);
}

TEST(KnobLaw, PitchShowsTheSnappedSemitones)
{
    for (float v : knobPositions())
        for (bool sync : { false, true })
        {
            if (atTheSnapEdge(v))
                continue;
            const double st = number(firstKnobText(1, 4, v, sync), " st");
            EXPECT_NEAR(st, semitonesAt(v), 0.05 + 1e-4) << v;
            EXPECT_NEAR(ortl::pitchSemitones(v), semitonesAt(v), 2e-5) << v;
        }
    EXPECT_EQ(ortl::pitchSemitones(0.505f), 0.0f); // 0.12 st snaps to the centre
    EXPECT_EQ(ortl::pitchSemitones(0.75f), 6.0f);  // 6 st exactly
    EXPECT_NEAR(ortl::pitchSemitones(0.51f), 0.24f, 1e-5f);
    EXPECT_EQ(ortl::pitchSemitones(0.0f), -12.0f);
}

TEST(KnobLaw, ModulationRatesShowTheRateOrTheDivision)
{
    for (int effect : { 1, 2, 3 }) // Vibrato, Phaser, Tremolo
        for (float v : knobPositions())
        {
            const double hz = number(firstKnobText(1, effect, v, false), " Hz");
            const double free = 0.1 * std::pow(120.0, static_cast<double>(v));
            EXPECT_NEAR(hz, free, 0.005 + 1e-5) << effect << " at " << v;
            EXPECT_NEAR(ortl::modulationRateHz(v, false, bpm), free, 1e-5 * free) << effect << " at " << v;

            // Synchronised: one cycle per labelled note length at the tempo.
            const auto label = firstKnobText(1, effect, v, true).toStdString();
            const double expected = bpm / 60.0 / labelBeats(label);
            EXPECT_NEAR(ortl::modulationRateHz(v, true, bpm), expected, 1e-5 * expected) << label << " at " << v;
        }
    EXPECT_NEAR(ortl::modulationRateHz(0.0f, false, bpm), 0.1f, 1e-6f);
    EXPECT_NEAR(ortl::modulationRateHz(1.0f, false, bpm), 12.0f, 1e-4f);
}

TEST(KnobLaw, DelayTimesShowTheTimeOrTheDivision)
{
    const TimeCase cases[] = {
        { 0, ortl::cascadeTime, 0.03, 0.75 },
        { 1, ortl::reelsTime, 0.06, 1.2 },
        { 3, ortl::collageTime, 0.02, 1.5 },
    };
    for (const TimeCase& c : cases)
    {
        EXPECT_NEAR(c.law.seconds(1.0f, false, bpm), c.longest, 1e-6 * c.longest) << c.effect;
        for (float v : knobPositions())
        {
            const double ms = number(firstKnobText(2, c.effect, v, false), " ms");
            const double free = c.shortest * std::pow(c.longest / c.shortest, static_cast<double>(v));
            EXPECT_NEAR(ms, 1000.0 * free, 0.5 + 1e-3) << c.effect << " at " << v;
            EXPECT_NEAR(c.law.seconds(v, false, bpm), free, 1e-5 * free) << c.effect << " at " << v;

            // Synchronised: the labelled note length at the tempo, held within the longest time.
            const auto label = firstKnobText(2, c.effect, v, true).toStdString();
            const double expected = std::min(c.longest, 60.0 / bpm * labelBeats(label));
            EXPECT_NEAR(c.law.seconds(v, true, bpm), expected, 1e-6 * expected) << label << " at " << v;
        }
    }
}

TEST(KnobLaw, ReverseShowsTheSpeedInOctaves)
{
    for (float v : knobPositions())
        for (bool sync : { false, true })
        {
            const double octaves = number(firstKnobText(2, 4, v, sync), " ott");
            EXPECT_NEAR(octaves, octavesAt(v), 0.005 + 1e-5) << v;
            EXPECT_NEAR(ortl::reverseOctaves(v), octavesAt(v), 1e-6) << v;
        }
    EXPECT_EQ(ortl::reverseOctaves(0.52f), 0.0f); // inside the dead zone
    EXPECT_NEAR(ortl::reverseOctaves(0.75f), 0.5f, 1e-6f);
    EXPECT_EQ(ortl::reverseOctaves(0.0f), -1.0f);
}

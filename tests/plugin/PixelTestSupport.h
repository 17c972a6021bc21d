// Shared pieces of the tests that draw into software images: the JUCE runtime
// for the test program, a blank image and colour comparison per channel.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace pixeltest
{
// The message manager and the rest of JUCE's runtime, for the whole test program.
class JuceGui : public ::testing::Environment
{
public:
    void SetUp() override { gui = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { gui.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> gui;
};

inline ::testing::Environment* const juceGui = ::testing::AddGlobalTestEnvironment(new JuceGui);

// A transparent ARGB image in memory, so that pixels read back exactly as drawn.
inline juce::Image blank(int w, int h)
{
    return juce::Image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
}

// The largest difference of alpha, red, green or blue, in 8-bit steps.
inline int channelDistance(juce::Colour a, juce::Colour b)
{
    return juce::jmax(std::abs((int)a.getAlpha() - (int)b.getAlpha()), std::abs((int)a.getRed() - (int)b.getRed()),
                      std::abs((int)a.getGreen() - (int)b.getGreen()), std::abs((int)a.getBlue() - (int)b.getBlue()));
}

inline ::testing::AssertionResult near(juce::Colour actual, juce::Colour expected, int tolerance)
{
    if (channelDistance(actual, expected) <= tolerance)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "pixel " << actual.toString() << ", expected " << expected.toString();
}
} // namespace pixeltest

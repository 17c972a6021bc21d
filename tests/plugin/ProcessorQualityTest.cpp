// The quality setting in the plug-in: the latency the host is told is the delay an impulse
// measures, at every setting, rate and whenever the setting changes; a state without the setting
// restores the standard one, a state with it restores it.
#include "ProcessorTestSupport.h"

#include "tests/support/Signal.h"

#include <gtest/gtest.h>

namespace
{

using ortl::test::raw;
using ortl::test::setParam;

// Every module off and the mix fully wet: what comes out is the input, late by the latency.
void allModulesOff(TesselProcessor& proc)
{
    for (int m = 0; m < ortl::numModules; ++m)
        setParam(proc, TesselIDs::moduleId(m, "on"), 0.0f);
}

int measuredDelay(TesselProcessor& proc, int blockSize)
{
    const auto out = ortl::test::processChannels(
        proc, { ortl::test::impulse(4096, 300, 0.5f), ortl::test::impulse(4096, 300, 0.5f) }, blockSize);
    return static_cast<int>(ortl::test::argPeak(out[0])) - 300;
}

TEST(ProcessorQuality, HostLatencyIsTheMeasuredImpulseDelay)
{
    for (const double rate : { 44100.0, 48000.0, 96000.0 })
        for (const float quality : { 0.0f, 1.0f, 2.0f })
        {
            TesselProcessor proc;
            allModulesOff(proc);
            setParam(proc, "quality", quality);
            proc.prepareToPlay(rate, 256);
            SCOPED_TRACE(juce::String(rate) + " Hz, quality " + juce::String(quality));
            EXPECT_EQ(proc.getLatencySamples() == 0, quality == 0.0f);
            EXPECT_EQ(measuredDelay(proc, 256), proc.getLatencySamples());
        }
}

// A change of setting while playing tells the host the new latency at once; once the engine has
// switched (in silence, after a fade) the impulse delay is that latency.
TEST(ProcessorQuality, ChangingTheSettingReportsTheNewLatency)
{
    TesselProcessor proc;
    allModulesOff(proc);
    proc.prepareToPlay(48000.0, 128);
    EXPECT_EQ(proc.getLatencySamples(), 0);
    ortl::test::runSilence(proc, 4, 128);
    setParam(proc, "quality", 2.0f);
    const int four = proc.getLatencySamples();
    EXPECT_EQ(four, proc.engine.latencyAt(ortl::Quality::fourTimes));
    ortl::test::runSilence(proc, 20, 128);
    EXPECT_EQ(measuredDelay(proc, 128), four);
    setParam(proc, "quality", 1.0f);
    EXPECT_EQ(proc.getLatencySamples(), proc.engine.latencyAt(ortl::Quality::twice));
    EXPECT_LT(proc.getLatencySamples(), four);
    ortl::test::runSilence(proc, 20, 128);
    EXPECT_EQ(measuredDelay(proc, 128), proc.getLatencySamples());
}

juce::MemoryBlock save(TesselProcessor& proc)
{
    juce::MemoryBlock block;
    proc.getStateInformation(block);
    return block;
}

TEST(ProcessorQuality, StateKeepsTheSettingAndAStateWithoutItRestoresStandard)
{
    TesselProcessor saved;
    setParam(saved, "quality", 1.0f);
    const auto withQuality = save(saved);

    TesselProcessor other;
    other.setStateInformation(withQuality.getData(), static_cast<int>(withQuality.getSize()));
    EXPECT_EQ(raw(other, "quality"), 1.0f);

    // The same state as the build before the setting wrote it: no "quality" entry.
    auto xml = juce::AudioProcessor::getXmlFromBinary(withQuality.getData(), static_cast<int>(withQuality.getSize()));
    ASSERT_NE(xml, nullptr);
    auto* entry = xml->getChildByAttribute("id", "quality");
    ASSERT_NE(entry, nullptr);
    xml->removeChildElement(entry, true);
    juce::MemoryBlock old;
    juce::AudioProcessor::copyXmlToBinary(*xml, old);

    setParam(other, "quality", 2.0f);
    other.prepareToPlay(48000.0, 256);
    other.setStateInformation(old.getData(), static_cast<int>(old.getSize()));
    EXPECT_EQ(raw(other, "quality"), 0.0f);
    EXPECT_EQ(other.getLatencySamples(), 0);
    EXPECT_EQ(raw(other, "ch_fx"), raw(saved, "ch_fx"));
}

} // namespace

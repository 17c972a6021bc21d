// The threads a host runs at once: audio blocks on one thread with gesture lanes
// recording and playing and the looper running, host automation on another, and on the
// message thread state saves and restores and the editor opened and closed. Built and
// run under ThreadSanitizer by scripts/sanitize.sh; in the plain build it checks that
// every save taken meanwhile is whole: each gesture entry holds as many values as it
// announces, each within 0..1.
#include "ProcessorTestSupport.h"

#include "StateGuard.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace
{

using namespace ortl::test;

constexpr double rate = 48000.0;
constexpr int block = 64; // short blocks: many lane changes per second

// Every gesture entry of a saved state: "n tempo v1 .. vn", n values in 0..1.
void expectWholeGestures(const juce::MemoryBlock& saved)
{
    ASSERT_TRUE(TesselState::isPlausibleBlock(saved.getData(), static_cast<int>(saved.getSize())));
    const auto xml = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_NE(xml, nullptr);
    for (int i = 0; i < TesselProcessor::numLanes; ++i)
    {
        juce::StringArray tokens;
        tokens.addTokens(xml->getStringAttribute("gesture" + juce::String(i)), " ", "");
        ASSERT_GE(tokens.size(), 2) << i;
        const int n = tokens[0].getIntValue();
        ASSERT_EQ(tokens.size(), n + 2) << i;
        for (int k = 0; k < n; ++k)
        {
            const double v = tokens[k + 2].getDoubleValue();
            ASSERT_TRUE(v >= 0.0 && v <= 1.0) << i << " " << k << " " << v;
        }
    }
}

TEST(ThreadRaceTest, AudioAutomationStateAndEditorThreadsRunTogether)
{
    TesselProcessor proc;
    setParam(proc, "tx_on", 1.0f);
    proc.prepareToPlay(rate, block);
    proc.recArmed.store(true);

    std::atomic<bool> running { true };
    std::atomic<long> blocks { 0 };

    std::thread audio(
        [&]
        {
            juce::AudioBuffer<float> buffer(2, block);
            juce::MidiBuffer midi;
            for (long b = 0; running.load(); ++b)
            {
                for (int c = 0; c < 2; ++c)
                    for (int i = 0; i < block; ++i)
                        buffer.setSample(c, i, 0.3f * std::sin(0.03f * static_cast<float>(b * block + i)));
                // The knobs' lanes record for about 40 ms, play, and start again.
                auto& lane = proc.lanes[static_cast<size_t>(b / 200 % TesselProcessor::numLanes)];
                if (b % 200 == 0)
                    lane.command.store(ortl::LaneCommand::record);
                if (b % 200 == 30)
                    lane.command.store(ortl::LaneCommand::finish);
                if (b % 3000 == 0)
                    proc.engine.capture().request(ortl::CaptureCommand::record);
                if (b % 3000 == 1000)
                    proc.engine.capture().request(ortl::CaptureCommand::release);
                proc.processBlock(buffer, midi);
                blocks.fetch_add(1);
            }
        });

    std::thread automation(
        [&]
        {
            const char* ids[] = { "ch_k1", "ch_amt", "mo_k1", "mix", "output", "di_fx", "order", "tx_amt" };
            for (int k = 0; running.load(); ++k)
            {
                auto* parameter = proc.apvts.getParameter(ids[k % 8]);
                parameter->setValueNotifyingHost(static_cast<float>(k % 101) / 100.0f);
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });

    // The message thread: saves, restores what it saved, and opens and closes the editor.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int saves = 0;
    while (std::chrono::steady_clock::now() < until)
    {
        juce::MemoryBlock saved;
        proc.getStateInformation(saved);
        expectWholeGestures(saved);
        ++saves;
        if (saves % 4 == 0)
            proc.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        if (saves % 16 == 0)
        {
            // The editor's timer reads the lanes and the looper while the audio thread writes them.
            std::unique_ptr<juce::AudioProcessorEditor> editor(proc.createEditorIfNeeded());
            for (int tick = 0; tick < 3; ++tick)
                if (auto* timer = dynamic_cast<juce::Timer*>(editor.get()))
                    timer->timerCallback();
            editor.reset();
        }
    }
    running.store(false);
    audio.join();
    automation.join();

    EXPECT_GT(saves, 20);
    EXPECT_GT(blocks.load(), 1000);
}

} // namespace

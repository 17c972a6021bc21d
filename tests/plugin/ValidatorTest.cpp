// The processor driven as strict plug-in validators and hosts drive it: every rate from
// 22.05 to 192 kHz, each bus layout, blocks of 1 to 4096 samples, of changing sizes and
// longer than announced, every parameter randomised at random sample offsets inside the
// blocks, hostile bursts (NaN, infinity, 1e30, subnormals, full-scale DC, noise) followed by
// clean input, repeated prepare and release, and bypass. After each burst the output is
// finite and bounded again within 50 ms; between bursts it always is.
//
// Each case runs ORTL_VALIDATOR_SECONDS of audio (default 1); a long run:
//   ORTL_VALIDATOR_SECONDS=60 build/tests/plugin/ValidatorTest
#include "ProcessorTestSupport.h"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <string>

namespace
{

using namespace ortl::test;
using Set = juce::AudioChannelSet;

double secondsPerCase()
{
    const char* text = std::getenv("ORTL_VALIDATOR_SECONDS");
    const double s = text != nullptr ? std::atof(text) : 1.0;
    return s > 0.0 ? s : 1.0;
}

enum class Burst
{
    nan,
    infinity,
    huge,
    subnormal,
    fullScaleDc,
    noise,
    count
};

float burstSample(Burst burst, std::mt19937& random)
{
    std::uniform_real_distribution<float> bipolar(-1.0f, 1.0f);
    switch (burst)
    {
        case Burst::nan: return std::numeric_limits<float>::quiet_NaN();
        case Burst::infinity:
            return bipolar(random) < 0.0f ? -std::numeric_limits<float>::infinity()
                                          : std::numeric_limits<float>::infinity();
        case Burst::huge: return 1e30f;
        case Burst::subnormal: return 1e-42f;
        case Burst::fullScaleDc: return 1.0f;
        default: return bipolar(random);
    }
}

struct Layout
{
    const char* name;
    Set in, out;
    int channels;
};

struct Case
{
    double rate;
    Layout layout;
};

class ValidatorTest : public ::testing::TestWithParam<Case>
{
};

TEST_P(ValidatorTest, AnyBlockAnyAutomationAnyBurst)
{
    const auto& c = GetParam();
    std::mt19937 random(static_cast<unsigned>(c.rate) + static_cast<unsigned>(c.layout.channels));
    TesselProcessor proc;
    ASSERT_TRUE(proc.setBusesLayout(layoutOf(c.layout.in, c.layout.out)));
    TempoPlayHead head(113.0);
    proc.setPlayHead(&head);
    const auto parameters = proc.getParameters();

    const int announced = 512;
    const int total = static_cast<int>(secondsPerCase() * c.rate);
    const int settle = static_cast<int>(0.05 * c.rate); // 50 ms after a burst
    juce::AudioBuffer<float> buffer(c.layout.channels, 8192);
    juce::MidiBuffer midi;
    std::uniform_int_distribution<int> variable(1, announced);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);

    // Blocks of these sizes in turn; 0 draws one from 1..announced, 2 * announced is longer than
    // announced.
    const int sizes[] = { 1, 7, 64, announced, 0, 4096, 2 * announced, 0, 0 };
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("preparation " + std::to_string(round));
        proc.prepareToPlay(c.rate, announced);
        const auto burst = static_cast<Burst>((round * 2 + c.layout.channels) % static_cast<int>(Burst::count));
        const int burstStart = total / 3, burstEnd = burstStart + static_cast<int>(0.01 * c.rate);
        int position = 0, k = 0;
        double level = 0.0;
        while (position < total)
        {
            const int wanted = sizes[k++ % std::size(sizes)];
            const int n = std::min(wanted == 0 ? variable(random) : wanted, total - position);
            buffer.setSize(c.layout.channels, n, false, false, true);
            for (int ch = 0; ch < c.layout.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int at = position + i;
                    const bool hostile = at >= burstStart && at < burstEnd;
                    const float clean = 0.4f * std::sin(0.037f * static_cast<float>(at) + static_cast<float>(ch));
                    buffer.setSample(ch, i, hostile ? burstSample(burst, random) : clean);
                }

            // Automation at a random offset: the host splits the block there and moves a few
            // parameters in between, as sample-accurate automation does.
            const int split = n > 1 ? std::uniform_int_distribution<int>(1, n - 1)(random) : n;
            juce::AudioBuffer<float> first(buffer.getArrayOfWritePointers(), c.layout.channels, split);
            proc.processBlock(first, midi);
            for (int p = 0; p < 3; ++p)
            {
                auto* parameter = parameters[static_cast<int>(random() % static_cast<unsigned>(parameters.size()))];
                parameter->setValueNotifyingHost(unit(random));
            }
            if (split < n)
            {
                juce::AudioBuffer<float> rest(buffer.getArrayOfWritePointers(), c.layout.channels, split, n - split);
                proc.processBlock(rest, midi);
            }

            for (int ch = 0; ch < c.layout.channels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int at = position + i;
                    if (at >= burstStart && at < burstEnd + settle)
                        continue; // the burst and the 50 ms the plug-in has to recover
                    const float y = buffer.getSample(ch, i);
                    ASSERT_TRUE(std::isfinite(y)) << "sample " << at << " channel " << ch;
                    ASSERT_LT(std::fabs(y), 16.0f) << "sample " << at << " channel " << ch;
                    level = std::max(level, static_cast<double>(std::fabs(y)));
                }
            position += n;
        }
        EXPECT_GT(level, 1e-3) << "the plug-in went silent";
        proc.releaseResources();
    }

    // Bypassed, the host's input comes out as it went in.
    proc.prepareToPlay(c.rate, announced);
    buffer.setSize(c.layout.channels, announced, false, false, true);
    for (int ch = 0; ch < c.layout.channels; ++ch)
        for (int i = 0; i < announced; ++i)
            buffer.setSample(ch, i, 0.25f * std::sin(0.01f * static_cast<float>(i)));
    juce::AudioBuffer<float> copy(buffer);
    proc.processBlockBypassed(buffer, midi);
    for (int ch = 0; ch < c.layout.channels; ++ch)
        for (int i = 0; i < announced; ++i)
            ASSERT_EQ(buffer.getSample(ch, i), copy.getSample(ch, i));
    proc.setPlayHead(nullptr);
}

const Layout layouts[] = {
    { "stereo", Set::stereo(), Set::stereo(), 2 },
    { "monoToStereo", Set::mono(), Set::stereo(), 2 },
    { "mono", Set::mono(), Set::mono(), 1 },
};

std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const double rate : { 22050.0, 44100.0, 48000.0, 88200.0, 96000.0, 192000.0 })
        for (const auto& layout : layouts)
            all.push_back({ rate, layout });
    return all;
}

INSTANTIATE_TEST_SUITE_P(RatesAndLayouts, ValidatorTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                             return std::string(info.param.layout.name) + "_" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

} // namespace

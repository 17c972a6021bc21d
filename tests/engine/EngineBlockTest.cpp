// Engine: a host that calls with blocks of one sample hears what a host with longer blocks
// hears while no gain moves (the one-sample path and the block path agree bit for bit).
#include "engine/Engine.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace ortl
{
namespace
{

constexpr float fs = 48000.0f;

TEST(EngineBlocks, BlocksOfOneSampleGiveTheOutputOfLongerBlocks)
{
    struct Case
    {
        const char* name;
        float mix;
        bool capturePre;
        float level; // input peak: 1.5 drives the clipper past its knee
        std::int32_t calibration;
    };
    const Case cases[] = {
        { "default, after the modules", 1.0f, false, 0.5f, 1 },
        { "mix 0.6, before the modules", 0.6f, true, 0.5f, 2 },
        { "into the clipper, mix 0.3", 0.3f, false, 1.5f, 0 },
    };
    constexpr int n = 4800;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EngineParams p;
        p.mix = c.mix;
        p.capturePre = c.capturePre;
        p.calibration = c.calibration;
        p.order = { 2, 0, 3, 1 };
        p.modules[3].on = true; // every module on
        std::vector<std::vector<float>> outputs;
        for (const int block : { 64, 1 })
        {
            Engine engine;
            engine.prepare(fs, 64);
            std::vector<float> left = test::sine(440.0f, fs, n, c.level), right = test::sine(660.0f, fs, n, c.level);
            for (int start = 0; start < n; start += block)
                engine.process(left.data() + start, right.data() + start, std::min(block, n - start), p);
            left.insert(left.end(), right.begin(), right.end());
            outputs.push_back(left);
        }
        const auto differ = std::mismatch(outputs[0].begin(), outputs[0].end(), outputs[1].begin());
        EXPECT_TRUE(differ.first == outputs[0].end())
            << "first difference at sample " << (differ.first - outputs[0].begin()) << " (right from " << n << ")";
        EXPECT_GT(test::rms(outputs[0]), 0.05);
    }
}

} // namespace
} // namespace ortl

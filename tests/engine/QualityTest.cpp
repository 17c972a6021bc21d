// The quality setting's module path: which effects run oversampled, and that the oversampled
// effect and the delayed dry signal come out on the same sample.
#include "engine/Quality.h"
#include "engine/Types.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

namespace ortl
{
namespace
{

// An effect that passes its input: what is left of the path is the filters.
struct PassThrough : Fx
{
    void prepare(float) override {}
    void reset() override {}
    void update(const FxParams&) override {}
    void process(float&, float&) override {}
};

TEST(Quality, CharacterAndSquashRunOversampled)
{
    for (int m = 0; m < numModules; ++m)
        for (int e = 0; e < numEffectsPerModule; ++e)
            EXPECT_EQ(runsOversampled(m, e), m == 0 || (m == 3 && e == 1)) << m << " " << e;
}

TEST(Quality, ChoicesMultiplyTheRate)
{
    EXPECT_EQ(qualityFactor(qualityFromIndex(0)), 1);
    EXPECT_EQ(qualityFactor(qualityFromIndex(1)), 2);
    EXPECT_EQ(qualityFactor(qualityFromIndex(2)), 4);
    EXPECT_EQ(qualityFactor(qualityFromIndex(7)), 1);
}

// An impulse through the oversampled effect and through the delay lands on the same sample,
// the reported latency; at factor 1 both pass it unchanged.
TEST(Quality, EffectAndDelayLineUp)
{
    for (const float rate : { 44100.0f, 48000.0f })
        for (const int factor : { 1, 2, 4 })
        {
            OversampledPath path;
            path.prepare(rate);
            path.setFactor(factor);
            EXPECT_EQ(path.latency(), path.latencyAt(factor));
            EXPECT_EQ(path.latency() == 0, factor == 1);
            PassThrough fx;
            const auto x = test::impulse(256, 10);
            std::vector<float> wet(x.size()), dry(x.size());
            for (std::size_t i = 0; i < x.size(); ++i)
            {
                float l = x[i], r = x[i];
                if (factor > 1)
                    path.process(fx, l, r);
                wet[i] = l;
                float dl = x[i], dr = x[i];
                path.delay(dl, dr);
                dry[i] = dr;
            }
            const auto at = static_cast<std::size_t>(10 + path.latency());
            EXPECT_EQ(test::argPeak(wet), at) << rate << " x" << factor;
            EXPECT_EQ(dry[at], 1.0f) << rate << " x" << factor;
            EXPECT_DOUBLE_EQ(test::rms(dry) * std::sqrt(256.0), 1.0);
            EXPECT_NEAR(wet[at], 1.0, 0.2);
        }
}

} // namespace
} // namespace ortl

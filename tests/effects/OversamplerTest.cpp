// The oversampler's round trip: a flat pass band to 18 kHz, a stop band from half the host rate
// on in both directions, and a pure delay of exactly the latency it reports; and the correction
// that gives a trapezoidal filter at the higher rate the host rate's fall.
#include "effects/Oversampler.h"
#include "support/Signal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace ortl
{
namespace
{

struct Setting
{
    float rate;
    int factor;
};

const Setting settings[] = { { 44100.0f, 2 }, { 44100.0f, 4 }, { 48000.0f, 2 }, { 48000.0f, 4 } };

// Up, then straight down again, in blocks of `block` host samples: the effect in between does
// nothing.
std::vector<float> roundTrip(Oversampler& os, const std::vector<float>& x, std::size_t block = Oversampler::maxBlock)
{
    std::vector<float> y(x.size());
    std::vector<float> high(block * Oversampler::maxFactor);
    for (std::size_t i = 0; i < x.size(); i += block)
    {
        const int n = static_cast<int>(std::min(block, x.size() - i));
        os.up(x.data() + i, high.data(), n, 0);
        os.down(high.data(), y.data() + i, n, 0);
    }
    return y;
}

// A tone generated at the oversampled rate, taken down to the host rate.
std::vector<float> downOnly(Oversampler& os, double hz, float rate, std::size_t n)
{
    const auto f = static_cast<std::size_t>(os.factor());
    std::vector<float> high(n * f), y(n);
    for (std::size_t j = 0; j < high.size(); ++j)
        high[j] = static_cast<float>(std::sin(2.0 * M_PI * hz * static_cast<double>(j) / (rate * f)));
    os.down(high.data(), y.data(), static_cast<int>(n), 0);
    return y;
}

TEST(Oversampler, PassBandIsFlatTo18kHz)
{
    for (const auto& s : settings)
    {
        Oversampler os;
        os.prepare(s.rate, s.factor);
        for (double hz = 20.0; hz <= 18000.0; hz += hz < 1000.0 ? 245.0 : 1000.0)
        {
            os.reset();
            const std::size_t n = test::samples(0.25, s.rate);
            const auto y = roundTrip(os, test::sine(static_cast<float>(hz), s.rate, n));
            const double db = test::toDb(test::toneAmplitude(y, hz, s.rate, n / 2, n));
            EXPECT_NEAR(db, 0.0, 0.1) << s.rate << " Hz x" << s.factor << " at " << hz << " Hz";
        }
    }
}

// Whatever lies above half the host rate at the oversampled rate (the harmonics a shaper makes)
// is gone before it can fold into the audio band.
TEST(Oversampler, DecimatorStopsFromHalfTheHostRate)
{
    for (const auto& s : settings)
    {
        Oversampler os;
        os.prepare(s.rate, s.factor);
        const double top = 0.5 * s.rate * s.factor;
        for (double hz = 0.5 * s.rate + 10.0; hz < top; hz += 0.0371 * top)
        {
            os.reset();
            const std::size_t n = test::samples(0.1, s.rate);
            const auto y = downOnly(os, hz, s.rate, n);
            EXPECT_LT(test::toDb(test::rms(y, n / 2, n) * std::sqrt(2.0)), -92.0)
                << s.rate << " Hz x" << s.factor << " at " << hz << " Hz";
        }
    }
}

// The images of a host-rate tone stay out of the effect: the interpolated signal holds the tone
// and nothing else.
TEST(Oversampler, InterpolatorRejectsImages)
{
    for (const auto& s : settings)
    {
        Oversampler os;
        os.prepare(s.rate, s.factor);
        const double hz = 17000.0;
        const std::size_t n = test::samples(0.1, s.rate);
        const auto x = test::sine(static_cast<float>(hz), s.rate, n);
        std::vector<float> high(n * static_cast<std::size_t>(s.factor));
        os.up(x.data(), high.data(), static_cast<int>(n), 0);
        const float highRate = s.rate * s.factor;
        for (int image = 1; image < s.factor; ++image)
            for (const double at :
                 { image * static_cast<double>(s.rate) - hz, image * static_cast<double>(s.rate) + hz })
            {
                // 0.05 s analysed: whole cycles of the tone and of every image, so none leaks into another.
                if (at >= 0.5 * highRate)
                    continue;
                EXPECT_LT(test::toDb(test::toneAmplitude(high, at, highRate, high.size() / 2, high.size())), -92.0)
                    << s.rate << " Hz x" << s.factor << " image at " << at << " Hz";
            }
    }
}

// An impulse comes out as a symmetric pulse centred exactly on the reported latency, at the
// usual rates and at others, where the filter lengths make the decimator take its later phase
// (96 and 176.4 kHz).
TEST(Oversampler, RoundTripIsAPureDelayOfTheLatency)
{
    std::vector<Setting> rates(std::begin(settings), std::end(settings));
    for (float rate : { 32000.0f, 88200.0f, 96000.0f, 176400.0f, 192000.0f })
        for (int factor : { 2, 4 })
            rates.push_back({ rate, factor });
    for (const auto& s : rates)
    {
        Oversampler os;
        os.prepare(s.rate, s.factor);
        const int latency = os.latency();
        ASSERT_GT(latency, 0);
        const auto y = roundTrip(os, test::impulse(static_cast<std::size_t>(4 * latency + 64), 8));
        const std::size_t centre = test::argPeak(y);
        EXPECT_EQ(static_cast<int>(centre) - 8, latency) << s.rate << " Hz x" << s.factor;
        for (int k = 1; k <= latency; ++k)
            EXPECT_NEAR(y[centre - static_cast<std::size_t>(k)], y[centre + static_cast<std::size_t>(k)], 1e-6)
                << s.rate << " Hz x" << s.factor << " at " << k;
    }
}

// The filters give the same samples whatever blocks the host rate comes in (the vector sums of
// sixteen and four outputs and the single ones add the same products in the same order), and
// each channel keeps its own history.
TEST(Oversampler, OutputDoesNotDependOnTheBlocks)
{
    for (const auto& s : settings)
    {
        const auto x = test::noise(1000, 0x1F2E3D4Cu);
        Oversampler whole, single, odd;
        for (Oversampler* os : { &whole, &single, &odd })
            os->prepare(s.rate, s.factor);
        const auto reference = roundTrip(whole, x);
        EXPECT_EQ(roundTrip(single, x, 1), reference) << s.rate << " Hz x" << s.factor;
        EXPECT_EQ(roundTrip(odd, x, 7), reference) << s.rate << " Hz x" << s.factor;

        // The other channel between the blocks of the first leaves it as it was.
        Oversampler both;
        both.prepare(s.rate, s.factor);
        std::vector<float> y(x.size()), other(x.size());
        std::vector<float> high(Oversampler::maxBlock * Oversampler::maxFactor);
        const auto noise = test::noise(x.size(), 0x600DF00Du);
        for (std::size_t i = 0; i < x.size(); i += Oversampler::maxBlock)
        {
            const int n = static_cast<int>(std::min<std::size_t>(Oversampler::maxBlock, x.size() - i));
            both.up(noise.data() + i, high.data(), n, 1);
            both.down(high.data(), other.data() + i, n, 1);
            both.up(x.data() + i, high.data(), n, 0);
            both.down(high.data(), y.data() + i, n, 0);
        }
        EXPECT_EQ(y, reference) << s.rate << " Hz x" << s.factor;
    }
}

// The decimator next to the host rate: a minimax design reaches the same stop band as the
// Kaiser window with two thirds of the taps (at 48 kHz: 71 against 105 for 100 dB from 24 kHz,
// within 0.026 dB to 18 kHz), its taps symmetric.
TEST(Oversampler, MinimaxLowPassMeetsItsEdgesWithFewerTaps)
{
    const double pass = 18000.0 / 96000.0, stop = 0.25;
    const auto h = minimaxLowPass(pass, stop, 71, 300.0);
    ASSERT_EQ(h.size(), 71u);
    for (std::size_t k = 0; k < h.size(); ++k)
        EXPECT_NEAR(h[k], h[h.size() - 1 - k], 1e-15) << k;
    const auto response = [&](double nu)
    {
        double r = 0.0;
        for (std::size_t n = 0; n < h.size(); ++n)
            r += h[n] * std::cos(2.0 * M_PI * nu * (static_cast<double>(n) - 35.0));
        return r;
    };
    double passDb = 0.0, stopDb = -400.0;
    for (double nu = 0.0; nu <= pass; nu += 1e-5)
        passDb = std::max(passDb, std::fabs(20.0 * std::log10(response(nu))));
    for (double nu = stop; nu <= 0.5; nu += 1e-5)
        stopDb = std::max(stopDb, 20.0 * std::log10(std::fabs(response(nu))));
    EXPECT_LT(passDb, 0.026);
    EXPECT_LT(stopDb, -100.0);
    EXPECT_GT(kaiserSize(100.0, stop - pass).taps, 100);
}

// Eight lanes at a time (where the processor has them) give the same samples as four.
TEST(Oversampler, WideSumsEqualNarrowOnes)
{
    const auto taps = test::noise(37, 0x0DDBA11u);
    std::vector<double> symmetric(37), asymmetric(taps.begin(), taps.end());
    for (std::size_t k = 0; k < symmetric.size(); ++k)
        symmetric[k] = taps[std::min(k, symmetric.size() - 1 - k)];
    for (const auto& g : { symmetric, asymmetric })
    {
        BlockFir wide, narrow;
        wide.design(g);
        narrow.design(g);
        narrow.narrowOnly();
        const auto x = test::noise(10 * BlockFir::maxBlock, 0xFEEDu);
        std::vector<float> a(x.size()), b(x.size());
        for (std::size_t i = 0; i < x.size(); i += BlockFir::maxBlock)
        {
            wide.process(x.data() + i, 1, a.data() + i, BlockFir::maxBlock, 0);
            narrow.process(x.data() + i, 1, b.data() + i, BlockFir::maxBlock, 0);
        }
        EXPECT_EQ(a, b);
    }
}

TEST(Oversampler, FactorOneIsAPassThrough)
{
    Oversampler os;
    os.prepare(48000.0f, 1);
    EXPECT_EQ(os.latency(), 0);
    const auto x = test::noise(256, 0x51ED2701u);
    EXPECT_EQ(roundTrip(os, x), x);
}

TEST(Oversampler, HalfBandHasEveryOtherTapZero)
{
    const auto h = kaiserLowPass(0.25, 27, 9.1);
    for (int n = 0; n < 27; ++n)
    {
        if (n != 13 && (n - 13) % 2 == 0)
            EXPECT_EQ(h[static_cast<std::size_t>(n)], 0.0) << n;
        else
            EXPECT_NE(h[static_cast<std::size_t>(n)], 0.0) << n;
    }
}

// The correction a trapezoidal filter at the higher rate takes to fall as it does at the host
// rate: linear phase over 2·factor + 1 taps (one host sample of delay), unity at DC, within
// 0.6 dB of factor·tan(pi f / (factor·fs)) / tan(pi f / fs) to 15 kHz at 48 kHz (the ratio itself
// is 0.8 dB at 8 kHz, 3.5 dB at 15 kHz at 4x), and 9 dB down or more from half the host rate on.
TEST(Oversampler, HostWarpGivesTheHostRatesFall)
{
    EXPECT_EQ(hostWarpTaps(1), std::vector<double> { 1.0 });
    for (const int factor : { 2, 4 })
    {
        const auto g = hostWarpTaps(factor);
        ASSERT_EQ(g.size(), static_cast<std::size_t>(2 * factor + 1));
        double sum = 0.0;
        for (std::size_t k = 0; k < g.size(); ++k)
        {
            EXPECT_EQ(g[k], g[g.size() - 1 - k]) << factor << "x, tap " << k;
            sum += g[k];
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << factor;
        // Zero phase about the centre tap: the response is real.
        const auto response = [&](double cyclesPerHostSample)
        {
            double r = 0.0;
            for (int k = 0; k < static_cast<int>(g.size()); ++k)
                r +=
                    g[static_cast<std::size_t>(k)] * std::cos(2.0 * M_PI * cyclesPerHostSample * (k - factor) / factor);
            return r;
        };
        double worstPass = 0.0, loudestStop = -400.0;
        for (double hz = 100.0; hz <= 15000.0; hz += 100.0)
        {
            const double nu = hz / 48000.0;
            const double wanted = factor * std::tan(M_PI * nu / factor) / std::tan(M_PI * nu);
            worstPass = std::max(worstPass, std::fabs(20.0 * std::log10(response(nu) / wanted)));
        }
        for (double nu = 0.5; nu <= 0.5 * factor; nu += 0.005)
            loudestStop = std::max(loudestStop, 20.0 * std::log10(std::fabs(response(nu))));
        EXPECT_LT(worstPass, 0.6) << factor << "x";
        EXPECT_LT(loudestStop, -9.0) << factor << "x";
    }
}

} // namespace
} // namespace ortl

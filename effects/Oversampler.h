// Linear-phase 2x and 4x oversampling for the nonlinear effects: one host sample goes up to
// `factor` samples, the effect runs on them, and `factor` samples come down to one host sample.
//
// Each factor of two is one polyphase 2:1 stage: a Kaiser-windowed sinc split into its even
// and odd branches, so the interpolator computes both new samples from the input history and
// the decimator one output from the even and odd substreams, never touching a zero sample.
// The stage next to the host rate has its stop band from half the host rate on (a half-band
// cannot: its response there is always -6 dB), so the harmonics just above it are removed
// before they fold; the 4x stage is a true half-band (every second tap zero), whose branch
// through the centre tap is a pure delay. The pass band runs to 18 kHz (0.41 of the rate
// below 44.1 kHz); the stop band is 100 dB down.
//
// Linear phase makes the whole round trip a pure delay of `latency()` host samples, so a dry
// signal delayed by the same count lines up with the effect at every frequency.
#pragma once

#include <vector>

namespace ortl
{

// Low-pass taps of a Kaiser-windowed sinc: cutoff in cycles per sample, an odd tap count,
// window shape beta; unity gain at DC. With a cutoff of 0.25 the taps at even distances from
// the centre are exactly zero (a half-band).
std::vector<double> kaiserLowPass(double cutoff, int taps, double beta);

// Tap count and window shape of a Kaiser design reaching stopDb over a transition of
// `transition` cycles per sample; the count is odd.
struct KaiserSize
{
    int taps;
    double beta;
};
KaiserSize kaiserSize(double stopDb, double transition);

// Dot product of a history window and reversed taps, in groups of four.
class FirBranch
{
public:
    // Taps g[0..] of y[n] = sum g[k] s[n-k], history of `span` samples (at least g's length).
    void design(const std::vector<double>& taps, int span);
    void reset();
    void push(float x, int channel);
    float output(int channel) const;

private:
    int span = 4;                  // samples of history, a multiple of four
    int first = 0;                 // window index of the first group that holds a non-zero tap
    int end = 0;                   // window index after the last group that holds a non-zero tap
    int pos[2] {};                 // write position per channel
    std::vector<float> reversed;   // taps, newest sample last
    std::vector<float> history[2]; // each sample written twice, so the window is contiguous
};

// One polyphase 2:1 stage: the same low-pass for interpolation and decimation.
class HalfRateStage
{
public:
    // An odd tap count. With `late` the decimator's output is taken at the second of its two
    // input samples instead of the first: one sample less delay at the higher rate.
    void design(const std::vector<double>& taps, bool late);
    void reset();
    // One sample at the lower rate in, two at the higher rate out.
    void up(float x, int channel, float* out);
    // Two samples at the higher rate in, one at the lower rate out.
    float down(const float* in, int channel);

private:
    FirBranch upEven, upOdd;     // interpolator branches, from the input history
    FirBranch downEven, downOdd; // decimator branches, on the even and odd substreams
};

class Oversampler
{
public:
    static constexpr int maxFactor = 4;

    // factor 1 (pass-through), 2 or 4 at a host rate in Hz. Allocates; not on the audio thread.
    void prepare(float hostRate, int factor);
    void reset();
    int factor() const { return upFactor; }
    // Round-trip delay in host samples, 0 at factor 1.
    int latency() const { return delay; }

    // One host sample of one channel up to factor() samples.
    void up(float x, int channel, float* out);
    // factor() samples of one channel down to one host sample.
    float down(const float* in, int channel);

private:
    int upFactor = 1;
    int delay = 0;
    HalfRateStage nearHost; // host rate <-> twice the host rate
    HalfRateStage halfBand; // twice <-> four times the host rate
};

} // namespace ortl

// Linear-phase 2x and 4x oversampling for the nonlinear effects: a block of host samples goes up
// to `factor` times as many, the effect's shaper runs on them, and they come down to the block
// again.
//
// Each factor of two is one polyphase 2:1 stage: a linear-phase low-pass split into its even
// and odd branches, so the interpolator computes both new samples from the input history and
// the decimator one output from the even and odd substreams, never touching a zero sample.
// The pass band runs to 18 kHz (0.41 of the rate below 44.1 kHz); every stop band is 100 dB
// down. Next to the host rate the two directions differ: the interpolator only has to stop the
// image of that band, which starts 18 kHz below the host rate, so it is a half-band (every
// second tap zero, the branch through the centre tap a pure delay); the decimator has its stop
// band from half the host rate on (a half-band cannot: its response there is always -6 dB), so
// the harmonics just above it are removed before they fold. The 4x stage is a half-band both
// ways: its interpolator stops the image of the band below twice the host rate, its decimator
// what would fold below half the host rate (from 3/8 of its rate on). Every filter is a minimax
// design, the shortest for its edges and depth (a third fewer taps than a Kaiser window for
// the decimator, four fewer for a half-band).
//
// Linear phase makes the whole round trip a pure delay of `latency()` host samples, so a dry
// signal delayed by the same count lines up with the effect at every frequency.
#pragma once

#include "effects/Math.h"

#include <cstring>
#include <vector>

// Loops that run eight lanes wide where the processor has AVX2 (x86-64, chosen at run time);
// elsewhere four lanes do all.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define ORTL_WIDE_VECTORS 1
#define ORTL_WIDE __attribute__((target("avx2")))
#else
#define ORTL_WIDE_VECTORS 0
#endif
// The shapers eight lanes wide as well, where the compiler inlines the shaper into the wide loop
// (GCC's flatten): an eight-lane vector must never be passed to a function built without AVX,
// whose calling convention for it differs (clang refuses such a call).
#if ORTL_WIDE_VECTORS && !defined(__clang__)
#define ORTL_WIDE_SHAPERS 1
#else
#define ORTL_WIDE_SHAPERS 0
#endif

namespace ortl
{

// Low-pass taps of a Kaiser-windowed sinc: cutoff in cycles per sample, an odd tap count,
// window shape beta; unity gain at DC. With a cutoff of 0.25 the taps at even distances from
// the centre are exactly zero (a half-band).
std::vector<double> kaiserLowPass(double cutoff, int taps, double beta);

// Taps of a short linear-phase FIR at `factor` times the host rate (2·factor + 1 taps: a delay of
// one host sample) that turns a trapezoidal filter at that rate into the same filter at the host
// rate over the audio band. Above its corner such a filter falls as 1/tan(pi f / rate): at the
// host rate the tangent bends towards half the host rate, at the higher rate hardly at all, so
// the wanted response is factor·tan(pi f / (factor·fs)) / tan(pi f / fs). A least-squares fit of
// it up to 0.375 of the host rate, of silence from half the host rate on (a tenth the weight),
// unity at DC: what the trapezoidal filter at the host rate sees there folds back instead.
// Factor 1: the single tap 1.
std::vector<double> hostWarpTaps(int factor);

// Minimax (equiripple) linear-phase low-pass by the Remez exchange: an odd tap count, the pass
// band [0, passEdge] and the stop band [stopEdge, 0.5] in cycles per sample, the stop band's
// error weighted stopWeight times the pass band's.
std::vector<double> minimaxLowPass(double passEdge, double stopEdge, int taps, double stopWeight);

// n samples from `from` to `to` (apart), four at a time: the short copies of the oversampled
// path, where a library call or a string move costs more than the copy itself.
inline void copySamples(float* to, const float* from, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4)
        math::store4(to + i, math::load4(from + i));
    for (; i < n; ++i)
        to[i] = from[i];
}

// Whether this processor runs the eight-lane loops (AVX2).
bool hasWideVectors();

#if ORTL_WIDE_SHAPERS
template <class Shape>
ORTL_WIDE __attribute__((flatten)) int shapeWide(float* x, int count, const Shape& shape)
{
    int j = 0;
    for (; j + 8 <= count; j += 8)
    {
        math::Vec8 v;
        std::memcpy(&v, x + j, sizeof v);
        v = shape(v);
        std::memcpy(x + j, &v, sizeof v);
    }
    return j;
}
#endif

// A memoryless shaper over count samples in place (a whole number of fours): shape takes a Vec4
// or a Vec8 and gives the same lanes for both, eight lanes at a time when `wide`.
template <class Shape>
void shapeLanes(float* x, int count, [[maybe_unused]] bool wide, const Shape& shape)
{
    int j = 0;
#if ORTL_WIDE_SHAPERS
    if (wide)
        j = shapeWide(x, count, shape);
#endif
    for (; j < count; j += 4)
        math::store4(x + j, shape(math::load4(x + j)));
}

// Tap count and window shape of a Kaiser design reaching stopDb over a transition of
// `transition` cycles per sample; the count is odd.
struct KaiserSize
{
    int taps;
    double beta;
};
KaiserSize kaiserSize(double stopDb, double transition);

// An FIR filter over blocks of one stream per channel, y[i] = sum g[k] x[i-k]: the history and
// the block lie in one buffer, and each group of four outputs (eight, where the processor has
// AVX2) is one vector sum over the taps (over pairs of equal taps, for a symmetric span).
class BlockFir
{
public:
    static constexpr int maxBlock = 64; // samples per call

    // Taps g[0..]; the zero taps at both ends cost nothing. Allocates.
    void design(const std::vector<double>& taps);
    // Four lanes from now on, also where eight are there: the same samples, more slowly.
    void narrowOnly();
    void reset();
    // n samples (at most maxBlock) of one channel, every stride-th from x, to y (apart).
    void process(const float* x, int stride, float* y, int n, int channel);
    // The same for n samples the caller has put at next(channel) itself.
    // The samples at next(channel) and the history before them stay in place until the next
    // call of next(channel).
    float* next(int channel)
    {
        // Each block follows the one before; the history goes back to the front only when the
        // room after it is used up.
        const int history = lead + length - 1;
        float* const b = buffer[channel].data();
        if (start[channel] + history + maxBlock > static_cast<int>(buffer[channel].size()))
        {
            std::memmove(b, b + start[channel], static_cast<std::size_t>(history) * sizeof(float));
            start[channel] = 0;
        }
        return b + start[channel] + history;
    }
    void run(float* y, int n, int channel);
    // The sum of two filters' outputs, each over the n samples put at its own next(channel).
    static void runSum(BlockFir& a, BlockFir& b, float* y, int n, int channel);
    int historyLength() const { return lead + length - 1; }

    // The taps as the sums take them: the reversed span, its pairs of equal taps (none for an
    // asymmetric one) and the taps taken alone, and the window of samples they run over.
    struct Span
    {
        const float* r;
        int pairs, last, single, singleEnd;
        const float* x;
    };

private:
    Span span(int channel) const;
    void advance(int n, int channel) { start[channel] += n; } // past a block that was taken

    int lead = 0;                        // zero taps before the first non-zero one
    int length = 1;                      // taps from the first non-zero one to the last
    bool symmetric = false;              // the span reads the same both ways: pairs share a product
    bool wide = false;                   // eight lanes at a time
    std::vector<float> reversed;         // the non-zero span of the taps, newest sample last
    static constexpr int blocksHeld = 8; // blocks of room after the history
    std::vector<float> buffer[2];        // per channel: lead + length - 1 samples of history, then the block
    int start[2] = { 0, 0 };             // per channel: where the history begins in the buffer
};

// out[2i] = even[i], out[2i + 1] = odd[i] for i < n: the two phases of an interpolator
// into one stream, eight at a time where `wide`.
void interleave(const float* even, const float* odd, float* out, int n, bool wide);
// even[i] = in[2i], odd[i] = in[2i + 1] for i < n: a stream into a decimator's two phases.
void deinterleave(const float* in, float* even, float* odd, int n, bool wide);

// One polyphase 2:1 stage: a low-pass for interpolation and one for decimation.
class HalfRateStage
{
public:
    static constexpr int maxBlock = BlockFir::maxBlock; // lower-rate samples per call

    // Odd tap counts. With `late` the decimator's output is taken at the second of its two
    // input samples instead of the first: one sample less delay at the higher rate.
    void design(const std::vector<double>& upTaps, const std::vector<double>& downTaps, bool late);
    void reset();
    // n samples (at most maxBlock) at the lower rate in, 2n at the higher rate out.
    void up(const float* in, float* out, int n, int channel);
    // Where the next n lower-rate samples for upPlaced or shapePlaced go: the interpolator's own
    // history, so that they need no copy.
    float* input(int channel) { return upEven.next(channel); }
    // The same as up for the n samples put at input(channel).
    void upPlaced(float* out, int n, int channel);
    // 2n samples at the higher rate in, n (at most maxBlock) at the lower rate out.
    void down(const float* in, float* out, int n, int channel);
    // The n samples put at input(channel) up, a memoryless shaper (as shapeLanes takes it) over the
    // 2n at the higher rate, and down again to out: each phase of the interpolator goes straight
    // through the shaper into the decimator's phase that takes it, never one stream at the
    // higher rate.
    template <class Shape>
    void shapePlaced(float* out, int n, int channel, bool wideShaper, const Shape& shape)
    {
        float* const even = downEven.next(channel);
        float* const odd = downOdd.next(channel);
        upPhases(even, odd, n, channel);
        // Whole fours: the decimator's room holds a block of maxBlock (a multiple of four) after
        // the samples put there, and what lies past them is written again before it is read.
        const int count = (n + 3) & ~3;
        shapeLanes(even, count, wideShaper, shape);
        shapeLanes(odd, count, wideShaper, shape);
        BlockFir::runSum(downEven, downOdd, out, n, channel);
    }

private:
    // The interpolator's two phases of the n samples at input(channel), apart.
    void upPhases(float* even, float* odd, int n, int channel);

    BlockFir upEven, upOdd;     // interpolator branches, from the input history
    BlockFir downEven, downOdd; // decimator branches, on the even and odd substreams
    int oddBack = -1;           // a single-tap odd interpolator branch: its delay (else -1) and gain
    float oddGain = 0.0f;
    bool wide = false; // the streams' copies eight at a time
};

class Oversampler
{
public:
    static constexpr int maxFactor = 4;
    static constexpr int maxBlock = 32; // host samples per call

    // factor 1 (pass-through), 2 or 4 at a host rate in Hz. Allocates; not on the audio thread.
    void prepare(float hostRate, int factor);
    void reset();
    int factor() const { return upFactor; }
    // Whether the shapers at the higher rate may take eight lanes at a time (shapeLanes).
    bool wide() const { return wideLanes; }
    // Round-trip delay in host samples, 0 at factor 1.
    int latency() const { return delay; }

    // n host samples (at most maxBlock) of one channel up to n·factor() samples.
    void up(const float* in, float* out, int n, int channel);
    // n·factor() samples of one channel down to n host samples.
    void down(const float* in, float* out, int n, int channel);

    // n host samples (at most maxBlock) of one channel from in to out: up, a memoryless shaper
    // (as shapeLanes takes it) over the higher rate's samples, down again. The last stage's
    // phases go through the shaper apart (HalfRateStage::shapePlaced).
    template <class Shape>
    void shapeChannel(const float* in, float* out, int n, int channel, const Shape& shape)
    {
        copySamples(input(channel), in, n);
        shapePlaced(out, n, channel, shape);
    }
    // Where the next n host samples of a channel for shapePlaced go (the first stage's own
    // history), so that the stage before may write them there.
    float* input(int channel) { return upFactor == 1 ? direct[channel] : nearHost.input(channel); }
    // shapeChannel for the n samples put at input(channel).
    template <class Shape>
    void shapePlaced(float* out, int n, int channel, const Shape& shape)
    {
        if (upFactor == 1)
        {
            float* const x = direct[channel];
            shapeLanes(x, (n + 3) & ~3, wideLanes, shape);
            copySamples(out, x, n);
        }
        else if (upFactor == 2)
            nearHost.shapePlaced(out, n, channel, wideLanes, shape);
        else
        {
            float twice[2 * maxBlock];
            nearHost.upPlaced(fourTimes.input(channel), n, channel);
            fourTimes.shapePlaced(twice, 2 * n, channel, wideLanes, shape);
            nearHost.down(twice, out, n, channel);
        }
    }

private:
    int upFactor = 1;
    int delay = 0;
    bool wideLanes = false;
    HalfRateStage nearHost;           // host rate <-> twice the host rate
    HalfRateStage fourTimes;          // twice <-> four times the host rate
    float direct[2][maxBlock + 4] {}; // factor 1: each channel's samples for the shaper
};

static_assert(2 * Oversampler::maxBlock <= HalfRateStage::maxBlock, "the 4x stage takes twice the host block");

// An effect that makes its harmonics in a part of it that can run at a multiple of the host rate:
// its linear filters before and after that part stay at the host rate with their host-rate
// designs, so it sounds as at the standard setting apart from what would fold back. It stays
// prepared at the host rate and takes its controls there; what the part at the higher rate
// derives from the rate follows the oversampler's factor.
class OversampledFx
{
public:
    virtual ~OversampledFx() = default;
    // n host samples (at most Oversampler::maxBlock) from in to out (the same buffers or apart):
    // the host-rate stages, up through `os`, the part at its multiple of the rate, down again.
    // Every sample runs, also past a non-finite one.
    virtual void processOversampled(const float* inLeft, const float* inRight, float* outLeft, float* outRight, int n,
                                    Oversampler& os) = 0;
    // Host samples by which its own stages at the higher rate are late, beyond the round trip.
    virtual int lateBy() const { return 0; }
};

} // namespace ortl

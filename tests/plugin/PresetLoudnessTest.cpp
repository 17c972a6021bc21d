// Every factory preset through five kinds of instrument signal (stand-ins made here: a
// clean and a driven guitar strum, an electric piano, a bass line, a synth chord, each
// peaking at -12 dBFS): the integrated loudness of the output (ITU-R BS.1770, K-weighted,
// gated) stays within 3 LU of the dry signal's, and no output sample reaches full scale.
// "Default" is the new processor's state, not a designed preset: its drive adds 3.4 to
// 4.9 LU on these signals; it is listed and must not clip.
#include "ProcessorTestSupport.h"

#include "Presets.h"
#include "tests/support/Signal.h"

#include <cmath>
#include <cstdint>

namespace
{
using namespace ortl::test;

constexpr double fs = 48000.0;
constexpr int block = 256;
constexpr double seconds = 3.0;    // of playing; then a second of tail
constexpr double inputPeak = 0.25; // -12 dBFS: a DI or a synth line at a usual input gain
constexpr double windowLu = 3.0;   // allowed loudness change
constexpr float fullScale = 1.0f;

std::uint32_t next(std::uint32_t& state)
{
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

double unitNoise(std::uint32_t& state)
{
    return (double)next(state) / 4294967296.0 * 2.0 - 1.0;
}

void normalise(std::vector<float>& x)
{
    double p = 0.0;
    for (float v : x)
        p = std::max(p, (double)std::fabs(v));
    for (auto& v : x)
        v = (float)(v * inputPeak / p);
}

// Plucked strings (Karplus-Strong) started at `at` seconds with the given pitches, each
// ringing with loss `decay` per period.
std::vector<float> plucks(const std::vector<std::pair<double, double>>& notes, double decay, double brightness)
{
    std::vector<float> out((size_t)(seconds * fs), 0.0f);
    std::uint32_t seed = 0x2545F491u;
    for (const auto& [at, hz] : notes)
    {
        const int period = (int)std::lround(fs / hz);
        std::vector<double> line((size_t)period);
        for (auto& v : line)
            v = unitNoise(seed);
        double last = 0.0;
        for (size_t i = (size_t)(at * fs), k = 0; i < out.size(); ++i, ++k)
        {
            const size_t j = k % (size_t)period;
            const double v = line[j];
            line[j] = decay * (brightness * v + (1.0 - brightness) * last);
            last = v;
            out[i] += (float)v;
        }
    }
    return out;
}

std::vector<float> strum()
{
    std::vector<std::pair<double, double>> notes;
    for (double t : { 0.0, 1.0, 2.0 })
        for (int s = 0; s < 5; ++s)
            notes.push_back(
                { t + 0.012 * s,
                  82.41 * std::pow(2.0, (double)(std::array<int, 5> { 0, 7, 12, 16, 19 }[(size_t)s]) / 12.0) });
    return plucks(notes, 0.996, 0.55);
}

std::vector<float> cleanGuitar()
{
    auto x = strum();
    normalise(x);
    return x;
}

// The strum through a hard-driven stage before the effects.
std::vector<float> drivenGuitar()
{
    auto x = strum();
    normalise(x);
    for (auto& v : x)
        v = (float)std::tanh(8.0 * v);
    normalise(x);
    return x;
}

// Tines: a sine and its bell partial, struck and decaying, a chord each second.
std::vector<float> electricPiano()
{
    std::vector<float> x((size_t)(seconds * fs), 0.0f);
    for (double at : { 0.0, 1.0, 2.0 })
        for (double hz : { 220.0, 277.18, 329.63, 440.0 })
            for (size_t i = (size_t)(at * fs); i < x.size(); ++i)
            {
                const double t = (double)i / fs - at;
                x[i] += (float)(std::exp(-2.5 * t) * std::sin(2.0 * M_PI * hz * t) +
                                0.3 * std::exp(-12.0 * t) * std::sin(2.0 * M_PI * 7.0 * hz * t));
            }
    normalise(x);
    return x;
}

// A bass line: low plucks, darker and longer.
std::vector<float> bass()
{
    auto x = plucks({ { 0.0, 41.2 }, { 0.5, 41.2 }, { 1.0, 55.0 }, { 1.5, 61.74 }, { 2.0, 41.2 }, { 2.5, 49.0 } },
                    0.999, 0.3);
    normalise(x);
    return x;
}

// A synth chord: three detuned saws per note, a soft attack, one-pole low-pass.
std::vector<float> synth()
{
    std::vector<float> x((size_t)(seconds * fs), 0.0f);
    for (double hz : { 130.81, 196.0, 261.63, 311.13 })
        for (double detune : { 0.995, 1.0, 1.006 })
        {
            double phase = 0.0;
            for (size_t i = 0; i < x.size(); ++i)
            {
                phase += hz * detune / fs;
                phase -= std::floor(phase);
                x[i] += (float)(2.0 * phase - 1.0);
            }
        }
    double lp = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        lp += 0.15 * ((double)x[i] - lp);
        x[i] = (float)(lp * std::min(1.0, (double)i / (0.2 * fs)));
    }
    normalise(x);
    return x;
}

// One biquad of the K-weighting, 48 kHz coefficients of ITU-R BS.1770.
struct Biquad
{
    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
    double run(double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// Integrated loudness in LUFS: 400 ms blocks every 100 ms, gated at -70 LUFS and 10 LU
// below the mean of the blocks above that.
double loudness(const std::vector<std::vector<float>>& channels)
{
    std::vector<std::vector<double>> weighted;
    for (const auto& c : channels)
    {
        Biquad shelf { 1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585 };
        Biquad highPass { 1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621 };
        std::vector<double> w(c.size());
        for (size_t i = 0; i < c.size(); ++i)
            w[i] = highPass.run(shelf.run(c[i]));
        weighted.push_back(std::move(w));
    }
    const size_t length = (size_t)(0.4 * fs), step = (size_t)(0.1 * fs);
    std::vector<double> blocks;
    for (size_t start = 0; start + length <= weighted[0].size(); start += step)
    {
        double z = 0.0;
        for (const auto& w : weighted)
        {
            double sum = 0.0;
            for (size_t i = start; i < start + length; ++i)
                sum += w[i] * w[i];
            z += sum / (double)length;
        }
        blocks.push_back(z);
    }
    const auto lufs = [](double z) { return -0.691 + 10.0 * std::log10(z); };
    const auto meanAbove = [&](double gate)
    {
        double sum = 0.0;
        int n = 0;
        for (double z : blocks)
            if (lufs(z) > gate)
            {
                sum += z;
                ++n;
            }
        return n > 0 ? sum / n : 0.0;
    };
    const double relativeGate = lufs(meanAbove(-70.0)) - 10.0;
    return lufs(meanAbove(relativeGate));
}

struct Signal
{
    const char* name;
    std::vector<float> (*make)();
};

const Signal signals[] = { { "clean guitar", cleanGuitar },
                           { "driven guitar", drivenGuitar },
                           { "electric piano", electricPiano },
                           { "bass", bass },
                           { "synth", synth } };

TEST(PresetLoudnessTest, EveryPresetKeepsTheLoudnessWithin3LuAndNeverClips)
{
    std::vector<std::vector<float>> inputs;
    std::vector<double> dry;
    for (const auto& s : signals)
    {
        auto x = s.make();
        x.resize((size_t)((seconds + 1.0) * fs), 0.0f);
        dry.push_back(loudness({ x, x }));
        inputs.push_back(std::move(x));
    }

    juce::String table = "\npreset                 ";
    for (const auto& s : signals)
        table << juce::String(s.name).paddedLeft(' ', 16);
    table << "   (LU against the dry signal; peak dBFS)\n";

    TesselProcessor p;
    p.setBusesLayout(layoutOf(juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo()));
    for (int program = 0; program < p.getNumPrograms(); ++program)
    {
        table << p.getProgramName(program).paddedRight(' ', 23);
        for (size_t s = 0; s < inputs.size(); ++s)
        {
            // A new instance of the preset for every signal: no tail of the last one.
            p.setCurrentProgram(program);
            p.prepareToPlay(fs, block);
            const auto out = processChannels(p, { inputs[s], inputs[s] }, block);
            const double change = loudness(out) - dry[s];
            const double top = std::max(peak(out[0]), peak(out[1]));
            table << juce::String(change, 1).paddedLeft(' ', 8) << " " << juce::String(toDb(top), 1).paddedLeft(' ', 6)
                  << " ";
            if (program > 0)
                EXPECT_LE(std::fabs(change), windowLu) << p.getProgramName(program) << ", " << signals[s].name;
            EXPECT_LT(top, fullScale) << p.getProgramName(program) << ", " << signals[s].name << " clips";
            EXPECT_TRUE(allFinite(out[0]) && allFinite(out[1]));
        }
        table << "\n";
    }
    std::cout << table;
}
} // namespace

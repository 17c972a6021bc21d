// Spectral measurements for the tests: a radix-2 FFT and the split of a steady tone's output
// into its harmonics and everything else (what a shaper folds back: the aliases).
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace ortl::test
{

// In place; the size is a power of two.
inline void fft(std::vector<std::complex<double>>& a)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::complex<double> step = std::polar(1.0, -2.0 * M_PI / static_cast<double>(len));
        for (std::size_t i = 0; i < n; i += len)
        {
            std::complex<double> w = 1.0;
            for (std::size_t k = 0; k < len / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + len / 2] * w;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Power per bin from 0 to half the rate of x[from, from + n) under a Kaiser window (beta 20:
// side lobes far below -150 dB, main lobe within 7 bins), n a power of two.
inline std::vector<double> powerSpectrum(const std::vector<float>& x, std::size_t from, std::size_t n)
{
    const auto i0 = [](double v)
    {
        double sum = 1.0, term = 1.0;
        for (int k = 1; k < 80; ++k)
        {
            term *= (v / (2.0 * k)) * (v / (2.0 * k));
            sum += term;
        }
        return sum;
    };
    const double beta = 20.0;
    std::vector<std::complex<double>> a(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        const double r = 2.0 * static_cast<double>(i) / static_cast<double>(n - 1) - 1.0;
        a[i] = x[from + i] * i0(beta * std::sqrt(1.0 - r * r)) / i0(beta);
    }
    fft(a);
    std::vector<double> p(n / 2 + 1);
    for (std::size_t k = 0; k < p.size(); ++k)
        p[k] = std::norm(a[k]);
    return p;
}

// A steady tone's output split into the power of its harmonics (DC included) and the rest, both
// counted up to bandHz; per harmonic below bandHz its power, for comparisons.
struct ToneSplit
{
    double harmonic = 0.0, other = 0.0;
    std::vector<double> harmonics; // index h: power at h times the tone

    double otherDb() const { return 10.0 * std::log10(std::max(other, 1e-300) / (harmonic + other)); }
};

inline ToneSplit splitTone(const std::vector<double>& power, double toneHz, double rate, double bandHz)
{
    constexpr long lobe = 10; // bins each side of a harmonic that belong to it
    const auto n = static_cast<double>(2 * (power.size() - 1));
    const auto top = static_cast<long>(std::min(bandHz / rate * n, static_cast<double>(power.size() - 1)));
    std::vector<int> owner(static_cast<std::size_t>(top + 1), -1);
    for (int h = 0; h * toneHz <= bandHz; ++h)
    {
        const auto centre = std::lround(h * toneHz / rate * n);
        for (long k = std::max(0L, centre - lobe); k <= std::min(top, centre + lobe); ++k)
            owner[static_cast<std::size_t>(k)] = h;
    }
    ToneSplit s;
    s.harmonics.assign(static_cast<std::size_t>(bandHz / toneHz) + 1, 0.0);
    for (long k = 0; k <= top; ++k)
    {
        const double p = power[static_cast<std::size_t>(k)];
        const int h = owner[static_cast<std::size_t>(k)];
        if (h < 0)
            s.other += p;
        else
        {
            s.harmonic += p;
            s.harmonics[static_cast<std::size_t>(h)] += p;
        }
    }
    return s;
}

} // namespace ortl::test

// Expected responses of the textbook equaliser sections (the RBJ Audio EQ Cookbook: shelves with
// slope 1, the peaking section), written out in double precision for the tests to compare the
// effects' measured responses with.
#pragma once

#include <cmath>
#include <complex>

namespace ortl::test
{

// |H| at hz of the section b0 + b1·z⁻¹ + b2·z⁻² over a0 + a1·z⁻¹ + a2·z⁻².
inline double sectionMag(double b0, double b1, double b2, double a0, double a1, double a2, double hz, double fs)
{
    const std::complex<double> z1 = std::polar(1.0, -2.0 * M_PI * hz / fs), z2 = z1 * z1;
    return std::abs((b0 + b1 * z1 + b2 * z2) / (a0 + a1 * z1 + a2 * z2));
}

// Low shelf of gainDb below the corner f0, slope 1.
inline double lowShelfMag(double gainDb, double f0, double hz, double fs)
{
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2.0 * M_PI * f0 / fs;
    const double c = std::cos(w0), s = 2.0 * std::sqrt(A) * std::sin(w0) / std::sqrt(2.0);
    return sectionMag(A * ((A + 1) - (A - 1) * c + s), 2 * A * ((A - 1) - (A + 1) * c), A * ((A + 1) - (A - 1) * c - s),
                      (A + 1) + (A - 1) * c + s, -2 * ((A - 1) + (A + 1) * c), (A + 1) + (A - 1) * c - s, hz, fs);
}

// High shelf of gainDb above the corner f0, slope 1.
inline double highShelfMag(double gainDb, double f0, double hz, double fs)
{
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2.0 * M_PI * f0 / fs;
    const double c = std::cos(w0), s = 2.0 * std::sqrt(A) * std::sin(w0) / std::sqrt(2.0);
    return sectionMag(A * ((A + 1) + (A - 1) * c + s), -2 * A * ((A - 1) + (A + 1) * c),
                      A * ((A + 1) + (A - 1) * c - s), (A + 1) - (A - 1) * c + s, 2 * ((A - 1) - (A + 1) * c),
                      (A + 1) - (A - 1) * c - s, hz, fs);
}

// Peaking section of gainDb at f0 with quality q.
inline double peakMag(double gainDb, double f0, double q, double hz, double fs)
{
    const double A = std::pow(10.0, gainDb / 40.0), w0 = 2.0 * M_PI * f0 / fs;
    const double alpha = std::sin(w0) / (2.0 * q), c = std::cos(w0);
    return sectionMag(1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A, hz, fs);
}

// A tilt of tiltDb around a corner: a low shelf of −tiltDb/2 and a high shelf of +tiltDb/2.
inline double tiltMag(double tiltDb, double f0, double hz, double fs)
{
    return lowShelfMag(-tiltDb / 2.0, f0, hz, fs) * highShelfMag(tiltDb / 2.0, f0, hz, fs);
}

} // namespace ortl::test

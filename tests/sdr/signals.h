// SPDX-License-Identifier: MIT
#pragma once

// The tests' own signal model, written from first principles rather than
// taken from the product: complex tones (each with a start frequency, a
// drift and a phase) plus circular white Gaussian noise of a given total
// power. Frequencies are offsets from the capture's centre, in the SDR's
// frame.

#include "sdr/analysis.h"

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <span>
#include <vector>

namespace lmx::sdr::testing {

struct Tone {
    double offsetHz = 0;
    double amplitude = 1;
    double phase = 0;
    double driftHzPerS = 0;
};

// n samples from time startSeconds on.
inline std::vector<Sample> synthesise(std::size_t n, double sampleRateHz,
                                      std::span<const Tone> tones, double noisePower,
                                      std::mt19937_64& random, double startSeconds = 0) {
    std::normal_distribution<double> gauss(0, std::sqrt(noisePower / 2));
    std::vector<Sample> samples(n);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = startSeconds + double(i) / sampleRateHz;
        std::complex<double> value(gauss(random), gauss(random));
        for (const Tone& tone : tones) {
            // Phase is 2 pi times the integral of the frequency f0 + d t.
            const double cycles = tone.offsetHz * t + 0.5 * tone.driftHzPerS * t * t;
            const double turns = cycles - std::floor(cycles);
            value += std::polar(tone.amplitude, 2 * std::numbers::pi * turns + tone.phase);
        }
        samples[i] = Sample(float(value.real()), float(value.imag()));
    }
    return samples;
}

inline double fromDb(double db) {
    return std::pow(10.0, db / 10);
}

} // namespace lmx::sdr::testing

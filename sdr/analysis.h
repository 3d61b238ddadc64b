// SPDX-License-Identifier: MIT
#pragma once

// One capture from an SDR in, one measurement of the carrier out: where it is
// (to a small fraction of a bin), how strong, how far above the noise, and the
// reference spurs beside it.
//
// An Analyzer holds its FFTW plan, its window and its buffers for one capture
// length, so a sweep that measures at every step plans once. The steps:
//  1. Blackman-Harris window and FFT over segments of up to 2^15 samples, the
//     power spectra averaged: the window's low sidelobes keep a strong carrier
//     from hiding weak spurs and from raising the noise estimate.
//  2. Noise from the median bin power, which the carrier and the spurs, a few
//     bins among thousands, do not move.
//  3. Carrier: the strongest bin outside the SDR's DC spike, refined first by
//     Gaussian interpolation on the windowed bins, then by two iterations of
//     Aboutanios & Mulgrew's interpolation on the unwindowed DTFT of the whole
//     capture (half a bin each side), which converges to the
//     maximum-likelihood frequency; its level is the DTFT's magnitude there.
//  4. Spurs at ±Fcomp and ±2·Fcomp from the carrier: the bin nearest each,
//     corrected by the window's exact response at that distance, so no
//     scalloping bends the level.
//
// Frequencies in a Capture are in the SDR's own frame; the Measurement's are
// true frequencies, with the SDR's error (Target::sdrPpm) taken out.

#include <complex>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace lmx::sdr {

using Sample = std::complex<float>;

struct Capture {
    std::span<const Sample> samples;
    double sampleRateHz = 0;
    double centerHz = 0; // where the SDR was tuned, as it thinks of it
};

struct Target {
    double carrierHz = 0;            // the output the plan gives
    std::optional<double> fcompHz{}; // the comparison frequency it really runs at
    double sdrPpm = 0;               // the SDR reads frequencies this many ppm high
};

// A reference spur: seen with its level, or not above the noise, in which case
// levelDbc is the noise in the spur's analysis bin, the level a spur needs to
// show.
struct Spur {
    int order = 0; // -2, -1, +1, +2: multiples of Fcomp from the carrier
    double offsetHz = 0;
    bool inCapture = false; // outside the capture's bandwidth nothing is said
    bool seen = false;
    double levelDbc = 0;
};

struct Measurement {
    bool carrier = false;
    double frequencyHz = 0;    // true frequency
    double levelDbfs = 0;      // a complex tone of amplitude 1 is 0 dBFS
    double snrDb = 0;          // carrier over the noise in the whole sample rate
    double noiseDbfsPerHz = 0; // the noise density
    double binHz = 0;          // the spectrum's resolution, in which spurs are read
    // When the carrier moved during the capture: the width it swept (its
    // frequency is then the mean over the capture). Nothing for a steady tone.
    std::optional<double> spreadHz;
    std::vector<Spur> spurs; // in order -2, -1, +1, +2 when an Fcomp was given
};

class Analyzer {
public:
    // Plans for captures of `length` samples (at least 64).
    explicit Analyzer(std::size_t length);
    ~Analyzer();
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    [[nodiscard]] std::size_t length() const { return m_length; }

    // The capture must hold exactly length() samples.
    [[nodiscard]] Measurement measure(const Capture& capture, const Target& target);

private:
    struct Fft;
    std::size_t m_length;
    std::size_t m_segment; // the FFT's length
    std::unique_ptr<Fft> m_fft;
    std::vector<float> m_window;
    double m_windowSum = 0;
    double m_windowSquares = 0;
    // cos and sin of pi n / N: the half-bin shifts of the interpolation.
    std::vector<float> m_halfCos;
    std::vector<float> m_halfSin;
    std::vector<float> m_powers;
    std::vector<float> m_scratch;
};

// Where to tune for a carrier: off it, so that the DC spike lands neither on
// the carrier nor on a reference spur, and close enough that ±2·Fcomp stay
// inside the band where they fit. In the SDR's own frame (sdrPpm applied).
[[nodiscard]] double tuningFor(const Target& target, double sampleRateHz);

} // namespace lmx::sdr

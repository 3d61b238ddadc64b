// SPDX-License-Identifier: MIT
// The carrier measurement: see analysis.h for the steps and why.

#include "sdr/analysis.h"

#include <algorithm>
#include <cmath>
#include <fftw3.h>
#include <numbers>
#include <stdexcept>

namespace lmx::sdr {

namespace {

using std::numbers::pi;

// Spectra are averaged over segments of at most this many samples: shorter
// transforms stay in the processor's cache (2^18 samples in 8 segments took
// less than half the time of one transform of 2^18 here), and the average
// gives a steadier noise floor. The carrier's frequency and level still come
// from the whole capture.
constexpr std::size_t kSegment = std::size_t(1) << 15;
// A peak this many times the mean noise power of a bin is a carrier. Noise
// in a bin is exponentially distributed (averages of it even less spread), so
// among 2^15 bins one reaches it by chance with a probability of at most
// 2^15 * e^-30, 3e-9.
constexpr double kCarrierFactor = 30;
// A spur is looked for in one bin whose frequency is known, so a lower bar
// does: noise reaches 10 times its mean power with a probability of e^-10.
constexpr double kSpurFactor = 10;
// Spurs nearer the band edges than this fraction of the sample rate fall on
// the SDR's anti-alias filter, where levels mean little.
constexpr double kUsableHalfBand = 0.45;
// Aboutanios & Mulgrew's interpolation, from the spectrum's coarser start:
// the first iteration lands near the tone, the second evaluates there, where
// the estimate's variance is at its least.
constexpr int kIterations = 2;
// This window's spectrum of a steady tone has an rms width of about one bin; a
// carrier wider than this has moved during the capture. It is looked for this
// many bins either side of the peak.
constexpr double kToneRmsBins = 2;
constexpr int kSpreadSearchBins = 64;
// 4-term Blackman-Harris (periodic): sidelobes below -92 dB.
constexpr double kBlackmanHarris[4] = {0.35875, 0.48829, 0.14128, 0.01168};

// The SDR's DC spike (LO leakage, IQ offset): this wide each side of the
// centre is never taken for the carrier.
double dcHalfWidthHz(double sampleRateHz, double binHz) {
    return std::max(3 * binHz, sampleRateHz / 1000);
}

// Signed bin number of FFT bin k of n.
double signedBin(std::size_t k, std::size_t n) {
    return k < (n + 1) / 2 ? double(k) : double(k) - double(n);
}

// The median of an average of k exponential variables, as a fraction of
// their mean: ln 2 for one, then the Gamma distribution's median (Choi 1994).
double medianOverMean(std::size_t k) {
    if (k == 1) {
        return std::numbers::ln2;
    }
    const double kk = double(k);
    return (kk - 1.0 / 3 + 8 / (405 * kk)) / kk;
}

// One pass over the capture at a trial frequency (in bins of the capture): the
// DTFT there, and the sums C and S of the samples mixed down to it and weighted
// by cos and sin of pi i / N, from which the DTFT half a bin either side is
// C -+ jS. The phasor is a per-block value times a per-offset table rather
// than a running product, so no rounding piles up over long captures and the
// inner loop carries nothing from one sample to the next but its sums.
struct HalfBinSums {
    std::complex<double> at, cosine, sine;
};
HalfBinSums halfBinSums(const Sample* x, std::size_t n, double bins, const float* halfCos,
                        const float* halfSin) {
    // Within a block the sums are single precision, which keeps the loop to
    // packed float arithmetic; across blocks they are double.
    constexpr std::size_t kBlock = 512;
    const double cyclesPerSample = bins / double(n);
    const auto phasor = [&](std::size_t i) {
        // Only the fraction of the cycle count matters; taking it first keeps
        // the angle precise at high sample numbers.
        return std::polar(1.0, -2 * pi * std::fmod(cyclesPerSample * double(i), 1.0));
    };
    alignas(64) float tableRe[kBlock];
    alignas(64) float tableIm[kBlock];
    for (std::size_t j = 0; j < kBlock; ++j) {
        const std::complex<double> p = phasor(j);
        tableRe[j] = float(p.real());
        tableIm[j] = float(p.imag());
    }
    const float* samples = reinterpret_cast<const float*>(x); // I, Q interleaved
    HalfBinSums total;
    for (std::size_t base = 0; base < n; base += kBlock) {
        const std::size_t count = std::min(kBlock, n - base);
        float ar = 0, ai = 0, cr = 0, ci = 0, sr = 0, si = 0;
        const float* xb = samples + 2 * base;
        const float* cb = halfCos + base;
        const float* sb = halfSin + base;
#pragma omp simd reduction(+ : ar, ai, cr, ci, sr, si)
        for (std::size_t j = 0; j < count; ++j) {
            const float xr = xb[2 * j];
            const float xi = xb[2 * j + 1];
            const float zr = xr * tableRe[j] - xi * tableIm[j];
            const float zi = xr * tableIm[j] + xi * tableRe[j];
            ar += zr;
            ai += zi;
            cr += zr * cb[j];
            ci += zi * cb[j];
            sr += zr * sb[j];
            si += zi * sb[j];
        }
        const std::complex<double> p = phasor(base);
        total.at += p * std::complex<double>(ar, ai);
        total.cosine += p * std::complex<double>(cr, ci);
        total.sine += p * std::complex<double>(sr, si);
    }
    return total;
}

// The window's response to a tone delta bins from a bin's centre, relative to
// its response at the centre. The periodic window is a sum of seven complex
// exponentials, so its spectrum is the same sum of Dirichlet kernels.
double windowResponse(double delta, std::size_t n) {
    const double nn = double(n);
    const auto dirichlet = [&](double u) {
        if (std::abs(u) < 1e-12) {
            return std::complex<double>(nn, 0);
        }
        return std::polar(std::sin(pi * u) / std::sin(pi * u / nn), pi * u * (nn - 1) / nn);
    };
    const double* a = kBlackmanHarris;
    const double c[4] = {a[0], -a[1] / 2, a[2] / 2, -a[3] / 2};
    std::complex<double> at = c[0] * dirichlet(delta);
    for (int m = 1; m < 4; ++m) {
        at += c[m] * (dirichlet(delta + m) + dirichlet(delta - m));
    }
    return std::abs(at) / (a[0] * nn);
}

} // namespace

struct Analyzer::Fft {
    fftwf_complex* in = nullptr;
    fftwf_complex* out = nullptr;
    fftwf_plan plan = nullptr;
};

Analyzer::Analyzer(std::size_t length)
    : m_length(length)
    , m_segment(std::min(length, kSegment))
    , m_fft(std::make_unique<Fft>()) {
    if (length < 64) {
        throw std::invalid_argument("a capture needs at least 64 samples");
    }
    m_fft->in = fftwf_alloc_complex(m_segment);
    m_fft->out = fftwf_alloc_complex(m_segment);
    if (m_fft->in == nullptr || m_fft->out == nullptr) {
        throw std::bad_alloc();
    }
    // Planned once here and kept for every capture. FFTW_MEASURE would find a
    // faster plan, but takes seconds to do it (half a minute for 2^18 on a
    // busy machine): longer than many sweeps.
    m_fft->plan =
        fftwf_plan_dft_1d(int(m_segment), m_fft->in, m_fft->out, FFTW_FORWARD, FFTW_ESTIMATE);

    const auto [a0, a1, a2, a3] = kBlackmanHarris;
    m_window.resize(m_segment);
    for (std::size_t i = 0; i < m_segment; ++i) {
        const double x = 2 * pi * double(i) / double(m_segment);
        const double w = a0 - a1 * std::cos(x) + a2 * std::cos(2 * x) - a3 * std::cos(3 * x);
        m_window[i] = float(w);
        m_windowSum += w;
        m_windowSquares += w * w;
    }
    m_halfCos.resize(length);
    m_halfSin.resize(length);
    for (std::size_t i = 0; i < length; ++i) {
        m_halfCos[i] = float(std::cos(pi * double(i) / double(length)));
        m_halfSin[i] = float(std::sin(pi * double(i) / double(length)));
    }
    m_powers.resize(m_segment);
    m_scratch.resize(m_segment);
}

Analyzer::~Analyzer() {
    if (m_fft->plan != nullptr) {
        fftwf_destroy_plan(m_fft->plan);
    }
    fftwf_free(m_fft->in);
    fftwf_free(m_fft->out);
}

Measurement Analyzer::measure(const Capture& capture, const Target& target) {
    if (capture.samples.size() != m_length) {
        throw std::invalid_argument("capture length differs from the analyzer's");
    }
    const std::size_t n = m_length;
    const std::size_t m = m_segment;
    const std::size_t segments = n / m;
    const double fs = capture.sampleRateHz;
    const double binHz = fs / double(m);
    const double scale = 1 + target.sdrPpm * 1e-6;
    const Sample* x = capture.samples.data();

    Measurement result;
    result.binHz = binHz / scale;

    // 1. The mean of the segments' windowed power spectra.
    std::fill(m_powers.begin(), m_powers.end(), 0.0f);
    for (std::size_t s = 0; s < segments; ++s) {
        const Sample* xs = x + s * m;
        for (std::size_t i = 0; i < m; ++i) {
            m_fft->in[i][0] = xs[i].real() * m_window[i];
            m_fft->in[i][1] = xs[i].imag() * m_window[i];
        }
        fftwf_execute(m_fft->plan);
        for (std::size_t k = 0; k < m; ++k) {
            const float re = m_fft->out[k][0];
            const float im = m_fft->out[k][1];
            m_powers[k] += re * re + im * im;
        }
    }
    const float perSegment = 1.0f / float(segments);
    for (float& p : m_powers) {
        p *= perSegment;
    }

    // 2. Noise: complex noise of power s2 gives s2 * sum(w^2) in each bin.
    std::copy(m_powers.begin(), m_powers.end(), m_scratch.begin());
    const auto middle = m_scratch.begin() + std::ptrdiff_t(m / 2);
    std::nth_element(m_scratch.begin(), middle, m_scratch.end());
    const double binNoise = std::max(double(*middle) / medianOverMean(segments), 1e-30);
    const double noisePower = binNoise / m_windowSquares;
    result.noiseDbfsPerHz = 10 * std::log10(noisePower / fs);

    // 3. Carrier: the strongest bin away from DC, then Gaussian interpolation
    // on the log magnitudes around it (near exact for this window's main
    // lobe), then the interpolation on the whole capture.
    const double dcBins = dcHalfWidthHz(fs, binHz) / binHz;
    std::size_t peak = 0;
    float peakPower = -1;
    for (std::size_t k = 0; k < m; ++k) {
        if (m_powers[k] > peakPower && std::abs(signedBin(k, m)) >= dcBins) {
            peakPower = m_powers[k];
            peak = k;
        }
    }
    if (peakPower < kCarrierFactor * binNoise) {
        return result;
    }
    const auto logPower = [&](std::size_t k) {
        return std::log(std::max(double(m_powers[k % m]), 1e-30));
    };
    const double left = logPower(peak + m - 1);
    const double centre = logPower(peak);
    const double right = logPower(peak + 1);
    const double curvature = 2 * centre - left - right;
    double segmentBins = signedBin(peak, m);
    if (curvature > 0) {
        segmentBins += std::clamp((right - left) / (2 * curvature), -0.5, 0.5);
    }

    // A carrier that moves during the capture (an unlocked VCO) spreads over
    // more bins than the window's main lobe (each segment shows it where it
    // was in that segment), and no tone fits it: its frequency is then the
    // centroid of its power, the mean over the capture, and its level the
    // power summed over it. The bins counted are those near the peak that
    // noise alone does not reach.
    const double spreadFloor = std::max(double(peakPower) / 1000, kCarrierFactor * binNoise);
    double sum = 0, moment = 0, squares = 0;
    const double peakBin = signedBin(peak, m);
    for (int d = -kSpreadSearchBins; d <= kSpreadSearchBins; ++d) {
        const double p = m_powers[(peak + std::size_t(int(m) + d)) % m];
        if (p >= spreadFloor) {
            const double weight = p - binNoise;
            sum += weight;
            moment += weight * d;
            squares += weight * d * d;
        }
    }
    const double centroid = moment / sum;
    const double rmsBins = std::sqrt(std::max(squares / sum - centroid * centroid, 0.0));
    double bins = segmentBins * double(n) / double(m); // in bins of the whole capture
    double amplitude = 0;
    if (rmsBins > kToneRmsBins) {
        bins = (peakBin + centroid) * double(n) / double(m);
        // By Parseval, a tone of amplitude 1 puts N sum(w^2) into the bins
        // of one segment of N.
        amplitude = std::sqrt(sum / (double(m) * m_windowSquares));
        // A steady sweep over W has an rms width of W / sqrt(12).
        result.spreadHz = std::sqrt(12.0) * rmsBins * binHz / scale;
    } else {
        std::complex<double> atCarrier;
        for (int iteration = 0; iteration < kIterations; ++iteration) {
            const HalfBinSums sums = halfBinSums(x, n, bins, m_halfCos.data(), m_halfSin.data());
            const std::complex<double> j(0, 1);
            const std::complex<double> above = sums.cosine - j * sums.sine;
            const std::complex<double> below = sums.cosine + j * sums.sine;
            const std::complex<double> difference = above - below;
            atCarrier = sums.at;
            if (std::abs(difference) == 0) {
                break;
            }
            bins += std::clamp(0.5 * std::real((above + below) / difference), -0.5, 0.5);
        }
        // The last step moved the estimate by a small fraction of a bin, which
        // costs the DTFT's magnitude a part in 10^4 or less.
        amplitude = std::abs(atCarrier) / double(n);
    }
    const double carrierOffsetHz = bins * fs / double(n);
    result.carrier = true;
    result.frequencyHz = (capture.centerHz + carrierOffsetHz) / scale;
    result.levelDbfs = 20 * std::log10(amplitude);
    result.snrDb = 10 * std::log10(amplitude * amplitude / noisePower);

    // 4. Spurs, in the SDR's frame. When the carrier is near the plan, the
    // module's reference error moves the spurs by the same ratio as the
    // carrier: follow it, which keeps them where they are.
    if (!target.fcompHz || *target.fcompHz <= 0) {
        return result;
    }
    const double ratio = result.frequencyHz / target.carrierHz;
    const double fcompSdrHz = *target.fcompHz * scale * (std::abs(ratio - 1) < 1e-3 ? ratio : 1.0);
    // Each spur's level is read from the bin nearest to it, less the noise's
    // mean power there, divided by the window's response at the spur's
    // distance from that bin's centre.
    const double carrierSquared = amplitude * amplitude;
    const double windowPeak = m_windowSum * m_windowSum;
    const double dcHz = dcBins * binHz;
    for (const int order : {-2, -1, 1, 2}) {
        Spur spur;
        spur.order = order;
        spur.offsetHz = order * fcompSdrHz / scale;
        const double at = carrierOffsetHz + order * fcompSdrHz;
        spur.inCapture = std::abs(at) <= kUsableHalfBand * fs && std::abs(at) >= dcHz;
        if (spur.inCapture) {
            const double atBins = at / binHz;
            const double nearest = std::round(atBins);
            const auto k = std::size_t(std::fmod(nearest + double(m), double(m)));
            const double power = m_powers[k];
            spur.seen = power >= kSpurFactor * binNoise;
            const double response = windowResponse(atBins - nearest, m);
            const double level = spur.seen ? (power - binNoise) / (response * response) : binNoise;
            spur.levelDbc = 10 * std::log10(level / windowPeak / carrierSquared);
        }
        result.spurs.push_back(spur);
    }
    return result;
}

double tuningFor(const Target& target, double sampleRateHz) {
    // Half an Fcomp puts every multiple of Fcomp from the carrier half an Fcomp
    // from the centre; a small Fcomp is stepped out past the DC spike in whole
    // Fcomps, a large one held to an eighth of the sample rate.
    const double low = sampleRateHz / 64;
    const double high = sampleRateHz / 8;
    double offset = sampleRateHz / 16;
    if (target.fcompHz && *target.fcompHz > 0) {
        const double fcomp = *target.fcompHz;
        offset = fcomp / 2;
        if (offset < low) {
            offset += std::ceil((low - offset) / fcomp) * fcomp;
        }
        offset = std::min(offset, high);
    }
    return (target.carrierHz - offset) * (1 + target.sdrPpm * 1e-6);
}

} // namespace lmx::sdr

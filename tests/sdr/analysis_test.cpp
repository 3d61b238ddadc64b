// SPDX-License-Identifier: MIT
// The capture analysis against signals of known make-up: frequency accuracy
// against the Cramér-Rao bound, spur levels, and the verdict over several
// captures, each from the tests' own signal model (signals.h).

#include "sdr/analysis.h"
#include "sdr/verdict.h"
#include "signals.h"

#include <cmath>
#include <gtest/gtest.h>
#include <numbers>
#include <optional>
#include <random>
#include <vector>

namespace lmx::sdr {
namespace {

using testing::fromDb;
using testing::synthesise;
using testing::Tone;

constexpr double kRate = 2.048e6;

// The Cramér-Rao bound on the variance of a frequency estimate, in Hz^2, for
// one complex tone of amplitude A in circular white Gaussian noise, N samples
// at fs: D. C. Rife and R. R. Boorstyn, "Single-tone parameter estimation from
// discrete-time observations", IEEE Trans. Inf. Theory IT-20(5), 591-598,
// 1974, eq. (21): var(w) >= 12 s^2 / (A^2 T^2 N (N^2 - 1)) in (rad/s)^2, with
// s^2 the noise variance of each quadrature and T the sample interval. With
// SNR = A^2 / (2 s^2), the carrier over the total noise power, and f = w / 2pi,
// T = 1 / fs, that is 6 fs^2 / ((2 pi)^2 SNR N (N^2 - 1)).
double cramerRaoHz2(double snr, double n, double fs) {
    const double twoPi = 2 * std::numbers::pi;
    return 6 * fs * fs / (twoPi * twoPi * snr * n * (n * n - 1));
}

struct AccuracyCase {
    const char* why;
    std::size_t length;
    double snrDb;       // per sample: carrier over the total noise power
    double binFraction; // where between two bins the tone sits
    int trials = 100;
};

TEST(CarrierFrequency, StaysWithinTwiceTheCramerRaoBound) {
    const AccuracyCase cases[] = {
        {.why = "short capture, 0 dB, on a bin", .length = 4096, .snrDb = 0, .binFraction = 0},
        {.why = "short capture, -10 dB, half way between bins",
         .length = 4096,
         .snrDb = -10,
         .binFraction = 0.5},
        {.why = "16k, +10 dB, a quarter bin",
         .length = 16384,
         .snrDb = 10,
         .binFraction = 0.25,
         .trials = 60},
        {.why = "64k, -20 dB: the carrier far under the noise of one sample",
         .length = 65536,
         .snrDb = -20,
         .binFraction = 0.37,
         .trials = 40},
        {.why = "256k (the usual capture), +20 dB",
         .length = 262144,
         .snrDb = 20,
         .binFraction = 0.1,
         .trials = 16},
        {.why = "256k, -25 dB", .length = 262144, .snrDb = -25, .binFraction = 0.8, .trials = 16},
    };
    std::mt19937_64 random(27);
    std::uniform_real_distribution<double> phase(0, 2 * std::numbers::pi);
    for (const AccuracyCase& c : cases) {
        SCOPED_TRACE(c.why);
        Analyzer analyzer(c.length);
        const double binHz = kRate / double(c.length);
        const double centerHz = 400e6;
        const double offsetHz = (std::round(kRate / 8 / binHz) + c.binFraction) * binHz;
        const double amplitude = 0.1;
        const double noisePower = amplitude * amplitude / fromDb(c.snrDb);
        double squares = 0;
        for (int trial = 0; trial < c.trials; ++trial) {
            const Tone tone{.offsetHz = offsetHz, .amplitude = amplitude, .phase = phase(random)};
            const auto samples = synthesise(c.length, kRate, {&tone, 1}, noisePower, random);
            const Measurement m =
                analyzer.measure({samples, kRate, centerHz}, {.carrierHz = centerHz + offsetHz});
            ASSERT_TRUE(m.carrier);
            const double error = m.frequencyHz - (centerHz + offsetHz);
            squares += error * error;
        }
        const double meanSquare = squares / c.trials;
        const double bound = cramerRaoHz2(fromDb(c.snrDb), double(c.length), kRate);
        EXPECT_LE(meanSquare, 2 * bound)
            << "rms error " << std::sqrt(meanSquare) << " Hz, bound " << std::sqrt(bound) << " Hz";
    }
}

TEST(CarrierLevel, ReadsAmplitudeAndNoise) {
    std::mt19937_64 random(3);
    const std::size_t n = 65536;
    Analyzer analyzer(n);
    // -26 dBFS carrier, -66 dBFS of noise over the whole rate: 40 dB SNR.
    const double amplitude = 0.05;
    const double noisePower = amplitude * amplitude / fromDb(40);
    const Tone tone{.offsetHz = 300e3 + 0.43 * kRate / double(n), .amplitude = amplitude};
    const auto samples = synthesise(n, kRate, {&tone, 1}, noisePower, random);
    const Measurement m = analyzer.measure({samples, kRate, 100e6}, {.carrierHz = 100.3e6});
    ASSERT_TRUE(m.carrier);
    EXPECT_NEAR(m.levelDbfs, 20 * std::log10(amplitude), 0.05);
    EXPECT_NEAR(m.snrDb, 40, 0.5);
    EXPECT_NEAR(m.noiseDbfsPerHz, 10 * std::log10(noisePower / kRate), 0.5);
}

struct SpurCase {
    const char* why;
    double fcompHz;
    // dBc at orders -2, -1, +1, +2; nullopt where the signal has none.
    std::optional<double> levels[4];
};

TEST(ReferenceSpurs, LevelsWithinOneDecibel) {
    const SpurCase cases[] = {
        {.why = "250 kHz, all four", .fcompHz = 250e3, .levels = {-70, -45, -50, -66}},
        {.why = "100 kHz, only the first pair",
         .fcompHz = 100e3,
         .levels = {std::nullopt, -60, -62, std::nullopt}},
        {.why = "200 kHz, a lone spur above", .fcompHz = 200e3, .levels = {{}, {}, -40, {}}},
    };
    const std::size_t n = 262144;
    Analyzer analyzer(n);
    std::mt19937_64 random(5);
    const double amplitude = 0.3;
    // 50 dB SNR over the sample rate: in one bin of a 2^18 capture the
    // weakest spur stands about 25 dB above the noise.
    const double noisePower = amplitude * amplitude / fromDb(50);
    constexpr int orders[] = {-2, -1, 1, 2};
    for (const SpurCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Target target{.carrierHz = 1e9, .fcompHz = c.fcompHz};
        const double centerHz = tuningFor(target, kRate);
        const double carrierOffset = target.carrierHz - centerHz;
        std::vector<Tone> tones{{.offsetHz = carrierOffset, .amplitude = amplitude}};
        for (int s = 0; s < 4; ++s) {
            if (c.levels[s]) {
                tones.push_back({.offsetHz = carrierOffset + orders[s] * c.fcompHz,
                                 .amplitude = amplitude * std::pow(10.0, *c.levels[s] / 20),
                                 .phase = 1.0 + s});
            }
        }
        const auto samples = synthesise(n, kRate, tones, noisePower, random);
        const Measurement m = analyzer.measure({samples, kRate, centerHz}, target);
        ASSERT_TRUE(m.carrier);
        ASSERT_EQ(m.spurs.size(), 4u);
        // Noise in one bin of the 4-term Blackman-Harris window (equivalent
        // noise bandwidth 2.0044 bins, Harris 1978), relative to the carrier.
        const double floorDbc =
            10 * std::log10(noisePower * 2.0044 * m.binHz / kRate / (amplitude * amplitude));
        for (int s = 0; s < 4; ++s) {
            SCOPED_TRACE(orders[s]);
            const Spur& spur = m.spurs[std::size_t(s)];
            EXPECT_EQ(spur.order, orders[s]);
            EXPECT_NEAR(spur.offsetHz, orders[s] * c.fcompHz, 1e-3);
            EXPECT_TRUE(spur.inCapture);
            EXPECT_EQ(spur.seen, c.levels[s].has_value());
            EXPECT_NEAR(spur.levelDbc, c.levels[s].value_or(floorDbc), 1.0);
        }
    }
}

TEST(ReferenceSpurs, OutsideTheCaptureAreNotJudged) {
    // 1 MHz Fcomp at 2.048 MS/s: +-2 MHz lies outside the band.
    const std::size_t n = 16384;
    Analyzer analyzer(n);
    std::mt19937_64 random(9);
    const Target target{.carrierHz = 500e6, .fcompHz = 1e6};
    const double centerHz = tuningFor(target, kRate);
    const Tone tone{.offsetHz = target.carrierHz - centerHz, .amplitude = 0.2};
    const auto samples = synthesise(n, kRate, {&tone, 1}, 1e-6, random);
    const Measurement m = analyzer.measure({samples, kRate, centerHz}, target);
    ASSERT_EQ(m.spurs.size(), 4u);
    EXPECT_FALSE(m.spurs[0].inCapture);
    EXPECT_FALSE(m.spurs[3].inCapture);
}

TEST(Tuning, KeepsCarrierAndSpursOffDcAndInsideTheBand) {
    // Up to about a fifth of the sample rate, +-2 Fcomp can fit.
    const double fcomps[] = {5e3, 10e3, 25e3, 32e3, 100e3, 200e3, 250e3, 300e3};
    for (const double fcomp : fcomps) {
        SCOPED_TRACE(fcomp);
        const Target target{.carrierHz = 915e6, .fcompHz = fcomp};
        const double offset = target.carrierHz - tuningFor(target, kRate);
        for (int order = -2; order <= 2; ++order) {
            const double at = offset + order * fcomp;
            EXPECT_GE(std::abs(at), 2.5e3) << "order " << order;
            EXPECT_LE(std::abs(at), 0.45 * kRate) << "order " << order;
        }
    }
    // The SDR's own error moves where it must tune.
    const Target fast{.carrierHz = 100e6, .fcompHz = 250e3, .sdrPpm = 50};
    const Target exact{.carrierHz = 100e6, .fcompHz = 250e3};
    EXPECT_NEAR(tuningFor(fast, kRate) - tuningFor(exact, kRate), 50e-6 * 99.875e6, 1);
}

// Several captures of one described signal, each starting where the last
// ended plus a gap, as a sweep or check takes them.
struct Scene {
    double trueHz = 100e6; // the carrier, in true frequency
    bool carrier = true;
    std::vector<bool> present{}; // per capture, when not all
    double driftHzPerS = 0;
    double sdrReadsPpm = 0; // the SDR's own error
    double snrDb = 20;
};

std::vector<TimedMeasurement> captureScene(const Scene& scene, const Target& plan, int count,
                                           std::size_t n, std::mt19937_64& random) {
    Analyzer analyzer(n);
    const double centerHz = tuningFor(plan, kRate);
    const double scale = 1 + scene.sdrReadsPpm * 1e-6;
    std::vector<TimedMeasurement> result;
    for (int i = 0; i < count; ++i) {
        const double start = i * 0.05;
        std::vector<Tone> tones;
        const bool present = scene.present.empty() ? scene.carrier : scene.present[std::size_t(i)];
        if (present) {
            // The SDR sees f * scale against its own centre; a drift moves the
            // tone at the drift rate from the start of the scene.
            tones.push_back({.offsetHz = scene.trueHz * scale - centerHz,
                             .amplitude = 0.1,
                             .driftHzPerS = scene.driftHzPerS * scale});
        }
        const double noisePower = 0.01 / fromDb(scene.snrDb);
        const auto samples = synthesise(n, kRate, tones, noisePower, random, start);
        result.push_back({analyzer.measure({samples, kRate, centerHz}, plan), start});
    }
    return result;
}

struct VerdictCase {
    const char* why;
    Scene scene;
    double sdrPpm = 0; // what the user says of the SDR
    double tolerancePpm = 10;
    Verdict verdict;
    std::optional<double> offsetPpm{};
    std::optional<double> driftHzPerS{};
};

TEST(Verdict, EveryVerdictFromCaptures) {
    const double plan = 100e6;
    const VerdictCase cases[] = {
        {.why = "on the plan",
         .scene = {.trueHz = plan},
         .verdict = Verdict::AtPlan,
         .offsetPpm = 0},
        {.why = "3 ppm off, inside 10 ppm",
         .scene = {.trueHz = plan * (1 + 3e-6)},
         .verdict = Verdict::AtPlan,
         .offsetPpm = 3},
        {.why = "25 ppm off",
         .scene = {.trueHz = plan * (1 + 25e-6)},
         .verdict = Verdict::OffPlan,
         .offsetPpm = 25},
        {.why = "400 kHz low: a wrong N, far from the plan but still in the band",
         .scene = {.trueHz = plan - 400e3},
         .verdict = Verdict::OffPlan,
         .offsetPpm = -4000},
        {.why = "at plan with a tight tolerance once the SDR's 20 ppm is given",
         .scene = {.trueHz = plan, .sdrReadsPpm = 20},
         .sdrPpm = 20,
         .tolerancePpm = 1,
         .verdict = Verdict::AtPlan,
         .offsetPpm = 0},
        {.why = "the same SDR error not given reads as off plan",
         .scene = {.trueHz = plan, .sdrReadsPpm = 20},
         .tolerancePpm = 1,
         .verdict = Verdict::OffPlan,
         .offsetPpm = 20},
        {.why = "nothing but noise", .scene = {.carrier = false}, .verdict = Verdict::NoCarrier},
        {.why = "drifting 40 kHz/s, as an unlocked VCO does",
         .scene = {.trueHz = plan, .driftHzPerS = 40e3},
         .verdict = Verdict::Unstable,
         .driftHzPerS = 40e3},
        {.why = "drifting down 10 kHz/s",
         .scene = {.trueHz = plan, .driftHzPerS = -10e3},
         .verdict = Verdict::Unstable,
         .driftHzPerS = -10e3},
        {.why = "a carrier in only some captures",
         .scene = {.trueHz = plan, .present = {true, false, true, true}},
         .verdict = Verdict::Unstable},
        {.why = "weak (-25 dB per sample) but steady",
         .scene = {.trueHz = plan, .snrDb = -25},
         .verdict = Verdict::AtPlan,
         .offsetPpm = 0},
    };
    std::mt19937_64 random(11);
    for (const VerdictCase& c : cases) {
        SCOPED_TRACE(c.why);
        const Target target{.carrierHz = plan, .fcompHz = 250e3, .sdrPpm = c.sdrPpm};
        const auto captures = captureScene(c.scene, target, 4, 65536, random);
        const Judgement j = judge(captures, plan, c.tolerancePpm);
        EXPECT_EQ(verdictText(j.verdict), verdictText(c.verdict));
        EXPECT_EQ(j.captures, 4);
        if (c.offsetPpm) {
            ASSERT_TRUE(j.offsetPpm.has_value());
            EXPECT_NEAR(*j.offsetPpm, *c.offsetPpm, 0.01);
        }
        if (c.driftHzPerS) {
            ASSERT_TRUE(j.driftHzPerS.has_value());
            EXPECT_NEAR(*j.driftHzPerS, *c.driftHzPerS, std::abs(*c.driftHzPerS) * 0.05);
        }
        if (c.verdict == Verdict::NoCarrier) {
            EXPECT_FALSE(j.frequencyHz.has_value());
            EXPECT_EQ(j.withCarrier, 0);
        }
    }
}

} // namespace
} // namespace lmx::sdr

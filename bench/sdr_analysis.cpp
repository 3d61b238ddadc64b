// SPDX-License-Identifier: MIT
// Times the analysis of one SDR capture of 2^18 samples (128 ms at
// 2.048 MS/s): a carrier with reference spurs in noise, measured again and
// again by one Analyzer, as a sweep measures step after step. Prints one line
// of key=value fields for bench_driver.py:
//   plan_ms (planning, once), median_ms and p90_ms (wall time), cpu_ms (the
//   median of the thread's own CPU time, which other processes on a busy
//   machine do not add to), capture_ms, ratio and cpu_ratio (each median over
//   the capture's own duration).
//
// Usage: sdr_analysis [ROUNDS]   (default 50)

#include "cpu.h"
#include "sdr/analysis.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <numbers>
#include <random>
#include <vector>

namespace {

using bench::threadCpuMs;

} // namespace

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50;
    constexpr std::size_t n = std::size_t(1) << 18;
    constexpr double rate = 2.048e6;

    const lmx::sdr::Target target{.carrierHz = 1000e6, .fcompHz = 250e3};
    const double center = lmx::sdr::tuningFor(target, rate);
    std::vector<lmx::sdr::Sample> samples(n);
    std::mt19937_64 random(1);
    std::normal_distribution<double> noise(0, 1e-3);
    for (std::size_t i = 0; i < n; ++i) {
        const double t = double(i) / rate;
        std::complex<double> v(noise(random), noise(random));
        for (const auto& [offset, amplitude] :
             {std::pair{0.0, 0.3}, {-250e3, 3e-4}, {250e3, 3e-4}, {500e3, 1e-4}}) {
            const double cycles = (target.carrierHz - center + offset) * t;
            v += std::polar(amplitude, 2 * std::numbers::pi * (cycles - std::floor(cycles)));
        }
        samples[i] = {float(v.real()), float(v.imag())};
    }

    const auto planStart = Clock::now();
    lmx::sdr::Analyzer analyzer(n);
    const double planMs =
        std::chrono::duration<double, std::milli>(Clock::now() - planStart).count();

    std::vector<double> times, cpuTimes;
    double sink = 0;
    for (int round = -3; round < rounds; ++round) {
        const auto start = Clock::now();
        const double cpuStart = threadCpuMs();
        const auto m = analyzer.measure({samples, rate, center}, target);
        const double cpuMs = threadCpuMs() - cpuStart;
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!m.carrier) {
            std::fputs("sdr_analysis: the carrier was not found\n", stderr);
            return 1;
        }
        sink += m.frequencyHz;
        if (round >= 0) { // three uncounted rounds warm the caches
            times.push_back(ms);
            cpuTimes.push_back(cpuMs);
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    const double cpu = cpuTimes[cpuTimes.size() / 2];
    const double median = times[times.size() / 2];
    const double p90 = times[std::min(times.size() - 1, times.size() * 9 / 10)];
    const double captureMs = double(n) / rate * 1e3;
    std::printf("plan_ms=%.1f median_ms=%.3f p90_ms=%.3f cpu_ms=%.3f capture_ms=%.1f ratio=%.4f "
                "cpu_ratio=%.4f\n",
                planMs, median, p90, cpu, captureMs, median / captureMs, cpu / captureMs);
    return sink > 0 ? 0 : 1;
}

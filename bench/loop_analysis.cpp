// SPDX-License-Identifier: MIT
// Times the analysis of one loop setting, lock time included, as the plan's
// rows need it: Banerjee's 2nd-order filter (rounded) and a 3rd-order one
// for the same 10 kHz loop, each at 1960 MHz at five comparison frequencies
// of the panel's list, a 1 MHz hop to within 1 kHz. Prints one line of
// key=value fields for bench_driver.py:
//   settings (per round), median_ms and p90_ms (wall time of one setting),
//   cpu_ms (the median of the thread's own CPU time for one setting).
//
// Usage: loop_analysis [ROUNDS]   (default 200)

#include "cpu.h"
#include "registers/loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

using bench::threadCpuMs;

} // namespace

int main(int argc, char** argv) {
    using Clock = std::chrono::steady_clock;
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

    const lmx::LoopDescription second{
        .kvcoMHzPerV = 60,
        .icpCheckedMA = 1.0,
        .icpUncheckedMA = 0.25,
        .filter = {.order = lmx::FilterOrder::Second, .c1nF = 0.15, .c2nF = 1, .r2kOhm = 47},
        .pn1HzDbc = -210};
    const lmx::LoopDescription third{.kvcoMHzPerV = 60,
                                     .icpCheckedMA = 1.0,
                                     .icpUncheckedMA = 0.25,
                                     .filter = {.order = lmx::FilterOrder::Third,
                                                .c1nF = 0.082,
                                                .c2nF = 1,
                                                .r2kOhm = 43,
                                                .c3nF = 0.0056,
                                                .r3kOhm = 560},
                                     .pn1HzDbc = -210};
    // 1960 MHz, the middle of the band the filters were designed for, at the
    // comparison frequencies of the panel's list where they stay stable.
    std::vector<lmx::LoopSetting> settings;
    for (const double fcompKHz : {200.0, 100.0, 50.0, 25.0, 12.5}) {
        settings.push_back({.n = 1960e3 / fcompKHz, .fcompHz = fcompKHz * 1e3, .chargePump = true});
    }
    const lmx::Hop hop{.stepMHz = 1, .toleranceHz = 1000};

    std::vector<double> times, cpuTimes;
    double sink = 0;
    for (int round = -3; round < rounds; ++round) {
        for (const lmx::LoopDescription* loop : {&second, &third}) {
            for (const lmx::LoopSetting& setting : settings) {
                const auto start = Clock::now();
                const double cpuStart = threadCpuMs();
                const auto a = lmx::analyseLoop(*loop, setting, hop);
                const double cpuMs = threadCpuMs() - cpuStart;
                const double ms =
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!a || !a->lockTimeS) {
                    std::fprintf(stderr, "loop_analysis: N %.0f did not give a lock time\n",
                                 setting.n);
                    return 1;
                }
                sink += *a->lockTimeS + a->bandwidthHz;
                if (round >= 0) { // three uncounted rounds warm the caches
                    times.push_back(ms);
                    cpuTimes.push_back(cpuMs);
                }
            }
        }
    }
    std::sort(times.begin(), times.end());
    std::sort(cpuTimes.begin(), cpuTimes.end());
    std::printf("settings=%zu median_ms=%.4f p90_ms=%.4f cpu_ms=%.4f\n", 2 * settings.size(),
                times[times.size() / 2], times[std::min(times.size() - 1, times.size() * 9 / 10)],
                cpuTimes[cpuTimes.size() / 2]);
    return sink > 0 ? 0 : 1;
}

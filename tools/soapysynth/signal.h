// SPDX-License-Identifier: MIT
#pragma once

// What the synthetic SDR plays: a description read from its device arguments,
// and a generator that turns it into a continuous stream of complex samples
// as a receiver tuned to a given centre would see them, band-limited as its
// filters make it: a tone beyond half the sample rate from the centre is not
// in the capture at all, rather than folded back into it.
//
// Device arguments (all optional):
//   carrier=HZ        the carrier's true frequency; none without it
//   level=DBFS        the carrier's level (default -20; a complex tone of
//                     amplitude 1 is 0 dBFS)
//   noise=DBFS        white noise over the whole sample rate (default -70)
//   spurs=HZ:DBC,...  tones at these offsets from the carrier
//   drift=HZ/S        the carrier moves at this rate from the stream's start
//   ppm=PPM           the receiver's own error: it shows frequencies this many
//                     ppm high, as a cheap SDR's crystal does
//   drop=K            every K-th read loses a buffer (an overflow)
//   follow=FILE       the carrier is the output the stand-in module publishes
//                     there (sdr/published.h), re-read when the file changes
//   range=LOW:HIGH    tuning range in Hz (default 24e6:1766e6, an RTL-SDR's)
//   seed=N            the noise's seed

#include "sdr/analysis.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace lmx::soapysynth {

struct Description {
    std::optional<double> carrierHz;
    double levelDbfs = -20;
    double noiseDbfs = -70;
    struct Spur {
        double offsetHz;
        double dBc;
    };
    std::vector<Spur> spurs;
    double driftHzPerS = 0;
    double ppm = 0;
    int dropEvery = 0;
    std::optional<std::filesystem::path> follow;
    double lowHz = 24e6;
    double highHz = 1766e6;
    std::uint64_t seed = 1;
};

// Throws std::runtime_error with a message that names the argument.
[[nodiscard]] Description describe(const std::map<std::string, std::string>& args);

class Generator {
public:
    explicit Generator(const Description& description);

    // The next samples of the stream at this centre and rate; `seconds` is the
    // stream's time at the first of them.
    void fill(std::span<sdr::Sample> out, double centerHz, double sampleRateHz, double seconds);

    // Skips samples as a dropped buffer does (the phase runs on).
    void skip(std::size_t count, double centerHz, double sampleRateHz, double seconds);

private:
    // The carrier now: the followed file's, or the description's.
    [[nodiscard]] std::optional<double> carrierHz();

    Description m_description;
    std::mt19937_64 m_random;
    std::vector<double> m_cycles; // phase of the carrier and each spur, in cycles
    std::optional<std::filesystem::file_time_type> m_followedAt;
    std::optional<double> m_followed;
};

} // namespace lmx::soapysynth

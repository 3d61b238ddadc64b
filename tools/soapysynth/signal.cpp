// SPDX-License-Identifier: MIT
// The synthetic SDR's signal: see signal.h.

#include "signal.h"

#include "sdr/published.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace lmx::soapysynth {

namespace {

double number(const std::string& key, std::string_view text) {
    double value = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || !std::isfinite(value)) {
        throw std::runtime_error("lmx23x6synth: " + key + " needs a number, not \"" +
                                 std::string(text) + "\"");
    }
    return value;
}

// "A:B" into its two numbers.
std::pair<double, double> pair(const std::string& key, std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        throw std::runtime_error("lmx23x6synth: " + key + " needs two numbers as A:B, not \"" +
                                 std::string(text) + "\"");
    }
    return {number(key, text.substr(0, colon)), number(key, text.substr(colon + 1))};
}

} // namespace

Description describe(const std::map<std::string, std::string>& args) {
    Description d;
    for (const auto& [key, value] : args) {
        if (key == "carrier") {
            d.carrierHz = number(key, value);
        } else if (key == "level") {
            d.levelDbfs = number(key, value);
        } else if (key == "noise") {
            d.noiseDbfs = number(key, value);
        } else if (key == "spurs") {
            std::string_view rest = value;
            while (!rest.empty()) {
                const auto comma = rest.find(',');
                const auto [offset, dbc] = pair(key, rest.substr(0, comma));
                d.spurs.push_back({offset, dbc});
                rest =
                    comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            }
        } else if (key == "drift") {
            d.driftHzPerS = number(key, value);
        } else if (key == "ppm") {
            d.ppm = number(key, value);
        } else if (key == "drop") {
            d.dropEvery = int(number(key, value));
        } else if (key == "follow") {
            d.follow = value;
        } else if (key == "range") {
            std::tie(d.lowHz, d.highHz) = pair(key, value);
        } else if (key == "seed") {
            d.seed = std::uint64_t(number(key, value));
        }
    }
    if (d.carrierHz && *d.carrierHz <= 0) {
        throw std::runtime_error("lmx23x6synth: carrier needs a frequency above 0 Hz");
    }
    return d;
}

Generator::Generator(const Description& description)
    : m_description(description)
    , m_random(description.seed)
    , m_cycles(1 + description.spurs.size(), 0.0) {}

std::optional<double> Generator::carrierHz() {
    if (!m_description.follow) {
        return m_description.carrierHz;
    }
    // Re-read only when the stand-in has written a new file.
    std::error_code error;
    const auto at = std::filesystem::last_write_time(*m_description.follow, error);
    if (error) {
        m_followedAt.reset();
        return std::nullopt; // nothing published yet: nothing locked
    }
    if (m_followedAt != at) {
        m_followedAt = at;
        std::ifstream file(*m_description.follow);
        std::stringstream text;
        text << file.rdbuf();
        const auto published = sdr::parsePublished(text.str());
        m_followed = published ? *published : std::nullopt;
    }
    return m_followed;
}

void Generator::fill(std::span<sdr::Sample> out, double centerHz, double sampleRateHz,
                     double seconds) {
    const Description& d = m_description;
    const std::optional<double> carrier = carrierHz();
    std::normal_distribution<double> gauss(0, std::sqrt(std::pow(10.0, d.noiseDbfs / 10) / 2));
    const double amplitude = std::pow(10.0, d.levelDbfs / 20);
    const double scale = 1 + d.ppm * 1e-6;
    const double dt = 1 / sampleRateHz;
    std::vector<double> levels{amplitude};
    std::vector<double> offsets{0.0};
    for (const Description::Spur& spur : d.spurs) {
        levels.push_back(amplitude * std::pow(10.0, spur.dBc / 20));
        offsets.push_back(spur.offsetHz);
    }
    for (std::size_t i = 0; i < out.size(); ++i) {
        std::complex<double> value(gauss(m_random), gauss(m_random));
        if (carrier) {
            const double t = seconds + double(i) * dt;
            const double trueHz = *carrier + d.driftHzPerS * t;
            for (std::size_t tone = 0; tone < m_cycles.size(); ++tone) {
                // The receiver sees every frequency scaled by its own error.
                const double basebandHz = (trueHz + offsets[tone]) * scale - centerHz;
                // Its filters stop what lies beyond half the sample rate,
                // which would otherwise fold back as a tone that is not there.
                if (std::fabs(basebandHz) < sampleRateHz / 2) {
                    value += std::polar(levels[tone], 2 * std::numbers::pi * m_cycles[tone]);
                }
                m_cycles[tone] += basebandHz * dt;
                m_cycles[tone] -= std::floor(m_cycles[tone]);
            }
        }
        out[i] = {float(value.real()), float(value.imag())};
    }
}

void Generator::skip(std::size_t count, double centerHz, double sampleRateHz, double seconds) {
    std::vector<sdr::Sample> lost(count);
    fill(lost, centerHz, sampleRateHz, seconds);
}

} // namespace lmx::soapysynth

// SPDX-License-Identifier: MIT
// The stand-in's published output: see published.h.

#include "sdr/published.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace lmx::sdr {

namespace {

constexpr std::string_view kKey = "output_hz";

std::string_view trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

} // namespace

std::string publishedText(std::optional<double> outputHz) {
    std::string text = "# lmx23x6-standin: the output it has locked to\n";
    text += std::string(kKey) + " = ";
    if (outputHz && std::isfinite(*outputHz)) {
        char digits[64];
        // Millihertz: more than any SDR resolves, and short.
        const auto end =
            std::to_chars(digits, digits + sizeof digits, *outputHz, std::chars_format::fixed, 3);
        text.append(digits, end.ptr);
    } else {
        text += "none";
    }
    return text + "\n";
}

std::expected<std::optional<double>, std::string> parsePublished(std::string_view text) {
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != kKey) {
            continue;
        }
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (value == "none") {
            return std::optional<double>{};
        }
        double hz = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), hz);
        if (ec != std::errc() || ptr != value.data() + value.size() || !(hz > 0)) {
            return std::unexpected("output_hz needs a positive number of Hz or none, not \"" +
                                   std::string(value) + "\"");
        }
        return std::optional<double>(hz);
    }
    return std::unexpected("no output_hz line");
}

std::expected<void, std::string> publish(const std::filesystem::path& path,
                                         std::optional<double> outputHz) {
    const std::string text = publishedText(outputHz);
    // Beside the file, so that the rename stays on one file system.
    const std::filesystem::path temporary = path.string() + ".tmp" + std::to_string(long(getpid()));
    std::FILE* file = std::fopen(temporary.c_str(), "w");
    if (file == nullptr) {
        return std::unexpected("cannot write " + temporary.string() + ": " + std::strerror(errno));
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        return std::unexpected("cannot write " + path.string() + ": " + reason);
    }
    return {};
}

std::expected<void, std::string> withdraw(const std::filesystem::path& path) {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected("cannot remove " + path.string() + ": " + std::strerror(errno));
    }
    return {};
}

} // namespace lmx::sdr

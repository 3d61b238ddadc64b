// SPDX-License-Identifier: MIT
// Reading I/Q recordings: see iqfile.h.

#include "sdr/iqfile.h"

#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>

namespace lmx::sdr {

std::optional<IqFormat> iqFormatOf(std::string_view name) {
    for (const IqFormatName& row : kIqFormatNames) {
        if (row.name == name) {
            return row.format;
        }
    }
    return std::nullopt;
}

std::string_view iqFormatName(IqFormat format) {
    for (const IqFormatName& row : kIqFormatNames) {
        if (row.format == format) {
            return row.name;
        }
    }
    return kIqFormatNames.front().name;
}

std::size_t iqSampleBytes(IqFormat format) {
    switch (format) {
    case IqFormat::Cu8:
        return 2;
    case IqFormat::Cs16:
        return 4;
    case IqFormat::Cf32:
        return 8;
    }
    return 2;
}

std::expected<std::vector<Sample>, std::string>
readIqFile(const std::filesystem::path& path, IqFormat format, std::size_t maxSamples) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        return std::unexpected("cannot open " + path.string() + ": " + std::strerror(errno));
    }
    const std::size_t bytesPerSample = iqSampleBytes(format);
    std::vector<char> bytes(maxSamples * bytesPerSample);
    file.read(bytes.data(), std::streamsize(bytes.size()));
    if (file.bad()) {
        return std::unexpected("cannot read " + path.string() + ": " + std::strerror(errno));
    }
    const std::size_t count = std::size_t(file.gcount()) / bytesPerSample;
    if (count == 0) {
        return std::unexpected(path.string() + " holds no " + std::string(iqFormatName(format)) +
                               " samples");
    }
    std::vector<Sample> samples(count);
    const char* p = bytes.data();
    for (std::size_t i = 0; i < count; ++i, p += bytesPerSample) {
        switch (format) {
        case IqFormat::Cu8: {
            // rtl_sdr's bytes are offset binary around 127.5.
            const auto u = [](char c) { return (float(std::uint8_t(c)) - 127.5f) / 127.5f; };
            samples[i] = {u(p[0]), u(p[1])};
            break;
        }
        case IqFormat::Cs16: {
            std::int16_t iq[2];
            std::memcpy(iq, p, sizeof iq);
            samples[i] = {float(iq[0]) / 32768.0f, float(iq[1]) / 32768.0f};
            break;
        }
        case IqFormat::Cf32: {
            float iq[2];
            std::memcpy(iq, p, sizeof iq);
            samples[i] = {iq[0], iq[1]};
            break;
        }
        }
    }
    return samples;
}

std::size_t captureLengthFor(std::size_t available) {
    constexpr std::size_t kUsual = std::size_t(1) << 18;
    constexpr std::size_t kShortest = 4096;
    if (available / 3 >= kShortest) {
        return std::bit_floor(std::min(kUsual, available / 3));
    }
    return std::bit_floor(std::max<std::size_t>(available, 64));
}

} // namespace lmx::sdr

// SPDX-License-Identifier: MIT
#pragma once

// Recorded captures: interleaved I/Q files as rtl_sdr (cu8) and SoapySDR's
// tools (cs16, cf32) write them, read into the complex floats the analysis
// takes, full scale being 1.

#include "sdr/analysis.h"
#include "sdr/iqformat.h"

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::sdr {

// "cu8", "cs16", "cf32" (lower case, as the tools name them).
[[nodiscard]] std::optional<IqFormat> iqFormatOf(std::string_view name);
[[nodiscard]] std::string_view iqFormatName(IqFormat format);
[[nodiscard]] std::size_t iqSampleBytes(IqFormat format);

// At most maxSamples samples from the start of the file; a partial sample at
// the end (a recording cut short) is left out. The error names the file.
[[nodiscard]] std::expected<std::vector<Sample>, std::string>
readIqFile(const std::filesystem::path& path, IqFormat format, std::size_t maxSamples);

// How long each capture of a recording is: three or more captures of the
// analysis' usual length (2^18) or shorter, powers of two, so that drift can
// be seen; one capture when the recording is too short for three of 4096.
[[nodiscard]] std::size_t captureLengthFor(std::size_t available);

} // namespace lmx::sdr

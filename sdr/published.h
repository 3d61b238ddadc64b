// SPDX-License-Identifier: MIT
#pragma once

// The output that the stand-in module has "locked" to, handed to the
// synthetic SDR through a small file: the stand-in writes it whole on every
// change (a temporary file renamed over the old one, so a reader never sees
// half of it), the synthetic SDR reads it whenever it changes. One truth
// about the format for both.
//
//   # lmx23x6-standin: the output it has locked to
//   output_hz = 1000000000
//
// or "output_hz = none" while it has nothing to lock to.

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace lmx::sdr {

[[nodiscard]] std::string publishedText(std::optional<double> outputHz);

// The output, or nullopt for "none"; an error for any other text.
[[nodiscard]] std::expected<std::optional<double>, std::string>
parsePublished(std::string_view text);

// Writes publishedText() atomically; the error names the file.
[[nodiscard]] std::expected<void, std::string> publish(const std::filesystem::path& path,
                                                       std::optional<double> outputHz);

} // namespace lmx::sdr

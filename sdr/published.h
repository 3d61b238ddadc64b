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
// While it has locked to nothing (no R and N yet, a part that cannot follow
// them, unplugged or stopped) the file is absent; a reader also takes
// "output_hz = none" as nothing.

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

// Removes the file: nothing locked. A file already gone is no error.
[[nodiscard]] std::expected<void, std::string> withdraw(const std::filesystem::path& path);

} // namespace lmx::sdr

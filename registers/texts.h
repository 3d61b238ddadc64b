// SPDX-License-Identifier: MIT
#pragma once

// Numbers as texts for people, the same in the panel, the plan and the tools,
// independent of the locale. NaN and infinities read "—" (an em dash). Also
// the one way every face shows foreign bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

// "-100000", "262143": a whole number in decimal, no separators.
[[nodiscard]] std::string intText(std::int64_t value);

// "333.33333333", "0.1", "1000": the shortest plain decimal (no exponent)
// that reads back as the same double, for files and messages that say a
// number back as given.
[[nodiscard]] std::string decimalText(double value);

// "1003.921569": MHz with six decimals (1 Hz), for columns that line up.
[[nodiscard]] std::string mhzText(double mhz);

// "1003.921569", "1000", "0.3": MHz to the hertz without trailing zeros, for
// running text and command lines.
[[nodiscard]] std::string shortMhzText(double mhz);

// "+3,921,569", "-100,000", "0": whole hertz with a sign and thousands commas;
// "+0.250" or "0.000" below one hertz when not exactly 0.
[[nodiscard]] std::string hzText(double hz);

// "+3920", "-0.0123", "0": three significant digits with a sign, no exponent.
[[nodiscard]] std::string ppmText(double ppm);

// Bytes from the other end as a terminal or a log line can show them safely
// and a reader can read back unambiguously: printable ASCII as it is, CR, LF
// and TAB as "\r", "\n" and "\t", '\' as "\\", any other byte as "\xhh".
[[nodiscard]] std::string escaped(std::string_view bytes);

// The bytes that escaped() wrote as text; nullopt when the text holds a
// backslash that escaped() cannot have written. Any "\xhh" is read, so a
// text may escape more than escaped() does (session log entries escape
// spaces in their device and program).
[[nodiscard]] std::optional<std::string> unescaped(std::string_view text);

} // namespace lmx

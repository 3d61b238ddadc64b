// SPDX-License-Identifier: MIT
#pragma once

// Numbers as texts for people, the same in the panel, the plan and the tools,
// independent of the locale. NaN and infinities read "—" (an em dash).

#include <cstdint>
#include <string>

namespace lmx {

// "-100000", "262143": a whole number in decimal, no separators.
[[nodiscard]] std::string intText(std::int64_t value);

// "1003.921569": MHz with six decimals (1 Hz), for columns that line up.
[[nodiscard]] std::string mhzText(double mhz);

// "1003.921569", "1000", "0.3": MHz to the hertz without trailing zeros, for
// running text and command lines.
[[nodiscard]] std::string shortMhzText(double mhz);

// "+3,921,569", "-100,000", "0": whole hertz with a sign and thousands commas.
[[nodiscard]] std::string hzText(double hz);

// "+3920", "-0.0123", "0": three significant digits with a sign, no exponent.
[[nodiscard]] std::string ppmText(double ppm);

} // namespace lmx

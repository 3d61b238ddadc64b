// SPDX-License-Identifier: MIT
#pragma once

// Numbers on the command lines of lmx23x6ctl and the stand-in, read strictly:
// a script that passes "10MHz" or "1e3" has a bug, so anything but an optional
// sign, digits and at most one '.' followed by digits is refused with a
// message that names the option. The value of an accepted text is the panel's
// own reading of it (lmx::leadingNumber), so the tools and the panel work from
// the same number.

#include <expected>
#include <string>
#include <string_view>

namespace lmx::tools {

struct UsageError {
    std::string message;
};

// The shortest text that reads back as the same double ("333.33333333",
// "0.1"): a number the user gave, said back as given.
[[nodiscard]] std::string numberText(double value);

// "\"text\"": a value quoted in a message.
[[nodiscard]] std::string quoted(std::string_view text);

// A strictly written decimal number for `option` (its name without "--").
[[nodiscard]] std::expected<double, UsageError> strictNumber(std::string_view option,
                                                             std::string_view text);

// A strictly written whole number within [low, high], counted in `unit`.
[[nodiscard]] std::expected<int, UsageError> strictWhole(std::string_view option,
                                                         std::string_view text, int low, int high,
                                                         std::string_view unit);

} // namespace lmx::tools

// SPDX-License-Identifier: MIT
#include "numbers.h"

#include "registers/registers.h"

#include <array>
#include <charconv>
#include <cmath>

namespace lmx::tools {

std::string numberText(double value) {
    std::array<char, 32> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

std::string quoted(std::string_view text) {
    return '"' + std::string(text) + '"';
}

namespace {

std::unexpected<UsageError> usage(std::string message) {
    return std::unexpected(UsageError{std::move(message)});
}

} // namespace

std::expected<double, UsageError> strictNumber(std::string_view option, std::string_view text) {
    const std::string name = "--" + std::string(option);
    if (!isPlainDecimal(text)) {
        return usage(name + ": " + quoted(text) +
                     " is not a plain decimal number; write an optional sign, digits and at most "
                     "one '.' with digits after it, with no unit or exponent (for example " +
                     name + " 12.5)");
    }
    if (digitsBeyondDouble(text)) {
        const std::string shown = text.size() > 24 ? std::string(text.substr(0, 20)) + "... (" +
                                                         std::to_string(text.size()) + " digits)"
                                                   : std::string(text);
        return usage(name + ": " + quoted(shown) + ": " + beyondDoubleText());
    }
    return leadingNumber(text);
}

std::expected<int, UsageError> strictWhole(std::string_view option, std::string_view text, int low,
                                           int high, std::string_view unit) {
    const auto number = strictNumber(option, text);
    if (!number) {
        return std::unexpected(number.error());
    }
    if (*number != std::floor(*number) || *number < low || *number > high) {
        return usage("--" + std::string(option) + " takes a whole number of " + std::string(unit) +
                     " from " + std::to_string(low) + " to " + std::to_string(high) + ", not " +
                     quoted(text));
    }
    return static_cast<int>(*number);
}

} // namespace lmx::tools

// SPDX-License-Identifier: MIT
#include "scpi/parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace lmx::scpi {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

bool digit(char c) {
    return c >= '0' && c <= '9';
}

bool letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char upper(char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string upperText(std::string_view text) {
    std::string out(text);
    std::ranges::transform(out, out.begin(), upper);
    return out;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && blank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && blank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// A byte as a person can read it in a message: itself when printable, else
// its code.
std::string shownByte(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x21 && u < 0x7F) {
        return std::string("'") + c + "'";
    }
    constexpr std::string_view hex = "0123456789ABCDEF";
    return std::string("byte 0x") + hex[u >> 4] + hex[u & 0xF];
}

// The length of the decimal number the text starts with: sign, digits with at
// most one point, then an exponent when digits follow the E. 0 for none.
std::size_t numberLength(std::string_view t) {
    std::size_t i = 0;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < t.size() && digit(t[i])) {
        ++i;
        ++digits;
    }
    if (i < t.size() && t[i] == '.') {
        ++i;
        while (i < t.size() && digit(t[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0;
    }
    std::size_t j = i;
    if (j < t.size() && (t[j] == 'e' || t[j] == 'E')) {
        ++j;
        if (j < t.size() && (t[j] == '+' || t[j] == '-')) {
            ++j;
        }
        std::size_t exponentDigits = 0;
        while (j < t.size() && digit(t[j])) {
            ++j;
            ++exponentDigits;
        }
        if (exponentDigits > 0) {
            i = j;
        }
    }
    return i;
}

// The number of a text that numberLength() accepted in full. Beyond a
// double's range, an exponent reads as endless (too large) or as nothing (too
// small), which the callers refuse as out of range; digits alone that run
// past it are no number this instrument can take: read as endless or as
// nothing they would pass or fail for the wrong reason.
Parsed<double> numberValue(std::string_view number) {
    if (!number.empty() && number.front() == '+') {
        number.remove_prefix(1);
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    const auto e = number.find_first_of("eE");
    if (ec == std::errc::result_out_of_range && e != std::string_view::npos) {
        const bool negative = number.front() == '-';
        const bool hugeExponent = number[e + 1] != '-';
        return hugeExponent ? (negative ? -HUGE_VAL : HUGE_VAL) : 0.0;
    }
    if (ec == std::errc::result_out_of_range) {
        const std::string shown = number.size() > 24
                                      ? std::string(number.substr(0, 20)) + "... (" +
                                            std::to_string(number.size()) + " characters)"
                                      : std::string(number);
        return std::unexpected(
            Refusal{Code::NumericData, "\"" + shown +
                                           "\" is no number a double holds (its size must lie "
                                           "between about 2.2E-308 and 1.8E308)"});
    }
    return value;
}

bool quote(char c) {
    return c == '"' || c == '\'';
}

std::unexpected<Refusal> refused(Code code, std::string detail = {}) {
    return std::unexpected(Refusal{code, std::move(detail)});
}

} // namespace

std::string_view codeText(Code code) {
    switch (code) {
    case Code::None:
        return "No error";
    case Code::Syntax:
        return "Syntax error";
    case Code::DataType:
        return "Data type error";
    case Code::ParameterNotAllowed:
        return "Parameter not allowed";
    case Code::MissingParameter:
        return "Missing parameter";
    case Code::UndefinedHeader:
        return "Undefined header";
    case Code::NumericData:
        return "Numeric data error";
    case Code::InvalidSuffix:
        return "Invalid suffix";
    case Code::SettingsConflict:
        return "Settings conflict";
    case Code::DataOutOfRange:
        return "Data out of range";
    case Code::IllegalParameter:
        return "Illegal parameter value";
    case Code::DataStale:
        return "Data corrupt or stale";
    case Code::Hardware:
        return "Hardware error";
    case Code::QueueOverflow:
        return "Queue overflow";
    case Code::InputOverrun:
        return "Input buffer overrun";
    }
    return "Error";
}

Parsed<std::vector<std::string_view>> splitUnits(std::string_view line) {
    std::vector<std::string_view> units;
    char open = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (open != 0) {
            if (c == open) {
                open = 0; // a doubled quote closes and opens again
            }
        } else if (quote(c)) {
            open = c;
        } else if (c == ';') {
            units.push_back(line.substr(start, i - start));
            start = i + 1;
        }
    }
    if (open != 0) {
        return refused(Code::Syntax,
                       std::string("a string opened with ") + open + " is not closed");
    }
    units.push_back(line.substr(start));
    return units;
}

Parsed<Unit> parseUnit(std::string_view text) {
    Unit unit;
    text = trimmed(text);
    std::size_t i = 0;
    if (text.empty()) {
        return unit;
    }
    const auto mnemonic = [&]() -> Parsed<std::string> {
        const std::size_t start = i;
        if (i >= text.size() || !letter(text[i])) {
            return refused(Code::Syntax, i < text.size()
                                             ? "a header cannot hold " + shownByte(text[i])
                                             : "the header ends in ':'");
        }
        while (i < text.size() && (letter(text[i]) || digit(text[i]) || text[i] == '_')) {
            ++i;
        }
        return upperText(text.substr(start, i - start));
    };
    if (text[0] == '*') {
        unit.header.common = true;
        ++i;
        auto name = mnemonic();
        if (!name) {
            return std::unexpected(name.error());
        }
        unit.header.nodes.push_back("*" + *name);
    } else {
        if (text[0] == ':') {
            unit.header.absolute = true;
            ++i;
        }
        while (true) {
            auto name = mnemonic();
            if (!name) {
                return std::unexpected(name.error());
            }
            unit.header.nodes.push_back(std::move(*name));
            if (i < text.size() && text[i] == ':') {
                ++i;
                continue;
            }
            break;
        }
    }
    if (i < text.size() && text[i] == '?') {
        unit.header.query = true;
        ++i;
    }
    if (i == text.size()) {
        return unit;
    }
    if (!blank(text[i])) {
        return refused(Code::Syntax, "a header cannot hold " + shownByte(text[i]));
    }
    const std::string_view rest = trimmed(text.substr(i));
    char open = 0;
    std::size_t start = 0;
    for (std::size_t k = 0; k <= rest.size(); ++k) {
        const char c = k < rest.size() ? rest[k] : ',';
        if (open != 0) {
            if (c == open) {
                open = 0;
            }
        } else if (quote(c)) {
            open = c;
        } else if (c == ',') {
            const std::string_view parameter = trimmed(rest.substr(start, k - start));
            if (parameter.empty()) {
                return refused(Code::Syntax, "a parameter is empty");
            }
            unit.parameters.emplace_back(parameter);
            start = k + 1;
        }
    }
    return unit;
}

Pattern::Pattern(std::string_view text) {
    bool optional = false;
    std::string word;
    bool wordOptional = false;
    const auto finish = [&] {
        if (word.empty()) {
            return;
        }
        Node node;
        for (const char c : word) {
            if (c == upper(c)) {
                node.shortForm += c;
            } else {
                break;
            }
        }
        node.longForm = upperText(word);
        node.optional = wordOptional;
        m_nodes.push_back(std::move(node));
        word.clear();
    };
    for (const char c : text) {
        if (c == '[' || c == ']' || c == ':') {
            finish();
            if (c == '[') {
                optional = true;
            } else if (c == ']') {
                optional = false;
            }
            continue;
        }
        if (word.empty()) {
            wordOptional = optional;
        }
        word += c;
    }
    finish();
}

bool Pattern::matches(std::span<const std::string> nodes) const {
    return matchFrom(0, nodes);
}

bool Pattern::matchFrom(std::size_t node, std::span<const std::string> typed) const {
    if (node == m_nodes.size()) {
        return typed.empty();
    }
    const Node& n = m_nodes[node];
    if (!typed.empty() && (typed.front() == n.shortForm || typed.front() == n.longForm) &&
        matchFrom(node + 1, typed.subspan(1))) {
        return true;
    }
    return n.optional && matchFrom(node + 1, typed);
}

Parsed<double> frequencyIn(std::string_view text, double unitHz) {
    text = trimmed(text);
    const std::size_t length = numberLength(text);
    if (length == 0) {
        return refused(Code::DataType, "a frequency is a number with an optional HZ, KHZ, MHZ "
                                       "or GHZ, not \"" +
                                           std::string(text) + "\"");
    }
    const std::string suffix = upperText(trimmed(text.substr(length)));
    double scaleHz = 0;
    if (suffix.empty() || suffix == "HZ") {
        scaleHz = 1;
    } else if (suffix == "KHZ") {
        scaleHz = 1e3;
    } else if (suffix == "MHZ") {
        scaleHz = 1e6;
    } else if (suffix == "GHZ") {
        scaleHz = 1e9;
    } else {
        return refused(Code::InvalidSuffix,
                       "a frequency takes HZ, KHZ, MHZ or GHZ, not \"" + suffix + "\"");
    }
    const auto read = numberValue(text.substr(0, length));
    if (!read) {
        return std::unexpected(read.error());
    }
    const double number = *read;
    // Powers of ten as whole factors, so that a value given in the unit it is
    // kept in is kept exactly.
    const double value =
        scaleHz >= unitHz ? number * (scaleHz / unitHz) : number / (unitHz / scaleHz);
    if (!std::isfinite(value) || value <= 0) {
        return refused(Code::DataOutOfRange, "a frequency must be above 0 Hz");
    }
    return value;
}

Parsed<std::size_t> choiceOf(std::string_view text, std::span<const std::string_view> choices) {
    text = trimmed(text);
    const std::array<std::string, 1> typed{upperText(text)};
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (Pattern(choices[i]).matches(typed)) {
            return i;
        }
    }
    std::string allowed;
    for (const std::string_view choice : choices) {
        allowed += (allowed.empty() ? "" : "|") + upperText(choice);
    }
    const bool numericChoice = std::ranges::any_of(
        choices, [](std::string_view c) { return !c.empty() && digit(c.front()); });
    const bool isNumber = !text.empty() && numberLength(text) == text.size();
    if ((!text.empty() && quote(text.front())) || (isNumber && !numericChoice)) {
        return refused(Code::DataType, "expected one of " + allowed);
    }
    return refused(Code::IllegalParameter,
                   "\"" + std::string(text) + "\" is not one of " + allowed);
}

Parsed<std::string> stringOf(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 2 || !quote(text.front())) {
        return refused(Code::DataType, "expected a string in double quotes");
    }
    const char q = text.front();
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] != q) {
            out += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == q) {
            out += q;
            ++i;
        } else if (i + 1 == text.size()) {
            return out;
        } else {
            break;
        }
    }
    return refused(Code::DataType, "expected one string in double quotes");
}

Parsed<std::int64_t> wholeOf(std::string_view text, std::int64_t low, std::int64_t high) {
    text = trimmed(text);
    if (text.empty() || numberLength(text) != text.size()) {
        return refused(Code::DataType, "expected a number");
    }
    const auto read = numberValue(text);
    if (!read) {
        return std::unexpected(read.error());
    }
    const double value = std::round(*read);
    if (!(value >= static_cast<double>(low) && value <= static_cast<double>(high))) {
        return refused(Code::DataOutOfRange, "the number must be from " + std::to_string(low) +
                                                 " to " + std::to_string(high));
    }
    return static_cast<std::int64_t>(value);
}

std::string hertzText(double hz) {
    const double milli = std::round(hz * 1000);
    if (!std::isfinite(milli) || std::fabs(milli) >= 9e18) {
        std::array<char, 400> buffer{};
        const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), hz,
                                             std::chars_format::fixed, 0);
        return ec == std::errc{} ? std::string(buffer.data(), end) : std::string("0");
    }
    const auto m = static_cast<std::int64_t>(milli);
    const std::int64_t magnitude = m < 0 ? -m : m;
    std::string text = (m < 0 ? "-" : "") + std::to_string(magnitude / 1000);
    std::int64_t fraction = magnitude % 1000;
    if (fraction != 0) {
        std::string digits = std::to_string(fraction + 1000).substr(1);
        while (digits.back() == '0') {
            digits.pop_back();
        }
        text += "." + digits;
    }
    return text;
}

std::string quotedText(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

} // namespace lmx::scpi

// SPDX-License-Identifier: MIT
#include "registers/texts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string_view>

namespace lmx {

namespace {

constexpr std::string_view kNoValue = "\u2014"; // em dash

// Fixed notation with the given number of decimals; large enough for any double.
std::string fixedText(double value, int decimals) {
    std::array<char, 700> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                   std::chars_format::fixed, decimals);
    return std::string(buf.data(), res.ptr);
}

// A lowercase hex digit's value, as escaped() writes them; -1 for any other.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string intText(std::int64_t value) {
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

std::string mhzText(double mhz) {
    if (!std::isfinite(mhz)) {
        return std::string(kNoValue);
    }
    std::string text = fixedText(mhz, 6);
    if (text.find_first_not_of("-0.") == std::string::npos) {
        text = fixedText(0.0, 6); // no "-0.000000"
    }
    return text;
}

std::string shortMhzText(double mhz) {
    std::string text = mhzText(mhz);
    if (text.find('.') != std::string::npos) {
        text.erase(text.find_last_not_of('0') + 1);
        if (text.back() == '.') {
            text.pop_back();
        }
    }
    return text;
}

std::string hzText(double hz) {
    if (!std::isfinite(hz)) {
        return std::string(kNoValue);
    }
    const double whole = std::nearbyint(hz);
    if (whole == 0.0) {
        if (hz == 0.0) {
            return "0";
        }
        // Below one hertz but not exact: show that it is not 0. What rounds to
        // 0.000 has no direction worth a sign ("-0.000" reads as a fault).
        const std::string fraction = fixedText(std::fabs(hz), 3);
        if (fraction == "0.000") {
            return fraction;
        }
        return (hz > 0 ? "+" : "-") + fraction;
    }
    const std::string digits = fixedText(std::fabs(whole), 0);
    std::string text(1, whole > 0 ? '+' : '-');
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i != 0 && (digits.size() - i) % 3 == 0) {
            text += ',';
        }
        text += digits[i];
    }
    return text;
}

std::string ppmText(double ppm) {
    if (!std::isfinite(ppm)) {
        return std::string(kNoValue);
    }
    if (ppm == 0.0) {
        return "0";
    }
    // Round to three significant digits first, then print that value without
    // an exponent.
    std::array<char, 32> sci{};
    const auto res = std::to_chars(sci.data(), sci.data() + sci.size(), std::fabs(ppm),
                                   std::chars_format::scientific, 2);
    double rounded = 0.0;
    std::from_chars(sci.data(), res.ptr, rounded, std::chars_format::scientific);
    const std::string_view s(sci.data(), static_cast<std::size_t>(res.ptr - sci.data()));
    int exponent = 0;
    const std::string_view expText = s.substr(s.find('e') + 1);
    std::from_chars(expText.data() + (expText.front() == '+' ? 1 : 0),
                    expText.data() + expText.size(), exponent);
    const int decimals = std::max(0, 2 - exponent);
    return (ppm > 0 ? "+" : "-") + fixedText(rounded, decimals);
}

std::string decimalText(double value) {
    if (!std::isfinite(value)) {
        return std::string(kNoValue);
    }
    // Enough for any double written out in full.
    std::array<char, 400> buf{};
    const auto res =
        std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
    return std::string(buf.data(), res.ptr);
}

std::string escaped(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        switch (c) {
        case '\\':
            text += "\\\\";
            continue;
        case '\r':
            text += "\\r";
            continue;
        case '\n':
            text += "\\n";
            continue;
        case '\t':
            text += "\\t";
            continue;
        default:
            break;
        }
        if (b >= 0x20 && b < 0x7F) {
            text += c;
        } else {
            text += "\\x";
            text += kHex[b >> 4];
            text += kHex[b & 0xF];
        }
    }
    return text;
}

std::optional<std::string> unescaped(std::string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        if (++i == text.size()) {
            return std::nullopt;
        }
        switch (text[i]) {
        case '\\':
            bytes += '\\';
            break;
        case 'r':
            bytes += '\r';
            break;
        case 'n':
            bytes += '\n';
            break;
        case 't':
            bytes += '\t';
            break;
        case 'x': {
            const int high = i + 1 < text.size() ? hexValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            bytes += static_cast<char>(high * 16 + low);
            i += 2;
            break;
        }
        default:
            return std::nullopt;
        }
    }
    return bytes;
}

} // namespace lmx

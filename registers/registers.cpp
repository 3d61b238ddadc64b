// SPDX-License-Identifier: MIT
#include "registers/registers.h"

#include "registers/texts.h"

#include <array>
#include <charconv>
#include <cmath>
#include <limits>

namespace lmx {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A double as a whole decimal for messages; rounded values only.
std::string wholeText(double value) {
    if (std::isnan(value)) {
        return "undefined";
    }
    if (std::isinf(value)) {
        return value > 0 ? "infinitely large" : "infinitely negative";
    }
    std::array<char, 400> buf{};
    const auto fmt =
        std::fabs(value) < 1e21 ? std::chars_format::fixed : std::chars_format::scientific;
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, fmt,
                                   fmt == std::chars_format::fixed ? 0 : 3);
    return std::string(buf.data(), res.ptr);
}

const std::string kInt32Range = "-2147483648 to 2147483647";

Error zeroComparison() {
    return {"The comparison frequency (Fcomp kHz) must not be 0 kHz: pick or type "
            "another value."};
}

Error beyondRange(std::string_view what, double rounded, std::string_view range,
                  std::string_view advice) {
    std::string m(what);
    m += ' ';
    m += wholeText(rounded);
    m += " is beyond the 32-bit range (";
    m += range;
    m += "): ";
    m += advice;
    return {std::move(m)};
}

// round((mhz / fcompKHz) * 1000), the division first: the R and N dividers.
Result<std::int32_t> roundedRatio(double mhz, double fcompKHz, std::string_view what,
                                  std::string_view advice) {
    if (fcompKHz == 0.0) {
        return std::unexpected(zeroComparison());
    }
    const double ratio = (mhz / fcompKHz) * 1000.0;
    const auto rounded = roundTo<std::int32_t>(ratio);
    if (!rounded) {
        return std::unexpected(beyondRange(what, roundHalfEven(ratio), kInt32Range, advice));
    }
    return *rounded;
}

} // namespace

double leadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // digits [. digits], at least one digit somewhere
    std::string number;
    bool nonZeroWhole = false;
    while (i < text.size() && isDigit(text[i])) {
        nonZeroWhole = nonZeroWhole || text[i] != '0';
        number += text[i++];
    }
    if (i < text.size() && text[i] == '.') {
        number += text[i++];
        while (i < text.size() && isDigit(text[i])) {
            number += text[i++];
        }
    }
    if (number.empty() || number == ".") {
        return 0.0;
    }
    double value = 0.0;
    const auto res = std::from_chars(number.data(), number.data() + number.size(), value,
                                     std::chars_format::fixed);
    if (res.ec == std::errc::result_out_of_range) {
        // A non-zero whole part that is out of range is too large; anything
        // else is too small to tell from zero.
        value = nonZeroWhole ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (res.ec != std::errc{}) {
        value = 0.0;
    }
    return negative ? -value : value;
}

bool sameValue(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

bool isPlainDecimal(std::string_view text) {
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    const std::size_t wholeStart = i;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
    }
    if (i == wholeStart) {
        return false;
    }
    if (i < text.size() && text[i] == '.') {
        const std::size_t fractionStart = ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
        }
        if (i == fractionStart) {
            return false;
        }
    }
    return i == text.size();
}

bool digitsBeyondDouble(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    double value = 0.0;
    const auto res =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    return res.ec == std::errc::result_out_of_range;
}

std::string beyondDoubleText() {
    return "its digits run past what a double holds (between about 2.2e-308 and 1.8e308), so it "
           "is no number";
}

double roundHalfEven(double value) {
    // nearbyint rounds in the current mode, which this program never changes
    // from the default round-to-nearest-even.
    return std::nearbyint(value);
}

std::string registerText(std::int32_t value, int width) {
    if (width < 1) {
        width = 1;
    } else if (width > 8) {
        width = 8;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    auto bits = static_cast<std::uint32_t>(value);
    std::string text(static_cast<std::size_t>(width), '0');
    for (int i = width - 1; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = kHex[bits & 0xFU];
        bits >>= 4;
    }
    return text;
}

Result<Register> rRegister(double frefMHz, double fcompKHz) {
    const auto r = roundedRatio(frefMHz, fcompKHz, "The R value",
                                "check the reference frequency (Reference MHz) and the "
                                "comparison frequency (Fcomp kHz).");
    if (!r) {
        return std::unexpected(r.error());
    }
    return Register{*r, registerText(*r, kRTextWidth)};
}

Result<NDivision> nDivision(double foutMHz, double fcompKHz) {
    const auto n = roundedRatio(foutMHz, fcompKHz, "The N value",
                                "check the output frequency (Fout MHz) and the comparison "
                                "frequency (Fcomp kHz).");
    if (!n) {
        return std::unexpected(n.error());
    }
    const double error = ((static_cast<double>(*n) * fcompKHz) * 1000.0) - (foutMHz * 1000000.0);
    const auto e = roundTo<std::int32_t>(error);
    // -2147483648 has no positive counterpart, so its size cannot be judged.
    if (!e || *e == std::numeric_limits<std::int32_t>::min()) {
        return std::unexpected(beyondRange(
            "The frequency error in Hz", roundHalfEven(error), "-2147483647 to 2147483647",
            "check the output frequency (Fout MHz) and the comparison frequency (Fcomp kHz)."));
    }
    return NDivision{*n, *e};
}

bool warningNeeded(std::int32_t errorHz) {
    return errorHz != 0;
}

std::string warningText(std::int32_t errorHz) {
    std::string text = "Non-integer division needed\r\nFreq error";
    if (errorHz >= 0) {
        text += ' ';
    }
    text += intText(errorHz);
    text += "Hz";
    return text;
}

Register nRegister(std::int32_t nValue, bool chargePump) {
    const std::int32_t word = chargePump ? (nValue | kChargePumpFlag) : nValue;
    return {word, registerText(word, kNTextWidth)};
}

Register fRegister(LdPin pin, bool negativePhaseDetector) {
    std::int32_t f = 0;
    if (pin == LdPin::Rdiv) {
        f = kFPinRdiv;
    }
    if (pin == LdPin::Ndiv) {
        f = kFPinNdiv;
    }
    if (pin == LdPin::DigLockDet) {
        f = kFPinDigLockDet;
    }
    if (!negativePhaseDetector) {
        f += kFPositivePhaseDetector;
    }
    return {f, registerText(f, kFTextWidth)};
}

} // namespace lmx

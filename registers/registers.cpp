#include "registers/registers.h"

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

std::string int32Text(std::int64_t value) {
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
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

double roundHalfEven(double value) {
    // nearbyint rounds in the current mode, which this program never changes
    // from the default round-to-nearest-even.
    return std::nearbyint(value);
}

std::optional<std::int32_t> roundToInt32(double value) {
    const double r = roundHalfEven(value);
    if (!(r >= -2147483648.0 && r <= 2147483647.0)) {
        return std::nullopt; // also NaN
    }
    return static_cast<std::int32_t>(r);
}

std::optional<std::int16_t> roundToInt16(double value) {
    const double r = roundHalfEven(value);
    if (!(r >= -32768.0 && r <= 32767.0)) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(r);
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
    if (fcompKHz == 0.0) {
        return std::unexpected(zeroComparison());
    }
    const double ratio = (frefMHz / fcompKHz) * 1000.0;
    const auto r = roundToInt32(ratio);
    if (!r) {
        return std::unexpected(
            beyondRange("The R value", roundHalfEven(ratio), kInt32Range,
                        "check the reference frequency (Reference MHz) and the comparison "
                        "frequency (Fcomp kHz)."));
    }
    return Register{*r, registerText(*r, kRTextWidth)};
}

Result<NDivision> nDivision(double foutMHz, double fcompKHz) {
    if (fcompKHz == 0.0) {
        return std::unexpected(zeroComparison());
    }
    const double ratio = (foutMHz / fcompKHz) * 1000.0;
    const auto n = roundToInt32(ratio);
    if (!n) {
        return std::unexpected(
            beyondRange("The N value", roundHalfEven(ratio), kInt32Range,
                        "check the output frequency (Fout MHz) and the comparison "
                        "frequency (Fcomp kHz)."));
    }
    const double error = ((static_cast<double>(*n) * fcompKHz) * 1000.0) - (foutMHz * 1000000.0);
    const auto e = roundToInt32(error);
    // -2147483648 has no positive counterpart, so its size cannot be judged.
    if (!e || *e == std::numeric_limits<std::int32_t>::min()) {
        return std::unexpected(beyondRange(
            "The frequency error in Hz", roundHalfEven(error), "-2147483647 to 2147483647",
            "check the output frequency (Fout MHz) and the comparison frequency (Fcomp kHz)."));
    }
    return NDivision{*n, *e};
}

bool warningNeeded(std::int32_t errorHz) {
    return std::fabs(static_cast<double>(errorHz)) > 0.0001;
}

std::string warningText(std::int32_t errorHz) {
    std::string text = "Non-integer division needed\r\nFreq error";
    if (errorHz >= 0) {
        text += ' ';
    }
    text += int32Text(errorHz);
    text += "Hz";
    return text;
}

Register nRegister(std::int32_t nValue, bool chargePump) {
    const std::int32_t word = chargePump ? (nValue | kChargePumpFlag) : nValue;
    return {word, registerText(word, kNTextWidth)};
}

Register fRegister(LdPin pin, int revPdCheckValue) {
    std::int32_t f = 0;
    if (pin == LdPin::Rdiv) {
        f = 16;
    }
    if (pin == LdPin::Ndiv) {
        f = 8;
    }
    if (pin == LdPin::DigLockDet) {
        f = 4;
    }
    if (revPdCheckValue == 0) {
        f += 32;
    }
    return {f, registerText(f, kFTextWidth)};
}

} // namespace lmx

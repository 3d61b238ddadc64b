// SPDX-License-Identifier: MIT
#pragma once

// Register arithmetic of the synthesizer: turns the operator's frequencies and
// choices into the R, N and F register values and their fixed-width hex texts.
//
// Everything here is a pure function. Entries arrive as texts and go through
// leadingNumber(); the divider ratios are worked out in double precision in a
// fixed order and rounded half-to-even into 32-bit values. A calculation that
// cannot be carried (a 0 kHz comparison frequency, a result beyond 32 bits)
// returns an Error whose message tells the operator what to change.

#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

struct Error {
    std::string message;
};

template <class T> using Result = std::expected<T, Error>;

// The number a text begins with: leading blanks skipped, an optional sign, then
// digits with at most one '.' as the decimal point, whatever the locale. A text
// that does not begin with a number reads as 0. No exponents, no radix prefixes.
// Digits beyond the range of a double read as an infinity of their sign.
[[nodiscard]] double leadingNumber(std::string_view text);

// Optional sign, digits, then optionally '.' and digits, and nothing else: the
// strict form in which scripts and files write numbers ("10MHz" and "1e3" are
// bugs there, not numbers). Its value is leadingNumber()'s.
[[nodiscard]] bool isPlainDecimal(std::string_view text);

// For a plain decimal: whether its digits run past what a double holds (a
// whole part beyond about 1.8e308, or a value other than 0 below about
// 2.2e-308), so that it is no number a script or a file can mean: read as
// endless or as 0 it would be taken or refused for the wrong reason. The
// panel's own reading of its entries stays leadingNumber()'s.
[[nodiscard]] bool digitsBeyondDouble(std::string_view plainDecimal);

// What a message says of such a number.
[[nodiscard]] std::string beyondDoubleText();

// Nearest integer, exact halves to the even neighbour.
[[nodiscard]] double roundHalfEven(double value);

// Equal, or both NaN: the same entry, where a list of entries must not hold
// one twice.
[[nodiscard]] bool sameValue(double a, double b);

// roundHalfEven(value) when it fits Int; nullopt for NaN, infinities and
// values beyond the range. Never converts an out-of-range double.
template <class Int> [[nodiscard]] std::optional<Int> roundTo(double value) {
    static_assert(std::numeric_limits<Int>::digits <= 53, "limits must be exact in a double");
    const double r = roundHalfEven(value);
    // NaN fails both comparisons.
    if (!(r >= static_cast<double>(std::numeric_limits<Int>::min()) &&
          r <= static_cast<double>(std::numeric_limits<Int>::max()))) {
        return std::nullopt;
    }
    return static_cast<Int>(r);
}

// The low 4*width bits of the value's two's-complement pattern as upper-case
// hex, zero-filled to exactly `width` characters (width 1 to 8).
[[nodiscard]] std::string registerText(std::int32_t value, int width);

struct Register {
    std::int32_t value = 0;
    std::string text;
};

constexpr int kRTextWidth = 4;
constexpr int kNTextWidth = 5;
constexpr int kFTextWidth = 5;
constexpr std::int32_t kChargePumpFlag = 0x40000;

// What the register texts hold: R is a 4-digit text, and N must stay below the
// charge-pump bit (bit 18) of the N word.
inline constexpr std::int32_t kMaxR = 0xFFFF;
inline constexpr std::int32_t kMaxN = kChargePumpFlag - 1;

// R value = round((Fref / Fcomp) * 1000), with its 4-digit text.
[[nodiscard]] Result<Register> rRegister(double frefMHz, double fcompKHz);

struct NDivision {
    std::int32_t value = 0;   // N value, before the charge-pump flag
    std::int32_t errorHz = 0; // achieved output minus requested output
};

// N value = round((Fout / Fcomp) * 1000) and the frequency error it causes,
// round(((N * Fcomp) * 1000) - (Fout * 1000000)).
[[nodiscard]] Result<NDivision> nDivision(double foutMHz, double fcompKHz);

// Any error other than 0 Hz warns: the error is already a whole number.
[[nodiscard]] bool warningNeeded(std::int32_t errorHz);

// "Non-integer division needed" CR LF "Freq error" <signed decimal> "Hz", the
// decimal with a leading space for 0 and positives.
[[nodiscard]] std::string warningText(std::int32_t errorHz);

// The N word: the N value, OR-ed with the charge-pump flag when it is on.
[[nodiscard]] Register nRegister(std::int32_t nValue, bool chargePump);

enum class LdPin { None, Rdiv, Ndiv, DigLockDet };

// The lock-detect pin's sources as scripts, files and SCPI name them, in the
// order offered, the default first.
struct LdPinName {
    LdPin pin;
    std::string_view name;
};
inline constexpr std::array<LdPinName, 4> kLdPinNames{{
    {.pin = LdPin::None, .name = "none"},
    {.pin = LdPin::Rdiv, .name = "rdiv"},
    {.pin = LdPin::Ndiv, .name = "ndiv"},
    {.pin = LdPin::DigLockDet, .name = "dld"},
}};

// The charge pump's two states by name, "on" first.
struct SwitchName {
    bool on;
    std::string_view name;
};
inline constexpr std::array<SwitchName, 2> kChargePumpNames{{
    {.on = true, .name = "on"},
    {.on = false, .name = "off"},
}};

// The F value's bits: the lock-detect test pin's source, and the positive
// phase-detector sense.
inline constexpr std::int32_t kFPinRdiv = 0x10;
inline constexpr std::int32_t kFPinNdiv = 0x08;
inline constexpr std::int32_t kFPinDigLockDet = 0x04;
inline constexpr std::int32_t kFPositivePhaseDetector = 0x20;

// The F value from the lock-detect pin source and the phase-detector sense;
// 32 marks the positive (not negative) phase detector.
[[nodiscard]] Register fRegister(LdPin pin, bool negativePhaseDetector);

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// Reading an SCPI program message: one line of units joined by ';', each a
// header (a common command "*XXX", or mnemonics joined by ':', with '?' for a
// query) and its parameters. Headers are matched against patterns written as
// the manuals write them, "[SOURce:]FREQuency[:CW]": upper case is the short
// form, the whole word the long form, brackets an optional node; typed
// mnemonics match in any case.
//
// The values the instrument takes: frequencies (a decimal number, exponent
// allowed, and an optional HZ/KHZ/MHZ/GHZ suffix; no suffix is hertz),
// mnemonics from a list, strings in quotes, and whole numbers. Every failure
// is an SCPI error code with its standard text and a detail for the person.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::scpi {

// The standard error codes this instrument reports.
enum class Code : int {
    None = 0,
    Syntax = -102,
    DataType = -104,
    ParameterNotAllowed = -108,
    MissingParameter = -109,
    UndefinedHeader = -113,
    NumericData = -120,
    InvalidSuffix = -131,
    SettingsConflict = -221,
    DataOutOfRange = -222,
    IllegalParameter = -224,
    DataStale = -230,
    Hardware = -240,
    QueueOverflow = -350,
    InputOverrun = -363,
};

// "Undefined header", ...: the text IEEE 488.2 and SCPI give the code.
[[nodiscard]] std::string_view codeText(Code code);

// Why a unit is refused: the code its error-queue entry carries, and the
// detail after it.
struct Refusal {
    Code code = Code::None;
    std::string detail; // what went wrong here, for the person; may be empty
};

template <class T> using Parsed = std::expected<T, Refusal>;

struct Header {
    bool common = false;            // "*IDN?": one mnemonic with its '*'
    bool query = false;             // ends with '?'
    bool absolute = false;          // starts with ':', so does not follow the previous unit's path
    std::vector<std::string> nodes; // as typed, in upper case
};

struct Unit {
    Header header;
    std::vector<std::string> parameters; // each as typed, blanks around it removed
};

// The units of one line, split on the ';' outside quoted strings. A quote left
// open is a syntax error for the whole line.
[[nodiscard]] Parsed<std::vector<std::string_view>> splitUnits(std::string_view line);

// One unit: its header and parameters. Blank units ("" between ';;' or an
// empty line) give a header with no nodes.
[[nodiscard]] Parsed<Unit> parseUnit(std::string_view unit);

// A header pattern as manuals write it: "[SOURce:]FREQuency[:CW]", "*IDN".
class Pattern {
public:
    explicit Pattern(std::string_view text);

    // True when the typed nodes (upper case) name this header.
    [[nodiscard]] bool matches(std::span<const std::string> nodes) const;

private:
    struct Node {
        std::string shortForm;
        std::string longForm;
        bool optional = false;
    };
    [[nodiscard]] bool matchFrom(std::size_t node, std::span<const std::string> typed) const;

    std::vector<Node> m_nodes;
};

// A frequency in the unit whose size in hertz is `unitHz` (1e6 for MHz).
// Wrong type -104, suffix not a frequency -131, zero, negative or endless -222.
[[nodiscard]] Parsed<double> frequencyIn(std::string_view text, double unitHz);

// The index of the choice the text names; choices are written as patterns
// ("POSitive", "ON", "1"). A quoted string or a number that is no choice -104
// when no choice is a number, otherwise -224.
[[nodiscard]] Parsed<std::size_t> choiceOf(std::string_view text,
                                           std::span<const std::string_view> choices);

// A string in double or single quotes, a doubled quote standing for one.
[[nodiscard]] Parsed<std::string> stringOf(std::string_view text);

// A decimal number rounded to a whole number in [low, high].
[[nodiscard]] Parsed<std::int64_t> wholeOf(std::string_view text, std::int64_t low,
                                           std::int64_t high);

// A value in hertz as plain decimal: no exponent, no unit, no trailing zeros,
// to the millihertz ("1000000000", "1000100000.5").
[[nodiscard]] std::string hertzText(double hz);

// A string as an SCPI string: in double quotes, a quote inside doubled.
[[nodiscard]] std::string quotedText(std::string_view text);

} // namespace lmx::scpi

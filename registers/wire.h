// SPDX-License-Identifier: MIT
#pragma once

// The module's wire format, written once for every face: the command letters
// and their register widths, building a command line and reading one back, the
// N word's fields, and the output that R and N give.
//
// A command line is one letter, a fixed-width upper-case hex text (none for U
// and W), then CR LF. The module reads N words as the chip does: N in the low
// 18 bits, the charge-pump flag in bit 18, anything above that ignored.
// Plain C++ with no I/O: the link, the tool, the stand-in module and the
// planner all call it.

#include "registers/registers.h"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

enum class Command : char { R = 'R', N = 'N', F = 'F', Update = 'U', Store = 'W' };

inline constexpr std::array<Command, 5> kCommands{Command::R, Command::N, Command::F,
                                                  Command::Update, Command::Store};

// Hex digits the command carries: 4 for R, 5 for N and F, none for U and W.
[[nodiscard]] constexpr int payloadWidth(Command command) {
    switch (command) {
    case Command::R:
        return kRTextWidth;
    case Command::N:
        return kNTextWidth;
    case Command::F:
        return kFTextWidth;
    case Command::Update:
    case Command::Store:
        return 0;
    }
    return 0;
}

[[nodiscard]] constexpr char letterOf(Command command) {
    return static_cast<char>(command);
}

// The command of an exact upper-case letter; nothing for any other byte.
[[nodiscard]] std::optional<Command> commandOf(char letter);

// Every line on the wire ends so, both ways.
inline constexpr std::string_view kLineEnd = "\r\n";

// The commands that load a register, in the order a whole setting sends them.
inline constexpr std::array<Command, 3> kRegisterCommands{Command::R, Command::N, Command::F};

// The place of a register command in kRegisterCommands; nothing for U and W.
[[nodiscard]] constexpr std::optional<std::size_t> registerIndex(Command command) {
    for (std::size_t i = 0; i < kRegisterCommands.size(); ++i) {
        if (kRegisterCommands[i] == command) {
            return i;
        }
    }
    return std::nullopt;
}

// One command as a face hands it to the port: the command and the register
// text it carries (fixed-width upper-case hex; empty for U and W). The line is
// built from it once, at the port.
struct CommandText {
    Command command = Command::Update;
    std::string text{};

    friend bool operator==(const CommandText&, const CommandText&) = default;
};

// The letter and the text as given, without the line end: "R0028", as the
// tools show a line.
[[nodiscard]] std::string lineWithoutEnd(Command command, std::string_view text = {});
[[nodiscard]] std::string lineWithoutEnd(const CommandText& command);

// The same with the line end: "R0028\r\n", the bytes the module takes.
[[nodiscard]] std::string commandLine(Command command, std::string_view text = {});
[[nodiscard]] std::string commandLine(const CommandText& command);

// A line as handed over or received, without the CR and LF that end it.
[[nodiscard]] std::string_view withoutLineEnd(std::string_view line);

struct CommandWord {
    Command command = Command::Update;
    std::uint32_t value = 0; // the register text's value; 0 for U and W
};

// One line as it arrives, up to but without its LF: letter, fixed-width
// upper-case hex text, CR. The error says what is wrong in a few words, short
// enough for a reply box ("R needs 4 hex digits, got 3").
[[nodiscard]] std::expected<CommandWord, std::string> parseCommandLine(std::string_view line);

// The bits of the N word beside N itself. The chip's N counter takes 18 bits.
inline constexpr std::uint32_t kNBits = 0x3FFFF;

struct NWord {
    std::int32_t n = 0;      // bits 0 to 17
    bool chargePump = false; // bit 18
    std::uint32_t above = 0; // bits 19 and up, which the chip never sees
};

[[nodiscard]] NWord decodeNWord(std::uint32_t word);

// Fref * N / R in MHz, nothing when R is 0. The fraction N / R is taken in
// lowest terms first, so that settings with the same ratio give the very same
// double, and the product overflows only when the output itself does.
[[nodiscard]] std::optional<double> realOutputOf(double frefMHz, std::int64_t r, std::int64_t n);

// The value a register text carries (hex digits, either case); nothing for an
// empty text or one that is not hex.
[[nodiscard]] std::optional<std::uint32_t> registerTextValue(std::string_view text);

// The output that register texts as sent give: the R text's value, and N
// decoded from the N word's text as the chip decodes it. Nothing when a text is
// not hex or R is 0.
[[nodiscard]] std::optional<double> sentOutputMHz(double frefMHz, std::string_view rText,
                                                  std::string_view nText);

// The line settings: 9600 baud, 8 data bits, no parity, one stop bit.
inline constexpr int kBaud = 9600;
inline constexpr int kBitsPerCharacter = 10; // start + 8 data + stop

// How long `bytes` characters take on the wire.
[[nodiscard]] constexpr double lineSeconds(std::size_t bytes, int baud = kBaud,
                                           int bitsPerCharacter = kBitsPerCharacter) {
    return static_cast<double>(bytes) * bitsPerCharacter / baud;
}

// The same in whole milliseconds, rounded up, as the link times its lines.
[[nodiscard]] constexpr std::int64_t lineMilliseconds(std::int64_t bytes) {
    return (bytes * kBitsPerCharacter * 1000 + kBaud - 1) / kBaud;
}

} // namespace lmx

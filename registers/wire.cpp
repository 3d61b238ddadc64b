// SPDX-License-Identifier: MIT
#include "registers/wire.h"

#include "registers/texts.h"

#include <charconv>
#include <numeric>

namespace lmx {

namespace {

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::uint32_t hexValue(char c) {
    return static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

} // namespace

std::optional<Command> commandOf(char letter) {
    for (const Command c : kCommands) {
        if (letterOf(c) == letter) {
            return c;
        }
    }
    return std::nullopt;
}

std::string lineWithoutEnd(Command command, std::string_view text) {
    std::string line(1, letterOf(command));
    line += text;
    return line;
}

std::string lineWithoutEnd(const CommandText& command) {
    return lineWithoutEnd(command.command, command.text);
}

std::string commandLine(Command command, std::string_view text) {
    std::string line = lineWithoutEnd(command, text);
    line += kLineEnd;
    return line;
}

std::string commandLine(const CommandText& command) {
    return commandLine(command.command, command.text);
}

std::string_view withoutLineEnd(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    return line;
}

std::expected<CommandWord, std::string> parseCommandLine(std::string_view line) {
    if (line.empty() || line.back() != '\r') {
        return std::unexpected(std::string("line must end in CR LF"));
    }
    const std::string_view body = line.substr(0, line.size() - 1);
    if (body.empty()) {
        return std::unexpected(std::string("empty line"));
    }
    const char letter = body.front();
    const std::string_view payload = body.substr(1);
    const std::optional<Command> command = commandOf(letter);
    if (!command) {
        if (letter >= 'a' && letter <= 'z' && commandOf(static_cast<char>(letter - 'a' + 'A'))) {
            return std::unexpected(std::string("lower-case command ") + letter);
        }
        return std::unexpected("unknown command " + escaped(std::string_view(&letter, 1)));
    }
    const int width = payloadWidth(*command);
    if (width == 0 && !payload.empty()) {
        return std::unexpected(std::string(1, letter) + " takes no value");
    }
    CommandWord word{.command = *command, .value = 0};
    for (const char c : payload) {
        if (!isUpperHex(c)) {
            return std::unexpected("bad hex digit " + escaped(std::string_view(&c, 1)) + " in " +
                                   letter + " (0-9, A-F)");
        }
        word.value = word.value * 16 + hexValue(c);
    }
    if (payload.size() != static_cast<std::size_t>(width)) {
        return std::unexpected(std::string(1, letter) + " needs " + intText(width) +
                               " hex digits, got " +
                               intText(static_cast<std::int64_t>(payload.size())));
    }
    return word;
}

NWord decodeNWord(std::uint32_t word) {
    return {.n = static_cast<std::int32_t>(word & kNBits),
            .chargePump = (word & static_cast<std::uint32_t>(kChargePumpFlag)) != 0,
            .above = word & ~(kNBits | static_cast<std::uint32_t>(kChargePumpFlag))};
}

std::optional<double> realOutputOf(double frefMHz, std::int64_t r, std::int64_t n) {
    if (r == 0) {
        return std::nullopt;
    }
    const std::int64_t g = std::gcd(n, r);
    return frefMHz * (static_cast<double>(n / g) / static_cast<double>(r / g));
}

std::optional<std::uint32_t> registerTextValue(std::string_view text) {
    std::uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> sentOutputMHz(double frefMHz, std::string_view rText,
                                    std::string_view nText) {
    const auto r = registerTextValue(rText);
    const auto n = registerTextValue(nText);
    if (!r || !n) {
        return std::nullopt;
    }
    return realOutputOf(frefMHz, *r, decodeNWord(*n).n);
}

} // namespace lmx

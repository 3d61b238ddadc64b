// SPDX-License-Identifier: MIT
#include "protocol.h"

#include "common/escaped.h"
#include "registers/texts.h"

#include <cmath>

namespace lmx::standin {

namespace {

using tools::escaped;

int payloadWidth(char letter) {
    switch (letter) {
    case 'R':
        return 4;
    case 'N':
    case 'F':
        return 5;
    case 'U':
    case 'W':
        return 0;
    default:
        return -1;
    }
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::uint32_t hexValue(char c) {
    return static_cast<std::uint32_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

} // namespace

std::vector<RawLine> LineSplitter::feed(std::string_view bytes) {
    std::vector<RawLine> lines;
    for (const char c : bytes) {
        if (c == '\n') {
            if (!m_discarding) {
                lines.push_back({std::move(m_pending), false});
            }
            m_pending.clear();
            m_discarding = false;
        } else if (!m_discarding) {
            m_pending.push_back(c);
            if (m_pending.size() > kMaxLine) {
                m_pending.resize(kMaxLine);
                lines.push_back({std::move(m_pending), true});
                m_pending.clear();
                m_discarding = true;
            }
        }
    }
    return lines;
}

std::expected<Command, std::string> parseLine(std::string_view line) {
    if (line.empty() || line.back() != '\r') {
        return std::unexpected(std::string("line must end in CR LF"));
    }
    const std::string_view body = line.substr(0, line.size() - 1);
    if (body.empty()) {
        return std::unexpected(std::string("empty line"));
    }

    const char letter = body.front();
    const std::string_view payload = body.substr(1);
    const int width = payloadWidth(letter);
    if (width < 0) {
        if (letter >= 'a' && letter <= 'z' &&
            payloadWidth(static_cast<char>(letter - 'a' + 'A')) >= 0) {
            return std::unexpected(std::string("lower-case command ") + letter);
        }
        return std::unexpected("unknown command " + escaped(body.substr(0, 1)));
    }
    if (width == 0 && !payload.empty()) {
        return std::unexpected(std::string(1, letter) + " takes no value");
    }
    if (payload.size() != static_cast<std::size_t>(width)) {
        return std::unexpected(std::string(1, letter) + " needs " + intText(width) +
                               " hex digits, got " +
                               intText(static_cast<std::int64_t>(payload.size())));
    }

    Command command{letter, 0};
    for (const char c : payload) {
        if (!isUpperHex(c)) {
            return std::unexpected("bad hex digit " + escaped(std::string_view(&c, 1)) + " in " +
                                   letter + " (0-9, A-F)");
        }
        command.value = command.value * 16 + hexValue(c);
    }
    return command;
}

Module::Module(std::optional<double> frefMHz, std::optional<Chip> chip)
    : m_frefMHz(frefMHz)
    , m_chip(chip) {}

std::optional<std::string> Module::chipSays() const {
    if (!m_chip || (!m_r && !m_n)) {
        return std::nullopt;
    }
    const ChipPart& part = *chipPart(*m_chip);
    // The part's N counter takes the 18 bits below the pump flag.
    const std::optional<std::int32_t> n =
        m_n ? std::optional(static_cast<std::int32_t>(*m_n & (kChargePumpFlag - 1))) : std::nullopt;
    std::string text = std::string(part.title) + ":";
    const double fout = m_frefMHz && m_r && n && *m_r != 0 ? *m_frefMHz / *m_r * *n : std::nan("");
    if (n) {
        const Counters c = splitN(*n, part.prescaler);
        text += " B = " + intText(c.b) + ", A = " + intText(c.a) + " on the " +
                intText(part.prescaler) + "/" + intText(part.prescaler + 1) + " prescaler;";
    }
    // Before N arrives, only the rules of R can be told; any N stands in.
    const ChipSetting setting{.r = m_r ? static_cast<std::int32_t>(*m_r) : kMinRCounter,
                              .n = n.value_or(highestN(part)),
                              .outputMHz = fout};
    std::string broken;
    for (const BrokenRule& rule : checkSetting(setting, *m_chip).broken) {
        const bool ofR = rule.rule == ChipRule::RText || rule.rule == ChipRule::RCounter;
        if ((ofR && m_r) || (!ofR && n && m_r)) {
            broken += " " + rule.text;
        }
    }
    if (!broken.empty()) {
        return text + " cannot follow:" + broken;
    }
    if (std::isfinite(fout)) {
        return text + " locks to " + shortMhzText(fout) + " MHz";
    }
    if (!n) {
        return std::nullopt;
    }
    text.pop_back();
    return text;
}

std::optional<double> Module::foutMHz() const {
    if (!m_frefMHz || !m_r || !m_n || *m_r == 0) {
        return std::nullopt;
    }
    return *m_frefMHz / *m_r * *m_n;
}

Outcome Module::handle(const RawLine& line) {
    if (line.tooLong) {
        return {"ERR line too long",
                {"rejected: over " + intText(LineSplitter::kMaxLine) +
                 " bytes without LF; dropped up to the next LF"}};
    }

    const auto parsed = parseLine(line.bytes);
    if (!parsed) {
        return {"ERR " + parsed.error(), {"rejected: " + parsed.error()}};
    }

    const Command command = *parsed;
    Outcome outcome;
    bool dividerChanged = false;
    switch (command.letter) {
    case 'R':
        m_r = command.value;
        dividerChanged = true;
        outcome.reply = "OK R " + intText(command.value);
        outcome.log.push_back("R = " + intText(command.value));
        if (command.value == 0) {
            outcome.log.push_back("R = 0 divides by zero: no output frequency");
        }
        break;
    case 'N': {
        const bool pump = (command.value & kChargePumpFlag) != 0;
        const std::uint32_t n = command.value & ~kChargePumpFlag;
        m_n = n;
        dividerChanged = true;
        outcome.reply = "OK N " + intText(n) + (pump ? " pump on" : " pump off");
        std::string text = "N word = " + intText(command.value) + ": N = " + intText(n);
        // The panel ORs the flag into the N value, so an N that has bit 18
        // of its own cannot be told apart from a smaller N with the pump on.
        text += pump ? ", charge pump on (bit 18 set; N = " + intText(command.value) +
                           " with the pump off would look the same)"
                     : ", charge pump off";
        outcome.log.push_back(std::move(text));
        break;
    }
    case 'F':
        outcome.reply = "OK F " + intText(command.value);
        outcome.log.push_back("F = " + intText(command.value));
        break;
    case 'U':
        outcome.reply = "OK U";
        outcome.log.push_back("update");
        if (const auto fout = foutMHz()) {
            outcome.reply += " Fout " + shortMhzText(*fout) + " MHz";
        }
        break;
    case 'W':
        outcome.reply = "OK W";
        outcome.log.push_back("store to EEPROM (the stand-in keeps nothing)");
        break;
    }
    if (dividerChanged) {
        if (const auto fout = foutMHz()) {
            outcome.log.push_back("Fout = " + shortMhzText(*m_frefMHz) + " / " + intText(*m_r) +
                                  " * " + intText(*m_n) + " = " + shortMhzText(*fout) + " MHz");
        }
        if (const auto says = chipSays()) {
            outcome.log.push_back(*says);
        }
    }
    return outcome;
}

} // namespace lmx::standin

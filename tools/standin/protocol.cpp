// SPDX-License-Identifier: MIT
#include "protocol.h"

#include "registers/texts.h"
#include "registers/wire.h"

#include <cmath>

namespace lmx::standin {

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

Module::Module(std::optional<double> frefMHz, std::optional<Chip> chip)
    : m_frefMHz(frefMHz)
    , m_chip(chip) {}

std::optional<std::string> Module::chipSays() const {
    if (!m_chip || (!m_r && !m_n)) {
        return std::nullopt;
    }
    const ChipPart& part = *chipPart(*m_chip);
    const std::optional<std::int32_t> n = m_n;
    std::string text = std::string(part.title) + ":";
    const double fout = foutMHz().value_or(std::nan(""));
    if (n) {
        const Counters c = splitN(*n, part.prescaler);
        text += " B = " + intText(c.b) + ", A = " + intText(c.a) + " on the " +
                intText(part.prescaler) + "/" + intText(part.prescaler + 1) + " prescaler;";
    }
    const std::string broken = brokenRules();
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

std::string Module::brokenRules() const {
    if (!m_chip || (!m_r && !m_n)) {
        return {};
    }
    const ChipPart& part = *chipPart(*m_chip);
    // Before N arrives, only the rules of R can be told; any N stands in.
    const ChipSetting setting{.r = m_r ? static_cast<std::int32_t>(*m_r) : kMinRCounter,
                              .n = m_n.value_or(highestN(part)),
                              .outputMHz = foutMHz().value_or(std::nan(""))};
    std::string broken;
    for (const BrokenRule& rule : checkSetting(setting, *m_chip).broken) {
        const bool ofR = rule.rule == ChipRule::RText || rule.rule == ChipRule::RCounter;
        if ((ofR && m_r) || (!ofR && m_n && m_r)) {
            broken += " " + rule.text;
        }
    }
    return broken;
}

std::optional<double> Module::lockedMHz() const {
    if (!brokenRules().empty()) {
        return std::nullopt;
    }
    return foutMHz();
}

std::optional<double> Module::foutMHz() const {
    if (!m_frefMHz || !m_r || !m_n) {
        return std::nullopt;
    }
    return realOutputOf(*m_frefMHz, *m_r, *m_n);
}

LineReply Module::handle(const RawLine& line) {
    if (line.tooLong) {
        return {"ERR line too long",
                {"rejected: over " + intText(LineSplitter::kMaxLine) +
                 " bytes without LF; dropped up to the next LF"}};
    }

    const auto parsed = parseCommandLine(line.bytes);
    if (!parsed) {
        return {"ERR " + parsed.error(), {"rejected: " + parsed.error()}};
    }

    const std::uint32_t value = parsed->value;
    LineReply handled;
    bool dividerChanged = false;
    switch (parsed->command) {
    case Command::R:
        m_r = value;
        dividerChanged = true;
        handled.reply = "OK R " + intText(value);
        handled.log.push_back("R = " + intText(value));
        if (value == 0) {
            handled.log.push_back("R = 0 divides by zero: no output frequency");
        }
        break;
    case Command::N: {
        // Decoded once, as the chip decodes it: the reply, this log and the
        // part's word below all speak of the same N.
        const NWord word = decodeNWord(value);
        m_n = word.n;
        dividerChanged = true;
        handled.reply = "OK N " + intText(word.n) + (word.chargePump ? " pump on" : " pump off");
        std::string text = "N word = " + intText(value) + ": N = " + intText(word.n);
        // The panel ORs the flag into the N value, so an N that has bit 18
        // of its own cannot be told apart from a smaller N with the pump on.
        text += word.chargePump
                    ? ", charge pump on (bit 18 set; N = " + intText(value - word.above) +
                          " with the pump off would look the same)"
                    : ", charge pump off";
        if (word.above != 0) {
            text += "; bits 19 and up (" + intText(word.above) +
                    ") reach no counter of the chip and are ignored";
        }
        handled.log.push_back(std::move(text));
        break;
    }
    case Command::F:
        handled.reply = "OK F " + intText(value);
        handled.log.push_back("F = " + intText(value));
        break;
    case Command::Update:
        handled.reply = "OK U";
        handled.log.push_back("update");
        if (const auto fout = foutMHz()) {
            handled.reply += " Fout " + shortMhzText(*fout) + " MHz";
        }
        break;
    case Command::Store:
        handled.reply = "OK W";
        handled.log.push_back("store to EEPROM (the stand-in keeps nothing)");
        break;
    }
    if (dividerChanged) {
        if (const auto fout = foutMHz()) {
            handled.log.push_back("Fout = " + shortMhzText(*m_frefMHz) + " / " + intText(*m_r) +
                                  " * " + intText(*m_n) + " = " + shortMhzText(*fout) + " MHz");
        }
        if (const auto says = chipSays()) {
            handled.log.push_back(*says);
        }
    }
    return handled;
}

} // namespace lmx::standin

// SPDX-License-Identifier: MIT
#include "registers/chip.h"

#include "registers/texts.h"

#include <cmath>
#include <limits>

namespace lmx {

namespace {

std::size_t indexOf(Chip chip) {
    return static_cast<std::size_t>(chip);
}

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// What the setting tells of its frequencies, for the ways out: the output,
// and the reference, output · R / N. NaN when not known.
struct Frequencies {
    double outputMHz = std::numeric_limits<double>::quiet_NaN();
    double referenceMHz = std::numeric_limits<double>::quiet_NaN();
};

Frequencies frequenciesOf(const ChipSetting& s) {
    Frequencies f;
    if (!(std::isfinite(s.outputMHz) && s.outputMHz > 0)) {
        return f;
    }
    f.outputMHz = s.outputMHz;
    if (s.n > 0 && s.r > 0) {
        f.referenceMHz = s.outputMHz * (static_cast<double>(s.r) / s.n);
    }
    return f;
}

// "use a comparison frequency of 1008.064 kHz or less": the bound cut to the
// hertz on the side that keeps it true; the bare direction when the bound is
// not known or rounds to nothing.
std::string comparisonAdvice(double boundKHz, bool atMost) {
    const double hz = atMost ? std::floor(boundKHz * 1000.0) : std::ceil(boundKHz * 1000.0);
    if (!(std::isfinite(hz) && hz > 0)) {
        return atMost ? "use a lower comparison frequency." : "use a higher comparison frequency.";
    }
    // shortMhzText drops trailing zeros; kHz to the hertz is MHz to the millihertz.
    return "use a comparison frequency of " + shortMhzText(hz / 1000.0) + " kHz or " +
           (atMost ? "less." : "more.");
}

std::string prescalerText(std::int32_t prescaler) {
    std::string parts;
    for (const ChipPart& part : kChipParts) {
        if (part.prescaler == prescaler) {
            parts += parts.empty() ? "" : ", ";
            parts += part.title;
        }
    }
    return "the " + intText(prescaler) + "/" + intText(prescaler + 1) + " prescaler (" + parts +
           ")";
}

void add(std::vector<BrokenRule>& broken, ChipRule rule, std::string text) {
    for (const BrokenRule& seen : broken) {
        if (seen.text == text) {
            return;
        }
    }
    broken.push_back({rule, std::move(text)});
}

// The rules every part shares: the register texts and the R counter.
void checkShared(const ChipSetting& s, const Frequencies& f, std::vector<BrokenRule>& broken) {
    // Texts only for broken rules: the planner checks every row it shows.
    const auto r = [&s] { return "R = " + intText(s.r); };
    if (s.r < 0) {
        add(broken, ChipRule::RText,
            r() + " is negative, and its 4-digit text would be cut; the reference and comparison "
                  "frequencies must be above 0.");
    } else if (s.r == 0) {
        add(broken, ChipRule::RCounter,
            r() + " is no divider: R rounds to 0 when the comparison frequency is more than twice "
                  "the reference; use a lower comparison frequency.");
    } else if (s.r < kMinRCounter) {
        add(broken, ChipRule::RCounter,
            r() + " is below the R counter's least of " + intText(kMinRCounter) + "; " +
                comparisonAdvice(f.referenceMHz * 1000.0 / kMinRCounter, true));
    } else if (s.r > kMaxR) {
        add(broken, ChipRule::RText,
            r() + " does not fit the 4-digit R text (at most " + intText(kMaxR) +
                "), and the R counter takes at most " + intText(kMaxRCounter) + "; " +
                comparisonAdvice(f.referenceMHz * 1000.0 / kMaxRCounter, false));
    } else if (s.r > kMaxRCounter) {
        add(broken, ChipRule::RCounter,
            r() + " is above the 14-bit R counter's " + intText(kMaxRCounter) +
                ", and the R word's higher bits are test bits that it would switch on; " +
                comparisonAdvice(f.referenceMHz * 1000.0 / kMaxRCounter, false));
    }

    const auto n = [&s] { return "N = " + intText(s.n); };
    if (s.n < 0) {
        add(broken, ChipRule::NText,
            n() + " is negative, and its 5-digit text would be cut; the output and comparison "
                  "frequencies must be above 0.");
    } else if (s.n == 0) {
        add(broken, ChipRule::BCounter,
            n() + " is no divider: N rounds to 0 when the output is below half the comparison "
                  "frequency; use a lower comparison frequency.");
    } else if (s.n > kMaxN) {
        add(broken, ChipRule::NText,
            n() + " reaches the charge-pump bit of the N word, which holds N up to " +
                intText(kMaxN) + "; " + comparisonAdvice(f.outputMHz * 1000.0 / kMaxN, false));
    }
}

// The rules of one part: its N counters and its highest input.
void checkPart(const ChipSetting& s, const Frequencies& f, const ChipPart& part,
               std::vector<BrokenRule>& broken) {
    // N of 0, negative or beyond the N word is refused once, by checkShared.
    if (s.n > 0 && s.n <= kMaxN) {
        const Counters c = splitN(s.n, part.prescaler);
        const auto gives = [&] { return "N = " + intText(s.n) + " gives B = " + intText(c.b); };
        const auto on = [&] { return " on " + prescalerText(part.prescaler); };
        // Every N from gaplessFromN on splits into legal counters.
        const auto lower = [&] {
            return comparisonAdvice(f.outputMHz * 1000.0 / gaplessFromN(part), true);
        };
        if (c.b < kMinB) {
            add(broken, ChipRule::BCounter,
                gives() + on() + ", below the B counter's least of " + intText(kMinB) + "; " +
                    lower());
        } else if (c.b > kMaxB) {
            add(broken, ChipRule::BCounter,
                gives() + on() + ", above the 13-bit B counter's " + intText(kMaxB) + " (N up to " +
                    intText(highestN(part)) + "); " +
                    comparisonAdvice(f.outputMHz * 1000.0 / highestN(part), false));
        }
        if (c.a > c.b) {
            add(broken, ChipRule::ACounter,
                gives() + " < A = " + intText(c.a) + on() + ", where A must not exceed B; " +
                    lower());
        }
    }
    if (std::isfinite(s.outputMHz) && s.outputMHz > part.maxOutputMHz) {
        std::string reaching;
        for (const ChipPart& other : kChipParts) {
            if (other.maxOutputMHz >= s.outputMHz) {
                reaching += reaching.empty() ? "" : ", ";
                reaching += other.title;
            }
        }
        add(broken, ChipRule::Output,
            shortMhzText(s.outputMHz) + " MHz is above the " + std::string(part.title) +
                "'s highest input of " + shortMhzText(part.maxOutputMHz) + " MHz; " +
                (reaching.empty()
                     ? std::string("no LMX23x6 reaches it: lower the output.")
                     : "lower the output, or use a part that reaches it (" + reaching + ")."));
    }
}

std::optional<std::int32_t> inRange(std::int64_t n, const ChipPart& part) {
    if (n < lowestN(part) || n > highestN(part)) {
        return std::nullopt;
    }
    return static_cast<std::int32_t>(n);
}

} // namespace

std::string_view chipName(Chip chip) {
    return kChipTable.at(indexOf(chip)).name;
}

std::string_view chipTitle(Chip chip) {
    return kChipTable.at(indexOf(chip)).title;
}

std::optional<Chip> chipByName(std::string_view name) {
    for (const Chip chip : kChips) {
        if (sameIgnoringCase(name, chipName(chip)) || sameIgnoringCase(name, chipTitle(chip))) {
            return chip;
        }
    }
    return std::nullopt;
}

std::string chipNames(std::string_view separator) {
    std::string text;
    for (const Chip chip : kChips) {
        if (!text.empty()) {
            text += separator;
        }
        text += chipName(chip);
    }
    return text;
}

const ChipPart* chipPart(Chip chip) {
    return chip == Chip::Any ? nullptr : &kChipTable.at(indexOf(chip));
}

std::optional<std::int32_t> acceptedNAtOrBelow(std::int64_t n, const ChipPart& part) {
    n = std::min<std::int64_t>(n, highestN(part));
    if (n < lowestN(part)) {
        return std::nullopt;
    }
    const auto c = splitN(static_cast<std::int32_t>(n), part.prescaler);
    // A above B: the highest in the same B is A = B.
    return inRange(c.a <= c.b ? n : std::int64_t{c.b} * part.prescaler + c.b, part);
}

std::optional<std::int32_t> acceptedNAtOrAbove(std::int64_t n, const ChipPart& part) {
    n = std::max<std::int64_t>(n, lowestN(part));
    if (n > highestN(part)) {
        return std::nullopt;
    }
    const auto c = splitN(static_cast<std::int32_t>(n), part.prescaler);
    // A above B: the next B starts with A = 0.
    return inRange(c.a <= c.b ? n : (std::int64_t{c.b} + 1) * part.prescaler, part);
}

std::string ChipCheck::reasons() const {
    std::string text;
    for (const BrokenRule& rule : broken) {
        if (!text.empty()) {
            text += ' ';
        }
        text += rule.text;
    }
    return text;
}

ChipCheck checkSetting(const ChipSetting& setting, Chip chip) {
    ChipCheck check;
    const Frequencies f = frequenciesOf(setting);
    checkShared(setting, f, check.broken);
    if (const ChipPart* part = chipPart(chip)) {
        if (setting.n >= 0) {
            check.counters = splitN(setting.n, part->prescaler);
        }
        checkPart(setting, f, *part, check.broken);
        return check;
    }
    // Any: refused only when every part refuses, and then for every part's reasons.
    std::vector<BrokenRule> parts;
    bool somePartAccepts = false;
    for (const ChipPart& part : kChipParts) {
        std::vector<BrokenRule> own;
        checkPart(setting, f, part, own);
        somePartAccepts = somePartAccepts || own.empty();
        for (BrokenRule& rule : own) {
            add(parts, rule.rule, std::move(rule.text));
        }
    }
    // An output above every part is one reason, not one per part.
    const ChipPart& top = *std::max_element(
        kChipParts.begin(), kChipParts.end(),
        [](const ChipPart& a, const ChipPart& b) { return a.maxOutputMHz < b.maxOutputMHz; });
    if (std::isfinite(setting.outputMHz) && setting.outputMHz > top.maxOutputMHz) {
        std::erase_if(parts, [](const BrokenRule& rule) { return rule.rule == ChipRule::Output; });
        parts.push_back(
            {ChipRule::Output, shortMhzText(setting.outputMHz) + " MHz is above every LMX23x6's " +
                                   "highest input (the " + std::string(top.title) + "'s " +
                                   shortMhzText(top.maxOutputMHz) + " MHz); lower the output."});
    }
    // When a part accepts what is its own, the shared rules alone are the way out.
    if (!somePartAccepts) {
        for (BrokenRule& rule : parts) {
            add(check.broken, rule.rule, std::move(rule.text));
        }
    }
    return check;
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// What the LMX23x6 chip behind the module can execute, beside what the
// register texts can hold.
//
// The module loads R into the chip's 14-bit R counter and N into its N
// counter, which divides by N = P·B + A through a P/(P+1) dual-modulus
// prescaler: B = N div P is a 13-bit counter of at least 3, and A = N mod P a
// 5-bit swallow counter that must not exceed B. So small N have gaps, and a
// part's prescaler sets its lowest and highest N. The parts differ in P and in
// their highest RF input, which is the output the loop runs at.
//
// checkSetting() takes a setting (R, N, the output it gives) and a chip choice
// and returns every rule the setting breaks, each as a text that names the
// rule, the numbers and a way out. The register-text limits (4 hex digits of
// R, N below the charge-pump bit) are among the rules, so one call answers
// "can this be sent and executed". Under Chip::Any a setting is refused only
// when no single part accepts it with all of its rules.

#include "registers/registers.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lmx {

// The chip choice. Any is the default: the module may carry any part.
enum class Chip { Any, Lmx2306, Lmx2316, Lmx2326 };

// One row per choice, in the enum's order and the order offered, the default
// first. Every face (command lines, SCPI, settings files, the panel) reads its
// names from here, so a new part is one enumerator and one row.
struct ChipPart {
    Chip chip;
    std::string_view name;  // "lmx2306": for command lines and settings files
    std::string_view title; // "LMX2306": for people
    std::int32_t prescaler; // P of the P/(P+1) prescaler; 0 for Any
    double maxOutputMHz;    // highest RF input; 0 for Any
};

inline constexpr std::array<ChipPart, 4> kChipTable{{
    {.chip = Chip::Any, .name = "any", .title = "Any LMX23x6", .prescaler = 0, .maxOutputMHz = 0},
    {.chip = Chip::Lmx2306,
     .name = "lmx2306",
     .title = "LMX2306",
     .prescaler = 8,
     .maxOutputMHz = 550},
    {.chip = Chip::Lmx2316,
     .name = "lmx2316",
     .title = "LMX2316",
     .prescaler = 32,
     .maxOutputMHz = 1200},
    {.chip = Chip::Lmx2326,
     .name = "lmx2326",
     .title = "LMX2326",
     .prescaler = 32,
     .maxOutputMHz = 2800},
}};

namespace chipdetail {
consteval bool inEnumOrder() {
    for (std::size_t i = 0; i < kChipTable.size(); ++i) {
        if (static_cast<std::size_t>(kChipTable[i].chip) != i) {
            return false;
        }
    }
    return kChipTable.front().chip == Chip::Any;
}
static_assert(inEnumOrder(), "kChipTable holds one row per Chip, in the enum's order, Any first");

consteval auto choices() {
    std::array<Chip, kChipTable.size()> out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = kChipTable[i].chip;
    }
    return out;
}
} // namespace chipdetail

// The named parts: every row but Any.
inline constexpr std::span<const ChipPart> kChipParts = std::span(kChipTable).subspan(1);

// Every choice in the order offered, the default first.
inline constexpr std::array<Chip, kChipTable.size()> kChips = chipdetail::choices();
inline constexpr Chip kDefaultChip = Chip::Any;

// "any", "lmx2306", …: the names a command line takes.
[[nodiscard]] std::string_view chipName(Chip chip);
// "Any LMX23x6", "LMX2306", …: the names people read.
[[nodiscard]] std::string_view chipTitle(Chip chip);
// The choice by its name or title, in any case ("lmx2326", "LMX2326", "any");
// nothing for other texts.
[[nodiscard]] std::optional<Chip> chipByName(std::string_view name);
// Every chipName() joined by the separator, e.g. "any|lmx2306|lmx2316|lmx2326".
[[nodiscard]] std::string chipNames(std::string_view separator);
// The part of a named chip; nullptr for Any.
[[nodiscard]] const ChipPart* chipPart(Chip chip);

inline constexpr std::int32_t kMinRCounter = 3;
inline constexpr std::int32_t kMaxRCounter = (1 << 14) - 1;
inline constexpr std::int32_t kMinB = 3;
inline constexpr std::int32_t kMaxB = (1 << 13) - 1;
inline constexpr std::int32_t kMaxA = (1 << 5) - 1;

struct Counters {
    std::int32_t b = 0;
    std::int32_t a = 0;
};

// B = N div P and A = N mod P, rounded towards minus infinity so that
// P·B + A == N and 0 <= A < P for every N. prescaler must be above 0.
[[nodiscard]] constexpr Counters splitN(std::int32_t n, std::int32_t prescaler) {
    std::int32_t b = n / prescaler;
    std::int32_t a = n % prescaler;
    if (a < 0) {
        --b;
        a += prescaler;
    }
    return {.b = b, .a = a};
}

// The lowest N the part takes (B = 3, A = 0), the lowest from which every N
// is taken (B = P - 1 covers every A), and the highest (B and A at their top).
[[nodiscard]] constexpr std::int32_t lowestN(const ChipPart& part) {
    return kMinB * part.prescaler;
}
[[nodiscard]] constexpr std::int32_t gaplessFromN(const ChipPart& part) {
    return (part.prescaler - 1) * part.prescaler;
}
[[nodiscard]] constexpr std::int32_t highestN(const ChipPart& part) {
    return kMaxB * part.prescaler + std::min(part.prescaler - 1, kMaxA);
}

// True when the part's counters can divide by n.
[[nodiscard]] constexpr bool nAccepted(std::int32_t n, const ChipPart& part) {
    if (n < lowestN(part) || n > highestN(part)) {
        return false;
    }
    const Counters c = splitN(n, part.prescaler);
    return c.a <= c.b;
}

// The highest N at or below n, and the lowest at or above n, that the part
// takes; nothing when there is none.
[[nodiscard]] std::optional<std::int32_t> acceptedNAtOrBelow(std::int64_t n, const ChipPart& part);
[[nodiscard]] std::optional<std::int32_t> acceptedNAtOrAbove(std::int64_t n, const ChipPart& part);

struct ChipSetting {
    std::int32_t r = 0;
    std::int32_t n = 0;
    // The output the loop runs at, Fref·N/R. NaN (or an infinity) when it is
    // not known: the output rule is then not checked and the ways out name no
    // frequency.
    double outputMHz = 0;
};

// Which rule a broken rule is, for callers that treat them apart (a cut text
// changes the bytes sent; the others are sent as they are).
enum class ChipRule {
    RText,    // R does not fit its 4-digit text: R < 0 or R > kMaxR
    RCounter, // R outside the R counter's kMinRCounter..kMaxRCounter (0: no divider)
    NText,    // N does not fit below the charge-pump bit: N < 0 or N > kMaxN
    BCounter, // B outside kMinB..kMaxB on the part's prescaler (N = 0: no divider)
    ACounter, // A above B on the part's prescaler
    Output,   // the output above the part's highest input
};

struct BrokenRule {
    ChipRule rule;
    std::string text; // for the operator: the rule, the numbers and a way out
};

struct ChipCheck {
    // For a named chip and N >= 0: how its counters split N. Nothing under Any.
    std::optional<Counters> counters;
    // Every rule broken; under Any those of every part, once each. Empty when
    // the chip accepts the setting.
    std::vector<BrokenRule> broken;

    [[nodiscard]] bool accepted() const { return broken.empty(); }
    // The texts of every broken rule joined by spaces; empty when accepted.
    [[nodiscard]] std::string reasons() const;
};

[[nodiscard]] ChipCheck checkSetting(const ChipSetting& setting, Chip chip = kDefaultChip);

} // namespace lmx

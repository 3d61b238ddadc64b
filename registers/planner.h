// SPDX-License-Identifier: MIT
#pragma once

// Frequency plan: what each comparison frequency really gives.
//
// The panel rounds both dividers. Its warning covers only the rounding of N;
// the rounding of R shifts the real comparison frequency to Fref / R and the
// output to Fref * N / R, which can be megahertz away from the request with no
// warning at all. The planner works R and N out exactly as the panel does
// (rRegister, nDivision), then the real comparison frequency, the real output
// and its error, and whether the setting can be sent and executed: the
// register texts must hold R and N, and the chip must accept them with its
// output (checkSetting, under the chip chosen; any part of the family by
// default). Rows come back ranked so that the best comparison frequency is
// first.
//
// Inputs the arithmetic cannot carry (a reference or output that is not above
// 0, or not finite) give an Error for the whole plan. A comparison frequency
// that cannot be carried (0 kHz, a divider beyond 32 bits) gives an unusable
// row with the reason, so the other rows still show.

#include "registers/chip.h"
#include "registers/registers.h"
#include "registers/texts.h" // the plan's numbers as texts

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lmx {

// The panel's comparison-frequency list, in its order, as the texts it shows.
inline constexpr std::array<std::string_view, 10> kComparisonListKHz{
    "12.5", "25", "50", "100", "200", "250", "333.33333333", "500", "1000", "2000"};

// The comparison frequency the panel starts with, and the plan's when none is
// given.
inline constexpr std::string_view kDefaultComparisonKHz = kComparisonListKHz[5];

// kComparisonListKHz read with leadingNumber(), in the same order.
[[nodiscard]] std::array<double, kComparisonListKHz.size()> comparisonListValuesKHz();

struct PlanRow {
    double fcompKHz = 0;              // the comparison frequency asked for
    std::int32_t r = 0;               // as the panel computes it (0 when it cannot)
    std::int32_t n = 0;               // as the panel computes it (0 when it cannot)
    double realComparisonKHz = 0;     // Fref / R; NaN when R cannot be worked out or is 0
    double realOutputMHz = 0;         // Fref * N / R; NaN likewise
    double errorHz = 0;               // real output minus requested output; NaN likewise
    double ppm = 0;                   // errorHz relative to the requested output; NaN likewise
    std::optional<Counters> counters; // B and A for a named chip; none under Any
    bool usable = false;              // the texts hold R and N, and the chip accepts the row
    std::string reason; // every rule the row breaks, for the operator; empty when usable
};

// The nearest outputs that a comparison frequency reaches exactly and the
// chip accepts: k * Fref / R for the whole k that the chip's counters take,
// with the output within its highest input (under Any, within some part's).
// None when the chip cannot take R or no such k lies on that side of the
// request.
struct NearestOutputs {
    std::optional<double> belowMHz;     // at or below the request
    std::optional<double> aboveMHz;     // above the request
    std::optional<std::int32_t> belowN; // their k
    std::optional<std::int32_t> aboveN;
};

struct Plan {
    std::vector<PlanRow> rows; // ranked, best first
    NearestOutputs nearest;    // for the chosen comparison frequency
};

// One row per distinct comparison frequency of fcompsKHz, plus chosenFcompKHz
// when it is not among them. Ranking: usable rows first, then the smallest
// |errorHz|, then the highest comparison frequency (smaller N: lower in-band
// phase noise, faster lock), then the order given. NaN errors and NaN
// comparison frequencies rank last within their group.
[[nodiscard]] Result<Plan> plan(double frefMHz, double foutMHz, std::span<const double> fcompsKHz,
                                double chosenFcompKHz, Chip chip = kDefaultChip);

// One row, as plan() would give it for fcompKHz.
[[nodiscard]] Result<PlanRow> planRow(double frefMHz, double foutMHz, double fcompKHz,
                                      Chip chip = kDefaultChip);

// True when row a ranks before row b (the order plan() sorts by, without the
// final tie-break on the order given).
[[nodiscard]] bool ranksBefore(const PlanRow& a, const PlanRow& b);

// The real output of one setting, Fref * N / R, as the panel's entries give it.
// An Error when the plan could not be made or R is not a divider (0, or beyond
// 32 bits); a value even when R or N do not fit their registers.
[[nodiscard]] Result<double> realOutputMHz(double frefMHz, double foutMHz, double fcompKHz);

} // namespace lmx

// SPDX-License-Identifier: MIT
#include "registers/planner.h"

#include "registers/wire.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace lmx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

Result<void> checkEntries(double frefMHz, double foutMHz) {
    if (!(std::isfinite(frefMHz) && frefMHz > 0.0)) {
        return std::unexpected(Error{"The reference frequency (Reference MHz) must be a number "
                                     "above 0 MHz to plan the comparison frequency."});
    }
    if (!(std::isfinite(foutMHz) && foutMHz > 0.0)) {
        return std::unexpected(Error{"The output frequency (Fout MHz) must be a number above "
                                     "0 MHz to plan the comparison frequency."});
    }
    return {};
}

// Fref * k / R for R above 0.
double outputFor(double frefMHz, std::int64_t k, std::int64_t r) {
    return *realOutputOf(frefMHz, r, k);
}

// Orders NaN after every number.
int compareAscending(double a, double b) {
    const bool aNaN = std::isnan(a);
    const bool bNaN = std::isnan(b);
    if (aNaN || bNaN) {
        return static_cast<int>(aNaN) - static_cast<int>(bNaN);
    }
    return a < b ? -1 : (b < a ? 1 : 0);
}

// The highest k in 0..top whose output Fref * k / R is at or below limitMHz,
// by bisection on the outputs themselves, which grow with k: k = 0 gives
// 0 MHz, at or below any limit above 0; an output too large for a double
// counts as above.
std::int64_t lastAtOrBelow(double frefMHz, std::int32_t r, double limitMHz, std::int64_t top) {
    std::int64_t below = 0;
    std::int64_t above = top + 1;
    while (above - below > 1) {
        const std::int64_t mid = below + (above - below) / 2;
        (outputFor(frefMHz, mid, r) <= limitMHz ? below : above) = mid;
    }
    return below;
}

// The nearest outputs either side of the request among the N that a part
// takes with its output within the part's highest input.
struct Candidates {
    std::optional<std::int32_t> below;
    std::optional<std::int32_t> above;
};

Candidates partCandidates(double frefMHz, std::int32_t r, std::int64_t lastBelowRequest,
                          const ChipPart& part) {
    const std::int64_t lastInRange = lastAtOrBelow(frefMHz, r, part.maxOutputMHz, highestN(part));
    Candidates c;
    c.below = acceptedNAtOrBelow(std::min(lastBelowRequest, lastInRange), part);
    c.above = acceptedNAtOrAbove(lastBelowRequest + 1, part);
    if (c.above && *c.above > lastInRange) {
        c.above.reset();
    }
    return c;
}

NearestOutputs nearestOutputs(double frefMHz, double foutMHz, std::int32_t r, Chip chip) {
    NearestOutputs nearest;
    // The R counter must take R, whatever the part.
    if (r < kMinRCounter || r > kMaxRCounter) {
        return nearest;
    }
    const std::int64_t lastBelowRequest = lastAtOrBelow(frefMHz, r, foutMHz, kMaxN);
    std::optional<std::int32_t> below;
    std::optional<std::int32_t> above;
    for (const ChipPart& part : kChipParts) {
        if (chip != Chip::Any && chipPart(chip) != &part) {
            continue;
        }
        const Candidates c = partCandidates(frefMHz, r, lastBelowRequest, part);
        if (c.below && (!below || *c.below > *below)) {
            below = c.below;
        }
        if (c.above && (!above || *c.above < *above)) {
            above = c.above;
        }
    }
    if (below) {
        nearest.belowN = below;
        nearest.belowMHz = outputFor(frefMHz, *below, r);
    }
    if (above) {
        nearest.aboveN = above;
        nearest.aboveMHz = outputFor(frefMHz, *above, r);
    }
    return nearest;
}

} // namespace

std::array<double, kComparisonListKHz.size()> comparisonListValuesKHz() {
    std::array<double, kComparisonListKHz.size()> values{};
    std::transform(kComparisonListKHz.begin(), kComparisonListKHz.end(), values.begin(),
                   [](std::string_view text) { return leadingNumber(text); });
    return values;
}

Result<PlanRow> planRow(double frefMHz, double foutMHz, double fcompKHz, Chip chip) {
    if (const auto ok = checkEntries(frefMHz, foutMHz); !ok) {
        return std::unexpected(ok.error());
    }
    PlanRow row;
    row.fcompKHz = fcompKHz;
    row.realComparisonKHz = kNaN;
    row.realOutputMHz = kNaN;
    row.errorHz = kNaN;
    row.ppm = kNaN;
    if (!(std::isfinite(fcompKHz) && fcompKHz > 0.0)) {
        row.reason = "The comparison frequency must be a number above 0 kHz; pick another one.";
        return row;
    }
    const auto r = rRegister(frefMHz, fcompKHz);
    if (!r) {
        row.reason = r.error().message;
        return row;
    }
    row.r = r->value;
    const auto n = nDivision(foutMHz, fcompKHz);
    if (!n) {
        row.reason = n.error().message;
        return row;
    }
    row.n = n->value;
    if (row.r > 0) {
        row.realComparisonKHz = frefMHz * 1000.0 / static_cast<double>(row.r);
        row.realOutputMHz = outputFor(frefMHz, row.n, row.r);
        const double diffMHz = row.realOutputMHz - foutMHz;
        // A difference within a few units in the last place of the request is
        // below what the entries themselves carry: call it exact, so that exact
        // settings tie and the higher comparison frequency wins.
        const double ulp =
            std::nextafter(foutMHz, std::numeric_limits<double>::infinity()) - foutMHz;
        row.errorHz = std::fabs(diffMHz) <= 4.0 * ulp ? 0.0 : diffMHz * 1e6;
        row.ppm = row.errorHz / foutMHz;
    }
    // The register texts and the chip in one check; R = 0 gives no output.
    const ChipCheck check =
        checkSetting({.r = row.r, .n = row.n, .outputMHz = row.realOutputMHz}, chip);
    row.counters = check.counters;
    row.reason = check.reasons();
    if (!std::isfinite(row.realOutputMHz) || !std::isfinite(row.errorHz)) {
        row.reason += row.reason.empty() ? "" : " ";
        row.reason += "The real output is too large to work out; check the units of the "
                      "frequencies (MHz, kHz).";
    }
    row.usable = row.reason.empty();
    return row;
}

bool ranksBefore(const PlanRow& a, const PlanRow& b) {
    if (a.usable != b.usable) {
        return a.usable;
    }
    if (const int c = compareAscending(std::fabs(a.errorHz), std::fabs(b.errorHz)); c != 0) {
        return c < 0;
    }
    // Highest first, NaN still last.
    const bool aNaN = std::isnan(a.fcompKHz);
    const bool bNaN = std::isnan(b.fcompKHz);
    if (aNaN != bNaN) {
        return bNaN;
    }
    return a.fcompKHz > b.fcompKHz;
}

Result<Plan> plan(double frefMHz, double foutMHz, std::span<const double> fcompsKHz,
                  double chosenFcompKHz, Chip chip) {
    if (const auto ok = checkEntries(frefMHz, foutMHz); !ok) {
        return std::unexpected(ok.error());
    }
    std::vector<double> fcomps;
    fcomps.reserve(fcompsKHz.size() + 1);
    const auto addDistinct = [&fcomps](double fcomp) {
        if (std::none_of(fcomps.begin(), fcomps.end(),
                         [fcomp](double seen) { return sameValue(seen, fcomp); })) {
            fcomps.push_back(fcomp);
        }
    };
    for (const double fcomp : fcompsKHz) {
        addDistinct(fcomp);
    }
    addDistinct(chosenFcompKHz);

    Plan result;
    result.rows.reserve(fcomps.size());
    for (const double fcomp : fcomps) {
        // The entries were checked above, so a row always comes back.
        result.rows.push_back(*planRow(frefMHz, foutMHz, fcomp, chip));
    }
    // Stable: rows that rank alike keep the order given, which makes the order
    // total.
    std::stable_sort(result.rows.begin(), result.rows.end(), ranksBefore);

    const auto chosen =
        std::find_if(result.rows.begin(), result.rows.end(),
                     [&](const PlanRow& row) { return sameValue(row.fcompKHz, chosenFcompKHz); });
    result.nearest = nearestOutputs(frefMHz, foutMHz, chosen->r, chip);
    return result;
}

Result<double> realOutputMHz(double frefMHz, double foutMHz, double fcompKHz) {
    const auto row = planRow(frefMHz, foutMHz, fcompKHz);
    if (!row) {
        return std::unexpected(row.error());
    }
    // Every row without a real output says why.
    if (std::isnan(row->realOutputMHz)) {
        return std::unexpected(Error{row->reason});
    }
    return row->realOutputMHz;
}

} // namespace lmx

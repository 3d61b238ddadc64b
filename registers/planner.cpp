// SPDX-License-Identifier: MIT
#include "registers/planner.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <numeric>

namespace lmx {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::string intText(std::int64_t value) {
    std::array<char, 24> buf{};
    const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value);
    return std::string(buf.data(), res.ptr);
}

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

// Fref * k / R with the fraction k / R in lowest terms, so that settings with
// the same ratio give the very same double; the ratio first, so that the
// product overflows only when the output itself does.
double outputFor(double frefMHz, std::int64_t k, std::int64_t r) {
    const std::int64_t g = std::gcd(k, r);
    return frefMHz * (static_cast<double>(k / g) / static_cast<double>(r / g));
}

bool rHolds(std::int32_t r) {
    return r >= 1 && r <= kMaxR;
}
bool nHolds(std::int32_t n) {
    return n >= 1 && n <= kMaxN;
}

std::string unusableReason(std::int32_t r, std::int32_t n) {
    std::string reason;
    const auto add = [&reason](const std::string& part) {
        if (!reason.empty()) {
            reason += ' ';
        }
        reason += part;
    };
    if (r <= 0) {
        add("R rounds to " + intText(r) +
            ": the comparison frequency is more than twice the reference; pick a lower one.");
    } else if (r > kMaxR) {
        add("R = " + intText(r) + " does not fit the 4-digit R register (1 to " + intText(kMaxR) +
            "); pick a higher comparison frequency.");
    }
    if (n <= 0) {
        add("N rounds to " + intText(n) +
            ": the output is below half the comparison frequency; pick a lower one.");
    } else if (n > kMaxN) {
        add("N = " + intText(n) + " reaches the charge-pump bit (N must be 1 to " + intText(kMaxN) +
            "); pick a higher comparison frequency.");
    }
    return reason;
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

NearestOutputs nearestOutputs(double frefMHz, double foutMHz, std::int32_t r) {
    NearestOutputs nearest;
    if (!rHolds(r)) {
        return nearest;
    }
    const auto out = [&](std::int64_t k) { return outputFor(frefMHz, k, r); };
    // Bisection on k, by the outputs themselves: k = 0 gives 0 MHz, at or
    // below any request; past kMaxN counts as above, and so does an output
    // too large for a double.
    std::int64_t below = 0;
    std::int64_t above = std::int64_t{kMaxN} + 1;
    while (above - below > 1) {
        const std::int64_t mid = below + (above - below) / 2;
        (out(mid) <= foutMHz ? below : above) = mid;
    }
    if (below >= 1) {
        nearest.belowMHz = out(below);
    }
    if (above <= kMaxN && std::isfinite(out(above))) {
        nearest.aboveMHz = out(above);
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

Result<PlanRow> planRow(double frefMHz, double foutMHz, double fcompKHz) {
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
    row.usable = rHolds(row.r) && nHolds(row.n);
    if (!row.usable) {
        row.reason = unusableReason(row.r, row.n);
    } else if (!std::isfinite(row.realOutputMHz) || !std::isfinite(row.errorHz)) {
        row.usable = false;
        row.reason = "The real output is too large to work out; check the units of the "
                     "frequencies (MHz, kHz).";
    }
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
                  double chosenFcompKHz) {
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
        result.rows.push_back(*planRow(frefMHz, foutMHz, fcomp));
    }
    // Stable: rows that rank alike keep the order given, which makes the order
    // total.
    std::stable_sort(result.rows.begin(), result.rows.end(), ranksBefore);

    const auto chosen =
        std::find_if(result.rows.begin(), result.rows.end(),
                     [&](const PlanRow& row) { return sameValue(row.fcompKHz, chosenFcompKHz); });
    result.nearest = nearestOutputs(frefMHz, foutMHz, chosen->r);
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

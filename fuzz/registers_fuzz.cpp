// SPDX-License-Identifier: MIT
// libFuzzer target that checks properties of the register arithmetic, not only
// that it does not crash.
//
// Every input is read three ways, so that plain-text seeds such as "250" and raw
// bit patterns both reach the calculations:
//  - as up to 8 texts separated by '\n', each read with leadingNumber();
//  - as up to 8 raw doubles (consecutive 8-byte chunks), which reach NaN,
//    infinities, -0 and subnormals that no text produces;
//  - as up to 16 raw 32-bit values (consecutive 4-byte chunks) for the register
//    texts, the N word, the warning text and the F value.
// Each number is rounded to 32 and 16 bits, and every ordered pair of them
// goes through rRegister() and nDivision() as (dividend, Fcomp). Each result
// is compared with the double expression worked out here with a rounding of
// its own. A broken property prints what differed and aborts, so that
// libFuzzer keeps the input.
//
// The planner gets the panel's list plus every number as comparison
// frequencies, for pairs of numbers as reference and output, under each chip
// choice in turn: its rows must agree with rRegister()/nDivision(), a usable
// row must fit the registers, be legal for its chip and give Fref * N / R, B
// and A must recombine to N, its ranking must be a strict total order, and its
// nearest outputs must be settings the chip takes with none skipped.
//
// The chip checker is compared with the tests' model of the parts' rules
// (tests/support/chipmodel.h), for raw words and the texts' numbers as R and N.
//
// The whole input is also read as a saved setup's text, and as the module's
// loop description: whatever the reader accepts must write back to a text
// that reads back to the same, and whatever it refuses must say why, naming
// the line.

#include "registers/loop.h"
#include "registers/planner.h"
#include "registers/registers.h"
#include "registers/setup.h"
#include "support/chipmodel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

using support::kModelNMax;
using support::kModelParts;
using support::kModelRTextMax;
using support::modelChipTakes;
using support::modelPart;
using support::ModelPart;

constexpr std::size_t kMaxFields = 8;
constexpr std::size_t kMaxRawDoubles = 8;
constexpr std::size_t kMaxRawWords = 16;
// Plans cost a row per comparison frequency; a few entries each way suffice.
constexpr std::size_t kMaxPlanEntries = 5;

std::string show(double v) {
    std::array<char, 80> buf{};
    std::snprintf(buf.data(), buf.size(), "%.17g (%a)", v, v);
    return buf.data();
}

std::string show(std::int64_t v) {
    return std::to_string(v);
}

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out += c;
        } else {
            std::array<char, 8> buf{};
            std::snprintf(buf.data(), buf.size(), "\\x%02X", static_cast<unsigned char>(c));
            out += buf.data();
        }
    }
    return out + "\"";
}

[[noreturn]] void fail(const char* property, const std::string& detail) {
    std::fprintf(stderr, "\nproperty broken: %s\n%s\n", property, detail.c_str());
    std::abort();
}

// Half to even by floor and fraction, so that the check shares no code with
// roundHalfEven() and its reliance on the rounding mode.
double referenceRound(double x) {
    if (!std::isfinite(x)) {
        return x;
    }
    const double lower = std::floor(x);
    const double fraction = x - lower; // exact: no bits are lost below the unit
    if (fraction > 0.5) {
        return lower + 1.0;
    }
    if (fraction < 0.5) {
        return lower;
    }
    return std::fmod(lower, 2.0) == 0.0 ? lower : lower + 1.0;
}

bool fitsInt32(double rounded) {
    return rounded >= -2147483648.0 && rounded <= 2147483647.0; // false for NaN
}

// The number a text begins with, by the C library's own conversion of the
// longest [sign] digits [. digits] prefix after leading blanks. The fuzzer never
// calls setlocale, so strtod reads '.' as the decimal point.
double referenceLeadingNumber(std::string_view text) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    const std::size_t start = i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t digits = 0;
    while (i < text.size() && isDigit(text[i])) {
        ++i;
        ++digits;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && isDigit(text[i])) {
            ++i;
            ++digits;
        }
    }
    if (digits == 0) {
        return 0.0;
    }
    const std::string prefix(text.substr(start, i - start));
    return std::strtod(prefix.c_str(), nullptr);
}

double checkedLeadingNumber(std::string_view text) {
    const double got = lmx::leadingNumber(text);
    const double want = referenceLeadingNumber(text);
    // Same value and, for zeros, the same sign ("-0" is a negative zero).
    if (!(got == want) || std::signbit(got) != std::signbit(want)) {
        fail("leadingNumber reads the number the text begins with",
             "text " + quoted(text) + "\ngot  " + show(got) + "\nwant " + show(want));
    }
    return got;
}

void checkRegisterText(const std::string& text, std::int32_t value, int width, const char* what) {
    // Built only on failure: formatting on every call would slow the fuzzer.
    const auto context = [&] {
        return std::string(what) + ": value " + show(std::int64_t{value}) + ", width " +
               show(std::int64_t{width}) + ", text " + quoted(text);
    };
    if (text.size() != static_cast<std::size_t>(width)) {
        fail("a register text has exactly its width", context());
    }
    std::uint64_t parsed = 0;
    for (const char c : text) {
        int digit = 0;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (c >= 'A' && c <= 'F') {
            digit = c - 'A' + 10;
        } else {
            fail("a register text is upper-case hex digits only", context());
        }
        parsed = parsed * 16 + static_cast<std::uint64_t>(digit);
    }
    const std::uint64_t mask = (std::uint64_t{1} << (4 * width)) - 1;
    if (parsed != (static_cast<std::uint32_t>(value) & mask)) {
        fail("a register text is the low 4*width bits of its value", context());
    }
}

// roundTo<int32_t> and roundTo<int16_t> (the latter reads the port number): the
// rounded value when it fits the type, nothing otherwise.
void checkRounding(double x) {
    const double want = referenceRound(x);
    const auto check = [&](auto got, double low, double high, const char* property) {
        const bool fits = want >= low && want <= high;
        if (got.has_value() != fits || (fits && static_cast<double>(*got) != want)) {
            fail(property, "input " + show(x) + "\nrounded " + show(want) + "\ngot " +
                               (got ? show(std::int64_t{*got}) : std::string("nothing")));
        }
    };
    check(lmx::roundTo<std::int32_t>(x), -2147483648.0, 2147483647.0,
          "roundTo<int32_t> is round-half-even when it fits 32 bits, else nothing");
    check(lmx::roundTo<std::int16_t>(x), -32768.0, 32767.0,
          "roundTo<int16_t> is round-half-even when it fits 16 bits, else nothing");
}

void checkR(double fref, double fcomp) {
    const auto got = lmx::rRegister(fref, fcomp);
    const auto context = [&] { return "Fref " + show(fref) + "\nFcomp " + show(fcomp); };
    double want = 0.0;
    bool wantError = fcomp == 0.0;
    if (!wantError) {
        want = referenceRound((fref / fcomp) * 1000.0);
        wantError = !fitsInt32(want);
    }
    if (got.has_value() == wantError) {
        fail("rRegister fails exactly for Fcomp 0 and results beyond 32 bits",
             context() + "\nrounded " + show(want) + "\ngot " + (got ? "a value" : "an error"));
    }
    if (!got) {
        if (got.error().message.empty()) {
            fail("an error carries a message", context());
        }
        return;
    }
    if (static_cast<double>(got->value) != want) {
        fail("R is round-half-even of (Fref / Fcomp) * 1000",
             context() + "\ngot " + show(std::int64_t{got->value}) + "\nwant " + show(want));
    }
    checkRegisterText(got->text, got->value, lmx::kRTextWidth, "R");
}

void checkWarningText(std::int32_t errorHz) {
    if (lmx::warningNeeded(errorHz) != (errorHz != 0)) {
        fail("a warning is needed exactly for a non-zero error",
             "error " + show(std::int64_t{errorHz}));
    }
    std::int64_t magnitude = errorHz;
    if (magnitude < 0) {
        magnitude = -magnitude;
    }
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    const std::string want = std::string("Non-integer division needed\r\nFreq error") +
                             (errorHz < 0 ? '-' : ' ') + digits + "Hz";
    const std::string got = lmx::warningText(errorHz);
    if (got != want) {
        fail("the warning text has its exact format", "error " + show(std::int64_t{errorHz}) +
                                                          "\ngot  " + quoted(got) + "\nwant " +
                                                          quoted(want));
    }
}

void checkNWord(std::int32_t n, bool chargePump) {
    const auto word = lmx::nRegister(n, chargePump);
    const auto flag = static_cast<std::uint32_t>(lmx::kChargePumpFlag);
    const auto bits = static_cast<std::uint32_t>(word.value);
    const std::uint32_t changed = bits ^ static_cast<std::uint32_t>(n);
    const bool ok = chargePump ? (bits & flag) != 0 && (changed & ~flag) == 0 : changed == 0;
    if (!ok) {
        fail("the N word is N with bit 18 set when the charge pump is on, else N",
             "N " + show(std::int64_t{n}) + ", charge pump " + (chargePump ? "on" : "off") +
                 ", word " + show(std::int64_t{word.value}));
    }
    checkRegisterText(word.text, word.value, lmx::kNTextWidth, "N word");
}

void checkN(double fout, double fcomp) {
    const auto got = lmx::nDivision(fout, fcomp);
    const auto context = [&] { return "Fout " + show(fout) + "\nFcomp " + show(fcomp); };
    double wantN = 0.0;
    double wantError = 0.0;
    bool wantFailure = fcomp == 0.0;
    if (!wantFailure) {
        wantN = referenceRound((fout / fcomp) * 1000.0);
        wantFailure = !fitsInt32(wantN);
    }
    if (!wantFailure) {
        wantError = referenceRound(((wantN * fcomp) * 1000.0) - (fout * 1000000.0));
        // -2^31 has no positive counterpart, so it fails as well.
        wantFailure = !fitsInt32(wantError) || wantError == -2147483648.0;
    }
    if (got.has_value() == wantFailure) {
        fail("nDivision fails exactly for Fcomp 0 and N or error beyond 32 bits",
             context() + "\nrounded N " + show(wantN) + "\nrounded error " + show(wantError) +
                 "\ngot " + (got ? "a value" : "an error"));
    }
    if (!got) {
        if (got.error().message.empty()) {
            fail("an error carries a message", context());
        }
        return;
    }
    if (static_cast<double>(got->value) != wantN) {
        fail("N is round-half-even of (Fout / Fcomp) * 1000",
             context() + "\ngot " + show(std::int64_t{got->value}) + "\nwant " + show(wantN));
    }
    if (static_cast<double>(got->errorHz) != wantError) {
        fail("the error is round-half-even of N * Fcomp * 1000 - Fout * 1000000",
             context() + "\ngot " + show(std::int64_t{got->errorHz}) + "\nwant " + show(wantError));
    }
    checkWarningText(got->errorHz);
    checkNWord(got->value, true);
    checkNWord(got->value, false);
}

void checkF(bool negativePd) {
    struct Row {
        lmx::LdPin pin;
        std::int32_t value;
    };
    static constexpr std::array<Row, 4> kPins{{{lmx::LdPin::None, 0},
                                               {lmx::LdPin::Rdiv, 16},
                                               {lmx::LdPin::Ndiv, 8},
                                               {lmx::LdPin::DigLockDet, 4}}};
    for (const Row& row : kPins) {
        const auto f = lmx::fRegister(row.pin, negativePd);
        const std::int32_t want = row.value + (negativePd ? 0 : 32);
        if (f.value != want) {
            fail("F is the pin's value plus 32 for the positive phase detector",
                 "pin value " + show(std::int64_t{row.value}) + ", negative PD " +
                     show(std::int64_t{negativePd}) + ", got " + show(std::int64_t{f.value}));
        }
        checkRegisterText(f.text, f.value, lmx::kFTextWidth, "F");
    }
}

void checkWord(std::int32_t v) {
    for (int width = 1; width <= 8; ++width) {
        checkRegisterText(lmx::registerText(v, width), v, width, "registerText");
    }
    checkWarningText(v);
    checkNWord(v, true);
    checkNWord(v, false);
    checkF((v & 1) != 0);
}

// context() builds the failure text, only when something failed.
template <class Context>
void checkCounters(const std::optional<lmx::Counters>& counters, lmx::Chip chip, std::int32_t n,
                   const Context& context) {
    const ModelPart* part = modelPart(chip);
    if (counters.has_value() != (part != nullptr && n >= 0)) {
        fail("B and A are given exactly for a named chip and N >= 0",
             context() + "\nchip " + std::string(lmx::chipName(chip)));
    }
    if (counters && (part->prescaler * counters->b + counters->a != n || counters->a < 0 ||
                     counters->a >= part->prescaler)) {
        fail("B and A recombine to N, with A below P",
             context() + "\nchip " + std::string(lmx::chipName(chip)) + ", B " +
                 show(std::int64_t{counters->b}) + ", A " + show(std::int64_t{counters->a}));
    }
}

// checkSetting accepts exactly what the model takes, and explains every refusal.
void checkChipSetting(std::int32_t r, std::int32_t n, double outputMHz) {
    for (const lmx::Chip chip : lmx::kChips) {
        const auto check = lmx::checkSetting({.r = r, .n = n, .outputMHz = outputMHz}, chip);
        const auto context = [&] {
            return "chip " + std::string(lmx::chipName(chip)) + ", R " + show(std::int64_t{r}) +
                   ", N " + show(std::int64_t{n}) + ", output " + show(outputMHz) + "\nreasons \"" +
                   check.reasons() + "\"";
        };
        if (check.accepted() != modelChipTakes(chip, r, n, outputMHz)) {
            fail("the checker accepts exactly what the chip's rules take", context());
        }
        if (check.accepted() != check.reasons().empty() ||
            std::any_of(check.broken.begin(), check.broken.end(),
                        [](const lmx::BrokenRule& b) { return b.text.empty(); })) {
            fail("every broken rule has a text, and only refusals have them", context());
        }
        checkCounters(check.counters, chip, n, context);
    }
}

// context() builds the failure text, only when something failed.
template <class Context>
void checkPlanRow(const lmx::PlanRow& row, double fref, double fout, lmx::Chip chip,
                  const Context& context) {
    const auto at = [&] {
        return context() + "\nrow Fcomp " + show(row.fcompKHz) + ", R " +
               show(std::int64_t{row.r}) + ", N " + show(std::int64_t{row.n}) + ", reason \"" +
               row.reason + "\"";
    };
    const bool inRange = row.r >= 1 && row.r <= kModelRTextMax && row.n >= 1 && row.n <= kModelNMax;
    if (row.usable && !inRange) {
        fail("no row is both usable and out of range", at());
    }
    const bool chipTakes = modelChipTakes(chip, row.r, row.n, row.realOutputMHz);
    if (row.usable && !chipTakes) {
        fail("a usable row is legal for its chip", at());
    }
    if (row.usable != row.reason.empty()) {
        fail("a row is unusable exactly when it gives a reason", at());
    }
    const auto r = lmx::rRegister(fref, row.fcompKHz);
    const auto n = lmx::nDivision(fout, row.fcompKHz);
    const bool carried = row.fcompKHz > 0.0 && std::isfinite(row.fcompKHz) && r && n;
    if (carried && (row.r != r->value || row.n != n->value)) {
        fail("a row's R and N are the panel's", at());
    }
    if (!carried && row.usable) {
        fail("a comparison frequency the arithmetic cannot carry is not usable", at());
    }
    const bool finite = std::isfinite(row.realOutputMHz) && std::isfinite(row.errorHz);
    if (carried && inRange && chipTakes && finite && !row.usable) {
        fail("a row that fits the registers and the chip is usable", at());
    }
    if (carried) {
        checkCounters(row.counters, chip, row.n, at);
    }
    if (row.usable) {
        const long double want =
            static_cast<long double>(fref) * row.n / static_cast<long double>(row.r);
        const long double diff = std::fabs(static_cast<long double>(row.realOutputMHz) - want);
        // Relative to the value, or a few of the smallest steps for subnormals.
        const long double tolerance =
            std::fabs(want) * 0x1p-50L + 4.0L * std::numeric_limits<double>::denorm_min();
        if (!(diff <= tolerance)) {
            fail("a usable row's real output is Fref * N / R",
                 at() + "\ngot  " + show(row.realOutputMHz) + "\nwant " +
                     show(static_cast<double>(want)));
        }
        if (!std::isfinite(row.errorHz) || !std::isfinite(row.ppm)) {
            fail("a usable row has a finite error", at());
        }
    }
}

void checkPlan(double fref, double fout, const std::vector<double>& fcomps, double chosen,
               lmx::Chip chip) {
    const auto got = lmx::plan(fref, fout, fcomps, chosen, chip);
    const auto context = [&] {
        return "Fref " + show(fref) + "\nFout " + show(fout) + "\nchosen " + show(chosen) +
               "\nchip " + std::string(lmx::chipName(chip));
    };
    const bool entriesOk = std::isfinite(fref) && fref > 0.0 && std::isfinite(fout) && fout > 0.0;
    if (got.has_value() != entriesOk) {
        fail("a plan fails exactly for a reference or output not above 0 or not finite", context());
    }
    if (!got) {
        if (got.error().message.empty()) {
            fail("an error carries a message", context());
        }
        return;
    }
    // One row per distinct comparison frequency, the chosen one included.
    std::vector<double> distinct;
    for (const double f : fcomps) {
        if (std::none_of(distinct.begin(), distinct.end(),
                         [f](double seen) { return lmx::sameValue(seen, f); })) {
            distinct.push_back(f);
        }
    }
    if (std::none_of(distinct.begin(), distinct.end(),
                     [chosen](double seen) { return lmx::sameValue(seen, chosen); })) {
        distinct.push_back(chosen);
    }
    const auto& rows = got->rows;
    if (rows.size() != distinct.size()) {
        fail("a plan has one row per distinct comparison frequency", context());
    }
    std::vector<std::size_t> given(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        checkPlanRow(rows[i], fref, fout, chip, context);
        const auto it = std::find_if(distinct.begin(), distinct.end(),
                                     [&](double f) { return lmx::sameValue(f, rows[i].fcompKHz); });
        if (it == distinct.end()) {
            fail("every row is one of the comparison frequencies", context());
        }
        given[i] = static_cast<std::size_t>(it - distinct.begin());
    }
    // The ranking is a strict total order: ranksBefore is irreflexive and
    // asymmetric, with its ties broken by the order given any two rows are
    // ordered one way, and that order is the order of the rows (so it is
    // transitive too).
    const auto before = [&](std::size_t a, std::size_t b) {
        if (lmx::ranksBefore(rows[a], rows[b])) {
            return true;
        }
        return !lmx::ranksBefore(rows[b], rows[a]) && given[a] < given[b];
    };
    for (std::size_t a = 0; a < rows.size(); ++a) {
        if (lmx::ranksBefore(rows[a], rows[a])) {
            fail("no row ranks before itself", context());
        }
        for (std::size_t b = 0; b < rows.size(); ++b) {
            if (a == b) {
                continue;
            }
            if (lmx::ranksBefore(rows[a], rows[b]) && lmx::ranksBefore(rows[b], rows[a])) {
                fail("no two rows rank before each other", context());
            }
            if (before(a, b) == before(b, a)) {
                fail("any two rows are ordered one way", context());
            }
            if (before(a, b) != (a < b)) {
                fail("the rows come in ranked order", context() + "\nrows " +
                                                          show(std::int64_t(a)) + " and " +
                                                          show(std::int64_t(b)));
            }
        }
    }
    // The nearest exact outputs sit either side of the request, each a
    // setting the chip takes, and the chip takes none between them and the
    // request.
    const auto& nearest = got->nearest;
    if (nearest.belowMHz && !(*nearest.belowMHz <= fout)) {
        fail("the nearest output below is at or below the request", context());
    }
    if (nearest.aboveMHz && !(*nearest.aboveMHz > fout)) {
        fail("the nearest output above is above the request", context());
    }
    const auto chosenRow = std::find_if(rows.begin(), rows.end(), [&](const lmx::PlanRow& row) {
        return lmx::sameValue(row.fcompKHz, chosen);
    });
    const std::int64_t r = chosenRow->r;
    const bool rTaken = support::modelRCounterTakes(r);
    if (!rTaken && (nearest.belowMHz || nearest.aboveMHz)) {
        fail("no nearest outputs when the R counter cannot take R", context());
    }
    // Fref * k / R by a formula of its own, in long double.
    const auto out = [&](std::int64_t k) {
        return static_cast<double>(static_cast<long double>(fref) * k / r);
    };
    // Outputs this close to a limit may fall either side of it in the
    // planner's own rounding: the checks below skip them.
    const auto near = [](double a, double b) {
        return std::fabs(a - b) <=
               std::fabs(b) * 0x1p-40 + 4.0 * std::numeric_limits<double>::denorm_min();
    };
    const auto checkSide = [&](const std::optional<double>& mhz,
                               const std::optional<std::int32_t>& k, const char* side) {
        if (mhz.has_value() != k.has_value()) {
            fail("a nearest output comes with its N", context() + "\nside " + side);
        }
        if (!k) {
            return;
        }
        if (!near(*mhz, out(*k))) {
            fail("a nearest output is Fref * N / R", context() + "\nside " + side + "\nN " +
                                                         show(std::int64_t{*k}) + "\ngot " +
                                                         show(*mhz) + "\nwant " + show(out(*k)));
        }
        if (!modelChipTakes(chip, r, *k, *mhz)) {
            fail("a nearest output is a setting the chip takes",
                 context() + "\nside " + side + "\nN " + show(std::int64_t{*k}));
        }
    };
    checkSide(nearest.belowMHz, nearest.belowN, "below");
    checkSide(nearest.aboveMHz, nearest.aboveN, "above");
    if (!rTaken) {
        return;
    }
    // No k the chip takes lies between a nearest output and the request: a
    // scan of the 64 next k inward, which spans any gap the prescalers leave.
    const auto takenBetween = [&](std::int64_t k) {
        const double o = out(k);
        return !near(o, fout) &&
               std::none_of(kModelParts.begin(), kModelParts.end(),
                            [&](const ModelPart& p) { return near(o, p.maxOutputMHz); }) &&
               modelChipTakes(chip, r, k, o);
    };
    if (nearest.belowN) {
        for (std::int64_t k = *nearest.belowN + 1; k <= *nearest.belowN + 64; ++k) {
            if (out(k) < fout && takenBetween(k)) {
                fail("no output the chip takes lies between the nearest below and the request",
                     context() + "\nN " + show(k));
            }
        }
    }
    if (nearest.aboveN) {
        for (std::int64_t k = std::max<std::int64_t>(1, *nearest.aboveN - 64); k < *nearest.aboveN;
             ++k) {
            if (out(k) > fout && takenBetween(k)) {
                fail("no output the chip takes lies between the request and the nearest above",
                     context() + "\nN " + show(k));
            }
        }
    }
    // The lowest N of a part that takes its output reaches some side.
    const bool someOutput =
        std::any_of(kModelParts.begin(), kModelParts.end(), [&](const ModelPart& p) {
            const double lowest = out(3 * p.prescaler);
            return (chip == lmx::Chip::Any || chip == p.chip) && lowest < p.maxOutputMHz &&
                   !near(lowest, p.maxOutputMHz) && !near(lowest, fout);
        });
    if (someOutput && !nearest.belowMHz && !nearest.aboveMHz) {
        fail("an R the chip takes reaches some output", context());
    }
}

} // namespace

void checkSetupText(std::string_view input) {
    const auto read = lmx::parseSetupText(input);
    if (!read) {
        if (read.error().message.rfind("line ", 0) != 0) {
            fail("a refused setup text names the line", read.error().message);
        }
        return;
    }
    const std::string written = lmx::setupText(*read);
    const auto back = lmx::parseSetupText(written);
    if (!back || !(*back == *read)) {
        fail("an accepted setup text writes back to a text that reads back the same",
             written + (back ? std::string() : "\n" + back.error().message));
    }
    if (lmx::setupText(*back) != written) {
        fail("a setup's text is stable once written", written);
    }
}

// The same for the module's loop description: and a description that reads
// is analysed at one setting without a fault, its figures finite or refused.
void checkLoopText(std::string_view input) {
    const auto read = lmx::parseLoopText(input);
    if (!read) {
        if (read.error().message.rfind("line ", 0) != 0) {
            fail("a refused loop text names the line", read.error().message);
        }
        return;
    }
    const std::string written = lmx::loopText(*read);
    const auto back = lmx::parseLoopText(written);
    if (!back || !(*back == *read)) {
        fail("an accepted loop text writes back to a text that reads back the same",
             written + (back ? std::string() : "\n" + back.error().message));
    }
    const auto a = lmx::analyseLoop(*read, {.n = 4000, .fcompHz = 250e3, .chargePump = true});
    if (a && !(std::isfinite(a->bandwidthHz) && std::isfinite(a->phaseMarginDeg))) {
        fail("an analysed loop has a finite bandwidth and margin", written);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<double> numbers;

    std::size_t pos = 0;
    for (std::size_t field = 0; field < kMaxFields; ++field) {
        const std::size_t end = input.find('\n', pos);
        numbers.push_back(checkedLeadingNumber(input.substr(pos, end - pos)));
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    for (std::size_t i = 0; i < kMaxRawDoubles && (i + 1) * sizeof(double) <= size; ++i) {
        double d = 0.0;
        std::memcpy(&d, data + i * sizeof(double), sizeof d);
        numbers.push_back(d);
    }

    for (const double x : numbers) {
        checkRounding(x);
    }
    for (const double dividend : numbers) {
        for (const double fcomp : numbers) {
            checkR(dividend, fcomp);
            checkN(dividend, fcomp);
        }
    }

    std::vector<double> fcomps;
    for (const double f : lmx::comparisonListValuesKHz()) {
        fcomps.push_back(f);
    }
    fcomps.insert(fcomps.end(), numbers.begin(), numbers.end());
    const std::size_t entries = std::min(numbers.size(), kMaxPlanEntries);
    for (std::size_t i = 0; i < entries; ++i) {
        for (std::size_t j = 0; j < entries; ++j) {
            // Each pair under one chip choice, every choice in turn.
            const lmx::Chip chip = lmx::kChips[(i * entries + j) % lmx::kChips.size()];
            checkPlan(numbers[i], numbers[j], fcomps, numbers[(i + j) % numbers.size()], chip);
        }
    }
    // Raw words as R and N, with the first numbers as the output.
    const std::size_t words = std::min(kMaxRawWords, size / sizeof(std::int32_t));
    for (std::size_t i = 0; i + 1 < words; i += 2) {
        std::array<std::int32_t, 2> rn{};
        std::memcpy(rn.data(), data + i * sizeof(std::int32_t), sizeof rn);
        // A few outputs suffice: the rules compare each with three limits.
        for (std::size_t k = 0; k < std::min(numbers.size(), kMaxPlanEntries); ++k) {
            checkChipSetting(rn[0], rn[1], numbers[k]);
        }
    }
    // The texts' numbers as R and N, which reach the chip's boundaries from
    // plain seeds such as "991".
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
        const auto r = lmx::roundTo<std::int32_t>(numbers[i]);
        const auto n = lmx::roundTo<std::int32_t>(numbers[i + 1]);
        if (r && n) {
            checkChipSetting(*r, *n, i + 2 < numbers.size() ? numbers[i + 2] : 100.0);
        }
    }

    for (std::size_t i = 0; i < kMaxRawWords && (i + 1) * sizeof(std::int32_t) <= size; ++i) {
        std::int32_t v = 0;
        std::memcpy(&v, data + i * sizeof v, sizeof v);
        checkWord(v);
    }
    checkSetupText(input);
    checkLoopText(input);
    return 0;
}

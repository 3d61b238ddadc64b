// SPDX-License-Identifier: MIT
// The planner against values worked out here in exact rational arithmetic from
// the decimal entries, not by the planner's double formulas.

#include "registers/planner.h"
#include "support/chipmodel.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

namespace lmx {
namespace {

__extension__ using Int = __int128; // wide enough for products of the decimal entries

// An exact fraction, always in lowest terms with a positive denominator.
struct Q {
    Int num = 0;
    Int den = 1;

    static Q make(Int n, Int d) {
        if (d < 0) {
            n = -n;
            d = -d;
        }
        const Int g = gcd(n < 0 ? -n : n, d);
        return {n / g, d / g};
    }
    static Int gcd(Int a, Int b) {
        while (b != 0) {
            const Int t = a % b;
            a = b;
            b = t;
        }
        return a == 0 ? 1 : a;
    }
    // A decimal text such as "333.33333333" as its exact value.
    static Q dec(const std::string& text) {
        Int n = 0;
        Int d = 1;
        bool fraction = false;
        for (const char c : text) {
            if (c == '.') {
                fraction = true;
                continue;
            }
            n = n * 10 + (c - '0');
            if (fraction) {
                d *= 10;
            }
        }
        return make(n, d);
    }
    friend Q operator+(Q a, Q b) { return make(a.num * b.den + b.num * a.den, a.den * b.den); }
    friend Q operator-(Q a, Q b) { return make(a.num * b.den - b.num * a.den, a.den * b.den); }
    friend Q operator*(Q a, Q b) { return make(a.num * b.num, a.den * b.den); }
    friend Q operator/(Q a, Q b) { return make(a.num * b.den, a.den * b.num); }
    friend bool operator<(Q a, Q b) { return a.num * b.den < b.num * a.den; }
    friend bool operator==(Q a, Q b) { return a.num == b.num && a.den == b.den; }
    [[nodiscard]] Q abs() const { return {num < 0 ? -num : num, den}; }
    [[nodiscard]] double toDouble() const {
        return static_cast<double>(static_cast<long double>(num) / static_cast<long double>(den));
    }
    [[nodiscard]] Int floor() const {
        Int q = num / den;
        if (num % den < 0) {
            --q;
        }
        return q;
    }
    // Nearest whole number, halves to even, by long division.
    [[nodiscard]] Int roundHalfEven() const {
        const Int q0 = floor();
        Int q = q0;
        const Int rem = num - q0 * den;
        if (2 * rem > den || (2 * rem == den && q % 2 != 0)) {
            ++q;
        }
        return q;
    }
};

Q integer(Int v) {
    return {v, 1};
}

// Relative tolerance: a few units in the last place of the value itself.
void expectClose(double got, Q want, const char* what) {
    const double w = want.toDouble();
    EXPECT_NEAR(got, w, std::max(1e-9, std::fabs(w) * 1e-14)) << what;
}

struct RowCase {
    const char* why;
    const char* fref;  // MHz
    const char* fout;  // MHz
    const char* fcomp; // kHz
    std::int32_t r;    // worked out by hand
    std::int32_t n;
    bool usable;
    const char* reasonMentions; // nullptr when usable
};

TEST(PlanRow, RealComparisonOutputAndErrorOfOneSetting) {
    const RowCase cases[] = {
        {"12.8 MHz at 250 kHz: R = 51.2 rounds to 51, silent 3.9 MHz error", "12.8", "1000", "250",
         51, 4000, true, nullptr},
        {"exact: 10 MHz at 250 kHz", "10", "1000", "250", 40, 4000, true, nullptr},
        {"333.33333333 kHz gives whole dividers and an exact output", "10", "1000", "333.33333333",
         30, 3000, true, nullptr},
        {"only N rounds: the panel's own -100 kHz warning", "10", "1000.1", "250", 40, 4000, true,
         nullptr},
        {"typed 300 kHz, not in the list: R 33, N 3333, 10 MHz off", "10", "1000", "300", 33, 3333,
         true, nullptr},
        {"R of 80000 would be cut by the 4-digit text", "1000", "1000", "12.5", 80000, 80000, false,
         "R = 80000"},
        {"R of exactly 65536", "819.2", "100", "12.5", 65536, 8000, false, "R = 65536"},
        // R of 65535 still fits the 4-digit text, but the chip's 14-bit R counter
        // stops at 16383, so under any part the row is no longer usable.
        {"R of 65535 fits the text but not the R counter", "819.1875", "100", "12.5", 65535, 8000,
         false, "R = 65535 is above the 14-bit R counter's 16383"},
        {"N of 2^18 reaches the charge-pump bit", "10", "3276.8", "12.5", 800, 262144, false,
         "charge-pump bit"},
        // N of 2^18 - 1 still fits the N word, but 3276.7875 MHz is above every
        // part's highest input (the LMX2326's 2800 MHz): no longer usable.
        {"N of 2^18 - 1 fits the N word, but its output is above every part", "10", "3276.7875",
         "12.5", 800, 262143, false, "above every LMX23x6's highest input"},
        {"N of 2^18 - 1 at an output a part takes", "0.16", "2621.43", "10", 16, 262143, true,
         nullptr},
        {"R rounds to 0: comparison above twice the reference", "0.5", "1000", "2000", 0, 500,
         false, "R rounds to 0"},
        {"N rounds to 0: output below half the comparison", "10", "0.001", "12.5", 800, 0, false,
         "N rounds to 0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const double fref = leadingNumber(c.fref);
        const double fout = leadingNumber(c.fout);
        const double fcomp = leadingNumber(c.fcomp);
        const auto row = planRow(fref, fout, fcomp);
        ASSERT_TRUE(row.has_value()) << row.error().message;
        EXPECT_EQ(row->fcompKHz, fcomp);
        EXPECT_EQ(row->r, c.r);
        EXPECT_EQ(row->n, c.n);
        // The hand-worked dividers are also the exact rounding of the ratios.
        const Q qref = Q::dec(c.fref);
        const Q qout = Q::dec(c.fout);
        const Q qcomp = Q::dec(c.fcomp);
        EXPECT_EQ((qref / qcomp * integer(1000)).roundHalfEven(), Int{c.r});
        EXPECT_EQ((qout / qcomp * integer(1000)).roundHalfEven(), Int{c.n});
        EXPECT_EQ(row->usable, c.usable);
        if (c.reasonMentions == nullptr) {
            EXPECT_EQ(row->reason, "");
        } else {
            EXPECT_NE(row->reason.find(c.reasonMentions), std::string::npos) << row->reason;
        }
        if (c.r == 0) {
            EXPECT_TRUE(std::isnan(row->realOutputMHz));
            EXPECT_TRUE(std::isnan(row->realComparisonKHz));
            EXPECT_TRUE(std::isnan(row->errorHz));
            EXPECT_TRUE(std::isnan(row->ppm));
            continue;
        }
        const Q realComparison = qref * integer(1000) / integer(c.r);
        const Q realOutput = qref * integer(c.n) / integer(c.r);
        const Q errorHz = (realOutput - qout) * integer(1000000);
        expectClose(row->realComparisonKHz, realComparison, "real comparison kHz");
        expectClose(row->realOutputMHz, realOutput, "real output MHz");
        EXPECT_NEAR(row->errorHz, errorHz.toDouble(), 1e-6) << "error Hz";
        expectClose(row->ppm, errorHz / qout, "ppm");
        if (errorHz == integer(0)) {
            EXPECT_EQ(row->errorHz, 0.0) << "an exact setting has no error at all";
        }
    }
}

TEST(PlanRow, TheTwelvePointEightCaseInFigures) {
    const auto row = planRow(12.8, 1000, 250);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(mhzText(row->realOutputMHz), "1003.921569");
    EXPECT_EQ(mhzText(row->realComparisonKHz / 1000), "0.250980");
    EXPECT_EQ(hzText(row->errorHz), "+3,921,569");
    EXPECT_EQ(ppmText(row->ppm), "+3920");
    const auto real = realOutputMHz(12.8, 1000, 250);
    ASSERT_TRUE(real.has_value());
    EXPECT_EQ(mhzText(*real), "1003.921569");
}

TEST(PlanRow, ComparisonFrequenciesTheArithmeticCannotCarry) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* why;
        double fcomp;
    } cases[] = {{"0 kHz", 0},
                 {"negative", -250},
                 {"infinite", inf},
                 {"not a number", nan},
                 {"R beyond 32 bits", 1e-9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto row = planRow(10, 1000, c.fcomp);
        ASSERT_TRUE(row.has_value());
        EXPECT_FALSE(row->usable);
        EXPECT_FALSE(row->reason.empty());
        EXPECT_TRUE(std::isnan(row->realOutputMHz));
        const auto real = realOutputMHz(10, 1000, c.fcomp);
        ASSERT_FALSE(real.has_value());
        EXPECT_EQ(real.error().message, row->reason);
    }
}

TEST(Plan, EntriesTheArithmeticCannotCarryAreErrors) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const auto list = comparisonListValuesKHz();
    const struct {
        const char* why;
        double fref;
        double fout;
        const char* mentions;
    } cases[] = {
        {"0 reference", 0, 1000, "Reference MHz"},
        {"negative reference", -10, 1000, "Reference MHz"},
        {"infinite reference", inf, 1000, "Reference MHz"},
        {"NaN reference", nan, 1000, "Reference MHz"},
        {"0 output", 10, 0, "Fout MHz"},
        {"negative output", 10, -5, "Fout MHz"},
        {"infinite output", 10, inf, "Fout MHz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto p = plan(c.fref, c.fout, list, 250);
        ASSERT_FALSE(p.has_value());
        EXPECT_NE(p.error().message.find(c.mentions), std::string::npos) << p.error().message;
        EXPECT_FALSE(realOutputMHz(c.fref, c.fout, 250).has_value());
        EXPECT_FALSE(planRow(c.fref, c.fout, 250).has_value());
    }
}

TEST(Plan, TheListIsThePanelsTexts) {
    const auto values = comparisonListValuesKHz();
    const double want[] = {12.5, 25, 50, 100, 200, 250, 333.33333333, 500, 1000, 2000};
    ASSERT_EQ(values.size(), std::size(want));
    for (std::size_t i = 0; i < values.size(); ++i) {
        EXPECT_EQ(values[i], want[i]) << kComparisonListKHz[i];
    }
}

// Whether the chip takes R and N at the exact output, by the tests' model
// of the parts' rules.
bool chipTakes(Chip chip, Int r, Int n, Q output) {
    return support::modelChipTakes(chip, r, n, [&](const support::ModelPart& part) {
        return !(integer(part.maxOutputMHz) < output);
    });
}

// The expected ranking, from exact errors: usable first, smallest |error|,
// highest comparison frequency.
std::vector<std::string> exactRanking(const std::string& fref, const std::string& fout,
                                      const std::vector<std::string>& fcomps) {
    struct Exact {
        std::string fcomp;
        bool usable;
        Q absError;
        Q fcompValue;
    };
    std::vector<Exact> rows;
    for (const auto& f : fcomps) {
        const Q qcomp = Q::dec(f);
        const Int r = (Q::dec(fref) / qcomp * integer(1000)).roundHalfEven();
        const Int n = (Q::dec(fout) / qcomp * integer(1000)).roundHalfEven();
        const bool usable =
            r != 0 && chipTakes(Chip::Any, r, n, Q::dec(fref) * integer(n) / integer(r));
        const Q err = r == 0 ? integer(0) : (Q::dec(fref) * integer(n) / integer(r) - Q::dec(fout));
        rows.push_back({f, usable, err.abs(), qcomp});
    }
    std::sort(rows.begin(), rows.end(), [](const Exact& a, const Exact& b) {
        if (a.usable != b.usable) {
            return a.usable;
        }
        if (!(a.absError == b.absError)) {
            return a.absError < b.absError;
        }
        return b.fcompValue < a.fcompValue;
    });
    std::vector<std::string> order;
    for (const auto& row : rows) {
        order.push_back(row.fcomp);
    }
    return order;
}

struct RankCase {
    const char* why;
    const char* fref;
    const char* fout;
    std::vector<std::string> fcomps; // given; the first is chosen
    std::vector<std::string> want;   // best first, worked out by hand
};

TEST(Plan, RanksUsableThenSmallestErrorThenHighestComparison) {
    const std::vector<std::string> list(kComparisonListKHz.begin(), kComparisonListKHz.end());
    const RankCase cases[] = {
        {"12.8 MHz: five exact rows, the highest first; 1000 and 500 tie at 984.6 MHz",
         "12.8",
         "1000",
         list,
         {"200", "100", "50", "25", "12.5", "250", "333.33333333", "1000", "500", "2000"}},
        {"two exact settings tie: the higher comparison wins whatever the order given",
         "10",
         "1000",
         {"250", "500"},
         {"500", "250"}},
        {"the same -100 kHz error at 250 and 500 kHz: 500 wins",
         "10",
         "1000.1",
         {"250", "500"},
         {"500", "250"}},
        // Was {"25", "300", "12.5"}: 300 kHz (R 3333) was usable. 5000 MHz is
        // above every part, so all three are unusable now and rank by error:
        // 25 and 12.5 kHz exact, the higher first, then 300 kHz 0.5 MHz off.
        {"5000 MHz is above every part: all unusable, ranked by error",
         "1000",
         "5000",
         {"12.5", "25", "300"},
         {"25", "12.5", "300"}},
        {"unusable rows last even when exact: R 80000 cut, R 40000 beyond the R counter",
         "1000",
         "2500",
         {"12.5", "25", "300"},
         {"300", "25", "12.5"}},
        {"the 2000 kHz trap: N = 500 on no part at 1000 MHz ranks last",
         "10",
         "1000",
         list,
         {"1000", "500", "333.33333333", "250", "200", "100", "50", "25", "12.5", "2000"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(exactRanking(c.fref, c.fout, c.fcomps), c.want) << "the hand-worked order";
        std::vector<double> fcomps;
        for (const auto& f : c.fcomps) {
            fcomps.push_back(leadingNumber(f));
        }
        const auto p = plan(leadingNumber(c.fref), leadingNumber(c.fout), fcomps, fcomps.front());
        ASSERT_TRUE(p.has_value()) << p.error().message;
        std::vector<double> got;
        for (const auto& row : p->rows) {
            got.push_back(row.fcompKHz);
        }
        std::vector<double> want;
        for (const auto& f : c.want) {
            want.push_back(leadingNumber(f));
        }
        EXPECT_EQ(got, want);
        for (std::size_t i = 0; i + 1 < p->rows.size(); ++i) {
            EXPECT_FALSE(ranksBefore(p->rows[i + 1], p->rows[i])) << "row " << i + 1;
        }
    }
}

TEST(Plan, TheTypedComparisonFrequencyJoinsTheListOnce) {
    const auto list = comparisonListValuesKHz();
    const struct {
        const char* why;
        double chosen;
        std::size_t rows;
    } cases[] = {{"in the list", 250, 10},
                 {"the list's 333.33333333", 333.33333333, 10},
                 {"typed 300", 300, 11},
                 {"typed 0: an unusable row", 0, 11}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto p = plan(10, 1000, list, c.chosen);
        ASSERT_TRUE(p.has_value());
        EXPECT_EQ(p->rows.size(), c.rows);
        EXPECT_EQ(std::count_if(p->rows.begin(), p->rows.end(),
                                [&](const PlanRow& row) { return row.fcompKHz == c.chosen; }),
                  1);
    }
    const auto typed = plan(10, 1000, list, 300);
    ASSERT_TRUE(typed.has_value());
    const auto row300 = std::find_if(typed->rows.begin(), typed->rows.end(),
                                     [](const PlanRow& row) { return row.fcompKHz == 300; });
    // 10 MHz / 33 * 3333 = 1010 MHz exactly: 10 MHz off, ranked after the exact
    // list rows that the chip takes. It was the last row; now the 2000 kHz row
    // (N = 500: B = 15 < A = 20 on 32/33, and 1000 MHz above the LMX2306)
    // follows it, being unusable.
    EXPECT_EQ(row300->r, 33);
    EXPECT_EQ(row300->n, 3333);
    expectClose(row300->realOutputMHz, integer(1010), "real output");
    EXPECT_TRUE(row300->usable);
    EXPECT_EQ(row300, typed->rows.end() - 2);
    EXPECT_EQ(typed->rows.back().fcompKHz, 2000);
    EXPECT_FALSE(typed->rows.back().usable);
}

struct NearestCase {
    const char* why;
    const char* fref;
    const char* fout;
    const char* chosen;
    Int r;                       // R of the chosen comparison frequency
    std::optional<Int> belowK{}; // the whole k of the output at or below
    std::optional<Int> aboveK{};
    Chip chip = Chip::Any;
};

TEST(Plan, NearestExactOutputsOfTheChosenComparisonFrequency) {
    const NearestCase cases[] = {
        {.why = "12.8 MHz at 250 kHz: steps of 12.8/51 MHz around 1000",
         .fref = "12.8",
         .fout = "1000",
         .chosen = "250",
         .r = 51,
         .belowK = 3984,
         .aboveK = 3985},
        {.why = "an exact request is its own output at or below",
         .fref = "10",
         .fout = "1000",
         .chosen = "250",
         .r = 40,
         .belowK = 4000,
         .aboveK = 4001},
        // Was k = 262143 (3276.7875 MHz): now the highest output a part takes,
        // the LMX2326's 2800 MHz = 224000 steps of 10/800 MHz.
        {.why = "above every part: only the highest output a part takes, below",
         .fref = "10",
         .fout = "4000",
         .chosen = "12.5",
         .r = 800,
         .belowK = 224000},
        // Was k = 1: now the lowest N a part takes, the LMX2306's 24 (B = 3, A = 0).
        {.why = "below the lowest N: only the first output above",
         .fref = "10",
         .fout = "0.001",
         .chosen = "12.5",
         .r = 800,
         .aboveK = 24},
        {.why = "just under one step",
         .fref = "10",
         .fout = "0.0124999",
         .chosen = "12.5",
         .r = 800,
         .aboveK = 24},
        {.why = "a typed 300 kHz",
         .fref = "10",
         .fout = "1000",
         .chosen = "300",
         .r = 33,
         .belowK = 3300,
         .aboveK = 3301},
        // 10 MHz / 2000 kHz: R = 5, steps of 2 MHz. N = 500 = 32*15 + 20 is
        // refused; B = 15 takes A up to 15 (N = 495), and the next taken is
        // B = 16, A = 0 (N = 512).
        {.why = "the 2000 kHz trap on the LMX2326: the gap around N = 500",
         .fref = "10",
         .fout = "1000",
         .chosen = "2000",
         .r = 5,
         .belowK = 495,
         .aboveK = 512,
         .chip = Chip::Lmx2326},
        {.why = "the same under Any: the LMX2306's N = 500 is above its 550 MHz",
         .fref = "10",
         .fout = "1000",
         .chosen = "2000",
         .r = 5,
         .belowK = 495,
         .aboveK = 512},
        // 550 MHz / 2 MHz = 275 = 8*34 + 3.
        {.why = "the LMX2306 stops at 550 MHz",
         .fref = "10",
         .fout = "1000",
         .chosen = "2000",
         .r = 5,
         .belowK = 275,
         .chip = Chip::Lmx2306},
        // 10 MHz / 1000 kHz: R = 10, steps of 1 MHz; 1200 = 32*37 + 16.
        {.why = "the LMX2316 stops at 1200 MHz",
         .fref = "10",
         .fout = "1300",
         .chosen = "1000",
         .r = 10,
         .belowK = 1200,
         .chip = Chip::Lmx2316},
        {.why = "the LMX2326 goes on: 1300 = 32*40 + 20, 1301 = 32*40 + 21",
         .fref = "10",
         .fout = "1300",
         .chosen = "1000",
         .r = 10,
         .belowK = 1300,
         .aboveK = 1301,
         .chip = Chip::Lmx2326},
    };
    const auto list = comparisonListValuesKHz();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto p = plan(leadingNumber(c.fref), leadingNumber(c.fout), list,
                            leadingNumber(c.chosen), c.chip);
        ASSERT_TRUE(p.has_value());
        const Q step = Q::dec(c.fref) / integer(c.r);
        const Q fout = Q::dec(c.fout);
        const auto takes = [&](Int k) { return chipTakes(c.chip, c.r, k, step * integer(k)); };
        // The hand-worked k: taken by the chip, on their side of the request,
        // and no k the chip takes lies between them and the request.
        const Int last = (fout / step).floor();
        if (c.belowK) {
            EXPECT_TRUE(takes(*c.belowK));
            EXPECT_LE(*c.belowK, last);
        }
        if (c.aboveK) {
            EXPECT_TRUE(takes(*c.aboveK));
            EXPECT_GT(*c.aboveK, last);
        }
        for (Int k = c.belowK.value_or(0) + 1; k <= std::min<Int>(last, 262143); ++k) {
            ASSERT_FALSE(takes(k)) << static_cast<long long>(k);
        }
        for (Int k = last + 1; k < c.aboveK.value_or(262144); ++k) {
            ASSERT_FALSE(takes(k)) << static_cast<long long>(k);
        }
        ASSERT_EQ(p->nearest.belowMHz.has_value(), c.belowK.has_value());
        ASSERT_EQ(p->nearest.aboveMHz.has_value(), c.aboveK.has_value());
        if (c.belowK) {
            expectClose(*p->nearest.belowMHz, step * integer(*c.belowK), "below");
            EXPECT_EQ(p->nearest.belowN, static_cast<std::int32_t>(*c.belowK));
        }
        if (c.aboveK) {
            expectClose(*p->nearest.aboveMHz, step * integer(*c.aboveK), "above");
            EXPECT_EQ(p->nearest.aboveN, static_cast<std::int32_t>(*c.aboveK));
        }
    }
    const auto twelve = plan(12.8, 1000, list, 250);
    ASSERT_TRUE(twelve.has_value());
    EXPECT_EQ(mhzText(*twelve->nearest.belowMHz), "999.905882");
    EXPECT_EQ(mhzText(*twelve->nearest.aboveMHz), "1000.156863");
}

TEST(Plan, NoNearestOutputsWhenTheChosenRCannotBeHeld) {
    const auto list = comparisonListValuesKHz();
    const double cases[] = {0, 1e-9, 2000};
    for (const double chosen : cases) {
        SCOPED_TRACE(chosen);
        // 0.5 MHz at 2000 kHz gives R 0; at 0 and 1e-9 kHz R cannot be worked out.
        const auto p = plan(0.5, 1000, list, chosen);
        ASSERT_TRUE(p.has_value());
        EXPECT_FALSE(p->nearest.belowMHz.has_value());
        EXPECT_FALSE(p->nearest.aboveMHz.has_value());
    }
    const auto big = plan(1000, 1000, list, 12.5); // R 80000
    ASSERT_TRUE(big.has_value());
    EXPECT_FALSE(big->nearest.belowMHz.has_value());
    EXPECT_FALSE(big->nearest.aboveMHz.has_value());
    // 250 MHz / 12.5 kHz: R = 20000 fits the text, but not the 14-bit R counter.
    for (const Chip chip : kChips) {
        SCOPED_TRACE(chipName(chip));
        const auto testBits = plan(250, 1000, list, 12.5, chip);
        ASSERT_TRUE(testBits.has_value());
        EXPECT_FALSE(testBits->nearest.belowMHz.has_value());
        EXPECT_FALSE(testBits->nearest.aboveMHz.has_value());
    }
}

struct ChipRowCase {
    const char* why;
    Chip chip;
    const char* fref;
    const char* fout;
    const char* fcomp;
    std::int32_t r; // worked out by hand, as the counters below
    std::int32_t n;
    std::optional<Counters> counters{};
    bool usable = true;
    std::vector<const char*> mentions{};
};

TEST(PlanRow, UnderANamedChip) {
    const ChipRowCase cases[] = {
        {.why = "the 2000 kHz trap on the LMX2326: 500 = 32*15 + 20",
         .chip = Chip::Lmx2326,
         .fref = "10",
         .fout = "1000",
         .fcomp = "2000",
         .r = 5,
         .n = 500,
         .counters = Counters{.b = 15, .a = 20},
         .usable = false,
         .mentions = {"B = 15 < A = 20", "1008.064 kHz or less"}},
        {.why = "the trap on the LMX2306: 500 = 8*62 + 4, but 1000 MHz is above 550",
         .chip = Chip::Lmx2306,
         .fref = "10",
         .fout = "1000",
         .fcomp = "2000",
         .r = 5,
         .n = 500,
         .counters = Counters{.b = 62, .a = 4},
         .usable = false,
         .mentions = {"1000 MHz is above the LMX2306's highest input of 550 MHz"}},
        {.why = "the trap under Any: every part's reason, no counters",
         .chip = Chip::Any,
         .fref = "10",
         .fout = "1000",
         .fcomp = "2000",
         .r = 5,
         .n = 500,
         .usable = false,
         .mentions = {"B = 15 < A = 20", "above the LMX2306's highest input"}},
        {.why = "1000 kHz on the LMX2326: 1000 = 32*31 + 8",
         .chip = Chip::Lmx2326,
         .fref = "10",
         .fout = "1000",
         .fcomp = "1000",
         .r = 10,
         .n = 1000,
         .counters = Counters{.b = 31, .a = 8}},
        {.why = "500 MHz at 1000 kHz on the LMX2306: 500 = 8*62 + 4",
         .chip = Chip::Lmx2306,
         .fref = "10",
         .fout = "500",
         .fcomp = "1000",
         .r = 10,
         .n = 500,
         .counters = Counters{.b = 62, .a = 4}},
        {.why = "12.8 MHz at 250 kHz on the LMX2316: 4000 = 32*125 + 0",
         .chip = Chip::Lmx2316,
         .fref = "12.8",
         .fout = "1000",
         .fcomp = "250",
         .r = 51,
         .n = 4000,
         .counters = Counters{.b = 125, .a = 0}},
        {.why = "1500 MHz on the LMX2316: above its 1200 MHz; 6000 = 32*187 + 16",
         .chip = Chip::Lmx2316,
         .fref = "10",
         .fout = "1500",
         .fcomp = "250",
         .r = 40,
         .n = 6000,
         .counters = Counters{.b = 187, .a = 16},
         .usable = false,
         .mentions = {"1500 MHz is above the LMX2316's highest input of 1200 MHz", "LMX2326"}},
        {.why = "every rule in the reason: R cut, B past 8191, 1000 MHz above 550",
         .chip = Chip::Lmx2306,
         .fref = "1000",
         .fout = "1000",
         .fcomp = "12.5",
         .r = 80000,
         .n = 80000,
         .counters = Counters{.b = 10000, .a = 0},
         .usable = false,
         .mentions = {"R = 80000", "B = 10000", "1000 MHz is above the LMX2306"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        if (c.counters) {
            const support::ModelPart* part = support::modelPart(c.chip);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->prescaler * c.counters->b + c.counters->a, c.n) << "hand-worked";
        }
        const auto row =
            planRow(leadingNumber(c.fref), leadingNumber(c.fout), leadingNumber(c.fcomp), c.chip);
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->r, c.r);
        EXPECT_EQ(row->n, c.n);
        ASSERT_EQ(row->counters.has_value(), c.counters.has_value());
        if (c.counters) {
            EXPECT_EQ(row->counters->b, c.counters->b);
            EXPECT_EQ(row->counters->a, c.counters->a);
        }
        EXPECT_EQ(row->usable, c.usable) << row->reason;
        EXPECT_EQ(row->reason.empty(), c.usable);
        for (const char* text : c.mentions) {
            EXPECT_NE(row->reason.find(text), std::string::npos) << text << "\n" << row->reason;
        }
    }
}

// The issue's own case: with the LMX2326, 10 MHz to 1000 MHz no longer calls
// 2000 kHz usable, and the best usable row is 1000 kHz.
TEST(Plan, UnderANamedChipTheTrapRanksLast) {
    const auto list = comparisonListValuesKHz();
    const auto p = plan(10, 1000, list, 250, Chip::Lmx2326);
    ASSERT_TRUE(p.has_value());
    EXPECT_EQ(p->rows.front().fcompKHz, 1000);
    EXPECT_TRUE(p->rows.front().usable);
    EXPECT_EQ(p->rows.back().fcompKHz, 2000);
    EXPECT_FALSE(p->rows.back().usable);
    for (const PlanRow& row : p->rows) {
        EXPECT_TRUE(row.counters.has_value()) << row.fcompKHz;
    }
}

TEST(PlanTexts, NumbersPeopleCanRead) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        std::string got;
        const char* want;
    } cases[] = {
        {mhzText(1000), "1000.000000"},
        {mhzText(0.0000004), "0.000000"},
        {mhzText(-0.0000004), "0.000000"},
        {mhzText(984.6153846153846), "984.615385"},
        {mhzText(nan), "\u2014"},
        {hzText(0), "0"},
        {hzText(-100000), "-100,000"},
        {hzText(999.4), "+999"},
        {hzText(1000), "+1,000"},
        {hzText(-15384615.38), "-15,384,615"},
        {hzText(123456789012.0), "+123,456,789,012"},
        {hzText(0.25), "+0.250"},
        {hzText(-0.0004), "0.000"},
        {hzText(0.0004), "0.000"},
        {hzText(-0.0006), "-0.001"},
        {hzText(nan), "\u2014"},
        {ppmText(0), "0"},
        {ppmText(3921.568627), "+3920"},
        {ppmText(-99.99), "-100"},
        {ppmText(-15384.6), "-15400"},
        {ppmText(1.5), "+1.50"},
        {ppmText(0.0123456), "+0.0123"},
        {ppmText(0.099996), "+0.100"},
        {ppmText(nan), "\u2014"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want);
    }
}

} // namespace
} // namespace lmx

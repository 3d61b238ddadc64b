// SPDX-License-Identifier: MIT
// The planner against values worked out here in exact rational arithmetic from
// the decimal entries, not by the planner's double formulas.

#include "registers/planner.h"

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
        {"R of 65535 still fits", "819.1875", "100", "12.5", 65535, 8000, true, nullptr},
        {"N of 2^18 reaches the charge-pump bit", "10", "3276.8", "12.5", 800, 262144, false,
         "charge-pump bit"},
        {"N of 2^18 - 1 still fits", "10", "3276.7875", "12.5", 800, 262143, true, nullptr},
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
        const bool usable = r >= 1 && r <= 65535 && n >= 1 && n <= 262143;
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
        {"unusable rows last even when exact: R 80000 and 40000 at 1 GHz ref",
         "1000",
         "5000",
         {"12.5", "25", "300"},
         {"25", "300", "12.5"}},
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
    // list rows.
    EXPECT_EQ(row300->r, 33);
    EXPECT_EQ(row300->n, 3333);
    expectClose(row300->realOutputMHz, integer(1010), "real output");
    EXPECT_EQ(row300, typed->rows.end() - 1);
}

struct NearestCase {
    const char* why;
    const char* fref;
    const char* fout;
    const char* chosen;
    Int r;                     // R of the chosen comparison frequency
    std::optional<Int> belowK; // the whole k of the output at or below
    std::optional<Int> aboveK;
};

TEST(Plan, NearestExactOutputsOfTheChosenComparisonFrequency) {
    const NearestCase cases[] = {
        {"12.8 MHz at 250 kHz: steps of 12.8/51 MHz around 1000", "12.8", "1000", "250", 51, 3984,
         3985},
        {"an exact request is its own output at or below", "10", "1000", "250", 40, 4000, 4001},
        {"above the top of N: only the highest output below", "10", "4000", "12.5", 800, 262143,
         std::nullopt},
        {"below the first step: only the first output above", "10", "0.001", "12.5", 800,
         std::nullopt, 1},
        {"just under one step", "10", "0.0124999", "12.5", 800, std::nullopt, 1},
        {"a typed 300 kHz", "10", "1000", "300", 33, 3300, 3301},
    };
    const auto list = comparisonListValuesKHz();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto p =
            plan(leadingNumber(c.fref), leadingNumber(c.fout), list, leadingNumber(c.chosen));
        ASSERT_TRUE(p.has_value());
        const Q step = Q::dec(c.fref) / integer(c.r);
        // The hand-worked k are the exact floor of Fout / step and the next one.
        if (c.belowK && *c.belowK < 262143) {
            EXPECT_EQ((Q::dec(c.fout) / step).floor(), *c.belowK);
        }
        ASSERT_EQ(p->nearest.belowMHz.has_value(), c.belowK.has_value());
        ASSERT_EQ(p->nearest.aboveMHz.has_value(), c.aboveK.has_value());
        if (c.belowK) {
            expectClose(*p->nearest.belowMHz, step * integer(*c.belowK), "below");
        }
        if (c.aboveK) {
            expectClose(*p->nearest.aboveMHz, step * integer(*c.aboveK), "above");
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
        {hzText(-0.0004), "-0.000"},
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

// SPDX-License-Identifier: MIT
// The chip's rules at their boundaries. Every B and A is written out by hand
// and checked against N = P·B + A in the test, so a table row cannot carry a
// wrong expectation unnoticed.

#include "registers/chip.h"
#include "registers/texts.h"
#include "support/chipmodel.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace lmx {
namespace {

struct BoundaryCase {
    const char* why;
    Chip chip = Chip::Any;
    std::int32_t r = 10;
    std::int32_t n = 4000;
    double outputMHz = 100;
    std::optional<Counters> counters{};   // by hand; nothing under Any and for N < 0
    std::vector<ChipRule> broken{};       // in the order reported
    std::vector<const char*> mentions{};  // texts the reasons must hold
    std::vector<const char*> leavesOut{}; // texts they must not
};

TEST(ChipRules, BoundaryTable) {
    const BoundaryCase cases[] = {
        {.why = "N = 991 on P = 32: B = 30 < A = 31",
         .chip = Chip::Lmx2326,
         .n = 991,
         .counters = Counters{.b = 30, .a = 31},
         .broken = {ChipRule::ACounter},
         .mentions = {"N = 991 gives B = 30 < A = 31 on the 32/33 prescaler"}},
        {.why = "N = 992 on P = 32: the first N from which none is missing",
         .chip = Chip::Lmx2326,
         .n = 992,
         .counters = Counters{.b = 31, .a = 0}},
        {.why = "N = 55 on P = 8: B = 6 < A = 7",
         .chip = Chip::Lmx2306,
         .n = 55,
         .counters = Counters{.b = 6, .a = 7},
         .broken = {ChipRule::ACounter},
         .mentions = {"B = 6 < A = 7 on the 8/9 prescaler"}},
        {.why = "N = 56 on P = 8",
         .chip = Chip::Lmx2306,
         .n = 56,
         .counters = Counters{.b = 7, .a = 0}},
        {.why = "B = 2 on P = 32",
         .chip = Chip::Lmx2316,
         .n = 64,
         .counters = Counters{.b = 2, .a = 0},
         .broken = {ChipRule::BCounter},
         .mentions = {"N = 64 gives B = 2", "least of 3"}},
        {.why = "B = 2 on P = 8",
         .chip = Chip::Lmx2306,
         .n = 16,
         .counters = Counters{.b = 2, .a = 0},
         .broken = {ChipRule::BCounter}},
        {.why = "B = 2 and A = 6 above it: both rules",
         .chip = Chip::Lmx2316,
         .n = 70,
         .counters = Counters{.b = 2, .a = 6},
         .broken = {ChipRule::BCounter, ChipRule::ACounter}},
        {.why = "N = 96: B = 3, the lowest N on P = 32",
         .chip = Chip::Lmx2316,
         .n = 96,
         .counters = Counters{.b = 3, .a = 0}},
        {.why = "N = 24 under Any: only the LMX2306 takes it, and does",
         .chip = Chip::Any,
         .n = 24},
        {.why = "N = 23 under Any: no part takes it; each prescaler's reason",
         .chip = Chip::Any,
         .n = 23,
         .broken = {ChipRule::BCounter, ChipRule::ACounter, ChipRule::BCounter, ChipRule::ACounter},
         .mentions = {"8/9 prescaler (LMX2306)", "32/33 prescaler (LMX2316, LMX2326)"}},
        {.why = "R = 16383 fills the 14-bit R counter",
         .chip = Chip::Lmx2326,
         .r = 16383,
         .counters = Counters{.b = 125, .a = 0}},
        {.why = "R = 16384 fits the text but sets a test bit",
         .chip = Chip::Lmx2326,
         .r = 16384,
         .counters = Counters{.b = 125, .a = 0},
         .broken = {ChipRule::RCounter},
         .mentions = {"R = 16384", "16383", "test bits"}},
        {.why = "R = 65536 is cut by the 4-digit text",
         .chip = Chip::Lmx2326,
         .r = 65536,
         .counters = Counters{.b = 125, .a = 0},
         .broken = {ChipRule::RText},
         .mentions = {"R = 65536", "65535"}},
        {.why = "R = 3, the R counter's least",
         .chip = Chip::Lmx2316,
         .r = 3,
         .counters = Counters{.b = 125, .a = 0}},
        {.why = "R = 2",
         .chip = Chip::Lmx2316,
         .r = 2,
         .counters = Counters{.b = 125, .a = 0},
         .broken = {ChipRule::RCounter},
         .mentions = {"R = 2 is below the R counter's least of 3"}},
        {.why = "R = 0 is no divider, and no output is known",
         .r = 0,
         .outputMHz = std::numeric_limits<double>::quiet_NaN(),
         .broken = {ChipRule::RCounter},
         .mentions = {"R = 0 is no divider", "R rounds to 0"}},
        {.why = "R below 0 is cut",
         .r = -5,
         .outputMHz = std::numeric_limits<double>::quiet_NaN(),
         .broken = {ChipRule::RText},
         .mentions = {"R = -5"}},
        {.why = "N = 262143 fills the 32/33 counters: B = 8191, A = 31",
         .chip = Chip::Lmx2326,
         .r = 800,
         .n = 262143,
         .outputMHz = 2000,
         .counters = Counters{.b = 8191, .a = 31}},
        {.why = "N = 262144 reaches the charge-pump bit: cut, and told once",
         .chip = Chip::Lmx2326,
         .r = 800,
         .n = 262144,
         .outputMHz = 2000,
         .counters = Counters{.b = 8192, .a = 0},
         .broken = {ChipRule::NText},
         .mentions = {"N = 262144", "charge-pump bit", "262143"}},
        {.why = "N = 65535 fills the 8/9 counters: B = 8191, A = 7",
         .chip = Chip::Lmx2306,
         .n = 65535,
         .counters = Counters{.b = 8191, .a = 7}},
        {.why = "N = 65536 is past the LMX2306's B counter",
         .chip = Chip::Lmx2306,
         .n = 65536,
         .counters = Counters{.b = 8192, .a = 0},
         .broken = {ChipRule::BCounter},
         .mentions = {"B = 8192", "8191", "N up to 65535"}},
        {.why = "N = 65536 under Any: the 32/33 parts take it", .n = 65536},
        {.why = "N = 0 is no divider",
         .n = 0,
         .broken = {ChipRule::BCounter},
         .mentions = {"N = 0 is no divider", "N rounds to 0"}},
        {.why = "N below 0 is cut, with no counters",
         .chip = Chip::Lmx2316,
         .n = -5,
         .broken = {ChipRule::NText},
         .mentions = {"N = -5"}},
        {.why = "551 MHz is above the LMX2306",
         .chip = Chip::Lmx2306,
         .outputMHz = 551,
         .counters = Counters{.b = 500, .a = 0},
         .broken = {ChipRule::Output},
         .mentions = {"551 MHz is above the LMX2306's highest input of 550 MHz",
                      "LMX2316, LMX2326"}},
        {.why = "550 MHz is within the LMX2306",
         .chip = Chip::Lmx2306,
         .outputMHz = 550,
         .counters = Counters{.b = 500, .a = 0}},
        {.why = "551 MHz on the LMX2316",
         .chip = Chip::Lmx2316,
         .outputMHz = 551,
         .counters = Counters{.b = 125, .a = 0}},
        {.why = "2800.5 MHz under Any: above every part, said once",
         .chip = Chip::Any,
         .outputMHz = 2800.5,
         .broken = {ChipRule::Output},
         .mentions = {"2800.5 MHz is above every LMX23x6's highest input (the LMX2326's 2800 MHz)"},
         .leavesOut = {"LMX2306", "LMX2316"}},
        {.why = "2800.5 MHz on the LMX2326: no part reaches it",
         .chip = Chip::Lmx2326,
         .outputMHz = 2800.5,
         .counters = Counters{.b = 125, .a = 0},
         .broken = {ChipRule::Output},
         .mentions = {"no LMX23x6 reaches it"}},
        {.why = "R of the test bits under Any: R's reason alone, not the parts' own",
         .chip = Chip::Any,
         .r = 20000,
         .outputMHz = 1000,
         .broken = {ChipRule::RCounter},
         .leavesOut = {"LMX2306"}},
        {.why = "an unknown output breaks no output rule",
         .chip = Chip::Lmx2306,
         .outputMHz = std::numeric_limits<double>::quiet_NaN(),
         .counters = Counters{.b = 500, .a = 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const ChipCheck got = checkSetting({.r = c.r, .n = c.n, .outputMHz = c.outputMHz}, c.chip);
        if (c.counters) {
            const support::ModelPart* part = support::modelPart(c.chip);
            ASSERT_NE(part, nullptr);
            EXPECT_EQ(part->prescaler * c.counters->b + c.counters->a, c.n)
                << "the hand-worked B, A";
            ASSERT_TRUE(got.counters.has_value());
            EXPECT_EQ(got.counters->b, c.counters->b);
            EXPECT_EQ(got.counters->a, c.counters->a);
        } else {
            EXPECT_FALSE(got.counters.has_value());
        }
        std::vector<ChipRule> rules;
        for (const BrokenRule& b : got.broken) {
            rules.push_back(b.rule);
            EXPECT_FALSE(b.text.empty());
        }
        EXPECT_EQ(rules, c.broken) << got.reasons();
        EXPECT_EQ(got.accepted(), c.broken.empty());
        EXPECT_EQ(got.reasons().empty(), c.broken.empty());
        for (const char* text : c.mentions) {
            EXPECT_NE(got.reasons().find(text), std::string::npos) << text << "\n" << got.reasons();
        }
        for (const char* text : c.leavesOut) {
            EXPECT_EQ(got.reasons().find(text), std::string::npos) << text << "\n" << got.reasons();
        }
    }
}

// The worked settings from the entries, as the panel works them out.
TEST(ChipRules, TheTwoThousandKilohertzTrap) {
    struct Entries {
        double frefMHz;
        double fcompKHz;
        double foutMHz;
    };
    const auto settingOf = [](const Entries& e) {
        const auto r = rRegister(e.frefMHz, e.fcompKHz);
        const auto n = nDivision(e.foutMHz, e.fcompKHz);
        EXPECT_TRUE(r && n);
        return ChipSetting{
            .r = r->value, .n = n->value, .outputMHz = e.frefMHz * n->value / r->value};
    };

    // 10 MHz / 2000 kHz: R = 10 / 2 = 5; 1000 MHz: N = 1000 / 2 = 500.
    const ChipSetting trap = settingOf({.frefMHz = 10, .fcompKHz = 2000, .foutMHz = 1000});
    ASSERT_EQ(trap.r, 5);
    ASSERT_EQ(trap.n, 500);
    // 500 = 32·15 + 20, and 500 = 8·62 + 4.
    const ChipCheck on2326 = checkSetting(trap, Chip::Lmx2326);
    EXPECT_EQ(on2326.reasons(),
              "N = 500 gives B = 15 < A = 20 on the 32/33 prescaler (LMX2316, LMX2326), where A "
              "must not exceed B; use a comparison frequency of 1008.064 kHz or less.")
        << "1000 MHz / 992 = 1008.0645 kHz, cut to the hertz below";
    const ChipCheck on2306 = checkSetting(trap, Chip::Lmx2306);
    ASSERT_TRUE(on2306.counters.has_value());
    EXPECT_EQ(on2306.counters->b, 62);
    EXPECT_EQ(on2306.counters->a, 4);
    ASSERT_EQ(on2306.broken.size(), 1U);
    EXPECT_EQ(on2306.broken[0].rule, ChipRule::Output);
    const ChipCheck onAny = checkSetting(trap);
    EXPECT_FALSE(onAny.accepted());
    EXPECT_EQ(onAny.reasons(), on2306.reasons() + " " + on2326.reasons())
        << "each prescaler's and each part's reason, once";

    // 10 MHz / 1000 kHz / 500 MHz: R = 10, N = 500, again 8·62 + 4 and 32·15 + 20.
    const ChipSetting low = settingOf({.frefMHz = 10, .fcompKHz = 1000, .foutMHz = 500});
    ASSERT_EQ(low.r, 10);
    ASSERT_EQ(low.n, 500);
    const ChipCheck low2306 = checkSetting(low, Chip::Lmx2306);
    EXPECT_TRUE(low2306.accepted()) << low2306.reasons();
    ASSERT_TRUE(low2306.counters.has_value());
    EXPECT_EQ(low2306.counters->b, 62);
    EXPECT_EQ(low2306.counters->a, 4);
    EXPECT_TRUE(checkSetting(low).accepted());
    EXPECT_FALSE(checkSetting(low, Chip::Lmx2326).accepted());
    EXPECT_FALSE(checkSetting(low, Chip::Lmx2316).accepted());

    // 10 MHz / 0.1 kHz: R = 100000, which the text cuts; N = 10,000,000.
    const ChipSetting cut = settingOf({.frefMHz = 10, .fcompKHz = 0.1, .foutMHz = 1000});
    const ChipCheck cutAny = checkSetting(cut);
    std::vector<ChipRule> rules;
    for (const BrokenRule& b : cutAny.broken) {
        rules.push_back(b.rule);
    }
    EXPECT_EQ(rules, (std::vector<ChipRule>{ChipRule::RText, ChipRule::NText}));
    // 10 MHz / 16383 = 0.6104 kHz, raised to the hertz; 1000 MHz / 262143 likewise.
    EXPECT_NE(cutAny.reasons().find("R = 100000 does not fit the 4-digit R text (at most 65535)"),
              std::string::npos)
        << cutAny.reasons();
    EXPECT_NE(cutAny.reasons().find("0.611 kHz or more"), std::string::npos) << cutAny.reasons();
    EXPECT_NE(cutAny.reasons().find("N = 10000000 reaches the charge-pump bit"), std::string::npos)
        << cutAny.reasons();
    EXPECT_NE(cutAny.reasons().find("3.815 kHz or more"), std::string::npos) << cutAny.reasons();
}

// The search for the nearest N a part takes, against a scan of every N that
// the tests' model of the parts' rules takes.
TEST(ChipRules, NearestAcceptedNMatchesAScan) {
    for (const support::ModelPart& model : support::kModelParts) {
        const ChipPart* part = chipPart(model.chip);
        ASSERT_NE(part, nullptr);
        SCOPED_TRACE(part->title);
        const auto takes = [&](std::int64_t n) { return support::modelCountersTake(model, n); };
        const std::int64_t p = model.prescaler;
        const std::int64_t top = 8191 * p + (p - 1);
        std::vector<std::int64_t> probes;
        for (std::int64_t n = -3; n <= 1100; ++n) {
            probes.push_back(n);
        }
        for (std::int64_t n = top - 40; n <= top + 40; ++n) {
            probes.push_back(n);
        }
        for (const std::int64_t n : probes) {
            std::optional<std::int64_t> below;
            for (std::int64_t k = std::min(n, top); k >= 0 && !below; --k) {
                if (takes(k)) {
                    below = k;
                }
            }
            std::optional<std::int64_t> above;
            for (std::int64_t k = std::max<std::int64_t>(n, 0); k <= top && !above; ++k) {
                if (takes(k)) {
                    above = k;
                }
            }
            const auto gotBelow = acceptedNAtOrBelow(n, *part);
            const auto gotAbove = acceptedNAtOrAbove(n, *part);
            ASSERT_EQ(gotBelow.has_value(), below.has_value()) << n;
            ASSERT_EQ(gotAbove.has_value(), above.has_value()) << n;
            if (below) {
                EXPECT_EQ(*gotBelow, *below) << n;
            }
            if (above) {
                EXPECT_EQ(*gotAbove, *above) << n;
            }
            if (n >= 0 && n <= std::numeric_limits<std::int32_t>::max()) {
                EXPECT_EQ(nAccepted(static_cast<std::int32_t>(n), *part), takes(n)) << n;
            }
        }
    }
}

TEST(ChipRules, SplitRecombinesForEveryN) {
    const std::int32_t cases[] = {0,
                                  1,
                                  7,
                                  8,
                                  31,
                                  32,
                                  500,
                                  991,
                                  992,
                                  262143,
                                  -1,
                                  -33,
                                  std::numeric_limits<std::int32_t>::min(),
                                  std::numeric_limits<std::int32_t>::max()};
    for (const std::int32_t n : cases) {
        for (const std::int32_t p : {8, 32}) {
            const Counters c = splitN(n, p);
            EXPECT_EQ(std::int64_t{p} * c.b + c.a, n) << n << " on " << p;
            EXPECT_GE(c.a, 0);
            EXPECT_LT(c.a, p);
        }
    }
}

// The parts' prescalers and highest inputs are the model's, from the
// datasheet; the names and titles are what people and scripts type and read.
TEST(ChipChoice, NamesTitlesAndParts) {
    const struct {
        Chip chip;
        const char* name;
        const char* title;
    } cases[] = {
        {.chip = Chip::Any, .name = "any", .title = "Any LMX23x6"},
        {.chip = Chip::Lmx2306, .name = "lmx2306", .title = "LMX2306"},
        {.chip = Chip::Lmx2316, .name = "lmx2316", .title = "LMX2316"},
        {.chip = Chip::Lmx2326, .name = "lmx2326", .title = "LMX2326"},
    };
    ASSERT_EQ(std::size(cases), kChips.size());
    for (std::size_t i = 0; i < kChips.size(); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kChips[i], c.chip) << "the order offered";
        EXPECT_EQ(chipName(c.chip), c.name);
        EXPECT_EQ(chipTitle(c.chip), c.title);
        EXPECT_EQ(chipByName(c.name), c.chip);
        EXPECT_EQ(chipByName(c.title), c.chip);
        const ChipPart* part = chipPart(c.chip);
        const support::ModelPart* model = support::modelPart(c.chip);
        if (model == nullptr) {
            EXPECT_EQ(part, nullptr);
            continue;
        }
        ASSERT_NE(part, nullptr);
        EXPECT_EQ(part->name, c.name);
        EXPECT_EQ(part->prescaler, model->prescaler);
        EXPECT_EQ(part->maxOutputMHz, static_cast<double>(model->maxOutputMHz));
    }
    EXPECT_EQ(kDefaultChip, Chip::Any);
    EXPECT_EQ(chipByName("LmX2326"), Chip::Lmx2326);
    for (const char* other : {"", "lmx2336", "lmx", "any ", "2326"}) {
        EXPECT_FALSE(chipByName(other).has_value()) << '"' << other << '"';
    }
    EXPECT_EQ(chipNames("|"), "any|lmx2306|lmx2316|lmx2326");
    EXPECT_EQ(chipNames(", "), "any, lmx2306, lmx2316, lmx2326");
}

TEST(SharedHelpers, ShortMegahertzAndSameValue) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double mhz;
        const char* want;
    } texts[] = {
        {.mhz = 1000, .want = "1000"},    {.mhz = 1003.9215686, .want = "1003.921569"},
        {.mhz = 0.3, .want = "0.3"},      {.mhz = 2.5e-7, .want = "0"},
        {.mhz = -0.0000004, .want = "0"}, {.mhz = -12.5, .want = "-12.5"},
        {.mhz = nan, .want = "\u2014"},
    };
    for (const auto& c : texts) {
        EXPECT_EQ(shortMhzText(c.mhz), c.want) << c.mhz;
    }
    EXPECT_TRUE(sameValue(nan, nan));
    EXPECT_TRUE(sameValue(0.0, -0.0));
    EXPECT_TRUE(sameValue(250, 250));
    EXPECT_FALSE(sameValue(250, 250.0000001));
    EXPECT_FALSE(sameValue(nan, 0));
}

} // namespace
} // namespace lmx

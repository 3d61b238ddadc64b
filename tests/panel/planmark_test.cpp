// SPDX-License-Identifier: MIT
// The Plan mark without a window: from the entries, the chip and the register
// texts the module holds to what the mark says, its tip and its spoken name.
// The window's showing of it is checked in plan_test.cpp.

#include "panel/planmark.h"
#include "support/print.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

using lmx::PlanMarkInputs;

struct Row {
    const char* proves;
    PlanMarkInputs in;
    QString warning; // empty: no mark
};

TEST(PlanMarkTest, WarnsOfWhatTheEntriesAndTheHeldRegistersGive) {
    // 10 MHz at 250 kHz is R 40 (0028), and 1000 MHz is N 4000 (40FA0 with
    // the charge-pump bit); at 200 kHz N is 5000 (41388).
    const std::vector<Row> rows{
        {.proves = "entries not given yet: no mark",
         .in = {.fref = QStringLiteral("Enter value"),
                .fout = QStringLiteral("Enter value"),
                .fcomp = QStringLiteral("250")},
         .warning = {}},
        {.proves = "an exact plan that the module holds: no mark",
         .in = {.fref = QStringLiteral("10"),
                .fout = QStringLiteral("1000"),
                .fcomp = QStringLiteral("250"),
                .heldR = "0028",
                .heldN = "40FA0"},
         .warning = {}},
        {.proves = "an exact plan with nothing held yet: no mark",
         .in = {.fref = QStringLiteral("10"),
                .fout = QStringLiteral("1000"),
                .fcomp = QStringLiteral("200")},
         .warning = {}},
        {.proves = "an R held from the comparison before: where the module runs",
         .in = {.fref = QStringLiteral("10"),
                .fout = QStringLiteral("1000"),
                .fcomp = QStringLiteral("200"),
                .heldR = "0028",
                .heldN = "41388"},
         .warning = QStringLiteral(
             "The module runs at 1250 MHz: R was set for 250 kHz. Press Set R, then Set N.")},
        {.proves = "R and N held from the comparison before: N's output at that R's",
         .in = {.fref = QStringLiteral("10"),
                .fout = QStringLiteral("1100"),
                .fcomp = QStringLiteral("200"),
                .heldR = "0028",
                .heldN = "40FA0"},
         // N 4000 at 250 kHz is 1000 MHz; at the 200 kHz typed since it would be 800.
         .warning = QStringLiteral("The module runs at 1000 MHz: R was set for 250 kHz and N for "
                                   "1000 MHz. Press Set R, then Set N.")},
        {.proves = "a rounded R: the real output and its distance from the request",
         .in = {.fref = QStringLiteral("12.8"),
                .fout = QStringLiteral("1000"),
                .fcomp = QStringLiteral("250")},
         // 12.8 MHz / 250 kHz = 51.2, R 51: 12.8 / 51 * 4000 = 1003.9215686 MHz.
         .warning =
             QStringLiteral("the real output is 1003.921569 MHz, +3,921,569 Hz from the request.")},
        {.proves = "both: where the module runs first, the plan's warning after it",
         .in = {.fref = QStringLiteral("12.8"),
                .fout = QStringLiteral("1000"),
                .fcomp = QStringLiteral("250"),
                .heldR = "0028",
                .heldN = "40FA0"},
         // R 40 from 12.8 MHz: 12.8 / 40 * 4000 = 1280 MHz; R was set for 320 kHz.
         .warning = QStringLiteral(
             "The module runs at 1280 MHz: R was set for 320 kHz. Press Set R, then Set N. "
             "The real output is 1003.921569 MHz, +3,921,569 Hz from the request.")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proves);
        const lmx::PlanMark mark = lmx::planMark(row.in);
        EXPECT_EQ(mark.warning, row.warning);
        EXPECT_EQ(mark.shown(), !row.warning.isEmpty());
    }
}

TEST(PlanMarkTest, AnEntryThatCannotBeAFrequencyIsNamedOneNotGivenYetIsNot) {
    const struct {
        const char* proves;
        QString fref;
        QString fout;
        bool marked;
    } rows[] = {
        {.proves = "a reference of 0 is given, the output not yet",
         .fref = QStringLiteral("0"),
         .fout = QStringLiteral("Enter value"),
         .marked = true},
        {.proves = "an empty reference is not given yet",
         .fref = QString(),
         .fout = QStringLiteral("1000"),
         .marked = false},
        {.proves = "an output of 0 is given",
         .fref = QStringLiteral("10"),
         .fout = QStringLiteral("0"),
         .marked = true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.proves);
        const lmx::PlanMark mark =
            lmx::planMark({.fref = row.fref, .fout = row.fout, .fcomp = QStringLiteral("250")});
        EXPECT_EQ(mark.shown(), row.marked) << mark.warning.toStdString();
    }
}

TEST(PlanMarkTest, TheTipAndTheSpokenNameCarryTheWarning) {
    const lmx::PlanMark none;
    EXPECT_EQ(none.described(), QString());
    EXPECT_EQ(none.spokenName(QStringLiteral("Plan, frequency plan")),
              QStringLiteral("Plan, frequency plan"));
    const lmx::PlanMark mark{QStringLiteral("the real output is 1 MHz.")};
    EXPECT_EQ(mark.described(), QStringLiteral("Warning: the real output is 1 MHz."));
    EXPECT_EQ(mark.spokenName(QStringLiteral("Plan, frequency plan")),
              QStringLiteral("Plan, frequency plan, with a warning. The real output is 1 MHz."));
}

} // namespace

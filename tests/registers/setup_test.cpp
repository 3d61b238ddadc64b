// SPDX-License-Identifier: MIT
#include "registers/setup.h"

#include <gtest/gtest.h>
#include <string>

namespace lmx {
namespace {

// Checks how a complete set of panel entries becomes the three register words, the warning, the
// real frequencies and the chip check, and how such a set is stored as text and read back. The
// helper supplies a plain valid request that several tests use as it is or change in one field.
// The fields it leaves out keep their defaults, which the text form writes as any chip, charge
// pump on, no lock detect pin and positive phase detector. The text tests compare whole records
// after a round trip, then spoil one good text in one place at a time.
lmx::Setup typical() {
    return {.frefMHz = 10.0, .fcompKHz = 250, .foutMHz = 1000.1};
}

// 10 MHz at 250 kHz gives R = 40, and 1000.1 MHz gives the ratio 4000.4, so N = 4000. The real
// output is 250 kHz * 4000 = 1000 MHz. A frequency error leads to a warning, yet the chip check
// still accepts the setting.
TEST(Setup, TheTypicalRequestGivesThePanelsRegistersLinesAndWarning) {
    const auto s = computeSetting(typical());
    ASSERT_TRUE(s.has_value()) << s.error().message;
    EXPECT_EQ(s->r.text, "0028");
    EXPECT_EQ(s->n.value, 4000);
    EXPECT_EQ(s->n.errorHz, -100000);
    EXPECT_EQ(s->nWord.text, "40FA0");
    EXPECT_EQ(s->f.text, "00020");
    // The order R, N, F is part of what is compared.
    EXPECT_EQ(s->words(),
              (std::array<CommandText, 3>{
                  {{Command::R, "0028"}, {Command::N, "40FA0"}, {Command::F, "00020"}}}));
    EXPECT_EQ(s->realComparisonKHz, 250.0);
    EXPECT_EQ(s->warning, "Non-integer division needed\r\nFreq error-100000Hz");
    EXPECT_EQ(s->realOutputMHz, 1000.0);
    EXPECT_TRUE(s->check.accepted());
}

TEST(Setup, TheRealOutputFollowsTheTextsAndTheChipRulesComeWithAWayOut) {
    // Inside a TEST body the bare name Setup finds a member function of testing::Test, hence the
    // qualified type name.
    lmx::Setup cut{.frefMHz = 12.8, .fcompKHz = 250, .foutMHz = 1000};
    const auto s = computeSetting(cut);
    ASSERT_TRUE(s.has_value());
    EXPECT_FALSE(s->warning.has_value());
    // 12.8 MHz / 250 kHz is 51.2, and R can only be 51. The real comparison frequency is then
    // about 250.98 kHz, and 4000 times that is 1003.921569 MHz. No warning appears, since it
    // compares N with the requested 250 kHz and does not see the rounding of R.
    EXPECT_NEAR(*s->realOutputMHz, 1003.921569, 1e-6);

    // No LMX23x6 reaches 1000 MHz with N = 500 at 2000 kHz (A above B).
    const lmx::Setup refused{
        .frefMHz = 10.0, .fcompKHz = 2000, .foutMHz = 1000, .chip = Chip::Lmx2316};
    const auto r = computeSetting(refused);
    // Breaking a chip rule is not an error of the computation: the result still holds a value, and
    // the refusal is found in check.
    ASSERT_TRUE(r.has_value());
    EXPECT_FALSE(r->check.accepted());
    // The advice is given no comparison frequency; it proposes one for this reference, output and
    // chip.
    EXPECT_NE(bestUsableAdvice(10, 1000, Chip::Lmx2316).find("1000 kHz"), std::string::npos);
}

// The F word depends on the pin and the polarity alone, here 4 + 32 = 36, or "00024".
// computeSetting needs both frequencies and names the reference first when both are absent, so the
// entries are filled in that order to reach each message.
TEST(Setup, FNeedsNoFrequenciesAndAMissingOneIsNamed) {
    lmx::Setup s{.ldPin = LdPin::DigLockDet};
    EXPECT_EQ(fSetting(s).text, "00024");
    const auto noRef = computeSetting(s);
    ASSERT_FALSE(noRef.has_value());
    EXPECT_NE(noRef.error().message.find("reference"), std::string::npos);
    s.frefMHz = 10;
    const auto noOut = computeSetting(s);
    ASSERT_FALSE(noOut.has_value());
    EXPECT_NE(noOut.error().message.find("output"), std::string::npos);
    s.foutMHz = 1000;
    s.fcompKHz = 0;
    EXPECT_FALSE(computeSetting(s).has_value());
}

// A Set button of the panel works with only its own entries given.
TEST(Setup, EachRegisterAloneNeedsOnlyItsOwnEntries) {
    const auto r = rSetting({.frefMHz = 10.0, .fcompKHz = 250});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->text, "0028");
    EXPECT_FALSE(nSetting({.frefMHz = 10.0, .fcompKHz = 250}).has_value());

    const auto n = nSetting({.fcompKHz = 250, .foutMHz = 1000.1, .chargePump = false});
    ASSERT_TRUE(n.has_value()) << n.error().message;
    // With the pump off bit 18 stays clear, so 4000 is "00FA0" and not "40FA0".
    EXPECT_EQ(n->word.text, "00FA0");
    EXPECT_EQ(n->warning, "Non-integer division needed\r\nFreq error-100000Hz");
    const auto noR = rSetting({.fcompKHz = 250, .foutMHz = 1000.1});
    ASSERT_FALSE(noR.has_value());
    EXPECT_NE(noR.error().message.find("reference"), std::string::npos);
}

// Equality is exact, so the writer must give enough digits to restore doubles such as 0.1 and
// 333.33333333, and without an exponent, which the reader refuses. The second record changes the
// fields with named choices away from their defaults, and its name holds UTF-8 bytes that must
// survive.
TEST(SetupText, EverySetupReadsBackToItself) {
    const SetupRecord records[] = {
        {.name = "Band edge low", .setup = typical()},
        {.name = "Ölfilter – Kanal 7",
         .setup = {.frefMHz = 12.8,
                   .fcompKHz = 333.33333333,
                   .foutMHz = 2400.000001,
                   .chip = Chip::Lmx2326,
                   .chargePump = false,
                   .ldPin = LdPin::Ndiv,
                   .negativePhaseDetector = true}},
        {.name = "x",
         .setup = {.frefMHz = 0.1, .fcompKHz = 12.5, .foutMHz = 0.3, .ldPin = LdPin::Rdiv}},
    };
    for (const SetupRecord& r : records) {
        SCOPED_TRACE(r.name);
        const std::string text = setupText(r);
        const auto back = parseSetupText(text);
        ASSERT_TRUE(back.has_value()) << back.error().message << "\n" << text;
        EXPECT_EQ(*back, r);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
}

// Every row of the name tables is written under its name and read back, so a
// new row needs no other change in the text form.
TEST(SetupText, EveryNamedChoiceIsWrittenByItsNameAndReadBack) {
    const auto roundTrip = [](const lmx::Setup& setup, const std::string& line) {
        const SetupRecord record{.name = "n", .setup = setup};
        const std::string text = setupText(record);
        // The line breaks on both sides force a match of the whole line, so a name that merely
        // starts with the expected one does not pass.
        EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << text;
        const auto back = parseSetupText(text);
        // An ASSERT inside the lambda leaves only the lambda, so the loops below go on with their
        // next row.
        ASSERT_TRUE(back.has_value()) << back.error().message;
        EXPECT_EQ(*back, record);
    };
    for (const ChipPart& row : kChipTable) {
        SCOPED_TRACE(row.name);
        lmx::Setup s = typical();
        s.foutMHz = 100.1; // within every part's input
        s.chip = row.chip;
        roundTrip(s, "chip = " + std::string(row.name));
    }
    for (const LdPinName& row : kLdPinNames) {
        SCOPED_TRACE(row.name);
        lmx::Setup s = typical();
        s.ldPin = row.pin;
        roundTrip(s, "ld-pin = " + std::string(row.name));
    }
    for (const SwitchName& row : kChargePumpNames) {
        SCOPED_TRACE(row.name);
        lmx::Setup s = typical();
        s.chargePump = row.on;
        roundTrip(s, "charge-pump = " + std::string(row.name));
    }
}

TEST(SetupText, ABadFileIsRefusedWithItsLineAndField) {
    const std::string good = setupText({.name = "a", .setup = typical()});
    // Swaps the first occurrence in a copy of the good text. The searched part must exist there:
    // otherwise find returns npos and replace throws std::out_of_range, so a change to the written
    // form also needs a change here.
    const auto replaced = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return t;
    };
    // The text is owned, since most rows build it from temporaries.
    struct Case {
        const char* why;
        std::string text;
        const char* names;
    };
    // The reader is stricter than leadingNumber: "10MHz" and "1e3" are refused here instead of
    // being read as 10 and 1. A repeated key is an error, not an override. Numbers that are well
    // formed must also survive the arithmetic: 99999999999 MHz at 250 kHz gives an N near 4e11,
    // far beyond 32 bits.
    const Case cases[] = {
        {.why = "empty file", .text = "", .names = "format: missing"},
        {.why = "newer format", .text = replaced("format = 1", "format = 2"), .names = "format"},
        {.why = "unknown key",
         .text = good + "colour = red\n",
         .names = "unknown field \"colour\""},
        {.why = "key twice", .text = good + "chip = any\n", .names = "chip: given twice"},
        {.why = "missing output",
         .text = replaced("output-mhz = 1000.1\n", ""),
         .names = "output-mhz: missing"},
        {.why = "unit on a number",
         .text = replaced("reference-mhz = 10", "reference-mhz = 10MHz"),
         .names = "line 4: reference-mhz"},
        {.why = "exponent",
         .text = replaced("output-mhz = 1000.1", "output-mhz = 1e3"),
         .names = "output-mhz"},
        {.why = "zero comparison",
         .text = replaced("comparison-khz = 250", "comparison-khz = 0"),
         .names = "comparison-khz"},
        {.why = "negative output",
         .text = replaced("output-mhz = 1000.1", "output-mhz = -5"),
         .names = "output-mhz"},
        {.why = "beyond the arithmetic",
         .text = replaced("output-mhz = 1000.1", "output-mhz = 99999999999"),
         .names = "beyond the 32-bit range"},
        {.why = "unknown chip", .text = replaced("chip = any", "chip = lmx9999"), .names = "chip"},
        {.why = "pump neither on nor off",
         .text = replaced("charge-pump = on", "charge-pump = yes"),
         .names = "charge-pump"},
        {.why = "unknown pin",
         .text = replaced("ld-pin = none", "ld-pin = fold"),
         .names = "ld-pin"},
        {.why = "polarity",
         .text = replaced("phase-detector = positive", "phase-detector = up"),
         .names = "phase-detector"},
        {.why = "empty name", .text = replaced("name = a", "name ="), .names = "name: empty"},
        {.why = "no equals sign", .text = good + "garbage\n", .names = "key = value"},
        {.why = "control character",
         .text = replaced("name = a", std::string("name = a\x01")),
         .names = "control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed = parseSetupText(c.text);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_NE(parsed.error().message.find(c.names), std::string::npos)
            << parsed.error().message;
    }
}

} // namespace
} // namespace lmx

// SPDX-License-Identifier: MIT
#include "scpi/lines.h"
#include "scpi/parse.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmx::scpi {
namespace {

TEST(LineSplitter, LinesEndAtLfWithCrLfAcceptedAndPiecesJoined) {
    LineSplitter splitter;
    EXPECT_TRUE(splitter.feed("*ID").empty());
    auto lines = splitter.feed("N?\r\nFREQ 1GHZ\nFR");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].text, "*IDN?");
    EXPECT_EQ(lines[1].text, "FREQ 1GHZ");
    lines = splitter.feed("EQ?\n\n");
    ASSERT_EQ(lines.size(), 2U);
    EXPECT_EQ(lines[0].text, "FREQ?");
    EXPECT_EQ(lines[1].text, "");
}

TEST(LineSplitter, ALinePastTheBoundIsReportedOnceAndSkippedToItsLf) {
    LineSplitter splitter(16);
    // Exactly the bound is a line; one byte more is not, even when fed in pieces.
    auto lines = splitter.feed(std::string(16, 'A') + "\r\n");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_FALSE(lines[0].overrun);
    for (int i = 0; i < 100; ++i) {
        lines = splitter.feed(std::string(10, 'B'));
        ASSERT_EQ(lines.size(), i == 1 ? 1U : 0U) << "after piece " << i;
        EXPECT_LE(splitter.pending(), 17U);
    }
    lines = splitter.feed("tail\n*IDN?\n");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].text, "*IDN?");

    lines = splitter.feed(std::string(17, 'C') + "\n");
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_TRUE(lines[0].overrun);
}

TEST(Pattern, ShortAndLongFormsInAnyCaseWithOptionalNodes) {
    struct Case {
        const char* pattern;
        std::vector<std::string> nodes; // as the reader gives them: upper case
        bool matches;
    };
    const Case cases[] = {
        {"[SOURce:]FREQuency[:CW]", {"FREQ"}, true},
        {"[SOURce:]FREQuency[:CW]", {"FREQUENCY", "CW"}, true},
        {"[SOURce:]FREQuency[:CW]", {"SOUR", "FREQ", "CW"}, true},
        {"[SOURce:]FREQuency[:CW]", {"SOURCE", "FREQ"}, true},
        {"[SOURce:]FREQuency[:CW]", {"FREQU"}, false}, // neither form
        {"[SOURce:]FREQuency[:CW]", {"CW"}, false},
        {"[SOURce:]FREQuency[:CW]", {"SOUR"}, false},
        {"SYSTem:ERRor[:NEXT]", {"SYST", "ERR"}, true},
        {"SYSTem:ERRor[:NEXT]", {"SYST", "ERR", "COUN"}, false},
        {"PLL:COMParison[:FREQuency]", {"PLL", "COMPARISON", "FREQ"}, true},
        {"*IDN", {"*IDN"}, true},
        {"*IDN", {"IDN"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        SCOPED_TRACE(c.nodes.empty() ? "" : c.nodes.front());
        EXPECT_EQ(Pattern(c.pattern).matches(c.nodes), c.matches);
    }
}

TEST(Units, SemicolonsOutsideStringsSplitAndHeadersReadInAnyCase) {
    const auto units = splitUnits(R"(freq 1 GHz;PLL:SET:LOAD "a;b";:sour:freq?)");
    ASSERT_TRUE(units.has_value());
    ASSERT_EQ(units->size(), 3U);
    EXPECT_EQ((*units)[1], R"(PLL:SET:LOAD "a;b")");

    const auto first = parseUnit((*units)[0]);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->header.nodes, (std::vector<std::string>{"FREQ"}));
    EXPECT_EQ(first->parameters, (std::vector<std::string>{"1 GHz"}));
    const auto third = parseUnit((*units)[2]);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->header.absolute);
    EXPECT_TRUE(third->header.query);
    EXPECT_EQ(third->header.nodes, (std::vector<std::string>{"SOUR", "FREQ"}));
}

TEST(Units, MalformedTextIsASyntaxError) {
    const char* const lines[] = {"FR#EQ 1", "FREQ,1", "FREQ 1,,2", ":", "PLL:", "*", "FREQ\x01"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const auto unit = parseUnit(line);
        ASSERT_FALSE(unit.has_value());
        EXPECT_EQ(unit.error().code, Code::Syntax);
    }
    const auto open = splitUnits(R"(PLL:SET:LOAD "abc)");
    ASSERT_FALSE(open.has_value());
    EXPECT_EQ(open.error().code, Code::Syntax);
}

TEST(Frequency, NumbersWithExponentsAndSuffixesInAnyCaseWithOrWithoutASpace) {
    struct Case {
        const char* text;
        double mhz;
    };
    const Case cases[] = {
        {"1000000000", 1000},   {"1GHZ", 1000},  {"1 GHz", 1000},     {"1000.1MHZ", 1000.1},
        {"1000.1 mhz", 1000.1}, {"1E9", 1000},   {"1.5e3 khz", 1.5},  {"250KHZ", 0.25},
        {"+.5GHZ", 500},        {"10e6 HZ", 10}, {"2.5E+3MHZ", 2500}, {"1e-3 GHz", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto f = frequencyIn(c.text, 1e6);
        ASSERT_TRUE(f.has_value()) << f.error().detail;
        EXPECT_DOUBLE_EQ(*f, c.mhz);
    }
    // Given in the unit it is kept in, a value is kept exactly.
    EXPECT_EQ(frequencyIn("1000.1MHZ", 1e6), 1000.1);
    EXPECT_EQ(frequencyIn("12.8 MHz", 1e6), 12.8);
    EXPECT_EQ(frequencyIn("30.3kHz", 1e3), 30.3);
}

TEST(Frequency, WrongTypeBadSuffixAndOutOfRangeAreTheirOwnErrors) {
    struct Case {
        std::string text;
        Code code;
    };
    const Case cases[] = {
        {"abc", Code::DataType},
        {"\"1GHZ\"", Code::DataType},
        {"GHZ", Code::DataType},
        {"1 GHX", Code::InvalidSuffix},
        {"1V", Code::InvalidSuffix},
        {"1E", Code::InvalidSuffix},
        {"1 G HZ", Code::InvalidSuffix},
        {"0", Code::DataOutOfRange},
        {"-5MHZ", Code::DataOutOfRange},
        {"1e999", Code::DataOutOfRange},
        // Digits past a double's range are no number: not endless, not zero.
        {"1" + std::string(400, '0') + "HZ", Code::NumericData},
        {"0." + std::string(400, '0') + "1MHZ", Code::NumericData},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        const auto f = frequencyIn(c.text, 1e6);
        ASSERT_FALSE(f.has_value());
        EXPECT_EQ(f.error().code, c.code);
        EXPECT_FALSE(f.error().detail.empty());
    }
}

TEST(Values, ChoicesStringsAndWholeNumbers) {
    const std::string_view polarity[] = {"POSitive", "NEGative"};
    EXPECT_EQ(choiceOf("neg", polarity), 1U);
    EXPECT_EQ(choiceOf("Positive", polarity), 0U);
    EXPECT_EQ(choiceOf("NEGA", polarity).error().code, Code::IllegalParameter);
    EXPECT_EQ(choiceOf("1", polarity).error().code, Code::DataType);
    const std::string_view onOff[] = {"ON", "OFF", "1", "0"};
    EXPECT_EQ(choiceOf("0", onOff), 3U);
    EXPECT_EQ(choiceOf("2", onOff).error().code, Code::IllegalParameter);

    EXPECT_EQ(stringOf(R"("bench ""A""")"), R"(bench "A")");
    EXPECT_EQ(stringOf("'x'"), "x");
    EXPECT_EQ(stringOf("bench").error().code, Code::DataType);
    EXPECT_EQ(stringOf(R"("a" "b")").error().code, Code::DataType);

    EXPECT_EQ(wholeOf("32", 0, 255), 32);
    EXPECT_EQ(wholeOf("3.2E1", 0, 255), 32);
    EXPECT_EQ(wholeOf("256", 0, 255).error().code, Code::DataOutOfRange);
    EXPECT_EQ(wholeOf("ON", 0, 255).error().code, Code::DataType);
    // 400 digits read as 0 once, and passed for a mask of nothing.
    const auto huge = wholeOf(std::string(400, '9'), 0, 255);
    ASSERT_FALSE(huge.has_value());
    EXPECT_EQ(huge.error().code, Code::NumericData);
    EXPECT_NE(huge.error().detail.find("double"), std::string::npos) << huge.error().detail;
    EXPECT_LT(huge.error().detail.size(), 160u) << "the digits are not echoed whole";
}

TEST(HertzText, PlainDecimalWithoutExponentOrTrailingZeros) {
    struct Case {
        double hz;
        const char* text;
    };
    const Case cases[] = {
        {1e9, "1000000000"},
        {1000100000.5, "1000100000.5"},
        {12.8 * 1e6, "12800000"},
        {2.8e9, "2800000000"},
        {0.25, "0.25"},
        {1e6 / 3, "333333.333"},
        {1000.1 * 1e6, "1000100000"},
        {-100000, "-100000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hertzText(c.hz), c.text);
    }
}

} // namespace
} // namespace lmx::scpi

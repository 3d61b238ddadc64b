// SPDX-License-Identifier: MIT
#include "registers/registers.h"

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace lmx {
namespace {

// Checks the path from a typed frequency text to the hex register words: reading the number,
// rounding a ratio to an integer, cutting that integer to a fixed count of hex digits, and
// reporting the frequency error or the reason for refusal. Most tests walk a table whose expected
// values were worked out beforehand. SCOPED_TRACE puts the row into a failure message, and an
// EXPECT lets the later rows still run. Where a result may hold an error instead of a value, an
// ASSERT stands before the first access to the value.
struct NumberCase {
    const char* why;
    const char* text;
    double value;
};

// Reading skips blanks, takes a sign, digits and one decimal point, and stops at the first
// character that does not fit. "1.2.3" therefore ends at the second point and gives 1.2, and
// "0x1F" ends at the x and gives 0. A text without a usable number also gives 0, so the caller
// cannot tell it from a typed zero.
TEST(LeadingNumber, ReadsTheNumberATextBeginsWith) {
    // The table keeps only a pointer into this string, so it must be declared first and outlive
    // the loop. 400 nines exceed the largest double, roughly 1.8e308, and must read as infinity.
    const std::string huge(400, '9');
    const NumberCase cases[] = {
        {"placeholder text", "Enter value", 0},
        {"empty", "", 0},
        {"letter first", "A0", 0},
        {"unit after the number", "12.5 kHz", 12.5},
        {"blanks and tabs skipped", " \t 250", 250},
        {"minus sign", "-5000", -5000},
        {"plus sign", "+7", 7},
        {"second point ends the number", "1.2.3", 1.2},
        {"no whole part", "-.5", -0.5},
        {"trailing point", "5.", 5},
        {"lone point", ".", 0},
        {"lone sign", "-", 0},
        {"blank between sign and digits", "- 5", 0},
        {"blank inside the number", "1 000", 1},
        {"comma is not a decimal mark", "1,5", 1},
        {"no exponents", "1e3", 1},
        {"no radix prefix", "0x1F", 0},
        {"many decimals", "333.33333333", 333.33333333},
        {"leading zeros", "0028", 28},
        {"hex register text", "1F40", 1},
        {"zeros before a letter digit", "00A0", 0},
        {"too many digits for a double", huge.c_str(), std::numeric_limits<double>::infinity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        // The comparison is exact, so 333.33333333 must come back as the same double the compiler
        // makes of that literal. Infinity compares equal to itself.
        EXPECT_EQ(leadingNumber(c.text), c.value) << '"' << c.text << '"';
    }
}

// A one in the 401st decimal place is below the smallest double, so it underflows to zero instead
// of being reported as an error.
TEST(LeadingNumber, TinyDigitsReadAsZeroAndKeepTheirSign) {
    const std::string tiny = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(leadingNumber(tiny), 0.0);
    // Equality cannot show the sign, because -0.0 == 0.0 holds; signbit can.
    EXPECT_TRUE(std::signbit(leadingNumber("-" + tiny)));
    EXPECT_TRUE(std::signbit(leadingNumber("-0")));
}

// The test's CMake entry builds a de_DE locale into LOCPATH, whose decimal
// mark is a comma; the reading must not follow it.
TEST(LeadingNumber, IgnoresTheLocaleDecimalMark) {
    // A missing locale fails the test instead of skipping it, since under a locale with a decimal
    // point the checks below would pass without proving anything.
    if (std::getenv("LOCPATH") == nullptr || std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) {
        GTEST_FAIL() << "the de_DE.UTF-8 locale built for this test is missing";
    }
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_EQ(leadingNumber("12.5"), 12.5);
    EXPECT_EQ(leadingNumber("12,5"), 12.0);
    const auto r = rRegister(leadingNumber("10"), leadingNumber("333.33333333"));
    // setlocale acts on the whole process, so the tests that run afterwards need it put back. This
    // comes before the ASSERT on r, which would leave the function on failure.
    std::setlocale(LC_ALL, "C");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->text, "001E");
}

// Ties go to the even side, so 2.5 gives 2 and 3.5 gives 4, unlike std::round, which moves halves
// away from zero. The rows just beside 2.5 show that only the exact half is treated this way. The
// last two rows reach the 32-bit limits by rounding inwards.
TEST(Rounding, ExactHalvesGoToTheEvenNeighbour) {
    const struct {
        double in;
        std::int32_t out;
    } cases[] = {{2.5, 2},
                 {3.5, 4},
                 {-1.5, -2},
                 {-2.5, -2},
                 {0.5, 0},
                 {1.5, 2},
                 {2.4999999, 2},
                 {2.5000001, 3},
                 {2147483647.4, 2147483647},
                 {-2147483648.5, -2147483648}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        const auto r = roundTo<std::int32_t>(c.in);
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(*r, c.out);
    }
}

// The range is judged on the rounded value: 2147483647.5 ties to the even 2147483648, one beyond
// the largest 32-bit integer, while 2147483647.4 in the test above still fits. Infinity and NaN
// give an empty result too, never a clamped number.
TEST(Rounding, RefusesWhatDoesNotFit) {
    for (const double v :
         {2147483647.5, -2147483649.0, 1e300, std::numeric_limits<double>::infinity(),
          std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(v);
        EXPECT_FALSE(roundTo<std::int32_t>(v).has_value());
    }
    EXPECT_EQ(roundTo<std::int16_t>(2.5), 2);
    EXPECT_EQ(roundTo<std::int16_t>(3.5), 4);
    EXPECT_EQ(roundTo<std::int16_t>(-32768.0), -32768);
    // The half rounds to 32768, one above the 16-bit maximum.
    EXPECT_FALSE(roundTo<std::int16_t>(32767.5).has_value());
    EXPECT_FALSE(roundTo<std::int16_t>(-40000).has_value());
}

// The text is the two's complement pattern cut to its lowest digits, with nothing to show that
// higher ones were lost. 70000 is 0x11170 and leaves "1170"; -5 is 0xFFFFFFFB and leaves "FFFFB"
// at width 5.
TEST(RegisterText, IsTheLowHexDigitsZeroFilled) {
    const struct {
        std::int32_t value;
        int width;
        const char* text;
    } cases[] = {
        {0, 4, "0000"},
        {40, 4, "0028"},
        {70000, 4, "1170"},
        {-5000, 4, "EC78"},
        {-5, 5, "FFFFB"},
        {0x14C8E0, 5, "4C8E0"},
        {0x40FA0, 5, "40FA0"},
        {255, 5, "000FF"},
        {std::numeric_limits<std::int32_t>::min(), 5, "00000"},
        {-1, 4, "FFFF"},
        {0x7FFFFFFF, 5, "FFFFF"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(registerText(c.value, c.width), c.text);
    }
}

// The value is the reference in MHz times 1000, divided by the comparison frequency in kHz: 10 *
// 1000 / 250 = 40, or "0028". When four digits are too few, value keeps the full number and only
// text is cut, as 70000 shows.
TEST(RRegister, WorkedValues) {
    const struct {
        const char* why;
        double fref, fcomp;
        std::int32_t value;
        const char* text;
    } cases[] = {
        {"10 MHz at 250 kHz", 10, 250, 40, "0028"},
        {"10 MHz at 12.5 kHz", 10, 12.5, 800, "0320"},
        {"10 MHz at 333.33333333 kHz", 10, 333.33333333, 30, "001E"},
        {"empty reference", 0, 250, 0, "0000"},
        {"negative reference", -1250, 250, -5000, "EC78"},
        {"beyond four digits is cut", 17.5, 0.25, 70000, "1170"},
        {"exact half goes to even (2.5)", 2.5, 1000, 2, "0002"},
        {"exact half goes to even (3.5)", 3.5, 1000, 4, "0004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = rRegister(c.fref, c.fcomp);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_EQ(r->value, c.value);
        EXPECT_EQ(r->text, c.text);
    }
}

// N is the output divided by the comparison frequency, and the error is what N really gives minus
// what was asked for. For 1000.1 MHz at 250 kHz the ratio 4000.4 becomes 4000, which gives 1000
// MHz and so -100000 Hz.
TEST(NDivision, WorkedValuesWithTheChargePump) {
    const struct {
        const char* why;
        double fout, fcomp;
        bool pump;
        std::int32_t n, error, word;
        const char* text;
    } cases[] = {
        {"1000 MHz at 250 kHz", 1000, 250, true, 4000, 0, 0x40FA0, "40FA0"},
        {"charge pump off", 1000, 250, false, 4000, 0, 4000, "00FA0"},
        {"1000.1 MHz misses by -100 kHz", 1000.1, 250, true, 4000, -100000, 0x40FA0, "40FA0"},
        {"-0.01 Hz rounds to no error", 1000, 333.33333333, true, 3000, 0, 0x40BB8, "40BB8"},
        {"ratio 2.5 goes to 2", 2.5, 1000, true, 2, -500000, 0x40002, "40002"},
        {"ratio 3.5 goes to 4", 3.5, 1000, true, 4, 500000, 0x40004, "40004"},
        {"negative output, bit 18 already set", -5, 1000, true, -5, 0, -5, "FFFFB"},
        {"empty output", 0, 250, true, 0, 0, 0x40000, "40000"},
        {"N word of 2^20 and more is cut", 340.536, 0.25, true, 0x14C8E0, 0, 0x14C8E0, "4C8E0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto n = nDivision(c.fout, c.fcomp);
        ASSERT_TRUE(n.has_value()) << n.error().message;
        EXPECT_EQ(n->value, c.n);
        EXPECT_EQ(n->errorHz, c.error);
        // The warning depends on the error after rounding to whole Hz, so the -0.01 Hz row needs
        // none although its division is not exact.
        EXPECT_EQ(warningNeeded(n->errorHz), c.error != 0);
        // The pump sets bit 18, 0x40000, and must do so as an OR: -5 already has that bit and
        // stays -5, where an addition would change it. 4000 becomes 0x40FA0.
        const auto word = nRegister(n->value, c.pump);
        EXPECT_EQ(word.value, c.word);
        EXPECT_EQ(word.text, c.text);
    }
}

TEST(NDivision, ErrorTiesGoToTheEvenNeighbour) {
    // At 1 kHz, N = 1 is 1000 Hz; these outputs miss it by exactly 0.5 and
    // 1.5 Hz in double arithmetic.
    const struct {
        double fout;
        std::int32_t error;
    } cases[] = {{0.0009995, 0}, {0.0009985, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fout);
        const auto n = nDivision(c.fout, 1);
        ASSERT_TRUE(n.has_value());
        EXPECT_EQ(n->value, 1);
        EXPECT_EQ(n->errorHz, c.error);
    }
}

// A minus sign takes the place of the blank before the number, so the text has the blank only for
// zero and positive errors. The line break is CR LF.
TEST(Warning, TextByteForByte) {
    EXPECT_EQ(warningText(-100000), "Non-integer division needed\r\nFreq error-100000Hz");
    EXPECT_EQ(warningText(500000), "Non-integer division needed\r\nFreq error 500000Hz");
    EXPECT_EQ(warningText(0), "Non-integer division needed\r\nFreq error 0Hz");
    EXPECT_EQ(warningText(-2147483647), "Non-integer division needed\r\nFreq error-2147483647Hz");
    EXPECT_FALSE(warningNeeded(0));
    EXPECT_TRUE(warningNeeded(1));
    EXPECT_TRUE(warningNeeded(-1));
}

// The pin contributes 0, 16, 8 or 4, and a phase detector that is not negative adds 32. Rdiv with
// a positive detector is 16 + 32 = 48, or "00030".
TEST(FRegister, EveryPinAndPhaseDetector) {
    const struct {
        LdPin pin;
        bool negativePd;
        std::int32_t value;
        const char* text;
    } cases[] = {
        {LdPin::None, false, 32, "00020"},       {LdPin::None, true, 0, "00000"},
        {LdPin::Rdiv, true, 16, "00010"},        {LdPin::Rdiv, false, 48, "00030"},
        {LdPin::Ndiv, false, 40, "00028"},       {LdPin::Ndiv, true, 8, "00008"},
        {LdPin::DigLockDet, false, 36, "00024"}, {LdPin::DigLockDet, true, 4, "00004"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto f = fRegister(c.pin, c.negativePd);
        EXPECT_EQ(f.value, c.value);
        EXPECT_EQ(f.text, c.text);
    }
}

constexpr double kInf = std::numeric_limits<double>::infinity();

// The error message of a result that must have failed.
template <class T> std::string failure(const Result<T>& r) {
    // A fixed text for success makes a row that wrongly produced a value fail its search below.
    return r ? std::string("(no error)") : r.error().message;
}

// Zero is refused before dividing, and -0.0 counts as zero. Other failures quote the rounded value
// that did not fit: 2147483.6475 MHz at 1 kHz gives 2147483647.5, reported as 2147483648. Infinity
// divided by infinity is NaN, worded as undefined.
TEST(Errors, NameTheEntryAndTheLimit) {
    const struct {
        const char* why;
        // Owns its text, because failure() returns a temporary that a plain pointer would outlive.
        std::string message;
        const char* mentions;
    } cases[] = {
        {"R with 0 kHz", failure(rRegister(10, 0)), "must not be 0 kHz"},
        {"R with -0 kHz", failure(rRegister(10, -0.0)), "must not be 0 kHz"},
        {"N with 0 kHz", failure(nDivision(1000, 0)), "must not be 0 kHz"},
        {"R too large", failure(rRegister(10000000, 1)),
         "The R value 10000000000 is beyond the 32-bit range (-2147483648 to 2147483647)"},
        {"R just too large", failure(rRegister(2147483.6475, 1)),
         "The R value 2147483648 is beyond"},
        {"R too negative", failure(rRegister(-2147483.649, 1)),
         "The R value -2147483649 is beyond"},
        {"R from an infinite reference", failure(rRegister(kInf, 250)),
         "The R value infinitely large is beyond"},
        {"N too large", failure(nDivision(1e9, 1)), "The N value 1000000000000 is beyond"},
        {"N undefined", failure(nDivision(kInf, kInf)), "The N value undefined"},
        // At 1e9 kHz any output below 500 MHz rounds N to 0, so the error is
        // the output in Hz, negated.
        {"error too large", failure(nDivision(3000, 1e9)),
         "The frequency error in Hz -3000000000 is beyond"},
        {"error exactly -2147483648", failure(nDivision(2147.483648, 1e9)),
         "The frequency error in Hz -2147483648 is beyond the 32-bit range (-2147483647 to "
         "2147483647)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_NE(c.message.find(c.mentions), std::string::npos) << c.message;
    }
}

// The error range is symmetric, so it ends at -2147483647 although the type could hold one less.
// Here the ratio is about 0.002, N is 0, and the whole output becomes the negative error.
TEST(Errors, LargestErrorThatFitsIsKept) {
    const auto n = nDivision(2147.483647, 1e9);
    ASSERT_TRUE(n.has_value()) << n.error().message;
    EXPECT_EQ(n->value, 0);
    EXPECT_EQ(n->errorHz, -2147483647);
}

} // namespace
} // namespace lmx

// SPDX-License-Identifier: MIT
#include "registers/wire.h"

#include <gtest/gtest.h>
#include <string>

namespace lmx {
namespace {

TEST(Wire, EachCommandBuildsTheLineTheModuleTakesAndReadsItBack) {
    struct Case {
        Command command;
        const char* payload;
        const char* wire;
        std::uint32_t value;
    };
    const Case cases[] = {
        {.command = Command::R, .payload = "0028", .wire = "R0028\r\n", .value = 0x28},
        {.command = Command::N, .payload = "40FA0", .wire = "N40FA0\r\n", .value = 0x40FA0},
        {.command = Command::F, .payload = "00020", .wire = "F00020\r\n", .value = 0x20},
        {.command = Command::Update, .payload = "", .wire = "U\r\n", .value = 0},
        {.command = Command::Store, .payload = "", .wire = "W\r\n", .value = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wire);
        const std::string line = commandLine(c.command, c.payload);
        EXPECT_EQ(line, c.wire);
        EXPECT_EQ(withoutLineEnd(line), lineWithoutEnd(c.command, c.payload));
        EXPECT_EQ(withoutLineEnd(line).substr(1), c.payload);
        const auto back = parseCommandLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(back.has_value()) << back.error();
        EXPECT_EQ(back->command, c.command);
        EXPECT_EQ(back->value, c.value);
    }
}

TEST(Wire, ALineOutsideTheFormatIsNamedForWhatIsWrong) {
    struct Case {
        const char* why;
        std::string_view line;
        const char* error;
    };
    const Case cases[] = {
        {.why = "no CR", .line = "R0028", .error = "line must end in CR LF"},
        {.why = "CR alone", .line = "\r", .error = "empty line"},
        {.why = "lower-case letter", .line = "r0028\r", .error = "lower-case command r"},
        {.why = "unknown letter", .line = "X\r", .error = "unknown command X"},
        {.why = "control byte as letter",
         .line = std::string_view("\x01\r", 2),
         .error = "unknown command \\x01"},
        {.why = "U with a value", .line = "U1\r", .error = "U takes no value"},
        {.why = "short R", .line = "R028\r", .error = "R needs 4 hex digits, got 3"},
        {.why = "long N", .line = "N40FA00\r", .error = "N needs 5 hex digits, got 6"},
        {.why = "no hex digit at all is told as such, not as a length",
         .line = "RZZZ\r",
         .error = "bad hex digit Z in R (0-9, A-F)"},
        {.why = "lower-case hex", .line = "R00a0\r", .error = "bad hex digit a in R (0-9, A-F)"},
        {.why = "CR inside", .line = "N4\r0FA\r", .error = "bad hex digit \\r in N (0-9, A-F)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const auto parsed = parseCommandLine(c.line);
        ASSERT_FALSE(parsed.has_value());
        EXPECT_EQ(parsed.error(), c.error);
    }
}

TEST(Wire, TheNWordSplitsAsTheChipReadsIt) {
    struct Case {
        const char* why;
        std::uint32_t word;
        std::int32_t n;
        bool pump;
        std::uint32_t above;
    };
    const Case cases[] = {
        {.why = "typical, pump on", .word = 0x40FA0, .n = 4000, .pump = true, .above = 0},
        {.why = "pump off", .word = 0x00FA0, .n = 4000, .pump = false, .above = 0},
        {.why = "bit 19 is no part of N",
         .word = 0x80FA0,
         .n = 4000,
         .pump = false,
         .above = 0x80000},
        {.why = "all five digits set",
         .word = 0xFFFFF,
         .n = 0x3FFFF,
         .pump = true,
         .above = 0x80000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        const NWord w = decodeNWord(c.word);
        EXPECT_EQ(w.n, c.n);
        EXPECT_EQ(w.chargePump, c.pump);
        EXPECT_EQ(w.above, c.above);
    }
}

TEST(Wire, TheOutputIsWhatTheSentTextsGive) {
    EXPECT_EQ(sentOutputMHz(10, "0028", "40FA0"), 1000.0);
    // 12.8 MHz at 250 kHz: R = 51 moves the comparison frequency itself.
    EXPECT_NEAR(*sentOutputMHz(12.8, "0033", "40FA0"), 1003.921569, 1e-6);
    // N above bit 18 is cut by the chip, not by us.
    EXPECT_EQ(sentOutputMHz(10, "0028", "80FA0"), 1000.0);
    EXPECT_FALSE(sentOutputMHz(10, "0000", "40FA0").has_value());
    EXPECT_FALSE(sentOutputMHz(10, "", "40FA0").has_value());
    EXPECT_FALSE(sentOutputMHz(10, "00G0", "40FA0").has_value());
    EXPECT_FALSE(realOutputOf(10, 0, 4000).has_value());
    // The same ratio is the very same double.
    EXPECT_EQ(realOutputOf(12.8, 51, 4000), realOutputOf(12.8, 102, 8000));
}

TEST(Wire, ALineTakesTenBitsACharacterAtTheLineRate) {
    // "N40FA0" CR LF: 8 characters of 10 bits at 9600 baud.
    EXPECT_DOUBLE_EQ(lineSeconds(8), 80.0 / 9600.0);
}

} // namespace
} // namespace lmx

// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmx::standin {
namespace {

struct GoodLine {
    const char* why;
    std::string line;
    char letter;
    std::uint32_t value;
};

TEST(ParseLine, AcceptsEachCommand) {
    const GoodLine rows[] = {
        {"R with its 4 digits", "R0028\r", 'R', 40},
        {"R at its largest", "RFFFF\r", 'R', 65535},
        {"N with the charge-pump flag kept in the value", "N40FA0\r", 'N', 0x40FA0},
        {"F", "F00020\r", 'F', 32},
        {"U alone", "U\r", 'U', 0},
        {"W alone", "W\r", 'W', 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto parsed = parseLine(row.line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(parsed->letter, row.letter);
        EXPECT_EQ(parsed->value, row.value);
    }
}

struct BadLine {
    const char* why;
    std::string line;
    std::string error;
};

TEST(ParseLine, RejectsMalformedLinesWithTheReason) {
    const BadLine rows[] = {
        {"LF without CR", "R0028", "line must end in CR LF"},
        {"bare LF", "", "line must end in CR LF"},
        {"CR LF alone", "\r", "empty line"},
        {"lower-case letter of a command", "r0028\r", "lower-case command r"},
        {"unknown letter", "X12\r", "unknown command X"},
        {"control byte", std::string("\x07\r"), "unknown command \\x07"},
        {"R one digit short", "R028\r", "R needs 4 hex digits, got 3"},
        {"N one digit long", "N40FA00\r", "N needs 5 hex digits, got 6"},
        {"F with no digits", "F\r", "F needs 5 hex digits, got 0"},
        {"lower-case hex digit", "R00a8\r", "bad hex digit a in R (0-9, A-F)"},
        {"letter beyond F", "F0002G\r", "bad hex digit G in F (0-9, A-F)"},
        {"stray CR inside", "N40\rA0\r", "bad hex digit \\r in N (0-9, A-F)"},
        {"U with a value", "U1\r", "U takes no value"},
        {"W with a value", "W00000\r", "W takes no value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto parsed = parseLine(row.line);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), row.error);
    }
}

std::vector<std::string> texts(const std::vector<RawLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        out.push_back(line.bytes);
    return out;
}

TEST(LineSplitter, GivesTheSameLinesWhereverTheStreamIsCut) {
    const std::string stream = "R0028\r\nN40FA0\r\nU\r\n";
    const std::vector<std::string> expected = {"R0028\r", "N40FA0\r", "U\r"};
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        LineSplitter splitter;
        auto lines = texts(splitter.feed(stream.substr(0, cut)));
        const auto rest = texts(splitter.feed(stream.substr(cut)));
        lines.insert(lines.end(), rest.begin(), rest.end());
        EXPECT_EQ(lines, expected);
    }
}

TEST(LineSplitter, CutsOffARunawayLineOnceAndResumesAfterItsLf) {
    LineSplitter splitter;
    const auto first = splitter.feed(std::string(LineSplitter::kMaxLine + 1, 'Z'));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].tooLong);
    EXPECT_EQ(first[0].bytes, std::string(LineSplitter::kMaxLine, 'Z'));
    EXPECT_TRUE(splitter.feed(std::string(500, 'Z') + "\r").empty());
    const auto next = splitter.feed("\nU\r\n");
    ASSERT_EQ(next.size(), 1u);
    EXPECT_FALSE(next[0].tooLong);
    EXPECT_EQ(next[0].bytes, "U\r");
}

TEST(MhzText, ShowsWholeHertzWithoutTrailingZeros) {
    const std::pair<double, const char*> rows[] = {
        {1000.0, "1000"}, {1000.1, "1000.1"},      {10.0 / 3.0, "3.333333"},
        {0.0000004, "0"}, {0.0000006, "0.000001"},
    };
    for (const auto& [mhz, text] : rows)
        EXPECT_EQ(mhzText(mhz), text) << mhz;
}

TEST(Module, AcknowledgesEachCommandWithItsDecimalValue) {
    Module module;
    const std::pair<std::string, std::string> rows[] = {
        {"R0028\r", "OK R 40"},
        {"N40FA0\r", "OK N 4000 pump on"},
        {"N00FA0\r", "OK N 4000 pump off"},
        {"F00020\r", "OK F 32"},
        {"U\r", "OK U"},
        {"W\r", "OK W"},
        {"u\r", "ERR lower-case command u"},
    };
    for (const auto& [line, reply] : rows)
        EXPECT_EQ(module.handle({line}).reply, reply) << line;
    EXPECT_EQ(module.handle({"RRRR", true}).reply, "ERR line too long");
}

TEST(Module, SaysThatTheChargePumpFlagCouldBeABitOfN) {
    Module module;
    const auto on = module.handle({"N40FA0\r"});
    ASSERT_EQ(on.log.size(), 1u);
    EXPECT_EQ(on.log[0], "N word = 266144: N = 4000, charge pump on (bit 18 set; N = 266144 with "
                         "the pump off would look the same)");
    const auto off = module.handle({"N00FA0\r"});
    ASSERT_EQ(off.log.size(), 1u);
    EXPECT_EQ(off.log[0], "N word = 4000: N = 4000, charge pump off");
}

TEST(Module, WorksOutFoutFromRAndNInEitherOrder) {
    Module rFirst(10.0);
    EXPECT_EQ(rFirst.handle({"R0028\r"}).log.size(), 1u);
    const auto n = rFirst.handle({"N40FA0\r"});
    ASSERT_EQ(n.log.size(), 2u);
    EXPECT_EQ(n.log[1], "Fout = 10 / 40 * 4000 = 1000 MHz");
    EXPECT_EQ(rFirst.handle({"U\r"}).reply, "OK U Fout 1000 MHz");

    Module nFirst(12.8);
    (void)nFirst.handle({"N00007\r"});
    const auto r = nFirst.handle({"R0003\r"});
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[1], "Fout = 12.8 / 3 * 7 = 29.866667 MHz");
    ASSERT_TRUE(nFirst.foutMHz());
    EXPECT_DOUBLE_EQ(*nFirst.foutMHz(), 12.8 / 3 * 7);
}

TEST(Module, GivesNoFoutWithoutFrefOrWithAZeroR) {
    Module noFref;
    (void)noFref.handle({"R0028\r"});
    (void)noFref.handle({"N00FA0\r"});
    EXPECT_FALSE(noFref.foutMHz());
    EXPECT_EQ(noFref.handle({"U\r"}).reply, "OK U");

    Module zeroR(10.0);
    (void)zeroR.handle({"N00FA0\r"});
    const auto r = zeroR.handle({"R0000\r"});
    EXPECT_FALSE(zeroR.foutMHz());
    ASSERT_EQ(r.log.size(), 2u);
    EXPECT_EQ(r.log[1], "R = 0 divides by zero: no output frequency");
}

} // namespace
} // namespace lmx::standin

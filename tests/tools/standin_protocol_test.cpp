// SPDX-License-Identifier: MIT
#include "protocol.h"
#include "registers/wire.h"

#include <gtest/gtest.h>
#include <optional>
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
        {.why = "R with its 4 digits", .line = "R0028\r", .letter = 'R', .value = 40},
        {.why = "R at its largest", .line = "RFFFF\r", .letter = 'R', .value = 65535},
        {.why = "N with the charge-pump flag kept in the value",
         .line = "N40FA0\r",
         .letter = 'N',
         .value = 0x40FA0},
        {.why = "F", .line = "F00020\r", .letter = 'F', .value = 32},
        {.why = "U alone", .line = "U\r", .letter = 'U', .value = 0},
        {.why = "W alone", .line = "W\r", .letter = 'W', .value = 0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto parsed = parseCommandLine(row.line);
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(letterOf(parsed->command), row.letter);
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
        {.why = "LF without CR", .line = "R0028", .error = "line must end in CR LF"},
        {.why = "bare LF", .line = "", .error = "line must end in CR LF"},
        {.why = "CR LF alone", .line = "\r", .error = "empty line"},
        {.why = "lower-case letter of a command",
         .line = "r0028\r",
         .error = "lower-case command r"},
        {.why = "unknown letter", .line = "X12\r", .error = "unknown command X"},
        {.why = "control byte", .line = std::string("\x07\r"), .error = "unknown command \\x07"},
        {.why = "R one digit short", .line = "R028\r", .error = "R needs 4 hex digits, got 3"},
        {.why = "no hex digit at all, and too few",
         .line = "RZZZ\r",
         .error = "bad hex digit Z in R (0-9, A-F)"},
        {.why = "N one digit long", .line = "N40FA00\r", .error = "N needs 5 hex digits, got 6"},
        {.why = "F with no digits", .line = "F\r", .error = "F needs 5 hex digits, got 0"},
        {.why = "lower-case hex digit",
         .line = "R00a8\r",
         .error = "bad hex digit a in R (0-9, A-F)"},
        {.why = "letter beyond F", .line = "F0002G\r", .error = "bad hex digit G in F (0-9, A-F)"},
        {.why = "stray CR inside",
         .line = "N40\rA0\r",
         .error = "bad hex digit \\r in N (0-9, A-F)"},
        {.why = "U with a value", .line = "U1\r", .error = "U takes no value"},
        {.why = "W with a value", .line = "W00000\r", .error = "W takes no value"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const auto parsed = parseCommandLine(row.line);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error(), row.error);
        // The stand-in answers with the same reason.
        Module module;
        EXPECT_EQ(module.handle({row.line}).reply, "ERR " + row.error);
    }
}

std::vector<std::string> texts(const std::vector<RawLine>& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines) {
        out.push_back(line.bytes);
    }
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
    for (const auto& [line, reply] : rows) {
        EXPECT_EQ(module.handle({line}).reply, reply) << line;
    }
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

// An N word of 0x80000 or more has bits the chip never sees: the reply, the
// N line, the output and the part's word all speak of the N in its low 18
// bits.
TEST(Module, TellsTheSameNEverywhereForAWordWithBitsAboveTheFlag) {
    const struct {
        const char* why;
        std::string nLine;
        std::string reply;
        std::string nLog;
        std::string output; // 10 MHz / 40 * N
        std::string chipSays;
    } cases[] = {
        {.why = "bit 19 with the pump off",
         .nLine = "N80FA0\r",
         .reply = "OK N 4000 pump off",
         .nLog = "N word = 528288: N = 4000, charge pump off; bits 19 and up (524288)",
         .output = "= 1000 MHz",
         .chipSays = "LMX2326: B = 125, A = 0 on the 32/33 prescaler; locks to 1000 MHz"},
        {.why = "bits 19 and 18",
         .nLine = "NC0FA0\r",
         .reply = "OK N 4000 pump on",
         .nLog = "N word = 790432: N = 4000, charge pump on",
         .output = "= 1000 MHz",
         .chipSays = "LMX2326: B = 125, A = 0 on the 32/33 prescaler; locks to 1000 MHz"},
        {.why = "the largest word: N = 2^18 - 1 = 32 * 8191 + 31",
         .nLine = "NFFFFF\r",
         .reply = "OK N 262143 pump on",
         .nLog = "N word = 1048575: N = 262143, charge pump on",
         .output = "= 65535.75 MHz",
         .chipSays = "LMX2326: B = 8191, A = 31 on the 32/33 prescaler; cannot follow"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module module(10.0, Chip::Lmx2326);
        (void)module.handle({"R0028\r"});
        const auto n = module.handle({c.nLine});
        EXPECT_EQ(n.reply, c.reply);
        ASSERT_EQ(n.log.size(), 3u);
        EXPECT_EQ(n.log[0].substr(0, c.nLog.size()), c.nLog) << n.log[0];
        EXPECT_NE(n.log[1].find(c.output), std::string::npos) << n.log[1];
        EXPECT_EQ(n.log[2].substr(0, c.chipSays.size()), c.chipSays) << n.log[2];
    }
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

// With --chip the stand-in is a model of the part: after each R and N line it
// tells B and A and the output it locks to, or every rule the part cannot
// follow, worked out here from N = P * B + A.
TEST(Module, AsAModelOfAPartTellsBAndAOrTheRuleItCannotFollow) {
    const struct {
        const char* why;
        Chip chip;
        std::vector<std::string> lines;
        std::string says;               // the last log line of the last line sent
        std::optional<double> locked{}; // the output it locks to, MHz
    } cases[] = {
        {.why = "4000 = 32 * 125 + 0",
         .chip = Chip::Lmx2326,
         .lines = {"R0028\r", "N40FA0\r"},
         .says = "LMX2326: B = 125, A = 0 on the 32/33 prescaler; locks to 1000 MHz",
         .locked = 1000},
        {.why = "R after N gives the same word",
         .chip = Chip::Lmx2326,
         .lines = {"N40FA0\r", "R0028\r"},
         .says = "LMX2326: B = 125, A = 0 on the 32/33 prescaler; locks to 1000 MHz",
         .locked = 1000},
        {.why = "N = 500 = 32 * 15 + 20: A above B",
         .chip = Chip::Lmx2316,
         .lines = {"R0005\r", "N401F4\r"},
         .says = "LMX2316: B = 15, A = 20 on the 32/33 prescaler; cannot follow: N = 500 gives "
                 "B = 15 < A = 20"},
        {.why = "the same N on 8/9: 500 = 8 * 62 + 4",
         .chip = Chip::Lmx2306,
         .lines = {"R000A\r", "N401F4\r"},
         .says = "LMX2306: B = 62, A = 4 on the 8/9 prescaler; locks to 500 MHz",
         .locked = 500},
        {.why = "551 MHz above the LMX2306's 550",
         .chip = Chip::Lmx2306,
         .lines = {"R000A\r", "N40227\r"},
         .says = "LMX2306: B = 68, A = 7 on the 8/9 prescaler; cannot follow: 551 MHz is above "
                 "the LMX2306's highest input of 550 MHz"},
        {.why = "an R beyond the 14-bit counter, before any N",
         .chip = Chip::Lmx2326,
         .lines = {"R4E20\r"},
         .says = "LMX2326: cannot follow: R = 20000 is above the 14-bit R counter's 16383"},
        {.why = "N alone: the counters, no output yet",
         .chip = Chip::Lmx2326,
         .lines = {"N003E0\r"},
         .says = "LMX2326: B = 31, A = 0 on the 32/33 prescaler"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        Module module(10.0, c.chip);
        LineReply last;
        for (const std::string& line : c.lines) {
            last = module.handle({line});
        }
        ASSERT_FALSE(last.log.empty());
        EXPECT_EQ(last.log.back().substr(0, c.says.size()), c.says) << last.log.back();
        // A part that cannot follow locks to nothing, whatever R and N give.
        EXPECT_EQ(module.lockedMHz(), c.locked);
    }
    // Without a chip nothing about parts is said.
    Module plain(10.0);
    (void)plain.handle({"R0005\r"});
    for (const std::string& entry : plain.handle({"N401F4\r"}).log) {
        EXPECT_EQ(entry.find("B ="), std::string::npos) << entry;
    }
}

} // namespace
} // namespace lmx::standin

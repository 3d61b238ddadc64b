// SPDX-License-Identifier: MIT
// lmx23x6ctl's argument reading, sweep steps and reply lines, without the
// program around them.

#include "arguments.h"
#include "replylines.h"

#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

namespace lmx::ctl {
namespace {

TEST(StrictNumber, TakesPlainDecimalsOnlyAndNamesTheOption) {
    const struct {
        std::string text;
        bool accepted;
        double value;
    } cases[] = {
        {"10", true, 10},
        {"+10", true, 10},
        {"-0.25", true, -0.25},
        {"1000.1", true, 1000.1},
        {"007", true, 7},
        {"333.33333333", true, 333.33333333},
        {"10MHz", false, 0},
        {"1e3", false, 0},
        {"1E3", false, 0},
        {"inf", false, 0},
        {"nan", false, 0},
        {"-inf", false, 0},
        {".5", false, 0},
        {"5.", false, 0},
        {"1.2.3", false, 0},
        {"", false, 0},
        {" 10", false, 0},
        {"10 ", false, 0},
        {"0x10", false, 0},
        {"1,5", false, 0},
        {"+", false, 0},
        {"--5", false, 0},
        {std::string(400, '9'), false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = strictNumber("fref", c.text);
        ASSERT_EQ(got.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*got, c.value);
        } else {
            EXPECT_NE(got.error().message.find("--fref"), std::string::npos) << got.error().message;
        }
    }
}

TEST(ParseArguments, RefusesWhatAScriptGotWrong) {
    using Args = std::vector<std::string>;
    const std::string setArgs = "set --fref 10 --fcomp 250 --fout 1000";
    const struct {
        const char* why;
        Args args;
        const char* inMessage;
    } cases[] = {
        {"no command", {}, "no command"},
        {"unknown command", {"sett"}, "unknown command \"sett\""},
        {"unknown option", {"--dry-run", "set", "--frefx", "10"}, "unknown option \"--frefx\""},
        {"a value missing at the end", {"--dry-run", "set", "--fref"}, "--fref needs a value"},
        {"a unit on a number",
         {"--dry-run", "set", "--fref", "10MHz", "--fcomp", "250", "--fout", "1"},
         "--fref"},
        {"an exponent",
         {"--dry-run", "set", "--fref", "10", "--fcomp", "2.5e2", "--fout", "1"},
         "--fcomp"},
        {"an option given twice",
         {"--dry-run", "set", "--fref", "10", "--fref", "10", "--fcomp", "250", "--fout", "1"},
         "--fref is given more than once"},
        {"two fcomps for set",
         {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fcomp", "100", "--fout", "1"},
         "--fcomp is given more than once"},
        {"a required option missing",
         {"--dry-run", "set", "--fref", "10", "--fcomp", "250"},
         "set needs --fout"},
        {"no port without --dry-run",
         {"set", "--fref", "10", "--fcomp", "250", "--fout", "1"},
         "needs a port"},
        {"monitor without a port", {"monitor"}, "monitor needs a port"},
        {"store is not for sweeps",
         {"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1", "--to", "2",
          "--step", "1", "--dwell", "0", "--store"},
         "--store does not go with sweep"},
        {"plan takes no port",
         {"--port", "1", "plan", "--fref", "10", "--fout", "1"},
         "--port does not go with plan"},
        {"port 0", {"--port", "0", "monitor"}, "--port takes a whole number"},
        {"a fractional port", {"--port", "2.5", "monitor"}, "--port takes a whole number"},
        {"port and device", {"--port", "1", "--device", "/dev/null", "monitor"}, "not both"},
        {"a fractional wait",
         {"--wait", "2.5", "--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1"},
         "--wait takes a whole number of milliseconds"},
        {"a negative dwell",
         {"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1", "--to", "2",
          "--step", "1", "--dwell", "-1"},
         "--dwell takes a whole number"},
        {"charge pump spelled otherwise",
         {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1", "--charge-pump",
          "1"},
         "--charge-pump takes on or off"},
        {"an unknown pin",
         {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1", "--ld-pin", "lock"},
         "--ld-pin takes none, rdiv, ndiv or dld"},
        {"a flag with a value", {"--dry-run=yes", "set"}, "--dry-run takes no value"},
        {"a word after the command", {"ports", "now"}, "unexpected argument \"now\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto got = parseArguments(c.args);
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().message.find(c.inMessage), std::string::npos) << got.error().message;
    }
}

TEST(ParseArguments, ReadsEveryOptionWhereverItStands) {
    const auto got =
        parseArguments({"set", "--fref=10", "--fcomp", "12.5", "--device", "/dev/x", "--fout", "-5",
                        "--charge-pump", "off", "--ld-pin", "dld", "--negative-pd", "--update",
                        "--store", "--wait", "0", "--json"});
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->command, Command::Set);
    EXPECT_EQ(got->frefMHz, 10);
    EXPECT_EQ(got->fcompsKHz, std::vector<double>{12.5});
    EXPECT_EQ(got->foutMHz, -5);
    EXPECT_EQ(got->device, "/dev/x");
    EXPECT_FALSE(got->port.has_value());
    EXPECT_FALSE(got->chargePump);
    EXPECT_EQ(got->ldPin, LdPin::DigLockDet);
    EXPECT_TRUE(got->negativePhaseDetector && got->update && got->store && got->json);
    EXPECT_EQ(got->waitMs, 0);

    const auto defaults =
        parseArguments({"--port", "3", "set", "--fref", "10", "--fcomp", "250", "--fout", "1000"});
    ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
    EXPECT_EQ(defaults->port, 3);
    EXPECT_TRUE(defaults->chargePump);
    EXPECT_EQ(defaults->ldPin, LdPin::None);
    EXPECT_FALSE(defaults->negativePhaseDetector || defaults->update || defaults->store);
    EXPECT_EQ(defaults->waitMs, 300);

    const auto plan = parseArguments(
        {"plan", "--fref", "10", "--fout", "1000", "--fcomp", "100", "--fcomp", "250"});
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->fcompsKHz, (std::vector<double>{100, 250}));

    const auto down =
        parseArguments({"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1001",
                        "--to", "1000", "--step", "-0.25", "--dwell", "5"});
    ASSERT_TRUE(down.has_value()) << down.error().message;
    EXPECT_EQ(down->stepMHz, -0.25);
    EXPECT_EQ(down->dwellMs, 5);
}

TEST(SweepSteps, CountsFromTheStartAndReachesToWithinRounding) {
    const struct {
        const char* why;
        double from, to, step;
        std::vector<double> outputs;
    } cases[] = {
        {"five steps up", 1000, 1001, 0.25, {1000, 1000.25, 1000.5, 1000.75, 1001}},
        {"five steps down", 1001, 1000, -0.25, {1001, 1000.75, 1000.5, 1000.25, 1000}},
        // 1000 + 3 * 0.1 is 1000.3000000000000682: still "to", and exactly it.
        {"a step that misses to by rounding", 1000, 1000.3, 0.1, {1000, 1000.1, 1000.2, 1000.3}},
        {"0.1 to 0.3 by 0.1: (0.3 - 0.1) / 0.1 is 1.9999999999999996",
         0.1,
         0.3,
         0.1,
         {0.1, 0.2, 0.3}},
        {"to not reached stops before it", 1000, 1000.25, 0.1, {1000, 1000.1, 1000.2}},
        {"from equals to", 5, 5, 1, {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto steps = sweepSteps(c.from, c.to, c.step);
        ASSERT_TRUE(steps.has_value()) << steps.error().message;
        std::vector<double> outputs;
        for (std::int64_t i = 0; i < steps->count; ++i)
            outputs.push_back(sweepOutput(*steps, i));
        EXPECT_EQ(outputs, c.outputs);
    }
    // Not by repeated addition: the 1000th step of 0.1 is exactly 1000 * 0.1 away.
    const auto many = sweepSteps(0, 1000, 0.1);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->count, 10001);
    EXPECT_EQ(sweepOutput(*many, 777), 777 * 0.1);

    for (const auto& [from, to, step, inMessage] :
         {std::tuple{1000.0, 1001.0, 0.0, "must not be 0"},
          std::tuple{1000.0, 1001.0, -0.25, "goes away from --to"},
          std::tuple{0.0, 1e300, 1e-300, "no finite number"}}) {
        SCOPED_TRACE(inMessage);
        const auto steps = sweepSteps(from, to, step);
        ASSERT_FALSE(steps.has_value());
        EXPECT_NE(steps.error().message.find(inMessage), std::string::npos)
            << steps.error().message;
    }
}

TEST(ReplyLines, SplitsAtLineFeedsAcrossPiecesAndKeepsOddBytes) {
    ReplyLines lines;
    EXPECT_TRUE(lines.feed("OK R").empty());
    EXPECT_EQ(lines.feed(" 40\r"), std::vector<std::string>{});
    EXPECT_EQ(lines.feed("\nOK N\r\n\nA"), (std::vector<std::string>{"OK R 40", "OK N", ""}));
    EXPECT_EQ(lines.feed(std::string("\0B\rC\n", 5)),
              (std::vector<std::string>{std::string("A\0B\rC", 5)}));
    EXPECT_EQ(lines.feed("tail"), std::vector<std::string>{});
    EXPECT_EQ(lines.flush(), std::vector<std::string>{"tail"});
    EXPECT_TRUE(lines.flush().empty());
}

TEST(Escaped, LeavesPrintableAsciiAndEscapesEverythingElse) {
    const struct {
        std::string bytes;
        const char* shown;
    } cases[] = {
        {"OK N 4000 pump on", "OK N 4000 pump on"},
        {std::string("A\0B", 3), "A\\x00B"},
        {"\x1b[2J", "\\x1b[2J"},
        {"\r\t\x7f", "\\x0d\\x09\\x7f"},
        {"\xff\xe9", "\\xff\\xe9"},
        {"a\\x00", "a\\\\x00"},
        {"~ !", "~ !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(escaped(c.bytes), c.shown);
    }
}

} // namespace
} // namespace lmx::ctl

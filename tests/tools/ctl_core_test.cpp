// SPDX-License-Identifier: MIT
// lmx23x6ctl's argument reading, sweep steps and reply lines, without the
// program around them.

#include "arguments.h"
#include "commands.h"
#include "replylines.h"
#include "sweep.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmx::ctl {
namespace {

TEST(StrictNumber, TakesPlainDecimalsOnlyAndNamesTheOption) {
    const struct {
        std::string text;
        bool accepted;
        double value;
    } cases[] = {
        {.text = "10", .accepted = true, .value = 10},
        {.text = "+10", .accepted = true, .value = 10},
        {.text = "-0.25", .accepted = true, .value = -0.25},
        {.text = "1000.1", .accepted = true, .value = 1000.1},
        {.text = "007", .accepted = true, .value = 7},
        {.text = "333.33333333", .accepted = true, .value = 333.33333333},
        {.text = "10MHz", .accepted = false, .value = 0},
        {.text = "1e3", .accepted = false, .value = 0},
        {.text = "1E3", .accepted = false, .value = 0},
        {.text = "inf", .accepted = false, .value = 0},
        {.text = "nan", .accepted = false, .value = 0},
        {.text = "-inf", .accepted = false, .value = 0},
        {.text = ".5", .accepted = false, .value = 0},
        {.text = "5.", .accepted = false, .value = 0},
        {.text = "1.2.3", .accepted = false, .value = 0},
        {.text = "", .accepted = false, .value = 0},
        {.text = " 10", .accepted = false, .value = 0},
        {.text = "10 ", .accepted = false, .value = 0},
        {.text = "0x10", .accepted = false, .value = 0},
        {.text = "1,5", .accepted = false, .value = 0},
        {.text = "+", .accepted = false, .value = 0},
        {.text = "--5", .accepted = false, .value = 0},
        {.text = std::string(400, '9'), .accepted = false, .value = 0},
        {.text = "0." + std::string(400, '0') + "1", .accepted = false, .value = 0},
        {.text = "0." + std::string(400, '0'), .accepted = true, .value = 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto got = strictNumber("fref", c.text);
        ASSERT_EQ(got.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(*got, c.value);
        } else {
            EXPECT_NE(got.error().message.find("--fref"), std::string::npos) << got.error().message;
            // Digits past a double are said to be so, and not echoed whole.
            if (c.text.size() > 300) {
                EXPECT_NE(got.error().message.find("double"), std::string::npos)
                    << got.error().message;
                EXPECT_LT(got.error().message.size(), 250u) << got.error().message;
            }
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
        {.why = "no command", .args = {}, .inMessage = "no command"},
        {.why = "unknown command", .args = {"sett"}, .inMessage = "unknown command \"sett\""},
        {.why = "unknown option",
         .args = {"--dry-run", "set", "--frefx", "10"},
         .inMessage = "unknown option \"--frefx\""},
        {.why = "a value missing at the end",
         .args = {"--dry-run", "set", "--fref"},
         .inMessage = "--fref needs a value"},
        {.why = "a unit on a number",
         .args = {"--dry-run", "set", "--fref", "10MHz", "--fcomp", "250", "--fout", "1"},
         .inMessage = "--fref"},
        {.why = "an exponent",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "2.5e2", "--fout", "1"},
         .inMessage = "--fcomp"},
        {.why = "an option given twice",
         .args = {"--dry-run", "set", "--fref", "10", "--fref", "10", "--fcomp", "250", "--fout",
                  "1"},
         .inMessage = "--fref is given more than once"},
        {.why = "two fcomps for set",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fcomp", "100", "--fout",
                  "1"},
         .inMessage = "--fcomp is given more than once"},
        {.why = "a required option missing",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250"},
         .inMessage = "set needs --fout"},
        {.why = "no port without --dry-run",
         .args = {"set", "--fref", "10", "--fcomp", "250", "--fout", "1"},
         .inMessage = "needs a port"},
        {.why = "monitor without a port", .args = {"monitor"}, .inMessage = "monitor needs a port"},
        {.why = "store is not for sweeps",
         .args = {"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1", "--to",
                  "2", "--step", "1", "--dwell", "0", "--store"},
         .inMessage = "--store does not go with sweep"},
        {.why = "plan takes no port",
         .args = {"--port", "1", "plan", "--fref", "10", "--fout", "1"},
         .inMessage = "--port does not go with plan"},
        {.why = "port 0",
         .args = {"--port", "0", "monitor"},
         .inMessage = "--port takes a whole number"},
        {.why = "a fractional port",
         .args = {"--port", "2.5", "monitor"},
         .inMessage = "--port takes a whole number"},
        {.why = "port and device",
         .args = {"--port", "1", "--device", "/dev/null", "monitor"},
         .inMessage = "not both"},
        {.why = "a fractional wait",
         .args = {"--wait", "2.5", "--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout",
                  "1"},
         .inMessage = "--wait takes a whole number of milliseconds"},
        {.why = "a negative dwell",
         .args = {"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1", "--to",
                  "2", "--step", "1", "--dwell", "-1"},
         .inMessage = "--dwell takes a whole number"},
        {.why = "a dwell shorter than one N line on the wire",
         .args = {"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1", "--to",
                  "2", "--step", "1", "--dwell", "8"},
         .inMessage = "--dwell 8 is shorter than one N line takes on the wire"},
        {.why = "a chip that is not of the family",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1", "--chip",
                  "lmx2300"},
         .inMessage = "--chip takes any, lmx2306, lmx2316, lmx2326, not \"lmx2300\""},
        {.why = "force is for what is sent",
         .args = {"plan", "--fref", "10", "--fout", "1", "--force"},
         .inMessage = "--force does not go with plan"},
        {.why = "chip is for the commands that compute",
         .args = {"--port", "1", "monitor", "--chip", "any"},
         .inMessage = "--chip does not go with monitor"},
        {.why = "charge pump spelled otherwise",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1",
                  "--charge-pump", "1"},
         .inMessage = "--charge-pump takes on or off"},
        {.why = "an unknown pin",
         .args = {"--dry-run", "set", "--fref", "10", "--fcomp", "250", "--fout", "1", "--ld-pin",
                  "lock"},
         .inMessage = "--ld-pin takes none, rdiv, ndiv or dld"},
        {.why = "a flag with a value",
         .args = {"--dry-run=yes", "set"},
         .inMessage = "--dry-run takes no value"},
        {.why = "a word after the command",
         .args = {"ports", "now"},
         .inMessage = "unexpected argument \"now\""},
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
    EXPECT_EQ(got->verb, Verb::Set);
    EXPECT_EQ(got->setup.frefMHz, 10);
    EXPECT_EQ(got->fcompsKHz, std::vector<double>{12.5});
    EXPECT_EQ(got->setup.fcompKHz, 12.5);
    EXPECT_EQ(got->setup.foutMHz, -5);
    EXPECT_EQ(got->device, "/dev/x");
    EXPECT_FALSE(got->port.has_value());
    EXPECT_FALSE(got->setup.chargePump);
    EXPECT_EQ(got->setup.ldPin, LdPin::DigLockDet);
    EXPECT_TRUE(got->setup.negativePhaseDetector && got->update && got->store && got->json);
    EXPECT_EQ(got->waitMs, 0);

    const auto defaults =
        parseArguments({"--port", "3", "set", "--fref", "10", "--fcomp", "250", "--fout", "1000"});
    ASSERT_TRUE(defaults.has_value()) << defaults.error().message;
    EXPECT_EQ(defaults->port, 3);
    EXPECT_TRUE(defaults->setup.chargePump);
    EXPECT_EQ(defaults->setup.ldPin, LdPin::None);
    EXPECT_FALSE(defaults->setup.negativePhaseDetector || defaults->update || defaults->store);
    EXPECT_EQ(defaults->waitMs, 300);

    const auto plan = parseArguments(
        {"plan", "--fref", "10", "--fout", "1000", "--fcomp", "100", "--fcomp", "250"});
    ASSERT_TRUE(plan.has_value()) << plan.error().message;
    EXPECT_EQ(plan->fcompsKHz, (std::vector<double>{100, 250}));
    EXPECT_EQ(plan->setup.fcompKHz, 100) << "the first is the setup's";

    const auto down =
        parseArguments({"--dry-run", "sweep", "--fref", "10", "--fcomp", "250", "--from", "1001",
                        "--to", "1000", "--step", "-0.25", "--dwell", "9"});
    ASSERT_TRUE(down.has_value()) << down.error().message;
    EXPECT_EQ(down->stepMHz, -0.25);
    EXPECT_EQ(down->dwellMs, 9) << "the shortest dwell";
    EXPECT_EQ(down->setup.chip, Chip::Any) << "the default";
    EXPECT_FALSE(down->force);

    const auto chosen = parseArguments({"--dry-run", "sweep", "--chip", "LMX2326", "--force",
                                        "--fref", "10", "--fcomp", "250", "--from", "1", "--to",
                                        "2", "--step", "1", "--dwell", "10"});
    ASSERT_TRUE(chosen.has_value()) << chosen.error().message;
    EXPECT_EQ(chosen->setup.chip, Chip::Lmx2326);
    EXPECT_TRUE(chosen->force);
}

TEST(ParseArguments, HelpAndVersionWinOverEverythingElse) {
    const struct {
        std::vector<std::string> args;
        bool help, version;
    } cases[] = {
        {.args = {"--help"}, .help = true, .version = false},
        {.args = {"-h"}, .help = true, .version = false},
        {.args = {"set", "--fref", "10MHz", "--help"}, .help = true, .version = false},
        {.args = {"--version"}, .help = false, .version = true},
        {.args = {"--bogus", "--version"}, .help = false, .version = true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front());
        const auto got = parseArguments(c.args);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->help, c.help);
        EXPECT_EQ(got->version, c.version);
    }
}

// A command may have sub-commands and positional words after its own: a
// table of such commands, as saved setups would have them.
TEST(ParseArguments, FindsSubCommandsAndTheirPositionalWords) {
    const std::vector<CommandRow> table{
        {.verb = Verb::Set, .name = "setup save", .words = {{.name = "NAME"}}},
        {.verb = Verb::Plan, .name = "setup import", .words = {{.name = "FILE|-"}}},
        {.verb = Verb::Ports,
         .name = "setup list",
         .words = {{.name = "PATTERN", .optional = true}},
         .allowed = {Option::Json}},
        {.verb = Verb::Monitor, .name = "monitor"},
    };
    const struct {
        const char* why;
        std::vector<std::string> args;
        Verb verb;
        std::vector<std::string> words;
    } found[] = {
        {.why = "a sub-command and its word",
         .args = {"setup", "save", "bench 1"},
         .verb = Verb::Set,
         .words = {"bench 1"}},
        {.why = "a lone dash is a word: standard input",
         .args = {"setup", "import", "-"},
         .verb = Verb::Plan,
         .words = {"-"}},
        {.why = "a word that looks like an option, after --",
         .args = {"setup", "save", "--", "--odd"},
         .verb = Verb::Set,
         .words = {"--odd"}},
        {.why = "an optional word left out, options anywhere",
         .args = {"setup", "--json", "list"},
         .verb = Verb::Ports,
         .words = {}},
        {.why = "an optional word given",
         .args = {"setup", "list", "bench*"},
         .verb = Verb::Ports,
         .words = {"bench*"}},
    };
    for (const auto& c : found) {
        SCOPED_TRACE(c.why);
        const auto got = parseArguments(c.args, table);
        ASSERT_TRUE(got.has_value()) << got.error().message;
        EXPECT_EQ(got->verb, c.verb);
        EXPECT_EQ(got->words, c.words);
    }

    const struct {
        const char* why;
        std::vector<std::string> args;
        const char* inMessage;
    } refused[] = {
        {.why = "a word missing", .args = {"setup", "save"}, .inMessage = "setup save needs NAME"},
        {.why = "a word too many",
         .args = {"setup", "save", "a", "b"},
         .inMessage = "unexpected argument \"b\" after setup save"},
        {.why = "no sub-command",
         .args = {"setup"},
         .inMessage = "setup needs one of save, import or list"},
        {.why = "an unknown sub-command",
         .args = {"setup", "load", "x"},
         .inMessage = "setup needs one of save, import or list, not \"load\""},
        {.why = "the commands named once each",
         .args = {"bogus"},
         .inMessage = "unknown command \"bogus\": use setup or monitor"},
        {.why = "the sub-command's own options",
         .args = {"setup", "save", "x", "--json"},
         .inMessage = "--json does not go with setup save"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.why);
        const auto got = parseArguments(c.args, table);
        ASSERT_FALSE(got.has_value());
        EXPECT_NE(got.error().message.find(c.inMessage), std::string::npos) << got.error().message;
    }
}

// --help is written from the tables: each command's usage line names the
// options it takes, and those only.
TEST(HelpText, EachUsageLineNamesTheOptionsItsCommandTakes) {
    const std::string help = helpText();
    const std::string usage = help.substr(0, help.find("\n\n"));
    for (const CommandRow& command : commandTable()) {
        SCOPED_TRACE(command.name);
        const std::size_t start = usage.find("lmx23x6ctl " + command.name);
        ASSERT_NE(start, std::string::npos);
        const std::string line = usage.substr(start, usage.find("\n  lmx23x6ctl", start) - start);
        for (const OptionRow& option : optionTable()) {
            if (option.option == Option::Port || option.option == Option::Device) {
                continue;
            }
            const bool named = line.find("--" + option.name + " ") != std::string::npos ||
                               line.find("--" + option.name + "]") != std::string::npos;
            const bool takes =
                std::count(command.allowed.begin(), command.allowed.end(), option.option) != 0;
            EXPECT_EQ(named, takes) << option.name << " in " << line;
        }
        EXPECT_NE(help.find("\n  " + command.name + " "), std::string::npos)
            << "listed under Commands";
    }
    for (const std::string& line : {usage, help}) {
        std::size_t longest = 0;
        for (std::size_t at = 0, next; at < line.size(); at = next + 1) {
            next = std::min(line.find('\n', at), line.size());
            longest = std::max(longest, next - at);
        }
        EXPECT_LE(longest, 79u);
    }
}

// Each command's file adds its own row: every verb has one row, with its run,
// and the table keeps the order of Verb, which is --help's.
TEST(CommandTable, EveryVerbHasOneRowWithItsRun) {
    const auto table = commandTable();
    // Every verb up to the last row's; a verb added after it is found by its
    // own command's tests, as its word would be unknown.
    ASSERT_GE(table.size(), static_cast<std::size_t>(Verb::Serve));
    for (std::size_t i = 0; i < table.size(); ++i) {
        SCOPED_TRACE(table[i].name);
        EXPECT_EQ(table[i].verb, static_cast<Verb>(i + 1));
        EXPECT_NE(table[i].run, nullptr);
    }
}

// A line that names no command with a run is the program's fault, and says so.
TEST(CommandTable, ACommandWithoutARunIsNamedAsTheProgramsFault) {
    Invocation inv;
    inv.verb = Verb::None;
    testing::internal::CaptureStderr();
    const int status = runCommand(inv);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kExitUsage);
    EXPECT_NE(said.find("no run registered: a fault in lmx23x6ctl itself"), std::string::npos)
        << said;
}

// One N line, "N" and five digits and CR LF, takes 8 characters of 10 bits at
// 9600 baud: 8.33 ms, so a dwell of 9 ms is the least.
TEST(SweepSteps, TheLeastDwellIsOneNLineOnTheWire) {
    EXPECT_NEAR(nLineMs(), 8.3333, 1e-3);
    EXPECT_EQ(leastDwellMs(), 9);
}

TEST(SweepSteps, CountsFromTheStartAndReachesToWithinRounding) {
    const struct {
        const char* why;
        double from, to, step;
        std::vector<double> outputs;
    } cases[] = {
        {.why = "five steps up",
         .from = 1000,
         .to = 1001,
         .step = 0.25,
         .outputs = {1000, 1000.25, 1000.5, 1000.75, 1001}},
        {.why = "five steps down",
         .from = 1001,
         .to = 1000,
         .step = -0.25,
         .outputs = {1001, 1000.75, 1000.5, 1000.25, 1000}},
        // 1000 + 3 * 0.1 is 1000.3000000000000682: still "to", and exactly it.
        {.why = "a step that misses to by rounding",
         .from = 1000,
         .to = 1000.3,
         .step = 0.1,
         .outputs = {1000, 1000.1, 1000.2, 1000.3}},
        {.why = "0.1 to 0.3 by 0.1: (0.3 - 0.1) / 0.1 is 1.9999999999999996",
         .from = 0.1,
         .to = 0.3,
         .step = 0.1,
         .outputs = {0.1, 0.2, 0.3}},
        {.why = "to not reached stops before it",
         .from = 1000,
         .to = 1000.25,
         .step = 0.1,
         .outputs = {1000, 1000.1, 1000.2}},
        {.why = "from equals to", .from = 5, .to = 5, .step = 1, .outputs = {5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto steps = sweepSteps(c.from, c.to, c.step);
        ASSERT_TRUE(steps.has_value()) << steps.error().message;
        std::vector<double> outputs;
        for (std::int64_t i = 0; i < steps->count; ++i) {
            outputs.push_back(sweepOutput(*steps, i));
        }
        EXPECT_EQ(outputs, c.outputs);
    }
    // Not by repeated addition: the 1000th step of 0.1 is exactly 1000 * 0.1 away.
    const auto many = sweepSteps(0, 1000, 0.1);
    ASSERT_TRUE(many.has_value());
    EXPECT_EQ(many->count, 10001);
    EXPECT_EQ(sweepOutput(*many, 777), 777 * 0.1);

    const struct {
        double from, to, step;
        const char* inMessage;
    } refused[] = {
        {.from = 1000, .to = 1001, .step = 0, .inMessage = "must not be 0"},
        {.from = 1000, .to = 1001, .step = -0.25, .inMessage = "goes away from --to"},
        {.from = 0, .to = 1e300, .step = 1e-300, .inMessage = "no finite number"},
    };
    for (const auto& [from, to, step, inMessage] : refused) {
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

} // namespace
} // namespace lmx::ctl

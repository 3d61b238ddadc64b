// SPDX-License-Identifier: MIT
#include "scpi/instrument.h"
#include "scpi/lines.h"
#include "support/fakemoduleport.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace lmx::scpi {
namespace {

class OneSetupBook final : public SetupBook {
public:
    [[nodiscard]] std::vector<std::string> names() const override { return {"bench \"A\"", "b"}; }
    [[nodiscard]] std::expected<Setup, std::string> find(std::string_view name) const override {
        if (name == "b") {
            lmx::Setup s;
            s.frefMHz = 10;
            s.fcompKHz = 200;
            s.foutMHz = 900;
            return s;
        }
        return std::unexpected("no saved setup is named \"" + std::string(name) + "\"");
    }
};

// One client of an instrument on a fake wire; bytes go through a line
// splitter as the server's do.
struct Bench {
    FakeModulePort wire;
    OneSetupBook book;
    Instrument instrument{wire, book, Chip::Any, "1.2.3"};
    ClientStatus client;
    LineSplitter splitter;

    // The reply to the bytes, "" when there is none.
    std::string say(const std::string& bytes) {
        std::string reply;
        for (const Line& line : splitter.feed(bytes + "\n")) {
            if (line.overrun) {
                Instrument::overrun(client);
                continue;
            }
            if (auto r = instrument.run(line.text, client).reply) {
                reply += *r;
            }
        }
        return reply;
    }
};

// 10 MHz over 250 kHz is R = 40 = 0x28; 1 GHz over 250 kHz is N = 4000 =
// 0xFA0, with the charge-pump bit (bit 18) 0x40FA0; F is 32 = 0x20 for the
// positive phase detector with no lock-detect output.
const std::vector<std::string> kFirstGigahertz{"R0028\r\n", "N40FA0\r\n", "F00020\r\n"};

TEST(Instrument, TheFirstCompleteSetupSendsRNFThenOnlyWhatChanges) {
    Bench b;
    EXPECT_EQ(b.say("ROSC:EXT:FREQ 10MHZ"), "");
    EXPECT_EQ(b.say("PLL:COMP 250 kHz"), "");
    EXPECT_TRUE(b.wire.sent.empty());
    EXPECT_EQ(b.say("FREQ 1GHZ"), "");
    EXPECT_EQ(b.wire.sent, kFirstGigahertz);

    // 1000.1 MHz rounds to the same N: nothing to send, and the error shows.
    b.wire.sent.clear();
    EXPECT_EQ(b.say("FREQ 1000.1MHZ"), "");
    EXPECT_TRUE(b.wire.sent.empty());
    EXPECT_EQ(b.say("FREQ?;PLL:FERR?"), "1000000000;-100000");

    // 1001 MHz is N = 4004 = 0xFA4; then the pump off clears bit 18.
    EXPECT_EQ(b.say("FREQ 1.001 GHz"), "");
    EXPECT_EQ(b.say("PLL:CPUM OFF"), "");
    EXPECT_EQ(b.wire.sent, (std::vector<std::string>{"N40FA4\r\n", "N00FA4\r\n"}));
    EXPECT_EQ(b.say("PLL:REG? R;REG? N;REG? F"), "0028;00FA4;00020");
    EXPECT_EQ(b.say("*ESR?;SYST:ERR?"), "0;0,\"No error\"");
}

TEST(Instrument, FAloneNeedsNoFrequencies) {
    Bench b;
    EXPECT_EQ(b.say("PLL:REG? F"), "\"\"");
    EXPECT_EQ(b.say("PLL:CPUM OFF"), ""); // the pump is in N: nothing yet
    EXPECT_EQ(b.say("PLL:LDP DLD"), "");  // 32 + 4
    EXPECT_EQ(b.say("PLL:PDP NEG"), "");  // 4
    EXPECT_EQ(b.say("PLL:LDP DLD"), "");  // no change
    EXPECT_EQ(b.wire.sent, (std::vector<std::string>{"F00024\r\n", "F00004\r\n"}));
    EXPECT_EQ(b.say("PLL:CPUM?;LDP?;PDP?"), "0;DLD;NEG");
}

TEST(Instrument, TheRealOutputIsWhatTheSentTextsGive) {
    Bench b;
    // 12.8 MHz over 250 kHz is 51.2: the R text carries 51, so the output is
    // 12.8 MHz * 4000 / 51, not the 1 GHz asked for.
    b.say("ROSC:EXT:FREQ 12.8MHZ;:FREQ 1GHZ");
    EXPECT_EQ(b.say("PLL:REG? R"), "0033");
    EXPECT_EQ(b.say("FREQ?"), hertzText(12.8e6 * 4000 / 51));
    EXPECT_EQ(b.say("FREQ?").substr(0, 11), "1003921568.");
    EXPECT_EQ(b.say("SOUR:ROSC:EXT:FREQ?;:PLL:COMP:FREQ?"), "12800000;250000");
}

TEST(Instrument, EachErrorChangesNothingAndSendsNothing) {
    struct Case {
        const char* name;
        std::vector<std::string> before; // lines that set the scene
        std::string line;
        int code;
        const char* detail; // a part of the entry's text
    };
    const std::string longLine = "FREQ " + std::string(kMaxLineBytes, '1');
    const Case cases[] = {
        {"a frequency that is no number", {}, "FREQ abc", -104, "Data type error; "},
        {"a number for a list of words", {}, "PLL:LDP 3", -104, "NONE|RDIV|NDIV|DLD"},
        {"a name without quotes", {}, "PLL:SET:LOAD b", -104, "string"},
        {"a suffix that is no frequency", {}, "FREQ 1 GHX", -131, "Invalid suffix; "},
        {"no value", {}, "FREQ", -109, "Missing parameter"},
        {"no chip", {}, "PLL:CHIP", -109, "Missing parameter"},
        {"an unknown header", {}, "FREQX 1", -113, "Undefined header; FREQX"},
        {"a header under the previous node", {}, "PLL:COMP 250KHZ;FREQ 1GHZ", -113, "under :PLL"},
        {"a query of a command", {}, "PLL:UPD?", -113, "PLL:UPD?"},
        {"a chip outside the list", {}, "PLL:CHIP LMX9999", -224, "LMX9999"},
        {"a pin outside the list", {}, "PLL:LDP FOO", -224, "NONE|RDIV|NDIV|DLD"},
        {"a setup that is not saved", {}, "PLL:SET:LOAD \"nope\"", -224, "nope"},
        {"a string left open", {}, "PLL:SET:LOAD \"b", -102, "Syntax error"},
        {"a NUL in a header", {}, std::string("FR\0EQ 1", 7), -102, "byte 0x00"},
        {"junk", {}, "\xff\xfe", -102, "byte 0xFF"},
        {"too many values", {}, "FREQ 1,2", -108, "Parameter not allowed"},
        {"a value for a query", {}, "FREQ? 1GHZ", -108, "Parameter not allowed"},
        {"a value for a command that takes none", {}, "*RST 1", -108, "Parameter not allowed"},
        {"no register named", {}, "PLL:REG?", -109, "Missing parameter"},
        {"an output the LMX2306 cannot reach",
         {"PLL:CHIP LMX2306", "ROSC:EXT:FREQ 10MHZ", "FREQ 500MHZ"},
         "FREQ 1GHZ",
         -222,
         "Data out of range; "},
        {"a chip that cannot take the setup",
         {"ROSC:EXT:FREQ 10MHZ", "FREQ 1GHZ"},
         "PLL:CHIP LMX2306",
         -222,
         "lmx23x6ctl plan"},
        {"an R whose text would be cut",
         {"ROSC:EXT:FREQ 10MHZ", "FREQ 1GHZ"},
         "PLL:COMP 1HZ",
         -222,
         "Data out of range; "},
        {"a frequency of 0", {}, "ROSC:EXT:FREQ 0", -222, "above 0 Hz"},
        {"a line past the input buffer",
         {"ROSC:EXT:FREQ 10MHZ"},
         longLine,
         -363,
         "Input buffer overrun"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (const std::string& line : c.before) {
            b.say(line);
        }
        ASSERT_EQ(b.say("SYST:ERR:COUN?"), "0");
        const std::vector<std::string> sent = b.wire.sent;
        const lmx::Setup setup = b.instrument.setup();

        EXPECT_EQ(b.say(c.line), "");
        EXPECT_EQ(b.wire.sent, sent);
        EXPECT_EQ(b.instrument.setup(), setup);
        const std::string entry = b.say("SYST:ERR?");
        EXPECT_EQ(entry.substr(0, entry.find(',')), std::to_string(c.code)) << entry;
        EXPECT_NE(entry.find(c.detail), std::string::npos) << entry;
        EXPECT_EQ(b.say("SYST:ERR?"), "0,\"No error\"");
        EXPECT_EQ(b.say("*IDN?"),
                  "lmx23x6," +
                      std::string(b.instrument.setup().chip == Chip::Lmx2306 ? "LMX2306" : "ANY") +
                      ",/dev/ttyUSB0,1.2.3");
    }
}

TEST(Instrument, ALostPortRefusesWhatWouldSendAndQueriesKeepAnswering) {
    Bench b;
    b.say("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ");
    b.wire.lost = "the module's port /dev/ttyUSB0 is gone; plug it back in";
    b.wire.sent.clear();
    for (const char* line : {"FREQ 900MHZ", "PLL:LDP DLD", "PLL:UPD", "PLL:STOR"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(b.say(line), "");
        EXPECT_EQ(b.say("SYST:ERR?"),
                  "-240,\"Hardware error; the module's port /dev/ttyUSB0 is gone; plug it "
                  "back in\"");
    }
    EXPECT_TRUE(b.wire.sent.empty());
    // What sends nothing is still taken.
    EXPECT_EQ(b.say("PLL:CHIP LMX2326;CHIP?;:FREQ?;*IDN?"),
              "LMX2326;1000000000;lmx23x6,LMX2326,/dev/ttyUSB0,1.2.3");
    b.wire.lost.reset();
    EXPECT_EQ(b.say("PLL:UPD;STOR"), "");
    EXPECT_EQ(b.wire.sent, (std::vector<std::string>{"U\r\n", "W\r\n"}));
}

// The settings of one line take the module from the setup before it to the
// one after it in one go: no line for a state between, nor one refused there.
TEST(Instrument, OneLineIsOneChange) {
    struct Case {
        const char* name;
        std::vector<std::string> before;
        std::string line;
        std::vector<std::string> sent;
        std::string reply;
    };
    const Case cases[] = {
        // 10 MHz / 250 kHz = 40 (0x28); the 1100 MHz of before at that R would
        // be N = 4400 (0x1130): it must not go out.
        {"a new comparison and output",
         {"ROSC:EXT:FREQ 10MHZ", "PLL:COMP 200KHZ", "FREQ 1100MHZ"},
         "PLL:COMP 250KHZ;:FREQ 1000MHZ",
         {"R0028\r\n", "N40FA0\r\n"},
         ""},
        {"the issue's three units",
         {"ROSC:EXT:FREQ 11MHZ", "PLL:COMP 200KHZ", "FREQ 1100MHZ"},
         "ROSC:EXT:FREQ 10MHZ;:PLL:COMP 250KHZ;:FREQ 1000MHZ",
         {"R0028\r\n", "N40FA0\r\n"},
         ""},
        // The LMX2306 cannot reach 1 GHz: the chip alone is refused, the
        // chip with the output it can reach is taken.
        {"a state between that would be refused",
         {"ROSC:EXT:FREQ 10MHZ", "FREQ 1GHZ"},
         "PLL:CHIP LMX2306;:FREQ 500MHZ",
         {"N407D0\r\n"},
         ""},
        {"a query sees the changes before it",
         {"ROSC:EXT:FREQ 10MHZ", "FREQ 1GHZ"},
         "FREQ 1001MHZ;FREQ?;:PLL:COMP 200KHZ;:FREQ?",
         {"R0032\r\n", "N4138D\r\n"},
         "1001000000;1001000000"},
        {"a command on the wire has the settings before it sent first",
         {"ROSC:EXT:FREQ 10MHZ", "FREQ 1GHZ"},
         "FREQ 1001MHZ;:PLL:UPD;REG? N;:PLL:CPUM OFF",
         {"N40FA4\r\n", "U\r\n", "N00FA4\r\n"},
         "40FA4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b;
        for (const std::string& line : c.before) {
            b.say(line);
        }
        b.wire.sent.clear();
        EXPECT_EQ(b.say(c.line), c.reply);
        EXPECT_EQ(b.wire.sent, c.sent);
        EXPECT_EQ(b.say("SYST:ERR?"), "0,\"No error\"");
    }

    // A line whose end is refused leaves the setup of before it, whole.
    Bench b;
    b.say("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ");
    b.wire.sent.clear();
    const lmx::Setup before = b.instrument.setup();
    EXPECT_EQ(b.say("PLL:COMP 200KHZ;:PLL:CHIP LMX2306"), "");
    EXPECT_TRUE(b.wire.sent.empty());
    EXPECT_EQ(b.instrument.setup(), before);
    EXPECT_EQ(b.say("SYST:ERR?").substr(0, 5), "-222,");
    EXPECT_EQ(b.say("PLL:COMP?;CHIP?"), "250000;ANY");
}

// A value not set yet answers SCPI's not-a-number, so that a client reading
// the answer is not left waiting; the reason is in the queue, in one wording.
TEST(Instrument, AValueNotSetYetIsNotANumberAndAnError) {
    Bench b;
    for (const char* query : {"ROSC:EXT:FREQ?", "FREQ?", "PLL:FERR?"}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(b.say(query), "9.91E37");
        EXPECT_EQ(b.say("SYST:ERR?"),
                  "-221,\"Settings conflict; No reference frequency is set: give one first.\"");
    }
    b.say("ROSC:EXT:FREQ 10MHZ");
    EXPECT_EQ(b.say("FREQ?;:ROSC:EXT:FREQ?"), "9.91E37;10000000");
    EXPECT_EQ(b.say("SYST:ERR?"),
              "-221,\"Settings conflict; No output frequency is set: give one first.\"");
    EXPECT_EQ(b.say("SYST:ERR?"), "0,\"No error\"");
}

// After a return, what was sent before says nothing of what the module holds:
// the queries of it say so, and the next complete setting goes out whole.
TEST(Instrument, AModuleThatCameBackIsSetWholeAndNotTakenOnTrust) {
    Bench b;
    b.say("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ");
    b.wire.sent.clear();
    b.instrument.moduleReturned();
    EXPECT_EQ(b.say("FREQ?"), "9.91E37");
    const std::string stale = b.say("SYST:ERR?");
    EXPECT_EQ(stale,
              "-230,\"Data corrupt or stale; the module's state is unknown since its port came "
              "back; the next complete setting sends R, N and F\"");
    EXPECT_EQ(b.say("PLL:REG? N"), "\"\"");
    EXPECT_EQ(b.say("SYST:ERR?"), stale);
    // What is the setup's own, not the module's, still answers.
    EXPECT_EQ(b.say("ROSC:EXT:FREQ?;:PLL:FERR?"), "10000000;0");
    EXPECT_TRUE(b.wire.sent.empty());

    // Any change of a complete setup is a complete setting: all three go.
    b.say("PLL:LDP DLD");
    EXPECT_EQ(b.wire.sent, (std::vector<std::string>{"R0028\r\n", "N40FA0\r\n", "F00024\r\n"}));
    EXPECT_EQ(b.say("FREQ?;:PLL:REG? N;:SYST:ERR?"), "1000000000;40FA0;0,\"No error\"");
    b.wire.sent.clear();
    b.say("FREQ 1GHZ");
    EXPECT_TRUE(b.wire.sent.empty()) << "known again: only changes go out";

    // *RST forgets them too.
    b.say("*RST");
    b.say("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ");
    EXPECT_EQ(b.wire.sent, kFirstGigahertz);
}

TEST(Instrument, ThePathRuleFollowsThePreviousHeadersNode) {
    struct Case {
        const char* line;
        const char* reply;
    };
    const Case cases[] = {
        {"PLL:CPUM OFF;LDP DLD;CPUM?;LDP?", "0;DLD"},
        {"PLL:CPUM?;*IDN?;PDP?", "1;lmx23x6,ANY,/dev/ttyUSB0,1.2.3;POS"},
        {"PLL:COMP 1MHZ;:FREQ 1GHZ;:PLL:COMP?", "1000000"},
        {"PLL:COMP:FREQ 200kHz;FREQ?", "200000"}, // the second FREQ is PLL:COMP:FREQ
        {"SOUR:ROSC:EXT:FREQ 10MHZ;:SOUR:FREQ 1GHZ;FREQ?", "1000000000"},
        {"source:frequency:cw 1ghz;:Freq?", "1000000000"},
        {"SYSTEM:ERROR:NEXT?;COUNT?;:SYST:VERS?", "0,\"No error\";0;1999.0"},
        {";;*TST?;", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        Bench b;
        b.say("ROSC:EXT:FREQ 10MHZ");
        EXPECT_EQ(b.say(c.line), c.reply);
        EXPECT_EQ(b.say("SYST:ERR?"), "0,\"No error\"");
    }
}

TEST(Instrument, StatusBytesFollowIEEE4882) {
    Bench b;
    EXPECT_EQ(b.say("*ESE 48;*ESE?"), "48");
    b.say("FREQX");                  // command error: bit 5
    b.say("ROSC:EXT:FREQ -1MHZ");    // execution error: bit 4
    EXPECT_EQ(b.say("*STB?"), "36"); // errors waiting (bit 2), enabled event (bit 5)
    EXPECT_EQ(b.say("*ESR?;*ESR?"), "48;0");
    EXPECT_EQ(b.say("*STB?"), "4");
    b.say("*CLS");
    EXPECT_EQ(b.say("*STB?;SYST:ERR:COUN?"), "0;0");

    // *OPC: the event now when the wire is empty, later otherwise.
    b.say("*OPC");
    EXPECT_EQ(b.say("*ESR?"), "1");
    b.wire.empty = false;
    b.say("*OPC");
    EXPECT_EQ(b.say("*ESR?"), "0");
    Instrument::wireDrained(b.client);
    EXPECT_EQ(b.say("*ESR?"), "1");
    const LineResult held = b.instrument.run("*OPC?", b.client);
    EXPECT_TRUE(held.waitForWire);
    EXPECT_EQ(held.reply, "1");
    b.wire.empty = true;
    EXPECT_FALSE(b.instrument.run("*OPC?", b.client).waitForWire);
    EXPECT_EQ(b.say("*ESE 256"), "");
    EXPECT_EQ(b.say("SYST:ERR?").substr(0, 5), "-222,");
}

TEST(Instrument, TheQueueKeepsSixteenTheLastBecomingOverflow) {
    Bench b;
    for (int i = 0; i < 20; ++i) {
        b.say("NOPE" + std::to_string(i));
    }
    EXPECT_EQ(b.say("SYST:ERR:COUN?"), "16");
    for (int i = 0; i < 15; ++i) {
        EXPECT_NE(b.say("SYST:ERR?").find("NOPE" + std::to_string(i)), std::string::npos);
    }
    EXPECT_EQ(b.say("SYST:ERR?"), "-350,\"Queue overflow\"");
    EXPECT_EQ(b.say("SYST:ERR?"), "0,\"No error\"");
}

TEST(Instrument, EachClientHasItsOwnQueueAndAllShareTheSetup) {
    Bench b;
    ClientStatus other;
    b.say("FREQX");
    b.say("ROSC:EXT:FREQ 10MHZ");
    EXPECT_EQ(b.instrument.run("SYST:ERR:COUN?;:ROSC:EXT:FREQ?", other).reply, "0;10000000");
    EXPECT_EQ(b.say("SYST:ERR:COUN?"), "1");
}

TEST(Instrument, ResetIdentityAndSavedSetups) {
    Bench b;
    b.say("ROSC:EXT:FREQ 10MHZ;:FREQ 1GHZ;:PLL:CHIP LMX2326");
    EXPECT_EQ(b.say("*IDN?"), "lmx23x6,LMX2326,/dev/ttyUSB0,1.2.3");
    const std::size_t sent = b.wire.sent.size();
    b.say("*RST");
    EXPECT_EQ(b.wire.sent.size(), sent);
    EXPECT_EQ(b.say("PLL:CHIP?;COMP?;CPUM?;LDP?;PDP?"), "ANY;250000;1;NONE;POS");
    EXPECT_EQ(b.say("FREQ?"), "9.91E37");
    EXPECT_EQ(b.say("SYST:ERR?").substr(0, 5), "-221,");
    // What the module holds is still known after a reset.
    EXPECT_EQ(b.say("PLL:REG? N"), "40FA0");

    EXPECT_EQ(b.say("PLL:SET:CAT?"), R"("bench ""A""","b")");
    b.wire.sent.clear();
    // 10 MHz / 200 kHz = 50 = 0x32; 900 MHz / 200 kHz = 4500 = 0x1194. The
    // reset forgot the texts sent, so F goes too.
    EXPECT_EQ(b.say("PLL:SET:LOAD \"b\";:FREQ?"), "900000000");
    EXPECT_EQ(b.wire.sent, (std::vector<std::string>{"R0032\r\n", "N41194\r\n", "F00020\r\n"}));
    b.wire.sent.clear();
    EXPECT_EQ(b.say("PLL:SET:LOAD \"b\""), "");
    EXPECT_TRUE(b.wire.sent.empty()) << "only what changes, once a setting went out";

    b.wire.device_.clear();
    EXPECT_EQ(b.say("*IDN?"), "lmx23x6,ANY,0,1.2.3");
}

} // namespace
} // namespace lmx::scpi

namespace lmx::scpi {
namespace {

// A loop with the checked box's current only, as the datasheet leaves the
// unchecked one to be described.
class FixedLoopBook final : public LoopBook {
public:
    [[nodiscard]] std::expected<LoopDescription, std::string> loop() const override {
        return LoopDescription{
            .kvcoMHzPerV = 60,
            .icpCheckedMA = 1.0,
            .icpUncheckedMA = {},
            .filter = {.order = FilterOrder::Second, .c1nF = 0.15, .c2nF = 1, .r2kOhm = 47},
            .pn1HzDbc = {}};
    }
};

struct LoopBench {
    FakeModulePort wire;
    EmptySetupBook book;
    FixedLoopBook loops;
    Instrument instrument{wire, book, loops, Chip::Any, "1.2.3"};
    ClientStatus client;

    std::string say(const std::string& line) {
        return instrument.run(line, client).reply.value_or("");
    }
    std::string error() { return say("SYST:ERR?"); }
};

TEST(InstrumentLoop, TheLoopQueriesAnswerTheSharedModelsFigures) {
    LoopBench b;
    EXPECT_EQ(b.say("ROSC:EXT:FREQ 10MHZ;:PLL:COMP 50KHZ;:FREQ 1960MHZ"), "");
    const auto expected =
        analyseLoop(*b.loops.loop(), {.n = 39200, .fcompHz = 50e3, .chargePump = true});
    ASSERT_TRUE(expected.has_value());
    const std::string answer = b.say("PLL:LOOP:BWID?;PMAR?;LTIM?;LTIM? 10MHZ;LTIM? 1000000");
    std::vector<double> figures;
    for (std::size_t start = 0; start <= answer.size();) {
        const std::size_t end = answer.find(';', start);
        figures.push_back(std::stod(answer.substr(start, end - start)));
        start = end == std::string::npos ? answer.size() + 1 : end + 1;
    }
    ASSERT_EQ(figures.size(), 5u) << answer;
    EXPECT_NEAR(figures[0], expected->bandwidthHz, 1e-3);
    EXPECT_NEAR(figures[1], expected->phaseMarginDeg, 1e-3);
    EXPECT_NEAR(figures[2], *expected->lockTimeS, 1e-9);
    EXPECT_GT(figures[3], figures[2]) << "a 10 MHz hop takes longer than the 1 MHz default";
    EXPECT_EQ(figures[4], figures[2]) << "a bare number is hertz";
    EXPECT_EQ(b.error(), "0,\"No error\"");
}

TEST(InstrumentLoop, WhatIsMissingIsNotANumberAndSaidWithSettingsConflict) {
    // No loop described at all.
    FakeModulePort wire;
    EmptySetupBook book;
    Instrument plain{wire, book, Chip::Any, "1.2.3"};
    ClientStatus client;
    EXPECT_EQ(plain.run("PLL:LOOP:BWID?", client).reply, "9.91E37");
    const std::string none = plain.run("SYST:ERR?", client).reply.value_or("");
    EXPECT_EQ(none.rfind("-221,\"Settings conflict; no loop is described", 0), 0u) << none;

    LoopBench b;
    EXPECT_EQ(b.say("PLL:LOOP:PMAR?"), "9.91E37");
    const std::string noReference = b.error();
    EXPECT_EQ(noReference.rfind("-221,", 0), 0u) << noReference;
    EXPECT_NE(noReference.find("reference"), std::string::npos) << noReference;

    EXPECT_EQ(b.say("ROSC:EXT:FREQ 10MHZ;:PLL:COMP 50KHZ;:FREQ 1960MHZ;:PLL:CPUM OFF"), "");
    EXPECT_EQ(b.say("PLL:LOOP:LTIM?"), "9.91E37");
    const std::string unchecked = b.error();
    EXPECT_EQ(unchecked.rfind("-221,", 0), 0u) << unchecked;
    EXPECT_NE(unchecked.find("icp-unchecked-ma"), std::string::npos) << unchecked;

    EXPECT_EQ(b.say("PLL:CPUM ON;:PLL:LOOP:LTIM? 1MHZ,2MHZ"), "");
    EXPECT_EQ(b.error().rfind("-108,", 0), 0u);
    EXPECT_EQ(b.say("PLL:LOOP:BWID 5"), "");
    EXPECT_EQ(b.error().rfind("-113,", 0), 0u) << "the loop's figures are queries only";
}

} // namespace
} // namespace lmx::scpi

namespace lmx::scpi {
namespace {

TEST(Instrument, ErrorTextsShowAClientsControlBytesAsEscapes) {
    Bench b;
    b.say(std::string("PLL:CHIP \x07\x1b[2J\r\0\x7f\xff\xc2\x9b", 21));
    b.say("PLL:SETup:LOAD \"Bandkante S\xc3\xbc"
          "d\x1b[2J\"");
    std::string all;
    for (std::string error; (error = b.say("SYST:ERR?")) != "0,\"No error\"";) {
        ASSERT_LT(all.size(), 4096u) << all;
        all += error + "\n";
    }
    for (std::size_t k = 0; k < all.size(); ++k) {
        const auto u = static_cast<unsigned char>(all[k]);
        EXPECT_TRUE(u == '\n' || (u >= 0x20 && u != 0x7f && u != 0xff)) << "raw byte at " << k;
        EXPECT_FALSE(u == 0xc2 && static_cast<unsigned char>(all[k + 1]) < 0xa0)
            << "a C1 control at " << k;
    }
    EXPECT_NE(all.find("\\x07\\x1B[2J\\x0D\\x00\\x7F\\xFF\\xC2\\x9B"), std::string::npos) << all;
    EXPECT_NE(all.find("Bandkante S\xc3\xbc"
                       "d\\x1B[2J"),
              std::string::npos)
        << "UTF-8 stays: " << all;
}

} // namespace
} // namespace lmx::scpi

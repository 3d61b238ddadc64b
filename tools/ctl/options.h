// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl's commands and options as two tables, the one place where each is
// named: the parser (arguments.cpp), each command's allowed and required
// options, and --help are all read from them. The options' table is here
// (options.cpp); each command's row is in the file of its run, which adds it
// to the commands' table at start-up.
//
// To add an option:
//   1. a name in Option, and a field for its value in Invocation;
//   2. a row in optionTable() (options.cpp): its name without "--", the name of
//      its value in --help (empty for a flag), its help, and how its text
//      becomes the field (number(), whole(), flag() or a lambda);
//   3. the option in the `allowed` (and perhaps `required`) list of the row
//      of each command that takes it (in that command's file);
//   4. resources/man/lmx23x6ctl.1 and resources/bash-completion/lmx23x6ctl,
//      which the tests hold to --help and to what the tool accepts.
// To add a command:
//   1. a name in Verb, where --help is to list it;
//   2. a file of its own, listed under ctl_commands in CMakeLists.txt, with
//      its run and its row, added with a RegisteredCommands at namespace
//      scope: its words ("setup save" for a sub-command), the positional
//      words it takes after them (NAME, FILE|-), its options, whether it
//      talks to a module, its help;
//   3. the man page, the completion, the guide and its tests.

#include "common/numbers.h"
#include "registers/chip.h"
#include "registers/registers.h"
#include "registers/setup.h"
#include "sdr/iqformat.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace lmx::ctl {

enum class Option {
    Port,
    Device,
    Fref,
    Fcomp,
    Fout,
    From,
    To,
    Step,
    Dwell,
    Chip,
    Force,
    ChargePump,
    LdPin,
    NegativePd,
    Update,
    Store,
    Wait,
    DryRun,
    Json,
    Since,
    Follow,
    Check,
    Sdr,
    Expect,
    SdrPpm,
    Tolerance,
    Iq,
    Rate,
    Center,
    Format,
    Setup,
    Name,
    Replace,
    Listen,
    Loop,
    N,
    Kvco,
    Icp,
    C1,
    C2,
    R2,
    C3,
    R3,
    Pn1Hz,
    Bandwidth,
    PhaseMargin,
    Order,
    Gamma,
    T31,
    Help,
    Version,
};

// Which of the tool's commands a line names, in the order --help lists them.
enum class Verb {
    None,
    Ports,
    Set,
    Plan,
    Sweep,
    Check,
    Monitor,
    Log,
    SetupList,
    SetupShow,
    SetupSave,
    SetupDelete,
    SetupExport,
    SetupImport,
    Loop,
    LoopDesign,
    LoopSave,
    LoopShow,
    Serve,
};

// Where serve listens: a host name or address ("[::1]" for IPv6) and a TCP
// port, 0 for any free one.
struct ListenAddress {
    std::string host = "127.0.0.1";
    int port = 5025;
};

// What the command line asks for, each option read into its own field.
struct Invocation {
    Verb verb = Verb::None;
    // The positional words after the command's own, in order (see
    // CommandRow::words).
    std::vector<std::string> words;
    // The options on the command line, in the order given; what a saved
    // setup fills in is only what is not among them.
    std::vector<Option> given;
    bool help = false;
    bool version = false;

    // Whether the option is on the command line.
    [[nodiscard]] bool gave(Option option) const;

    // Where the lines go: a port number as the panel numbers ports, or a path.
    std::optional<int> port;
    std::optional<std::string> device;
    bool dryRun = false;
    int waitMs = 300;
    bool json = false;

    // The setup the options give: --fref, --fcomp, --fout, --chip,
    // --charge-pump, --ld-pin and --negative-pd. A reference or an output not
    // given is none; --setup NAME fills in what the line leaves out
    // (withSetup, setupcommands.h). With --force, set and sweep send what the
    // panel would for it, warning of every rule of the chip broken.
    Setup setup;
    bool force = false;
    // Every --fcomp in the order given (plan takes several); the first is
    // also the setup's.
    std::vector<double> fcompsKHz;
    bool update = false;
    bool store = false;

    // --setup NAME (set, sweep), --name NAME (setup import), --replace.
    std::optional<std::string> setupName;
    std::optional<std::string> newName;
    bool replace = false;

    double fromMHz = 0;
    double toMHz = 0;
    double stepMHz = 0;
    int dwellMs = 0;

    // log: the entries from this time on (milliseconds since the epoch), and
    // whether to go on printing new ones.
    std::optional<std::int64_t> sinceMs;
    bool follow = false;

    // check, and set and sweep with --check: the SDR (a SoapySDR device
    // string) or a recording, and what to compare with.
    bool check = false;
    std::optional<std::string> sdr;
    std::optional<double> expectMHz;
    double sdrPpm = 0;
    double tolerancePpm = 10;
    std::optional<std::string> iq;
    double rateHz = 0;
    double centerHz = 0;
    sdr::IqFormat iqFormat = sdr::IqFormat::Cu8;
    ListenAddress listen;

    // The loop (registers/loop.h): --loop FILE in place of the module's
    // saved loop, and each value of the description given on the line, which
    // wins over the file's. --icp is the current for the state that
    // --charge-pump chooses.
    std::optional<std::string> loopFile;
    std::optional<double> n;
    std::optional<double> kvcoMHzPerV;
    std::optional<double> icpMA;
    std::optional<double> c1nF;
    std::optional<double> c2nF;
    std::optional<double> r2kOhm;
    std::optional<double> c3nF;
    std::optional<double> r3kOhm;
    std::optional<double> pn1HzDbc;
    // loop: the hop is --step (default 1 MHz), its settling band in Hz.
    double toleranceHz = 1000;
    // loop design: what is wanted.
    double bandwidthKHz = 0;
    double phaseMarginDeg = 0;
    std::optional<int> order;
    std::optional<double> gamma;
    std::optional<double> t31;
};

using tools::UsageError;

// Reads one value of the option `name` (without "--") into the invocation; a
// flag gets an empty one. The error says what to write instead.
using ReadOption = std::function<std::expected<void, UsageError>(Invocation&, std::string_view name,
                                                                 std::string_view value)>;

struct OptionRow {
    Option option;
    std::string name;      // without "--"
    std::string valueName; // as --help shows the value; empty for a flag
    std::string help;      // may hold line breaks; --help wraps it
    ReadOption read;

    [[nodiscard]] bool takesValue() const { return !valueName.empty(); }
};

// A positional word after a command's own words.
struct PositionalWord {
    std::string name{}; // as --help shows it: NAME, FILE|-
    bool optional = false;
};

// A command's work: the exit status.
using Run = int (*)(const Invocation&);

struct CommandRow {
    Verb verb;
    std::string name; // its words, "setup save" for a sub-command
    std::vector<PositionalWord> words{};
    std::vector<Option> allowed{};
    std::vector<Option> required{};
    // Required options that --setup NAME brings when it is given.
    std::vector<Option> broughtBySetup{};
    // Allowed more than once (every value is read, in order).
    std::vector<Option> repeatable{};
    // Whether it talks to a module and so needs --port, --device or (when it
    // allows it) --dry-run.
    bool needsPort = false;
    std::string help{};
    Run run = nullptr;
};

[[nodiscard]] std::span<const OptionRow> optionTable();
// Every command's row, in the order of Verb.
[[nodiscard]] std::span<const CommandRow> commandTable();

// Adds a file's commands to commandTable() before main() runs: the file of a
// command holds one at namespace scope with its rows.
struct RegisteredCommands {
    explicit RegisteredCommands(const std::vector<CommandRow>& rows);
};

[[nodiscard]] const OptionRow& optionRow(Option option);
// The option of that name (without "--"), or nullptr.
[[nodiscard]] const OptionRow* optionNamed(std::string_view name);

} // namespace lmx::ctl

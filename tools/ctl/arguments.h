// SPDX-License-Identifier: MIT
#pragma once

// The command line of lmx23x6ctl, read into one Invocation in a few steps:
// QCommandLineParser cuts it into options and words, the command is found by
// its words, its form (options allowed, needed, repeated; positional words) is
// checked against the tables in options.h, and each option's value is read
// into its field, numbers strictly (common/numbers.h) as the stand-in reads
// its own. --help is written from the same tables.

#include "common/numbers.h"
#include "options.h"

#include <expected>
#include <span>
#include <string>
#include <vector>

namespace lmx::ctl {

// sysexits(3), plus 130 for a sweep stopped by Ctrl-C.
enum ExitStatus : int {
    kExitOk = 0,
    kExitUsage = 64,
    kExitDataErr = 65,
    kExitNoInput = 66,
    kExitUnavailable = 69,
    kExitCantCreate = 73,
    kExitIoErr = 74,
    kExitTempFail = 75,
    kExitNoPerm = 77,
    kExitInterrupted = 130,
};

using tools::numberText;
using tools::quoted;
using tools::strictNumber;
using tools::strictWhole;
using tools::UsageError;

// Reads the arguments after the program name.
[[nodiscard]] std::expected<Invocation, UsageError>
parseArguments(const std::vector<std::string>& args);
// The same against another table of commands.
[[nodiscard]] std::expected<Invocation, UsageError>
parseArguments(const std::vector<std::string>& args, std::span<const CommandRow> commands);

// --help, and the first lines of it that a usage error points to.
[[nodiscard]] std::string helpText();

} // namespace lmx::ctl

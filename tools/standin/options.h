// SPDX-License-Identifier: MIT
#pragma once

// The stand-in's command line: what it models, whether it answers, where its
// link goes and how long an unplug lasts. Qt cuts the line into options
// (--x v, --x=v); the numbers are read as strictly as lmx23x6ctl reads its own.

#include "registers/chip.h"

#include <chrono>
#include <expected>
#include <optional>
#include <string>

namespace lmx::standin {

struct Options {
    std::optional<double> frefMHz;
    bool reply = true;
    std::string link; // empty: no link
    std::chrono::milliseconds away{1500};
    std::optional<Chip> chip;
    std::optional<std::string> publish; // where to publish the output it locks to
};

// The exit statuses, which the manual page lists.
enum ExitStatus : int {
    kExitOk = 0,
    kExitFailed = 1, // no pseudo-terminal, no link, a failed read
    kExitUsage = 2,
};

// The options to run with; or, once --help or --version has been printed
// (kExitOk) or the refusal said (kExitUsage), the status to exit with.
[[nodiscard]] std::expected<Options, ExitStatus> parseOptions(int argc, char** argv);

// --help.
[[nodiscard]] std::string usageText();

} // namespace lmx::standin

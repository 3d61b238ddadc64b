// SPDX-License-Identifier: MIT
// lmx23x6ctl: programs an LMX23x6 synthesizer module from scripts.
//
// The arithmetic is the panel's own (registers/), and so are the command
// lines and the port handling (link/): a register this tool sends is the one
// the panel would send for the same entries. Each command first works out its
// result (results.h), which fails or prints itself as text or JSON; only then
// does a Terminal (terminal.h) open the port. Everything runs on one thread in a
// QCoreApplication. Each command's row and run are in a file of their own
// (options.h); this file only reads the line and runs what it names.

#include "arguments.h"
#include "commands.h"
#include "lmx_version.h"

#include <QCoreApplication>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    using namespace lmx::ctl;
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseArguments(args);
    if (!parsed) {
        return failed({kExitUsage, parsed.error().message});
    }
    const Invocation& inv = *parsed;
    if (inv.help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitOk;
    }
    if (inv.version) {
        std::puts("lmx23x6ctl " LMX_VERSION);
        return kExitOk;
    }

    QCoreApplication app(argc, argv);
    return runCommand(inv);
}

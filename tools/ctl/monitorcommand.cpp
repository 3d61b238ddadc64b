// SPDX-License-Identifier: MIT
// lmx23x6ctl monitor: the module's replies as they come, until Ctrl-C.

#include "commands.h"
#include "interrupt.h"

namespace lmx::ctl {

namespace {

int runMonitor(const Invocation& inv) {
    catchInterrupt();
    // What waits in the port is shown too: monitor sends nothing that it
    // could be taken to answer.
    Terminal terminal({.waiting = Terminal::Waiting::Keep});
    if (const int status = terminal.open(inv); status != kExitOk) {
        return status;
    }
    if (terminal.listenForever() == Terminal::WaitEnd::Lost) {
        return terminal.lostStatus();
    }
    terminal.finish();
    return kExitOk;
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Monitor,
         .name = "monitor",
         .allowed = {Port, Device},
         .needsPort = true,
         .help = "print what the module sends until Ctrl-C",
         .run = runMonitor},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

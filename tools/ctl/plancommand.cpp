// SPDX-License-Identifier: MIT
// lmx23x6ctl plan: the setting for the entries, without a module.

#include "commands.h"

namespace lmx::ctl {

namespace {

int runPlan(const Invocation& inv) {
    return shown(planResult(inv), inv.json);
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Plan,
         .name = "plan",
         .allowed = {Fref, Fcomp, Fout, Chip, ChargePump, Loop, Json},
         .required = {Fref, Fout},
         .repeatable = {Fcomp},
         .help = "the frequency plan for each comparison frequency, best first",
         .run = runPlan},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

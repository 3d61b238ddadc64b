// SPDX-License-Identifier: MIT
// lmx23x6ctl check: the SDR measures the output against its plan.

#include "check.h"
#include "commands.h"

namespace lmx::ctl {

namespace {

int runCheck(const Invocation& inv) {
    const auto report = checkResult(inv);
    if (!report) {
        return failed(report.error(), inv.json);
    }
    show(*report, inv.json);
    return report->status();
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Check,
         .name = "check",
         .allowed = {Sdr, Iq, Rate, Center, Format, Expect, Fref, Fcomp, Fout, Chip, SdrPpm,
                     Tolerance, Json},
         .help = "measure the carrier with an SDR (--sdr) or in a recording (--iq) and compare "
                 "it with the plan (--expect, or the real output of --fref, --fcomp, --fout): "
                 "at plan exits 0; off plan, unstable or no carrier exit 1",
         .run = runCheck},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

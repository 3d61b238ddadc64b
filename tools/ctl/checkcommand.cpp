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

const RunFor registered{{Command::Check}, runCheck};

} // namespace

} // namespace lmx::ctl

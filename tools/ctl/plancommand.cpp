// SPDX-License-Identifier: MIT
// lmx23x6ctl plan: the setting for the entries, without a module.

#include "commands.h"

namespace lmx::ctl {

namespace {

int runPlan(const Invocation& inv) {
    const auto result = planResult(inv);
    if (!result) {
        return failed(result.error(), inv.json);
    }
    show(*result, inv.json);
    return kExitOk;
}

const RunFor registered{{Command::Plan}, runPlan};

} // namespace

} // namespace lmx::ctl

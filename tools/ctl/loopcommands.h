// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl loop, loop design, loop save and loop show (loopresults.h).

#include "options.h"

namespace lmx::ctl {

// The exit status.
[[nodiscard]] int runLoopCommand(const Invocation& inv);

} // namespace lmx::ctl

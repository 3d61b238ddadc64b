// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl serve: the module on the network as an SCPI instrument.

#include "arguments.h"

namespace lmx::ctl {

// Opens the module's port, serves until SIGINT or SIGTERM and returns the exit
// status: 0 after a clean stop, the port's status when it would not open, 69
// when the address cannot be listened on.
[[nodiscard]] int runServe(const Invocation& inv);

} // namespace lmx::ctl

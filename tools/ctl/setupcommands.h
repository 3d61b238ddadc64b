// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl's saved setups: the `setup` commands over the store that the
// panel shares (setups/store.h), whose runs and rows are in setupcommands.cpp,
// and --setup NAME, which fills an invocation of set or sweep with a saved
// setup's values wherever the line gives none.

#include "options.h"
#include "results.h"

namespace lmx::ctl {

// Fills every value of the setup that the line did not give; the failure
// says why the setup cannot be used, with the exit status for it.
[[nodiscard]] OrExit<Invocation> withSetup(Invocation inv);

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#pragma once

// The stand-in's life: make the pty (and its link), greet, then answer each
// command line until Ctrl-C, unplugging and coming back when asked.
//
// Signals are blocked except inside ppoll(), so Ctrl-C ends the loop at a
// known point. An unplug (SIGUSR1, or Enter when the input is a terminal)
// closes both ends of the pty, so that the panel sees a hang-up, the link
// goes, and after --away a new pty appears behind the same link, as an adapter
// plugged back in.
//
// The serial layer marks the port exclusive (TIOCEXCL) while it holds it and
// clears that on close; a panel that dies without closing leaves the flag set,
// and the kernel then refuses every later open by a non-root user. So the
// stand-in clears the flag once a second: a second panel could then open the
// same pty, which matters less than a stand-in that must be restarted.

#include "options.h"

namespace lmx::standin {

// The exit status: kExitOk once stopped, kExitFailed when the pty, the link
// or a read failed.
[[nodiscard]] int run(const Options& options);

} // namespace lmx::standin

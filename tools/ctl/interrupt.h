// SPDX-License-Identifier: MIT
#pragma once

// Ctrl-C as an event: the SIGINT handler writes one byte into a pipe, and the
// event loop reads it through a socket notifier on the pipe's other end, so
// the handler itself does nothing that is unsafe in a signal handler.

namespace lmx::ctl {

// From now on Ctrl-C only asks the event loop to stop; false when that could
// not be arranged (Ctrl-C then ends the program as it would anyway).
bool catchInterrupt();

// SIGTERM the same way, for a command that runs until it is stopped (serve);
// call catchInterrupt() first.
bool catchTermination();

// The end of the pipe to watch; -1 until catchInterrupt() succeeded.
[[nodiscard]] int interruptFd();

// Empties the pipe, so that one notice is taken for every Ctrl-C so far.
void drainInterrupts();

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#include "interrupt.h"

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace lmx::ctl {

namespace {

int g_interruptPipe[2] = {-1, -1};

void onInterrupt(int) {
    const char byte = 1;
    // Nothing to do when the pipe is full: a Ctrl-C is already waiting.
    [[maybe_unused]] const ssize_t n = ::write(g_interruptPipe[1], &byte, 1);
}

// Both signals only wake the pipe; SA_RESTART keeps the reads they land in
// from failing with EINTR.
bool wakeOn(int signal) {
    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

} // namespace

bool catchInterrupt() {
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        return false;
    }
    return wakeOn(SIGINT);
}

bool catchTermination() {
    return g_interruptPipe[1] >= 0 && wakeOn(SIGTERM);
}

int interruptFd() {
    return g_interruptPipe[0];
}

void drainInterrupts() {
    char drained[64];
    while (::read(g_interruptPipe[0], drained, sizeof drained) > 0) {
    }
}

} // namespace lmx::ctl

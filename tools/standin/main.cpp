// SPDX-License-Identifier: MIT
// lmx23x6-standin: a stand-in synthesizer module on a pseudo-terminal, for
// trying the panel without hardware. The options (options.h) say what it
// models; the loop (loop.h) serves the pty (pty.h) with the module's protocol
// (protocol.h).

#include "loop.h"
#include "options.h"

int main(int argc, char** argv) {
    const auto options = lmx::standin::parseOptions(argc, argv);
    if (!options) {
        return options.error();
    }
    return lmx::standin::run(*options);
}

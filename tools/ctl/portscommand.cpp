// SPDX-License-Identifier: MIT
// lmx23x6ctl ports: the serial ports, by the numbers the panel gives them.

#include "commands.h"
#include "link/portmap.h"

#include <string>

namespace lmx::ctl {

namespace {

int runPorts(const Invocation& /*inv*/) {
    const QList<PortEntry> ports = lmx::ports();
    if (ports.isEmpty()) {
        console().complain("no serial ports were found: plug in the module, or set "
                           "LMX23X6_COM<n> to a device path to give it number n");
        return kExitOk;
    }
    for (const PortEntry& port : ports) {
        // "-": a device of the machine that no number reaches now.
        console().out((port.number != 0 ? std::to_string(port.number) : std::string("-")) + "\t" +
                      port.device.toStdString() + "\t" + port.description.toStdString());
    }
    return kExitOk;
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Ports,
         .name = "ports",
         .help = "list the numbered ports: number, device, description",
         .run = runPorts},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

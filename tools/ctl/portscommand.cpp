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

const RunFor registered{{Command::Ports}, runPorts};

} // namespace

} // namespace lmx::ctl

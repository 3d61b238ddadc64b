// SPDX-License-Identifier: MIT
#include "commands.h"

#include <algorithm>

namespace lmx::ctl {

int runCommand(const Invocation& inv) {
    const auto table = commandTable();
    const auto row = std::find_if(table.begin(), table.end(),
                                  [&inv](const CommandRow& r) { return r.verb == inv.verb; });
    if (row == table.end() || row->run == nullptr) {
        console().complain(
            (row == table.end() ? std::string("the command") : row->name) +
            " has no run registered: a fault in lmx23x6ctl itself, not in the command line");
        return kExitUsage;
    }
    return row->run(inv);
}

int failed(const Exit& failure, bool json) {
    console().complain(failure.message);
    if (json) {
        console().json(QJsonObject{{"error", QString::fromStdString(failure.message)}});
    }
    return failure.status;
}

} // namespace lmx::ctl

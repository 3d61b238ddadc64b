// SPDX-License-Identifier: MIT
#include "commands.h"

#include <map>

namespace lmx::ctl {

namespace {

// Filled before main() runs, by each command's RunFor.
std::map<Command, Run>& runs() {
    static std::map<Command, Run> table;
    return table;
}

} // namespace

RunFor::RunFor(std::initializer_list<Command> commands, Run run) {
    for (const Command command : commands) {
        runs()[command] = run;
    }
}

Run runOf(Command command) {
    const auto found = runs().find(command);
    return found != runs().end() ? found->second : nullptr;
}

int failed(const Failure& failure, bool json) {
    console().complain(failure.message);
    if (json) {
        console().json(QJsonObject{{"error", QString::fromStdString(failure.message)}});
    }
    return failure.status;
}

Session::ReplyHandler replyPrinter(const Invocation& inv, QJsonArray& replies) {
    return [&inv, &replies](const std::string& time, const std::string& line) {
        if (inv.json) {
            replies.append(
                QJsonObject{{"time", QString::fromStdString(time)},
                            {"text", QString::fromLatin1(line.data(), qsizetype(line.size()))}});
        } else {
            printReply(time, line);
        }
    };
}

} // namespace lmx::ctl

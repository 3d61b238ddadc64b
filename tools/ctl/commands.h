// SPDX-License-Identifier: MIT
#pragma once

// How main.cpp reaches each command: the file of a command registers its run
// for the command's names (a RunFor at namespace scope), so that a new command
// is its row in commandTable() and a file of its own, and main.cpp only looks
// the run up. What the commands share in showing their outcome is here too.

#include "console.h"
#include "options.h"
#include "results.h"
#include "session.h"

#include <QJsonArray>
#include <initializer_list>

namespace lmx::ctl {

// A command's work: the exit status.
using Run = int (*)(const Invocation&);

struct RunFor {
    RunFor(std::initializer_list<Command> commands, Run run);
};

// The run registered for the command, or nullptr.
[[nodiscard]] Run runOf(Command command);

// Says what went wrong and gives the status to exit with; a script that asked
// for JSON also gets it as one object with an "error" string.
int failed(const Failure& failure, bool json = false);

// A result as one JSON object, or as its lines of text.
template <class Result> void show(const Result& result, bool json) {
    if (json) {
        console().json(result.json());
        return;
    }
    for (const std::string& line : result.text()) {
        console().out(line);
    }
}

// A session's replies: stamped lines on standard output, or with --json
// gathered into `replies` for the one object printed at the end.
[[nodiscard]] Session::ReplyHandler replyPrinter(const Invocation& inv, QJsonArray& replies);

} // namespace lmx::ctl

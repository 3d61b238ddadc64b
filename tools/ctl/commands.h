// SPDX-License-Identifier: MIT
#pragma once

// What the commands share: how main.cpp reaches each one's run through its
// row (each command's file adds its rows with their runs, options.h), and how
// they show their outcome.

#include "console.h"
#include "options.h"
#include "results.h"
#include "terminal.h"

namespace lmx::ctl {

// Runs the command of the line and gives its exit status; a command without a
// run is a fault of the program, and says so.
[[nodiscard]] int runCommand(const Invocation& inv);

// Says what went wrong and gives the status to exit with; a script that asked
// for JSON also gets it as one object with an "error" string.
int failed(const Exit& failure, bool json = false);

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

// A result shown, or its Exit said: the status.
template <class Result> int shown(const OrExit<Result>& result, bool json) {
    if (!result) {
        return failed(result.error(), json);
    }
    show(*result, json);
    return kExitOk;
}

} // namespace lmx::ctl

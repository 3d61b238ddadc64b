// SPDX-License-Identifier: MIT
#include "loopcommands.h"

#include "commands.h"
#include "console.h"
#include "loopresults.h"
#include "setups/loopfile.h"

namespace lmx::ctl {

namespace {

template <class R> int shown(const Outcome<R>& result, bool json) {
    if (!result) {
        return failed(result.error(), json);
    }
    show(*result, json);
    return kExitOk;
}

// Writes the description, the values given over those saved, and prints it as
// loop show does.
int runSave(const Invocation& inv) {
    const auto loop = loopFromLine(inv);
    if (!loop) {
        return failed(loop.error(), false);
    }
    const QString path =
        inv.loopFile ? QString::fromLocal8Bit(inv.loopFile->c_str()) : defaultLoopFile();
    if (const auto written = writeLoopFile(path, *loop); !written) {
        return failed({kExitCantCreate, written.error().message}, false);
    }
    console().note("saved the loop in " + path.toStdString());
    for (const std::string& line : LoopShowResult{{*loop, path.toStdString()}}.text()) {
        console().out(line);
    }
    return kExitOk;
}

} // namespace

int runLoopCommand(const Invocation& inv) {
    switch (inv.command) {
    case Command::Loop:
        return shown(loopResult(inv), inv.json);
    case Command::LoopDesign:
        return shown(loopDesignResult(inv), inv.json);
    case Command::LoopShow:
        return shown(loopShowResult(inv), inv.json);
    case Command::LoopSave:
        return runSave(inv);
    default:
        return kExitUsage;
    }
}

namespace {

const RunFor registered{{Command::Loop, Command::LoopDesign, Command::LoopSave, Command::LoopShow},
                        runLoopCommand};

} // namespace

} // namespace lmx::ctl

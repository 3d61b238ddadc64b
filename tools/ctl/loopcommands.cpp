// SPDX-License-Identifier: MIT
// lmx23x6ctl loop, loop design, loop save and loop show (loopresults.h).

#include "commands.h"
#include "console.h"
#include "loopresults.h"
#include "setups/loopfile.h"

namespace lmx::ctl {

namespace {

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

int runLoop(const Invocation& inv) {
    return shown(loopResult(inv), inv.json);
}

int runDesign(const Invocation& inv) {
    return shown(loopDesignResult(inv), inv.json);
}

int runShow(const Invocation& inv) {
    return shown(loopShowResult(inv), inv.json);
}

// The commands' rows (options.h), beside their runs.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Loop,
         .name = "loop",
         .allowed = {Fref, Fcomp, Fout, N, ChargePump, Loop, Kvco, Icp, C1, C2, R2, C3, R3, Pn1Hz,
                     Step, Tolerance, Json},
         .required = {Fcomp},
         .help = "the loop at one setting (--fref, --fcomp, --fout as set takes them, or --n and "
                 "--fcomp): bandwidth, phase margin, closed-loop -3 dB and peaking, the lock time "
                 "of a --step MHz hop to --tolerance Hz, the phase detector's largest time error "
                 "and the in-band noise, with what to change; the values not given come from the "
                 "module's loop",
         .run = runLoop},
        {.verb = Verb::LoopDesign,
         .name = "loop design",
         .allowed = {Bandwidth, PhaseMargin, Order, Gamma, T31, Kvco, Icp, ChargePump, N, Fref,
                     Fcomp, From, To, Loop, Json},
         .required = {Bandwidth, PhaseMargin, Order},
         .help = "a passive filter for --bandwidth and --phase-margin by Banerjee's method, at N "
                 "(--n) or for a band (--fref, --fcomp, --from, --to, at the square root of "
                 "Nmin * Nmax); also rounded to E12 capacitors and E24 resistors, analysed again",
         .run = runDesign},
        {.verb = Verb::LoopSave,
         .name = "loop save",
         .allowed = {Kvco, Icp, ChargePump, Order, C1, C2, R2, C3, R3, Pn1Hz, Loop},
         .help = "keep the module's loop: the values given over those of the loop saved before "
                 "(or of --loop FILE); refused (64) naming what is missing when the description is "
                 "not whole",
         .run = runSave},
        {.verb = Verb::LoopShow,
         .name = "loop show",
         .allowed = {Loop, Json},
         .help = "the module's loop (or --loop FILE) as its file holds it; 66 when none is saved",
         .run = runShow},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
// lmx23x6ctl sweep: the steps in order, each for its dwell, until the end or Ctrl-C.

#include "check.h"
#include "commands.h"
#include "interrupt.h"
#include "receiver.h"
#include "registers/texts.h"
#include "registers/wire.h"
#include "setupcommands.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <optional>
#include <string>
#include <vector>

namespace lmx::ctl {

namespace {

int runSweep(const Invocation& given) {
    const auto filled = withSetup(given);
    if (!filled) {
        return failed(filled.error(), given.json);
    }
    const Invocation& inv = *filled;
    const auto sweep = sweepResult(inv);
    if (!sweep) {
        return failed(sweep.error());
    }
    for (const std::string& warning : sweep->forced) {
        console().complain(warning);
    }
    // With --json, one object a step, the R line in the first one's lines.
    const auto stepJson = [&](std::int64_t i) {
        QJsonObject object = sweep->stepJson(i);
        if (i == 0) {
            QJsonArray lines = object["lines"].toArray();
            lines.prepend(QString::fromStdString(lineWithoutEnd(sweep->r)));
            object["lines"] = lines;
        }
        return object;
    };
    if (inv.dryRun) {
        if (!inv.json) {
            sweep->text([](const std::string& line) { console().out(line); });
            return kExitOk;
        }
        for (std::int64_t i = 0; i < sweep->steps.count; ++i) {
            console().jsonLine(stepJson(i));
        }
        return kExitOk;
    }

    // --check: each step's plan from the shared model; the SDR opens, and can
    // reach the first and the last output, before anything is sent.
    const auto stepPlan = [&](std::int64_t i) { return checkPlanFor(sweep->setupAt(i)); };
    std::optional<Receiver> receiver;
    bool allAtPlan = true;
    if (inv.check) {
        std::vector<CheckPlan> ends;
        for (const std::int64_t i : {std::int64_t(0), sweep->steps.count - 1}) {
            auto plan = stepPlan(i);
            if (!plan) {
                return failed(plan.error());
            }
            ends.push_back(*plan);
        }
        auto opened = openReceiverFor(inv, ends);
        if (!opened) {
            return failed(opened.error());
        }
        receiver = std::move(*opened);
    }

    catchInterrupt();
    Terminal terminal(
        {.replies = inv.json ? Terminal::Replies::Gathered : Terminal::Replies::Printed});
    if (const int status = terminal.open(inv); status != kExitOk) {
        return status;
    }
    if (!terminal.send(sweep->r)) {
        return terminal.lostStatus();
    }

    const std::int64_t count = sweep->steps.count;
    std::optional<std::int64_t> last;
    for (std::int64_t i = 0; i < count && !terminal.interrupted(); ++i) {
        const std::string output = sweep->stepText(i);
        console().progress("step " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                           output);
        const std::string sentAt = stamp();
        if (!inv.json) {
            console().out(sentAt + " = " + output);
        }
        if (!terminal.send(sweep->n(i))) {
            return terminal.lostStatus();
        }
        last = i;
        if (inv.update && !terminal.send({.command = lmx::Command::Update})) {
            return terminal.lostStatus();
        }
        QElapsedTimer dwell;
        dwell.start();
        auto end = terminal.listen(inv.dwellMs);
        if (end == Terminal::WaitEnd::Interrupted) {
            // The step ends with its dwell, so the analyser's last point and the
            // replies to it are complete; a second Ctrl-C cuts it short.
            console().progress("stopping after this step; Ctrl-C again to stop now");
            const qint64 left = inv.dwellMs - dwell.elapsed();
            if (left > 0) {
                end = terminal.listen(int(left));
            }
        }
        if (end == Terminal::WaitEnd::Lost) {
            return terminal.lostStatus();
        }
        QJsonObject json;
        if (inv.json) {
            json = stepJson(i);
            json.insert("time", QString::fromStdString(sentAt));
        }
        if (receiver) {
            // After the dwell: the verdict beside the step's line.
            auto plan = stepPlan(i);
            auto report = plan ? receiver->measure(*plan, checkSettingsOf(inv))
                               : OrExit<CheckReport>(std::unexpect, plan.error());
            if (!report) {
                return failed(report.error());
            }
            allAtPlan = allAtPlan && report->status() == kExitOk;
            if (inv.json) {
                json.insert("check", report->json());
            } else {
                console().out(stamp() + " = " + output + " measured: " + report->brief());
            }
        }
        if (inv.json) {
            json.insert("replies", terminal.takeReplies());
            console().jsonLine(json);
        }
    }
    terminal.finish();
    console().endProgress();
    if (!terminal.interrupted()) {
        return allAtPlan ? kExitOk : 1;
    }

    if (!last) {
        return failed({kExitInterrupted, "sweep stopped by Ctrl-C before any output was sent"});
    }
    std::string message = "sweep stopped by Ctrl-C: the last output sent was " +
                          sweep->realOutputText(*last) + " (" + lineWithoutEnd(sweep->n(*last)) +
                          "), where the module stays";
    if (*last + 1 < count) {
        message +=
            "; to go on, run the sweep again with --from " + shortMhzText(sweep->output(*last + 1));
    }
    return failed({kExitInterrupted, message});
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Sweep,
         .name = "sweep",
         .allowed = {Port,  Device,     Setup,  Fref,   Fcomp, From,  To,  Step,   Dwell,     Chip,
                     Force, ChargePump, Update, DryRun, Json,  Check, Sdr, SdrPpm, Tolerance, Loop},
         .required = {Fref, Fcomp, From, To, Step, Dwell},
         .broughtBySetup = {Fref, Fcomp, Fout},
         .needsPort = true,
         .help = "send R once, then one N line per output from --from to --to; every output is "
                 "checked as set checks it before R is sent",
         .run = runSweep},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
// lmx23x6ctl set: one setting to the module, and with --check its measurement.

#include "check.h"
#include "commands.h"
#include "receiver.h"
#include "setupcommands.h"

#include <QJsonArray>
#include <optional>
#include <string>

namespace lmx::ctl {

namespace {

// Takes one setting from the command line to the module: a saved setup is filled in, the registers
// are worked out and checked, the receiver and then the port are opened, the lines go out, replies
// are awaited and the measurement comes last. Refusals of the setting or the receiver therefore
// leave the module untouched. A dry run returns before a Terminal exists, yet still measures when
// --check is given. The exit status is that of the first failure, or else the measurement's
// verdict.
int runSet(const Invocation& given) {
    const auto filled = withSetup(given);
    if (!filled) {
        return failed(filled.error(), given.json);
    }
    // From here on only the filled copy counts: given still lacks whatever the saved setup
    // brought.
    const Invocation& inv = *filled;
    const auto result = setResult(inv);
    if (!result) {
        return failed(result.error(), inv.json);
    }
    for (const std::string& warning : result->warnings()) {
        console().complain(warning);
    }
    // --check: the SDR opens, and can reach the output, before anything is sent.
    std::optional<CheckPlan> checkPlan;
    std::optional<Receiver> receiver;
    if (inv.check) {
        auto plan = checkPlanFor(inv.setup);
        if (!plan) {
            return failed(plan.error(), inv.json);
        }
        auto opened = openReceiverFor(inv, {&*plan, 1});
        if (!opened) {
            return failed(opened.error(), inv.json);
        }
        // Plan and receiver are set together, so measured() need only test the receiver before it
        // dereferences the plan.
        checkPlan = *plan;
        receiver = std::move(*opened);
    }
    // The measurement after the lines: printed, or added to the JSON; the
    // status is the verdict's.
    const auto measured = [&](QJsonObject* json) -> int {
        if (!receiver) {
            return kExitOk;
        }
        const auto report = receiver->measure(*checkPlan, checkSettingsOf(inv));
        if (!report) {
            if (json != nullptr) {
                // The registers went out: the JSON still says so, with the
                // measurement's failure in place of its report.
                console().complain(report.error().message);
                json->insert(
                    "check",
                    QJsonObject{{"error", QString::fromStdString(report.error().message)}});
                return report.error().status;
            }
            return failed(report.error());
        }
        if (json != nullptr) {
            json->insert("check", report->json());
        } else {
            for (const std::string& line : report->text()) {
                console().out(line);
            }
        }
        return report->status();
    };
    if (inv.dryRun) {
        if (inv.json) {
            QJsonObject json = result->json();
            // The measurement runs before the object is printed, because it adds the "check" entry
            // to it.
            const int status = measured(&json);
            console().json(json);
            return status;
        }
        if (result->setting.warning) {
            console().note(oneLine(*result->setting.warning));
        }
        for (const CommandText& command : result->commands) {
            console().out(lineWithoutEnd(command));
        }
        return measured(nullptr);
    }

    // With --json the replies are gathered instead of printed, since they go out inside the one
    // object at the end.
    Terminal terminal(
        {.replies = inv.json ? Terminal::Replies::Gathered : Terminal::Replies::Printed});
    if (const int status = terminal.open(inv); status != kExitOk) {
        return status;
    }
    if (!inv.json) {
        for (const std::string& line : result->text(inv.setup.chargePump)) {
            console().out(line);
        }
    }
    // The first line that fails ends the command: later ones are not tried, but earlier ones may
    // already have reached the module.
    for (const CommandText& command : result->commands) {
        if (!terminal.send(command)) {
            return terminal.lostStatus();
        }
    }
    // Only a loss stops the command here; after any other end of the wait the replies are still
    // reported and the measurement still runs.
    if (terminal.listen(inv.waitMs) == Terminal::WaitEnd::Lost) {
        return terminal.lostStatus();
    }
    terminal.finish();
    if (inv.json) {
        QJsonObject json = result->json();
        json.insert("replies", terminal.takeReplies());
        const int status = measured(&json);
        console().json(json);
        return status;
    }
    return measured(nullptr);
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    // The three required values stand under broughtBySetup too, in step with withSetup(), which
    // takes them from the saved setup when they are not given.
    return {
        {.verb = Verb::Set,
         .name = "set",
         .allowed = {Port,   Device,     Setup, Fref,       Fcomp,  Fout,     Chip,
                     Force,  ChargePump, LdPin, NegativePd, Update, Store,    Wait,
                     DryRun, Json,       Check, Sdr,        SdrPpm, Tolerance},
         .required = {Fref, Fcomp, Fout},
         .broughtBySetup = {Fref, Fcomp, Fout},
         .needsPort = true,
         .help = "send R, N and F (then U with --update, W with --store), print the registers, "
                 "every line sent and every reply; refused (65, nothing sent) when a register "
                 "text would be cut or the chip cannot execute the setting",
         .run = runSet},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

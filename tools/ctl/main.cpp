// SPDX-License-Identifier: MIT
// lmx23x6ctl: programs an LMX23x6 synthesizer module from scripts.
//
// The arithmetic is the panel's own (registers/), and so are the command
// lines and the port handling (link/): a register this tool sends is the one
// the panel would send for the same entries. Each command first works out its
// result (results.h), which fails or prints itself as text or JSON; only then
// does a Session (session.h) open the port. Everything runs on one thread in a
// QCoreApplication.

#include "arguments.h"
#include "check.h"
#include "console.h"
#include "interrupt.h"
#include "lmx_version.h"
#include "logcommand.h"
#include "loopcommands.h"
#include "registers/texts.h"
#include "registers/wire.h"
#include "results.h"
#include "serve.h"
#include "session.h"
#include "setupcommands.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace lmx;
using namespace lmx::ctl;
// The tool's waits on top of lmx::Session.
using ctl::Session;

// Says what went wrong and gives the status to exit with; a script that asked
// for JSON also gets it as one object with an "error" string.
int failed(const Failure& failure, bool json = false) {
    console().complain(failure.message);
    if (json) {
        console().json(QJsonObject{{"error", QString::fromStdString(failure.message)}});
    }
    return failure.status;
}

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

int runSet(const Invocation& inv) {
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
        auto plan = checkPlanFor(checkSetupOf(inv, inv.foutMHz));
        if (!plan) {
            return failed(plan.error(), inv.json);
        }
        auto opened = openReceiverFor(inv, {&*plan, 1});
        if (!opened) {
            return failed(opened.error(), inv.json);
        }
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
            const int status = measured(&json);
            console().json(json);
            return status;
        }
        if (result->setting.warning) {
            console().note(oneLine(*result->setting.warning));
        }
        for (const std::string& line : result->lines) {
            console().out(shown(line));
        }
        return measured(nullptr);
    }

    QJsonArray replies;
    Session session(replyPrinter(inv, replies));
    if (const int status = session.open(inv); status != kExitOk) {
        return status;
    }
    if (!inv.json) {
        for (const std::string& line : result->text(inv.chargePump)) {
            console().out(line);
        }
    }
    for (const std::string& line : result->lines) {
        if (!session.send(QByteArray::fromStdString(line), !inv.json)) {
            return session.lostStatus();
        }
    }
    if (session.listen(inv.waitMs) == Session::Outcome::Lost) {
        return session.lostStatus();
    }
    session.finish();
    if (inv.json) {
        QJsonObject json = result->json();
        json.insert("replies", replies);
        const int status = measured(&json);
        console().json(json);
        return status;
    }
    return measured(nullptr);
}

int runSweep(const Invocation& inv) {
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
            lines.prepend(QString::fromStdString(shown(sweep->rLine)));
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
    const auto stepPlan = [&](std::int64_t i) {
        return checkPlanFor(checkSetupOf(inv, sweep->output(i)));
    };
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
    QJsonArray replies;
    Session session(replyPrinter(inv, replies));
    if (const int status = session.open(inv); status != kExitOk) {
        return status;
    }
    if (!session.send(QByteArray::fromStdString(sweep->rLine), !inv.json)) {
        return session.lostStatus();
    }

    const std::int64_t count = sweep->steps.count;
    std::optional<std::int64_t> last;
    for (std::int64_t i = 0; i < count && !session.interrupted(); ++i) {
        const std::string output = sweep->stepText(i);
        console().progress("step " + std::to_string(i + 1) + " of " + std::to_string(count) + ": " +
                           output);
        const std::string sentAt = stamp();
        if (!inv.json) {
            console().out(sentAt + " = " + output);
        }
        if (!session.send(QByteArray::fromStdString(sweep->nLine(i)), !inv.json)) {
            return session.lostStatus();
        }
        last = i;
        if (inv.update &&
            !session.send(QByteArray::fromStdString(commandLine(lmx::Command::Update)),
                          !inv.json)) {
            return session.lostStatus();
        }
        QElapsedTimer dwell;
        dwell.start();
        auto outcome = session.listen(inv.dwellMs);
        if (outcome == Session::Outcome::Interrupted) {
            // The step ends with its dwell, so the analyser's last point and the
            // replies to it are complete; a second Ctrl-C cuts it short.
            console().progress("stopping after this step; Ctrl-C again to stop now");
            const qint64 left = inv.dwellMs - dwell.elapsed();
            if (left > 0) {
                outcome = session.listen(int(left));
            }
        }
        if (outcome == Session::Outcome::Lost) {
            return session.lostStatus();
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
                               : std::expected<CheckReport, Failure>(std::unexpect, plan.error());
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
            json.insert("replies", replies);
            replies = QJsonArray();
            console().jsonLine(json);
        }
    }
    session.finish();
    console().endProgress();
    if (!session.interrupted()) {
        return allAtPlan ? kExitOk : 1;
    }

    if (!last) {
        return failed({kExitInterrupted, "sweep stopped by Ctrl-C before any output was sent"});
    }
    std::string message = "sweep stopped by Ctrl-C: the last output sent was " +
                          sweep->realOutputText(*last) + " (" + shown(sweep->nLine(*last)) +
                          "), where the module stays";
    if (*last + 1 < count) {
        message +=
            "; to go on, run the sweep again with --from " + shortMhzText(sweep->output(*last + 1));
    }
    return failed({kExitInterrupted, message});
}

int runCheck(const Invocation& inv) {
    const auto report = checkResult(inv);
    if (!report) {
        return failed(report.error(), inv.json);
    }
    show(*report, inv.json);
    return report->status();
}

int runMonitor(const Invocation& inv) {
    catchInterrupt();
    // What waits in the port is shown too: monitor sends nothing that it
    // could be taken to answer.
    Session session(printReply, Session::Waiting::Keep);
    if (const int status = session.open(inv); status != kExitOk) {
        return status;
    }
    if (session.listenForever() == Session::Outcome::Lost) {
        return session.lostStatus();
    }
    session.finish();
    return kExitOk;
}

int runPorts() {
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

int runPlan(const Invocation& inv) {
    const auto result = planResult(inv);
    if (!result) {
        return failed(result.error(), inv.json);
    }
    show(*result, inv.json);
    return kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    const auto parsed = parseArguments(args);
    if (!parsed) {
        return failed({kExitUsage, parsed.error().message});
    }
    const Invocation& inv = *parsed;
    if (inv.help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitOk;
    }
    if (inv.version) {
        std::puts("lmx23x6ctl " LMX_VERSION);
        return kExitOk;
    }

    QCoreApplication app(argc, argv);
    switch (inv.command) {
    case ctl::Command::Ports:
        return runPorts();
    case ctl::Command::Set:
    case ctl::Command::Sweep: {
        const auto filled = withSetup(inv);
        if (!filled) {
            return failed(filled.error(), inv.json);
        }
        return inv.command == ctl::Command::Set ? runSet(*filled) : runSweep(*filled);
    }
    case ctl::Command::Plan:
        return runPlan(inv);
    case ctl::Command::Monitor:
        return runMonitor(inv);
    case ctl::Command::Log:
        return runLog({.sinceMs = inv.sinceMs, .follow = inv.follow, .json = inv.json});
    case ctl::Command::Check:
        return runCheck(inv);
    case ctl::Command::SetupList:
    case ctl::Command::SetupShow:
    case ctl::Command::SetupSave:
    case ctl::Command::SetupDelete:
    case ctl::Command::SetupExport:
    case ctl::Command::SetupImport:
        return runSetupCommand(inv);
    case ctl::Command::Serve:
        return runServe(inv);
    case ctl::Command::Loop:
    case ctl::Command::LoopDesign:
    case ctl::Command::LoopSave:
    case ctl::Command::LoopShow:
        return runLoopCommand(inv);
    case ctl::Command::None:
        break;
    }
    return kExitUsage;
}

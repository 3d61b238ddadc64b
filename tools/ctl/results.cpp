// SPDX-License-Identifier: MIT
#include "results.h"

#include "loopresults.h"
#include "registers/setup.h"
#include "registers/texts.h"
#include "registers/wire.h"

#include <QJsonArray>
#include <QString>
#include <cmath>
#include <limits>

namespace lmx::ctl {

namespace {

QJsonValue numberOrNull(double value) {
    return std::isfinite(value) ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue textOrNull(const std::optional<std::string>& text) {
    return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
}

QJsonValue mhzOrNull(const std::optional<double>& value) {
    return value ? numberOrNull(*value) : QJsonValue(QJsonValue::Null);
}

std::string rightAligned(std::string text, std::size_t width) {
    if (text.size() < width) {
        text.insert(0, width - text.size(), ' ');
    }
    return text;
}

// What --force did with a broken rule: sent it, or in a dry run nothing.
std::string forcedWarning(bool dryRun) {
    return dryRun ? "warning: would be sent anyway (--force); dry run, nothing sent: "
                  : "warning: sent anyway (--force): ";
}

// The check of one setting; a refusal unless forced.
std::optional<Exit> refusal(const ChipCheck& check, const std::string& where, double frefMHz,
                            double foutMHz, const Invocation& inv) {
    if (check.accepted() || inv.force) {
        return std::nullopt;
    }
    return Exit{kExitDataErr, where + check.reasons() +
                                  bestUsableAdvice(frefMHz, foutMHz, inv.setup.chip) +
                                  " (--force sends it as the panel would.)"};
}

} // namespace

std::unexpected<Exit> fail(int status, std::string message) {
    return std::unexpected(Exit{status, std::move(message)});
}

std::string oneLine(std::string_view panelText) {
    std::string line;
    for (std::size_t i = 0; i < panelText.size(); ++i) {
        const auto c = static_cast<unsigned char>(panelText[i]);
        if (c == '\r' && i + 1 < panelText.size() && panelText[i + 1] == '\n') {
            continue; // the LF that follows makes the break
        }
        if (c == '\r' || c == '\n') {
            line += "; ";
        } else if (c < 0x20 || c == 0x7f) {
            line += ' ';
        } else {
            line += char(c);
        }
    }
    return line;
}

OrExit<SetResult> setResult(const Invocation& inv) {
    auto setting = computeSetting(inv.setup);
    if (!setting) {
        return fail(kExitDataErr, setting.error().message);
    }
    if (auto refused = refusal(setting->check, "", *inv.setup.frefMHz, *inv.setup.foutMHz, inv)) {
        return std::unexpected(*refused);
    }
    SetResult result{.setting = std::move(*setting),
                     .chip = inv.setup.chip,
                     .commands = {},
                     .dryRun = inv.dryRun};
    for (CommandText& word : result.setting.words()) {
        result.commands.push_back(std::move(word));
    }
    if (inv.update) {
        result.commands.push_back({.command = lmx::Command::Update});
    }
    if (inv.store) {
        result.commands.push_back({.command = lmx::Command::Store});
    }
    return result;
}

std::vector<std::string> SetResult::warnings() const {
    std::vector<std::string> lines;
    for (const BrokenRule& rule : setting.check.broken) {
        lines.push_back(forcedWarning(dryRun) + rule.text);
    }
    return lines;
}

std::vector<std::string> SetResult::text(bool chargePump) const {
    const Register& r = setting.r;
    const Register& nWord = setting.nWord;
    const Register& f = setting.f;
    std::vector<std::string> text{
        "R register " + r.text + "  value " + std::to_string(r.value),
        "N register " + nWord.text + "  value " + std::to_string(nWord.value) + " (N " +
            std::to_string(setting.n.value) + ", charge pump " +
            std::string(chargePumpName(chargePump)) + ", frequency error " +
            std::to_string(setting.n.errorHz) + " Hz)",
        "F register " + f.text + "  value " + std::to_string(f.value),
    };
    if (setting.warning) {
        text.push_back(oneLine(*setting.warning));
    }
    return text;
}

QJsonObject SetResult::json() const {
    const ChipCheck& check = setting.check;
    // B and A only for a named part: under any, each part splits N otherwise.
    const auto counter = [this, &check](std::int32_t Counters::*field) {
        return check.counters && chip != Chip::Any ? QJsonValue((*check.counters).*field)
                                                   : QJsonValue(QJsonValue::Null);
    };
    QJsonArray sent;
    for (const CommandText& command : commands) {
        sent.append(QString::fromStdString(lineWithoutEnd(command)));
    }
    const Register& r = setting.r;
    const Register& nWord = setting.nWord;
    const Register& f = setting.f;
    return QJsonObject{
        {"r", QJsonObject{{"value", r.value}, {"text", QString::fromStdString(r.text)}}},
        {"chip", QString::fromUtf8(chipName(chip).data(), qsizetype(chipName(chip).size()))},
        {"n", QJsonObject{{"value", setting.n.value},
                          {"word", nWord.value},
                          {"text", QString::fromStdString(nWord.text)},
                          {"b", counter(&Counters::b)},
                          {"a", counter(&Counters::a)}}},
        {"f", QJsonObject{{"value", f.value}, {"text", QString::fromStdString(f.text)}}},
        {"error_hz", setting.n.errorHz},
        {"warning",
         textOrNull(setting.warning ? std::optional(oneLine(*setting.warning)) : std::nullopt)},
        {"panel_warning", textOrNull(setting.warning)},
        {"lines", sent},
        {"real_output_mhz", mhzOrNull(setting.realOutputMHz)},
    };
}

OrExit<PlanResult> planResult(const Invocation& inv) {
    std::vector<double> fcomps = inv.fcompsKHz;
    if (fcomps.empty()) {
        const auto list = comparisonListValuesKHz();
        fcomps.assign(list.begin(), list.end());
    }
    const double chosen =
        inv.fcompsKHz.empty() ? leadingNumber(kDefaultComparisonKHz) : inv.fcompsKHz.front();
    auto made = plan(*inv.setup.frefMHz, *inv.setup.foutMHz, fcomps, chosen, inv.setup.chip);
    if (!made) {
        return fail(kExitDataErr, made.error().message);
    }
    PlanResult result{.plan = std::move(*made),
                      .chosenKHz = chosen,
                      .loop = std::nullopt,
                      .chargePump = true,
                      .loopRows = {},
                      .loopProblem = std::nullopt};
    const auto saved = savedLoop(inv);
    if (!saved) {
        return std::unexpected(saved.error());
    }
    if (*saved) {
        result.loop = (*saved)->loop;
        result.chargePump = inv.setup.chargePump;
        for (const PlanRow& row : result.plan.rows) {
            const LoopSetting setting{.n = static_cast<double>(row.n),
                                      .fcompHz = row.realComparisonKHz * 1e3,
                                      .chargePump = inv.setup.chargePump};
            auto analysis = analyseLoop(*result.loop, setting);
            if (!analysis && row.n > 0 && !result.loopProblem) {
                result.loopProblem = analysis.error().message;
            }
            result.loopRows.push_back(analysis ? std::optional(std::move(*analysis))
                                               : std::nullopt);
        }
    }
    return result;
}

std::vector<std::string> PlanResult::text() const {
    // B and A for a named chip; "-" under any, where each part splits N otherwise.
    const auto counter = [](const PlanRow& row, std::int32_t Counters::*field) {
        return row.counters ? std::to_string((*row.counters).*field) : std::string("-");
    };
    const bool noise = loop && loop->pn1HzDbc;
    // The loop's columns, when a loop is described, before the free text of "usable".
    const auto loopColumns = [&](std::size_t i) {
        if (!loop) {
            return std::string();
        }
        const std::optional<LoopAnalysis>& a = loopRows[i];
        const auto cell = [&a](auto figure, std::size_t width) {
            return rightAligned(a ? figure(*a) : std::string("-"), width);
        };
        return cell(
                   [](const LoopAnalysis& x) {
                       return numberText(std::round(x.bandwidthHz / 10) / 100);
                   },
                   9) +
               cell(
                   [](const LoopAnalysis& x) {
                       return numberText(std::round(x.phaseMarginDeg * 10) / 10);
                   },
                   8) +
               cell(
                   [](const LoopAnalysis& x) {
                       return x.lockTimeS ? numberText(std::round(*x.lockTimeS * 1e7) / 10)
                                          : std::string("never");
                   },
                   10) +
               (noise ? cell(
                            [](const LoopAnalysis& x) {
                                return numberText(std::round(*x.inbandNoiseDbcHz * 10) / 10);
                            },
                            14)
                      : std::string());
    };
    std::vector<std::string> text{
        rightAligned("Fcomp kHz", 13) + rightAligned("R", 7) + rightAligned("N", 8) +
        rightAligned("B", 6) + rightAligned("A", 4) + rightAligned("real Fcomp kHz", 16) +
        rightAligned("real Fout MHz", 16) + rightAligned("error Hz", 14) + rightAligned("ppm", 9) +
        (loop
             ? rightAligned("BW kHz", 9) + rightAligned("PM deg", 8) + rightAligned("lock µs", 11) +
                   (noise ? rightAligned("noise dBc/Hz", 14) : std::string())
             : std::string()) +
        "  usable"};
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const PlanRow& row = plan.rows[i];
        text.push_back(
            rightAligned(numberText(row.fcompKHz), 13) + rightAligned(std::to_string(row.r), 7) +
            rightAligned(std::to_string(row.n), 8) + rightAligned(counter(row, &Counters::b), 6) +
            rightAligned(counter(row, &Counters::a), 4) +
            rightAligned(std::isfinite(row.realComparisonKHz)
                             ? QString::number(row.realComparisonKHz, 'f', 6).toStdString()
                             : "-",
                         16) +
            rightAligned(std::isfinite(row.realOutputMHz) ? mhzText(row.realOutputMHz) : "-", 16) +
            rightAligned(std::isfinite(row.errorHz) ? hzText(row.errorHz) : "-", 14) +
            rightAligned(std::isfinite(row.ppm) ? ppmText(row.ppm) : "-", 9) + loopColumns(i) +
            "  " + (row.usable ? "yes" : "no: " + row.reason));
    }
    const auto nearestText = [](const std::optional<double>& value) {
        return value ? mhzText(*value) + " MHz" : std::string("none");
    };
    text.push_back("Nearest exact outputs at " + numberText(chosenKHz) +
                   " kHz: " + nearestText(plan.nearest.belowMHz) + " below, " +
                   nearestText(plan.nearest.aboveMHz) + " above");
    if (loop) {
        text.push_back(
            "Loop: bandwidth, phase margin and the lock time of a 1 MHz hop to within 1 kHz, "
            "with the Charge Pump 1mA box " +
            std::string(chargePump ? "checked" : "unchecked") +
            (noise ? "; in-band noise from PN1Hz"
                   : "; no PN1Hz is described, so no in-band noise"));
        if (loopProblem) {
            text.push_back("Loop not worked out: " + *loopProblem);
        }
    }
    return text;
}

QJsonObject PlanResult::json() const {
    QJsonArray rows;
    for (std::size_t i = 0; i < plan.rows.size(); ++i) {
        const PlanRow& row = plan.rows[i];
        QJsonObject json{
            {"fcomp_khz", numberOrNull(row.fcompKHz)},
            {"r", row.r},
            {"n", row.n},
            {"b", row.counters ? QJsonValue(row.counters->b) : QJsonValue(QJsonValue::Null)},
            {"a", row.counters ? QJsonValue(row.counters->a) : QJsonValue(QJsonValue::Null)},
            {"real_comparison_khz", numberOrNull(row.realComparisonKHz)},
            {"real_output_mhz", numberOrNull(row.realOutputMHz)},
            {"error_hz", numberOrNull(row.errorHz)},
            {"ppm", numberOrNull(row.ppm)},
            {"usable", row.usable},
            {"reason", textOrNull(row.reason.empty() ? std::nullopt : std::optional(row.reason))},
        };
        if (loop) {
            const std::optional<LoopAnalysis>& a = loopRows[i];
            json.insert("bandwidth_hz",
                        a ? QJsonValue(a->bandwidthHz) : QJsonValue(QJsonValue::Null));
            json.insert("phase_margin_deg",
                        a ? QJsonValue(a->phaseMarginDeg) : QJsonValue(QJsonValue::Null));
            json.insert("lock_time_s", a ? mhzOrNull(a->lockTimeS) : QJsonValue(QJsonValue::Null));
            json.insert("inband_noise_dbc_hz",
                        a ? mhzOrNull(a->inbandNoiseDbcHz) : QJsonValue(QJsonValue::Null));
        }
        rows.append(json);
    }
    return QJsonObject{
        {"rows", rows},
        {"nearest", QJsonObject{{"below_mhz", mhzOrNull(plan.nearest.belowMHz)},
                                {"above_mhz", mhzOrNull(plan.nearest.aboveMHz)}}},
    };
}

namespace {

// With a loop described, a step is over only once the VCO has settled: the
// least dwell is the N line's time on the wire plus the lock time of a hop of
// the step's size, the longer of the sweep's two ends (N sets the loop gain).
// A loop that cannot be worked out for the box's state leaves the wire alone,
// with a warning that says why.
std::optional<Exit> dwellBelowLock(const Invocation& inv, SweepResult& result) {
    const auto saved = savedLoop(inv);
    if (!saved) {
        return saved.error();
    }
    if (!*saved) {
        return std::nullopt;
    }
    const auto fcomp = realComparisonHz(*inv.setup.frefMHz, inv.setup.fcompKHz);
    if (!fcomp) {
        return fcomp.error();
    }
    const Hop hop{.stepMHz = std::abs(inv.stepMHz), .toleranceHz = kSweepLockToleranceHz};
    double lockS = 0;
    for (const std::int64_t i : {std::int64_t{0}, result.steps.count - 1}) {
        const auto setting = result.setting(i);
        const auto a = analyseLoop((*saved)->loop,
                                   {.n = static_cast<double>(setting->n.value),
                                    .fcompHz = *fcomp,
                                    .chargePump = inv.setup.chargePump},
                                   hop);
        if (!a || !a->lockTimeS) {
            result.forced.push_back(
                "warning: the least dwell counts only the N line on the wire: " +
                (a ? std::string("the loop does not settle") : a.error().message));
            return std::nullopt;
        }
        lockS = std::max(lockS, *a->lockTimeS);
    }
    const double leastMs = nLineMs() + lockS * 1e3;
    if (inv.dwellMs >= leastMs) {
        return std::nullopt;
    }
    return Exit{kExitUsage,
                "--dwell " + std::to_string(inv.dwellMs) + " is shorter than an N line's " +
                    numberText(std::round(nLineMs() * 100) / 100) +
                    " ms on the wire plus the loop's " + loopTimeText(lockS) + " lock time for a " +
                    numberText(std::abs(inv.stepMHz)) + " MHz step (to within 1 kHz, from " +
                    (*saved)->path + "): give " + numberText(std::ceil(leastMs)) + " or more"};
}

} // namespace

OrExit<SweepResult> sweepResult(const Invocation& inv) {
    const auto steps = sweepSteps(inv.fromMHz, inv.toMHz, inv.stepMHz);
    if (!steps) {
        return fail(kExitUsage, steps.error().message);
    }
    Setup setup = inv.setup;
    setup.foutMHz.reset(); // each step gives its own
    SweepResult result{
        .setup = setup, .steps = *steps, .update = inv.update, .r = {}, .forced = {}};
    // N grows with the output, so the ends tell whether every step fits; R is
    // the same at each.
    for (const std::int64_t i : {std::int64_t{0}, steps->count - 1}) {
        const auto setting = result.setting(i);
        if (!setting) {
            return fail(kExitDataErr, setting.error().message + " (at " +
                                          shortMhzText(result.output(i)) + " MHz)");
        }
        result.r = setting->word(lmx::Command::R);
    }
    // Every step, in the order it would be sent, before R goes out.
    std::int64_t brokenSteps = 0;
    for (std::int64_t i = 0; i < steps->count; ++i) {
        const ChipCheck check = result.setting(i)->check;
        if (check.accepted()) {
            continue;
        }
        const double output = result.output(i);
        const std::string where = "at " + shortMhzText(output) + " MHz (step " +
                                  std::to_string(i + 1) + " of " + std::to_string(steps->count) +
                                  "): ";
        if (auto refused = refusal(check, where, *inv.setup.frefMHz, output, inv)) {
            return std::unexpected(*refused);
        }
        if (brokenSteps++ == 0) {
            result.forced.push_back(forcedWarning(inv.dryRun) + where + check.reasons());
        }
    }
    if (brokenSteps > 1) {
        result.forced.push_back("warning: " + std::to_string(brokenSteps) + " of " +
                                std::to_string(steps->count) +
                                " outputs break a rule of the chip; the first is named above");
    }
    if (auto short_ = dwellBelowLock(inv, result)) {
        return std::unexpected(*short_);
    }
    return result;
}

Setup SweepResult::setupAt(std::int64_t i) const {
    Setup at = setup;
    at.foutMHz = output(i);
    return at;
}

Result<Setting> SweepResult::setting(std::int64_t i) const {
    return computeSetting(setupAt(i));
}

CommandText SweepResult::n(std::int64_t i) const {
    return setting(i)->word(lmx::Command::N);
}

std::string SweepResult::realOutputText(std::int64_t i) const {
    const Result<Setting> at = setting(i);
    return at->realOutputMHz ? shortMhzText(*at->realOutputMHz) + " MHz" : "no output (R is 0)";
}

std::string SweepResult::stepText(std::int64_t i) const {
    const Result<Setting> at = setting(i);
    const std::string asked = shortMhzText(output(i));
    const std::string real = realOutputText(i);
    if (real == asked + " MHz" && !at->warning) {
        return real;
    }
    return real + " (" + asked + " MHz asked" +
           (at->warning ? "; " + oneLine(*at->warning) : std::string()) + ")";
}

QJsonObject SweepResult::stepJson(std::int64_t i) const {
    const Result<Setting> at = setting(i);
    QJsonArray lines{QString::fromStdString(lineWithoutEnd(at->word(lmx::Command::N)))};
    if (update) {
        lines.append(QString::fromStdString(lineWithoutEnd(lmx::Command::Update)));
    }
    return QJsonObject{
        {"step", qint64(i + 1)},
        {"steps", qint64(steps.count)},
        {"requested_mhz", output(i)},
        {"real_output_mhz", mhzOrNull(at->realOutputMHz)},
        {"error_hz", at->n.errorHz},
        {"warning", textOrNull(at->warning ? std::optional(oneLine(*at->warning)) : std::nullopt)},
        {"lines", lines},
    };
}

void SweepResult::text(const std::function<void(const std::string&)>& out) const {
    out(lineWithoutEnd(r));
    for (std::int64_t i = 0; i < steps.count; ++i) {
        out(lineWithoutEnd(n(i)));
        if (update) {
            out(lineWithoutEnd(lmx::Command::Update));
        }
    }
}

} // namespace lmx::ctl

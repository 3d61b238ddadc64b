// SPDX-License-Identifier: MIT
#include "results.h"

#include "common/escaped.h"
#include "link/seriallink.h"

#include <QJsonArray>
#include <QString>
#include <cmath>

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

std::string numberText(double value) {
    return QString::number(value, 'g', 12).toStdString();
}

} // namespace

std::unexpected<Failure> fail(int status, std::string message) {
    return std::unexpected(Failure{status, std::move(message)});
}

std::string shown(const QByteArray& line) {
    return line.chopped(2).toStdString();
}

Outcome<SetResult> setResult(const Invocation& inv) {
    const double fcomp = inv.fcompsKHz.front();
    const auto r = rRegister(inv.frefMHz, fcomp);
    if (!r) {
        return fail(kExitDataErr, r.error().message);
    }
    const auto n = nDivision(inv.foutMHz, fcomp);
    if (!n) {
        return fail(kExitDataErr, n.error().message);
    }
    SetResult result{
        .r = *r,
        .n = *n,
        .nWord = nRegister(n->value, inv.chargePump),
        .f = fRegister(inv.ldPin, inv.negativePhaseDetector),
        .warning =
            warningNeeded(n->errorHz) ? std::optional(warningText(n->errorHz)) : std::nullopt,
        .realOutputMHz = std::nullopt,
        .lines = {},
    };
    if (const auto real = realOutputMHz(inv.frefMHz, inv.foutMHz, fcomp);
        real && std::isfinite(*real)) {
        result.realOutputMHz = *real;
    }
    result.lines = {commandLine('R', result.r.text), commandLine('N', result.nWord.text),
                    commandLine('F', result.f.text)};
    if (inv.update) {
        result.lines.push_back(commandLine('U'));
    }
    if (inv.store) {
        result.lines.push_back(commandLine('W'));
    }
    return result;
}

std::vector<std::string> SetResult::text(bool chargePump) const {
    std::vector<std::string> text{
        "R register " + r.text + "  value " + std::to_string(r.value),
        "N register " + nWord.text + "  value " + std::to_string(nWord.value) + " (N " +
            std::to_string(n.value) + ", charge pump " + (chargePump ? "on" : "off") +
            ", frequency error " + std::to_string(n.errorHz) + " Hz)",
        "F register " + f.text + "  value " + std::to_string(f.value),
    };
    if (warning) {
        text.push_back(*warning);
    }
    return text;
}

QJsonObject SetResult::json() const {
    QJsonArray sent;
    for (const QByteArray& line : lines) {
        sent.append(QString::fromStdString(shown(line)));
    }
    return QJsonObject{
        {"r", QJsonObject{{"value", r.value}, {"text", QString::fromStdString(r.text)}}},
        {"n", QJsonObject{{"value", n.value},
                          {"word", nWord.value},
                          {"text", QString::fromStdString(nWord.text)}}},
        {"f", QJsonObject{{"value", f.value}, {"text", QString::fromStdString(f.text)}}},
        {"error_hz", n.errorHz},
        {"warning", textOrNull(warning)},
        {"lines", sent},
        {"real_output_mhz", mhzOrNull(realOutputMHz)},
    };
}

Outcome<PlanResult> planResult(const Invocation& inv) {
    std::vector<double> fcomps = inv.fcompsKHz;
    if (fcomps.empty()) {
        const auto list = comparisonListValuesKHz();
        fcomps.assign(list.begin(), list.end());
    }
    const double chosen = inv.fcompsKHz.empty() ? leadingNumber("250") : inv.fcompsKHz.front();
    auto made = plan(inv.frefMHz, inv.foutMHz, fcomps, chosen);
    if (!made) {
        return fail(kExitDataErr, made.error().message);
    }
    return PlanResult{.plan = std::move(*made), .chosenKHz = chosen};
}

std::vector<std::string> PlanResult::text() const {
    std::vector<std::string> text{rightAligned("Fcomp kHz", 13) + rightAligned("R", 7) +
                                  rightAligned("N", 8) + rightAligned("real Fcomp kHz", 16) +
                                  rightAligned("real Fout MHz", 16) + rightAligned("error Hz", 14) +
                                  rightAligned("ppm", 9) + "  usable"};
    for (const PlanRow& row : plan.rows) {
        text.push_back(
            rightAligned(numberText(row.fcompKHz), 13) + rightAligned(std::to_string(row.r), 7) +
            rightAligned(std::to_string(row.n), 8) +
            rightAligned(std::isfinite(row.realComparisonKHz)
                             ? QString::number(row.realComparisonKHz, 'f', 6).toStdString()
                             : "-",
                         16) +
            rightAligned(std::isfinite(row.realOutputMHz) ? mhzText(row.realOutputMHz) : "-", 16) +
            rightAligned(std::isfinite(row.errorHz) ? hzText(row.errorHz) : "-", 14) +
            rightAligned(std::isfinite(row.ppm) ? ppmText(row.ppm) : "-", 9) + "  " +
            (row.usable ? "yes" : "no: " + row.reason));
    }
    const auto nearestText = [](const std::optional<double>& value) {
        return value ? mhzText(*value) + " MHz" : std::string("none");
    };
    text.push_back("Nearest exact outputs at " + numberText(chosenKHz) +
                   " kHz: " + nearestText(plan.nearest.belowMHz) + " below, " +
                   nearestText(plan.nearest.aboveMHz) + " above");
    return text;
}

QJsonObject PlanResult::json() const {
    QJsonArray rows;
    for (const PlanRow& row : plan.rows) {
        rows.append(QJsonObject{
            {"fcomp_khz", numberOrNull(row.fcompKHz)},
            {"r", row.r},
            {"n", row.n},
            {"real_comparison_khz", numberOrNull(row.realComparisonKHz)},
            {"real_output_mhz", numberOrNull(row.realOutputMHz)},
            {"error_hz", numberOrNull(row.errorHz)},
            {"ppm", numberOrNull(row.ppm)},
            {"usable", row.usable},
            {"reason", textOrNull(row.reason.empty() ? std::nullopt : std::optional(row.reason))},
        });
    }
    return QJsonObject{
        {"rows", rows},
        {"nearest", QJsonObject{{"below_mhz", mhzOrNull(plan.nearest.belowMHz)},
                                {"above_mhz", mhzOrNull(plan.nearest.aboveMHz)}}},
    };
}

Outcome<SweepResult> sweepResult(const Invocation& inv) {
    const double fcomp = inv.fcompsKHz.front();
    const auto r = rRegister(inv.frefMHz, fcomp);
    if (!r) {
        return fail(kExitDataErr, r.error().message);
    }
    const auto steps = sweepSteps(inv.fromMHz, inv.toMHz, inv.stepMHz);
    if (!steps) {
        return fail(kExitUsage, steps.error().message);
    }
    // N grows with the output, so the ends tell whether every step fits.
    for (const std::int64_t i : {std::int64_t{0}, steps->count - 1}) {
        if (const auto n = nDivision(sweepOutput(*steps, i), fcomp); !n) {
            return fail(kExitDataErr, n.error().message + " (at " +
                                          shortMhzText(sweepOutput(*steps, i)) + " MHz)");
        }
    }
    return SweepResult{.rLine = commandLine('R', r->text),
                       .steps = *steps,
                       .fcompKHz = fcomp,
                       .chargePump = inv.chargePump,
                       .update = inv.update};
}

QByteArray SweepResult::nLine(std::int64_t i) const {
    const auto n = nDivision(output(i), fcompKHz);
    return commandLine('N', nRegister(n->value, chargePump).text);
}

void SweepResult::text(const std::function<void(const std::string&)>& out) const {
    out(shown(rLine));
    for (std::int64_t i = 0; i < steps.count; ++i) {
        out(shown(nLine(i)));
        if (update) {
            out("U");
        }
    }
}

} // namespace lmx::ctl

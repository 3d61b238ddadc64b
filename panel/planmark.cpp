// SPDX-License-Identifier: MIT
#include "panel/planmark.h"

#include "panel/texts.h"
#include "registers/heldoutput.h"
#include "registers/planner.h"
#include "registers/texts.h"

#include <QCoreApplication>
#include <cmath>

namespace lmx {

namespace {

QString tr(const char* text) {
    return QCoreApplication::translate("lmx::PlanMark", text);
}

QString capitalised(QString text) {
    if (!text.isEmpty()) {
        text[0] = text[0].toUpper();
    }
    return text;
}

// What the plan itself warns of. An entry still empty or at its start text
// is not given yet: nothing to warn about; one given that cannot be a
// frequency at all (a reference of 0 gives R0000) is.
QString planWarning(const PlanMarkInputs& in) {
    const auto given = [](const QString& text) { return !text.isEmpty() && text != kEnterValue; };
    const auto frequency = [](double mhz) { return std::isfinite(mhz) && mhz > 0.0; };
    const double frefMHz = readsAs(in.fref);
    const double foutMHz = readsAs(in.fout);
    if (!frequency(frefMHz) || !frequency(foutMHz)) {
        if ((given(in.fref) && !frequency(frefMHz)) || (given(in.fout) && !frequency(foutMHz))) {
            // The planner names the first entry that cannot be a frequency;
            // one not given yet stands aside.
            const Result<PlanRow> row = planRow(given(in.fref) ? frefMHz : 1.0,
                                                given(in.fout) ? foutMHz : 1.0, readsAs(in.fcomp));
            return row ? QString() : fromStd(row.error().message);
        }
        return {};
    }
    const Result<PlanRow> row = planRow(frefMHz, foutMHz, readsAs(in.fcomp), in.chip);
    if (!row) {
        return fromStd(row.error().message);
    }
    if (!row->usable) {
        return fromStd(row->reason);
    }
    if (std::fabs(row->errorHz) >= 1.0) {
        return tr("the real output is %1 MHz, %2 Hz from the request.")
            .arg(fromStd(mhzText(row->realOutputMHz)), fromStd(hzText(row->errorHz)));
    }
    return {};
}

} // namespace

QString PlanMark::described() const {
    return shown() ? tr("Warning: ") + warning : QString();
}

// Said aloud: the warning follows the name as a sentence of its own.
QString PlanMark::spokenName(const QString& caption) const {
    return shown() ? caption + tr(", with a warning. ") + capitalised(warning) : caption;
}

PlanMark planMark(const PlanMarkInputs& in) {
    const QString plan = planWarning(in);
    const auto held =
        heldOutputNote(readsAs(in.fref), readsAs(in.fcomp), readsAs(in.fout), in.heldR, in.heldN);
    if (!held) {
        return {plan};
    }
    // Where the module runs comes first; the plan's warning follows it.
    const QString note = fromStd(*held);
    return {plan.isEmpty() ? note : note + QLatin1Char(' ') + capitalised(plan)};
}

} // namespace lmx

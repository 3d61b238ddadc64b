// SPDX-License-Identifier: MIT
#include "panel/setupentries.h"

#include "panel/picklistcombobox.h"
#include "panel/texts.h"
#include "registers/texts.h"

#include <QCheckBox>
#include <QLineEdit>
#include <QRadioButton>
#include <cmath>

namespace lmx {

namespace {

// Select all, delete, type: each step raises the box's own change signal, as
// the keys do.
void retype(QLineEdit* box, const QString& text) {
    box->selectAll();
    box->backspace();
    box->insert(text);
}

void setChecked(QAbstractButton* button, bool checked) {
    if (button->isChecked() != checked) {
        button->click();
    }
}

} // namespace

Result<Setup> setupOfEntries(const PanelEntries& entries, Chip chip) {
    const auto frequency = [](const QString& text, const char* entry) -> Result<double> {
        const double value = readsAs(text);
        if (!std::isfinite(value) || !(value > 0)) {
            return std::unexpected(Error{std::string(entry) + " reads as " + decimalText(value) +
                                         "; type a frequency above 0 first."});
        }
        return value;
    };
    const auto fref = frequency(entries.fref->text(), "Reference MHz");
    if (!fref) {
        return std::unexpected(fref.error());
    }
    const auto fcomp = frequency(entries.fcomp->currentText(), "Fcomp kHz");
    if (!fcomp) {
        return std::unexpected(fcomp.error());
    }
    const auto fout = frequency(entries.fout->text(), "Fout MHz");
    if (!fout) {
        return std::unexpected(fout.error());
    }
    LdPin pin = LdPin::None;
    if (entries.rdiv->isChecked()) {
        pin = LdPin::Rdiv;
    }
    if (entries.ndiv->isChecked()) {
        pin = LdPin::Ndiv;
    }
    if (entries.dld->isChecked()) {
        pin = LdPin::DigLockDet;
    }
    return Setup{.frefMHz = *fref,
                 .fcompKHz = *fcomp,
                 .foutMHz = *fout,
                 .chip = chip,
                 .chargePump = entries.chargePump->isChecked(),
                 .ldPin = pin,
                 .negativePhaseDetector = entries.negativePhaseDetector->isChecked()};
}

QStringList fillEntries(const PanelEntries& entries, const Setup& setup) {
    QStringList notes;
    if (setup.frefMHz) {
        retype(entries.fref, fromStd(decimalText(*setup.frefMHz)));
    }
    // A frequency of the list is picked from it, which empties R and N; any
    // other is typed, which clears nothing, as for the operator.
    int listed = -1;
    for (int i = 0; i < entries.fcomp->count(); ++i) {
        if (readsAs(entries.fcomp->itemText(i)) == setup.fcompKHz) {
            listed = i;
            break;
        }
    }
    if (listed >= 0) {
        entries.fcomp->setCurrentIndex(listed);
        // What the open list raises when an entry is chosen in it.
        emit entries.fcomp->activated(listed);
    } else {
        retype(entries.fcomp->lineEdit(), fromStd(decimalText(setup.fcompKHz)));
    }
    if (setup.foutMHz) {
        retype(entries.fout, fromStd(decimalText(*setup.foutMHz)));
    }
    setChecked(entries.chargePump, setup.chargePump);
    switch (setup.ldPin) {
    case LdPin::None:
        if (entries.rdiv->isChecked() || entries.ndiv->isChecked() || entries.dld->isChecked()) {
            notes << QStringLiteral("The panel cannot go back to no lock-detect pin; the pin "
                                    "stays as it is (restart the panel for none).");
        }
        break;
    case LdPin::Rdiv:
        setChecked(entries.rdiv, true);
        break;
    case LdPin::Ndiv:
        setChecked(entries.ndiv, true);
        break;
    case LdPin::DigLockDet:
        setChecked(entries.dld, true);
        break;
    }
    setChecked(entries.negativePhaseDetector, setup.negativePhaseDetector);
    return notes;
}

} // namespace lmx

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

Setup entriesSetup(const PanelForm& form, Chip chip) {
    LdPin pin = LdPin::None;
    if (form.Ropt->isChecked()) {
        pin = LdPin::Rdiv;
    }
    if (form.Nopt->isChecked()) {
        pin = LdPin::Ndiv;
    }
    if (form.DLDopt->isChecked()) {
        pin = LdPin::DigLockDet;
    }
    return Setup{.frefMHz = readsAs(form.Fref->text()),
                 .fcompKHz = readsAs(form.Fcomp2->currentText()),
                 .foutMHz = readsAs(form.Fout->text()),
                 .chip = chip,
                 .chargePump = form.CPump->isChecked(),
                 .ldPin = pin,
                 .negativePhaseDetector = form.RevPD->isChecked()};
}

Result<Setup> setupOfEntries(const PanelForm& form, Chip chip) {
    const Setup setup = entriesSetup(form, chip);
    const auto check = [](double value, const char* entry) -> Result<void> {
        if (!std::isfinite(value) || !(value > 0)) {
            return std::unexpected(Error{std::string(entry) + " reads as " + decimalText(value) +
                                         "; type a frequency above 0 first."});
        }
        return {};
    };
    for (const auto& checked :
         {check(*setup.frefMHz, "Reference MHz"), check(setup.fcompKHz, "Fcomp kHz"),
          check(*setup.foutMHz, "Fout MHz")}) {
        if (!checked) {
            return std::unexpected(checked.error());
        }
    }
    return setup;
}

QStringList fillEntries(const PanelForm& form, const Setup& setup) {
    QStringList notes;
    if (setup.frefMHz) {
        retype(form.Fref, fromStd(decimalText(*setup.frefMHz)));
    }
    // A frequency of the list is picked from it, which empties R and N; any
    // other is typed, which clears nothing, as for the operator.
    int listed = -1;
    for (int i = 0; i < form.Fcomp2->count(); ++i) {
        if (readsAs(form.Fcomp2->itemText(i)) == setup.fcompKHz) {
            listed = i;
            break;
        }
    }
    if (listed >= 0) {
        form.Fcomp2->setCurrentIndex(listed);
        // What the open list raises when an entry is chosen in it.
        emit form.Fcomp2->activated(listed);
    } else {
        retype(form.Fcomp2->lineEdit(), fromStd(decimalText(setup.fcompKHz)));
    }
    if (setup.foutMHz) {
        retype(form.Fout, fromStd(decimalText(*setup.foutMHz)));
    }
    setChecked(form.CPump, setup.chargePump);
    switch (setup.ldPin) {
    case LdPin::None:
        if (form.Ropt->isChecked() || form.Nopt->isChecked() || form.DLDopt->isChecked()) {
            notes << QStringLiteral("The panel cannot go back to no lock-detect pin; the pin "
                                    "stays as it is (restart the panel for none).");
        }
        break;
    case LdPin::Rdiv:
        setChecked(form.Ropt, true);
        break;
    case LdPin::Ndiv:
        setChecked(form.Nopt, true);
        break;
    case LdPin::DigLockDet:
        setChecked(form.DLDopt, true);
        break;
    }
    setChecked(form.RevPD, setup.negativePhaseDetector);
    return notes;
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The panel's entries as a setup, both ways: read to save them, and filled in
// to apply a saved one.
//
// Filling goes through the controls as the operator works them: each entry
// is selected, emptied and typed into, a comparison frequency of the list is
// picked from it (one that is not is typed), and a choice that differs is
// clicked. So the panel's own rules run on every change exactly as they do
// for a person, and no box is set behind their back. The panel hands in its
// controls.

#include "registers/setup.h"

#include <QString>
#include <QStringList>

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace lmx {

class PickListComboBox;

struct PanelEntries {
    QLineEdit* fref = nullptr;
    QLineEdit* fout = nullptr;
    PickListComboBox* fcomp = nullptr;
    QCheckBox* chargePump = nullptr;
    QRadioButton* rdiv = nullptr;
    QRadioButton* ndiv = nullptr;
    QRadioButton* dld = nullptr;
    QCheckBox* negativePhaseDetector = nullptr;
};

// The entries as the Set buttons read them, with the chip the panel keeps to.
// An error names the entry that holds no frequency.
[[nodiscard]] Result<Setup> setupOfEntries(const PanelEntries& entries, Chip chip);

// Fills the entries from the setup (all but the chip, which the panel keeps
// elsewhere). Returns what could not be done the operator's way, as sentences.
[[nodiscard]] QStringList fillEntries(const PanelEntries& entries, const Setup& setup);

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The panel's entries as a setup, both ways: read for the Set buttons and to
// save them, and filled in to apply a saved one.
//
// Filling goes through the controls as the operator works them: each entry
// is selected, emptied and typed into, a comparison frequency of the list is
// picked from it (one that is not is typed), and a choice that differs is
// clicked. So the panel's own rules run on every change exactly as they do
// for a person, and no box is set behind their back. The panel hands in its
// form.

#include "panel/form.h"
#include "registers/setup.h"

#include <QString>
#include <QStringList>

namespace lmx {

// The entries as the Set buttons read them, with the chip the panel keeps to,
// unchecked: a frequency box that holds no number reads as NaN, for the
// panel's rules to name.
[[nodiscard]] Setup entriesSetup(const PanelForm& form, Chip chip);

// The same, to be saved: an error names the entry that holds no frequency.
[[nodiscard]] Result<Setup> setupOfEntries(const PanelForm& form, Chip chip);

// Fills the entries from the setup (all but the chip, which the panel keeps
// elsewhere). Returns what could not be done the operator's way, as sentences.
[[nodiscard]] QStringList fillEntries(const PanelForm& form, const Setup& setup);

} // namespace lmx

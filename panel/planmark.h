// SPDX-License-Identifier: MIT
#pragma once

// The warning mark on the panel's "Plan..." button, worked out from the
// entries, the chip and the register texts the module holds, with no window.
//
// The mark warns of a setting the registers or the chip cannot carry, of a
// real output Fref*N/R 1 Hz or more from the request (a rounded R included,
// which the Warn label does not cover), of an entry that cannot be a
// frequency at all, and, first, of a module that runs somewhere other than
// where the entries say (heldOutputNote()). The window shows what planMark()
// returns and nothing else.

#include "registers/chip.h"

#include <QString>
#include <string>

namespace lmx {

struct PlanMarkInputs {
    // The entries as typed: Fref, Fout and the comparison box.
    QString fref;
    QString fout;
    QString fcomp;
    Chip chip = kDefaultChip;
    // The R and N register texts the module holds (offline: the boxes).
    std::string heldR{};
    std::string heldN{};
};

struct PlanMark {
    // What the mark warns of, as a sentence or two; empty for no mark.
    QString warning;

    [[nodiscard]] bool shown() const { return !warning.isEmpty(); }
    // "Warning: ..." for the tooltip and the accessible description; empty
    // for no mark.
    [[nodiscard]] QString described() const;
    // The button's accessible name: its spoken caption, and the warning
    // when there is one, so that it is heard with the button.
    [[nodiscard]] QString spokenName(const QString& caption) const;
};

[[nodiscard]] PlanMark planMark(const PlanMarkInputs& inputs);

} // namespace lmx

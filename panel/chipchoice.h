// SPDX-License-Identifier: MIT
#pragma once

// The chip the panel keeps to: which part the module carries, so that the
// Set buttons, the plan and the Plan mark keep to that part's rules.
//
// The choice is made in the plan window or by an applied setup; whoever
// makes it hands it to choose(), which keeps it for the next run (the user's
// settings) and emits changed() for the plan and the mark to follow. The
// kept choice is read when first asked for, not before the first paint.

#include "registers/chip.h"

#include <QObject>
#include <optional>

namespace lmx {

class ChipChoice : public QObject {
    Q_OBJECT

public:
    explicit ChipChoice(QObject* parent);

    [[nodiscard]] Chip chip();
    // Keeps `chip` now and for the next run; changed() when it differs.
    void choose(Chip chip);

Q_SIGNALS:
    void changed(lmx::Chip chip);

private:
    std::optional<Chip> m_chip;
};

// The chip choice kept in the user's settings ($XDG_CONFIG_HOME/lmx23x6/
// lmx23x6.conf); the default when none is kept or the kept name is unknown.
[[nodiscard]] Chip loadChipChoice();
void saveChipChoice(Chip chip);

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The panel's entry rules: what each edit makes stale, and when the Set
// buttons, Update and Store to EE show.
//
// An edit of the reference (Fref) or the output (Fout) empties the register
// boxes that it makes stale, shows its Set button and hides Update and Store
// to EE until the registers are set again; a click in either box starts a
// fresh entry. The two boxes follow one rule, told apart by a row each. A
// pick from the comparison list, the charge-pump box and the test-pin
// options empty what they make stale too. The rules own no state beyond the
// form's controls: the window hands in the port's states (portChosen(),
// portInUse(), portClosed()) and, after each Set, whether a port is open
// (readyCheck()).

#include "panel/form.h"

#include <QObject>
#include <array>

class QLineEdit;
class QPushButton;

namespace lmx {

class EntryRules : public QObject {
    Q_OBJECT

public:
    // Follows the form's entries from now on; both frequency boxes start
    // out asking for a value.
    EntryRules(const PanelForm& form, QObject* parent);

    // A comparison frequency picked from the list (or applied as such).
    void comparisonPicked();
    // Update and Store to EE show once R and N are set from a reference,
    // with a port open.
    void readyCheck(bool online);

    // The state after "COM Port": Set R and Set N show where the entries
    // read as frequencies.
    void portChosen();
    void portInUse();
    void portClosed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // A frequency box, what it makes stale and how a click treats it.
    struct FrequencyEntry {
        QLineEdit* box;
        QPushButton* set;
        // Its register box, emptied by an edit (Fref's only while it reads as 0).
        QLineEdit* registerBox;
        bool emptiesRegisterOnlyAtZero;
        // Another register the edit makes stale, or none.
        QLineEdit* alsoStale;
        // A click leaves a box that reads as a frequency as it is.
        bool clickKeepsFrequency;
    };

    void entryClicked(const FrequencyEntry& entry);
    void entryChanged(const FrequencyEntry& entry);
    void chargePumpClicked();
    void testPinClicked();
    void hideLoadAndStore();

    void showLoadAndStore();

    // The form's controls, as built (a copy of the pointers).
    const PanelForm m_form;
    std::array<FrequencyEntry, 2> m_entries;
};

} // namespace lmx

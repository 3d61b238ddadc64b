// SPDX-License-Identifier: MIT
#pragma once

// The control panel window of the LMX23x6 synthesizer module.
//
// The operator types a reference, an output and a comparison frequency and
// picks the lock-detect pin and phase-detector options. Each "Set" button reads
// the entries through lmx::leadingNumber(), works out its register with the
// register arithmetic, shows the register text in its box and, once a port is
// chosen (port() > 0), sends it to the module through the session. Whatever
// the module sends back is appended to the reply box Text1 as it arrives.
//
// Each control is a member under its own name, which is also its objectName;
// the controls as drawn come from the form (buildForm()). The window builds
// the form, makes its parts and connects them, and keeps the Set handlers;
// each part owns its state and speaks by signals, and no part includes
// another or the window:
// - PortBox: the port number, its status, and the offline, chosen, in use,
//   lost and back states;
// - EntryRules: what each edit empties and hides, and when Set, Update and
//   Store to EE show;
// - PanelAccessibility: the voice, names and descriptions, the Warn alert and
//   keyboard use;
// - ChipChoice: the chip kept to, saved for the next run;
// - KeptLoop: the module's loop as kept, its file followed.
// All run on the window's thread, one at a time. A failure (arithmetic that
// cannot be carried, a port that will not open or is lost) stops the handler
// at that step and is shown to the operator; the panel then carries on,
// offline if the port is gone.
//
// "Plan..." opens the frequency plan window, which follows the entries. The
// button carries a warning mark whenever the entries' real output Fref*N/R is
// 1 Hz or more from the request (a rounded R included, which the Warn label
// does not cover) or the registers cannot hold R or N. A row chosen in the
// plan is applied as a pick from the Fcomp2 list. "Setups..." opens the saved
// setups, which fill the entries as the operator would. "Loop..." opens the
// module's loop: what the loop does at the entries' setting, which it follows
// as the plan does; the plan shows the kept loop's figures too.

#include "panel/form.h"
#include "registers/chip.h"
#include "registers/wire.h"

#include <QPointer>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QFocusEvent;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;

namespace lmx {

class Announcer;
class ChipChoice;
class EntryRules;
class KeptLoop;
class LoopWindow;
class PickListComboBox;
class PanelAccessibility;
class PlanWindow;
class PortBox;
class PortNotices;
class ReplyPane;
class Session;
class SetupsWindow;

class LMX23x6 : public QWidget, private PanelForm {
    Q_OBJECT

public:
    explicit LMX23x6(QWidget* parent = nullptr);
    ~LMX23x6() override;

    // The port number chosen for this run; 0 or less means offline.
    [[nodiscard]] qint16 port() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fitOnScreen();
    void createParts();
    void setFocusOrder();
    void connectEvents();

    void SetRClick();
    void SetNClick();
    void SetFClick();
    void UpdateClick();
    void StoreEEClick();
    void openPlan();
    void applyPlanRow(const QString& kHz);
    void openSetups();
    void openLoop();

    void planFollow();
    // The register text the module holds for R or N.
    [[nodiscard]] std::string held(Command command, const QLineEdit* box) const;
    // Where the module runs, when that is not where the entries say.
    [[nodiscard]] QString heldWarning() const;
    [[nodiscard]] QString newlyHeld(const QString& heldBefore) const;

    // The module's port (objectName MSComm1): what is sent, what comes back,
    // and what the module holds.
    Session* m_session = nullptr;

    bool m_fittedOnShow = false;

    // Each control with its index in the focus order, as created.
    std::vector<TabStop> m_tabStops;

    QPointer<PlanWindow> m_planWindow;
    QPointer<SetupsWindow> m_setupsWindow;
    QPointer<LoopWindow> m_loopWindow;
    // The module's loop as kept, which the plan and the Loop window show.
    KeptLoop* m_keptLoop = nullptr;
    // The chip the Set buttons, the plan and the Plan mark keep to.
    ChipChoice* m_chips = nullptr;
    // The port number, its status and the port's states.
    PortBox* m_portBox = nullptr;
    // What each edit makes stale, and when the buttons show.
    EntryRules* m_rules = nullptr;

    // Names, descriptions, the alert and keyboard use; its voice speaks for
    // the panel window.
    PanelAccessibility* m_access = nullptr;
    Announcer* m_announcer = nullptr;
    // What the panel tells of its port, in message boxes and aloud.
    PortNotices* m_notices = nullptr;
};

} // namespace lmx

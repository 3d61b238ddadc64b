// SPDX-License-Identifier: MIT
#include "panel/lmx23x6.h"

#include "link/session.h"
#include "panel/accessiblelineedit.h"
#include "panel/announcer.h"
#include "panel/chipchoice.h"
#include "panel/entryrules.h"
#include "panel/form.h"
#include "panel/keptloop.h"
#include "panel/loopwindow.h"
#include "panel/panelaccessibility.h"
#include "panel/picklistcombobox.h"
#include "panel/placement.h"
#include "panel/planmark.h"
#include "panel/planwindow.h"
#include "panel/portbox.h"
#include "panel/portnotices.h"
#include "panel/replypane.h"
#include "panel/setupentries.h"
#include "panel/setupswindow.h"
#include "panel/texts.h"
#include "registers/heldoutput.h"
#include "registers/planner.h"
#include "registers/registers.h"
#include "registers/setup.h"
#include "registers/wire.h"
#include "sessionlog/sessionlogger.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

namespace {

// The warning's CR LF is a line break on screen, not a glyph.
QString forDisplay(const std::string& text) {
    return fromStd(text).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

} // namespace

LMX23x6::LMX23x6(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("LMX23x6"));
    setWindowTitle(QStringLiteral("LMX23x6 Control"));
    installAccessibleLineEdits();
    m_tabStops = buildForm(this, *this);
    fitOnScreen();
    createParts();
    setFocusOrder();
    connectEvents();
    planFollow();
}

LMX23x6::~LMX23x6() = default;

qint16 LMX23x6::port() const {
    return m_portBox->port();
}

// The whole frame on the screen the panel opens on. Before the window is
// shown its frame is its geometry; once shown, a window manager's frame is
// known, and the frame is fitted again.
void LMX23x6::fitOnScreen() {
    QScreen* where = screen();
    if (!where) {
        return;
    }
    const QRect frame = frameGeometry();
    QRect area = where->availableGeometry();
    // At a fractional scale Qt rounds the position and the size of a window
    // apart, which can put its last row a pixel past the area's edge.
    if (std::fmod(where->devicePixelRatio(), 1.0) != 0.0) {
        area.adjust(0, 0, -1, -1);
    }
    const QPoint corner = fittedPosition(frame, area);
    if (corner != frame.topLeft()) {
        move(pos() + (corner - frame.topLeft()));
    }
}

void LMX23x6::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!m_fittedOnShow) {
        m_fittedOnShow = true;
        QMetaObject::invokeMethod(this, &LMX23x6::fitOnScreen, Qt::QueuedConnection);
    }
}

// What the window holds besides its form: the module's port, and the parts,
// each connecting its own controls as it is made (so before the wiring
// below). The voice comes first: the notices and the port box speak with it.
void LMX23x6::createParts() {
    m_session = new Session(this);
    m_session->setObjectName(QStringLiteral("MSComm1"));
    m_access = new PanelAccessibility(this, *this);
    m_announcer = m_access->announcer();
    m_notices = new PortNotices(this, m_announcer);
    m_chips = new ChipChoice(this);
    m_keptLoop = new KeptLoop(this);
    m_portBox = new PortBox(*this, m_session, m_notices, m_announcer, this);
    m_rules = new EntryRules(*this, this);
    m_session->setReceiveThreshold(1);
}

// Tab moves through the controls that can take focus in the order of their
// stops; labels and the frame never take it.
void LMX23x6::setFocusOrder() {
    std::stable_sort(m_tabStops.begin(), m_tabStops.end(),
                     [](const TabStop& a, const TabStop& b) { return a.index < b.index; });
    QWidget* previous = nullptr;
    for (const TabStop& stop : m_tabStops) {
        if (stop.control->focusPolicy() == Qt::NoFocus) {
            continue;
        }
        if (previous) {
            setTabOrder(previous, stop.control);
        }
        previous = stop.control;
    }
    // Text1, first in the order, is hidden at start.
    Fref->setFocus();
}

void LMX23x6::connectEvents() {
    connect(SetR, &QPushButton::clicked, this, &LMX23x6::SetRClick);
    connect(SetN, &QPushButton::clicked, this, &LMX23x6::SetNClick);
    connect(SetF, &QPushButton::clicked, this, &LMX23x6::SetFClick);
    connect(Update, &QPushButton::clicked, this, &LMX23x6::UpdateClick);
    connect(StoreEE, &QPushButton::clicked, this, &LMX23x6::StoreEEClick);
    connect(m_session, &Session::received, Text1, &ReplyPane::append);
    connect(m_portBox, &PortBox::chosen, m_rules, &EntryRules::portChosen);
    connect(m_portBox, &PortBox::inUse, m_rules, &EntryRules::portInUse);
    connect(m_portBox, &PortBox::closed, m_rules, &EntryRules::portClosed);
    // After the entries' own rules: the plan only reads the entries.
    connect(Fref, &QLineEdit::textChanged, this, &LMX23x6::planFollow);
    connect(Fout, &QLineEdit::textChanged, this, &LMX23x6::planFollow);
    connect(Fcomp2, &QComboBox::editTextChanged, this, &LMX23x6::planFollow);
    // Offline the boxes stand for what the module would hold, typed or not.
    connect(Rreg, &QLineEdit::textChanged, this, &LMX23x6::planFollow);
    connect(Nreg, &QLineEdit::textChanged, this, &LMX23x6::planFollow);
    connect(Plan, &QPushButton::clicked, this, &LMX23x6::openPlan);
    connect(Setups, &QPushButton::clicked, this, &LMX23x6::openSetups);
    connect(Loop, &QPushButton::clicked, this, &LMX23x6::openLoop);
    // After the box's own rule: the loop's current follows the box.
    connect(CPump, &QCheckBox::toggled, this, &LMX23x6::planFollow);
    // The mark follows the chip's rules at once.
    connect(m_chips, &ChipChoice::changed, this, &LMX23x6::planFollow);
    // The plan's columns follow the loop as kept.
    connect(m_keptLoop, &KeptLoop::kept, this, &LMX23x6::planFollow);
    // Every line, reply and port event also goes to the session log, after
    // the panel has handled it.
    connect(logSession(m_session, false), &SessionLogger::unwritable, m_notices,
            &PortNotices::logUnwritable);
}

// Set R and Set N hand their line to the port before they change any widget.
// Nothing the rule changes is drawn before it ends and no event runs in
// between, so the operator sees the same; the module gets the line without
// waiting for the widget work. What follows the line still delays it: the
// system passes it on from a worker that may wait for this thread's core.
// So a widget that would show what it shows already is left alone: setting
// it again would still repaint it, and pressing Set N again changes nothing.
void LMX23x6::SetRClick() {
    const Result<Register> r = rSetting(entriesSetup(*this, m_chips->chip()));
    if (!r) {
        m_access->showWarning(fromStd(r.error().message));
        m_announcer->say(Warn->text());
        return;
    }
    const QString heldBefore = heldWarning();
    const bool sent = m_portBox->port() <= 0 || m_session->send(Command::R, r->text);
    Text1->clearReplies();
    if (const QString text = fromStd(r->text); Rreg->text() != text) {
        Rreg->setText(text);
    }
    planFollow();
    m_announcer->say(Label5->text() + QLatin1Char(' ') + Rreg->text() + newlyHeld(heldBefore));
    if (sent) {
        m_rules->readyCheck(m_portBox->port() > 0);
    }
}

void LMX23x6::SetNClick() {
    const Result<NSetting> n = nSetting(entriesSetup(*this, m_chips->chip()));
    if (!n) {
        Warn->hide();
        m_access->showWarning(fromStd(n.error().message));
        m_announcer->say(Warn->text());
        return;
    }
    const QString heldBefore = heldWarning();
    const bool sent = m_portBox->port() <= 0 || m_session->send(Command::N, n->word.text);
    QString heard;
    if (n->warning) {
        m_access->showWarning(forDisplay(*n->warning));
        heard = Warn->text() + QStringLiteral(". ");
    } else {
        Warn->hide();
    }
    Text1->clearReplies();
    if (const QString text = fromStd(n->word.text); Nreg->text() != text) {
        Nreg->setText(text);
    }
    planFollow();
    // The warning first, in the same announcement: a second one would cut it off.
    m_announcer->say(heard + Label4->text() + QLatin1Char(' ') + Nreg->text() +
                     newlyHeld(heldBefore));
    if (sent) {
        m_rules->readyCheck(m_portBox->port() > 0);
    }
}

void LMX23x6::SetFClick() {
    const Register f = fSetting(entriesSetup(*this, m_chips->chip()));
    Freg->setText(fromStd(f.text));
    m_announcer->say(Label13->text() + QLatin1Char(' ') + Freg->text());
    if (m_portBox->port() > 0) {
        m_session->send(Command::F, Freg->text().toStdString());
    }
}

void LMX23x6::UpdateClick() {
    m_session->send(Command::Update);
}

void LMX23x6::StoreEEClick() {
    m_session->send(Command::Store);
}

void LMX23x6::openPlan() {
    if (!m_planWindow) {
        m_planWindow = new PlanWindow(this);
        // Queued: the plan window finishes its own key or mouse event before
        // the entries it shows change under it.
        connect(m_planWindow, &PlanWindow::comparisonChosen, this, &LMX23x6::applyPlanRow,
                Qt::QueuedConnection);
        connect(m_planWindow, &PlanWindow::chipChosen, m_chips, &ChipChoice::choose);
        connect(m_chips, &ChipChoice::changed, m_planWindow, &PlanWindow::setChip);
        m_planWindow->setChip(m_chips->chip());
        planFollow();
        // Room for the whole table where the screen has it; a window shown
        // without a size would be cut to two thirds of the screen.
        m_planWindow->resize(
            m_planWindow->sizeHint().boundedTo(screen()->availableGeometry().size()));
    }
    m_planWindow->show();
    m_planWindow->raise();
    m_planWindow->activateWindow();
}

// As a pick from the list: the entry (or the text as typed, for a comparison
// frequency the list does not hold), then the list's own rule.
void LMX23x6::applyPlanRow(const QString& kHz) {
    if (const int index = Fcomp2->findText(kHz); index >= 0) {
        Fcomp2->setCurrentIndex(index);
    }
    Fcomp2->setEditText(kHz);
    m_rules->comparisonPicked();
    // Said where the operator is, the plan window: what changed, and what is next.
    Announcer* where =
        m_planWindow && m_planWindow->isVisible() ? m_planWindow->announcer() : m_announcer;
    where->say(tr("Comparison frequency %1 kHz applied. Press Set R and Set N in the panel.")
                   .arg(shortened(kHz)));
}

void LMX23x6::openSetups() {
    if (!m_setupsWindow) {
        m_setupsWindow = new SetupsWindow(this, static_cast<const PanelForm&>(*this));
        connect(m_setupsWindow, &SetupsWindow::chipChosen, m_chips, &ChipChoice::choose);
        m_setupsWindow->resize(
            m_setupsWindow->sizeHint().boundedTo(screen()->availableGeometry().size()));
        placeBeside(this, m_setupsWindow);
    }
    m_setupsWindow->show();
    m_setupsWindow->raise();
    m_setupsWindow->activateWindow();
}

void LMX23x6::openLoop() {
    if (!m_loopWindow) {
        m_loopWindow = new LoopWindow(this);
        connect(m_loopWindow, &LoopWindow::saved, m_keptLoop, &KeptLoop::keep);
        connect(m_keptLoop, &KeptLoop::fileChanged, m_loopWindow, [this](const ModuleLoop& kept) {
            m_loopWindow->keptChanged(kept.loop, kept.where, kept.problem);
        });
        const ModuleLoop& kept = m_keptLoop->loop();
        m_loopWindow->setLoop(kept.loop, kept.where, kept.problem);
        planFollow();
        m_loopWindow->resize(
            m_loopWindow->sizeHint().boundedTo(screen()->availableGeometry().size()));
        placeBeside(this, m_loopWindow);
    }
    m_loopWindow->show();
    m_loopWindow->raise();
    m_loopWindow->activateWindow();
}

// Online the module holds the texts last sent, whatever the boxes say since;
// offline the boxes stand in for them.
std::string LMX23x6::held(Command command, const QLineEdit* box) const {
    if (m_portBox->port() > 0) {
        return m_session->held(command).value_or(std::string());
    }
    return box->text().toStdString();
}

QString LMX23x6::heldWarning() const {
    const auto note =
        heldOutputNote(readsAs(Fref->text()), readsAs(Fcomp2->currentText()), readsAs(Fout->text()),
                       held(Command::R, Rreg), held(Command::N, Nreg));
    return note ? fromStd(*note) : QString();
}

// Said once, by the press that sends the module somewhere the entries do not
// say: " The module runs at …", or nothing.
QString LMX23x6::newlyHeld(const QString& heldBefore) const {
    const QString now = heldWarning();
    return heldBefore.isEmpty() && !now.isEmpty() ? QStringLiteral(". ") + now : QString();
}

void LMX23x6::planFollow() {
    const QString fref = Fref->text();
    const QString fout = Fout->text();
    const QString fcomp = Fcomp2->currentText();
    if (m_planWindow) {
        m_planWindow->setLoop(m_keptLoop->loop().loop, CPump->isChecked());
        m_planWindow->setEntries(fref, fout, fcomp);
    }
    if (m_loopWindow) {
        m_loopWindow->setEntries(fref, fout, fcomp, CPump->isChecked());
    }
    const PlanMark mark = planMark({.fref = fref,
                                    .fout = fout,
                                    .fcomp = fcomp,
                                    .chip = m_chips->chip(),
                                    .heldR = held(Command::R, Rreg),
                                    .heldN = held(Command::N, Nreg)});
    const QString described = mark.described();
    // Said aloud: the caption without its ellipsis, and no brackets, which a
    // screen reader reads out as "left paren".
    const QString name = mark.spokenName(spokenCaption(kPlanCaption) + tr(", frequency plan"));
    // Every Set R and Set N comes here; the same mark set again would repaint
    // the button (setIcon) while the line is on its way.
    if (Plan->toolTip() == described && Plan->accessibleName() == name) {
        return;
    }
    Plan->setIcon(mark.shown() ? style()->standardIcon(QStyle::SP_MessageBoxWarning) : QIcon());
    Plan->setToolTip(described);
    Plan->setAccessibleDescription(described);
    Plan->setAccessibleName(name);
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#include "panel/panelaccessibility.h"

#include "panel/accessiblefactory.h"
#include "panel/announcer.h"
#include "panel/picklistcombobox.h"
#include "panel/replypane.h"
#include "panel/texts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

namespace lmx {

namespace {

// The warning label is an alert on the accessibility bus, named by what it
// says, for tools that read the bus; what a screen reader speaks of it is the
// announcement that Set N makes.
using AlertLabelAccessible = NamedByText<QLabel, QAccessible::AlertMessage, &QLabel::text>;

constexpr char kAlertProperty[] = "lmxAlert";

bool isAlertLabel(const QString& className, QObject* object) {
    return isExactly<QLabel>(className, object) && object->property(kAlertProperty).toBool();
}

} // namespace

QString spokenCaption(QString caption) {
    caption.remove(QChar(0x2026));
    while (caption.endsWith(QLatin1Char('.'))) {
        caption.chop(1);
    }
    return caption.trimmed();
}

PanelAccessibility::PanelAccessibility(QWidget* window, const PanelForm& form)
    : QObject(window)
    , m_window(window)
    , m_form(form)
    , m_announcer(new Announcer(window)) {
    m_form.Text1->speakThrough(m_announcer);
    nameAndDescribe();
    makeWarnAnAlert();
    tieCaptions();
    for (QPushButton* button : {form.SetCP, form.SetR, form.SetN, form.SetF, form.Update,
                                form.StoreEE, form.Plan, form.Setups, form.Loop}) {
        button->installEventFilter(this);
    }
    // Their focus arrival selects as a screen reader needs it.
    for (QLineEdit* box : {form.Fref, form.Fout, form.Rreg, form.Nreg, form.Freg}) {
        box->installEventFilter(this);
    }
}

// Names and descriptions beyond the captions. A label is announced by its
// text, so it gets no accessible name of its own.
void PanelAccessibility::nameAndDescribe() {
    const PanelForm& f = m_form;
    f.CPump->setAccessibleDescription(QStringLiteral("Sets the charge-pump bit in the N register"));
    f.LDTest->setAccessibleDescription(QStringLiteral("What the lock-detect test pin shows"));
    f.DLDopt->setAccessibleDescription(QStringLiteral("Test pin shows the digital lock detect"));
    f.Nopt->setAccessibleDescription(QStringLiteral("Test pin shows the N divider output"));
    f.Ropt->setAccessibleDescription(QStringLiteral("Test pin shows the R divider output"));
    f.RevPD->setAccessibleDescription(QStringLiteral("Negative phase detector polarity"));
    f.SetF->setAccessibleDescription(QStringLiteral("Works out the F register and sends it"));
    // Named after its caption: left alone, the bus announces the box by its
    // current text, and its edit field reaches the bus as well.
    f.Fcomp2->setAccessibleName(QStringLiteral("Fcomp kHz"));
    f.Fcomp2->setAccessibleDescription(QStringLiteral("Comparison frequency"));
    f.Fcomp2->lineEdit()->setAccessibleName(QStringLiteral("Fcomp kHz"));
    f.CPNo->setAccessibleName(QStringLiteral("COM port number"));
    f.SetCP->setAccessibleDescription(QStringLiteral("Opens the serial port with this number"));
    f.StoreEE->setAccessibleDescription(
        QStringLiteral("Tells the module to store its registers in its EEPROM"));
    f.Update->setAccessibleDescription(QStringLiteral("Tells the module to load the registers"));
    f.SetR->setAccessibleDescription(QStringLiteral("Works out the R register and sends it"));
    f.SetN->setAccessibleDescription(QStringLiteral("Works out the N register and sends it"));
    f.Setups->setAccessibleName(spokenCaption(kSetupsCaption) + tr(", saved setups"));
    f.Loop->setAccessibleName(spokenCaption(kLoopCaption) + tr(", loop bandwidth and lock time"));
}

void PanelAccessibility::makeWarnAnAlert() {
    installAccessibleFactory<AlertLabelAccessible, QLabel, isAlertLabel>();
    m_form.Warn->setProperty(kAlertProperty, true);
    // The form's caption may have made its interface already (setting a text
    // announces it while a reader listens): made again, as an alert.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(m_form.Warn);
        made && made->role() != QAccessible::AlertMessage) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

// A caption names the box it is the buddy of (the labelled-by relation).
void PanelAccessibility::tieCaptions() {
    m_form.Label13->setBuddy(m_form.Freg);
    m_form.Label8->setBuddy(m_form.Text1);
    m_form.Label5->setBuddy(m_form.Rreg);
    m_form.Label4->setBuddy(m_form.Nreg);
    m_form.Label3->setBuddy(m_form.Fcomp2);
    m_form.Label2->setBuddy(m_form.Fout);
    m_form.Label1->setBuddy(m_form.Fref);
}

// The frequency-error warning and the arithmetic's messages both go to Warn.
// Showing the label raises the bus event that makes a screen reader speak the
// alert; a label that is shown already raises it here.
void PanelAccessibility::showWarning(const QString& text) {
    QLabel* warn = m_form.Warn;
    const bool wasShown = warn->isVisible();
    warn->setText(text);
    warn->show();
    if (wasShown) {
        QAccessibleEvent shown(warn, QAccessible::ObjectShow);
        QAccessible::updateAccessibility(&shown);
    }
}

bool PanelAccessibility::eventFilter(QObject* watched, QEvent* event) {
    // Enter presses a focused button as Space does, for keyboard-only use.
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        auto* button = qobject_cast<QPushButton*>(watched);
        if (button && (key == Qt::Key_Return || key == Qt::Key_Enter)) {
            button->click();
            return true;
        }
    }
    if (event->type() == QEvent::FocusIn) {
        if (auto* box = qobject_cast<QLineEdit*>(watched); box && box->parent() == m_window) {
            return entryFocusIn(box, static_cast<QFocusEvent*>(event));
        }
    }
    return QObject::eventFilter(watched, event);
}

// A box reached by keys selects its text, as QLineEdit does, and so does a
// box that still asks for its value, however the focus came (start-up
// included) except by a click, which keeps its own rule: typing then
// replaces the text. The selection is made once the focus has been
// announced; made before it (QLineEdit's way), a screen reader reads the
// value twice, once as selected text and once for the focus.
bool PanelAccessibility::entryFocusIn(QLineEdit* box, QFocusEvent* event) {
    const Qt::FocusReason reason = event->reason();
    const bool byKeys = reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason ||
                        reason == Qt::ShortcutFocusReason;
    if (reason == Qt::MouseFocusReason || (!byKeys && box->text() != kEnterValue)) {
        return false;
    }
    if (byKeys) {
        // The box takes the focus as from elsewhere, so it selects nothing itself.
        QFocusEvent plain(QEvent::FocusIn, Qt::OtherFocusReason);
        QCoreApplication::sendEvent(box, &plain);
    }
    QMetaObject::invokeMethod(
        box,
        [box, byKeys] {
            if (box->hasFocus() && !box->hasSelectedText() &&
                (byKeys || box->text() == kEnterValue)) {
                box->selectAll();
            }
        },
        Qt::QueuedConnection);
    return byKeys;
}

} // namespace lmx

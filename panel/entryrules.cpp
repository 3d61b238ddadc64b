// SPDX-License-Identifier: MIT
#include "panel/entryrules.h"

#include "panel/form.h"
#include "panel/picklistcombobox.h"
#include "panel/texts.h"

#include <QCheckBox>
#include <QEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>

namespace lmx {

namespace {

const QString kNeedsValue = QStringLiteral("Needs a value");

// Red says a box needs a value; its tooltip and description say it too, for
// those who do not see the colour.
void markNeedsValue(QLineEdit* box, bool needs) {
    paintNeedsValue(box, needs);
    box->setToolTip(needs ? kNeedsValue : QString());
    box->setAccessibleDescription(needs ? kNeedsValue : QString());
}

} // namespace

EntryRules::EntryRules(const PanelForm& form, QObject* parent)
    : QObject(parent)
    , m_form(form)
    , m_entries{{{.box = form.Fref,
                  .set = form.SetR,
                  .registerBox = form.Rreg,
                  .emptiesRegisterOnlyAtZero = true,
                  .alsoStale = form.Freg,
                  .clickKeepsFrequency = false},
                 {.box = form.Fout,
                  .set = form.SetN,
                  .registerBox = form.Nreg,
                  .emptiesRegisterOnlyAtZero = false,
                  .alsoStale = nullptr,
                  .clickKeepsFrequency = true}}} {
    for (const FrequencyEntry& entry : m_entries) {
        markNeedsValue(entry.box, true);
        connect(entry.box, &QLineEdit::textChanged, this, [this, &entry] { entryChanged(entry); });
        entry.box->installEventFilter(this);
    }
    connect(form.Fcomp2, &PickListComboBox::picked, this, &EntryRules::comparisonPicked);
    connect(form.CPump, &QCheckBox::clicked, this, &EntryRules::chargePumpClicked);
    for (QAbstractButton* option :
         {static_cast<QAbstractButton*>(form.Ropt), static_cast<QAbstractButton*>(form.Nopt),
          static_cast<QAbstractButton*>(form.DLDopt), static_cast<QAbstractButton*>(form.RevPD)}) {
        connect(option, &QAbstractButton::clicked, this, &EntryRules::testPinClicked);
    }
}

// A click in Fref or Fout is a left-button release inside the box, before
// the change it may cause.
bool EntryRules::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        for (const FrequencyEntry& entry : m_entries) {
            if (watched == entry.box && mouse->button() == Qt::LeftButton &&
                entry.box->rect().contains(mouse->position().toPoint())) {
                entryClicked(entry);
            }
        }
    }
    return QObject::eventFilter(watched, event);
}

// A click starts a fresh entry, so it counts as a change even when the box is
// empty already (setting the same text raises no textChanged).
void EntryRules::entryClicked(const FrequencyEntry& entry) {
    if (entry.clickKeepsFrequency && readsAs(entry.box->text()) != 0) {
        return;
    }
    if (entry.box->text().isEmpty()) {
        entryChanged(entry);
    } else {
        entry.box->setText(QString());
    }
}

void EntryRules::entryChanged(const FrequencyEntry& entry) {
    if (!entry.emptiesRegisterOnlyAtZero || readsAs(entry.registerBox->text()) == 0) {
        entry.registerBox->setText(QString());
    }
    if (entry.alsoStale) {
        entry.alsoStale->setText(QString());
    }
    markNeedsValue(entry.box, false);
    entry.set->show();
    hideLoadAndStore();
}

void EntryRules::comparisonPicked() {
    hideLoadAndStore();
    m_form.Nreg->setText(QString());
    m_form.Rreg->setText(QString());
}

void EntryRules::chargePumpClicked() {
    m_form.Nreg->setText(QString());
}

void EntryRules::testPinClicked() {
    m_form.Freg->setText(QString());
}

void EntryRules::readyCheck(bool online) {
    if (readsAs(m_form.Fref->text()) > 0 && !m_form.Nreg->text().isEmpty() &&
        !m_form.Rreg->text().isEmpty() && online) {
        showLoadAndStore();
    }
}

void EntryRules::portChosen() {
    for (const FrequencyEntry& entry : m_entries) {
        if (readsAs(entry.box->text()) > 0) {
            entry.set->show();
        }
    }
}

void EntryRules::portInUse() {
    showLoadAndStore();
}

void EntryRules::portClosed() {
    hideLoadAndStore();
}

void EntryRules::showLoadAndStore() {
    m_form.Update->show();
    m_form.StoreEE->show();
}

void EntryRules::hideLoadAndStore() {
    m_form.Update->hide();
    m_form.StoreEE->hide();
}

} // namespace lmx

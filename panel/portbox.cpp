// SPDX-License-Identifier: MIT
#include "panel/portbox.h"

#include "link/portinfo.h"
#include "link/portmap.h"
#include "link/session.h"
#include "panel/announcer.h"
#include "panel/form.h"
#include "panel/portnotices.h"
#include "panel/replypane.h"
#include "panel/texts.h"
#include "registers/registers.h"
#include "registers/wire.h"

#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolTip>
#include <optional>

namespace lmx {

PortBox::PortBox(const PanelForm& form, Session* session, PortNotices* notices,
                 Announcer* announcer, QObject* parent)
    : QObject(parent)
    , m_number(form.CPNo)
    , m_set(form.SetCP)
    , m_status(form.Label6)
    , m_replies(form.Text1)
    , m_repliesCaption(form.Label8)
    , m_session(session)
    , m_notices(notices)
    , m_announcer(announcer) {
    connect(m_number, &QLineEdit::textChanged, this, &PortBox::numberEdited);
    // Its tooltip lists the ports as they are when it is asked for.
    m_number->installEventFilter(this);
    connect(m_set, &QPushButton::clicked, this, &PortBox::choose);
    connect(m_session, &Session::lost, this, &PortBox::lost);
    connect(m_session, &Session::back, this, &PortBox::back);
    connect(m_session, &Session::openRefused, this, &PortBox::refused);
}

bool PortBox::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ToolTip && watched == m_number) {
        showPortList(static_cast<QHelpEvent*>(event)->globalPos());
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void PortBox::numberEdited() {
    m_set->setText(QStringLiteral("Set"));
    QFont bold = m_set->font();
    bold.setBold(true);
    m_set->setFont(bold);
}

void PortBox::choose() {
    // The operator's choice wins over a port that may come back.
    m_session->stopWaiting();
    const std::optional<qint16> chosen = roundTo<std::int16_t>(readsAs(m_number->text()));
    if (!chosen) {
        m_notices->outOfRange(m_number->text());
        return;
    }
    m_port = *chosen;
    showChosen(QStringLiteral("COM") + m_number->text() + QStringLiteral(" %1 baud").arg(kBaud));
    m_announcer->say(m_status->text());
    if (m_port <= 0) {
        // The status reads as for a port; its tip says that none is open.
        m_status->setToolTip(PortNotices::offlineNote());
        m_status->setAccessibleDescription(PortNotices::offlineNote());
    } else {
        if (const auto opened = m_session->open(m_port); !opened) {
            // Back offline with the port controls shown, so another number can be tried.
            m_port = 0;
            showNumberAgain();
            m_notices->openFailed(opened.error().message);
            return;
        }
        showInUse();
    }
}

// The session has closed the port, after handing on what it still held of
// the module's reply; the port can be chosen again.
void PortBox::lost(const QString& message) {
    m_replies->newStream();
    m_lostStatus = m_status->text();
    const bool waiting = m_session->isWaiting();
    m_port = 0;
    emit closed();
    showNumberAgain();
    m_notices->lost(message, waiting);
}

// The same device is open again as the same port: the state after "COM
// Port", and nothing sent.
void PortBox::back(const QString& device) {
    m_port = qint16(m_session->portNumber());
    showChosen(m_lostStatus);
    showInUse();
    m_notices->back(m_port, device);
}

// A refusal of the operator's own choice is handled where it was made; one
// while waiting is the device back but not to be opened, and the wait goes on.
void PortBox::refused(const QString& /*device*/, const QString& message) {
    if (m_session->isWaiting()) {
        m_notices->refusedWhileWaiting(message);
    }
}

// The port's controls give way to its status: the state after "COM Port".
void PortBox::showChosen(const QString& status) {
    m_set->hide();
    m_number->hide();
    m_status->show();
    m_status->setText(status);
    emit chosen();
}

void PortBox::showNumberAgain() {
    m_set->show();
    m_number->show();
    m_status->setText(QStringLiteral("Set COM Port"));
    m_status->setToolTip(QString());
    m_status->setAccessibleDescription(QString());
}

// A port is open: its status tells the device it is, for when a number alone
// does not say which adapter is which, and the replies show.
void PortBox::showInUse() {
    // A CR that ended the last port's reply has no LF to wait for here.
    m_replies->newStream();
    const QString details = deviceDetails(m_session->deviceInfo());
    m_status->setToolTip(details);
    m_status->setAccessibleDescription(details);
    emit inUse();
    m_replies->show();
    m_repliesCaption->show();
}

// Asks the system for its ports (a few milliseconds) only when the tip is
// wanted, so they are as they are now.
void PortBox::showPortList(const QPoint& at) {
    const QList<PortEntry> ports = lmx::ports();
    const QString text =
        ports.isEmpty()
            ? tr("No serial ports found. Map one with LMX23X6_COM<n>=<device path>; 0 or less "
                 "works offline.")
            : tr("Port numbers now:\n%1\n0 or less works offline.")
                  .arg(portListText(ports, QStringLiteral("\n")));
    QToolTip::showText(at, text, m_number);
}

} // namespace lmx

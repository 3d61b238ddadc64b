// SPDX-License-Identifier: MIT
#include "panel/portnotices.h"

#include "panel/announcer.h"
#include "panel/placement.h"
#include "panel/texts.h"

#include <QAccessible>
#include <QWidget>

namespace lmx {

PortNotices::PortNotices(QWidget* window, Announcer* announcer)
    : QObject(window)
    , m_window(window)
    , m_announcer(announcer) {}

void PortNotices::outOfRange(const QString& typed) {
    showMessage(tr("Port number %1 is out of range. Enter a whole number from -32768 to 32767; "
                   "0 or less works offline.")
                    .arg(shortened(typed)));
}

void PortNotices::openFailed(const QString& message) {
    showMessage(message);
}

void PortNotices::lost(const QString& message, bool waiting) {
    showMessage(waiting ? message + tr(" The panel opens the port again by itself when the same "
                                       "device comes back, unless you choose a port first.")
                        : message);
    m_announcer->say(message);
}

void PortNotices::refusedWhileWaiting(const QString& message) {
    showMessage(message + tr(" The panel keeps waiting for the port."));
}

void PortNotices::back(int port, const QString& device) {
    const QString text = tr("Port %1 (%2) is back and open again. Nothing was sent to the "
                            "module; it may have restarted with other registers from its "
                            "EEPROM: set R, N and F again before Update.")
                             .arg(port)
                             .arg(device);
    m_announcer->say(text);
    // Where the operator is looking: the message about the loss, if it is
    // still open, else a notice that does not hold up the panel.
    if (m_message && m_message->isVisible()) {
        m_message->setIcon(QMessageBox::Information);
        m_message->setText(text);
        QAccessibleEvent alert(m_message, QAccessible::Alert);
        QAccessible::updateAccessibility(&alert);
    } else {
        showNotice(text);
    }
}

// Beside the window and not modal: the panel goes on without its log.
void PortNotices::logUnwritable(const QString& message) {
    QMessageBox* box = makeMessageBox(QMessageBox::Information, "LogNotice", Qt::NonModal);
    box->setText(message);
    box->adjustSize();
    placeBeside(m_window, box);
    box->show();
    placeBeside(m_window, box);
}

QString PortNotices::offlineNote() {
    return tr("Offline for this run: port 0 or less opens no port, and nothing is sent to the "
              "module. To work with the module, restart the panel and choose a port number "
              "from 1 up with COM Port.");
}

// Plain text under the window's title, gone when closed.
QMessageBox* PortNotices::makeMessageBox(QMessageBox::Icon icon, const char* name,
                                         Qt::WindowModality modality) {
    auto* box =
        new QMessageBox(icon, m_window->windowTitle(), QString(), QMessageBox::Ok, m_window);
    box->setObjectName(QLatin1String(name));
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(modality);
    return box;
}

// Window-modal, so that the loss or the refusal is read before the panel is
// used again.
void PortNotices::showMessage(const QString& message) {
    if (!m_message) {
        m_message = makeMessageBox(QMessageBox::Warning, "PortMessage", Qt::WindowModal);
    }
    m_message->setText(message);
    m_message->open();
}

// A notice beside the window, which can be used while it is open.
void PortNotices::showNotice(const QString& message) {
    if (!m_notice) {
        m_notice = makeMessageBox(QMessageBox::Information, "PortNotice", Qt::NonModal);
    }
    m_notice->setText(message);
    m_notice->adjustSize();
    placeBeside(m_window, m_notice);
    m_notice->show();
    // A message box settles its size only as it is shown, often narrower and
    // taller than adjustSize() said: placed again with the size it has, or
    // it would be centred over the window for want of room.
    placeBeside(m_window, m_notice);
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// What the panel tells the operator about its port: the messages when a port
// number is out of range, a port will not open, is lost, is refused while the
// panel waits for it, or comes back; the note on the status of a run chosen
// offline; and the notice that the session log cannot be written.
//
// The window reports each event here as it happens; PortNotices words it,
// shows it in a message box of the window's (window-modal for what must be
// read before the panel is used again, beside the window for what need not
// be) and says it through the window's Announcer. Message boxes are shown
// without a nested event loop, so the panel keeps handling its port while
// the operator reads them.

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace lmx {

class Announcer;

class PortNotices : public QObject {
    Q_OBJECT

public:
    PortNotices(QWidget* window, Announcer* announcer);

    // The number typed for the port cannot be a port number.
    void outOfRange(const QString& typed);
    // The chosen port did not open; the session's message says why.
    void openFailed(const QString& message);
    // The open port is lost; `waiting` when the panel waits for it to come back.
    void lost(const QString& message, bool waiting);
    // The device refused while the panel waits for it; the wait goes on.
    void refusedWhileWaiting(const QString& message);
    // The lost port is open again as port `port`, on `device`.
    void back(int port, const QString& device);
    // The session log cannot be written; said once.
    void logUnwritable(const QString& message);

    // The status of a port chosen as 0 or less: offline for the whole run,
    // and how to work with the module instead.
    [[nodiscard]] static QString offlineNote();

private:
    QMessageBox* makeMessageBox(QMessageBox::Icon icon, const char* name,
                                Qt::WindowModality modality);
    void showMessage(const QString& message);
    void showNotice(const QString& message);

    QWidget* m_window;
    Announcer* m_announcer;
    QPointer<QMessageBox> m_message;
    QPointer<QMessageBox> m_notice;
};

} // namespace lmx

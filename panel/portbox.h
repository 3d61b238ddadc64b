// SPDX-License-Identifier: MIT
#pragma once

// The panel's port box: the port number typed in CPNo and set with SetCP,
// the status Label6 that takes their place once a port is chosen, the list of
// the machine's ports in CPNo's tooltip, and the reply box that shows once a
// port is open.
//
// The box owns the port chosen for the run (port(); 0 or less is offline)
// and the session's state as the operator sees it: offline, chosen, in use,
// lost and back. It opens the port through the session, tells of each event
// through the window's PortNotices, and emits chosen(), inUse() and closed()
// for the controls that are not its own (the Set buttons, Update and Store
// to EE) to follow.
//
// A lost port is waited for by the session: when the same device comes back
// and the operator has not chosen a port meanwhile, the session opens it by
// itself and the box returns to the state after "COM Port", its status as it
// was; nothing is sent, as the module may have restarted with other
// registers.

#include <QObject>
#include <QString>

class QLabel;
class QLineEdit;
class QPoint;
class QPushButton;

namespace lmx {

class Announcer;
class PortNotices;
class ReplyPane;
class Session;
struct PanelForm;

class PortBox : public QObject {
    Q_OBJECT

public:
    // Works the form's port controls and its reply box, opening ports
    // through `session`; lives as long as `parent`, the window.
    PortBox(const PanelForm& form, Session* session, PortNotices* notices, Announcer* announcer,
            QObject* parent);

    // The port number chosen for this run; 0 or less means offline.
    [[nodiscard]] qint16 port() const { return m_port; }

Q_SIGNALS:
    // A port was chosen, offline included, or came back: the state after
    // "COM Port".
    void chosen();
    // A port is open and the module can be told to load or store.
    void inUse();
    // The open port was lost; the box offers its number again.
    void closed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void numberEdited();
    void choose();
    void lost(const QString& message);
    void back(const QString& device);
    void refused(const QString& device, const QString& message);

    void showChosen(const QString& status);
    void showNumberAgain();
    void showInUse();
    void showPortList(const QPoint& at);

    // The form's CPNo, SetCP and Label6 under their jobs' names.
    QLineEdit* m_number;
    QPushButton* m_set;
    QLabel* m_status;
    ReplyPane* m_replies;
    QLabel* m_repliesCaption;
    Session* m_session;
    PortNotices* m_notices;
    Announcer* m_announcer;

    qint16 m_port = 0;
    // What the status said while the port that was lost was open.
    QString m_lostStatus;
};

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The link itself: one serial port with the module's fixed line settings,
// lines written to it, the text it sends back, and its failure reported once.
// Which device a port number means is portmap.h's; why an open fails and
// what to do, openfailure.h's.
//
// Data flow: its owner, a Session, calls open(n) or openPath(), then send()
// with a command line; each line goes out in one non-blocking write.
// QSerialPort reports arrivals on the caller's thread; the link turns them into
// notified(), and the session calls readAll(). Once every byte handed over
// has had its time on the wire at the line rate, drained() says so, from a
// timer of the link's own. Any failure of an open port (a
// write error, the device pulled, the far end hung up) closes the port on the
// next pass of the event loop and is reported once through lost(); the link
// stays closed until it is opened again, which the session does when the same
// device comes back.

#include "link/openfailure.h"
#include "link/portinfo.h"
#include "link/portmap.h"
#include "registers/wire.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <expected>
#include <optional>
#include <string_view>

namespace lmx {

struct LineSettings {
    qint32 baudRate = kBaud;
    QSerialPort::DataBits dataBits = QSerialPort::Data8;
    QSerialPort::Parity parity = QSerialPort::NoParity;
    QSerialPort::StopBits stopBits = QSerialPort::OneStop;
    QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
};

// What waits for the port: bytes handed to the link that the system has not
// taken yet, how long the system has taken none of them, and whether every
// byte has had its time on the wire.
struct LinkBacklog {
    qint64 waitingBytes = 0;
    qint64 stalledMs = 0; // 0 while nothing waits
    bool drained = true;
};

class SerialLink : public QObject {
    Q_OBJECT

public:
    explicit SerialLink(QObject* parent = nullptr);
    ~SerialLink() override;

    // Notifications are due once at least this many characters wait; 0 or
    // less turns them off. The default is 1.
    void setReceiveThreshold(int characters);

    // The two ways to open, with the fixed line settings and the same kind of
    // error: its message names the port number, the device and the reason,
    // and says what to do; its kind is for callers that act on it. A link
    // holds one port while it is open; once lost, it may open one again.
    //
    // Port n (n > 0), wherever deviceFor() maps it now.
    [[nodiscard]] std::expected<void, OpenError> open(int n);
    // The device at path. Given a port number n > 0, it is opened as port n
    // whatever n maps to now (a device that came back is opened where it is);
    // with none, the messages name the path alone.
    [[nodiscard]] std::expected<void, OpenError> openPath(const QString& path, int n = 0);
    // Lets the port go, as after a loss but with no report; false when no
    // port was held.
    bool close();
    [[nodiscard]] bool isOpen() const;
    [[nodiscard]] int portNumber() const;
    [[nodiscard]] QString deviceName() const;
    // The device as the system described it when it was opened; kept after a
    // loss, so that it can be told apart and recognised when it comes back.
    [[nodiscard]] const DeviceInfo& deviceInfo() const;

    // Writes the whole line at once and returns without waiting. False when
    // the link is not open or the write failed (then lost() follows).
    bool send(const QByteArray& line);

    // What waits for the port now.
    [[nodiscard]] LinkBacklog backlog();

    // Every character waiting, one per byte (Latin-1); empty when none waits.
    [[nodiscard]] QString readAll();
    // Drops everything received and not yet read, the system's buffer included.
    void discardReceived();

Q_SIGNALS:
    // The receive notification: something arrived on the port.
    void notified();
    // The open port failed and was closed; the message names the port, the
    // device, the reason and the command line that did not go out, if any.
    void lost(const QString& message);
    // Every byte handed over since the last drained() has had its time on
    // the wire (backlog().drained has become true). Never from inside a
    // QSerialPort signal.
    void drained();

private:
    // The tests' one way to look inside (tests/link/seriallink_test.cpp).
    friend struct SerialLinkProbe;

    // A lost port is closed again: it may be chosen anew.
    enum class State { Closed, Open, Failing };

    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);
    void onBytesWritten(qint64 bytes);
    // Whether a write now would be taken (or fail) rather than wait.
    [[nodiscard]] bool systemTakesBytesNow() const;
    // Moves what the system has taken out of m_unconfirmed.
    void confirmTaken();
    // Bytes handed over that the system has not taken yet.
    [[nodiscard]] qint64 waitingBytes() const;
    // Where the system says how much it still holds, the wire may be free
    // before the line rate alone says so.
    void shortenByWhatTheSystemHolds(qint64 nowMs);
    // Looks again when the wire may be free, while a drained() is owed.
    void scheduleDrainCheck();
    void onDrainCheck();
    // Marks the port dead and closes it on the next pass of the event loop:
    // closing inside a QSerialPort signal is not safe, and the loop must not
    // keep polling a dead descriptor.
    void fail(const QString& what);
    void closeAfterFailure();
    // The loss as the operator reads it: the port, the reason, and which
    // command lines did not (or may not have) reached the module.
    [[nodiscard]] QString lossReport() const;

    QSerialPort* m_port;
    State m_state = State::Closed;
    int m_threshold = 1;
    int m_portNumber = 0;
    QString m_device;
    DeviceInfo m_deviceInfo;
    QString m_failure;
    // Lines handed to the port and not yet confirmed by bytesWritten(); the
    // front one may be partly out (m_frontWritten bytes).
    QList<QByteArray> m_unconfirmed;
    qint64 m_unconfirmedBytes = 0; // their sizes, summed as they come and go
    qint64 m_frontWritten = 0;
    // When the system last took bytes, or a line came to wait on an idle port.
    qint64 m_lastTakenMs = 0;
    // The last lines the system took, each with the time by which it has left
    // at the line rate. When the port fails, the bytes the system still held
    // for sending are the tail of these; where it cannot say how many
    // (-1), the line rate tells which lines could not have left yet.
    struct HandedOver {
        QByteArray line;
        qint64 leftByMs = 0;
    };
    QList<HandedOver> m_handedOver;
    QElapsedTimer m_clock;
    qint64 m_wireFreeAtMs = 0;
    // Bytes were handed over since the last drained().
    bool m_drainOwed = false;
    QTimer m_drainCheck;
    qint64 m_failedAtMs = 0;
    int m_queuedAtFailure = -1;
    // Received bytes rescued from the port when it was closed after a failure.
    QByteArray m_leftover;
};

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// One conversation with the module: the port it is on, the lines sent to it,
// what it answers, and the port's loss and return. Every face (the panel,
// lmx23x6ctl, the network server) talks to the module through one of these.
//
// Data flow: open() or openPath() takes a port (SerialLink); send() hands a
// command's line to it and reports it through sent(). What the module sends back is
// read once the event loop has come back from the port's own signal, and
// handed on, raw and in whatever pieces it came, through received(). When the
// port fails the link closes it; whatever it still held is delivered, then
// lost() says what was lost, and, unless told otherwise, a PortWatcher waits
// for the same device to come back. When it does, the session holds it again
// (opened(), then back()) and sends nothing: the module may have restarted.
// Observers are never called from inside a QSerialPort signal.
//
// Qt Core and Serial Port only: usable without a window.

#include "link/portinfo.h"
#include "link/seriallink.h"
#include "registers/wire.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <array>
#include <expected>
#include <optional>
#include <string>

namespace lmx {

class PortWatcher;

class Session : public QObject {
    Q_OBJECT

public:
    struct Options {
        // Drop whatever the module sent before the port was opened (or came
        // back): answers to someone else's commands, or noise from a restart.
        bool discardWaitingOnOpen = false;
        // Wait for a lost device to come back, and hold it again when it does.
        bool waitForReturn = true;
        // What the operator is told to do about a lost port, after the report
        // of what was lost: each face has its own way back.
        QString lossAdvice =
            QStringLiteral("Check the module and its cable, then choose the port again.");
    };

    explicit Session(QObject* parent = nullptr);
    explicit Session(Options options, QObject* parent = nullptr);
    ~Session() override;

    // Port n (n > 0), wherever the port mapping puts it now, or a device by
    // its path. Either ends a wait for a lost device: the caller's choice
    // wins. The error says what failed and what to do; openRefused() says it
    // to observers too.
    [[nodiscard]] std::expected<void, OpenError> open(int n);
    [[nodiscard]] std::expected<void, OpenError> openPath(const QString& path);
    // Lets the port go and ends any wait; closed() follows if a port was held.
    void close();
    // Ends a wait for a lost device without opening anything.
    void stopWaiting();

    // Hands the command's line (registers/wire.h builds it) to the port and
    // returns without waiting. False when no port is open or it failed
    // (lost() follows).
    bool send(Command command, std::string_view text = {});
    bool send(const CommandText& command);
    // What waits for the port (link/seriallink.h).
    [[nodiscard]] LinkBacklog backlog();

    // Notifications of arrivals are due once this many characters wait (1
    // unless set); 0 or less turns them off.
    void setReceiveThreshold(int characters);
    // Reads what waits now and delivers it through received() at once, for
    // a caller about to stop listening.
    void deliverWaiting();

    [[nodiscard]] bool isOpen() const;
    // Waiting for a lost device to come back.
    [[nodiscard]] bool isWaiting() const;
    // As opened: 0 for a device given by its path.
    [[nodiscard]] int portNumber() const;
    [[nodiscard]] QString deviceName() const;
    // The device as the system described it at the open; kept after a loss.
    [[nodiscard]] const DeviceInfo& deviceInfo() const;

    // The register text last handed to the port for R, N or F: what the
    // module holds, as far as this session knows. Nothing for U and W, or
    // before the first. Forgotten when a port is chosen anew; kept across a
    // loss and return.
    [[nodiscard]] std::optional<std::string> held(Command command) const;

Q_SIGNALS:
    void opened(const QString& device);
    void openRefused(const QString& device, const QString& message);
    void sent(const QByteArray& line);
    // Every line handed over has had its time on the wire: backlog().drained
    // has become true. What waits for the module to have its lines (*OPC?)
    // waits for this.
    void drained();
    void received(const QByteArray& bytes);
    // The message names the port, the reason and the lines that did not go
    // out, and says what to do.
    void lost(const QString& message);
    void back(const QString& device);
    void closed();

private:
    [[nodiscard]] std::expected<void, OpenError> chosen(std::expected<void, OpenError> result,
                                                        const QString& device);
    void onNotified();
    void take();
    void onLost(const QString& message);
    void onReopened(const QString& path);
    void onReopenFailed(const QString& message);

    Options m_options;
    SerialLink* m_link;
    PortWatcher* m_watcher;
    bool m_takeQueued = false;
    // R, N and F, by their place in kRegisterCommands.
    std::array<std::optional<std::string>, kRegisterCommands.size()> m_held;
};

} // namespace lmx

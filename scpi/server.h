// SPDX-License-Identifier: MIT
#pragma once

// The instrument on a TCP port, SCPI's "raw socket": lines in, replies out,
// each ended by LF. Every client has its own line splitter and status; the
// instrument is shared, and since everything runs on the one event loop a line
// runs whole before any other client's line starts, so lines never interleave
// on the wire.
//
// What one client does never holds up the others or grows without bound: a
// client's lines run a few at a time before the loop turns to others, the
// bytes read ahead are capped, a line past 4 KiB is thrown away (-363), and a
// client that does not read its replies is closed once they pass a bound. A
// client beyond the most served at once is told so in one line and closed.
// *OPC? and *WAI hold that client alone until the wire is empty.
//
// One bounded queue leads to the module: while more than maxQueuedBytes wait
// for its port, a client's line that would send waits (that client alone,
// queries of the others answer at once). When the port has taken nothing for
// notTakingData, the line is refused with -240, and a waiting *OPC? answers 0
// with the same error, so no client waits longer than that bound.
//
// A client that ends its input (a half-close after a batch, as nc -N and
// socat do) is still answered: every complete line it sent runs, whatever the
// batch's length, and the connection closes once the replies are out.

#include "scpi/instrument.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <vector>

namespace lmx::scpi {

class Connection;
class Listener;

struct ServerLimits {
    int maxClients = 8;
    qint64 maxUnreadBytes = 64 * 1024; // replies queued for a client that is not reading
    int linesPerTurn = 16;             // lines of one client before the others get a turn
    // Bytes waiting for the module's port beyond which a line that would send
    // waits (about a second of the wire at 9600 baud)...
    std::size_t maxQueuedBytes = 1024;
    // ...and how long the port may take none of them before such a line, and
    // *OPC? or *WAI, give up with -240: the module is not taking data.
    std::chrono::milliseconds notTakingData{2000};
};

class Server : public QObject {
public:
    explicit Server(Instrument& instrument, ServerLimits limits = {}, QObject* parent = nullptr);
    ~Server() override;

    // Starts listening; the error says why not, in words a person can act on.
    [[nodiscard]] std::expected<void, std::string> listen(const QHostAddress& address,
                                                          quint16 port);
    [[nodiscard]] quint16 port() const;
    // Clients served now, with those of the other transports, which share the
    // bound.
    [[nodiscard]] int clientCount() const {
        return static_cast<int>(m_connections.size()) + (m_otherClients ? m_otherClients() : 0);
    }
    [[nodiscard]] int maxClients() const { return m_limits.maxClients; }
    // How many clients the other transports (VXI-11's links) serve now.
    void setOtherClients(std::function<int()> count) { m_otherClients = std::move(count); }

    // Where connections, refusals and closings are told ("127.0.0.1:40000 connected").
    void setNotice(std::function<void(const std::string&)> notice) { m_notice = std::move(notice); }

private:
    friend class Connection;
    friend class Listener;

    void onNewConnection(int fd);
    void forget(Connection* connection);
    void notice(const std::string& text) const;
    // Called when a client waits for room or for the wire.
    void watchWire();
    void onWirePoll();
    void onWireDrained();

    Instrument& m_instrument;
    ServerLimits m_limits;
    Listener* m_server = nullptr;
    std::vector<Connection*> m_connections;
    QTimer m_wirePoll;
    std::size_t m_drained = 0;
    std::function<void(const std::string&)> m_notice;
    std::function<int()> m_otherClients;
};

} // namespace lmx::scpi

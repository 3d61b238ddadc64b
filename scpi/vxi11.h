// SPDX-License-Identifier: MIT
#pragma once

// The instrument on VXI-11's core channel (ONC RPC over TCP), as VISA's
// TCPIP::host::INSTR and lxi-tools reach it. Records are read off each
// connection here, bounded, and each whole call is decoded and its reply
// encoded by the XDR routines that rpcgen makes from vxi11.x; nothing blocks
// the event loop and everything runs on its thread.
//
// Each link (create_link .. destroy_link) is one client of the shared
// instrument, as a raw-socket connection is: its own line splitter, error
// queue and replies, and it counts towards the same bound of clients served
// at once. device_write feeds the link's lines (its END flag ends a line that
// has no LF); device_read hands the replies back, END set where a reply ends.
// A call whose lines wait for the module's port (a full queue, *OPC?) is
// answered when they have run, within the raw socket's bound on that wait;
// the connection reads its next call only then.
//
// A link is destroyed by destroy_link or when its connection closes. A peer
// that sends what is not an RPC call, or a record past the bound, is closed
// with a notice; the others are not disturbed.

#include "scpi/instrument.h"
#include "scpi/lines.h"
#include "scpi/server.h"

#include <QHostAddress>
#include <QObject>
#include <QTimer>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QTcpServer;

namespace lmx::scpi {

class RpcConnection;
struct VxiLink;

class Vxi11Server : public QObject {
public:
    // The raw socket's server: its clients and these links share one bound.
    Vxi11Server(Instrument& instrument, Server& raw, ServerLimits limits = {},
                QObject* parent = nullptr);
    ~Vxi11Server() override;

    [[nodiscard]] std::expected<void, std::string> listen(const QHostAddress& address,
                                                          quint16 port);
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] int linkCount() const { return static_cast<int>(m_links.size()); }

    // Tells the machine's port mapper (rpcbind) where the core channel
    // listens, so that clients find it; the error says why not.
    [[nodiscard]] std::expected<void, std::string> registerWithPortMapper();
    // Takes the registration back, if there is one.
    void unregister();

    void setNotice(std::function<void(const std::string&)> notice) { m_notice = std::move(notice); }

private:
    friend class RpcConnection;

    void onNewConnection();
    void notice(const std::string& text) const;
    void forget(RpcConnection* connection);

    // The calls, each answering with VXI-11's error codes.
    VxiLink* createLink(RpcConnection& owner, const std::string& device, bool lock, long& error);
    void destroyLink(long lid);
    [[nodiscard]] VxiLink* find(long lid, const RpcConnection& owner);
    [[nodiscard]] bool lockedOut(long lid) const;

    // Runs the link's lines until none is left, it waits for the wire, or its
    // turn is over.
    void pump(VxiLink& link);
    void schedule(VxiLink& link);
    void runLine(VxiLink& link, const Line& line);
    [[nodiscard]] bool roomFor(VxiLink& link, const Line& line);
    void watchWire();
    void onWirePoll();
    void onWireDrained();
    void progressed(VxiLink& link);

    Instrument& m_instrument;
    Server& m_raw;
    ServerLimits m_limits;
    QTcpServer* m_listener = nullptr;
    std::vector<RpcConnection*> m_connections;
    std::map<long, std::unique_ptr<VxiLink>> m_links;
    long m_nextLink = 1;
    long m_lockHolder = 0; // 0: nobody holds the lock
    bool m_registered = false;
    QTimer m_wirePoll;
    std::size_t m_drained = 0;
    std::function<void(const std::string&)> m_notice;
};

} // namespace lmx::scpi

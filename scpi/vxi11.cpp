// SPDX-License-Identifier: MIT
#include "scpi/vxi11.h"

#include "scpi/lines.h"
#include "scpi/vxi11_rpc.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <optional>
#include <rpc/pmap_clnt.h>
#include <rpc/rpc.h>
#include <rpc/rpcb_clnt.h>
#include <utility>

namespace lmx::scpi {

namespace {

// The largest device_write a client is told to send, and so the largest call
// record taken: the data, plus room for the call's header and credentials.
constexpr unsigned long kMaxRecvSize = 16 * 1024;
constexpr std::size_t kMaxRecord = kMaxRecvSize + 1024;
// The most a device_read hands back at once, and the room of a reply record.
constexpr std::size_t kMaxReadChunk = 16 * 1024;
constexpr std::size_t kMaxReply = kMaxReadChunk + 256;

// VXI-11's error codes and flags.
constexpr long kNoError = 0;
constexpr long kDeviceNotAccessible = 3;
constexpr long kInvalidLink = 4;
constexpr long kNotSupported = 8;
constexpr long kOutOfResources = 9;
constexpr long kLockedByAnother = 11;
constexpr long kNoLockHeld = 12;
constexpr long kIoTimeout = 15;
constexpr long kEndFlag = 0x08;
constexpr long kTermCharSet = 0x80;
constexpr long kReasonRequestCount = 0x01;
constexpr long kReasonTermChar = 0x02;
constexpr long kReasonEnd = 0x04;
// The status byte's message-available bit, for device_readstb.
constexpr unsigned char kMessageAvailable = 0x10;

// The null procedure's empty reply.
bool_t encodeNothing(XDR*, void*) {
    return TRUE;
}

// Whether something accepts TCP connections at the address and port. Asked
// once at start-up, of addresses on this machine, so the wait is short.
bool answers(const QHostAddress& address, quint16 port) {
    if (address.isNull() || address == QHostAddress(QHostAddress::AnyIPv4) ||
        address == QHostAddress(QHostAddress::AnyIPv6) || address == QHostAddress::Any) {
        return false;
    }
    QTcpSocket probe;
    probe.connectToHost(address, port);
    const bool up = probe.waitForConnected(500);
    probe.abort();
    return up;
}

std::string peerOf(const QTcpSocket& socket) {
    return socket.peerAddress().toString().toStdString() + ":" + std::to_string(socket.peerPort());
}

} // namespace

// One link: a client of the instrument, as a raw-socket connection is.
struct VxiLink {
    long id = 0;
    RpcConnection* owner = nullptr;
    LineSplitter splitter;
    std::deque<Line> lines;
    ClientStatus status;
    std::deque<std::string> replies; // each ends with its LF
    std::size_t unread = 0;          // bytes in replies
    std::optional<std::string> held;
    std::optional<std::size_t> heldCompletionAt;
    std::optional<std::string> refuseSends;
    bool waiting = false;
    bool waitingForRoom = false;
    bool scheduled = false;

    [[nodiscard]] bool idle() const { return lines.empty() && !waiting && !waitingForRoom; }
    [[nodiscard]] bool needsWire() const {
        return waiting || waitingForRoom || status.operationCompleteOwed;
    }
    // Waits on what the port takes, not only on its draining.
    [[nodiscard]] bool watchesBacklog() const { return waiting || waitingForRoom; }
    void addReply(std::string reply) {
        reply += '\n';
        unread += reply.size();
        replies.push_back(std::move(reply));
    }
};

// One TCP connection of the core channel: it cuts records out of the stream,
// decodes each call, and answers in order. A call that waits (its link's
// lines have not all run) holds the connection's next call back.
class RpcConnection : public QObject {
public:
    RpcConnection(Vxi11Server& server, QTcpSocket* socket)
        : m_server(server)
        , m_socket(socket)
        , m_peer(peerOf(*socket)) {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(static_cast<qint64>(kMaxRecord));
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(m_socket, &QTcpSocket::readyRead, this, &RpcConnection::onReadable);
        connect(m_socket, &QTcpSocket::disconnected, this, &RpcConnection::close);
    }

    [[nodiscard]] const std::string& peer() const { return m_peer; }

    // The link's lines have moved on: a call waiting for them may be answered.
    void resume() {
        if (!m_pending || m_closed) {
            return;
        }
        VxiLink* link = m_server.find(m_pending->lid, *this);
        if (link == nullptr) {
            m_pending.reset();
            return;
        }
        if (!link->idle() && link->replies.empty()) {
            return;
        }
        if (m_pending->proc == device_write) {
            if (!link->idle()) {
                return;
            }
            Device_WriteResp resp{kNoError, m_pending->size};
            answer(m_pending->xid, reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &resp);
        } else {
            read(*link, m_pending->xid, m_pending->size, m_pending->termChar);
        }
        m_pending.reset();
        // A call answered later: the next call, if one waits, is read on the
        // loop's next pass, not from inside this one.
        if (!m_inCall) {
            QMetaObject::invokeMethod(this, &RpcConnection::onReadable, Qt::QueuedConnection);
        }
    }

    void close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_socket->disconnect(this);
        m_socket->abort();
        m_server.forget(this);
        deleteLater();
    }

private:
    struct Pending {
        std::uint32_t xid = 0;
        int proc = 0;
        long lid = 0;
        unsigned long size = 0; // bytes written, or bytes asked for
        std::optional<char> termChar;
    };

    void onReadable() {
        while (!m_closed && !m_pending) {
            if (!m_haveMark) {
                if (m_socket->bytesAvailable() < 4) {
                    return;
                }
                unsigned char mark[4];
                m_socket->read(reinterpret_cast<char*>(mark), 4);
                const std::uint32_t value = (std::uint32_t{mark[0]} << 24) |
                                            (std::uint32_t{mark[1]} << 16) |
                                            (std::uint32_t{mark[2]} << 8) | mark[3];
                m_lastFragment = (value & 0x80000000U) != 0;
                m_fragmentLeft = value & 0x7fffffffU;
                if (m_record.size() + m_fragmentLeft > kMaxRecord) {
                    m_server.notice(m_peer + " closed: it sent an RPC record of " +
                                    std::to_string(m_record.size() + m_fragmentLeft) +
                                    " bytes, more than the " + std::to_string(kMaxRecord) +
                                    " taken");
                    close();
                    return;
                }
                m_haveMark = true;
            }
            if (m_fragmentLeft > 0) {
                const qint64 available = m_socket->bytesAvailable();
                if (available == 0) {
                    return;
                }
                const std::size_t take =
                    std::min<std::size_t>(m_fragmentLeft, static_cast<std::size_t>(available));
                const std::size_t at = m_record.size();
                m_record.resize(at + take);
                m_socket->read(m_record.data() + at, static_cast<qint64>(take));
                m_fragmentLeft -= take;
                if (m_fragmentLeft > 0) {
                    return;
                }
            }
            m_haveMark = false;
            if (m_lastFragment) {
                std::string record = std::move(m_record);
                m_record.clear();
                m_inCall = true;
                call(record);
                m_inCall = false;
            }
        }
    }

    // Decodes one call and answers it, now or once its link's lines have run.
    void call(std::string& record) {
        XDR xdr;
        xdrmem_create(&xdr, record.data(), static_cast<u_int>(record.size()), XDR_DECODE);
        rpc_msg message{};
        char credentials[MAX_AUTH_BYTES];
        char verifier[MAX_AUTH_BYTES];
        message.rm_call.cb_cred.oa_base = credentials;
        message.rm_call.cb_verf.oa_base = verifier;
        if (!xdr_callmsg(&xdr, &message)) {
            m_server.notice(m_peer + " closed: it sent " + std::to_string(record.size()) +
                            " bytes that are no RPC call");
            close();
            return;
        }
        const std::uint32_t xid = message.rm_xid;
        if (message.rm_call.cb_prog != DEVICE_CORE) {
            refuse(xid, PROG_UNAVAIL);
            return;
        }
        if (message.rm_call.cb_vers != DEVICE_CORE_VERSION) {
            refuse(xid, PROG_MISMATCH);
            return;
        }
        switch (message.rm_call.cb_proc) {
        case NULLPROC:
            answer(xid, reinterpret_cast<xdrproc_t>(encodeNothing), nullptr);
            return;
        case create_link:
            createLink(xdr, xid);
            return;
        case device_write:
            write(xdr, xid);
            return;
        case device_read:
            readCall(xdr, xid);
            return;
        case device_readstb:
        case device_trigger:
        case device_clear:
        case device_remote:
        case device_local:
            generic(xdr, xid, static_cast<int>(message.rm_call.cb_proc));
            return;
        case device_lock:
            lock(xdr, xid);
            return;
        case device_unlock:
        case destroy_link:
            byLink(xdr, xid, static_cast<int>(message.rm_call.cb_proc));
            return;
        case device_enable_srq:
        case device_docmd:
        case create_intr_chan:
        case destroy_intr_chan:
            unsupported(xid, static_cast<int>(message.rm_call.cb_proc));
            return;
        default:
            refuse(xid, PROC_UNAVAIL);
            return;
        }
    }

    void createLink(XDR& xdr, std::uint32_t xid) {
        Create_LinkParms parms{};
        if (!xdr_Create_LinkParms(&xdr, &parms)) {
            garbage(xid, reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms), &parms);
            return;
        }
        Create_LinkResp resp{};
        const std::string device = parms.device != nullptr ? parms.device : "";
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Create_LinkParms),
                 reinterpret_cast<char*>(&parms));
        long error = kNoError;
        if (VxiLink* link = m_server.createLink(*this, device, parms.lockDevice != 0, error)) {
            resp.lid = link->id;
            resp.maxRecvSize = kMaxRecvSize;
        }
        resp.error = error;
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Create_LinkResp), &resp);
    }

    void write(XDR& xdr, std::uint32_t xid) {
        Device_WriteParms parms{};
        if (!xdr_Device_WriteParms(&xdr, &parms)) {
            garbage(xid, reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms), &parms);
            return;
        }
        const std::string data(parms.data.data_val, parms.data.data_len);
        const long lid = parms.lid;
        const bool end = (parms.flags & kEndFlag) != 0;
        xdr_free(reinterpret_cast<xdrproc_t>(xdr_Device_WriteParms),
                 reinterpret_cast<char*>(&parms));
        Device_WriteResp resp{};
        VxiLink* link = m_server.find(lid, *this);
        if (link == nullptr || m_server.lockedOut(lid)) {
            resp.error = link == nullptr ? kInvalidLink : kLockedByAnother;
            answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_WriteResp), &resp);
            return;
        }
        for (Line& line : link->splitter.feed(data)) {
            link->lines.push_back(std::move(line));
        }
        // END ends the message: its last line needs no LF of its own.
        if (end && (data.empty() || data.back() != '\n') &&
            (link->splitter.pending() > 0 || !data.empty())) {
            for (Line& line : link->splitter.feed("\n")) {
                link->lines.push_back(std::move(line));
            }
        }
        m_pending = Pending{.xid = xid,
                            .proc = device_write,
                            .lid = lid,
                            .size = static_cast<unsigned long>(data.size()),
                            .termChar = std::nullopt};
        m_server.pump(*link);
        m_server.progressed(*link);
    }

    void readCall(XDR& xdr, std::uint32_t xid) {
        Device_ReadParms parms{};
        if (!xdr_Device_ReadParms(&xdr, &parms)) {
            garbage(xid, reinterpret_cast<xdrproc_t>(xdr_Device_ReadParms), &parms);
            return;
        }
        VxiLink* link = m_server.find(parms.lid, *this);
        if (link == nullptr || m_server.lockedOut(parms.lid)) {
            Device_ReadResp resp{};
            resp.error = link == nullptr ? kInvalidLink : kLockedByAnother;
            answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &resp);
            return;
        }
        m_pending = Pending{.xid = xid,
                            .proc = device_read,
                            .lid = parms.lid,
                            .size = parms.requestSize,
                            .termChar = (parms.flags & kTermCharSet) != 0
                                            ? std::optional<char>(parms.termChar)
                                            : std::nullopt};
        resume();
    }

    // Hands back what the link's replies hold, up to the size asked for:
    // END where a reply ends, at the term character when one is set. With
    // nothing to hand back and nothing left to run, nothing will come: the
    // read ends at once with VXI-11's I/O timeout rather than holding the
    // connection for the client's whole timeout.
    void read(VxiLink& link, std::uint32_t xid, unsigned long requestSize,
              std::optional<char> termChar) {
        Device_ReadResp resp{};
        std::string data;
        if (link.replies.empty()) {
            resp.error = kIoTimeout;
        } else {
            std::string& front = link.replies.front();
            std::size_t take = std::min<std::size_t>(
                {front.size(), static_cast<std::size_t>(requestSize), kMaxReadChunk});
            if (termChar) {
                const std::size_t at = front.find(*termChar);
                if (at != std::string::npos && at + 1 < take) {
                    take = at + 1;
                }
            }
            data = front.substr(0, take);
            if (take == front.size()) {
                resp.reason = kReasonEnd;
                link.replies.pop_front();
            } else {
                front.erase(0, take);
                resp.reason =
                    termChar && data.back() == *termChar ? kReasonTermChar : kReasonRequestCount;
            }
            link.unread -= take;
        }
        resp.data.data_val = data.data();
        resp.data.data_len = static_cast<u_int>(data.size());
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_ReadResp), &resp);
    }

    void generic(XDR& xdr, std::uint32_t xid, int proc) {
        Device_GenericParms parms{};
        if (!xdr_Device_GenericParms(&xdr, &parms)) {
            garbage(xid, reinterpret_cast<xdrproc_t>(xdr_Device_GenericParms), &parms);
            return;
        }
        VxiLink* link = m_server.find(parms.lid, *this);
        long error = kNoError;
        if (link == nullptr) {
            error = kInvalidLink;
        } else if (m_server.lockedOut(parms.lid)) {
            error = kLockedByAnother;
        }
        if (proc == device_readstb) {
            Device_ReadStbResp resp{};
            resp.error = error;
            if (error == kNoError) {
                resp.stb = static_cast<u_char>(link->status.statusByte() |
                                               (link->replies.empty() ? 0 : kMessageAvailable));
            }
            answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_ReadStbResp), &resp);
            return;
        }
        if (error == kNoError && proc == device_trigger) {
            error = kNotSupported; // the module has no trigger
        }
        if (error == kNoError && proc == device_clear) {
            // Device clear: what the link sent and was not run, and its
            // replies not read, are dropped; its error queue stays.
            link->splitter = LineSplitter();
            link->lines.clear();
            link->replies.clear();
            link->unread = 0;
            link->held.reset();
            link->waiting = false;
            link->waitingForRoom = false;
        }
        Device_Error resp{error};
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_Error), &resp);
    }

    void lock(XDR& xdr, std::uint32_t xid) {
        Device_LockParms parms{};
        if (!xdr_Device_LockParms(&xdr, &parms)) {
            garbage(xid, reinterpret_cast<xdrproc_t>(xdr_Device_LockParms), &parms);
            return;
        }
        Device_Error resp{kNoError};
        if (m_server.find(parms.lid, *this) == nullptr) {
            resp.error = kInvalidLink;
        } else if (m_server.lockedOut(parms.lid)) {
            resp.error = kLockedByAnother;
        } else {
            m_server.m_lockHolder = parms.lid;
        }
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_Error), &resp);
    }

    void byLink(XDR& xdr, std::uint32_t xid, int proc) {
        Device_Link lid = 0;
        if (!xdr_Device_Link(&xdr, &lid)) {
            refuse(xid, GARBAGE_ARGS);
            return;
        }
        Device_Error resp{kNoError};
        if (m_server.find(lid, *this) == nullptr) {
            resp.error = kInvalidLink;
        } else if (proc == device_unlock) {
            if (m_server.m_lockHolder != lid) {
                resp.error = kNoLockHeld;
            } else {
                m_server.m_lockHolder = 0;
            }
        } else {
            m_server.destroyLink(lid);
        }
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_Error), &resp);
    }

    void unsupported(std::uint32_t xid, int proc) {
        if (proc == device_docmd) {
            Device_DocmdResp resp{};
            resp.error = kNotSupported;
            answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_DocmdResp), &resp);
            return;
        }
        Device_Error resp{kNotSupported};
        answer(xid, reinterpret_cast<xdrproc_t>(xdr_Device_Error), &resp);
    }

    void garbage(std::uint32_t xid, xdrproc_t proc, void* parms) {
        xdr_free(proc, static_cast<char*>(parms));
        refuse(xid, GARBAGE_ARGS);
    }

    void refuse(std::uint32_t xid, accept_stat why) { answer(xid, nullptr, nullptr, why); }

    // Encodes the reply and sends it as one record.
    void answer(std::uint32_t xid, xdrproc_t proc, void* result, accept_stat stat = SUCCESS) {
        rpc_msg reply{};
        reply.rm_xid = xid;
        reply.rm_direction = REPLY;
        reply.rm_reply.rp_stat = MSG_ACCEPTED;
        reply.acpted_rply.ar_verf = _null_auth;
        reply.acpted_rply.ar_stat = stat;
        if (stat == SUCCESS) {
            reply.acpted_rply.ar_results.where = static_cast<char*>(result);
            reply.acpted_rply.ar_results.proc = proc;
        } else if (stat == PROG_MISMATCH) {
            reply.acpted_rply.ar_vers.low = DEVICE_CORE_VERSION;
            reply.acpted_rply.ar_vers.high = DEVICE_CORE_VERSION;
        }
        const unsigned long size = xdr_sizeof(reinterpret_cast<xdrproc_t>(xdr_replymsg), &reply);
        if (size == 0 || size > kMaxReply) {
            m_server.notice(m_peer + " closed: a reply could not be encoded");
            close();
            return;
        }
        std::string out(4 + size, '\0');
        XDR xdr;
        xdrmem_create(&xdr, out.data() + 4, static_cast<u_int>(size), XDR_ENCODE);
        if (!xdr_replymsg(&xdr, &reply)) {
            m_server.notice(m_peer + " closed: a reply could not be encoded");
            close();
            return;
        }
        const std::uint32_t length = xdr_getpos(&xdr);
        const std::uint32_t mark = htonl(0x80000000U | length);
        std::memcpy(out.data(), &mark, 4);
        out.resize(4 + length);
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
        m_socket->flush(); // now, not on the loop's next pass: the client waits for it
        if (m_socket->bytesToWrite() > m_server.m_limits.maxUnreadBytes) {
            m_server.notice(m_peer + " closed: it does not read its replies");
            close();
        }
    }

    Vxi11Server& m_server;
    QTcpSocket* m_socket;
    std::string m_peer;
    std::string m_record;
    std::size_t m_fragmentLeft = 0;
    bool m_haveMark = false;
    bool m_lastFragment = false;
    bool m_closed = false;
    bool m_inCall = false;
    std::optional<Pending> m_pending;
};

Vxi11Server::Vxi11Server(Instrument& instrument, Server& raw, ServerLimits limits, QObject* parent)
    : QObject(parent)
    , m_instrument(instrument)
    , m_raw(raw)
    , m_limits(limits)
    , m_listener(new QTcpServer(this)) {
    m_listener->setMaxPendingConnections(m_limits.maxClients);
    connect(m_listener, &QTcpServer::newConnection, this, &Vxi11Server::onNewConnection);
    // As the raw socket's: the port says when it has drained, and what it has
    // taken is looked at only while a link waits for room or for the wire.
    m_drained = m_instrument.port().whenDrained([this] { onWireDrained(); });
    m_wirePoll.setInterval(1);
    connect(&m_wirePoll, &QTimer::timeout, this, &Vxi11Server::onWirePoll);
}

Vxi11Server::~Vxi11Server() {
    m_instrument.port().forgetDrained(m_drained);
    unregister();
    for (RpcConnection* c : m_connections) {
        c->disconnect();
        delete c;
    }
}

std::expected<void, std::string> Vxi11Server::listen(const QHostAddress& address, quint16 port) {
    if (!m_listener->listen(address, port)) {
        return std::unexpected("cannot listen for VXI-11 on " + address.toString().toStdString() +
                               ":" + std::to_string(port) + ": " +
                               m_listener->errorString().toStdString());
    }
    return {};
}

quint16 Vxi11Server::port() const {
    return m_listener->serverPort();
}

std::expected<void, std::string> Vxi11Server::registerWithPortMapper() {
    // A registration that is there already may be a live server's: it is
    // reported, never taken over.
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    u_short held = pmap_getport(&local, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    if (held != 0 && !answers(QHostAddress(QHostAddress::LocalHost), held) &&
        !answers(m_listener->serverAddress(), held)) {
        // Left by a server that was killed or crashed (a service restarted
        // after a failure meets it): nobody answers there, so it is taken back.
        (void)pmap_unset(DEVICE_CORE, DEVICE_CORE_VERSION);
        notice("took back VXI-11's registration of port " + std::to_string(held) +
               ", where nothing listens any more");
        held = pmap_getport(&local, DEVICE_CORE, DEVICE_CORE_VERSION, IPPROTO_TCP);
    }
    if (held != 0) {
        return std::unexpected("another VXI-11 server is registered with the port mapper, on "
                               "port " +
                               std::to_string(held) + " (rpcinfo -p shows it)");
    }
    if (rpc_createerr.cf_stat != RPC_PROGNOTREGISTERED) {
        return std::unexpected(std::string("no port mapper runs here (Debian's rpcbind brings "
                                           "it); VISA's ::INSTR and lxi find VXI-11 only "
                                           "through it"));
    }
    // Registered with the address it listens on (pmap_set would say "any
    // address", and leaks its own copy of it in this libtirpc).
    sockaddr_storage where{};
    const QHostAddress address = m_listener->serverAddress();
    const bool six = address.protocol() == QAbstractSocket::IPv6Protocol;
    if (six) {
        auto& in6 = reinterpret_cast<sockaddr_in6&>(where);
        in6.sin6_family = AF_INET6;
        in6.sin6_port = htons(port());
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&in6.sin6_addr, &bytes, sizeof in6.sin6_addr);
    } else {
        auto& in4 = reinterpret_cast<sockaddr_in&>(where);
        in4.sin_family = AF_INET;
        in4.sin_port = htons(port());
        in4.sin_addr.s_addr = htonl(address.toIPv4Address());
    }
    netbuf buffer{};
    buffer.buf = &where;
    buffer.len = buffer.maxlen = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    netconfig* tcp = getnetconfigent(six ? "tcp6" : "tcp");
    if (tcp == nullptr) {
        return std::unexpected(std::string("this system knows no TCP transport for RPC"));
    }
    const bool set = rpcb_set(DEVICE_CORE, DEVICE_CORE_VERSION, tcp, &buffer) != 0;
    freenetconfigent(tcp);
    if (!set) {
        return std::unexpected(std::string("the port mapper refused the registration"));
    }
    m_registered = true;
    return {};
}

void Vxi11Server::unregister() {
    if (m_registered) {
        m_registered = false;
        (void)rpcb_unset(DEVICE_CORE, DEVICE_CORE_VERSION, nullptr);
    }
}

void Vxi11Server::onNewConnection() {
    while (QTcpSocket* socket = m_listener->nextPendingConnection()) {
        // Connections beyond the clients served are turned away: a link is
        // what counts, but a peer holding connections without links must
        // not hold descriptors without end either.
        if (static_cast<int>(m_connections.size()) >= 2 * m_limits.maxClients) {
            notice(peerOf(*socket) + " refused (VXI-11): too many connections");
            socket->abort();
            socket->deleteLater();
            continue;
        }
        auto* connection = new RpcConnection(*this, socket);
        connection->setParent(this);
        m_connections.push_back(connection);
        notice(connection->peer() + " connected (VXI-11)");
    }
}

void Vxi11Server::forget(RpcConnection* connection) {
    std::erase(m_connections, connection);
    std::vector<long> owned;
    for (const auto& [lid, link] : m_links) {
        if (link->owner == connection) {
            owned.push_back(lid);
        }
    }
    for (const long lid : owned) {
        destroyLink(lid);
    }
    notice(connection->peer() + " closed (VXI-11)");
}

void Vxi11Server::notice(const std::string& text) const {
    if (m_notice) {
        m_notice(text);
    }
}

VxiLink* Vxi11Server::createLink(RpcConnection& owner, const std::string& device, bool lock,
                                 long& error) {
    std::string name = device;
    std::ranges::transform(name, name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name != "inst0") {
        error = kDeviceNotAccessible;
        return nullptr;
    }
    if (m_raw.clientCount() >= m_raw.maxClients()) {
        notice(owner.peer() + " refused a link: " + std::to_string(m_raw.maxClients()) +
               " clients are connected, the most served at once");
        error = kOutOfResources;
        return nullptr;
    }
    if (lock && m_lockHolder != 0) {
        error = kLockedByAnother;
        return nullptr;
    }
    auto link = std::make_unique<VxiLink>();
    link->id = m_nextLink++;
    link->owner = &owner;
    VxiLink* made = link.get();
    m_links.emplace(made->id, std::move(link));
    if (lock) {
        m_lockHolder = made->id;
    }
    error = kNoError;
    return made;
}

void Vxi11Server::destroyLink(long lid) {
    if (m_lockHolder == lid) {
        m_lockHolder = 0;
    }
    m_links.erase(lid);
}

VxiLink* Vxi11Server::find(long lid, const RpcConnection& owner) {
    const auto it = m_links.find(lid);
    return it != m_links.end() && it->second->owner == &owner ? it->second.get() : nullptr;
}

bool Vxi11Server::lockedOut(long lid) const {
    return m_lockHolder != 0 && m_lockHolder != lid;
}

void Vxi11Server::pump(VxiLink& link) {
    link.scheduled = false;
    int budget = m_limits.linesPerTurn;
    while (!link.waiting && !link.waitingForRoom && !link.lines.empty()) {
        if (budget-- == 0) {
            schedule(link);
            return;
        }
        if (!roomFor(link, link.lines.front())) {
            return;
        }
        const Line line = std::move(link.lines.front());
        link.lines.pop_front();
        runLine(link, line);
    }
}

void Vxi11Server::schedule(VxiLink& link) {
    if (link.scheduled) {
        return;
    }
    link.scheduled = true;
    const long lid = link.id;
    QMetaObject::invokeMethod(
        this,
        [this, lid] {
            const auto it = m_links.find(lid);
            if (it != m_links.end()) {
                pump(*it->second);
                progressed(*it->second);
            }
        },
        Qt::QueuedConnection);
}

void Vxi11Server::progressed(VxiLink& link) {
    if (link.unread > static_cast<std::size_t>(m_limits.maxUnreadBytes)) {
        // A client that writes queries and never reads them.
        notice(link.owner->peer() + " closed: it does not read its replies (more than " +
               std::to_string(m_limits.maxUnreadBytes / 1024) + " KiB waiting)");
        link.owner->close();
        return;
    }
    link.owner->resume();
}

bool Vxi11Server::roomFor(VxiLink& link, const Line& line) {
    if (line.overrun || !Instrument::maySend(line.text)) {
        return true;
    }
    const ModulePort::Backlog backlog = m_instrument.port().backlog();
    if (backlog.waitingBytes < m_limits.maxQueuedBytes) {
        return true;
    }
    if (backlog.stalled >= m_limits.notTakingData) {
        link.refuseSends = Instrument::notTakingData(backlog);
        return true;
    }
    link.waitingForRoom = true;
    watchWire();
    return false;
}

void Vxi11Server::runLine(VxiLink& link, const Line& line) {
    if (line.overrun) {
        Instrument::overrun(link.status);
        return;
    }
    m_instrument.refuseSends(std::exchange(link.refuseSends, std::nullopt));
    LineResult result = m_instrument.run(line.text, link.status);
    m_instrument.refuseSends(std::nullopt);
    if (result.waitForWire) {
        link.waiting = true;
        link.held = std::move(result.reply);
        link.heldCompletionAt = result.completionAt;
        watchWire();
        return;
    }
    if (result.reply) {
        link.addReply(std::move(*result.reply));
    }
}

void Vxi11Server::watchWire() {
    if (!m_wirePoll.isActive()) {
        m_wirePoll.start();
    }
}

// As the raw socket's: a link waiting for room looks again when the wire
// moves or empties, and a wait for the wire ends when it empties or stalls
// past the bound.
void Vxi11Server::onWireDrained() {
    std::vector<long> waiting;
    for (const auto& [lid, link] : m_links) {
        if (link->needsWire()) {
            waiting.push_back(lid);
        }
    }
    for (const long lid : waiting) {
        const auto it = m_links.find(lid);
        if (it == m_links.end()) {
            continue;
        }
        VxiLink& link = *it->second;
        Instrument::wireDrained(link.status);
        if (link.waitingForRoom) {
            link.waitingForRoom = false;
            schedule(link);
        }
        if (link.waiting) {
            link.waiting = false;
            if (link.held) {
                link.addReply(std::move(*link.held));
                link.held.reset();
            }
            schedule(link);
        }
    }
}

void Vxi11Server::onWirePoll() {
    std::vector<long> waiting;
    for (const auto& [lid, link] : m_links) {
        if (link->watchesBacklog()) {
            waiting.push_back(lid);
        }
    }
    if (waiting.empty()) {
        m_wirePoll.stop();
        return;
    }
    const ModulePort::Backlog backlog = m_instrument.port().backlog();
    for (const long lid : waiting) {
        const auto it = m_links.find(lid);
        if (it == m_links.end()) {
            continue;
        }
        VxiLink& link = *it->second;
        if (link.waitingForRoom) {
            link.waitingForRoom = false;
            schedule(link);
        }
        if (link.waiting && backlog.stalled >= m_limits.notTakingData) {
            Instrument::notTakingData(link.status, backlog);
            if (link.held && link.heldCompletionAt && *link.heldCompletionAt < link.held->size()) {
                (*link.held)[*link.heldCompletionAt] = '0';
            }
            link.waiting = false;
            if (link.held) {
                link.addReply(std::move(*link.held));
                link.held.reset();
            }
            schedule(link);
        }
    }
}

} // namespace lmx::scpi

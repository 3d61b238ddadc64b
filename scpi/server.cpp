// SPDX-License-Identifier: MIT
#include "scpi/server.h"

#include "scpi/lines.h"

#include <QSocketNotifier>
#include <QTcpServer>
#include <algorithm>
#include <cerrno>
#include <deque>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace lmx::scpi {

namespace {

// Bytes cut into lines at a time, and held ahead of the lines being run: a
// long batch waits in the system's buffers, not in ours.
constexpr std::size_t kReadChunk = 4096;
constexpr std::size_t kReadAhead = 16 * 1024;

std::string peerText(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "a client";
    }
    const QHostAddress host(reinterpret_cast<const sockaddr*>(&address));
    const quint16 port = address.ss_family == AF_INET6
                             ? ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port)
                             : ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    return host.toString().toStdString() + ":" + std::to_string(port);
}

std::string linesText(std::size_t count) {
    return std::to_string(count) + (count == 1 ? " line" : " lines");
}

} // namespace

// Hands each accepted socket over as a descriptor: the connection reads and
// writes it itself, because a QTcpSocket closes both ways when the client
// ends its input, and a client that half-closes after its batch still waits
// for the replies.
class Listener final : public QTcpServer {
public:
    Listener(std::function<void(int)> accepted, QObject* parent)
        : QTcpServer(parent)
        , m_accepted(std::move(accepted)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        m_accepted(static_cast<int>(descriptor));
    }

private:
    std::function<void(int)> m_accepted;
};

// One client: its socket, its lines not yet run, its status, its replies not
// yet taken, and a reply held while it waits for the wire.
//
// The end of the client's input (a half-close, or a close) ends the lines:
// every complete line received runs, and the connection closes once their
// replies are sent. Bytes after the last LF are no line and do not run; the
// notice says so.
class Connection : public QObject {
public:
    Connection(Server& server, int fd)
        : m_server(server)
        , m_fd(fd)
        , m_peer(peerText(fd))
        , m_readable(fd, QSocketNotifier::Read, this)
        , m_writable(fd, QSocketNotifier::Write, this) {
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        const int one = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        const int sendBuffer = static_cast<int>(server.m_limits.maxUnreadBytes);
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
        m_writable.setEnabled(false);
        connect(&m_readable, &QSocketNotifier::activated, this, &Connection::onReadable);
        connect(&m_writable, &QSocketNotifier::activated, this, &Connection::onWritable);
    }
    ~Connection() override {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    [[nodiscard]] const std::string& peer() const { return m_peer; }

    // Runs lines until none is left, the client waits for the wire, or its
    // turn is over; then lets the loop serve the others and comes back.
    void pump() {
        m_scheduled = false;
        int budget = m_server.m_limits.linesPerTurn;
        while (!m_closed && !m_waiting && !m_waitingForRoom) {
            if (m_lines.empty()) {
                if (!m_inbox.empty()) {
                    split();
                    continue;
                }
                if (m_inputEnded) {
                    finishIfDone();
                }
                return;
            }
            if (budget-- == 0) {
                schedule();
                return;
            }
            if (!roomFor(m_lines.front())) {
                continue;
            }
            Line line = std::move(m_lines.front());
            m_lines.pop_front();
            runLine(line);
        }
    }

    // The wire is empty: what *OPC owes, and the reply held for *OPC?.
    void wireDrained() {
        Instrument::wireDrained(m_status);
        if (m_waitingForRoom) {
            m_waitingForRoom = false;
            schedule();
        }
        if (!m_waiting) {
            return;
        }
        m_waiting = false;
        if (m_held) {
            write(*m_held);
            m_held.reset();
        }
        schedule();
    }

    // The wire has moved, or has not for a while: a line waiting for room
    // looks again, and a wait for the wire that has lasted past the bound
    // ends with *OPC? answering 0 and -240 in the queue.
    void wireWaiting(const ModulePort::Backlog& backlog) {
        if (m_waitingForRoom) {
            m_waitingForRoom = false;
            schedule();
        }
        if (m_waiting && backlog.stalled >= m_server.m_limits.notTakingData) {
            Instrument::notTakingData(m_status, backlog);
            m_waiting = false;
            if (m_held) {
                if (m_heldCompletionAt && *m_heldCompletionAt < m_held->size()) {
                    (*m_held)[*m_heldCompletionAt] = '0';
                }
                write(*m_held);
                m_held.reset();
            }
            schedule();
        }
    }

    [[nodiscard]] bool needsWire() const {
        return m_waiting || m_waitingForRoom || m_status.operationCompleteOwed;
    }
    // Waits on what the port takes, not only on its draining.
    [[nodiscard]] bool watchesBacklog() const { return m_waiting || m_waitingForRoom; }

    void close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_readable.setEnabled(false);
        m_writable.setEnabled(false);
        ::close(std::exchange(m_fd, -1));
        m_server.forget(this);
        deleteLater();
    }

private:
    // Takes what the client has sent into the inbox, up to its bound; the
    // notifier stays on while there is room, so that clients are served in
    // the order they connected when their bytes arrive together.
    void receive() {
        char buffer[kReadAhead];
        const std::size_t room = kReadAhead - m_inbox.size();
        while (room > 0) {
            const ssize_t got = ::recv(m_fd, buffer, room, 0);
            if (got > 0) {
                m_inbox.append(buffer, static_cast<std::size_t>(got));
                break;
            }
            if (got == 0) {
                m_inputEnded = true;
                break;
            }
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                close();
            }
            return;
        }
        m_readable.setEnabled(!m_inputEnded && m_inbox.size() < kReadAhead);
    }

    // Cuts a chunk of the inbox into lines.
    void split() {
        const std::size_t take = std::min(m_inbox.size(), kReadChunk);
        for (Line& line : m_splitter.feed({m_inbox.data(), take})) {
            m_lines.push_back(std::move(line));
        }
        m_inbox.erase(0, take);
        if (!m_inputEnded && !m_closed && !m_readable.isEnabled()) {
            m_readable.setEnabled(true);
        }
    }

    void onReadable() {
        receive();
        pump();
    }

    void onWritable() {
        flush();
        if (!m_closed && m_out.empty()) {
            finishIfDone();
        }
    }

    // After the end of input: closes once every line has run and its replies
    // have gone.
    void finishIfDone() {
        if (!m_inputEnded || !m_lines.empty() || !m_inbox.empty() || m_waiting ||
            m_waitingForRoom) {
            return;
        }
        if (m_splitter.pending() > 0) {
            m_server.notice(m_peer + " ended its input inside a line: the " +
                            std::to_string(m_splitter.pending()) +
                            " bytes after its last LF are no line and did not run");
            m_splitter = LineSplitter();
        }
        if (m_out.empty()) {
            close();
        }
    }

    // Whether the line may run now. A line that would send waits while the
    // queue to the port is full; once the port has taken nothing for the
    // bound, it runs with its sending commands refused (-240).
    bool roomFor(const Line& line) {
        if (line.overrun || !Instrument::maySend(line.text)) {
            return true;
        }
        const ModulePort::Backlog backlog = m_server.m_instrument.port().backlog();
        if (backlog.waitingBytes < m_server.m_limits.maxQueuedBytes) {
            return true;
        }
        if (backlog.stalled >= m_server.m_limits.notTakingData) {
            // It runs, its sending commands refused and its queries answered.
            m_refuseSends = Instrument::notTakingData(backlog);
            return true;
        }
        m_waitingForRoom = true;
        m_server.watchWire();
        return false;
    }

    void runLine(const Line& line) {
        if (line.overrun) {
            Instrument::overrun(m_status);
            return;
        }
        Instrument& instrument = m_server.m_instrument;
        instrument.refuseSends(std::exchange(m_refuseSends, std::nullopt));
        LineResult result = instrument.run(line.text, m_status);
        instrument.refuseSends(std::nullopt);
        if (result.waitForWire) {
            m_waiting = true;
            m_held = std::move(result.reply);
            m_heldCompletionAt = result.completionAt;
            m_server.watchWire();
            return;
        }
        if (result.reply) {
            write(*result.reply);
        }
    }

    void write(const std::string& reply) {
        if (m_closed) {
            return;
        }
        m_out += reply;
        m_out += '\n';
        flush();
        if (!m_closed && static_cast<qint64>(m_out.size()) > m_server.m_limits.maxUnreadBytes) {
            m_server.notice(m_peer + " closed: it does not read its replies (more than " +
                            std::to_string(m_server.m_limits.maxUnreadBytes / 1024) +
                            " KiB waiting); " + linesText(m_lines.size()) + " it sent did not run");
            close();
        }
    }

    // Sends what the system takes now; the rest waits for the socket to
    // become writable.
    void flush() {
        std::size_t sent = 0;
        while (sent < m_out.size()) {
            const ssize_t put =
                ::send(m_fd, m_out.data() + sent, m_out.size() - sent, MSG_NOSIGNAL);
            if (put > 0) {
                sent += static_cast<std::size_t>(put);
                continue;
            }
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // The client has gone both ways: nobody is left to answer.
            m_out.clear();
            close();
            return;
        }
        m_out.erase(0, sent);
        m_writable.setEnabled(!m_out.empty());
    }

    void schedule() {
        if (!m_scheduled && !m_closed) {
            m_scheduled = true;
            QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
        }
    }

    Server& m_server;
    int m_fd;
    std::string m_peer;
    QSocketNotifier m_readable;
    QSocketNotifier m_writable;
    std::string m_inbox; // read, not yet cut into lines
    LineSplitter m_splitter;
    std::deque<Line> m_lines;
    std::string m_out;
    ClientStatus m_status;
    std::optional<std::string> m_held;
    std::optional<std::size_t> m_heldCompletionAt;
    std::optional<std::string> m_refuseSends; // for the next line, set by roomFor()
    bool m_waiting = false;
    bool m_waitingForRoom = false;
    bool m_scheduled = false;
    bool m_inputEnded = false;
    bool m_closed = false;
};

Server::Server(Instrument& instrument, ServerLimits limits, QObject* parent)
    : QObject(parent)
    , m_instrument(instrument)
    , m_limits(limits)
    , m_server(new Listener([this](int fd) { onNewConnection(fd); }, this)) {
    // The port says when it has drained. What it has taken is looked at only
    // while a client waits for room or for the wire, for the bound on a port
    // that takes nothing.
    m_drained = m_instrument.port().whenDrained([this] { onWireDrained(); });
    m_wirePoll.setInterval(1);
    connect(&m_wirePoll, &QTimer::timeout, this, &Server::onWirePoll);
}

Server::~Server() {
    m_instrument.port().forgetDrained(m_drained);
    for (Connection* c : m_connections) {
        c->disconnect();
        delete c;
    }
}

std::expected<void, std::string> Server::listen(const QHostAddress& address, quint16 port) {
    if (!m_server->listen(address, port)) {
        return std::unexpected("cannot listen on " + address.toString().toStdString() + ":" +
                               std::to_string(port) + ": " + m_server->errorString().toStdString() +
                               " (another program may hold the port; --listen picks another)");
    }
    return {};
}

quint16 Server::port() const {
    return m_server->serverPort();
}

void Server::onNewConnection(int fd) {
    if (clientCount() >= m_limits.maxClients) {
        const std::string peer = peerText(fd);
        const std::string refusal =
            "lmx23x6ctl serve: refused: " + std::to_string(m_limits.maxClients) +
            " clients are connected, the most served at once; "
            "try again when one has closed\n";
        // A fresh socket's buffer takes one short line whole.
        (void)::send(fd, refusal.data(), refusal.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
        notice(peer + " refused: " + std::to_string(m_limits.maxClients) +
               " clients are connected");
        return;
    }
    auto* connection = new Connection(*this, fd);
    connection->setParent(this);
    m_connections.push_back(connection);
    notice(connection->peer() + " connected");
    connection->pump();
}

void Server::forget(Connection* connection) {
    std::erase(m_connections, connection);
    notice(connection->peer() + " closed");
}

void Server::notice(const std::string& text) const {
    if (m_notice) {
        m_notice(text);
    }
}

void Server::watchWire() {
    if (!m_wirePoll.isActive()) {
        m_wirePoll.start();
    }
}

void Server::onWireDrained() {
    // A copy: a reply written here may close its connection.
    const std::vector<Connection*> waiting = m_connections;
    for (Connection* c : waiting) {
        if (std::ranges::find(m_connections, c) != m_connections.end() && c->needsWire()) {
            c->wireDrained();
        }
    }
}

void Server::onWirePoll() {
    const std::vector<Connection*> waiting = m_connections;
    const auto stillThere = [this](Connection* c) {
        return std::ranges::find(m_connections, c) != m_connections.end() && c->watchesBacklog();
    };
    if (std::ranges::none_of(waiting, stillThere)) {
        m_wirePoll.stop();
        return;
    }
    const ModulePort::Backlog backlog = m_instrument.port().backlog();
    for (Connection* c : waiting) {
        if (stillThere(c)) {
            c->wireWaiting(backlog);
        }
    }
}

} // namespace lmx::scpi

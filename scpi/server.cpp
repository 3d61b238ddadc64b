// SPDX-License-Identifier: MIT
#include "scpi/server.h"

#include "scpi/lines.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <deque>

namespace lmx::scpi {

namespace {

// Bytes taken from a client's socket at a time, and held ahead of the lines
// being run.
constexpr qint64 kReadChunk = 4096;
constexpr qint64 kReadAhead = 16 * 1024;

std::string peerText(const QTcpSocket* socket) {
    return socket->peerAddress().toString().toStdString() + ":" +
           std::to_string(socket->peerPort());
}

} // namespace

// One client: its socket, its lines not yet run, its status, and a reply held
// while it waits for the wire.
class Connection : public QObject {
public:
    Connection(Server& server, QTcpSocket* socket)
        : m_server(server)
        , m_socket(socket)
        , m_peer(peerText(socket)) {
        m_socket->setParent(this);
        m_socket->setReadBufferSize(kReadAhead);
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption,
                                  static_cast<int>(server.m_limits.maxUnreadBytes));
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::pump);
        connect(m_socket, &QTcpSocket::disconnected, this, &Connection::close);
        connect(m_socket, &QTcpSocket::errorOccurred, this, &Connection::close);
    }

    [[nodiscard]] const std::string& peer() const { return m_peer; }

    // Runs lines until none is left, the client waits for the wire, or its
    // turn is over; then lets the loop serve the others and comes back.
    void pump() {
        m_scheduled = false;
        int budget = m_server.m_limits.linesPerTurn;
        while (!m_closed && !m_waiting) {
            if (m_lines.empty()) {
                if (m_socket->bytesAvailable() <= 0) {
                    return;
                }
                const QByteArray bytes = m_socket->read(kReadChunk);
                for (Line& line : m_splitter.feed({bytes.constData(), std::size_t(bytes.size())})) {
                    m_lines.push_back(std::move(line));
                }
                continue;
            }
            if (budget-- == 0) {
                schedule();
                return;
            }
            Line line = std::move(m_lines.front());
            m_lines.pop_front();
            runLine(line);
        }
    }

    // The wire is empty: what *OPC owes, and the reply held for *OPC?.
    void wireDrained() {
        Instrument::wireDrained(m_status);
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

    [[nodiscard]] bool needsWire() const { return m_waiting || m_status.operationCompleteOwed; }

    void close() {
        if (m_closed) {
            return;
        }
        m_closed = true;
        m_socket->abort();
        m_server.forget(this);
        deleteLater();
    }

private:
    void runLine(const Line& line) {
        if (line.overrun) {
            Instrument::overrun(m_status);
            return;
        }
        LineResult result = m_server.m_instrument.run(line.text, m_status);
        if (result.waitForWire) {
            m_waiting = true;
            m_held = std::move(result.reply);
            m_server.watchWire();
            return;
        }
        if (result.reply) {
            write(*result.reply);
        }
        if (m_status.operationCompleteOwed) {
            m_server.watchWire();
        }
    }

    void write(const std::string& reply) {
        if (m_closed) {
            return;
        }
        std::string out = reply;
        out += '\n';
        m_socket->write(out.data(), static_cast<qint64>(out.size()));
        if (m_socket->bytesToWrite() > m_server.m_limits.maxUnreadBytes) {
            m_server.notice(m_peer + " closed: it does not read its replies");
            close();
        }
    }

    void schedule() {
        if (!m_scheduled && !m_closed) {
            m_scheduled = true;
            QMetaObject::invokeMethod(this, &Connection::pump, Qt::QueuedConnection);
        }
    }

    Server& m_server;
    QTcpSocket* m_socket;
    std::string m_peer;
    LineSplitter m_splitter;
    std::deque<Line> m_lines;
    ClientStatus m_status;
    std::optional<std::string> m_held;
    bool m_waiting = false;
    bool m_scheduled = false;
    bool m_closed = false;
};

Server::Server(Instrument& instrument, ServerLimits limits, QObject* parent)
    : QObject(parent)
    , m_instrument(instrument)
    , m_limits(limits)
    , m_server(new QTcpServer(this)) {
    // The wire empties at the port's pace, a line in a few milliseconds at
    // 9600 baud; it is looked at only while a client waits for it.
    m_wirePoll.setInterval(1);
    connect(&m_wirePoll, &QTimer::timeout, this, &Server::onWirePoll);
    connect(m_server, &QTcpServer::newConnection, this, &Server::onNewConnection);
}

Server::~Server() {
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

void Server::onNewConnection() {
    while (QTcpSocket* socket = m_server->nextPendingConnection()) {
        if (clientCount() >= m_limits.maxClients) {
            const std::string peer = peerText(socket);
            const std::string refusal =
                "lmx23x6ctl serve: refused: " + std::to_string(m_limits.maxClients) +
                " clients are connected, the most served at once; "
                "try again when one has closed\n";
            socket->write(refusal.data(), static_cast<qint64>(refusal.size()));
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            notice(peer + " refused: " + std::to_string(m_limits.maxClients) +
                   " clients are connected");
            continue;
        }
        auto* connection = new Connection(*this, socket);
        connection->setParent(this);
        m_connections.push_back(connection);
        notice(connection->peer() + " connected");
        connection->pump();
    }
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

void Server::onWirePoll() {
    if (!m_instrument.wire().drained()) {
        return;
    }
    m_wirePoll.stop();
    // A copy: a reply written here may close its connection.
    const std::vector<Connection*> waiting = m_connections;
    for (Connection* c : waiting) {
        if (std::ranges::find(m_connections, c) != m_connections.end() && c->needsWire()) {
            c->wireDrained();
        }
    }
}

} // namespace lmx::scpi

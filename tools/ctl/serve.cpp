// SPDX-License-Identifier: MIT
// lmx23x6ctl serve: the tool's Terminal (terminal.h) holds the module's port
// (taking it back after a replug, as the panel does), an scpi::Instrument
// keeps the setup every client shares, and an scpi::Server takes the clients.
// The instrument reaches the port through SessionPort. The module's replies
// are no SCPI answers: the terminal notes them on stderr, stamped as monitor
// stamps them. SIGINT and SIGTERM come through the interrupt pipe and end the
// terminal's wait, so the port and the sockets close in order.

#include "commands.h"
#include "console.h"
#include "interrupt.h"
#include "link/session.h"
#include "lmx_version.h"
#include "scpi/announce.h"
#include "scpi/server.h"
#include "scpi/vxi11.h"
#include "setups/loopfile.h"
#include "setups/store.h"
#include "terminal.h"

#include <chrono>

namespace lmx::ctl {

namespace {

// The module's port as the instrument sees it. A line has left the port once
// the system has taken it and its characters have had their time on the wire
// at the line's baud rate: the session says when (link/seriallink.h), and
// *OPC? waits for that.
class SessionPort final : public scpi::ModulePort {
public:
    explicit SessionPort(lmx::Session& session)
        : m_session(session)
        , m_drained(QObject::connect(&session, &lmx::Session::drained, &session,
                                     [this] { reportDrained(); })) {}
    ~SessionPort() override { QObject::disconnect(m_drained); }
    SessionPort(const SessionPort&) = delete;
    SessionPort& operator=(const SessionPort&) = delete;

    [[nodiscard]] std::optional<std::string> unavailable() const override {
        if (m_session.isOpen()) {
            return std::nullopt;
        }
        return m_lost.value_or("the module's port is not open; lmx23x6ctl serve takes it back "
                               "when it returns");
    }

    [[nodiscard]] std::expected<void, std::string> send(lmx::Command command,
                                                        std::string_view text) override {
        if (!m_session.send(command, text)) {
            return std::unexpected(m_lost.value_or(
                "the line " + lineWithoutEnd(command, text) +
                " could not be written to the module's port; lmx23x6ctl serve takes the port "
                "back when it returns"));
        }
        return {};
    }

    [[nodiscard]] std::optional<std::string> held(lmx::Command command) const override {
        return m_session.held(command);
    }

    [[nodiscard]] bool drained() const override { return m_session.backlog().drained; }

    [[nodiscard]] Backlog backlog() override {
        const LinkBacklog now = m_session.backlog();
        return {.waitingBytes = static_cast<std::size_t>(now.waitingBytes),
                .stalled = std::chrono::milliseconds(now.stalledMs)};
    }

    [[nodiscard]] std::string device() const override {
        return m_session.deviceName().toStdString();
    }

    void setLost(const QString& message) { m_lost = message.toStdString(); }
    void setBack() { m_lost.reset(); }

private:
    lmx::Session& m_session;
    QMetaObject::Connection m_drained;
    std::optional<std::string> m_lost;
};

// The setups saved by lmx23x6ctl setup and the panel, read from the folder at
// each query so that a setup saved while the server runs is found.
class StoreBook final : public scpi::SetupBook {
public:
    [[nodiscard]] std::vector<std::string> names() const override {
        std::vector<std::string> names;
        for (const StoredSetup& stored : m_store.list().setups) {
            names.push_back(stored.record.name);
        }
        return names;
    }
    [[nodiscard]] std::expected<Setup, std::string> find(std::string_view name) const override {
        const auto found =
            m_store.find(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())));
        if (!found) {
            return std::unexpected(found.error().message);
        }
        return found->record.setup;
    }

private:
    SetupStore m_store;
};

// The module's loop (or --loop FILE), read at each loop query, so that a
// loop saved while the server runs is the one it answers with.
class FileLoopBook final : public scpi::LoopBook {
public:
    explicit FileLoopBook(QString path)
        : m_path(std::move(path)) {}

    [[nodiscard]] std::expected<LoopDescription, std::string> loop() const override {
        const auto read = readLoopFile(m_path);
        if (!read) {
            if (read.error().failure == StoreFailure::NotFound) {
                return scpi::NoLoopBook().loop();
            }
            return std::unexpected(read.error().message);
        }
        return *read;
    }

private:
    QString m_path;
};

// Opens the module's port, serves until SIGINT or SIGTERM and returns the exit
// status: 0 after a clean stop, the port's status when it would not open, 69
// when the address cannot be listened on.
int runServe(const Invocation& inv) {
    catchInterrupt();
    catchTermination();

    Terminal terminal({.replies = Terminal::Replies::Noted,
                       .waiting = Terminal::Waiting::Keep,
                       .loss = Terminal::Loss::AwaitReturn});
    lmx::Session& session = terminal.module();
    SessionPort wire(session);
    QObject::connect(&session, &lmx::Session::lost, &session,
                     [&wire](const QString& message) { wire.setLost(message); });
    QObject::connect(&session, &lmx::Session::back, &session, [&wire] { wire.setBack(); });
    if (const int status = terminal.open(inv); status != kExitOk) {
        return status;
    }

    // A host name other than localhost is not looked up: a server should not
    // hang on DNS, and an address says exactly where it listens.
    QHostAddress address;
    if (inv.listen.host == "localhost") {
        address = QHostAddress(QHostAddress::LocalHost);
    } else if (!address.setAddress(QString::fromStdString(inv.listen.host))) {
        console().complain("--listen: " + inv.listen.host +
                           " is not an IP address; give one such as 127.0.0.1, 0.0.0.0 or [::1]");
        return kExitUsage;
    }

    const StoreBook book;
    const FileLoopBook loops(inv.loopFile ? QString::fromLocal8Bit(inv.loopFile->c_str())
                                          : defaultLoopFile());
    scpi::Instrument instrument(wire, book, loops, inv.setup.chip, LMX_VERSION);
    // A module that comes back may have come back empty.
    QObject::connect(&session, &lmx::Session::back, &session,
                     [&instrument] { instrument.moduleReturned(); });
    scpi::Server server(instrument);
    server.setNotice([](const std::string& text) { console().complain(text); });
    const auto listening = server.listen(address, static_cast<quint16>(inv.listen.port));
    if (!listening) {
        console().complain(listening.error());
        return kExitUnavailable;
    }
    // VXI-11's core channel on the same address, one port above the raw
    // socket's (any free one when that is any free one), found by clients
    // through the port mapper. Without it the raw socket serves as before.
    scpi::Vxi11Server vxi11(instrument, server);
    server.setOtherClients([&vxi11] { return vxi11.linkCount(); });
    vxi11.setNotice([](const std::string& text) { console().complain(text); });
    const quint16 vxiPort = inv.listen.port == 0 || inv.listen.port == 65535
                                ? 0
                                : static_cast<quint16>(inv.listen.port + 1);
    const auto vxiListening = vxi11.listen(address, vxiPort);
    if (!vxiListening) {
        console().complain(vxiListening.error() + "; serving the raw socket alone");
    } else if (const auto registered = vxi11.registerWithPortMapper(); !registered) {
        console().complain("VXI-11 on " + inv.listen.host + ":" + std::to_string(vxi11.port()) +
                           ", not registered: " + registered.error());
    } else {
        console().complain("VXI-11 on " + inv.listen.host + ":" + std::to_string(vxi11.port()) +
                           ", registered with the port mapper");
    }
    // Announced by what *IDN? says: the maker, the chip and the device.
    scpi::Announcer announcer([](const std::string& text) { console().complain(text); });
    {
        scpi::ClientStatus asked;
        const auto identity = instrument.run("*IDN?", asked).reply.value_or("lmx23x6");
        const QStringList fields = QString::fromStdString(identity).split(',');
        announcer.announce(fields.mid(0, 3).join(' ').toStdString(), address, server.port(),
                           vxiListening ? vxi11.port() : 0);
    }
    console().complain("serving SCPI for " + session.deviceName().toStdString() + " on " +
                       inv.listen.host + ":" + std::to_string(server.port()) +
                       "; there is no authentication: anyone who reaches this address drives "
                       "the module");

    terminal.listenForever();
    terminal.finish();
    vxi11.unregister();
    session.close();
    console().complain("stopped serving");
    return kExitOk;
}

// The command's row (options.h), beside its run.
std::vector<CommandRow> rows() {
    using enum Option;
    return {
        {.verb = Verb::Serve,
         .name = "serve",
         .allowed = {Port, Device, Listen, Chip, Loop},
         .needsPort = true,
         .help = "serve the module as an SCPI instrument over TCP (raw socket, one command a "
                 "line, and VXI-11 for VISA's TCPIP::HOST::INSTR and lxi) until SIGINT or "
                 "SIGTERM; replies from the module go to stderr. No "
                 "authentication: reach it over a trusted network only",
         .run = runServe},
    };
}

const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

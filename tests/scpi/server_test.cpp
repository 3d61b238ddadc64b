// SPDX-License-Identifier: MIT
#include "scpi/server.h"
#include "support/fakemoduleport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace lmx::scpi {
namespace {

// The server's own limit on how long a test waits for what must come.
constexpr int kPatienceMs = 10000;

void turn() {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A client on a plain socket, so that a test decides exactly what is written
// and what is read; every wait turns the server's event loop.
class RawClient {
public:
    explicit RawClient(quint16 port, int receiveBuffer = 0) {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0) {
            ::setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The kernel completes a connection on loopback before the server
        // accepts it, so a blocking connect does not wait for the loop.
        ::connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) | O_NONBLOCK);
        turn();
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    ~RawClient() { close(); }

    // Writes everything unless the server has closed the connection.
    bool write(std::string_view bytes) {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!bytes.empty() && !deadline.hasExpired()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN && errno != EINPROGRESS) {
                return false;
            }
            turn();
        }
        return bytes.empty();
    }

    // The next line, without its LF; "" when none came.
    std::string readLine() {
        const QDeadlineTimer deadline(kPatienceMs);
        bool open = true;
        while (true) {
            if (const auto lf = m_input.find('\n'); lf != std::string::npos) {
                std::string line = m_input.substr(0, lf);
                m_input.erase(0, lf + 1);
                return line;
            }
            if (!open || deadline.hasExpired()) {
                return {};
            }
            open = take();
            turn();
        }
    }

    std::string ask(std::string_view line) {
        write(std::string(line) + "\n");
        return readLine();
    }

    // True once the server has closed the connection.
    bool closedByServer() {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!deadline.hasExpired()) {
            if (!take()) {
                return true;
            }
            turn();
        }
        return false;
    }

    // Sends the batch and ends the client's input, turning the server's loop
    // only when the system takes no more, so that the end of input arrives
    // with the lines, as from nc -N or socat after their batch; then reads on.
    bool writeAndEnd(std::string_view bytes) {
        const QDeadlineTimer deadline(kPatienceMs);
        while (!bytes.empty() && !deadline.hasExpired()) {
            const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
            } else if (n < 0 && errno != EAGAIN) {
                return false;
            } else {
                turn();
            }
        }
        ::shutdown(m_fd, SHUT_WR);
        return bytes.empty();
    }

    void close() {
        if (m_fd >= 0) {
            ::close(m_fd);
            m_fd = -1;
        }
    }

    // Reads what has come; false when the connection is closed.
    bool take() {
        char buffer[4096];
        while (true) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                m_input.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            return n < 0 && errno == EAGAIN;
        }
    }

private:
    int m_fd = -1;
    std::string m_input;
};

struct Served {
    FakeModulePort wire;
    EmptySetupBook book;
    Instrument instrument{wire, book, Chip::Any, "1.2.3"};
    Server server{instrument};

    explicit Served(bool listen = true) {
        if (!listen) {
            return;
        }
        const auto listening = server.listen(QHostAddress::LocalHost, 0);
        EXPECT_TRUE(listening.has_value()) << listening.error();
    }
    [[nodiscard]] quint16 port() const { return server.port(); }
};

constexpr std::string_view kIdentity = "lmx23x6,ANY,/dev/ttyUSB0,1.2.3";

TEST(Server, RepliesEndWithLfAndEachClientHasItsOwnQueue) {
    Served s;
    RawClient a(s.port());
    RawClient b(s.port());
    EXPECT_EQ(a.ask("*idn?"), kIdentity);
    ASSERT_TRUE(a.write("FREQX\r\n"));
    EXPECT_EQ(a.ask("ROSC:EXT:FREQ 10 MHz;:FREQ 1GHZ;*OPC?\r"), "1");
    EXPECT_EQ(b.ask("SYST:ERR:COUN?;:FREQ?"), "0;1000000000");
    EXPECT_EQ(a.ask("SYST:ERR?").substr(0, 5), "-113,");
    EXPECT_EQ(s.wire.sent, (std::vector<std::string>{"R0028\r\n", "N40FA0\r\n", "F00020\r\n"}));
}

TEST(Server, BadClientsNeitherStopTheServerNorHoldUpOthers) {
    struct Case {
        const char* name;
        int receiveBuffer;
        std::function<void(RawClient& bad, Served& s)> act;
    };
    const Case cases[] = {
        {"binary junk with NULs", 0,
         [](RawClient& bad, Served&) {
             ASSERT_TRUE(bad.write(std::string("\0\xff\xfe\x01junk\n\0\n", 11)));
             EXPECT_EQ(bad.ask("*IDN?"), kIdentity);
             EXPECT_EQ(bad.ask("SYST:ERR?").substr(0, 5), "-102,");
         }},
        {"a client that says nothing", 0, [](RawClient&, Served&) {}},
        {"half a line, then gone", 0,
         [](RawClient& bad, Served& s) {
             ASSERT_TRUE(bad.write("ROSC:EXT:FREQ 10 MHz;:FREQ 1G"));
             bad.close();
             const QDeadlineTimer deadline(kPatienceMs);
             while (s.server.clientCount() > 1 && !deadline.hasExpired()) {
                 turn();
             }
             EXPECT_TRUE(s.wire.sent.empty());
         }},
        {"a line past 4 KiB without an LF", 0,
         [](RawClient& bad, Served&) {
             ASSERT_TRUE(bad.write(std::string(64 * 1024, 'F')));
             EXPECT_EQ(bad.ask("\n*IDN?;SYST:ERR?"),
                       std::string(kIdentity) + ";-363,\"Input buffer overrun\"");
         }},
        {"a client that never reads its replies", 4096,
         [](RawClient& bad, Served& s) {
             std::string queries;
             for (int i = 0; i < 1000; ++i) {
                 queries += "*IDN?\n";
             }
             // Others are answered while it floods; in the end it is closed.
             bool written = true;
             for (int i = 0; i < 200 && written; ++i) {
                 written = bad.write(queries);
                 if (i == 2) {
                     RawClient other(s.port());
                     EXPECT_EQ(other.ask("*IDN?"), kIdentity);
                 }
             }
             EXPECT_TRUE(bad.closedByServer());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Served s;
        RawClient bad(s.port(), c.receiveBuffer);
        c.act(bad, s);
        RawClient good(s.port());
        EXPECT_EQ(good.ask("*IDN?"), kIdentity);
        EXPECT_EQ(good.ask("SYST:ERR?"), "0,\"No error\"");
        EXPECT_LE(s.server.clientCount(), 2);
    }
}

TEST(Server, TheNinthClientIsToldWhyAndClosedTheOthersServed) {
    Served s;
    RawClient good(s.port());
    std::vector<std::unique_ptr<RawClient>> quiet;
    for (int i = 0; i < 7; ++i) {
        quiet.push_back(std::make_unique<RawClient>(s.port()));
    }
    const QDeadlineTimer deadline(kPatienceMs);
    while (s.server.clientCount() < 8 && !deadline.hasExpired()) {
        turn();
    }
    ASSERT_EQ(s.server.clientCount(), 8);

    RawClient ninth(s.port());
    const std::string refusal = ninth.readLine();
    EXPECT_NE(refusal.find("refused: 8 clients are connected"), std::string::npos) << refusal;
    EXPECT_TRUE(ninth.closedByServer());
    EXPECT_EQ(good.ask("*IDN?"), kIdentity);

    quiet.front()->close();
    while (s.server.clientCount() == 8 && !deadline.hasExpired()) {
        turn();
    }
    RawClient next(s.port());
    EXPECT_EQ(next.ask("*IDN?"), kIdentity);
}

TEST(Server, OpcQueryWaitsForTheWireAndHoldsUpOnlyItsClient) {
    Served s;
    RawClient waiting(s.port());
    RawClient other(s.port());
    s.wire.empty = false;
    ASSERT_TRUE(waiting.write("*OPC?\n*IDN?\n"));
    EXPECT_EQ(other.ask("*IDN?"), kIdentity);
    EXPECT_TRUE(waiting.take());
    s.wire.drain();
    EXPECT_EQ(waiting.readLine(), "1");
    EXPECT_EQ(waiting.readLine(), kIdentity);
}

// Reads lines until the server closes; what came before the close.
std::vector<std::string> linesUntilClosed(RawClient& client) {
    std::vector<std::string> lines;
    while (true) {
        std::string line = client.readLine();
        if (line.empty()) {
            break;
        }
        lines.push_back(std::move(line));
    }
    return lines;
}

TEST(Server, AClientThatEndsItsInputIsAnsweredEveryLineItSent) {
    struct Case {
        const char* why;
        int lines;
    };
    for (const Case c :
         {Case{"one query", 1}, Case{"a batch of 100", 100}, Case{"a batch of 2000", 2000}}) {
        SCOPED_TRACE(c.why);
        Served s;
        RawClient client(s.port());
        std::string batch;
        std::vector<std::string> expected;
        for (int i = 0; i < c.lines; ++i) {
            const int mhz = 10 + i % 90;
            batch += "ROSC:EXT:FREQ " + std::to_string(mhz) + " MHZ;:ROSC:EXT:FREQ?\n";
            expected.push_back(std::to_string(mhz) + "000000");
        }
        batch += "*IDN?\n";
        expected.emplace_back(kIdentity);
        ASSERT_TRUE(client.writeAndEnd(batch));
        EXPECT_EQ(linesUntilClosed(client), expected);
        EXPECT_TRUE(client.closedByServer());
        const QDeadlineTimer deadline(kPatienceMs);
        while (s.server.clientCount() > 0 && !deadline.hasExpired()) {
            turn();
        }
        EXPECT_EQ(s.server.clientCount(), 0);
    }
}

TEST(Server, AClientThatEndsItsInputWhileWaitingForTheWireGetsItsReply) {
    Served s;
    RawClient client(s.port());
    s.wire.empty = false;
    ASSERT_TRUE(client.writeAndEnd("*OPC?\n*IDN?\n"));
    EXPECT_TRUE(client.take());
    s.wire.drain();
    EXPECT_EQ(linesUntilClosed(client), (std::vector<std::string>{"1", std::string(kIdentity)}));
}

// Turns the loop for a while, for what must not happen.
void turnFor(int ms) {
    const QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        turn();
    }
}

TEST(Server, ALineThatWouldSendWaitsForRoomAndIsRefusedWhenTheModuleTakesNothing) {
    Served s;
    RawClient sender(s.port());
    RawClient other(s.port());
    const ServerLimits limits;
    s.wire.empty = false;
    s.wire.waiting = {.waitingBytes = limits.maxQueuedBytes, .stalled = {}};

    // A full queue holds the sender's line; queries of others answer at once.
    ASSERT_TRUE(sender.write("PLL:UPD\n*IDN?\n"));
    turnFor(50);
    EXPECT_TRUE(s.wire.sent.empty());
    EXPECT_EQ(other.ask("*IDN?;PLL:CHIP?"), std::string(kIdentity) + ";ANY");
    // Room again: the line goes, and the sender's next line runs.
    s.wire.waiting = {.waitingBytes = limits.maxQueuedBytes - 1, .stalled = {}};
    EXPECT_EQ(sender.readLine(), kIdentity);
    EXPECT_EQ(s.wire.sent, (std::vector<std::string>{"U\r\n"}));

    // Full, and the port has taken nothing for the bound: what would send is
    // refused with -240, and the line's queries still answer.
    s.wire.waiting = {.waitingBytes = limits.maxQueuedBytes, .stalled = limits.notTakingData};
    EXPECT_EQ(sender.ask("PLL:UPD;*IDN?"), kIdentity);
    const std::string error = sender.ask("SYST:ERR?");
    EXPECT_EQ(error.rfind("-240,\"Hardware error; the module is not taking data: 1024 bytes", 0),
              0u)
        << error;
    // A command that never sends is not held.
    EXPECT_EQ(sender.ask("*CLS;*ESE 1;*ESE?"), "1");
    EXPECT_EQ(s.wire.sent.size(), 1u);
}

TEST(Server, OpcQueryAnswersZeroOnceTheModuleHasTakenNothingForTheBound) {
    Served s;
    RawClient client(s.port());
    const ServerLimits limits;
    s.wire.empty = false;
    s.wire.waiting = {.waitingBytes = 10, .stalled = {}};
    ASSERT_TRUE(client.write("*IDN?;*OPC?\n"));
    turnFor(50);
    EXPECT_TRUE(client.take());
    s.wire.waiting.stalled = limits.notTakingData;
    EXPECT_EQ(client.readLine(), std::string(kIdentity) + ";0");
    EXPECT_EQ(client.ask("SYST:ERR?").rfind("-240,", 0), 0u);
}

TEST(Server, AnAddressInUseIsSaidPlainly) {
    Served s;
    Served second(false);
    const auto again = second.server.listen(QHostAddress::LocalHost, s.port());
    ASSERT_FALSE(again.has_value());
    EXPECT_NE(again.error().find("--listen"), std::string::npos) << again.error();
}

} // namespace
} // namespace lmx::scpi

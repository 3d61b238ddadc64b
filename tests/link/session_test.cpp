// SPDX-License-Identifier: MIT
// The session every face talks to the module through, over pseudo-terminals:
// what its observers hear, in which order, and what it remembers.

#include "link/session.h"
#include "support/pluggable.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>

namespace lmx {
namespace {

using support::FakeModule;
using support::PortMapping;

// Every signal of the session, in the order it came, as one line each.
class Heard : public QObject {
public:
    explicit Heard(Session& session) {
        connect(&session, &Session::opened, this, [this](const QString& d) { note("opened", d); });
        connect(&session, &Session::openRefused, this,
                [this](const QString& d, const QString&) { note("refused", d); });
        connect(&session, &Session::sent, this,
                [this](const QByteArray& line) { note("sent", QString::fromLatin1(line)); });
        connect(&session, &Session::received, this,
                [this](const QByteArray& bytes) { note("received", QString::fromLatin1(bytes)); });
        connect(&session, &Session::lost, this, [this](const QString&) { note("lost", {}); });
        connect(&session, &Session::back, this, [this](const QString& d) { note("back", d); });
        connect(&session, &Session::closed, this, [this] { note("closed", {}); });
    }

    QStringList events;
    // Everything received, joined.
    QByteArray received;

private:
    void note(const char* what, const QString& detail) {
        events.append(QLatin1String(what) + (detail.isEmpty() ? QString() : ' ' + detail));
        if (qstrcmp(what, "received") == 0) {
            received += detail.toLatin1();
        }
    }
};

TEST(Session, TellsItsObserversWhatWentOutAndWhatCameBack) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    const PortMapping mapping(6, module.device());
    Session session;
    const Heard heard(session);
    ASSERT_TRUE(session.open(6).has_value());
    EXPECT_EQ(session.portNumber(), 6);
    EXPECT_EQ(session.deviceName(), module.device());

    ASSERT_TRUE(session.send(Command::R, "0028"));
    ASSERT_TRUE(session.send(Command::Update));
    EXPECT_TRUE(module.sent("R0028\r\nU\r\n"));
    // Pieces arrive as they come; the bytes are passed on as they are.
    module.reply("OK\r");
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.received.size() >= 3; }));
    module.reply(QByteArray("\n\0\xff", 3));
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.received.size() >= 6; }));
    EXPECT_EQ(heard.received, QByteArray("OK\r\n\0\xff", 6));
    EXPECT_EQ(heard.events.mid(0, 3),
              QStringList({"opened " + module.device(), "sent R0028\r\n", "sent U\r\n"}));

    session.close();
    EXPECT_FALSE(session.isOpen());
    EXPECT_EQ(heard.events.last(), "closed");
    EXPECT_FALSE(session.send(Command::Update));
    session.close();
    EXPECT_EQ(heard.events.count("closed"), 1) << "nothing held, nothing closed";
}

TEST(Session, RemembersTheLastRegisterTextUntilAPortIsChosenAnew) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    Session session;
    EXPECT_FALSE(session.held(Command::R).has_value()) << "nothing sent yet";
    ASSERT_TRUE(session.openPath(module.device()).has_value());
    ASSERT_TRUE(session.send(Command::N, "40FA0"));
    ASSERT_TRUE(session.send(Command::N, "40FA4"));
    ASSERT_TRUE(session.send(Command::F, "00020"));
    ASSERT_TRUE(session.send(Command::Update));
    EXPECT_EQ(session.held(Command::N), "40FA4");
    EXPECT_EQ(session.held(Command::F), "00020");
    EXPECT_FALSE(session.held(Command::R).has_value());

    session.close();
    FakeModule other;
    ASSERT_TRUE(session.openPath(other.device()).has_value());
    EXPECT_FALSE(session.held(Command::N).has_value()) << "another module may be at the end";
}

// *OPC? waits for this: one signal for each time the lines handed over have
// all had their time on the wire, never before.
TEST(Session, SaysOnceWhenTheLinesHandedOverHaveLeft) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    Session session;
    QSignalSpy drained(&session, &Session::drained);
    ASSERT_TRUE(session.openPath(module.device()).has_value());
    QTest::qWait(50);
    EXPECT_EQ(drained.count(), 0) << "nothing was sent";

    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(session.send(Command::R, "0028"));
        ASSERT_TRUE(session.send(Command::N, "40FA0"));
        ASSERT_TRUE(session.send(Command::F, "00020"));
        EXPECT_FALSE(session.backlog().drained) << "24 characters take 25 ms at the line rate";
        EXPECT_EQ(drained.count(), round - 1);
        EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return drained.count() == round; }, 2000));
        EXPECT_TRUE(session.backlog().drained);
        QTest::qWait(50);
        EXPECT_EQ(drained.count(), round) << "said once";
    }
}

TEST(Session, DropsWhatWaitedBeforeTheOpenOnlyWhenAsked) {
    struct Case {
        const char* name;
        bool discard;
        QByteArray heard;
    };
    const Case cases[] = {
        {.name = "kept", .discard = false, .heard = "stale\r\nfresh\r\n"},
        {.name = "dropped", .discard = true, .heard = "fresh\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeModule module;
        ASSERT_TRUE(module.ok());
        module.reply("stale\r\n");
        Session session(Session::Options{.discardWaitingOnOpen = c.discard});
        const Heard heard(session);
        ASSERT_TRUE(session.openPath(module.device()).has_value());
        QTest::qWait(50);
        module.reply("fresh\r\n");
        ASSERT_TRUE(QTest::qWaitFor([&] { return heard.received.endsWith("fresh\r\n"); }));
        EXPECT_EQ(heard.received, c.heard);
    }
}

TEST(Session, ARefusedOpenIsToldToObserversToo) {
    Session session;
    const Heard heard(session);
    const QString missing = QStringLiteral("/dev/lmx23x6-no-such-device");
    const auto opened = session.openPath(missing);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().why, OpenFailure::NoSuchDevice);
    EXPECT_EQ(heard.events, QStringList({"refused " + missing}));
}

// A module behind a link, as udev and the stand-in keep one, that can be
// pulled and plugged in again.
class LostAndBack : public ::testing::Test, protected support::PluggableModule {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(plugIn()); }
};

TEST_F(LostAndBack, TheDeviceIsHeldAgainWhenItReturnsAndNothingIsSent) {
    const PortMapping mapping(3, m_path);
    Session session;
    const Heard heard(session);
    ASSERT_TRUE(session.open(3).has_value());
    ASSERT_TRUE(session.send(Command::N, "40FA0"));
    EXPECT_TRUE(m_module->sent("N40FA0\r\n"));
    pull();
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.events.contains("lost"); }));
    EXPECT_TRUE(session.isWaiting());

    ASSERT_NO_FATAL_FAILURE(takeAway());
    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(QTest::qWaitFor([&] { return heard.events.last().startsWith("back"); }));
    EXPECT_EQ(heard.events.mid(heard.events.size() - 2),
              QStringList({"opened " + m_path, "back " + m_path}));
    EXPECT_TRUE(session.isOpen());
    EXPECT_EQ(session.portNumber(), 3);
    EXPECT_TRUE(m_module->sent("")) << "nothing goes out by itself";
    EXPECT_EQ(session.held(Command::N), "40FA0") << "the same module";
}

// The report ends with the advice of the face that holds the session.
TEST_F(LostAndBack, ASessionToldNotToWaitLetsTheDeviceGo) {
    Session session(
        Session::Options{.waitForReturn = false, .lossAdvice = QStringLiteral("Run it again.")});
    QSignalSpy lost(&session, &Session::lost);
    ASSERT_TRUE(session.openPath(m_path).has_value());
    pull();
    ASSERT_TRUE(lost.wait(5000) || lost.size() == 1);
    const QString message = lost.at(0).at(0).toString();
    EXPECT_TRUE(message.startsWith(m_path + " was lost")) << message.toStdString();
    EXPECT_TRUE(message.endsWith(". Run it again.")) << message.toStdString();
    EXPECT_FALSE(session.isWaiting());
    EXPECT_FALSE(session.isOpen());
}

// The caller's choice wins over a device that may come back: another port,
// or none at all.
TEST_F(LostAndBack, ChoosingEndsTheWait) {
    FakeModule other;
    ASSERT_TRUE(other.ok());
    struct Case {
        const char* name;
        std::function<void(Session&)> choose;
        bool open;
    };
    const Case cases[] = {
        {.name = "another port",
         .choose = [&](Session& s) { ASSERT_TRUE(s.openPath(other.device()).has_value()); },
         .open = true},
        {.name = "no port", .choose = [](Session& s) { s.stopWaiting(); }, .open = false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(plugIn());
        Session session;
        QSignalSpy lost(&session, &Session::lost);
        QSignalSpy back(&session, &Session::back);
        ASSERT_TRUE(session.openPath(m_path).has_value());
        pull();
        ASSERT_TRUE(lost.wait(5000) || lost.size() == 1);
        ASSERT_TRUE(session.isWaiting());
        c.choose(session);
        EXPECT_FALSE(session.isWaiting());
        EXPECT_EQ(session.isOpen(), c.open);
        // The device that comes back now is nobody's choice.
        ASSERT_NO_FATAL_FAILURE(takeAway());
        ASSERT_NO_FATAL_FAILURE(plugIn());
        QTest::qWait(300);
        EXPECT_EQ(back.size(), 0);
        EXPECT_EQ(session.isOpen(), c.open);
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }
}

} // namespace
} // namespace lmx

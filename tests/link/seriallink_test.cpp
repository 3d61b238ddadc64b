// SPDX-License-Identifier: MIT
#include "link/permission.h"
#include "link/seriallink.h"
#include "support/cpu.h"
#include "support/holdport.h"
#include "support/ports.h"
#include "support/print.h"
#include "support/pty.h"

#include <QFile>
#include <QSerialPortInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <grp.h>
#include <gtest/gtest.h>
#include <optional>
#include <pwd.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace lmx {

// What the link holds inside, which no product code needs to ask.
struct SerialLinkProbe {
    static int receiveThreshold(const SerialLink& link) { return link.m_threshold; }
    // Characters received and not yet taken by readAll().
    static qint64 charactersWaiting(const SerialLink& link) {
        return link.m_leftover.size() + (link.m_port->isOpen() ? link.m_port->bytesAvailable() : 0);
    }
};

namespace {

using support::FakeModule;
using support::PortMapping;
using support::wireLine;

// The round trip the panel depends on: a command line out, byte for byte, and
// an answer in three pieces back, in order, with nothing added or lost.
TEST(SerialLink, RoundTripOverAPseudoTerminal) {
    FakeModule module;
    const PortMapping mapping(7, module.device());
    SerialLink link;
    QString received;
    int notifications = 0;
    QObject::connect(&link, &SerialLink::notified, &link, [&] {
        ++notifications;
        received += link.readAll();
    });

    const auto opened = link.open(7);
    ASSERT_TRUE(opened.has_value()) << opened.error().message.toStdString();
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(link.portNumber(), 7);
    EXPECT_EQ(link.deviceName(), module.device());
    EXPECT_TRUE(link.readAll().isEmpty()) << "nothing waits yet";

    EXPECT_TRUE(link.send(wireLine(Command::N, "40FA0")));
    EXPECT_EQ(module.wire(8), QByteArray("N40FA0\r\n"));

    // NUL, 0xFF, bytes above 0x7F and a lone CR are kept as they came.
    const QByteArray pieces[] = {"N40FA0 ", QByteArray("\x00\xFF\xE9\r", 4), "OK\r\n"};
    QString expected;
    for (const QByteArray& piece : pieces) {
        module.reply(piece);
        expected += QString::fromLatin1(piece);
        EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= expected.size(); }));
        EXPECT_EQ(received, expected);
    }
    ASSERT_EQ(received.size(), 15);
    EXPECT_EQ(received[7], QChar(0));
    EXPECT_EQ(received[8], QChar(0xFF));
    EXPECT_GE(notifications, 3) << "each piece is announced when it arrives";
}

// A device given by its path needs no port number; its messages name the
// path alone, and a lost line says so too.
TEST(SerialLink, OpensADeviceByItsPath) {
    FakeModule module;
    SerialLink link;
    QSignalSpy lost(&link, &SerialLink::lost);
    const auto missing = link.openPath("/dev/lmx23x6-no-such-device");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().why, OpenFailure::NoSuchDevice);
    EXPECT_TRUE(missing.error().message.startsWith(
        "/dev/lmx23x6-no-such-device cannot be opened: no such device"))
        << missing.error().message.toStdString();
    EXPECT_FALSE(missing.error().message.contains("LMX23X6_COM"));

    const auto opened = link.openPath(module.device());
    ASSERT_TRUE(opened.has_value()) << opened.error().message.toStdString();
    EXPECT_EQ(link.portNumber(), 0);
    EXPECT_EQ(link.deviceName(), module.device());
    EXPECT_TRUE(link.send(wireLine(Command::Update)));
    EXPECT_EQ(module.wire(3), QByteArray("U\r\n"));

    const auto again = link.openPath(module.device());
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().why, OpenFailure::Busy);

    module.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }));
    EXPECT_TRUE(lost.at(0).at(0).toString().startsWith(module.device() + " was lost"))
        << lost.at(0).at(0).toString().toStdString();
}

TEST(SerialLink, SendsEveryCommandLineInOrderAndSetsTheLine) {
    FakeModule module;
    const PortMapping mapping(3, module.device());
    SerialLink link;
    ASSERT_TRUE(link.open(3).has_value());
    const auto again = link.open(3);
    ASSERT_FALSE(again.has_value()) << "a link holds one port";
    EXPECT_TRUE(again.error().message.contains("already holds port 3"))
        << again.error().message.toStdString();

    const QByteArray lines[] = {wireLine(Command::R, "0028"),  wireLine(Command::N, "40FA0"),
                                wireLine(Command::F, "00020"), wireLine(Command::Update),
                                wireLine(Command::Store),      wireLine(Command::Update)};
    QByteArray expected;
    for (const QByteArray& line : lines) {
        EXPECT_TRUE(link.send(line));
        expected += line;
    }
    EXPECT_EQ(module.wire(expected.size()), expected);

    // 9600 8N1, no flow control, raw: as the system holds the line now.
    termios tio{};
    ASSERT_EQ(::tcgetattr(module.slave(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed_t(B9600));
    EXPECT_EQ(::cfgetispeed(&tio), speed_t(B9600));
    EXPECT_EQ(tio.c_cflag & CSIZE, tcflag_t(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), tcflag_t(0));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR), tcflag_t(0));
    EXPECT_EQ(tio.c_oflag & OPOST, tcflag_t(0));
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), tcflag_t(0));
}

TEST(SerialLink, NotifiesOnlyOnceTheThresholdIsReached) {
    FakeModule module;
    const PortMapping mapping(4, module.device());
    SerialLink link;
    EXPECT_EQ(SerialLinkProbe::receiveThreshold(link), 1);
    link.setReceiveThreshold(4);
    EXPECT_EQ(SerialLinkProbe::receiveThreshold(link), 4);
    QSignalSpy notified(&link, &SerialLink::notified);
    ASSERT_TRUE(link.open(4).has_value());

    module.reply("ab");
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialLinkProbe::charactersWaiting(link) == 2; }));
    EXPECT_EQ(notified.count(), 0) << "two characters are below the threshold";
    module.reply("cd");
    ASSERT_TRUE(QTest::qWaitFor([&] { return notified.count() > 0; }));
    EXPECT_EQ(notified.count(), 1);
    EXPECT_EQ(link.readAll(), "abcd");
    EXPECT_TRUE(link.readAll().isEmpty());

    link.setReceiveThreshold(0);
    module.reply("xyzzy");
    ASSERT_TRUE(QTest::qWaitFor([&] { return SerialLinkProbe::charactersWaiting(link) == 5; }));
    EXPECT_EQ(notified.count(), 1) << "a threshold of 0 turns notifications off";
}

// A link that holds port 2, mapped to a module, and hears of its loss.
class LinkOnPort2 : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(link.open(2).has_value()); }

    FakeModule module;
    const PortMapping mapping{2, module.device()};
    SerialLink link;
    QSignalSpy lost{&link, &SerialLink::lost};
};

// The far end hangs up while nothing is pending: one report, the port
// closed, and the process idle afterwards instead of polling a dead line.
TEST_F(LinkOnPort2, HangUpIsReportedOnceAndLeavesTheProcessQuiet) {
    ASSERT_TRUE(link.send(wireLine(Command::R, "0028")));
    ASSERT_EQ(module.wire(7), QByteArray("R0028\r\n"));
    // Idle: longer than the 7 characters take at 9600 baud.
    QTest::qWait(20);

    module.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }));
    const QString message = lost.at(0).at(0).toString();
    EXPECT_TRUE(message.contains("Port 2")) << message.toStdString();
    EXPECT_TRUE(message.contains(module.device())) << message.toStdString();
    EXPECT_TRUE(message.contains("Every command line had gone out")) << message.toStdString();
    EXPECT_FALSE(link.isOpen());

    const double used = support::cpuSecondsOfEventLoop(500);
    EXPECT_LT(used, 0.1) << "CPU seconds spent in 0.5 s of event loop after the hang-up";
    EXPECT_EQ(lost.count(), 1);
    EXPECT_FALSE(link.send(wireLine(Command::Update)));
    EXPECT_TRUE(link.readAll().isEmpty());

    // Once the module is back, the operator can choose the port again.
    FakeModule back;
    const PortMapping again(2, back.device());
    ASSERT_TRUE(link.open(2).has_value());
    EXPECT_TRUE(link.send(wireLine(Command::Update)));
    EXPECT_EQ(back.wire(3), QByteArray("U\r\n"));
}

// A line the system took just before the far end went is not claimed as
// delivered: at 9600 baud these 960 characters need a second on the wire.
TEST_F(LinkOnPort2, LineStillOnItsWayAtAHangUpIsNamed) {
    ASSERT_TRUE(link.send(wireLine(Command::Update)));
    ASSERT_EQ(module.wire(3), QByteArray("U\r\n"));
    QTest::qWait(20);
    const QByteArray longLine = wireLine(Command::N, std::string(958, '0'));
    ASSERT_TRUE(link.send(longLine));
    ASSERT_EQ(module.wire(longLine.size()), longLine);

    module.hangUp();
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }));
    const QString message = lost.at(0).at(0).toString();
    EXPECT_TRUE(message.contains("May not have reached the module: \"N000"))
        << message.toStdString();
    EXPECT_FALSE(message.contains("\"U\"")) << "U had long gone: " << message.toStdString();
    EXPECT_FALSE(message.contains("Every command line had gone out")) << message.toStdString();
}

TEST_F(LinkOnPort2, LinesWrittenIntoADeadPortAreReportedAsNotSent) {

    module.hangUp();
    // The first write finds the line gone; the report, sent once the port is
    // closed, names every line sent into it meanwhile.
    EXPECT_FALSE(link.send(wireLine(Command::N, "40FA0")));
    EXPECT_FALSE(link.send(wireLine(Command::Update)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return lost.count() > 0; }));
    const QString message = lost.at(0).at(0).toString();
    EXPECT_TRUE(message.contains(R"(Not sent: "N40FA0", "U".)")) << message.toStdString();
    EXPECT_TRUE(message.contains("Port 2 (" + module.device() + ")")) << message.toStdString();

    EXPECT_FALSE(link.send(wireLine(Command::Store)));
    QTest::qWait(50);
    EXPECT_EQ(lost.count(), 1) << "a closed link reports nothing more";
}

TEST(SerialLink, OpenFailuresNameThePortTheDeviceAndTheReason) {
    FakeModule module;
    const PortMapping held(5, module.device());
    const QString missing = support::kMissingDevice;
    const PortMapping nowhere(6, missing);
    qunsetenv("LMX23X6_COM99");
    SerialLink holder;
    ASSERT_TRUE(holder.open(5).has_value());

    const struct {
        const char* why;
        int port;
        OpenFailure kind;
        QStringList expected;
    } cases[] = {
        {"0 is not a port number, and the ports that exist are listed",
         0,
         OpenFailure::NoSuchDevice,
         {"Port 0", "count from 1", "5 = " + module.device(), "6 = " + missing}},
        {"a number beyond the machine's ports lists the ports that exist",
         99,
         OpenFailure::NoSuchDevice,
         {"Port 99 has no device", "5 = " + module.device(), "LMX23X6_COM99="}},
        {"a mapped path that does not exist",
         6,
         OpenFailure::NoSuchDevice,
         {"Port 6 (" + missing + ")", "no such device", QString::fromLocal8Bit(strerror(ENOENT))}},
        {"a port another link holds is busy",
         5,
         OpenFailure::Busy,
         {"Port 5 (" + module.device() + ")", "busy", "another program"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        SerialLink link;
        const auto opened = link.open(c.port);
        ASSERT_FALSE(opened.has_value());
        for (const QString& part : c.expected)
            EXPECT_TRUE(opened.error().message.contains(part))
                << "missing \"" << part.toStdString()
                << "\" in: " << opened.error().message.toStdString();
        EXPECT_FALSE(link.isOpen());
        const auto kind = link.open(c.port);
        ASSERT_FALSE(kind.has_value());
        EXPECT_EQ(kind.error().why, c.kind);
        EXPECT_EQ(kind.error().message, opened.error().message);
    }

    // Ports mapped through the environment are listed with their numbers.
    const QList<PortEntry> listed = ports();
    const auto entry = [&](int n) {
        return std::find_if(listed.begin(), listed.end(),
                            [n](const PortEntry& e) { return e.number == n; });
    };
    ASSERT_NE(entry(5), listed.end());
    EXPECT_EQ(entry(5)->device, module.device());
    EXPECT_EQ(entry(5)->description, "set by LMX23X6_COM5");
    ASSERT_NE(entry(6), listed.end());
    EXPECT_EQ(entry(6)->device, missing);
    // By number, and those without one (0) last.
    const auto rank = [](const PortEntry& e) { return e.number == 0 ? INT_MAX : e.number; };
    EXPECT_TRUE(
        std::is_sorted(listed.begin(), listed.end(),
                       [&](const PortEntry& a, const PortEntry& b) { return rank(a) < rank(b); }));

    // The machine's ports take the numbers their names give; those without
    // one are listed too, after the numbered ones.
    const QString listing = deviceFor(99).error();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString path = info.systemLocation();
        const std::optional<int> n = portNumberOf(path);
        SCOPED_TRACE(path.toStdString());
        if (n && *n != 5 && *n != 6 && *n != 99) {
            EXPECT_TRUE(listing.contains(QStringLiteral("%1 = %2").arg(*n).arg(path)))
                << listing.toStdString();
            EXPECT_EQ(deviceFor(*n).value(), path);
        } else {
            EXPECT_TRUE(listing.contains("no number: " + path)) << listing.toStdString();
        }
    }
}

// A port's number comes from its device's name alone, so an adapter that
// comes or goes moves no other port's number.
TEST(PortNumbers, ComeFromTheDeviceNameInOneBlockAFamily) {
    const struct {
        const char* device;
        std::optional<int> number;
    } cases[] = {
        {.device = "/dev/ttyS0", .number = 1},
        {.device = "/dev/ttyS3", .number = 4},
        {.device = "/dev/ttyS99", .number = 100},
        {.device = "/dev/ttyUSB0", .number = 101},
        {.device = "/dev/ttyUSB1", .number = 102},
        {.device = "/dev/ttyUSB42", .number = 143},
        {.device = "/dev/ttyACM0", .number = 201},
        {.device = "/dev/ttyACM7", .number = 208},
        {.device = "/dev/ttyAMA0", .number = 301},
        {.device = "/dev/ttyS100", .number = std::nullopt},
        {.device = "/dev/ttyUSB", .number = std::nullopt},
        {.device = "/dev/ttyUSB01", .number = std::nullopt},
        {.device = "/dev/ttyUSB-1", .number = std::nullopt},
        {.device = "/dev/ttyS0x", .number = std::nullopt},
        {.device = "/dev/ttyXRUSB0", .number = std::nullopt},
        {.device = "/dev/ttyGS0", .number = std::nullopt},
        {.device = "/dev/pts/3", .number = std::nullopt},
        {.device = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
         .number = std::nullopt},
        {.device = "ttyUSB0", .number = std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        EXPECT_EQ(portNumberOf(c.device), c.number);
        if (c.number) {
            EXPECT_EQ(deviceOfPortNumber(*c.number), c.device) << "the rule works both ways";
        }
    }
    for (const int none : {-1, 0, 401, 1000, 32767})
        EXPECT_TRUE(deviceOfPortNumber(none).isEmpty()) << none;
}

// What LMX23X6_COM1 holds decides port 1 alone: a mapping that is there but
// wrong is an error that names the variable, never a way to another device
// (such as the machine's first serial port).
TEST(PortVariable, AVariableThatIsSetDecidesThePortOrNamesItselfInTheError) {
    support::MappingTargets to;
    ASSERT_TRUE(to.ok());

    const struct {
        const char* why;
        std::optional<QString> value; // nothing: the variable is not set
        bool opens;
        QStringList said; // in the error, or the device opened
    } cases[] = {
        {.why = "set but empty",
         .value = QString(),
         .opens = false,
         .said = {"Port 1 has no device", "LMX23X6_COM1 is set but empty"}},
        {.why = "a path that does not exist",
         .value = to.missing,
         .opens = false,
         .said = {"Port 1 (" + to.missing + ")", "no such device", "comes from LMX23X6_COM1"}},
        {.why = "a link that leads nowhere",
         .value = to.dangling,
         .opens = false,
         .said = {"Port 1 (" + to.dangling + ")", "no such device", "comes from LMX23X6_COM1"}},
        {.why = "a link to the module", .value = to.link, .opens = true, .said = {to.link}},
        {.why = "the module's pseudo-terminal",
         .value = to.module.device(),
         .opens = true,
         .said = {to.module.device()}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const PortMapping mapping(1, *c.value);
        SerialLink serial;
        const auto opened = serial.open(1);
        ASSERT_EQ(opened.has_value(), c.opens)
            << (opened ? std::string() : opened.error().message.toStdString());
        const QList<PortEntry> listed = ports();
        const auto entry = std::find_if(listed.begin(), listed.end(),
                                        [](const PortEntry& e) { return e.number == 1; });
        ASSERT_NE(entry, listed.end()) << "a set variable always lists its port";
        EXPECT_EQ(entry->device, *c.value);
        if (c.opens) {
            EXPECT_EQ(serial.deviceName(), c.said.front());
            EXPECT_TRUE(serial.send(wireLine(Command::R, "0028")));
            EXPECT_TRUE(to.module.sent("R0028\r\n"));
            continue;
        }
        EXPECT_EQ(opened.error().why, OpenFailure::NoSuchDevice);
        EXPECT_FALSE(serial.isOpen());
        for (const QString& part : c.said)
            EXPECT_TRUE(opened.error().message.contains(part))
                << "missing \"" << part.toStdString()
                << "\" in: " << opened.error().message.toStdString();
        EXPECT_TRUE(to.module.sent("")) << "nothing reaches the module through a wrong mapping";
    }

    // The machine's own port 1, if it has one, is listed without a number
    // while the variable holds 1, and says how to reach it.
    const PortMapping mapping(1, to.module.device());
    const QList<PortEntry> listed = ports();
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        if (portNumberOf(info.systemLocation()) != 1)
            continue;
        const auto entry = std::find_if(listed.begin(), listed.end(), [&](const PortEntry& e) {
            return e.device == info.systemLocation();
        });
        ASSERT_NE(entry, listed.end()) << "port 1's own device is still listed";
        EXPECT_EQ(entry->number, 0);
        EXPECT_TRUE(entry->description.contains("its number 1 goes to LMX23X6_COM1"))
            << entry->description.toStdString();
        EXPECT_TRUE(portListText(listed).contains("no number: " + info.systemLocation()));
    }

    // Unset, the variable plays no part: the number is the machine's to give.
    qunsetenv("LMX23X6_COM4242");
    const auto unset = deviceFor(4242);
    ASSERT_FALSE(unset.has_value());
    EXPECT_TRUE(unset.error().startsWith("Port 4242 has no device."))
        << unset.error().toStdString();
    EXPECT_FALSE(unset.error().contains("is set")) << unset.error().toStdString();
}

LMX_PORT_HOLDER_HELPER()

TEST(SerialLink, PortHeldByAnotherProgramIsBusy) {
    FakeModule module;
    const PortMapping mapping(5, module.device());
    support::PortHolder other(5);
    ASSERT_TRUE(other.holds());

    SerialLink link;
    const auto opened = link.open(5);
    ASSERT_FALSE(opened.has_value());
    EXPECT_TRUE(opened.error().message.contains("busy")) << opened.error().message.toStdString();
    EXPECT_TRUE(opened.error().message.contains(module.device()))
        << opened.error().message.toStdString();

    EXPECT_TRUE(other.release());
    const auto reopened = link.open(5);
    EXPECT_TRUE(reopened.has_value()) << "free again once the other program is gone";
}

// Joining a group is advised only where the group is there for serial ports:
// the usual ones, or one that the administrator's own udev rules give to
// terminal devices, unless it grants more than that.
TEST(OpenFailureMessage, AGroupIsForSerialAccessByNameOrByALocalTtyRule) {
    if (::getgrnam("plugdev") == nullptr)
        GTEST_SKIP() << "this machine has no plugdev group to give a rule to";
    QTemporaryDir rules;
    ASSERT_TRUE(rules.isValid());
    QFile file(rules.filePath("70-module.rules"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("# GROUP=\"audio\" on a tty here is only a comment\n"
               "SUBSYSTEM==\"tty\", ATTRS{idVendor}==\"0403\", GROUP=\"plugdev\", MODE=\"0660\"\n"
               "SUBSYSTEM==\"tty\", KERNEL==\"ttyUSB*\", GROUP=\"disk\"\n"
               "SUBSYSTEM==\"sound\", GROUP=\"video\"\n");
    file.close();
    const QStringList folders = {rules.path()};
    const struct {
        const char* group;
        bool serial;
    } cases[] = {
        {.group = "dialout", .serial = true}, {.group = "uucp", .serial = true},
        {.group = "plugdev", .serial = true}, {.group = "root", .serial = false},
        {.group = "disk", .serial = false},   {.group = "video", .serial = false},
        {.group = "audio", .serial = false},  {.group = "sudo", .serial = false},
        {.group = "tty", .serial = false},    {.group = "no-such-group", .serial = false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(isSerialAccessGroup(c.group, folders), c.serial);
    }
    EXPECT_FALSE(isSerialAccessGroup("plugdev", {})) << "no rule, no reason to join it";
}

// Root may open anything, so a real refusal cannot be made here; the message
// is built from the device's group and the current user, checked on files.
TEST(OpenFailureMessage, PermissionDeniedNamesTheOwningGroupAndTheUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's group to any group needs root";
    const passwd* me = ::getpwuid(::geteuid());
    ASSERT_NE(me, nullptr);
    const group* dialout = ::getgrnam("dialout");
    const struct {
        const char* why;
        gid_t gid;
        QString expected;
    } cases[] = {
        {"a named group is named", dialout ? dialout->gr_gid : 0,
         dialout ? "\"dialout\"" : "\"root\""},
        {"a group without a name is given by number", 54321, "54321"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        QTemporaryFile device;
        ASSERT_TRUE(device.open());
        ASSERT_EQ(::chown(device.fileName().toLocal8Bit().constData(), uid_t(-1), c.gid), 0);
        const QString message =
            openFailureMessage(3, device.fileName(), OpenFailure::PermissionDenied, "EACCES text");
        for (const QString& part : {QStringLiteral("Port 3 (") + device.fileName() + ")",
                                    QStringLiteral("permission denied (EACCES text)"), c.expected,
                                    QStringLiteral("\"") + me->pw_name + "\""})
            EXPECT_TRUE(message.contains(part))
                << "missing \"" << part.toStdString() << "\" in: " << message.toStdString();
    }
}

} // namespace
} // namespace lmx

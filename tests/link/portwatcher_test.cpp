// SPDX-License-Identifier: MIT
// The wait for a lost device to come back, over pseudo-terminals behind a
// symbolic link: the link stands for the mapped path or a by-id name, and
// "unplugging" hangs up the pty and removes the link, as udev does.

#include "link/portwatcher.h"
#include "link/seriallink.h"
#include "support/cpu.h"
#include "support/pluggable.h"
#include "support/ports.h"
#include "support/print.h"
#include "support/pty.h"
#include "support/unprivileged.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <grp.h>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace lmx {
namespace {

using support::FakeModule;
using support::placeLink;
using support::PortMapping;
using support::wireLine;

// A module behind a link that can be unplugged and plugged in again.
class Unplugging : public ::testing::Test, protected support::PluggableModule {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(plugIn()); }

    // The far end hangs up and the link stays until the link has noticed;
    // then the pty and the link go.
    void pullCable(SerialLink& link) {
        QSignalSpy lost(&link, &SerialLink::lost);
        pull();
        ASSERT_TRUE(lost.wait(5000) || lost.size() == 1);
        ASSERT_FALSE(link.isOpen());
    }

    // Port 1 mapped to the module, opened, and its cable pulled.
    void openThenPull(SerialLink& link) {
        m_mapping.emplace(1, m_path);
        ASSERT_TRUE(link.open(1).has_value());
        ASSERT_NO_FATAL_FAILURE(pullCable(link));
    }

    std::optional<PortMapping> m_mapping;
};

TEST_F(Unplugging, ANewPtyBehindTheSameLinkIsOpenedWithoutInputAndGetsTheNextLine) {
    const PortMapping mapping(1, m_path);
    SerialLink link;
    ASSERT_TRUE(link.open(1).has_value());
    EXPECT_EQ(link.deviceInfo().path, m_path);
    EXPECT_EQ(link.deviceInfo().node, m_module->device());
    const QString firstNode = m_module->device();
    ASSERT_NO_FATAL_FAILURE(pullCable(link));

    PortWatcher watcher(&link);
    QSignalSpy reopened(&watcher, &PortWatcher::reopened);
    QSignalSpy failed(&watcher, &PortWatcher::failed);
    ASSERT_TRUE(watcher.start(1, link.deviceInfo()));
    EXPECT_TRUE(watcher.watchedFolders().contains(m_dir.path()))
        << watcher.watchedFolders().join(' ').toStdString();
    ASSERT_NO_FATAL_FAILURE(takeAway());
    // Nothing to open while it is away.
    QTest::qWait(200);
    EXPECT_EQ(reopened.size(), 0);
    EXPECT_TRUE(watcher.isWaiting());

    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(reopened.wait(5000) || reopened.size() == 1);
    EXPECT_EQ(reopened.at(0).at(0).toString(), m_path);
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(link.portNumber(), 1);
    EXPECT_FALSE(watcher.isWaiting());
    EXPECT_TRUE(watcher.watchedFolders().isEmpty());
    EXPECT_EQ(failed.size(), 0);
    // Nothing went out by itself, and the next line goes to the new pty.
    EXPECT_TRUE(m_module->sent(""));
    ASSERT_TRUE(link.send(wireLine(Command::F, "00020")));
    EXPECT_TRUE(m_module->sent("F00020\r\n"));
}

// The same adapter under a new node: the by-id name leads to it.
TEST_F(Unplugging, TheSameAdapterUnderANewNodeIsFoundByItsByIdName) {
    const QString byIdFolder = m_dir.filePath(QStringLiteral("by-id"));
    const QString byId = byIdFolder + QStringLiteral("/usb-Maker_Adapter_A50285BI-if00-port0");
    const QString firstNode = m_dir.filePath(QStringLiteral("ttyUSB0"));
    const QString secondNode = m_dir.filePath(QStringLiteral("ttyUSB1"));
    ASSERT_TRUE(placeLink(firstNode, m_module->device()));
    ASSERT_TRUE(QDir().mkpath(byIdFolder));
    ASSERT_TRUE(placeLink(byId, firstNode));

    SerialLink link;
    ASSERT_TRUE(link.openPath(firstNode, 1).has_value());
    ASSERT_NO_FATAL_FAILURE(pullCable(link));
    DeviceInfo device = link.deviceInfo();
    device.byId = byId;
    PortWatcher watcher(&link);
    QSignalSpy reopened(&watcher, &PortWatcher::reopened);
    watcher.start(1, device);
    // udev removes the name, the node, and the folder once it is empty.
    ASSERT_NO_FATAL_FAILURE(takeAway());
    ASSERT_TRUE(QFile::remove(byId));
    ASSERT_TRUE(QFile::remove(firstNode));
    ASSERT_TRUE(QDir().rmdir(byIdFolder));
    QTest::qWait(100);
    EXPECT_EQ(reopened.size(), 0);

    ASSERT_NO_FATAL_FAILURE(plugIn());
    ASSERT_TRUE(placeLink(secondNode, m_module->device()));
    ASSERT_TRUE(QDir().mkpath(byIdFolder));
    ASSERT_TRUE(placeLink(byId, secondNode));
    ASSERT_TRUE(reopened.wait(5000) || reopened.size() == 1);
    EXPECT_EQ(reopened.at(0).at(0).toString(), m_module->device());
    ASSERT_TRUE(link.send(wireLine(Command::Update)));
    EXPECT_TRUE(m_module->sent("U\r\n"));
}

TEST_F(Unplugging, StoppedWaitOpensNothingAndAnOpenLinkIsLeftAlone) {
    SerialLink link;
    ASSERT_NO_FATAL_FAILURE(openThenPull(link));
    PortWatcher watcher(&link);
    QSignalSpy reopened(&watcher, &PortWatcher::reopened);
    watcher.start(1, link.deviceInfo());
    ASSERT_NO_FATAL_FAILURE(takeAway());

    // The operator chose another port meanwhile: the wait ends.
    FakeModule other;
    ASSERT_TRUE(link.openPath(other.device(), 2).has_value());
    watcher.stop();
    ASSERT_NO_FATAL_FAILURE(plugIn());
    QTest::qWait(300);
    EXPECT_EQ(reopened.size(), 0);
    EXPECT_EQ(link.deviceName(), other.device());
    ASSERT_TRUE(link.send(wireLine(Command::Store)));
    EXPECT_TRUE(other.sent("W\r\n"));
    EXPECT_TRUE(m_module->sent(""));
}

// A bare pty's node goes to the next terminal anyone opens: not the device.
TEST_F(Unplugging, ABarePtyIsNotWaitedFor) {
    SerialLink link;
    ASSERT_TRUE(link.openPath(m_module->device(), 1).has_value());
    ASSERT_NO_FATAL_FAILURE(pullCable(link));
    PortWatcher watcher(&link);
    EXPECT_FALSE(watcher.start(1, link.deviceInfo()));
    EXPECT_FALSE(watcher.isWaiting());
    EXPECT_TRUE(watcher.watchedFolders().isEmpty());
}

TEST_F(Unplugging, WaitingCostsNoCpu) {
    SerialLink link;
    ASSERT_NO_FATAL_FAILURE(openThenPull(link));
    PortWatcher watcher(&link);
    watcher.start(1, link.deviceInfo());
    ASSERT_NO_FATAL_FAILURE(takeAway());
    // A spinning loop burns the whole second; a sleeping one next to nothing.
    const double cpu = support::cpuSecondsOfEventLoop(1000);
    std::cout << "CPU while waiting 1 s: " << cpu * 1000 << " ms\n";
    EXPECT_LT(cpu, 0.1);
    EXPECT_TRUE(watcher.isWaiting());
}

// A node that refuses permission for its first moments, as one does until
// udev has set its group, is tried again and then opened; one that keeps
// refusing is reported once its tries are spent, and the wait goes on.
TEST_F(Unplugging, ANodeThatRefusesPermissionAtFirstIsTriedAgain) {
    LMX_RUN_UNPRIVILEGED();
    SerialLink link;
    ASSERT_NO_FATAL_FAILURE(openThenPull(link));
    PortWatcher watcher(&link);
    QSignalSpy reopened(&watcher, &PortWatcher::reopened);
    QSignalSpy failed(&watcher, &PortWatcher::failed);
    watcher.start(1, link.deviceInfo());
    ASSERT_NO_FATAL_FAILURE(takeAway());

    const struct {
        const char* why;
        int refusedMs; // how long the node refuses after it appears
        bool reported;
    } cases[] = {
        {"refused for a moment: opened without a word", 400, false},
        {"refused past the tries: reported, then opened once allowed", 3500, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        reopened.clear();
        failed.clear();
        m_module = std::make_unique<FakeModule>();
        ASSERT_TRUE(m_module->ok());
        const QByteArray node = QFile::encodeName(m_module->device());
        ASSERT_EQ(::chmod(node.constData(), 0), 0);
        ASSERT_TRUE(placeLink(m_path, m_module->device()));
        QTest::qWait(c.refusedMs);
        EXPECT_EQ(reopened.size(), 0);
        EXPECT_EQ(failed.size(), c.reported ? 1 : 0);
        if (c.reported && !failed.isEmpty()) {
            EXPECT_TRUE(failed.at(0).at(0).toString().contains("permission denied"))
                << failed.at(0).at(0).toString().toStdString();
        }
        // The group arrives: a change in /dev/pts, as udev's chown is in /dev.
        ASSERT_EQ(::chmod(node.constData(), 0620), 0);
        ASSERT_TRUE(reopened.wait(5000) || reopened.size() == 1);
        EXPECT_TRUE(link.isOpen());
        ASSERT_TRUE(link.send(wireLine(Command::R, "0028")));
        EXPECT_TRUE(m_module->sent("R0028\r\n"));
        if (&c == &cases[0]) {
            ASSERT_NO_FATAL_FAILURE(pullCable(link));
            watcher.start(1, link.deviceInfo());
            ASSERT_NO_FATAL_FAILURE(takeAway());
        }
    }
}

// A device opened by a user outside its group. Owned by root:dialout, mode
// 0660, the message names the group and the command that fixes it; owned by
// root:root, mode 0600, joining the group would grant far more than a port,
// so the advice is a udev rule for the device instead. Root sets the devices
// up; the opens run as user nobody.
TEST(PermissionDenied, AdvisesJoiningOnlyAGroupThatIsForSerialPorts) {
    if (support::isUnprivilegedChild()) {
        const passwd* me = ::getpwuid(::geteuid());
        ASSERT_NE(me, nullptr);
        const QString user = QString::fromLocal8Bit(me->pw_name);
        const struct {
            const char* why;
            const char* variable;
            QStringList said;
            QStringList notSaid;
        } cases[] = {
            {.why = "root:dialout 0660: join dialout",
             .variable = "LMX_TEST_DIALOUT_DEVICE",
             .said = {"group \"dialout\", which owns the device",
                      QStringLiteral("sudo usermod -aG dialout %1").arg(user), "newgrp dialout"},
             .notSaid = {"udev"}},
            {.why = "root:root 0600: the device's permissions are the problem",
             .variable = "LMX_TEST_ROOT_DEVICE",
             .said = {"The device's permissions are the problem", "group \"root\" (mode 600)",
                      "/etc/udev/rules.d/", "SUBSYSTEM==\"tty\"", "GROUP=\"dialout\"",
                      "MODE=\"0660\"", "udevadm", "newgrp dialout"},
             .notSaid = {"usermod -aG root"}},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.why);
            const QString device = qEnvironmentVariable(c.variable);
            ASSERT_FALSE(device.isEmpty());
            const PortMapping mapping(1, device);
            SerialLink link;
            const auto opened = link.open(1);
            ASSERT_FALSE(opened.has_value());
            EXPECT_EQ(opened.error().why, OpenFailure::PermissionDenied);
            const QString message = opened.error().message;
            EXPECT_TRUE(message.contains(
                QStringLiteral("Port 1 (%1) cannot be opened: permission denied").arg(device)))
                << message.toStdString();
            for (const QString& part : c.said)
                EXPECT_TRUE(message.contains(part))
                    << "missing \"" << part.toStdString() << "\" in: " << message.toStdString();
            for (const QString& part : c.notSaid)
                EXPECT_FALSE(message.contains(part))
                    << "unwanted \"" << part.toStdString() << "\" in: " << message.toStdString();
        }
        return;
    }
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving devices to root:dialout and root:root needs root; run the tests "
                        "as root";
    const group* dialout = ::getgrnam("dialout");
    if (dialout == nullptr)
        GTEST_SKIP() << "this machine has no dialout group";
    FakeModule dialoutModule;
    FakeModule rootModule;
    ASSERT_TRUE(dialoutModule.ok() && rootModule.ok());
    const QByteArray dialoutNode = QFile::encodeName(dialoutModule.device());
    const QByteArray rootNode = QFile::encodeName(rootModule.device());
    ASSERT_EQ(::chown(dialoutNode.constData(), 0, dialout->gr_gid), 0);
    ASSERT_EQ(::chmod(dialoutNode.constData(), 0660), 0);
    ASSERT_EQ(::chown(rootNode.constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(rootNode.constData(), 0600), 0);
    LMX_RUN_UNPRIVILEGED(
        {{"LMX_TEST_DIALOUT_DEVICE", dialoutNode}, {"LMX_TEST_ROOT_DEVICE", rootNode}});
    ADD_FAILURE() << "the opens ran as root, where no permission is ever denied";
}

} // namespace
} // namespace lmx

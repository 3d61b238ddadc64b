// SPDX-License-Identifier: MIT
// A pulled cable and the same device plugged back in, over pseudo-terminals
// behind a symbolic link mapped as port 1: the panel goes offline, then comes
// back by itself without a key pressed, sends nothing by itself, and sends the
// next line to the new pty; an operator who chose a port meanwhile keeps it.

#include "link/portwatcher.h"
#include "panel/announcer.h"
#include "panel/lmx23x6.h"
#include "support/cpu.h"
#include "support/panel.h"
#include "support/pluggable.h"
#include "support/ports.h"
#include "support/print.h"
#include "support/pty.h"

#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>
#include <gtest/gtest.h>
#include <iostream>
#include <memory>

namespace {

using support::FakeModule;
using support::PortMapping;

class Reconnect : public ::testing::Test, public PanelControls, protected support::PluggableModule {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(plugIn());
        m_mapping = std::make_unique<PortMapping>(1, m_path);
        ASSERT_NO_FATAL_FAILURE(startPanel());
    }

    void TearDown() override {
        panel.reset();
        m_mapping.reset();
    }

    // The far end hangs up; once the panel has said so, the pty and the link go.
    void pullCable() {
        pull();
        ASSERT_TRUE(waitForPortMessage());
        ASSERT_EQ(panel->port(), 0);
        ASSERT_NO_FATAL_FAILURE(takeAway());
    }

    QMessageBox* portNotice() const {
        return panel->findChild<QMessageBox*>(QStringLiteral("PortNotice"));
    }

    std::unique_ptr<PortMapping> m_mapping;
};

TEST_F(Reconnect, ThePanelReopensTheSameDeviceByItselfAndSendsTheNextLineThere) {
    ASSERT_NO_FATAL_FAILURE(chooseAndSetAll(*m_module));
    // Which device port 1 is, for the operator and a screen reader.
    const QString firstNode = m_module->device();
    const QString details = find<QLabel>("Label6")->toolTip();
    EXPECT_EQ(text("Label6"), QStringLiteral("COM1 9600 baud"));
    EXPECT_TRUE(details.contains(QStringLiteral("Device: ") + m_path)) << details.toStdString();
    EXPECT_TRUE(details.contains(QStringLiteral("Node: ") + firstNode)) << details.toStdString();
    EXPECT_EQ(find<QLabel>("Label6")->accessibleDescription(), details);

    const struct {
        const char* why;
        bool messageStillOpen;
    } cases[] = {
        {.why = "the message about the loss is still open: it says the port is back",
         .messageStillOpen = true},
        {.why = "the message was dismissed: a notice that does not block says so",
         .messageStillOpen = false},
    };
    // What a screen reader is told without moving the focus.
    auto* announcer = panel->findChild<lmx::Announcer*>();
    ASSERT_NE(announcer, nullptr);
    QSignalSpy heard(announcer, &lmx::Announcer::announced);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        heard.clear();
        ASSERT_NO_FATAL_FAILURE(pullCable());
        ASSERT_EQ(heard.size(), 1);
        EXPECT_TRUE(portMessage()->text().simplified().startsWith(heard.last().at(0).toString()))
            << heard.last().at(0).toString().toStdString();
        EXPECT_TRUE(portMessage()->text().contains(QStringLiteral("by itself")))
            << portMessage()->text().toStdString();
        EXPECT_TRUE(shown("SetCP"));
        EXPECT_TRUE(shown("CPNo"));
        EXPECT_FALSE(shown("Update"));
        EXPECT_TRUE(find<QLabel>("Label6")->toolTip().isEmpty());
        if (!c.messageStillOpen)
            dismissPortMessage();
        // Waiting for the device costs next to nothing; a spinning loop
        // would burn the whole half second.
        EXPECT_LT(support::cpuSecondsOfEventLoop(500), 0.1);

        ASSERT_NO_FATAL_FAILURE(plugIn());
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->port() == 1; }, 5000))
            << "the panel did not come back by itself";
        ASSERT_EQ(heard.size(), 2);
        EXPECT_TRUE(
            heard.last().at(0).toString().contains(QStringLiteral("is back and open again")))
            << heard.last().at(0).toString().toStdString();
        EXPECT_FALSE(shown("SetCP"));
        EXPECT_FALSE(shown("CPNo"));
        EXPECT_EQ(text("Label6"), QStringLiteral("COM1 9600 baud"));
        EXPECT_TRUE(shown("Update"));
        EXPECT_TRUE(shown("StoreEE"));
        EXPECT_TRUE(shown("Text1"));
        EXPECT_TRUE(
            find<QLabel>("Label6")->toolTip().contains(QStringLiteral("Device: ") + m_path));

        QMessageBox* told = c.messageStillOpen ? portMessage() : portNotice();
        ASSERT_NE(told, nullptr);
        EXPECT_TRUE(told->isVisible());
        EXPECT_TRUE(told->text().contains(QStringLiteral("Port 1 (%1) is back").arg(m_path)))
            << told->text().toStdString();
        EXPECT_TRUE(told->text().contains(QStringLiteral("set R, N and F again before Update")))
            << told->text().toStdString();
        if (!c.messageStillOpen) {
            EXPECT_EQ(told->windowModality(), Qt::NonModal);
            // Beside the panel, where the screen has room, not over its Set buttons.
            const auto shownAt = [](const QRect& r) {
                return QStringLiteral("%1,%2 %3x%4")
                    .arg(r.x())
                    .arg(r.y())
                    .arg(r.width())
                    .arg(r.height());
            };
            EXPECT_FALSE(told->frameGeometry().intersects(panel->frameGeometry()))
                << "panel " << shownAt(panel->frameGeometry()).toStdString() << ", notice "
                << shownAt(told->frameGeometry()).toStdString() << ", screen "
                << shownAt(panel->screen()->availableGeometry()).toStdString();
            EXPECT_FALSE(portMessage() && portMessage()->isVisible());
        }

        // Nothing went out by itself, not even W; the next Set F goes to the
        // new pty byte for byte.
        EXPECT_TRUE(m_module->sent(""));
        told->accept();
        click("SetF");
        EXPECT_TRUE(m_module->sent("F00020\r\n"));
        click("Update");
        EXPECT_TRUE(m_module->sent("U\r\n"));
    }
}

TEST_F(Reconnect, APortTheOperatorChoseMeanwhileWins) {
    ASSERT_NO_FATAL_FAILURE(chooseAndSetAll(*m_module));
    ASSERT_NO_FATAL_FAILURE(pullCable());
    dismissPortMessage();

    FakeModule other;
    ASSERT_TRUE(other.ok());
    const PortMapping two(2, other.device());
    auto* watcher = panel->findChild<lmx::PortWatcher*>();
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->isWaiting());
    choosePort(QStringLiteral("2"));
    ASSERT_EQ(panel->port(), 2);
    EXPECT_FALSE(watcher->isWaiting()) << "the operator's choice ends the wait";

    ASSERT_NO_FATAL_FAILURE(plugIn());
    // Long enough for a watcher that was still waiting to have opened it.
    QTest::qWait(500);
    EXPECT_EQ(panel->port(), 2);
    EXPECT_EQ(text("Label6"), QStringLiteral("COM2 9600 baud"));
    EXPECT_EQ(portNotice(), nullptr);
    EXPECT_FALSE(portMessage() && portMessage()->isVisible());
    click("SetF");
    EXPECT_TRUE(other.sent("F00020\r\n"));
    EXPECT_TRUE(m_module->sent(""));
}

// The port number's tip lists what each number means when it is asked for.
TEST_F(Reconnect, PortNumberTipListsThePortsAsTheyAreNow) {
    auto* number = find<QLineEdit>("CPNo");
    const auto tipNow = [&] {
        QHelpEvent ask(QEvent::ToolTip, QPoint(5, 5), number->mapToGlobal(QPoint(5, 5)));
        QCoreApplication::sendEvent(number, &ask);
        return QToolTip::text();
    };
    const QString before = tipNow();
    EXPECT_TRUE(before.contains(QStringLiteral("1 = %1 (set by LMX23X6_COM1)").arg(m_path)))
        << before.toStdString();

    FakeModule other;
    ASSERT_TRUE(other.ok());
    const PortMapping seven(7, other.device());
    const QString after = tipNow();
    EXPECT_TRUE(after.contains(QStringLiteral("7 = %1 (set by LMX23X6_COM7)").arg(other.device())))
        << after.toStdString();
    QToolTip::hideText();
}

} // namespace

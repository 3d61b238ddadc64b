// SPDX-License-Identifier: MIT
// Faults and bad input, end to end: the panel and its link on a pseudo-terminal
// meet a far end that goes away, replies that are huge or odd, entries that
// are huge or meaningless, and a port that another program holds. After each,
// nothing the operator sent or was sent is lost without a word, and the window
// goes on working.

#include "link/seriallink.h"
#include "panel/lmx23x6.h"
#include "registers/registers.h"
#include "support/cpu.h"
#include "support/holdport.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSerialPort>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>

namespace {

// Compares long texts without printing megabytes: sizes and the first difference.
::testing::AssertionResult sameText(const QString& got, const QString& expected) {
    if (got == expected) {
        return ::testing::AssertionSuccess();
    }
    const auto diff = std::mismatch(got.begin(), got.end(), expected.begin(), expected.end());
    const qsizetype at = diff.first - got.begin();
    return ::testing::AssertionFailure()
           << "got " << got.size() << " characters, expected " << expected.size()
           << "; first difference at " << at << ": got \"" << got.mid(at, 20).toStdString()
           << "\", expected \"" << expected.mid(at, 20).toStdString() << '"';
}

using support::FakeModule;
using support::PortMapping;

class FaultsTest : public PanelOnModule {
protected:
    // Online on port 1 with all three registers set and sent.
    void setRegisters() {
        ASSERT_NO_FATAL_FAILURE(chooseAndSetAll(module));
        ASSERT_TRUE(shown("Update"));
    }

    // Offline: port controls back, nothing to send with.
    void expectOfflineWithPortControls() {
        EXPECT_EQ(panel->port(), 0);
        EXPECT_TRUE(shown("SetCP"));
        EXPECT_TRUE(shown("CPNo"));
        EXPECT_EQ(text("Label6"), QStringLiteral("Set COM Port"));
        EXPECT_FALSE(shown("Update"));
        EXPECT_FALSE(shown("StoreEE"));
    }

    // Whether some program other than the panel could take the device now;
    // the panel holding it makes this false.
    static bool portFree(int n) {
        lmx::SerialLink probe;
        return probe.open(n).has_value();
    }
};

class FarEndClosed : public FaultsTest {
protected:
    void expectLostAndRecover(const char* notSent) {
        ASSERT_TRUE(waitForPortMessage());
        const QString message = portMessage()->text();
        EXPECT_TRUE(message.contains(QStringLiteral("Port 1 (%1)").arg(module.device())))
            << message.toStdString();
        if (notSent) {
            EXPECT_TRUE(message.contains(QLatin1String(notSent))) << message.toStdString();
        } else {
            EXPECT_TRUE(message.contains(QStringLiteral("Every command line had gone out")))
                << message.toStdString();
        }
        expectOfflineWithPortControls();
        EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
        EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));

        // A dead descriptor left in the event loop would spin a core here.
        EXPECT_LT(support::cpuSecondsOfEventLoop(500), 0.1)
            << "CPU seconds spent in 0.5 s of event loop after the loss";
        // Nothing reported a second loss over the first message.
        EXPECT_EQ(portMessage() ? portMessage()->text() : QString(), message);
        dismissPortMessage();

        click("SetF");
        EXPECT_EQ(text("Freg"), QStringLiteral("00020")) << "offline still works";

        FakeModule second;
        ASSERT_TRUE(second.ok());
        const PortMapping two(2, second.device());
        choosePort(QStringLiteral("2"));
        ASSERT_EQ(panel->port(), 2);
        EXPECT_TRUE(shown("Update"));
        click("SetN");
        click("Update");
        EXPECT_TRUE(second.sent("N40FA0\r\nU\r\n"));
        EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
        EXPECT_FALSE(portMessage() && portMessage()->isVisible());
    }
};

TEST_F(FarEndClosed, WhileIdle) {
    setRegisters();
    // Idle: longer than those three lines take at 9600 baud.
    QTest::qWait(50);
    // The system drops what the far end wrote but nobody read by the
    // hang-up, so the reply is in before the line goes; it must stay.
    module.reply("bye\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text1") == QStringLiteral("bye\n"); }, 3000));
    module.hangUp();
    ASSERT_TRUE(waitForPortMessage());
    EXPECT_EQ(text("Text1"), QStringLiteral("bye\n"));
    expectLostAndRecover(nullptr);
}

TEST_F(FarEndClosed, RightAfterAClickBeforeTheLineWentOut) {
    setRegisters();
    // The line has only just gone to the system when the far end goes: at
    // 9600 baud it cannot have reached the module yet.
    click("SetN");
    module.hangUp();
    expectLostAndRecover("\"N40FA0\"");
}

TEST_F(FarEndClosed, WhileLinesWaitForTheLine) {
    setRegisters();
    module.holdOutput();
    click("SetN");
    click("StoreEE");
    // Both wait; the panel neither loses them nor gives up on a slow line.
    EXPECT_LT(support::cpuSecondsOfEventLoop(300), 0.1) << "CPU seconds while the line is held";
    EXPECT_TRUE(module.sent(""));
    EXPECT_FALSE(portMessage() && portMessage()->isVisible());
    EXPECT_EQ(panel->port(), 1);

    module.hangUp();
    expectLostAndRecover("Not sent: \"N40FA0\", \"W\".");
}

TEST_F(FaultsTest, ReplyFloodArrivesWholeAndInOrderWhileTheOperatorClicks) {
    setRegisters();
    // Numbered lines, so a lost or repeated piece shows as a wrong number.
    constexpr qsizetype kTotal = 4 * 1024 * 1024;
    QByteArray payload;
    payload.reserve(kTotal + 64);
    for (int i = 0; payload.size() < kTotal; ++i) {
        payload += QByteArray::number(i).rightJustified(8, '0') +
                   " the quick brown fox jumps over the lazy dog\r\n";
    }
    QString expected = QString::fromLatin1(payload);
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));

    // Odd piece sizes put some CR LF pairs across two pieces.
    constexpr qsizetype kPiece = 4093;
    constexpr qsizetype kClickEvery = 256 * 1024;
    const char* buttons[] = {"SetF", "Update", "StoreEE"};
    const QByteArray lines[] = {"F00020\r\n", "U\r\n", "W\r\n"};
    QByteArray expectedWire;
    QByteArray wire;
    int clicks = 0;
    qsizetype offered = 0;
    const QTextDocument* document = find<QPlainTextEdit>("Text1")->document();
    const auto shownCharacters = [&] { return qsizetype(document->characterCount() - 1); };
    QDeadlineTimer deadline(120000);
    while ((offered < payload.size() || shownCharacters() < expected.size()) &&
           !deadline.hasExpired()) {
        if (offered < payload.size()) {
            offered += module.offer(payload.constData() + offered,
                                    std::min(kPiece, payload.size() - offered));
        }
        if (offered >= (clicks + 1) * kClickEvery) {
            click(buttons[clicks % 3]);
            expectedWire += lines[clicks % 3];
            ++clicks;
        }
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(offered, payload.size()) << "the panel stopped taking replies";
    EXPECT_TRUE(sameText(text("Text1"), expected));
    EXPECT_EQ(clicks, kTotal / kClickEvery);
    EXPECT_TRUE(module.sent(expectedWire)) << "every click went out, in order";
    EXPECT_EQ(panel->port(), 1);

    click("SetR");
    EXPECT_EQ(text("Text1"), QString());
    EXPECT_TRUE(module.sent("R0028\r\n"));
}

TEST_F(FaultsTest, OddRepliesAreShownLiterallyWithNothingLost) {
    setRegisters();
    // Each piece is shown before the next is sent, so each is a read of its own.
    const struct {
        const char* proves;
        QByteArray piece;
        QString adds; // to the end of the box
    } table[] = {
        {.proves = "a NUL in the middle shows as its picture and keeps what follows",
         .piece = QByteArray("A\0B", 3),
         .adds = QString("A") + QChar(0x2400) + "B"},
        {.proves = "a piece of only NUL",
         .piece = QByteArray(1, '\0'),
         .adds = QString(QChar(0x2400))},
        {.proves = "other control characters and DEL show as their pictures, TAB as itself",
         .piece = "\x01\x1b[2J\t\x7f",
         .adds = QString(QChar(0x2401)) + QChar(0x241b) + "[2J\t" + QChar(0x2421)},
        {.proves = "0xFF and other high bytes are one character each",
         .piece = "\xff\x80\xfe",
         .adds = QString(QChar(0xff)) + QChar(0x80) + QChar(0xfe)},
        {.proves = "a lone CR at the end of a piece is a line end", .piece = "C\r", .adds = "C\n"},
        {.proves = "its LF in the next piece adds no second line", .piece = "\nD", .adds = "D"},
        {.proves = "lone CRs in a row are a line each", .piece = "\r\rE\r", .adds = "\n\nE\n"},
        {.proves = "a piece after a lone CR that is no LF starts its line",
         .piece = "F",
         .adds = "F"},
        {.proves = "a CR, then a CR whose LF comes later", .piece = "\r\r", .adds = "\n\n"},
        {.proves = "that LF ends no further line", .piece = "\nG", .adds = "G"},
        {.proves = "markup and entities are text",
         .piece = "<b>bold</b> &amp; <br>",
         .adds = "<b>bold</b> &amp; <br>"},
    };
    auto* reply = find<QPlainTextEdit>("Text1");
    QString shows;
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        shows += row.adds;
        module.reply(row.piece);
        EXPECT_TRUE(QTest::qWaitFor([&] { return reply->toPlainText() == shows; }, 3000))
            << sameText(reply->toPlainText(), shows).message();
    }
    // Nothing of the markup became formatting.
    for (QTextBlock block = reply->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            EXPECT_FALSE(it.fragment().charFormat().font().bold())
                << it.fragment().text().toStdString();
        }
    }
    click("SetF");
    EXPECT_TRUE(module.sent("F00020\r\n"));
    EXPECT_EQ(reply->toPlainText(), shows) << "Set F keeps the replies";
}

// A megabyte of digits reads as a number beyond any register: the arithmetic
// refuses it, and the rule stops there.
TEST_F(FaultsTest, AMegabytePastedIntoAnEntry) {
    setRegisters();
    const QString huge(1000 * 1000, QLatin1Char('7'));
    const auto refusedIn = [](const char* refused, char letter) {
        return std::string(refused).find(letter) != std::string::npos;
    };

    const struct {
        const char* proves;
        const char* entry;   // a line edit of the panel, or "Fcomp2" for the list's edit field
        const char* refused; // the letters of the Set buttons whose arithmetic refuses it
        QByteArray sent;     // by Set R, then Set N
    } table[] = {
        {.proves = "a huge reference: Set R refuses, Set N still sends",
         .entry = "Fref",
         .refused = "R",
         .sent = "N40FA0\r\n"},
        {.proves = "a huge output: Set N refuses, Set R still sends",
         .entry = "Fout",
         .refused = "N",
         .sent = "R0028\r\n"},
        {.proves = "a huge comparison frequency: R rounds to 0, the N error is no number",
         .entry = "Fcomp2",
         .refused = "N",
         .sent = "R0000\r\n"},
    };
    for (const auto& row : table) {
        SCOPED_TRACE(row.proves);
        QLineEdit* box =
            std::string(row.entry) == "Fcomp2" ? comparisonField() : find<QLineEdit>(row.entry);
        const QString before = box->text();
        QApplication::clipboard()->setText(huge);
        QTest::mouseClick(box, Qt::LeftButton);
        box->selectAll();
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
        ASSERT_TRUE(box->text().startsWith(QStringLiteral("7777777777")))
            << box->text().left(20).toStdString();
        const QString rreg = text("Rreg");
        const QString nreg = text("Nreg");

        click("SetR");
        if (refusedIn(row.refused, 'R')) {
            EXPECT_TRUE(text("Warn").contains(QStringLiteral("beyond the 32-bit range")))
                << text("Warn").toStdString();
            EXPECT_EQ(text("Rreg"), rreg);
        }
        click("SetN");
        if (refusedIn(row.refused, 'N')) {
            EXPECT_TRUE(shown("Warn"));
            EXPECT_TRUE(text("Warn").contains(QStringLiteral("beyond the 32-bit range")))
                << text("Warn").toStdString();
            EXPECT_EQ(text("Nreg"), nreg);
        }
        EXPECT_TRUE(module.sent(row.sent));

        // Back to a sensible entry, and everything works as before.
        retype(box, before);
        click("SetR");
        click("SetN");
        EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
        EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
        EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\n"));
    }
}

TEST_F(FaultsTest, AMegabytePastedIntoThePortNumber) {
    QApplication::clipboard()->setText(QString(1000 * 1000, QLatin1Char('9')));
    auto* box = find<QLineEdit>("CPNo");
    QTest::mouseClick(box, Qt::LeftButton);
    box->selectAll();
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    click("SetCP");
    ASSERT_TRUE(waitForPortMessage());
    const QString message = portMessage()->text();
    EXPECT_TRUE(message.contains(QStringLiteral("-32768"))) << message.left(200).toStdString();
    EXPECT_TRUE(message.contains(QStringLiteral("32767"))) << message.left(200).toStdString();
    // The allowed numbers must not hide behind a wall of digits.
    EXPECT_LT(message.size(), 400) << message.left(200).toStdString();
    expectOfflineWithPortControls();
    EXPECT_TRUE(portFree(1));
    dismissPortMessage();

    choosePort(QStringLiteral("1"));
    EXPECT_EQ(panel->port(), 1);
    click("SetF");
    EXPECT_TRUE(module.sent("F00020\r\n"));
}

TEST_F(FaultsTest, PortNumberOutsideSixteenBitsOpensNothing) {
    for (const char* typed : {"99999", "-40000"}) {
        SCOPED_TRACE(typed);
        choosePort(QLatin1String(typed));
        ASSERT_TRUE(waitForPortMessage());
        const QString message = portMessage()->text();
        EXPECT_TRUE(message.contains(QLatin1String(typed))) << message.toStdString();
        EXPECT_TRUE(message.contains(QStringLiteral("-32768 to 32767"))) << message.toStdString();
        expectOfflineWithPortControls();
        EXPECT_FALSE(shown("Text1"));
        EXPECT_TRUE(portFree(1)) << "nothing was opened";
        dismissPortMessage();
    }
    choosePort(QStringLiteral("1"));
    ASSERT_EQ(panel->port(), 1);
    EXPECT_FALSE(portFree(1));
    click("Update");
    EXPECT_TRUE(module.sent("U\r\n"));
}

TEST_F(FaultsTest, ZeroComparisonFrequencyChangesNoBoxAndSendsNothing) {
    setRegisters();
    module.reply("kept\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text1") == QStringLiteral("kept\n"); }, 3000));
    const std::string refusal = lmx::rRegister(10, 0).error().message;
    ASSERT_EQ(lmx::nDivision(1000, 0).error().message, refusal);

    const struct {
        const char* fcomp;
        const char* button;
    } table[] = {{.fcomp = "0", .button = "SetR"},
                 {.fcomp = "0", .button = "SetN"},
                 {.fcomp = "-0", .button = "SetR"},
                 {.fcomp = "-0", .button = "SetN"},
                 {.fcomp = "-0.000", .button = "SetN"}};
    for (const auto& row : table) {
        SCOPED_TRACE(std::string(row.fcomp) + " then " + row.button);
        retype(comparisonField(), QLatin1String(row.fcomp));
        click(row.button);
        EXPECT_TRUE(shown("Warn"));
        EXPECT_EQ(text("Warn"), QString::fromStdString(refusal));
        EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
        EXPECT_EQ(text("Nreg"), QStringLiteral("40FA0"));
        EXPECT_EQ(text("Text1"), QStringLiteral("kept\n")) << "the rule stopped before emptying it";
        EXPECT_TRUE(shown("Update"));
        EXPECT_TRUE(module.sent(""));
    }
    retype(comparisonField(), QStringLiteral("250"));
    click("SetR");
    click("SetN");
    EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\n"));
    EXPECT_FALSE(shown("Warn"));
}

LMX_PORT_HOLDER_HELPER()

TEST_F(FaultsTest, PortHeldElsewhereIsBusyUntilReleased) {
    retype("Fref", QStringLiteral("10"));
    click("SetR");
    ASSERT_EQ(text("Rreg"), QStringLiteral("0028"));

    for (const bool otherProcess : {true, false}) {
        SCOPED_TRACE(otherProcess ? "held by another process" : "held by another connection");
        std::optional<support::PortHolder> other;
        std::unique_ptr<lmx::SerialLink> holder;
        if (otherProcess) {
            other.emplace(1);
            ASSERT_TRUE(other->holds());
        } else {
            holder = std::make_unique<lmx::SerialLink>();
            ASSERT_TRUE(holder->open(1).has_value());
        }

        choosePort(QStringLiteral("1"));
        ASSERT_TRUE(waitForPortMessage());
        const QString message = portMessage()->text();
        EXPECT_TRUE(message.contains(QStringLiteral("busy"))) << message.toStdString();
        EXPECT_TRUE(message.contains(module.device())) << message.toStdString();
        expectOfflineWithPortControls();
        EXPECT_EQ(text("Rreg"), QStringLiteral("0028"));
        dismissPortMessage();

        if (otherProcess) {
            ASSERT_TRUE(other->release());
        } else {
            holder.reset();
        }
        choosePort(QStringLiteral("1"));
        ASSERT_EQ(panel->port(), 1);
        EXPECT_FALSE(portMessage() && portMessage()->isVisible());
        click("SetR");
        EXPECT_TRUE(module.sent("R0028\r\n"));

        // A fresh panel for the next row; the old one lets go of the port.
        panel = std::make_unique<lmx::LMX23x6>();
        panel->show();
        retype("Fref", QStringLiteral("10"));
        click("SetR");
    }
}

} // namespace

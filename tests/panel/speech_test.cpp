// SPDX-License-Identifier: MIT
// What the panel gives a screen reader beyond its controls' names: the
// announcements it raises without moving the focus, entry boxes whose text
// reads whole, and the keyboard start. The real screen reader's speech is
// checked by tests/a11y/speech_test.py; here the same facts are checked at
// the accessibility interfaces, where a fault is cheap to find.

#include "panel/announcer.h"
#include "panel/lmx23x6.h"
#include "support/panel.h"
#include "support/ports.h"
#include "support/pty.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace {

using support::FakeModule;
using support::PortMapping;

// Every announcement the panel raises, in order.
class HeardAnnouncements : public QObject {
public:
    void listen(lmx::LMX23x6* panel) {
        // The panel window's own, not one of the windows it opens.
        auto* announcer = panel->findChild<lmx::Announcer*>(QStringLiteral("Announcer"),
                                                            Qt::FindDirectChildrenOnly);
        ASSERT_NE(announcer, nullptr) << "the panel speaks through an announcer of its own";
        connect(announcer, &lmx::Announcer::announced, this,
                [this](const QString& text) { m_heard.append(text); });
        m_announcer = announcer;
    }
    [[nodiscard]] const QStringList& all() const { return m_heard; }
    void clear() { m_heard.clear(); }
    [[nodiscard]] lmx::Announcer* announcer() const { return m_announcer; }

private:
    QStringList m_heard;
    lmx::Announcer* m_announcer = nullptr;
};

class SpeechTest : public PanelOnModule {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(PanelOnModule::SetUp());
        panel->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(panel.get()));
        ASSERT_NO_FATAL_FAILURE(heard.listen(panel.get()));
    }

    QAccessibleTextInterface* textOf(QWidget* widget) {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        return face ? face->textInterface() : nullptr;
    }

public:
    HeardAnnouncements heard;
};

struct Announced {
    const char* proves;
    std::function<void(SpeechTest&)> act;
    QStringList expected;
};

TEST_F(SpeechTest, WhatTheOperatorMustHearIsAnnouncedWithoutMovingTheFocus) {
    const std::vector<Announced> steps{
        {.proves = "the warning and the N register, after Set N, in one announcement",
         .act =
             [](SpeechTest& t) {
                 t.retype("Fref", QStringLiteral("10"));
                 t.retype("Fout", QStringLiteral("1000.1"));
                 t.click("SetN");
             },
         .expected = {QStringLiteral(
             "Non-integer division needed Freq error-100000Hz. N Register 40FA0")}},
        {.proves = "the R register after Set R",
         .act = [](SpeechTest& t) { t.click("SetR"); },
         .expected = {QStringLiteral("R Register 0028")}},
        {.proves = "an arithmetic message, word for word as the warning shows it",
         .act =
             [](SpeechTest& t) {
                 t.retype("Fref", QStringLiteral("77777777777777"));
                 t.click("SetR");
             },
         .expected = {}},
        {.proves = "the port status after COM Port",
         .act = [](SpeechTest& t) { t.choosePort(QStringLiteral("1")); },
         .expected = {QStringLiteral("COM1 9600 baud")}},
        {.proves = "a reply in three pieces as one announcement once the module pauses",
         .act =
             [](SpeechTest& t) {
                 for (const char* piece : {"LMX23", "x6 rea", "dy\r\n"}) {
                     t.module.reply(piece);
                     QTest::qWait(50);
                 }
                 (void)QTest::qWaitFor([&] { return !t.heard.all().isEmpty(); }, 3000);
             },
         .expected = {QStringLiteral("LMX23x6 ready")}},
        {.proves = "a long burst by its start and how many more characters came",
         .act =
             [](SpeechTest& t) {
                 t.module.reply(QByteArray("OK N 4000\r\n").repeated(40));
                 (void)QTest::qWaitFor([&] { return !t.heard.all().isEmpty(); }, 3000);
             },
         .expected = {QStringLiteral("OK N 4000 ").repeated(19) +
                      QStringLiteral("OK N 4000, and 200 more characters")}},
    };
    for (const Announced& step : steps) {
        SCOPED_TRACE(step.proves);
        heard.clear();
        step.act(*this);
        if (step.expected.isEmpty()) {
            // The message as the warning label shows it, lines joined.
            ASSERT_EQ(heard.all().size(), 1) << heard.all().join(u'|').toStdString();
            EXPECT_EQ(heard.all().front(), text("Warn").simplified());
            EXPECT_TRUE(text("Warn").contains(QStringLiteral("beyond the 32-bit range")));
        } else {
            EXPECT_EQ(heard.all(), step.expected) << heard.all().join(u'|').toStdString();
        }
        EXPECT_NE(QApplication::focusWidget(), heard.announcer());
        EXPECT_FALSE(heard.announcer()->isVisible()) << "an announcement is heard, not drawn";
        EXPECT_EQ(heard.announcer()->focusPolicy(), Qt::NoFocus);
        // What a screen reader reads: a notification named by the announcement.
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(heard.announcer());
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->role(), QAccessible::Notification);
        if (!heard.all().isEmpty()) {
            EXPECT_EQ(face->text(QAccessible::Name), heard.all().back());
        }
    }
}

TEST_F(SpeechTest, ThePortsLossIsAnnounced) {
    choosePort(QStringLiteral("1"));
    ASSERT_EQ(panel->port(), 1);
    heard.clear();
    module.hangUp();
    ASSERT_TRUE(waitForPortMessage());
    ASSERT_FALSE(heard.all().isEmpty());
    // The message the port box shows, as its first sentence or whole.
    EXPECT_TRUE(portMessage()->text().simplified().startsWith(heard.all().back()))
        << heard.all().back().toStdString() << " / " << portMessage()->text().toStdString();
}

TEST_F(SpeechTest, ABlankAnnouncementSaysNothingAndLinesAreJoined) {
    heard.announcer()->say(QStringLiteral("  \n "));
    EXPECT_TRUE(heard.all().isEmpty());
    heard.announcer()->say(QStringLiteral("one\r\ntwo\n"));
    EXPECT_EQ(heard.all(), QStringList{QStringLiteral("one two")});
}

TEST(AnnouncementGathererTest, ABurstIsSaidWholeOrByItsStartAndACount) {
    struct Row {
        const char* proves;
        QStringList pieces;
        qsizetype keep;
        QString said;
    };
    const std::vector<Row> rows{
        {.proves = "a short burst whole, its pieces and lines joined",
         .pieces = {QStringLiteral("LMX23"), QStringLiteral("x6 ready\nOK\n")},
         .keep = 200,
         .said = QStringLiteral("LMX23x6 ready OK")},
        {.proves = "a long one cut back to a word, the rest counted",
         .pieces = {QStringLiteral("alpha beta gamma")},
         .keep = 13,
         .said = QStringLiteral("alpha beta, and 5 more characters")},
        {.proves = "counted across pieces, in grouped digits",
         .pieces = {QStringLiteral("abc "), QString(1200, u'x'), QString(1300, u'y')},
         .keep = 4,
         .said = QStringLiteral("abc, and 2,500 more characters")},
        {.proves = "a start with no word break kept as it is",
         .pieces = {QStringLiteral("abcdefgh")},
         .keep = 4,
         .said = QStringLiteral("abcd, and 4 more characters")},
        {.proves = "a blank start: only the count",
         .pieces = {QStringLiteral("\n\n  "), QStringLiteral("xx")},
         .keep = 4,
         .said = QStringLiteral("6 characters")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.proves);
        QWidget window;
        lmx::Announcer announcer(&window);
        QStringList heard;
        QObject::connect(&announcer, &lmx::Announcer::announced, &window,
                         [&heard](const QString& text) { heard.append(text); });
        // Timers long enough never to fire here: flush() ends the burst.
        lmx::AnnouncementGatherer gatherer(&announcer, 60000, 60000, row.keep);
        for (const QString& piece : row.pieces) {
            gatherer.add(piece);
        }
        EXPECT_TRUE(heard.isEmpty()) << "nothing is said while the burst goes on";
        gatherer.flush();
        EXPECT_EQ(heard, QStringList{row.said});
        gatherer.flush();
        EXPECT_EQ(heard.size(), 1) << "a burst is said once";
    }
}

// Qt 6.4's line-edit interface reports an empty attribute run at each offset,
// which Orca joins into a line one character short.
TEST_F(SpeechTest, EntryTextIsOneWholeAttributeRun) {
    retype("Fout", QStringLiteral("1000.1"));
    for (const char* name : {"Fref", "Fout", "Rreg", "CPNo"}) {
        SCOPED_TRACE(name);
        QAccessibleTextInterface* text = textOf(find(name));
        ASSERT_NE(text, nullptr);
        const int count = text->characterCount();
        EXPECT_EQ(text->text(0, count), this->text(name));
        for (int offset = 0; offset < count; ++offset) {
            int start = -2;
            int end = -2;
            text->attributes(offset, &start, &end);
            EXPECT_EQ(start, 0) << offset;
            EXPECT_EQ(end, count) << offset;
        }
        int start = 0;
        int end = 0;
        EXPECT_EQ(text->textAtOffset(count - 1, QAccessible::LineBoundary, &start, &end),
                  this->text(name));
    }
}

TEST_F(SpeechTest, TheComparisonBoxReadsAsOneNameAndItsValue) {
    QAccessibleInterface* combo = QAccessible::queryAccessibleInterface(find("Fcomp2"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->text(QAccessible::Name), QStringLiteral("Fcomp kHz"));
    EXPECT_EQ(combo->text(QAccessible::Value), QStringLiteral("250"));
    QAccessibleTextInterface* text = combo->textInterface();
    ASSERT_NE(text, nullptr) << "flat review reads a combo box without text by its name";
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("250"));
    retype(comparisonField(), QStringLiteral("333"));
    EXPECT_EQ(text->text(0, text->characterCount()), QStringLiteral("333"));
}

TEST_F(SpeechTest, KeyboardStartReplacesEnterValue) {
    auto* fref = find<QLineEdit>("Fref");
    auto* fout = find<QLineEdit>("Fout");
    // The focus at start-up: typing replaces the request.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return fref->selectedText() == QStringLiteral("Enter value"); }, 2000))
        << "selected: " << fref->selectedText().toStdString();
    QTest::keyClicks(fref, QStringLiteral("10"));
    EXPECT_EQ(fref->text(), QStringLiteral("10"));

    // By Tab.
    QTest::keyClick(fref, Qt::Key_Tab);
    ASSERT_TRUE(fout->hasFocus());
    ASSERT_TRUE(QTest::qWaitFor([&] { return fout->hasSelectedText(); }, 2000));
    QTest::keyClicks(fout, QStringLiteral("1000"));
    EXPECT_EQ(fout->text(), QStringLiteral("1000"));

    // A box with a value, reached by Tab, selects it as any box does.
    QTest::keyClick(fout, Qt::Key_Backtab);
    ASSERT_TRUE(fref->hasFocus());
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return fref->selectedText() == QStringLiteral("10"); }, 2000));

    // The mouse keeps its own rule: a click into "Enter value" empties it.
    retype("Fout", QStringLiteral("Enter value"));
    fref->setFocus(Qt::TabFocusReason);
    click("Fout");
    EXPECT_EQ(fout->text(), QString());
}

} // namespace

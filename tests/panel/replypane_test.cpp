// SPDX-License-Identifier: MIT
// The reply box on its own, fed as the port feeds it: pieces of a flood are
// gathered into fewer inserts, yet the box ends up reading exactly as sent; a
// reply after a quiet spell shows at once; clearing the box takes along what
// was gathered before it.

#include "panel/replypane.h"

#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <gtest/gtest.h>

namespace {

// Pieces of replies as a port in a flood delivers them: odd sizes, so that
// some CR LF pairs are split between two pieces.
struct Flood {
    QList<QByteArray> pieces;
    QString shown;
};

Flood flood(int lines, qsizetype pieceSize) {
    QByteArray sent;
    Flood f;
    for (int i = 0; i < lines; ++i) {
        const QByteArray line = "OK N " + QByteArray::number(4000 + i);
        sent += line + "\r\n";
        f.shown += QString::fromLatin1(line) + QLatin1Char('\n');
    }
    for (qsizetype at = 0; at < sent.size(); at += pieceSize) {
        f.pieces.append(sent.mid(at, pieceSize));
    }
    return f;
}

class ReplyPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        pane.resize(400, 200);
        pane.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&pane));
    }

    lmx::ReplyPane pane;
};

TEST_F(ReplyPaneTest, AFloodGoesInWholeInOrderAndInFewerInsertsThanPieces) {
    const Flood f = flood(6000, 997);
    ASSERT_GT(f.pieces.size(), 60);
    QSignalSpy inserts(pane.document(), &QTextDocument::contentsChanged);
    for (const QByteArray& piece : f.pieces) {
        pane.append(piece);
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.toPlainText().size() >= f.shown.size(); }, 3000));
    EXPECT_TRUE(pane.toPlainText() == f.shown) << "the box reads as sent, once, in order";
    EXPECT_LE(inserts.size(), f.pieces.size() / 2) << "pieces of a flood go in together";
    EXPECT_EQ(pane.verticalScrollBar()->value(), pane.verticalScrollBar()->maximum())
        << "the end is in view";
}

TEST_F(ReplyPaneTest, AReplyAfterAQuietSpellShowsAtOnce) {
    pane.append("first\r\n");
    QTest::qWait(100);
    pane.append("N OK\r\n");
    EXPECT_EQ(pane.toPlainText().toStdString(), "first\nN OK\n")
        << "in the box before the event loop runs again";
}

TEST_F(ReplyPaneTest, ClearingTheBoxTakesWhatWasGatheredBeforeIt) {
    const Flood f = flood(2000, 1000);
    for (const QByteArray& piece : f.pieces) {
        pane.append(piece);
    }
    pane.clear();
    pane.append("after\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.toPlainText().endsWith("after\n"); }, 3000));
    EXPECT_EQ(pane.toPlainText().toStdString(), "after\n");
}

// What the panel's Set buttons call: it empties a box that holds text, and
// an empty one too drops what was gathered for it (a flood's piece that came
// just after the last insert), which would otherwise show after the press.
TEST_F(ReplyPaneTest, ClearingRepliesEmptiesTheBoxAndDropsWhatWasGathered) {
    pane.append("first\r\n");
    pane.append("second\r\n");
    ASSERT_EQ(pane.toPlainText().toStdString(), "first\n") << "the second piece is gathered";
    pane.clearReplies();
    EXPECT_EQ(pane.toPlainText().toStdString(), "");

    pane.append("third\r\n");
    ASSERT_EQ(pane.toPlainText().toStdString(), "") << "gathered, not in the box yet";
    pane.clearReplies();
    QTest::qWait(100);
    EXPECT_EQ(pane.toPlainText().toStdString(), "") << "a piece gathered for an empty box";
    pane.append("after\r\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return pane.toPlainText().endsWith("after\n"); }, 3000));
    EXPECT_EQ(pane.toPlainText().toStdString(), "after\n");
}

} // namespace

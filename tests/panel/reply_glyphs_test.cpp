// SPDX-License-Identifier: MIT
// Control characters in a reply are drawn as control pictures, not as the
// empty box of a glyph the font lacks: checked on the glyphs the reply box
// lays out, and kept as a screenshot when LMX_SHOT_DIR names a folder.

#include "support/panel.h"
#include "support/ports.h"

#include <QFontDatabase>
#include <QGlyphRun>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QTextBlock>
#include <QTextLayout>
#include <gtest/gtest.h>

namespace {

using support::FakeModule;
using support::PortMapping;

class ReplyGlyphs : public ::testing::Test, public PanelControls {};

TEST_F(ReplyGlyphs, NulEscAndDelAreDrawnAsControlPictures) {
    FakeModule module;
    ASSERT_TRUE(module.ok());
    const PortMapping mapping(1, module.device());
    ASSERT_NO_FATAL_FAILURE(startPanel());
    choosePort(QStringLiteral("1"));
    ASSERT_EQ(panel->port(), 1);
    module.reply(QByteArray("A\x00"
                            "B\x1b"
                            "C\x7f"
                            "D\r\n",
                            9));
    const QString shown = QStringLiteral(u"A\u2400B\u241bC\u2421D\n");
    ASSERT_TRUE(QTest::qWaitFor([&] { return text("Text1") == shown; }, 3000))
        << text("Text1").toStdString();

    auto* reply = find<QPlainTextEdit>("Text1");
    QApplication::processEvents();
    if (const QByteArray folder = qgetenv("LMX_SHOT_DIR"); !folder.isEmpty()) {
        EXPECT_TRUE(
            reply->grab().save(QString::fromLocal8Bit(folder) + "/reply-control-pictures.png"));
    }

    // Each picture comes from a font that has it: glyph 0 is the empty box.
    const QTextLayout* layout = reply->document()->firstBlock().layout();
    ASSERT_NE(layout, nullptr);
    const struct {
        const char* why;
        char16_t picture;
    } cases[] = {
        {.why = "NUL", .picture = u'\u2400'},
        {.why = "ESC", .picture = u'\u241b'},
        {.why = "DEL", .picture = u'\u2421'},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const int at = int(shown.indexOf(QChar(c.picture)));
        const QList<QGlyphRun> runs = layout->glyphRuns(at, 1);
        ASSERT_EQ(runs.size(), 1);
        const QList<quint32> glyphs = runs.front().glyphIndexes();
        ASSERT_EQ(glyphs.size(), 1);
        EXPECT_NE(glyphs.front(), 0u) << "drawn as the empty box";
        const QRawFont font = runs.front().rawFont();
        EXPECT_TRUE(font.supportsCharacter(QChar(c.picture))) << font.familyName().toStdString();
        EXPECT_GT(font.pathForGlyph(glyphs.front()).boundingRect().width(), 0.0)
            << "a glyph with nothing to draw";
    }
}

} // namespace

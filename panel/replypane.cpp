// SPDX-License-Identifier: MIT
#include "panel/replypane.h"

#include "panel/announcer.h"

#include <QScrollBar>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

namespace lmx {

namespace {

// A reply is announced once the module has been quiet this long, or at the
// latest this long after its first piece, so that a stream does not flood
// speech.
constexpr int kReplyPauseMs = 300;
constexpr int kReplyLongestMs = 3000;
// What of a burst is spoken: about ten seconds of speech. Three seconds of a
// stream at line rate are 2,880 characters, which nobody listens to; the rest
// is said as a count, and the box holds all of it.
constexpr qsizetype kSpokenReplyChars = 200;
// In a flood, a read of the port brings a few KiB (at most 4 KiB from a
// pseudo-terminal), and every insert pays the same fixed cost besides its
// lines: the last screen of lines laid out, the view moved to the end, a
// repaint. A piece that comes within kGatherMs of the last insert waits, at
// most that long, until kGatherChars are gathered: two such reads go in
// together. A third would make each insert long enough to lengthen the
// event loop's longest stall.
constexpr int kGatherMs = 10;
constexpr qsizetype kGatherChars = 6 * 1024;

// Control characters other than the line ends and TAB as their Unicode
// pictures (U+2400 + code, U+2421 for DEL): a NUL would end the text where
// it travels as a D-Bus string, so a screen reader would lose what follows,
// and an ESC could drive whatever the text is pasted into.
QChar readable(QChar c) {
    const char16_t code = c.unicode();
    if (code < 0x20 && code != u'\t' && code != u'\n') {
        return QChar(char16_t(0x2400 + code));
    }
    if (code == 0x7f) {
        return QChar(char16_t(0x2421));
    }
    return c;
}

} // namespace

ReplyPane::ReplyPane(QWidget* parent)
    : QPlainTextEdit(parent) {
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Replies can run to megabytes; an undo history of them helps nobody.
    setUndoRedoEnabled(false);
    // Tab moves on, as everywhere else in the panel, instead of trapping a
    // keyboard user in the reply box.
    setTabChangesFocus(true);

    m_insertGathered.setSingleShot(true);
    m_insertGathered.setInterval(kGatherMs);
    connect(&m_insertGathered, &QTimer::timeout, this, &ReplyPane::insertGathered);
    // Whatever clears the box takes what was gathered with it: it arrived
    // before, and would have been in the box already but for the gathering.
    connect(document(), &QTextDocument::contentsChange, this, [this](int, int removed, int) {
        if (removed > 0 && !m_inserting) {
            m_gathered.clear();
            m_insertGathered.stop();
        }
    });
}

void ReplyPane::clearReplies() {
    m_gathered.clear();
    m_insertGathered.stop();
    if (!document()->isEmpty()) {
        clear();
    }
}

void ReplyPane::speakThrough(Announcer* announcer) {
    delete m_bursts;
    m_bursts =
        new AnnouncementGatherer(announcer, kReplyPauseMs, kReplyLongestMs, kSpokenReplyChars);
}

void ReplyPane::append(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char byte : bytes) {
        const QChar c = QLatin1Char(byte);
        if (c == QLatin1Char('\n') && m_endsInCr) {
            m_endsInCr = false;
            continue;
        }
        m_endsInCr = c == QLatin1Char('\r');
        text.append(m_endsInCr ? QChar(QLatin1Char('\n')) : readable(c));
    }
    if (text.isEmpty()) {
        return;
    }
    if (m_bursts) {
        m_bursts->add(text);
    }
    m_gathered += text;
    const bool flood = m_sinceInsert.isValid() && m_sinceInsert.elapsed() < kGatherMs;
    if (!flood || m_gathered.size() >= kGatherChars) {
        insertGathered();
    } else if (!m_insertGathered.isActive()) {
        m_insertGathered.start();
    }
}

// Text goes in at the end through a cursor of its own: the text already there
// is never set again, and the operator's cursor stays where it is.
void ReplyPane::insertGathered() {
    m_insertGathered.stop();
    if (m_gathered.isEmpty()) {
        return;
    }
    const QString text = std::exchange(m_gathered, QString());
    // Moving the view to the end repaints it; while the viewport takes
    // updates, that move first lays out every line between the old top and
    // the new one (up to two screens of them) just to scroll the old pixels,
    // which a flood of replies pushes out anyway. Held, the move only sets
    // the top line, and one repaint of the viewport follows.
    QWidget* port = viewport();
    const bool hold = port->updatesEnabled();
    if (hold) {
        port->setUpdatesEnabled(false);
    }
    m_inserting = true;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    end.insertText(text);
    m_inserting = false;
    QScrollBar* bar = verticalScrollBar();
    bar->setValue(bar->maximum());
    if (hold) {
        port->setUpdatesEnabled(true);
    }
    m_sinceInsert.start();
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The reply box: whatever the module sends back, shown as it arrives and
// announced a burst at a time.
//
// Pieces of the module's output come in through append(). A CR LF is one line
// break even when the piece ends between the two, a lone CR is one too, and
// other control characters show as their Unicode pictures. Text is only ever
// added at the end, and the end is kept in view. A piece after a quiet spell
// goes in at once; in a flood, pieces are gathered and go in a few KiB at a
// time, within a few milliseconds. Each burst is handed to an
// AnnouncementGatherer as it arrives, which speaks its start through the
// window's Announcer once the module pauses.

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QString>
#include <QTimer>

namespace lmx {

class AnnouncementGatherer;
class Announcer;

class ReplyPane : public QPlainTextEdit {
    Q_OBJECT

public:
    explicit ReplyPane(QWidget* parent = nullptr);

    // Where the pane's bursts are spoken; nothing is spoken before.
    void speakThrough(Announcer* announcer);

    // A piece of the module's output, as read from the port.
    void append(const QByteArray& bytes);

    // The port the next piece comes from is another (or the same, opened
    // again): a CR the last piece ended in waits for no LF.
    void newStream() { m_endsInCr = false; }

    // Empties the box, and drops what was gathered for it. An empty box is
    // left alone: clear() would still rebuild its document and repaint it.
    void clearReplies();

private:
    void insertGathered();

    // A reply may end in CR whose LF comes with the next piece; that LF must
    // not start a second line.
    bool m_endsInCr = false;
    AnnouncementGatherer* m_bursts = nullptr;
    // Text of a flood that has arrived but is not in the box yet, and when
    // the last text went in.
    QString m_gathered;
    QElapsedTimer m_sinceInsert;
    QTimer m_insertGathered;
    bool m_inserting = false;
};

} // namespace lmx

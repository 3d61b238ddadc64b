// SPDX-License-Identifier: MIT
#pragma once

// Spoken announcements that leave the focus where it is.
//
// Orca 43 presents the text of an object of the notification role when that
// object raises "showing"; it ignores alerts, names and text changes of any
// object other than the one with the focus. So each window that announces
// makes and owns one hidden Announcer (a notification on the accessibility
// bus whose name is the last announcement) and hands it to the code that
// speaks; say() renames it and raises "showing" again. Nothing is drawn;
// screen readers also keep the text in their list of notifications.
//
// Bursts (module replies arriving in pieces) go through AnnouncementGatherer,
// which collects pieces until the stream pauses and announces them as one.

#include <QString>
#include <QTimer>
#include <QWidget>

namespace lmx {

class Announcer : public QWidget {
    Q_OBJECT

public:
    // Hidden in `window`, which speaks through it.
    explicit Announcer(QWidget* window);

    // Speaks text through the screen reader without moving the focus, its
    // lines joined. Empty or blank text says nothing.
    void say(const QString& text);
    // The last announcement: its accessible name.
    [[nodiscard]] const QString& lastText() const { return m_text; }

Q_SIGNALS:
    // Each announcement as it is raised.
    void announced(const QString& text);

private:
    QString m_text;
};

// Collects pieces of text and announces them as one once no piece has come
// for `pause`, or once the first piece has waited `longest`, so a steady
// stream is heard every so often instead of never or piece by piece. Only
// the first `keep` characters of a burst are kept, and a longer burst is
// announced by its start and how many more characters came: nobody listens
// to seconds of a stream, and where the text is shown it stays whole.
class AnnouncementGatherer : public QObject {
    Q_OBJECT

public:
    AnnouncementGatherer(Announcer* to, int pauseMs, int longestMs, qsizetype keep);

    void add(const QString& piece);
    // Announces what has been gathered now, if anything.
    void flush();

private:
    Announcer* m_to;
    qsizetype m_keep;
    QString m_start;
    qsizetype m_more = 0;
    QTimer m_pause;
    QTimer m_longest;
};

} // namespace lmx

// SPDX-License-Identifier: MIT
#include "panel/announcer.h"

#include "panel/accessiblefactory.h"

#include <QAccessible>
#include <QLocale>
#include <algorithm>
#include <utility>

namespace lmx {

Announcer::Announcer(QWidget* window)
    : QWidget(window) {
    // A notification announced by the text it carries.
    installAccessibleFactory<
        NamedByText<Announcer, QAccessible::Notification, &Announcer::lastText>, Announcer>();
    setObjectName(QStringLiteral("Announcer"));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // It takes no room among the window's controls.
    setGeometry(0, 0, 0, 0);
    hide();
}

void Announcer::say(const QString& text) {
    if (text.trimmed().isEmpty()) {
        return;
    }
    m_text = text.simplified();
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    // What the screen reader acts on: the notification appears again.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit announced(m_text);
}

AnnouncementGatherer::AnnouncementGatherer(Announcer* to, int pauseMs, int longestMs,
                                           qsizetype keep)
    : QObject(to)
    , m_to(to)
    , m_keep(keep) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(pauseMs);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longestMs);
    connect(&m_pause, &QTimer::timeout, this, &AnnouncementGatherer::flush);
    connect(&m_longest, &QTimer::timeout, this, &AnnouncementGatherer::flush);
}

// Each piece costs only its own length: past the start, it is only counted.
void AnnouncementGatherer::add(const QString& piece) {
    if (piece.isEmpty()) {
        return;
    }
    if (m_start.isEmpty() && m_more == 0) {
        m_longest.start();
    }
    const qsizetype room = std::max<qsizetype>(0, m_keep - m_start.size());
    m_start += piece.left(room);
    m_more += std::max<qsizetype>(0, piece.size() - room);
    m_pause.start();
}

void AnnouncementGatherer::flush() {
    m_pause.stop();
    m_longest.stop();
    QString start = std::exchange(m_start, QString());
    qsizetype more = std::exchange(m_more, 0);
    if (more == 0) {
        m_to->say(start);
        return;
    }
    // The start ends at a word, not inside one.
    if (!start.back().isSpace()) {
        qsizetype cut = start.size();
        while (cut > 0 && !start[cut - 1].isSpace()) {
            --cut;
        }
        if (cut > 0) {
            more += start.size() - cut;
            start.truncate(cut);
        }
    }
    // Grouped digits, read as a number, whatever the desktop's locale.
    const auto count = [](qsizetype n) { return QLocale(QLocale::English).toString(qlonglong(n)); };
    if (start.trimmed().isEmpty()) {
        m_to->say(tr("%1 characters").arg(count(start.size() + more)));
    } else {
        m_to->say(start.trimmed() + tr(", and %1 more characters").arg(count(more)));
    }
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#include "panel/announcer.h"

#include "panel/accessiblefactory.h"

#include <QAccessible>
#include <utility>

namespace lmx {

namespace {

constexpr char kAnnouncerName[] = "Announcer";

} // namespace

Announcer::Announcer(QWidget* window)
    : QWidget(window) {
    // A notification announced by the text it carries.
    installAccessibleFactory<
        NamedByText<Announcer, QAccessible::Notification, &Announcer::lastText>, Announcer>();
    setObjectName(QLatin1String(kAnnouncerName));
    setFocusPolicy(Qt::NoFocus);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    hide();
}

void Announcer::say(const QString& text) {
    m_text = text;
    QAccessibleEvent renamed(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&renamed);
    // What the screen reader acts on: the notification appears again.
    QAccessibleEvent shown(this, QAccessible::ObjectShow);
    QAccessible::updateAccessibility(&shown);
    emit announced(text);
}

void announce(QWidget* from, const QString& text) {
    if (!from || text.trimmed().isEmpty()) {
        return;
    }
    QWidget* window = from->window();
    auto* announcer =
        window->findChild<Announcer*>(QLatin1String(kAnnouncerName), Qt::FindDirectChildrenOnly);
    if (!announcer) {
        announcer = new Announcer(window);
    }
    announcer->say(text.simplified());
}

AnnouncementGatherer::AnnouncementGatherer(QWidget* from, int pauseMs, int longestMs)
    : QObject(from)
    , m_from(from) {
    m_pause.setSingleShot(true);
    m_pause.setInterval(pauseMs);
    m_longest.setSingleShot(true);
    m_longest.setInterval(longestMs);
    connect(&m_pause, &QTimer::timeout, this, &AnnouncementGatherer::flush);
    connect(&m_longest, &QTimer::timeout, this, &AnnouncementGatherer::flush);
}

void AnnouncementGatherer::add(const QString& piece) {
    if (piece.isEmpty()) {
        return;
    }
    if (m_gathered.isEmpty()) {
        m_longest.start();
    }
    m_gathered += piece;
    m_pause.start();
}

void AnnouncementGatherer::flush() {
    m_pause.stop();
    m_longest.stop();
    const QString text = std::exchange(m_gathered, QString());
    announce(m_from, text);
}

} // namespace lmx

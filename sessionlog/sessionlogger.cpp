// SPDX-License-Identifier: MIT
#include "sessionlogger.h"

#include "link/session.h"

#include <QCoreApplication>
#include <cerrno>
#include <cstdio>

namespace lmx {

namespace {

std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}

} // namespace

SessionLogger::SessionLogger(QObject* parent, QString program, std::string folder,
                             LogWriter::Clock clock)
    : QObject(parent)
    , m_on(logWanted())
    , m_program(std::move(program))
    , m_folder(std::move(folder))
    , m_clock(std::move(clock)) {
    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, &SessionLogger::flushReply);
}

SessionLogger::~SessionLogger() {
    if (m_open) {
        // The session goes, and its port with it.
        onClosed();
    } else {
        flushReply();
    }
}

void SessionLogger::onOpened(const QString& device) {
    m_open = true;
    portEvent(device, QStringLiteral("opened"));
}

void SessionLogger::onOpenRefused(const QString& device, const QString& message) {
    portEvent(device, QStringLiteral("refused: ") + message);
}

void SessionLogger::onSent(const QByteArray& line) {
    LogWriter* log = writer();
    if (!log) {
        return;
    }
    // Reply bytes that came before the line go first.
    addPartial(*log);
    log->add(view(m_device), LogMark::Sent, view(line));
    log->flush();
}

void SessionLogger::onReceived(const QByteArray& bytes) {
    LogWriter* log = writer();
    if (!log) {
        return;
    }
    m_partial += bytes;
    qsizetype start = 0;
    for (qsizetype end; (end = m_partial.indexOf('\n', start)) >= 0; start = end + 1) {
        log->add(view(m_device), LogMark::Reply, view(m_partial).substr(start, end + 1 - start));
    }
    m_partial.remove(0, start);
    if (m_partial.size() >= qsizetype(kLogTextLimit)) {
        addPartial(*log);
    }
    log->flush();
    if (m_partial.isEmpty()) {
        m_quiet.stop();
    } else {
        m_quiet.start();
    }
}

void SessionLogger::onLost(const QString& message) {
    m_open = false;
    portEvent(QString::fromLocal8Bit(m_device), QStringLiteral("lost: ") + message);
}

void SessionLogger::onBack(const QString& device) {
    m_open = true;
    portEvent(device, QStringLiteral("back"));
}

void SessionLogger::onClosed() {
    m_open = false;
    portEvent(QString::fromLocal8Bit(m_device), QStringLiteral("closed"));
}

void SessionLogger::flushReply() {
    if (m_partial.isEmpty()) {
        return;
    }
    if (LogWriter* log = writer()) {
        addPartial(*log);
        log->flush();
    }
}

LogWriter* SessionLogger::writer() {
    if (!m_on || m_writer) {
        return m_writer.get();
    }
    std::string folder = m_folder;
    if (folder.empty()) {
        const auto found = logFolder();
        if (!found) {
            m_on = false;
            report(found.error());
            return nullptr;
        }
        folder = *found;
    }
    QString program = m_program;
    if (program.isEmpty()) {
        program = QCoreApplication::applicationName();
    }
    if (program.isEmpty()) {
        program = QString::fromLocal8Bit(program_invocation_short_name);
    }
    m_writer = std::make_unique<LogWriter>(
        std::move(folder), program.toStdString(),
        [this](const std::string& message) { report(message); }, m_clock);
    return m_writer.get();
}

void SessionLogger::portEvent(const QString& device, const QString& text) {
    m_device = device.toLocal8Bit();
    LogWriter* log = writer();
    if (!log) {
        return;
    }
    m_quiet.stop();
    addPartial(*log);
    const QByteArray words = text.toUtf8();
    log->add(view(m_device), LogMark::Port, view(words));
    log->flush();
}

void SessionLogger::addPartial(LogWriter& log) {
    if (!m_partial.isEmpty()) {
        log.add(view(m_device), LogMark::Reply, view(m_partial));
        m_partial.clear();
    }
}

void SessionLogger::report(const std::string& message) {
    Q_EMIT unwritable(QString::fromStdString(message));
}

SessionLogger* logSession(Session* session, bool reportOnStderr) {
    auto* logger = new SessionLogger(session);
    QObject::connect(session, &Session::opened, logger, &SessionLogger::onOpened);
    QObject::connect(session, &Session::openRefused, logger, &SessionLogger::onOpenRefused);
    QObject::connect(session, &Session::sent, logger, &SessionLogger::onSent);
    QObject::connect(session, &Session::received, logger, &SessionLogger::onReceived);
    QObject::connect(session, &Session::lost, logger, &SessionLogger::onLost);
    QObject::connect(session, &Session::back, logger, &SessionLogger::onBack);
    QObject::connect(session, &Session::closed, logger, &SessionLogger::onClosed);
    if (reportOnStderr) {
        QObject::connect(logger, &SessionLogger::unwritable, logger, &lmx::reportOnStderr);
    }
    return logger;
}

void reportOnStderr(const QString& message) {
    const QByteArray line =
        (QCoreApplication::applicationName() + QStringLiteral(": ") + message + QLatin1Char('\n'))
            .toLocal8Bit();
    std::fwrite(line.constData(), 1, std::size_t(line.size()), stderr);
}

} // namespace lmx

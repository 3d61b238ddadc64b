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
    connect(&m_quiet, &QTimer::timeout, this, &SessionLogger::onQuiet);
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
    // Most pieces at 9600 baud are a byte or two that end no line.
    std::string_view rest = view(bytes);
    for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
        if (m_partial.isEmpty()) {
            log->add(view(m_device), LogMark::Reply, rest.substr(0, end + 1));
        } else {
            m_partial.append(rest.data(), qsizetype(end + 1));
            addPartial(*log);
        }
        rest.remove_prefix(end + 1);
    }
    m_partial.append(rest.data(), qsizetype(rest.size()));
    if (m_partial.size() >= qsizetype(kLogTextLimit)) {
        addPartial(*log);
    }
    log->flush();
    if (m_partial.isEmpty()) {
        m_quiet.stop();
        return;
    }
    // Restarting the timer for every byte would cost more than the rest of
    // the reply's logging: the timer runs on and looks at the clock instead.
    m_lastArrival.start();
    if (!m_quiet.isActive()) {
        m_quiet.start(kQuietMs);
    }
}

void SessionLogger::onQuiet() {
    const qint64 left = kQuietMs - m_lastArrival.elapsed();
    if (left > 0) {
        m_quiet.start(int(left));
    } else {
        flushReply();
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
        m_partial.truncate(0); // keeps its room for the next line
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

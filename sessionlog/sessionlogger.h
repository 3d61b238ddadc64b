// SPDX-License-Identifier: MIT
#pragma once

// Turns a session's traffic into session log entries: each line sent, each
// reply line, each port event, in the order they happened.
//
// A face connects a session's signals to the slots below (logSession() does
// it in one call). Replies arrive in pieces of any size and are logged as
// lines: a piece that ends a line writes it at once, a line still open is
// written after kQuietMs without more bytes, or once it reaches
// kLogTextLimit, so nothing waits forever. A line sent first writes any reply
// bytes that came before it, so the log keeps their order. The writer is
// made with the first event, so a program that never opens a port touches no
// file; LMX23X6_LOG=off makes every slot do nothing.

#include "writer.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace lmx {

class Session;

class SessionLogger : public QObject {
    Q_OBJECT

public:
    // A line still open is written after this long without more bytes.
    static constexpr int kQuietMs = 200;

    // Entries carry the program's name (the application's name when none is
    // given) and its process id; the folder is logFolder() unless one is
    // given.
    explicit SessionLogger(QObject* parent = nullptr, QString program = {}, std::string folder = {},
                           LogWriter::Clock clock = std::chrono::system_clock::now);
    ~SessionLogger() override;

    [[nodiscard]] bool isOn() const { return m_on; }

    void onOpened(const QString& device);
    void onOpenRefused(const QString& device, const QString& message);
    void onSent(const QByteArray& line);
    void onReceived(const QByteArray& bytes);
    void onLost(const QString& message);
    void onBack(const QString& device);
    void onClosed();

    // Writes a reply line that is still open now (at the end of a session).
    void flushReply();

Q_SIGNALS:
    // Once, when the log could not be written: the message says where and what
    // to do. The program carries on without the log.
    void unwritable(const QString& message);

private:
    [[nodiscard]] LogWriter* writer();
    void onQuiet();
    void portEvent(const QString& device, const QString& text);
    void addPartial(LogWriter& log);
    void report(const std::string& message);

    bool m_on;
    bool m_open = false;
    QString m_program;
    std::string m_folder;
    LogWriter::Clock m_clock;
    std::unique_ptr<LogWriter> m_writer;
    QByteArray m_device;
    QByteArray m_partial;
    QTimer m_quiet;
    QElapsedTimer m_lastArrival;
};

// The one call a program makes for its session: a logger, owned by the
// session, that follows its signals. A log that cannot be written is said
// once on stderr unless `reportOnStderr` is false (a face that shows it its
// own way connects to unwritable()).
SessionLogger* logSession(Session* session, bool reportOnStderr = true);

// "program: message" on stderr.
void reportOnStderr(const QString& message);

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// The tool's waits on top of the module's session (link/session.h). Commands
// go out through lmx::Session::send() and are shown stamped with the local time;
// replies come back through its received() signal, are cut into lines
// (ReplyLines) and handed, with the time each was complete, to the reply
// handler. A wait is a local event loop that ends on its timer, a lost port,
// or a Ctrl-C from the interrupt pipe (interrupt.h). The session's lines,
// replies and port events also go to the session log (sessionlog/).

#include "arguments.h"
#include "link/session.h"
#include "replylines.h"

#include <QObject>
#include <functional>
#include <optional>
#include <string>

class QEventLoop;
class QSocketNotifier;

namespace lmx::ctl {

// "2026-12-16T19:09:27.123": the local time, as every traffic line is stamped.
[[nodiscard]] std::string stamp();

// The exit status for a port that would not open.
[[nodiscard]] int openFailureStatus(OpenFailure why);

class Session : public QObject {
public:
    enum class Outcome { TimeUp, Lost, Interrupted };

    using ReplyHandler = std::function<void(const std::string& time, const std::string& line)>;

    // What already waits in the port when it opens: replies left from an
    // earlier run, which would pass for the answers to this run's lines, so
    // they are dropped; monitor, which sends nothing, keeps them, as they are
    // part of what the module said.
    enum class Waiting { Discard, Keep };

    explicit Session(ReplyHandler onReply, Waiting waiting = Waiting::Discard);

    // 0 when open; otherwise the exit status, with the message given.
    int open(const Invocation& inv);

    // Sends one command and shows its line; false when it could not go out.
    bool send(const CommandText& command, bool show = true);

    // Shows replies for ms milliseconds; ends early on a lost port or on a
    // Ctrl-C that comes meanwhile.
    Outcome listen(int ms);

    // Until Ctrl-C or a lost port.
    Outcome listenForever();

    // Shows the line still unfinished when listening ends.
    void finish();

    [[nodiscard]] bool interrupted() const { return m_interrupted; }

    // The link's report of the lost port, which says what to do.
    int lostStatus();

private:
    void take(const QByteArray& bytes);
    void onLost(const QString& message);
    void onInterrupted();

    lmx::Session m_session;
    ReplyLines m_lines;
    ReplyHandler m_onReply;
    std::string m_lastArrival;
    std::optional<QString> m_lostMessage;
    bool m_interrupted = false;
    QEventLoop* m_loop = nullptr;
    QSocketNotifier* m_interrupt = nullptr;
};

// The handler that prints each reply as a stamped "<" line.
void printReply(const std::string& time, const std::string& line);

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#pragma once

// The tool's terminal on the module's port: the one way set, sweep, monitor
// and serve reach the module, on top of its session (link/session.h).
//
// open() takes the port the command line names. Commands go out through
// send() and, when replies are printed, their lines are shown stamped with
// the local time; replies come back through lmx::Session::received(), are cut
// into lines (ReplyLines) and printed stamped on stdout (serve: stderr), or
// gathered for the command's JSON. Every line, reply and port event also goes to the
// session log (sessionlog/), wired here so that no command can leave it out.
// A wait is a local event loop that ends on its timer, a lost port, or a
// Ctrl-C (for serve, a SIGTERM too) from the interrupt pipe (interrupt.h).

#include "arguments.h"
#include "link/session.h"
#include "replylines.h"

#include <QJsonArray>
#include <QObject>
#include <optional>
#include <string>

class QEventLoop;
class QSocketNotifier;

namespace lmx::ctl {

// "2026-12-16T19:09:27.123": the local time, as every traffic line is stamped.
[[nodiscard]] std::string stamp();

// The exit status for a port that would not open.
[[nodiscard]] int openFailureStatus(OpenFailure why);

class Terminal : public QObject {
public:
    // How a wait ended.
    enum class WaitEnd { TimeUp, Lost, Interrupted };

    enum class Replies {
        // Stamped "<" lines on stdout, each line sent a stamped ">" line.
        Printed,
        // Kept for the command's one JSON result (takeReplies()); nothing shown.
        Gathered,
        // Stamped "<" lines on stderr, lines sent not shown: serve, whose
        // clients get the answers.
        Noted,
    };

    // What already waits in the port when it opens: replies left from an
    // earlier run, which would pass for the answers to this run's lines, so
    // they are dropped; monitor and serve, which send nothing first, keep
    // them, as they are part of what the module said.
    enum class Waiting { Discard, Keep };

    // A lost port ends the command (lostStatus()), or, for serve, is said on
    // stderr and waited for until the same device returns.
    enum class Loss { Ends, AwaitReturn };

    struct Options {
        Replies replies = Replies::Printed;
        Waiting waiting = Waiting::Discard;
        Loss loss = Loss::Ends;
    };

    explicit Terminal(Options options);

    // Opens --port N or --device PATH: 0 when open; otherwise the exit
    // status, with the message given.
    int open(const Invocation& inv);

    // Sends one command and shows its line; false when it could not go out.
    bool send(const CommandText& command);

    // Shows replies for ms milliseconds; ends early on a lost port or on a
    // Ctrl-C that comes meanwhile.
    WaitEnd listen(int ms);

    // Until Ctrl-C, or a lost port that ends the command.
    WaitEnd listenForever();

    // Shows the line still unfinished when listening ends.
    void finish();

    // The replies gathered since the last call, each {"time", "text"}.
    [[nodiscard]] QJsonArray takeReplies();

    [[nodiscard]] bool interrupted() const { return m_interrupted; }

    // The link's report of the lost port, which says what to do.
    int lostStatus();

    // The module's session, for what talks to the port on its own (serve's
    // instrument) and follows its return.
    [[nodiscard]] lmx::Session& module() { return m_session; }

private:
    void take(const QByteArray& bytes);
    void reply(const std::string& time, const std::string& line);
    void onLost(const QString& message);
    void onBack(const QString& device);
    void onInterrupted();

    Options m_options;
    lmx::Session m_session;
    ReplyLines m_lines;
    QJsonArray m_replies;
    std::string m_lastArrival;
    std::optional<QString> m_lostMessage;
    bool m_interrupted = false;
    QEventLoop* m_loop = nullptr;
    QSocketNotifier* m_interrupt = nullptr;
};

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#include "session.h"

#include "console.h"
#include "interrupt.h"
#include "registers/texts.h"
#include "results.h"
#include "sessionlog/sessionlogger.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>

namespace lmx::ctl {

// Keeps one conversation with the module's port going on Qt event loops. Bytes arrive in take(),
// which cuts them into lines for the reply handler, while onLost() and onInterrupted() record what
// happened and end whichever wait is running. m_loop joins the two sides: it points at the wait's
// local loop and is null between waits. A loss is never forgotten, so later waits return Lost at
// once. finish() belongs after the last wait, because it gives out the unfinished line as if
// complete; lostStatus() calls it itself.
std::string stamp() {
    return QDateTime::currentDateTime()
        .toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))
        .toStdString();
}

int openFailureStatus(OpenFailure why) {
    switch (why) {
    case OpenFailure::NoSuchDevice:
        return kExitUnavailable;
    case OpenFailure::PermissionDenied:
        return kExitNoPerm;
    case OpenFailure::Busy:
        return kExitTempFail;
    case OpenFailure::Other:
        break;
    }
    return kExitIoErr;
}

// A lost port ends the command instead of being waited for.
Session::Session(ReplyHandler onReply, Waiting waiting)
    : m_session(lmx::Session::Options{
          .discardWaitingOnOpen = waiting == Waiting::Discard,
          .waitForReturn = false,
          .lossAdvice = QStringLiteral("Check the module and its cable, then run the "
                                       "command again.")})
    , m_onReply(std::move(onReply)) {
    connect(&m_session, &lmx::Session::received, this, &Session::take);
    connect(&m_session, &lmx::Session::lost, this, &Session::onLost);
    connect(logSession(&m_session, false), &SessionLogger::unwritable, this,
            [](const QString& message) { console().complain(message.toStdString()); });
    // With no interrupt pipe m_interrupt stays null, and waits end only on their timer or a lost
    // port.
    if (interruptFd() >= 0) {
        m_interrupt = new QSocketNotifier(interruptFd(), QSocketNotifier::Read, this);
        connect(m_interrupt, &QSocketNotifier::activated, this, &Session::onInterrupted);
    }
}

int Session::open(const Invocation& inv) {
    const auto opened = inv.device ? m_session.openPath(QString::fromStdString(*inv.device))
                                   : m_session.open(*inv.port);
    if (opened) {
        return kExitOk;
    }
    console().complain(opened.error().message.toStdString());
    return openFailureStatus(opened.error().why);
}

bool Session::send(const CommandText& command, bool show) {
    if (show) {
        console().out(stamp() + " > " + lineWithoutEnd(command));
    }
    if (m_session.send(command)) {
        return true;
    }
    // The report that names what was lost comes on the next pass.
    if (!m_lostMessage) {
        // A wait of 0 ms lets the event loop run onLost(), so that lostStatus() has the port's own
        // message to print; if none comes, it falls back to its general one.
        listen(0);
    }
    return false;
}

Session::Outcome Session::listen(int ms) {
    if (m_lostMessage) {
        return Outcome::Lost;
    }
    // The timer below has this loop as its context object, so a shot still pending when a loss
    // ends the wait early goes away with the loop.
    QEventLoop loop;
    m_loop = &loop;
    // Precise: a coarse timer, which Qt picks from 2 s on, may end a dwell 5 % early.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&loop] { loop.exit(int(Outcome::TimeUp)); });
    const auto outcome = static_cast<Outcome>(loop.exec());
    m_loop = nullptr;
    return outcome;
}

Session::Outcome Session::listenForever() {
    if (m_lostMessage) {
        return Outcome::Lost;
    }
    // The notifier has fired and the pipe is drained by now, so without this test an interrupt
    // from an earlier wait would be missed and a second Ctrl-C needed.
    if (m_interrupted) {
        return Outcome::Interrupted;
    }
    QEventLoop loop;
    m_loop = &loop;
    const auto outcome = static_cast<Outcome>(loop.exec());
    m_loop = nullptr;
    return outcome;
}

void Session::finish() {
    // Replies the system holds and the port has not yet been told of.
    QCoreApplication::processEvents();
    // Both deliveries come before the flush: flushed sooner, a line whose end was still waiting
    // would be handed on in two pieces.
    m_session.deliverWaiting();
    for (const std::string& line : m_lines.flush()) {
        m_onReply(m_lastArrival, line);
    }
}

int Session::lostStatus() {
    finish();
    console().complain(m_lostMessage.value_or(QStringLiteral("the port was lost")).toStdString());
    return kExitIoErr;
}

void Session::take(const QByteArray& bytes) {
    m_lastArrival = stamp();
    for (const std::string& line : m_lines.feed(std::string_view(bytes.data(), bytes.size()))) {
        m_onReply(m_lastArrival, line);
    }
}

void Session::onLost(const QString& message) {
    m_lostMessage = message;
    if (m_loop) {
        m_loop->exit(int(Outcome::Lost));
    }
}

void Session::onInterrupted() {
    // The notifier fires for as long as the pipe is readable, so the pipe has to be emptied here
    // or this slot would be called again and again.
    drainInterrupts();
    m_interrupted = true;
    if (m_loop) {
        m_loop->exit(int(Outcome::Interrupted));
    }
}

void printReply(const std::string& time, const std::string& line) {
    console().out(time + " < " + escaped(line));
}

} // namespace lmx::ctl

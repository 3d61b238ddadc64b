// SPDX-License-Identifier: MIT
#include "terminal.h"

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
#include <utility>

namespace lmx::ctl {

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

namespace {

QString lossAdvice(Terminal::Loss loss) {
    return loss == Terminal::Loss::AwaitReturn
               ? QStringLiteral("Check the module and its cable; lmx23x6ctl serve takes the port "
                                "back when the same device returns.")
               : QStringLiteral("Check the module and its cable, then run the command again.");
}

} // namespace

Terminal::Terminal(Options options)
    : m_options(options)
    , m_session(lmx::Session::Options{.discardWaitingOnOpen = options.waiting == Waiting::Discard,
                                      .waitForReturn = options.loss == Loss::AwaitReturn,
                                      .lossAdvice = lossAdvice(options.loss)}) {
    connect(&m_session, &lmx::Session::received, this, &Terminal::take);
    connect(&m_session, &lmx::Session::lost, this, &Terminal::onLost);
    connect(&m_session, &lmx::Session::back, this, &Terminal::onBack);
    connect(logSession(&m_session, false), &SessionLogger::unwritable, this,
            [](const QString& message) { console().complain(message.toStdString()); });
    if (interruptFd() >= 0) {
        m_interrupt = new QSocketNotifier(interruptFd(), QSocketNotifier::Read, this);
        connect(m_interrupt, &QSocketNotifier::activated, this, &Terminal::onInterrupted);
    }
}

int Terminal::open(const Invocation& inv) {
    const auto opened = inv.device ? m_session.openPath(QString::fromStdString(*inv.device))
                                   : m_session.open(*inv.port);
    if (opened) {
        return kExitOk;
    }
    console().complain(opened.error().message.toStdString());
    return openFailureStatus(opened.error().why);
}

bool Terminal::send(const CommandText& command) {
    if (m_options.replies == Replies::Printed) {
        console().out(stamp() + " > " + lineWithoutEnd(command));
    }
    if (m_session.send(command)) {
        return true;
    }
    // The report that names what was lost comes on the next pass.
    if (!m_lostMessage) {
        listen(0);
    }
    return false;
}

Terminal::WaitEnd Terminal::listen(int ms) {
    if (m_lostMessage) {
        return WaitEnd::Lost;
    }
    QEventLoop loop;
    m_loop = &loop;
    // Precise: a coarse timer, which Qt picks from 2 s on, may end a dwell 5 % early.
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, [&loop] { loop.exit(int(WaitEnd::TimeUp)); });
    const auto end = static_cast<WaitEnd>(loop.exec());
    m_loop = nullptr;
    return end;
}

Terminal::WaitEnd Terminal::listenForever() {
    if (m_lostMessage) {
        return WaitEnd::Lost;
    }
    if (m_interrupted) {
        return WaitEnd::Interrupted;
    }
    QEventLoop loop;
    m_loop = &loop;
    const auto end = static_cast<WaitEnd>(loop.exec());
    m_loop = nullptr;
    return end;
}

void Terminal::finish() {
    // Replies the system holds and the port has not yet been told of.
    QCoreApplication::processEvents();
    m_session.deliverWaiting();
    for (const std::string& line : m_lines.flush()) {
        reply(m_lastArrival, line);
    }
}

QJsonArray Terminal::takeReplies() {
    return std::exchange(m_replies, QJsonArray());
}

int Terminal::lostStatus() {
    finish();
    console().complain(m_lostMessage.value_or(QStringLiteral("the port was lost")).toStdString());
    return kExitIoErr;
}

void Terminal::take(const QByteArray& bytes) {
    m_lastArrival = stamp();
    for (const std::string& line : m_lines.feed(std::string_view(bytes.data(), bytes.size()))) {
        reply(m_lastArrival, line);
    }
}

void Terminal::reply(const std::string& time, const std::string& line) {
    switch (m_options.replies) {
    case Replies::Printed:
        console().out(time + " < " + escaped(line));
        return;
    case Replies::Noted:
        console().note(time + " < " + escaped(line));
        return;
    case Replies::Gathered:
        m_replies.append(
            QJsonObject{{"time", QString::fromStdString(time)},
                        {"text", QString::fromLatin1(line.data(), qsizetype(line.size()))}});
        return;
    }
}

void Terminal::onLost(const QString& message) {
    if (m_options.loss == Loss::AwaitReturn) {
        console().complain(message.toStdString());
        return;
    }
    m_lostMessage = message;
    if (m_loop) {
        m_loop->exit(int(WaitEnd::Lost));
    }
}

void Terminal::onBack(const QString& device) {
    console().complain("the module's port is back at " + device.toStdString());
}

void Terminal::onInterrupted() {
    drainInterrupts();
    m_interrupted = true;
    if (m_loop) {
        m_loop->exit(int(WaitEnd::Interrupted));
    }
}

} // namespace lmx::ctl

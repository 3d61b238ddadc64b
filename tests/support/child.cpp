// SPDX-License-Identifier: MIT
#include "support/child.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

namespace support {

Child::Child(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             const Channels& channels) {
    m_process.setProcessEnvironment(env);
    if (!channels.input.isEmpty()) {
        m_process.setStandardInputFile(channels.input);
    }
    if (!channels.folder.isEmpty()) {
        m_process.setWorkingDirectory(channels.folder);
    }
    if (channels.errorsInOutput) {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    m_process.start(program, args);
    EXPECT_TRUE(m_process.waitForStarted())
        << program.toStdString() << ": " << m_process.errorString().toStdString();
}

Child::~Child() {
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool Child::running() {
    // A wait of no time takes in an end the event loop has not seen yet.
    return !m_process.waitForFinished(0) && m_process.state() != QProcess::NotRunning;
}

bool Child::waitUntil(const std::function<bool()>& done, int ms) {
    const QDeadlineTimer deadline(ms);
    while (true) {
        m_out += m_process.readAllStandardOutput();
        if (done()) {
            return true;
        }
        if (m_process.state() == QProcess::NotRunning || deadline.hasExpired()) {
            return false;
        }
        // Other objects of the test (a panel, a link) keep their events
        // flowing; without an application, QProcess reads in its own waits.
        if (QCoreApplication::instance() != nullptr) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        m_process.waitForReadyRead(10);
    }
}

bool Child::waitForOut(const QByteArray& wanted, int ms) {
    return waitUntil([&] { return m_out.contains(wanted); }, ms);
}

Finished Child::finish(int ms) {
    const bool ended = waitUntil([&] { return m_process.state() == QProcess::NotRunning; }, ms) ||
                       m_process.state() == QProcess::NotRunning;
    EXPECT_TRUE(ended) << m_process.program().toStdString() << " did not end";
    if (!ended) {
        m_process.kill();
        m_process.waitForFinished();
    }
    m_out += m_process.readAllStandardOutput();
    const int status =
        m_process.exitStatus() == QProcess::NormalExit && ended ? m_process.exitCode() : -1;
    // Merged, the errors are in the output already.
    const bool merged = m_process.processChannelMode() == QProcess::MergedChannels;
    return {status, m_out, merged ? QByteArray() : m_process.readAllStandardError()};
}

Finished run(const QString& program, const QStringList& args, const QProcessEnvironment& env,
             int ms, const Channels& channels) {
    Child child(program, args, env, channels);
    return child.finish(ms);
}

QString offeredDevice(Child& standin, int ms) {
    // On a line of its own, so that the device is read whole.
    const QByteArray marker = "LMX23X6_COM1=";
    const auto lineCame = [&] {
        const qsizetype at = standin.out().indexOf(marker);
        return at >= 0 && standin.out().indexOf('\n', at) > at;
    };
    if (!standin.waitUntil(lineCame, ms)) {
        return {};
    }
    const qsizetype start = standin.out().indexOf(marker) + marker.size();
    const qsizetype end = standin.out().indexOf(' ', start);
    return QString::fromLocal8Bit(standin.out().mid(start, end - start));
}

} // namespace support

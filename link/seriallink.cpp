// SPDX-License-Identifier: MIT
#include "link/seriallink.h"

#include "link/portmap.h"
#include "registers/wire.h"

#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace lmx {

namespace {

// The characters a UART's transmit FIFO may still hold once the system's
// buffer is empty.
constexpr qint64 kFifoCharacters = 16;

// More lines than the system's output buffer holds, so that the lines still
// in it can always be named.
constexpr qsizetype kHandedOverKept = 1024;

// Shows a command line as it was meant, without its line end.
QString quotedLine(const QByteArray& line) {
    const std::string_view shown =
        withoutLineEnd(std::string_view(line.constData(), std::size_t(line.size())));
    return QLatin1Char('"') +
           QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())) +
           QLatin1Char('"');
}

} // namespace

SerialLink::SerialLink(QObject* parent)
    : QObject(parent)
    , m_port(new QSerialPort(this)) {
    m_clock.start();
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::onErrorOccurred);
    connect(m_port, &QSerialPort::bytesWritten, this, &SerialLink::confirmTaken);
    m_drainCheck.setSingleShot(true);
    m_drainCheck.setTimerType(Qt::PreciseTimer);
    connect(&m_drainCheck, &QTimer::timeout, this, &SerialLink::onDrainCheck);
}

SerialLink::~SerialLink() {
    // The port closes while QObject deletes it, after this object is gone:
    // nothing it signals then may reach us.
    m_port->disconnect(this);
}

void SerialLink::setReceiveThreshold(int characters) {
    m_threshold = characters;
}

std::expected<void, OpenError> SerialLink::open(int n) {
    if (m_state != State::Closed) {
        return openPath(QString(), n);
    }
    const auto device = deviceFor(n);
    if (!device) {
        return std::unexpected(OpenError{OpenFailure::NoSuchDevice, device.error()});
    }
    return openPath(*device, n);
}

std::expected<void, OpenError> SerialLink::openPath(const QString& given, int n) {
    // Checked and opened as one file, and named so in every message.
    const QString path = absoluteDevicePath(given);
    // A lost port may be chosen again; a live one is held until the end.
    if (m_state != State::Closed) {
        const QString held = m_portNumber > 0
                                 ? QStringLiteral("port %1 (%2)").arg(m_portNumber).arg(m_device)
                                 : m_device;
        return std::unexpected(OpenError{
            OpenFailure::Busy, QStringLiteral("%1 cannot be opened: this link already holds %2.")
                                   .arg(n > 0 ? QStringLiteral("Port %1").arg(n) : path, held)});
    }

    // Checked first: the system's own reason is clearer than Qt's summary,
    // and no lock file is made for a device that is not there.
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) {
        const int err = errno;
        const OpenFailure why =
            err == ENOENT || err == ENOTDIR ? OpenFailure::NoSuchDevice : OpenFailure::Other;
        return std::unexpected(OpenError{why, openFailureMessage(n, path, why, systemReason(err))});
    }

    const LineSettings settings;
    m_port->setPortName(path);
    m_port->setBaudRate(settings.baudRate);
    m_port->setDataBits(settings.dataBits);
    m_port->setParity(settings.parity);
    m_port->setStopBits(settings.stopBits);
    m_port->setFlowControl(settings.flowControl);
    if (!m_port->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = m_port->error();
        const QString qtReason = m_port->errorString();
        m_port->clearError();
        OpenFailure why = OpenFailure::Other;
        QString reason = qtReason;
        if (error == QSerialPort::PermissionError) {
            // Qt folds "not allowed" and "someone else holds it" (its lock
            // file, or EBUSY from TIOCEXCL) into one code; ask the system.
            if (::access(path.toLocal8Bit().constData(), R_OK | W_OK) != 0 && errno == EACCES) {
                why = OpenFailure::PermissionDenied;
                reason = systemReason(EACCES);
            } else {
                why = OpenFailure::Busy;
            }
        } else if (error == QSerialPort::DeviceNotFoundError) {
            why = OpenFailure::NoSuchDevice;
        }
        return std::unexpected(OpenError{why, openFailureMessage(n, path, why, reason)});
    }

    // A pseudo-terminal has no modem lines; failing to set them is harmless,
    // and the state is not Open yet, so the error it raises is ignored.
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
    m_port->clearError();

    m_portNumber = n;
    m_device = path;
    m_deviceInfo = lmx::deviceInfo(path);
    m_state = State::Open;
    return {};
}

bool SerialLink::close() {
    if (m_state == State::Closed) {
        return false;
    }
    // A failure's report, if one was on its way, is no longer wanted.
    m_state = State::Closed;
    m_port->close();
    m_port->clearError();
    m_unconfirmed.clear();
    m_unconfirmedBytes = 0;
    m_handedOver.clear();
    m_frontWritten = 0;
    m_leftover.clear();
    scheduleDrainCheck();
    return true;
}

bool SerialLink::isOpen() const {
    return m_state == State::Open;
}

int SerialLink::portNumber() const {
    return m_portNumber;
}

QString SerialLink::deviceName() const {
    return m_device;
}

const DeviceInfo& SerialLink::deviceInfo() const {
    return m_deviceInfo;
}

bool SerialLink::send(const QByteArray& line) {
    if (m_state == State::Failing) {
        // The close is already on its way; the report will name this line.
        m_unconfirmed.append(line);
        m_unconfirmedBytes += line.size();
        return false;
    }
    if (m_state != State::Open) {
        return false;
    }
    if (line.isEmpty()) {
        return true;
    }
    if (m_unconfirmed.isEmpty()) {
        m_lastTakenMs = m_clock.elapsed();
    }
    m_unconfirmed.append(line);
    m_unconfirmedBytes += line.size();
    m_drainOwed = true;
    // QSerialPort would write the line on a later pass of the event loop,
    // after the repaint that the click caused. When nothing waits in its
    // buffer and the system would take bytes now, the line goes to the system
    // here, in one write: Qt's write() and flush() (its buffer, its write
    // notifier switched on and off, bytesWritten()) took longer than the
    // write itself, all before the line left. A line the system holds back,
    // or the part of it that the system did not take, waits in Qt's buffer.
    const bool takesNow = systemTakesBytesNow();
    const bool queued = m_port->bytesToWrite() > 0;
    qsizetype taken = 0;
    bool failed = false;
    if (takesNow && !queued) {
        const ssize_t written =
            ::write(int(m_port->handle()), line.constData(), std::size_t(line.size()));
        failed = written < 0 && errno != EAGAIN && errno != EINTR;
        taken = std::max<qsizetype>(written, 0);
    }
    // What the system did not take waits in Qt's buffer, a failed line too:
    // what is still there when the port closes is reported as not sent.
    if (taken < line.size()) {
        if (m_port->write(line.sliced(taken)) != line.size() - taken) {
            fail(QStringLiteral("the port refused a command line"));
            return false;
        }
        // Lines that were waiting go now with this one, while the system
        // takes bytes; a held line waits (flush() would call that an error).
        if (takesNow && queued) {
            m_port->flush();
        }
    }
    if (failed) {
        fail(QStringLiteral("writing to it failed"));
        return false;
    }
    // Bytes that never entered Qt's buffer count as taken.
    confirmTaken();
    return m_state == State::Open;
}

bool SerialLink::systemTakesBytesNow() const {
    pollfd probe{int(m_port->handle()), POLLOUT, 0};
    // A hung-up or failed line counts: the write then reports the failure.
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & (POLLOUT | POLLHUP | POLLERR));
}

void SerialLink::confirmTaken() {
    if (m_state != State::Open) {
        return;
    }
    // Qt's bytesWritten() comes a pass of the event loop after the system took
    // the bytes; what has left Qt's buffer has been taken already.
    // A running sum: adding it up here made queueing n lines cost n².
    const qint64 given = m_unconfirmedBytes - m_frontWritten;
    const qint64 taken = given - m_port->bytesToWrite();
    if (taken > 0) {
        onBytesWritten(taken);
    }
}

QString SerialLink::readAll() {
    QByteArray bytes = std::exchange(m_leftover, {});
    if (m_port->isOpen()) {
        bytes += m_port->readAll();
    }
    return QString::fromLatin1(bytes);
}

void SerialLink::discardReceived() {
    m_leftover.clear();
    if (m_port->isOpen()) {
        m_port->clear(QSerialPort::Input);
        m_port->readAll();
    }
}

void SerialLink::onReadyRead() {
    if (m_state != State::Open) {
        return;
    }
    const qint64 waiting = m_port->bytesAvailable();
    // A hung-up line keeps signalling with nothing to read.
    if (waiting == 0) {
        fail(QStringLiteral("it signalled incoming data, but nothing could be read"));
        return;
    }
    if (m_threshold > 0 && waiting >= m_threshold) {
        emit notified();
    }
}

void SerialLink::onErrorOccurred(QSerialPort::SerialPortError error) {
    if (error == QSerialPort::NoError || m_state != State::Open) {
        return;
    }
    // Qt's text can be left over from an earlier call, so it is not the reason.
    switch (error) {
    case QSerialPort::WriteError:
        fail(QStringLiteral("writing to it failed"));
        break;
    case QSerialPort::ReadError:
        fail(QStringLiteral("reading from it failed"));
        break;
    case QSerialPort::ResourceError:
        fail(QStringLiteral("the device stopped responding"));
        break;
    default:
        fail(QStringLiteral("the port reported error %1").arg(int(error)));
        break;
    }
}

qint64 SerialLink::waitingBytes() const {
    return m_state == State::Open ? m_unconfirmedBytes - m_frontWritten : 0;
}

// The line rate alone counts every byte the system took as still on its way,
// though a pseudo-terminal takes 19 KB at once and passes them on as fast as
// they are read. Where the system says how much it still holds, the wire is
// free once that and a UART's FIFO have had their time.
void SerialLink::shortenByWhatTheSystemHolds(qint64 nowMs) {
    int held = 0;
    if (m_state == State::Open && waitingBytes() == 0 &&
        ::ioctl(int(m_port->handle()), TIOCOUTQ, &held) == 0) {
        const qint64 heldMs = lineMilliseconds(held + kFifoCharacters);
        m_wireFreeAtMs = std::min(m_wireFreeAtMs, nowMs + heldMs);
    }
}

LinkBacklog SerialLink::backlog() {
    confirmTaken();
    const qint64 now = m_clock.elapsed();
    const qint64 waiting = waitingBytes();
    shortenByWhatTheSystemHolds(now);
    return {.waitingBytes = waiting,
            .stalledMs = waiting > 0 ? now - m_lastTakenMs : 0,
            .drained = waiting == 0 && now >= m_wireFreeAtMs};
}

// Bytes still waiting for the system are confirmed by bytesWritten(), which
// schedules again; until then there is nothing to time. The look comes at
// least every FIFO's time, so that what the system says it holds (which
// backlog() asks) can end the wait early.
void SerialLink::scheduleDrainCheck() {
    if (!m_drainOwed || waitingBytes() > 0) {
        m_drainCheck.stop();
        return;
    }
    const qint64 now = m_clock.elapsed();
    m_drainCheck.start(
        int(std::clamp<qint64>(m_wireFreeAtMs - now, 0, lineMilliseconds(kFifoCharacters))));
}

void SerialLink::onDrainCheck() {
    if (m_drainOwed && backlog().drained) {
        m_drainOwed = false;
        emit drained();
        return;
    }
    scheduleDrainCheck();
}

void SerialLink::onBytesWritten(qint64 bytes) {
    if (bytes > 0) {
        m_lastTakenMs = m_clock.elapsed();
    }
    m_frontWritten += bytes;
    while (!m_unconfirmed.isEmpty() && m_frontWritten >= m_unconfirmed.front().size()) {
        m_frontWritten -= m_unconfirmed.front().size();
        m_unconfirmedBytes -= m_unconfirmed.front().size();
        const qint64 now = m_clock.elapsed();
        m_wireFreeAtMs =
            std::max(m_wireFreeAtMs, now) + lineMilliseconds(m_unconfirmed.front().size());
        m_handedOver.append({m_unconfirmed.takeFirst(), m_wireFreeAtMs});
        if (m_handedOver.size() > kHandedOverKept) {
            m_handedOver.pop_front();
        }
    }
    scheduleDrainCheck();
}

void SerialLink::fail(const QString& what) {
    if (m_state != State::Open) {
        return;
    }
    confirmTaken();
    m_state = State::Failing;
    m_failure = what;

    // What the system says about the line now, in place of Qt's stale text.
    QStringList evidence;
    if (!QFileInfo::exists(m_device)) {
        evidence.append(QStringLiteral("the device no longer exists"));
    }
    pollfd probe{int(m_port->handle()), POLLIN | POLLOUT, 0};
    if (probe.fd >= 0 && ::poll(&probe, 1, 0) > 0) {
        if (probe.revents & POLLHUP) {
            evidence.append(QStringLiteral("the system reports a hang-up"));
        } else if (probe.revents & POLLERR) {
            evidence.append(QStringLiteral("the system reports an error on the line"));
        }
    }
    if (!evidence.isEmpty()) {
        m_failure += QStringLiteral("; ") + evidence.join(QStringLiteral(" and ")) +
                     QStringLiteral(" (the module's end closed or the adapter was unplugged)");
    }

    // Lines the system took may still sit in its output buffer, and go down
    // with the port.
    int queued = 0;
    m_failedAtMs = m_clock.elapsed();
    m_queuedAtFailure = probe.fd >= 0 && ::ioctl(probe.fd, TIOCOUTQ, &queued) == 0 ? queued : -1;

    QMetaObject::invokeMethod(this, &SerialLink::closeAfterFailure, Qt::QueuedConnection);
}

void SerialLink::closeAfterFailure() {
    if (m_state != State::Failing) {
        return;
    }
    m_state = State::Closed;
    // Whatever arrived before the failure is still the module's answer.
    m_leftover += m_port->readAll();
    m_port->close();
    m_port->clearError();

    const QString message = lossReport();
    m_unconfirmed.clear();
    m_unconfirmedBytes = 0;
    m_handedOver.clear();
    m_frontWritten = 0;
    scheduleDrainCheck();

    if (m_threshold > 0 && m_leftover.size() >= m_threshold) {
        emit notified();
    }
    emit lost(message);
}

QString SerialLink::lossReport() const {
    QString message = portAndDevice(m_portNumber, m_device) +
                      QStringLiteral(" was lost and has been closed: %1. ").arg(m_failure);
    // Lines the system still held when the port failed are as lost as the
    // ones it never took; where it could not say, the line rate tells which
    // ones could not have left yet.
    QStringList notSent;
    QStringList maybeNotSent;
    if (m_queuedAtFailure > 0) {
        qsizetype first = m_handedOver.size();
        qint64 covered = 0;
        while (first > 0 && covered < m_queuedAtFailure) {
            covered += m_handedOver[--first].line.size();
        }
        for (qsizetype i = first; i < m_handedOver.size(); ++i) {
            notSent.append(quotedLine(m_handedOver[i].line) +
                           (i == first && covered > m_queuedAtFailure ? QStringLiteral(" (partly)")
                                                                      : QString()));
        }
    } else if (m_queuedAtFailure < 0) {
        for (const HandedOver& handed : m_handedOver) {
            if (handed.leftByMs > m_failedAtMs) {
                maybeNotSent.append(quotedLine(handed.line));
            }
        }
    }
    for (qsizetype i = 0; i < m_unconfirmed.size(); ++i) {
        QString shown = quotedLine(m_unconfirmed[i]);
        if (i == 0 && m_frontWritten > 0) {
            shown += QStringLiteral(" (partly)");
        }
        notSent.append(shown);
    }
    QStringList outcome;
    if (!notSent.isEmpty()) {
        outcome.append(QStringLiteral("Not sent: %1.").arg(notSent.join(QStringLiteral(", "))));
    }
    if (!maybeNotSent.isEmpty()) {
        outcome.append(QStringLiteral("May not have reached the module: %1.")
                           .arg(maybeNotSent.join(QStringLiteral(", "))));
    }
    // A link that sent nothing (monitor) has no lines to account for.
    if (outcome.isEmpty() && !m_handedOver.isEmpty()) {
        outcome.append(QStringLiteral("Every command line had gone out."));
    }
    if (outcome.isEmpty()) {
        message.chop(1); // the space before the outcome
    }
    return message + outcome.join(QLatin1Char(' '));
}

} // namespace lmx

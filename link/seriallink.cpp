// SPDX-License-Identifier: MIT
#include "link/seriallink.h"

#include "registers/wire.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace lmx {

namespace {

const QString envPrefix = QStringLiteral("LMX23X6_COM");

// More lines than the system's output buffer holds, so that the lines still
// in it can always be named.
constexpr qsizetype kHandedOverKept = 1024;

QString envName(int n) {
    return envPrefix + QString::number(n);
}

QString systemReason(int errnum) {
    return QString::fromLocal8Bit(std::strerror(errnum));
}

QString portAndDevice(int n, const QString& device) {
    return n > 0 ? QStringLiteral("Port %1 (%2)").arg(n).arg(device) : device;
}

// What LMX23X6_COM<n> holds, empty or not; nothing when it is not set.
std::optional<QString> mappedPath(int n) {
    const QByteArray name = envName(n).toLatin1();
    if (n <= 0 || !qEnvironmentVariableIsSet(name.constData())) {
        return std::nullopt;
    }
    return qEnvironmentVariable(name.constData());
}

// Groups whose members may do far more than use a serial port: never advised,
// whatever owns the device.
bool grantsMore(const QString& group) {
    static const QStringList powerful = {
        QStringLiteral("root"),    QStringLiteral("sudo"),
        QStringLiteral("wheel"),   QStringLiteral("admin"),
        QStringLiteral("adm"),     QStringLiteral("disk"),
        QStringLiteral("kmem"),    QStringLiteral("shadow"),
        QStringLiteral("staff"),   QStringLiteral("tty"),
        QStringLiteral("docker"),  QStringLiteral("lxd"),
        QStringLiteral("libvirt"), QStringLiteral("systemd-journal")};
    return powerful.contains(group);
}

// A rule line for a terminal device that sets GROUP="group".
bool ruleGivesGroup(const QString& folder, const QString& group) {
    const QString assignment = QStringLiteral("GROUP=\"%1\"").arg(group);
    const QDir dir(folder);
    const QStringList files = dir.entryList({QStringLiteral("*.rules")}, QDir::Files);
    for (const QString& name : files) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            continue;
        }
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (!line.startsWith(QLatin1Char('#')) && line.contains(assignment) &&
                line.contains(QStringLiteral("tty"))) {
                return true;
            }
        }
    }
    return false;
}

// Whether the user is in the group by the group database, even if this
// process started before they joined it.
bool userIsMember(const passwd& pw, gid_t gid) {
    int count = 64;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
        groups.resize(std::size_t(count));
        if (::getgrouplist(pw.pw_name, pw.pw_gid, groups.data(), &count) < 0) {
            return false;
        }
    }
    groups.resize(std::size_t(count));
    return std::find(groups.begin(), groups.end(), gid) != groups.end();
}

// One udev rule that gives the device to dialout, matched on what the system
// knows of it: the adapter's USB ids, else the kernel's name for the node.
QString udevRuleFor(const QString& device) {
    const DeviceInfo info = lmx::deviceInfo(device);
    QString match;
    if (info.vendorId && info.productId) {
        match = QStringLiteral("ATTRS{idVendor}==\"%1\", ATTRS{idProduct}==\"%2\"")
                    .arg(*info.vendorId, 4, 16, QLatin1Char('0'))
                    .arg(*info.productId, 4, 16, QLatin1Char('0'));
    } else {
        // udev names a node by its path below /dev.
        const QString node =
            info.node.startsWith(QLatin1String("/dev/")) ? info.node.mid(5) : info.node;
        match = QStringLiteral("KERNEL==\"%1\"").arg(node);
    }
    return QStringLiteral("SUBSYSTEM==\"tty\", %1, GROUP=\"dialout\", MODE=\"0660\"").arg(match);
}

// What to do about a device this user may not open. Joining the device's
// group is advised only when that group is there for serial ports and has
// read and write access; otherwise the device's permissions are what is wrong.
QString permissionAdvice(const QString& device) {
    const passwd* pw = ::getpwuid(::geteuid());
    const QString user = pw ? QString::fromLocal8Bit(pw->pw_name) : QStringLiteral("<user>");
    // How to use a group just joined without logging in again.
    const auto newgrp = [](const QString& group) {
        return QStringLiteral("\"newgrp %1\" in the shell that starts the program (or log out "
                              "and in again)")
            .arg(group);
    };
    struct stat st {};
    if (::stat(device.toLocal8Bit().constData(), &st) != 0) {
        return QStringLiteral("Check the device's permissions.");
    }
    const struct group* g = ::getgrgid(st.st_gid);
    const QString groupName = g ? QString::fromLocal8Bit(g->gr_name) : QString();
    const bool groupMayUse = (st.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP);
    if (!groupName.isEmpty() && groupMayUse && isSerialAccessGroup(groupName)) {
        const QString use = newgrp(groupName);
        if (pw && userIsMember(*pw, st.st_gid)) {
            return QStringLiteral("User \"%1\" is in the group \"%2\", which owns the device, "
                                  "but this session started before joining it: run %3.")
                .arg(user, groupName, use);
        }
        return QStringLiteral("User \"%1\" must be in the group \"%2\", which owns the device: "
                              "run \"sudo usermod -aG %2 %1\", then %3.")
            .arg(user, groupName, use);
    }
    const QString owner =
        groupName.isEmpty() ? QString::number(st.st_gid) : QStringLiteral("\"%1\"").arg(groupName);
    const QString why =
        isSerialAccessGroup(groupName)
            ? QStringLiteral("and that mode gives the group no access")
            : QStringLiteral("which is not a group for serial ports: joining it would grant far "
                             "more than this port");
    return QStringLiteral("The device's permissions are the problem: it belongs to group %1 "
                          "(mode %2), %3. Give it a serial group with a udev rule, for example "
                          "a file /etc/udev/rules.d/70-lmx23x6.rules with the line\n%4\nthen run "
                          "\"sudo udevadm control --reload && sudo udevadm trigger\" (or plug "
                          "the adapter in again), add user \"%5\" to dialout with \"sudo "
                          "usermod -aG dialout %5\" and run %6.")
        .arg(owner)
        .arg(st.st_mode & 0777, 3, 8, QLatin1Char('0'))
        .arg(why, udevRuleFor(device), user, newgrp(QStringLiteral("dialout")));
}

// The machine's serial ports as it reports them now.
QStringList machinePorts() {
    QStringList paths;
    const auto ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& info : ports) {
        paths.append(info.systemLocation());
    }
    return paths;
}

// Every LMX23X6_COM<n> that is set, by n, empty or not: a variable set but
// empty keeps its number from the device's own, and is listed with no device,
// as deviceFor() refuses it.
QMap<int, QString> mappings() {
    QMap<int, QString> mapped;
    const QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const QStringList keys = env.keys();
    for (const QString& key : keys) {
        if (!key.startsWith(envPrefix)) {
            continue;
        }
        const QString digits = key.mid(envPrefix.size());
        if (digits.isEmpty() ||
            !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
            continue;
        }
        bool ok = false;
        const int n = digits.toInt(&ok);
        if (ok && n > 0) {
            mapped.insert(n, env.value(key));
        }
    }
    return mapped;
}

// Shows a command line as it was meant, without its line end.
QString quotedLine(const QByteArray& line) {
    QByteArray shown = line;
    while (shown.endsWith('\n') || shown.endsWith('\r')) {
        shown.chop(1);
    }
    return QLatin1Char('"') + QString::fromLatin1(shown) + QLatin1Char('"');
}

} // namespace

bool isSerialAccessGroup(const QString& group, const QStringList& udevRuleFolders) {
    if (group == QLatin1String("dialout") || group == QLatin1String("uucp")) {
        return true;
    }
    if (grantsMore(group)) {
        return false;
    }
    const struct group* g = ::getgrnam(group.toLocal8Bit().constData());
    if (g == nullptr || g->gr_gid == 0) {
        return false;
    }
    return std::any_of(udevRuleFolders.begin(), udevRuleFolders.end(),
                       [&](const QString& folder) { return ruleGivesGroup(folder, group); });
}

QByteArray commandLine(char letter, std::string_view payload) {
    const std::string line = commandLine(static_cast<Command>(letter), payload);
    return QByteArray(line.data(), qsizetype(line.size()));
}

QString openFailureMessage(int n, const QString& device, OpenFailure why,
                           const QString& systemReason) {
    const QString head = portAndDevice(n, device) + QStringLiteral(" cannot be opened: ");
    switch (why) {
    case OpenFailure::NoSuchDevice:
        if (n <= 0) {
            return head + QStringLiteral("no such device (%1). Check that the module is plugged "
                                         "in and the path is right.")
                              .arg(systemReason);
        }
        if (mappedPath(n) == device) {
            return head + QStringLiteral("no such device (%1). The path comes from %2: check that "
                                         "the module is plugged in and that %2 holds its path.")
                              .arg(systemReason, envName(n));
        }
        return head + QStringLiteral("no such device (%1). Check that the module is plugged in, "
                                     "or map the port to its device with %2=<device path>.")
                          .arg(systemReason, envName(n));
    case OpenFailure::PermissionDenied:
        return head + QStringLiteral("permission denied (%1). ").arg(systemReason) +
               permissionAdvice(device);
    case OpenFailure::Busy:
        return head +
               QStringLiteral("the port is busy, in use by another program or another "
                              "connection (Qt reports: %1). Close the program that holds it and "
                              "try again.")
                   .arg(systemReason);
    case OpenFailure::Other:
        break;
    }
    return head + systemReason + QLatin1Char('.');
}

SerialLink::SerialLink(QObject* parent)
    : QObject(parent)
    , m_port(new QSerialPort(this)) {
    m_clock.start();
    connect(m_port, &QSerialPort::readyRead, this, &SerialLink::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialLink::onErrorOccurred);
    connect(m_port, &QSerialPort::bytesWritten, this, &SerialLink::confirmTaken);
}

SerialLink::~SerialLink() {
    // The port closes while QObject deletes it, after this object is gone:
    // nothing it signals then may reach us.
    m_port->disconnect(this);
}

void SerialLink::setReceiveThreshold(int characters) {
    m_threshold = characters;
}

int SerialLink::receiveThreshold() const {
    return m_threshold;
}

qint64 SerialLink::charactersWaiting() const {
    return m_leftover.size() + (m_port->isOpen() ? m_port->bytesAvailable() : 0);
}

std::expected<QString, QString> SerialLink::deviceFor(int n) {
    // A mapping that is there but wrong must not lead to the machine's own
    // port n, a device nobody chose.
    if (const std::optional<QString> mapped = mappedPath(n)) {
        if (mapped->isEmpty()) {
            return std::unexpected(
                QStringLiteral("Port %1 has no device: %2 is set but empty. Set it to the "
                               "module's device path (for example %2=/dev/ttyUSB0), or unset it.")
                    .arg(n)
                    .arg(envName(n)));
        }
        return *mapped;
    }
    if (const QString named = deviceOfPortNumber(n);
        !named.isEmpty() && machinePorts().contains(named)) {
        return named;
    }

    QString message = n > 0 ? QStringLiteral("Port %1 has no device. ").arg(n)
                            : QStringLiteral("Port %1 is not a port number: ports count from "
                                             "1. ")
                                  .arg(n);
    const QList<PortEntry> known = ports();
    if (known.isEmpty()) {
        message += QStringLiteral("No serial ports were found on this machine.");
    } else {
        message += QStringLiteral("Ports found: %1.").arg(portListText(known));
    }
    const int example = n > 0 ? n : 1;
    message += QStringLiteral(" To use a device as port %1, set %2 to its path (for example "
                              "%2=/dev/ttyUSB0).")
                   .arg(example)
                   .arg(envName(example));
    return std::unexpected(message);
}

QList<PortEntry> SerialLink::ports() {
    const auto infos = QSerialPortInfo::availablePorts();
    QMap<QString, QString> described;
    for (const QSerialPortInfo& info : infos) {
        const QString text = systemDescription(info);
        described.insert(info.systemLocation(),
                         text.isEmpty() ? QStringLiteral("serial port") : text);
    }
    const QMap<int, QString> mapped = mappings();
    QList<PortEntry> entries;
    for (auto it = mapped.cbegin(); it != mapped.cend(); ++it) {
        QString description;
        if (it.value().isEmpty()) {
            description = QStringLiteral("%1 is set but empty").arg(envName(it.key()));
        } else {
            // A mapped path may be a link to one of the machine's ports.
            const QString node = QFileInfo(it.value()).canonicalFilePath();
            const QString system = node.isEmpty() ? QString() : described.value(node);
            description = (system.isEmpty() ? QString() : system + QStringLiteral("; ")) +
                          QStringLiteral("set by %1").arg(envName(it.key()));
        }
        entries.append({it.key(), it.value(), description});
    }
    // Every port of the machine is listed: one whose number a variable took,
    // or whose name gives none, with the way to reach it.
    for (auto it = described.cbegin(); it != described.cend(); ++it) {
        const std::optional<int> number = portNumberOf(it.key());
        if (number && !mapped.contains(*number)) {
            entries.append({*number, it.key(), it.value()});
        } else if (number) {
            entries.append({0, it.key(),
                            QStringLiteral("%1; its number %2 goes to %3, so give it another "
                                           "with LMX23X6_COM<n>")
                                .arg(it.value())
                                .arg(*number)
                                .arg(envName(*number))});
        } else {
            entries.append({0, it.key(),
                            QStringLiteral("%1; no number of its own: give it one with "
                                           "LMX23X6_COM<n>")
                                .arg(it.value())});
        }
    }
    // By number, then the ones without, by path (the map's order, kept).
    std::stable_sort(entries.begin(), entries.end(), [](const PortEntry& a, const PortEntry& b) {
        return (a.number == 0 ? INT_MAX : a.number) < (b.number == 0 ? INT_MAX : b.number);
    });
    return entries;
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

std::expected<void, OpenError> SerialLink::openPath(const QString& path, int n) {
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
    m_handedOver.clear();
    m_frontWritten = 0;
    m_leftover.clear();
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
        return false;
    }
    if (m_state != State::Open) {
        return false;
    }
    if (line.isEmpty()) {
        return true;
    }
    m_unconfirmed.append(line);
    if (m_port->write(line) != line.size()) {
        fail(QStringLiteral("the port refused a command line"));
        return false;
    }
    // QSerialPort would write the line on a later pass of the event loop,
    // after the repaint that the click caused; flush() hands it to the system
    // now. Not while the line is held: the system takes nothing then, and Qt
    // would call that an error; the line waits in Qt's buffer instead.
    if (systemTakesBytesNow()) {
        m_port->flush();
    }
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
    qint64 given = -m_frontWritten;
    for (const QByteArray& unconfirmed : std::as_const(m_unconfirmed)) {
        given += unconfirmed.size();
    }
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

void SerialLink::onBytesWritten(qint64 bytes) {
    m_frontWritten += bytes;
    while (!m_unconfirmed.isEmpty() && m_frontWritten >= m_unconfirmed.front().size()) {
        m_frontWritten -= m_unconfirmed.front().size();
        const qint64 now = m_clock.elapsed();
        // 10 bits a character on the wire: start, 8 data, stop.
        const qint64 lineMs =
            (m_unconfirmed.front().size() * 10 * 1000 + LineSettings{}.baudRate - 1) /
            LineSettings{}.baudRate;
        m_wireFreeAtMs = std::max(m_wireFreeAtMs, now) + lineMs;
        m_handedOver.append({m_unconfirmed.takeFirst(), m_wireFreeAtMs});
        if (m_handedOver.size() > kHandedOverKept) {
            m_handedOver.pop_front();
        }
    }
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
        for (const HandedOver& handed : std::as_const(m_handedOver)) {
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
    if (outcome.isEmpty()) {
        outcome.append(QStringLiteral("Every command line had gone out."));
    }
    message += outcome.join(QLatin1Char(' '));
    m_unconfirmed.clear();
    m_handedOver.clear();
    m_frontWritten = 0;
    message += QStringLiteral(" Check the module and its cable, then choose the port again.");

    if (m_threshold > 0 && m_leftover.size() >= m_threshold) {
        emit notified();
    }
    emit lost(message);
}

} // namespace lmx

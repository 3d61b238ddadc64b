// SPDX-License-Identifier: MIT
#include "link/portwatcher.h"

#include "link/seriallink.h"

#include <QFile>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QSerialPortInfo>
#include <QSet>
#include <QTimer>
#include <iterator>
#include <sys/stat.h>

namespace lmx {

namespace {

// The folder a path lives in, or the nearest one above it that exists.
QString nearestFolder(const QString& path) {
    QString folder = QFileInfo(path).absolutePath();
    while (!QFileInfo(folder).isDir() && folder != QLatin1String("/")) {
        folder = QFileInfo(folder).absolutePath();
    }
    return folder;
}

// Failures that a node just made can show until udev and probing programs
// (a modem manager, say) are done with it.
bool passing(OpenFailure why) {
    return why == OpenFailure::PermissionDenied || why == OpenFailure::Busy;
}

bool isPty(const QString& node) {
    return node.startsWith(QLatin1String("/dev/pts/"));
}

// The link itself (not what it leads to): its inode and the time it last
// changed; -1 for both when there is none.
void linkStamp(const QString& path, qint64& inode, qint64& changedNs) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        inode = changedNs = -1;
        return;
    }
    inode = qint64(st.st_ino);
    changedNs = qint64(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
}

} // namespace

PortWatcher::PortWatcher(SerialLink* link, QObject* parent)
    : QObject(parent)
    , m_link(link)
    , m_watcher(new QFileSystemWatcher(this))
    , m_retryTimer(new QTimer(this)) {
    m_retryTimer->setSingleShot(true);
    connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, &PortWatcher::look);
    connect(m_retryTimer, &QTimer::timeout, this, &PortWatcher::retry);
}

bool PortWatcher::start(int n, const DeviceInfo& device) {
    stop();
    m_portNumber = n;
    m_device = device;
    m_pty = isPty(device.node);
    if (m_pty && device.path == device.node) {
        return false;
    }
    linkStamp(device.path, m_linkInode, m_linkChangedNs);
    m_waiting = true;
    // No look now: the device was just lost, and a node that is still there
    // would be reopened and lost again in a loop. Its return is a change.
    watchFolders();
    return true;
}

void PortWatcher::stop() {
    m_waiting = false;
    m_retryTimer->stop();
    m_retries = 0;
    m_reported.clear();
    m_refusedNode.clear();
    const QStringList folders = m_watcher->directories();
    if (!folders.isEmpty()) {
        m_watcher->removePaths(folders);
    }
}

bool PortWatcher::isWaiting() const {
    return m_waiting;
}

const DeviceInfo& PortWatcher::device() const {
    return m_device;
}

QStringList PortWatcher::watchedFolders() const {
    return m_watcher->directories();
}

void PortWatcher::watchFolders() {
    QSet<QString> wanted;
    for (const QString& path : {m_device.path, m_device.node, m_device.byId}) {
        // Every terminal opened on the machine changes /dev/pts.
        if (!path.isEmpty() && !(m_pty && path == m_device.node)) {
            wanted.insert(nearestFolder(path));
        }
    }
    if (!m_refusedNode.isEmpty()) {
        wanted.insert(nearestFolder(m_refusedNode));
    }
    const QStringList current = m_watcher->directories();
    QStringList gone;
    for (const QString& folder : current) {
        if (!wanted.remove(folder)) {
            gone.append(folder);
        }
    }
    if (!gone.isEmpty()) {
        m_watcher->removePaths(gone);
    }
    if (!wanted.isEmpty()) {
        m_watcher->addPaths(QStringList(wanted.cbegin(), wanted.cend()));
    }
}

void PortWatcher::look() {
    if (!m_waiting) {
        return;
    }
    // The link holds a port again, the operator's choice: nothing to wait for.
    if (m_link->isOpen()) {
        stop();
        return;
    }
    // A folder made or removed on the way to the device changes what to watch.
    watchFolders();
    if (m_retryTimer->isActive()) {
        return;
    }
    const QString path = findDevice();
    if (!path.isEmpty()) {
        tryOpen(path);
    }
}

void PortWatcher::retry() {
    if (!m_waiting) {
        return;
    }
    if (m_link->isOpen()) {
        stop();
        return;
    }
    const QString path = findDevice();
    if (path.isEmpty()) {
        m_retries = 0;
        return;
    }
    tryOpen(path);
}

QString PortWatcher::findDevice() const {
    // The same path, the mapped link or the node itself; for a pty, a link
    // made anew.
    if (QFileInfo::exists(m_device.path)) {
        qint64 inode = -1;
        qint64 changedNs = -1;
        linkStamp(m_device.path, inode, changedNs);
        if (!m_pty || inode != m_linkInode || changedNs != m_linkChangedNs) {
            return m_device.path;
        }
    }
    // The same adapter under a new node: udev names it by vendor, product and
    // serial number.
    if (!m_device.byId.isEmpty() && QFileInfo::exists(m_device.byId)) {
        return QFileInfo(m_device.byId).canonicalFilePath();
    }
    // No by-id name (no udev): ask the system for an adapter with the same
    // serial number. Only adapters that have one can be told apart.
    if (m_device.byId.isEmpty() && !m_device.serialNumber.isEmpty()) {
        const auto ports = QSerialPortInfo::availablePorts();
        for (const QSerialPortInfo& port : ports) {
            if (port.serialNumber() == m_device.serialNumber &&
                (!m_device.vendorId || port.vendorIdentifier() == *m_device.vendorId) &&
                (!m_device.productId || port.productIdentifier() == *m_device.productId)) {
                return port.systemLocation();
            }
        }
    }
    return {};
}

void PortWatcher::tryOpen(const QString& path) {
    const auto opened = m_link->openPath(path, m_portNumber);
    if (opened) {
        stop();
        emit reopened(path);
        return;
    }
    const OpenError& error = opened.error();
    if (passing(error.why) && m_retries < qsizetype(std::size(kPermissionRetryMs))) {
        m_retryTimer->start(kPermissionRetryMs[m_retries++]);
        return;
    }
    m_retries = 0;
    // A node half there (a hung-up pseudo-terminal, a device still going away)
    // is not worth a word; the next change will tell.
    if (!passing(error.why) || error.message == m_reported) {
        return;
    }
    m_reported = error.message;
    m_refusedNode = QFileInfo(path).canonicalFilePath();
    watchFolders();
    emit failed(error.message);
}

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// Waits for a lost device to come back and opens it again on the link.
//
// Data flow: after the link reports lost(), the owner calls start() with the
// port number and the device description the link kept from the open
// (SerialLink::deviceInfo()); the watcher watches, through inotify (QFileSystemWatcher), the
// folders in which the device can reappear: the folder of the mapped path, of the node behind it
// and of its /dev/serial/by-id name (or the nearest folder above that still exists, since udev
// removes empty ones). Each change in them leads to one look for the device: the same path, the
// same by-id name (the same adapter under a new node), or, where udev made no by-id name, a port
// with the adapter's vendor, product and serial number. A device that is there
// is opened with SerialLink::openPath(); nothing is sent. A node refuses
// opening for a moment after it appears, until udev has set its group: a
// permission failure is tried again a few times over about two seconds before
// it is reported through failed(), and the wait goes on.
//
// A pseudo-terminal's node is given to the next terminal that any program
// opens, so it tells nothing about the device: a pty is waited for only
// behind a link (as the stand-in keeps one), and only a link made anew counts.
//
// No timer runs while nothing changes: the process sleeps in the event loop.
// Without udev the same works on the device nodes that the kernel makes.

#include "link/portinfo.h"

#include <QObject>
#include <QString>
#include <QStringList>

class QFileSystemWatcher;
class QTimer;

namespace lmx {

class SerialLink;

class PortWatcher : public QObject {
    Q_OBJECT

public:
    explicit PortWatcher(SerialLink* link, QObject* parent = nullptr);

    // Starts waiting for the device to come back as port n; the link must be
    // closed. False when the device could not be recognised (a bare pty).
    bool start(int n, const DeviceInfo& device);
    // Ends the wait: the operator chose a port, or the window closes.
    void stop();
    [[nodiscard]] bool isWaiting() const;
    // The device waited for.
    [[nodiscard]] const DeviceInfo& device() const;
    // The folders watched now, for tests and diagnostics.
    [[nodiscard]] QStringList watchedFolders() const;

    // Delays between tries of a node that refuses permission; their sum is
    // how long a new node may take to get its group.
    static constexpr int kPermissionRetryMs[] = {100, 200, 300, 400, 500, 500};

Q_SIGNALS:
    // The link holds the device again; `path` is what it opened.
    void reopened(const QString& path);
    // The device is back but could not be opened; the wait goes on.
    void failed(const QString& message);

private:
    void look();
    void retry();
    void watchFolders();
    // The path to open if the device is there now; empty otherwise.
    [[nodiscard]] QString findDevice() const;
    void tryOpen(const QString& path);

    SerialLink* m_link;
    QFileSystemWatcher* m_watcher;
    QTimer* m_retryTimer;
    DeviceInfo m_device;
    // A pty behind a link: the link as it was, to tell a new one from it.
    bool m_pty = false;
    qint64 m_linkInode = -1;
    qint64 m_linkChangedNs = -1;
    int m_portNumber = 0;
    bool m_waiting = false;
    int m_retries = 0;
    QString m_retryPath;
    // The last failure reported, so that repeated changes do not repeat it,
    // and the node that refused, watched for the change of its owner or mode.
    QString m_reported;
    QString m_refusedNode;
};

} // namespace lmx

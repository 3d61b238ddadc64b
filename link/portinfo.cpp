// SPDX-License-Identifier: MIT
#include "link/portinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>

namespace lmx {

namespace {

const QString byIdFolder = QStringLiteral("/dev/serial/by-id");

QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}

// The by-id name that leads to `node`, if udev made one.
QString byIdFor(const QString& node) {
    const QDir dir(byIdFolder);
    const QStringList names = dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& name : names) {
        const QString link = dir.filePath(name);
        if (resolved(link) == node) {
            return link;
        }
    }
    return {};
}

DeviceInfo fromSystem(const QString& path, const QString& node,
                      const QList<QSerialPortInfo>& ports) {
    DeviceInfo info;
    info.path = path;
    info.node = node;
    for (const QSerialPortInfo& port : ports) {
        if (port.systemLocation() != node) {
            continue;
        }
        info.description = port.description();
        info.manufacturer = port.manufacturer();
        info.serialNumber = port.serialNumber();
        if (port.hasVendorIdentifier()) {
            info.vendorId = port.vendorIdentifier();
        }
        if (port.hasProductIdentifier()) {
            info.productId = port.productIdentifier();
        }
        break;
    }
    return info;
}

} // namespace

DeviceInfo deviceInfo(const QString& path) {
    const QString node = resolved(path);
    DeviceInfo info = fromSystem(path, node, QSerialPortInfo::availablePorts());
    info.byId = QFileInfo(path).absolutePath() == byIdFolder ? path : byIdFor(node);
    return info;
}

QString deviceDetails(const DeviceInfo& info) {
    QStringList lines;
    lines.append(QStringLiteral("Device: ") + info.path);
    if (info.node != info.path) {
        lines.append(QStringLiteral("Node: ") + info.node);
    }
    if (!info.byId.isEmpty() && info.byId != info.path) {
        lines.append(QStringLiteral("By id: ") + info.byId);
    }
    if (!info.manufacturer.isEmpty()) {
        lines.append(QStringLiteral("Manufacturer: ") + info.manufacturer);
    }
    if (!info.description.isEmpty()) {
        lines.append(QStringLiteral("Product: ") + info.description);
    }
    if (!info.serialNumber.isEmpty()) {
        lines.append(QStringLiteral("Serial number: ") + info.serialNumber);
    }
    return lines.join(QLatin1Char('\n'));
}

QString systemDescription(const QSerialPortInfo& port) {
    QStringList parts;
    for (const QString& part : {port.description(), port.manufacturer(), port.serialNumber()}) {
        if (!part.isEmpty() && !parts.contains(part)) {
            parts.append(part);
        }
    }
    return parts.join(QStringLiteral(", "));
}

} // namespace lmx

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

struct Family {
    QLatin1StringView prefix;
    int first;
};
// Blocks of 100: a machine has fewer devices of one kind than that.
constexpr int kBlock = 100;
constexpr Family kFamilies[] = {{QLatin1StringView("/dev/ttyS"), 1},
                                {QLatin1StringView("/dev/ttyUSB"), 101},
                                {QLatin1StringView("/dev/ttyACM"), 201},
                                {QLatin1StringView("/dev/ttyAMA"), 301}};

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

std::optional<int> portNumberOf(const QString& device) {
    for (const Family& family : kFamilies) {
        if (!device.startsWith(family.prefix)) {
            continue;
        }
        const QStringView index = QStringView(device).mid(family.prefix.size());
        // The kernel's own spelling only: digits, no leading zero.
        if (index.isEmpty() || index.size() > 2 || (index.size() > 1 && index[0] == u'0') ||
            !std::all_of(index.begin(), index.end(), [](QChar c) { return c.isDigit(); })) {
            return std::nullopt;
        }
        return family.first + index.toInt();
    }
    return std::nullopt;
}

QString deviceOfPortNumber(int n) {
    for (const Family& family : kFamilies) {
        if (n >= family.first && n < family.first + kBlock) {
            return family.prefix + QString::number(n - family.first);
        }
    }
    return {};
}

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

QString portListText(const QList<PortEntry>& ports, const QString& separator) {
    QStringList listed;
    for (const PortEntry& port : ports) {
        const QString device = port.device.isEmpty() ? QStringLiteral("no device") : port.device;
        QString entry = port.number != 0 ? QStringLiteral("%1 = %2").arg(port.number).arg(device)
                                         : QStringLiteral("no number: %1").arg(device);
        if (!port.description.isEmpty()) {
            entry += QStringLiteral(" (%1)").arg(port.description);
        }
        listed.append(entry);
    }
    return listed.join(separator);
}

} // namespace lmx

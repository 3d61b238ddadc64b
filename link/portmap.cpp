// SPDX-License-Identifier: MIT
#include "link/portmap.h"

#include "link/portinfo.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcessEnvironment>
#include <QSerialPortInfo>
#include <QStringList>
#include <algorithm>
#include <climits>

namespace lmx {

namespace {

const QString kVariablePrefix = QStringLiteral("LMX23X6_COM");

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
        if (!key.startsWith(kVariablePrefix)) {
            continue;
        }
        const QString digits = key.mid(kVariablePrefix.size());
        if (digits.isEmpty() ||
            !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c.isDigit(); })) {
            continue;
        }
        bool ok = false;
        const int n = digits.toInt(&ok);
        if (ok && n > 0) {
            mapped.insert(n, absoluteDevicePath(env.value(key)));
        }
    }
    return mapped;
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

QString absoluteDevicePath(const QString& path) {
    if (path.isEmpty() || path.startsWith(QLatin1Char('/'))) {
        return path;
    }
    // Joined, not cleaned: a ".." after a link means what the kernel says.
    QStringView rest(path);
    while (rest.startsWith(QLatin1String("./"))) {
        rest = rest.mid(2);
    }
    const QString here = QDir::currentPath();
    return (here.endsWith(QLatin1Char('/')) ? here : here + QLatin1Char('/')) + rest.toString();
}

QString portVariable(int n) {
    return kVariablePrefix + QString::number(n);
}

std::optional<QString> mappedPath(int n) {
    const QByteArray name = portVariable(n).toLatin1();
    if (n <= 0 || !qEnvironmentVariableIsSet(name.constData())) {
        return std::nullopt;
    }
    return absoluteDevicePath(qEnvironmentVariable(name.constData()));
}

QString portAndDevice(int n, const QString& device) {
    return n > 0 ? QStringLiteral("Port %1 (%2)").arg(n).arg(device) : device;
}

std::expected<QString, QString> deviceFor(int n) {
    // A mapping that is there but wrong must not lead to the machine's own
    // port n, a device nobody chose.
    if (const std::optional<QString> mapped = mappedPath(n)) {
        if (mapped->isEmpty()) {
            return std::unexpected(
                QStringLiteral("Port %1 has no device: %2 is set but empty. Set it to the "
                               "module's device path (for example %2=/dev/ttyUSB0), or unset it.")
                    .arg(n)
                    .arg(portVariable(n)));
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
                   .arg(portVariable(example));
    return std::unexpected(message);
}

QList<PortEntry> ports() {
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
            description = QStringLiteral("%1 is set but empty").arg(portVariable(it.key()));
        } else {
            // A mapped path may be a link to one of the machine's ports.
            const QString node = QFileInfo(it.value()).canonicalFilePath();
            const QString system = node.isEmpty() ? QString() : described.value(node);
            description = (system.isEmpty() ? QString() : system + QStringLiteral("; ")) +
                          QStringLiteral("set by %1").arg(portVariable(it.key()));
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
                                .arg(portVariable(*number))});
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

// SPDX-License-Identifier: MIT
#pragma once

// What the machine can say about a serial device: enough to describe it to
// the operator and to recognise it when it comes back.
//
// Asking the system (QSerialPortInfo, udev) takes a few milliseconds, so these
// are called when a port is chosen or a list is asked for, never at start-up.

#include <QString>
#include <optional>

class QSerialPortInfo;

namespace lmx {

// One device as seen when it was opened: enough to tell it apart from others
// and to recognise it when it comes back under another node.
struct DeviceInfo {
    QString path;        // as the port number maps it (may be a symbolic link)
    QString node;        // the device node behind it, links resolved
    QString byId;        // its /dev/serial/by-id name, when udev made one
    QString description; // the product as the system names it
    QString manufacturer;
    QString serialNumber; // of a USB adapter; empty for built-in ports
    std::optional<quint16> vendorId;
    std::optional<quint16> productId;
};

// Looks the device up now; fields the system does not know stay empty.
[[nodiscard]] DeviceInfo deviceInfo(const QString& path);

// Several lines: the path, the node behind a link, the by-id name,
// manufacturer, product and serial number where known.
[[nodiscard]] QString deviceDetails(const DeviceInfo& info);

// What the system says a port is: product, manufacturer and serial number,
// those it knows; empty when it knows none.
[[nodiscard]] QString systemDescription(const QSerialPortInfo& port);

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// What the machine can say about a serial device, and the form in which ports
// are listed for the operator ("1 = /dev/ttyUSB0 (FT232R USB UART, FTDI)").
//
// Asking the system (QSerialPortInfo, udev) takes a few milliseconds, so these
// are called when a port is chosen or a list is asked for, never at start-up.

#include <QList>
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

// Port numbers come from the device's own name, never from its place among
// the ports present, so that adapters coming and going move no other number
// (the kernel keeps a node's name while it stays). Each family has a block:
//   /dev/ttyS<k>   (built-in)       port 1 + k     1 … 100
//   /dev/ttyUSB<k> (USB-serial)     port 101 + k   101 … 200
//   /dev/ttyACM<k> (USB modem/CDC)  port 201 + k   201 … 300
//   /dev/ttyAMA<k> (ARM built-in)   port 301 + k   301 … 400
// Other devices have no number of their own; LMX23X6_COM<n> gives them one.
[[nodiscard]] std::optional<int> portNumberOf(const QString& device);
// The device name that port n stands for by that rule; empty when none.
[[nodiscard]] QString deviceOfPortNumber(int n);

// A port as listed to the operator: a number that means a device right now,
// as SerialLink::deviceFor() maps it, or a device of the machine that no
// number reaches (number 0), with the reason in its description.
struct PortEntry {
    int number = 0;
    QString device;
    // What the system says the device is, or where the mapping comes from.
    QString description;
};

// "1 = /dev/ttyS0 (serial port), 101 = /dev/ttyUSB0 (FT232R USB UART, FTDI,
// A50285BI)": the form in which ports are listed to the operator, joined by
// `separator`; a device without a number reads "no number: /dev/…".
[[nodiscard]] QString portListText(const QList<PortEntry>& ports,
                                   const QString& separator = QStringLiteral(", "));

// What the system says a port is: product, manufacturer and serial number,
// those it knows; empty when it knows none.
[[nodiscard]] QString systemDescription(const QSerialPortInfo& port);

} // namespace lmx

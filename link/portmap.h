// SPDX-License-Identifier: MIT
#pragma once

// Port numbers and the devices they stand for: the numbering of the machine's
// ports by their names, the LMX23X6_COM<n> variables that map a number to any
// device, and the form in which ports are listed to the operator.
//
// Asking the system for its ports (QSerialPortInfo, udev) takes a few
// milliseconds, so these are called when a port is chosen or a list is asked
// for, never at start-up.

#include <QList>
#include <QString>
#include <expected>
#include <optional>

namespace lmx {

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

// A device path as the system opens it: a relative path is taken from the
// current folder, once, so that the path checked and the path opened are the
// same file (Qt would open a bare name under /dev). An absolute path and an
// empty one are returned as they are.
[[nodiscard]] QString absoluteDevicePath(const QString& path);

// "LMX23X6_COM<n>": the variable that maps port n.
[[nodiscard]] QString portVariable(int n);
// What LMX23X6_COM<n> holds, empty or not, with a relative path made
// absolute (absoluteDevicePath()); nothing when it is not set.
[[nodiscard]] std::optional<QString> mappedPath(int n);

// "Port 3 (/dev/ttyUSB0)", or the device alone for a port number of 0 or
// less (a device given by its path): how messages name a port.
[[nodiscard]] QString portAndDevice(int n, const QString& device);

// The device port n stands for: the path in LMX23X6_COM<n> when that is
// set, otherwise the machine's port whose name gives n (portNumberOf()).
// A variable that is set but empty is an error that names it, never a way
// to another device. The error lists the ports that do exist.
[[nodiscard]] std::expected<QString, QString> deviceFor(int n);

// A port as listed to the operator: a number that means a device right now,
// as deviceFor() maps it, or a device of the machine that no number reaches
// (number 0), with the reason in its description.
struct PortEntry {
    int number = 0;
    QString device;
    // What the system says the device is, or where the mapping comes from.
    QString description;
};

// Every port number that deviceFor() maps to a device, in number order,
// then the machine's ports that no number reaches (number 0).
[[nodiscard]] QList<PortEntry> ports();

// "1 = /dev/ttyS0 (serial port), 101 = /dev/ttyUSB0 (FT232R USB UART, FTDI,
// A50285BI)": the form in which ports are listed to the operator, joined by
// `separator`; a device without a number reads "no number: /dev/…".
[[nodiscard]] QString portListText(const QList<PortEntry>& ports,
                                   const QString& separator = QStringLiteral(", "));

} // namespace lmx

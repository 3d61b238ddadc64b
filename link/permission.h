// SPDX-License-Identifier: MIT
#pragma once

// What to do about a serial device this user may not open: join the group
// that owns it when that group is there for serial ports, otherwise give the
// device such a group with a udev rule. Never advises a group that grants far
// more than the port.

#include <QString>
#include <QStringList>

namespace lmx {

// The advice for a device that refused permission: a sentence or two naming
// the user, the group and the commands to run.
[[nodiscard]] QString permissionAdvice(const QString& device);

// A group whose purpose is serial access: dialout, uucp, or one that a rule in
// the local udev folders gives to terminal devices (and that grants no more).
[[nodiscard]] bool isSerialAccessGroup(const QString& group,
                                       const QStringList& udevRuleFolders = {
                                           QStringLiteral("/etc/udev/rules.d"),
                                           QStringLiteral("/run/udev/rules.d")});

} // namespace lmx

// SPDX-License-Identifier: MIT
#pragma once

// LMX23X6_COM<n> pointed at a device for as long as the object lives; the
// variable's earlier value (or its absence) comes back afterwards. And the
// places such a variable may lead to, right and wrong.

#include "support/pty.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

namespace support {

// A device path that no machine has.
inline constexpr const char* kMissingDevice = "/dev/lmx23x6-no-such-device";

class PortMapping {
public:
    PortMapping(int n, const QString& device);
    ~PortMapping();
    PortMapping(const PortMapping&) = delete;
    PortMapping& operator=(const PortMapping&) = delete;

private:
    QByteArray m_name;
    QByteArray m_before;
    bool m_wasSet = false;
};

// What a mapping may point at: a module's pseudo-terminal, a link to it, a
// path that does not exist, and a link that leads nowhere.
struct MappingTargets {
    MappingTargets();
    MappingTargets(const MappingTargets&) = delete;
    MappingTargets& operator=(const MappingTargets&) = delete;

    // The module and both links are there.
    [[nodiscard]] bool ok() const;

    FakeModule module;
    QTemporaryDir folder;
    const QString link = folder.filePath(QStringLiteral("module"));
    const QString dangling = folder.filePath(QStringLiteral("gone"));
    const QString missing = QString::fromLatin1(kMissingDevice);
};

} // namespace support

// SPDX-License-Identifier: MIT
#pragma once

// LMX23X6_COM<n> pointed at a device for as long as the object lives; the
// variable's earlier value (or its absence) comes back afterwards.

#include <QByteArray>
#include <QString>

namespace support {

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

} // namespace support

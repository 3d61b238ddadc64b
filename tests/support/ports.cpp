// SPDX-License-Identifier: MIT
#include "support/ports.h"

#include <QtGlobal>

namespace support {

PortMapping::PortMapping(int n, const QString& device)
    : m_name("LMX23X6_COM" + QByteArray::number(n))
    , m_before(qgetenv(m_name.constData()))
    , m_wasSet(qEnvironmentVariableIsSet(m_name.constData())) {
    qputenv(m_name.constData(), device.toLocal8Bit());
}

PortMapping::~PortMapping() {
    if (m_wasSet) {
        qputenv(m_name.constData(), m_before);
    } else {
        qunsetenv(m_name.constData());
    }
}

} // namespace support

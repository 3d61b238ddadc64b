// SPDX-License-Identifier: MIT
#include "support/ports.h"

#include <QFile>
#include <QFileInfo>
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

MappingTargets::MappingTargets() {
    if (module.ok() && folder.isValid()) {
        QFile::link(module.device(), link);
        QFile::link(folder.filePath(QStringLiteral("no-such-node")), dangling);
    }
}

bool MappingTargets::ok() const {
    return module.ok() && QFileInfo(link).isSymLink() && QFileInfo(dangling).isSymLink();
}

} // namespace support

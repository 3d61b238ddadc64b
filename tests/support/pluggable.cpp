// SPDX-License-Identifier: MIT
#include "support/pluggable.h"

#include <QFile>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace support {

::testing::AssertionResult placeLink(const QString& link, const QString& target) {
    const QString temporary = link + QStringLiteral(".new");
    QFile::remove(temporary);
    if (!QFile::link(target, temporary)) {
        return ::testing::AssertionFailure() << "cannot make " << temporary.toStdString();
    }
    if (std::rename(QFile::encodeName(temporary).constData(),
                    QFile::encodeName(link).constData()) != 0) {
        return ::testing::AssertionFailure()
               << "cannot rename to " << link.toStdString() << ": " << std::strerror(errno);
    }
    return ::testing::AssertionSuccess();
}

PluggableModule::PluggableModule()
    : m_path(m_dir.filePath(QStringLiteral("module"))) {}

void PluggableModule::plugIn() {
    ASSERT_TRUE(m_dir.isValid());
    m_module = std::make_unique<FakeModule>();
    ASSERT_TRUE(m_module->ok()) << "no pseudo-terminal on this machine";
    ASSERT_TRUE(placeLink(m_path, m_module->device()));
}

void PluggableModule::takeAway() {
    m_module.reset();
    ASSERT_TRUE(QFile::remove(m_path));
}

} // namespace support

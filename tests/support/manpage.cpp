// SPDX-License-Identifier: MIT
#include "support/manpage.h"

#include <QFile>
#include <QRegularExpression>

namespace support {

std::optional<QString> manualPageText(const QString& path) {
    QFile page(path);
    if (!page.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return QString::fromUtf8(page.readAll()).replace(QStringLiteral("\\-"), QStringLiteral("-"));
}

QSet<QString> longOptionsIn(const QString& text) {
    static const QRegularExpression option(QStringLiteral(R"(--[a-z][a-z0-9-]*)"));
    QSet<QString> found;
    for (auto it = option.globalMatch(text); it.hasNext();) {
        found.insert(it.next().captured());
    }
    return found;
}

} // namespace support

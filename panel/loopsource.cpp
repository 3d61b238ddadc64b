// SPDX-License-Identifier: MIT
#include "panel/loopsource.h"

#include "setups/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace lmx {

namespace {

QString loopFile() {
    return QFileInfo(defaultSetupsFolder()).path() + QStringLiteral("/loop.lmxloop");
}

} // namespace

ModuleLoop loadModuleLoop() {
    ModuleLoop kept{.loop = std::nullopt, .where = loopFile(), .problem = {}};
    QFile file(kept.where);
    if (!file.exists()) {
        return kept;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        kept.problem = file.errorString();
        return kept;
    }
    const QByteArray text = file.read(64 * 1024);
    Result<LoopDescription> loop =
        parseLoopText(std::string_view(text.constData(), std::size_t(text.size())));
    if (!loop) {
        kept.problem = QString::fromStdString(loop.error().message);
        return kept;
    }
    kept.loop = *loop;
    return kept;
}

Result<QString> saveModuleLoop(const LoopDescription& loop) {
    const QString where = loopFile();
    QDir().mkpath(QFileInfo(where).path());
    QSaveFile file(where);
    const std::string text = loopText(loop);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), qint64(text.size())) != qint64(text.size()) || !file.commit()) {
        return std::unexpected(Error{QStringLiteral("%1 cannot be written: %2")
                                         .arg(QDir::toNativeSeparators(where), file.errorString())
                                         .toStdString()});
    }
    return where;
}

} // namespace lmx

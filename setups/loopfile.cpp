// SPDX-License-Identifier: MIT
#include "setups/loopfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace lmx {

namespace {

// A loop description is a dozen short lines; anything much larger is not one.
constexpr qint64 kMaxLoopFileBytes = 64 * 1024;

StoreError failure(StoreFailure kind, std::string message) {
    return StoreError{kind, std::move(message)};
}

} // namespace

QString defaultLoopFile() {
    return QFileInfo(defaultSetupsFolder()).path() + QStringLiteral("/loop.lmxloop");
}

StoreResult<LoopDescription> readLoopFile(const QString& path) {
    const std::string shown = path.toStdString();
    QFile file(path);
    if (!file.exists()) {
        return std::unexpected(
            failure(StoreFailure::NotFound, "No loop is described in " + shown + "."));
    }
    if (!QFileInfo(path).isFile()) {
        return std::unexpected(failure(StoreFailure::Unreadable, shown + " is not a file."));
    }
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(failure(StoreFailure::Io, "Cannot read " + shown + ": " +
                                                             file.errorString().toStdString()));
    }
    const QByteArray bytes = file.read(kMaxLoopFileBytes + 1);
    if (bytes.size() > kMaxLoopFileBytes) {
        return std::unexpected(
            failure(StoreFailure::Unreadable,
                    shown + " is too large to be a loop description (over 64 KiB)."));
    }
    auto loop =
        parseLoopText(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    if (!loop) {
        return std::unexpected(
            failure(StoreFailure::Unreadable,
                    shown + " is not a loop description: " + loop.error().message));
    }
    return *loop;
}

StoreResult<void> writeLoopFile(const QString& path, const LoopDescription& loop) {
    const QString folder = QFileInfo(path).path();
    if (!QDir().mkpath(folder)) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot create the folder " + folder.toStdString() + "."));
    }
    QSaveFile file(path);
    const std::string text = loopText(loop);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        return std::unexpected(failure(StoreFailure::Io, "Cannot write " + path.toStdString() +
                                                             ": " +
                                                             file.errorString().toStdString()));
    }
    return {};
}

} // namespace lmx

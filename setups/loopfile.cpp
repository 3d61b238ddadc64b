// SPDX-License-Identifier: MIT
#include "setups/loopfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <sys/stat.h>

namespace lmx {

namespace {

// A loop description is a dozen short lines; anything much larger is not one.
constexpr qint64 kMaxLoopFileBytes = 64 * 1024;

StoreError failure(StoreFailure kind, std::string message) {
    return StoreError{kind, std::move(message)};
}

// As in the setups folder, the loop file is a regular file and a link there
// is never followed: a FIFO would stall every reader, and a link would lead a
// save elsewhere. Nothing when the path holds no file at all.
std::optional<StoreError> notARegularFile(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || S_ISREG(st.st_mode)) {
        return std::nullopt;
    }
    const char* what = S_ISLNK(st.st_mode)    ? "a symbolic link"
                       : S_ISFIFO(st.st_mode) ? "a FIFO (named pipe)"
                       : S_ISDIR(st.st_mode)  ? "a folder"
                                              : "not a regular file";
    return failure(StoreFailure::Unreadable,
                   path.toStdString() + " is " + what +
                       ", not a loop file: it is a regular file, and a link there "
                       "is never followed.");
}

} // namespace

QString defaultLoopFile() {
    return QFileInfo(defaultSetupsFolder()).path() + QStringLiteral("/loop.lmxloop");
}

StoreResult<LoopDescription> readLoopFile(const QString& path) {
    const std::string shown = path.toStdString();
    QFile file(path);
    if (auto problem = notARegularFile(path)) {
        return std::unexpected(*problem);
    }
    if (!file.exists()) {
        return std::unexpected(
            failure(StoreFailure::NotFound, "No loop is described in " + shown + "."));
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
    if (auto problem = notARegularFile(path)) {
        return std::unexpected(*problem);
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

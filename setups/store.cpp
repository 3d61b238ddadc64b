// SPDX-License-Identifier: MIT
#include "setups/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <algorithm>

namespace lmx {

namespace {

// Larger files are not setups; reading stops there so that a stray file in
// the folder costs nothing.
constexpr qint64 kMaxSetupFileBytes = 64 * 1024;

// Linux's limit on one file name, in bytes.
constexpr qsizetype kMaxFileNameBytes = 255;

bool allowedInName(char32_t c) {
    if (c == U' ' || c == U'.' || c == U'-' || c == U'_') {
        return true;
    }
    switch (QChar::category(c)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
    // Many scripts write a letter as a base and a combining mark.
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Number_DecimalDigit:
        return true;
    default:
        return false;
    }
}

// The name as a message can show it: characters that print nothing (controls,
// format characters, unpaired surrogates) as \u{hex}.
std::string shown(const QString& name) {
    QString out;
    for (const char32_t c : name.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Other_Surrogate || category == QChar::Other_NotAssigned ||
            category == QChar::Other_PrivateUse) {
            out += QStringLiteral("\\u{%1}").arg(static_cast<uint>(c), 0, 16);
        } else {
            out += QString::fromUcs4(&c, 1);
        }
    }
    return out.toStdString();
}

std::string quotedName(const QString& name) {
    return "\"" + shown(name) + "\"";
}

StoreError failure(StoreFailure kind, std::string message) {
    return StoreError{kind, std::move(message)};
}

QString fileNameOf(const QString& name) {
    return name + QLatin1String(kSetupSuffix);
}

} // namespace

std::string setupNameRules() {
    return "A setup name is 1 to " + std::to_string(kMaxSetupNameLength) +
           " letters (any script), digits, spaces, '.', '-' and '_', and does not start with "
           "'.'.";
}

std::optional<std::string> setupNameProblem(const QString& name) {
    const auto refuse = [](std::string why) { return why + " " + setupNameRules(); };
    if (name.isEmpty()) {
        return refuse("The name is empty.");
    }
    const QList<uint> chars = name.toUcs4();
    for (const char32_t c : chars) {
        if (!allowedInName(c)) {
            const std::string which =
                c == U'/' ? "'/'" : "\"" + shown(QString::fromUcs4(&c, 1)) + "\"";
            return refuse("The name " + quotedName(name) + " holds " + which +
                          ", which a name cannot hold.");
        }
    }
    if (chars.size() > kMaxSetupNameLength) {
        return refuse("The name is " + std::to_string(chars.size()) + " characters long.");
    }
    if (name.front() == QLatin1Char('.')) {
        return refuse("The name " + quotedName(name) + " starts with '.'.");
    }
    if (name.trimmed().isEmpty()) {
        return refuse("The name is only spaces.");
    }
    // 64 letters of a script outside Unicode's first plane take 4 bytes each.
    if (fileNameOf(name.normalized(QString::NormalizationForm_C)).toUtf8().size() >
        kMaxFileNameBytes) {
        return "The name " + quotedName(name) + " is too long for a file name (" +
               std::to_string(kMaxFileNameBytes) +
               " bytes in UTF-8 with its suffix); choose a shorter one.";
    }
    return std::nullopt;
}

QString setupNameKey(const QString& name) {
    return name.normalized(QString::NormalizationForm_C).toCaseFolded();
}

QString defaultSetupsFolder() {
    // The XDG base directory rules ignore a relative XDG_CONFIG_HOME.
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/lmx23x6/setups");
}

SetupStore::SetupStore(QString folder)
    : folder_(std::move(folder)) {}

std::vector<SetupStore::Entry> SetupStore::entries() const {
    const QDir dir(folder_);
    std::vector<Entry> out;
    const QStringList files = dir.entryList({QStringLiteral("*") + QLatin1String(kSetupSuffix)},
                                            QDir::Files | QDir::Readable, QDir::NoSort);
    for (const QString& file : files) {
        out.push_back({file, file.chopped(static_cast<qsizetype>(sizeof kSetupSuffix - 1))});
    }
    // In code-point order, whatever the locale, so that of two files differing
    // only in case the same one is always the setup.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.fileName < b.fileName; });
    return out;
}

std::optional<SetupStore::Entry> SetupStore::entryFor(const QString& name) const {
    const QString key = setupNameKey(name);
    // An exact match wins over a file that differs only in case, so that two
    // such files dropped in by hand still leave one of them reachable.
    std::optional<Entry> found;
    for (Entry& e : entries()) {
        if (e.name == name) {
            return e;
        }
        if (!found && setupNameKey(e.name) == key) {
            found = std::move(e);
        }
    }
    return found;
}

StoreResult<SetupRecord> SetupStore::read(const Entry& entry) const {
    if (const auto problem = setupNameProblem(entry.name)) {
        return std::unexpected(
            failure(StoreFailure::Unreadable, "The file name is not a setup name. " + *problem));
    }
    QFile file(folder_ + QLatin1Char('/') + entry.fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::unexpected(failure(StoreFailure::Io, "Cannot read " +
                                                             file.fileName().toStdString() + ": " +
                                                             file.errorString().toStdString()));
    }
    const QByteArray bytes = file.read(kMaxSetupFileBytes + 1);
    if (bytes.size() > kMaxSetupFileBytes) {
        return std::unexpected(failure(StoreFailure::Unreadable,
                                       "larger than " + std::to_string(kMaxSetupFileBytes / 1024) +
                                           " KiB, so not a setup file"));
    }
    auto record = parseSetupText(std::string_view(bytes.constData(), bytes.size()));
    if (!record) {
        return std::unexpected(failure(StoreFailure::Unreadable, record.error().message));
    }
    // The file's name is the setup's name, so that renaming a file by hand
    // renames the setup.
    record->name = entry.name.toStdString();
    return *record;
}

SetupListing SetupStore::list() const {
    SetupListing listing;
    std::vector<QString> keys;
    for (const Entry& e : entries()) {
        const QString key = setupNameKey(e.name);
        const auto same = std::find(keys.begin(), keys.end(), key);
        if (same != keys.end()) {
            listing.unreadable.push_back({e.fileName,
                                          "names the same setup as another file of the folder, "
                                          "apart from case; rename or delete one of them"});
            continue;
        }
        auto record = read(e);
        if (!record) {
            listing.unreadable.push_back({e.fileName, record.error().message});
            continue;
        }
        keys.push_back(key);
        listing.setups.push_back({std::move(*record), e.fileName});
    }
    std::sort(listing.setups.begin(), listing.setups.end(),
              [](const StoredSetup& a, const StoredSetup& b) {
                  const QString ka = setupNameKey(QString::fromStdString(a.record.name));
                  const QString kb = setupNameKey(QString::fromStdString(b.record.name));
                  return ka != kb ? ka < kb : a.record.name < b.record.name;
              });
    return listing;
}

StoreResult<SetupStore::Entry> SetupStore::savedEntry(const QString& name) const {
    if (const auto problem = setupNameProblem(name)) {
        return std::unexpected(failure(StoreFailure::BadName, *problem));
    }
    auto entry = entryFor(name);
    if (!entry) {
        return std::unexpected(failure(StoreFailure::NotFound, "No setup is named " +
                                                                   quotedName(name) + " in " +
                                                                   folder_.toStdString() + "."));
    }
    return *std::move(entry);
}

StoreResult<StoredSetup> SetupStore::find(const QString& name) const {
    const auto entry = savedEntry(name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto record = read(*entry);
    if (!record) {
        return std::unexpected(
            failure(record.error().failure,
                    "The setup " + quotedName(entry->name) + " (" +
                        (folder_ + QLatin1Char('/') + entry->fileName).toStdString() +
                        ") cannot be read: " + record.error().message));
    }
    return StoredSetup{std::move(*record), entry->fileName};
}

StoreResult<void> SetupStore::write(const QString& fileName, const SetupRecord& record) const {
    if (!QDir().mkpath(folder_)) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot create the folder " + folder_.toStdString() + "."));
    }
    QSaveFile file(folder_ + QLatin1Char('/') + fileName);
    const std::string text = setupText(record);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !file.commit()) {
        return std::unexpected(failure(StoreFailure::Io, "Cannot write " +
                                                             file.fileName().toStdString() + ": " +
                                                             file.errorString().toStdString()));
    }
    return {};
}

StoreResult<StoredSetup> SetupStore::save(const SetupRecord& given, bool replace) const {
    const QString name =
        QString::fromStdString(given.name).normalized(QString::NormalizationForm_C);
    if (const auto problem = setupNameProblem(name)) {
        return std::unexpected(failure(StoreFailure::BadName, *problem));
    }
    SetupRecord record = given;
    record.name = name.toStdString();
    // Only what reads back is written, so that no face ever saves a file that
    // the store would then list as unreadable.
    if (const auto back = parseSetupText(setupText(record)); !back) {
        return std::unexpected(
            failure(StoreFailure::Unreadable,
                    "The setup " + quotedName(name) + " cannot be saved: " + back.error().message));
    }
    const auto existing = entryFor(name);
    if (existing && !replace) {
        return std::unexpected(
            failure(StoreFailure::Exists,
                    "A setup named " + quotedName(existing->name) + " is already saved"));
    }
    const QString fileName = fileNameOf(name);
    if (auto written = write(fileName, record); !written) {
        return std::unexpected(written.error());
    }
    if (existing && existing->fileName != fileName) {
        QFile::remove(folder_ + QLatin1Char('/') + existing->fileName);
    }
    return StoredSetup{std::move(record), fileName};
}

StoreResult<void> SetupStore::remove(const QString& name) const {
    const auto entry = savedEntry(name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    QFile file(folder_ + QLatin1Char('/') + entry->fileName);
    if (!file.remove()) {
        return std::unexpected(failure(StoreFailure::Io, "Cannot delete " +
                                                             file.fileName().toStdString() + ": " +
                                                             file.errorString().toStdString()));
    }
    return {};
}

StoreResult<StoredSetup> SetupStore::rename(const QString& from, const QString& to,
                                            bool replace) const {
    const auto source = find(from);
    if (!source) {
        return std::unexpected(source.error());
    }
    const QString newName = to.normalized(QString::NormalizationForm_C);
    if (const auto problem = setupNameProblem(newName)) {
        return std::unexpected(failure(StoreFailure::BadName, *problem));
    }
    const auto target = entryFor(newName);
    const bool sameSetup = target && target->fileName == source->fileName;
    if (target && !sameSetup && !replace) {
        return std::unexpected(
            failure(StoreFailure::Exists,
                    "A setup named " + quotedName(target->name) + " is already saved"));
    }
    SetupRecord record = source->record;
    record.name = newName.toStdString();
    const QString fileName = fileNameOf(newName);
    if (auto written = write(fileName, record); !written) {
        return std::unexpected(written.error());
    }
    if (source->fileName != fileName) {
        QFile::remove(folder_ + QLatin1Char('/') + source->fileName);
    }
    if (target && !sameSetup && target->fileName != fileName) {
        QFile::remove(folder_ + QLatin1Char('/') + target->fileName);
    }
    return StoredSetup{std::move(record), fileName};
}

StoreResult<StoredSetup> SetupStore::importText(std::string_view text,
                                                const std::optional<QString>& newName,
                                                bool replace) const {
    auto record = parseSetupText(text);
    if (!record) {
        return std::unexpected(failure(StoreFailure::Unreadable, record.error().message));
    }
    if (newName) {
        record->name = newName->toStdString();
    }
    return save(*record, replace);
}

StoreResult<std::string> SetupStore::exportText(const QString& name) const {
    const auto stored = find(name);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    return setupText(stored->record);
}

} // namespace lmx

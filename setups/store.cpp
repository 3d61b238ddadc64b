// SPDX-License-Identifier: MIT
#include "setups/store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

namespace {

// An owned file descriptor.
class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const { return m_fd; }
    [[nodiscard]] explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd;
};

// The folder, followed if it is itself a link: every file is then reached
// relative to it, so no path inside it is resolved twice.
Descriptor openFolder(const QString& folder) {
    return Descriptor(::open(QFile::encodeName(folder).constData(),
                             O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOCTTY));
}

SetupStore::Kind kindOf(mode_t mode) {
    using Kind = SetupStore::Kind;
    if (S_ISREG(mode)) {
        return Kind::Regular;
    }
    if (S_ISLNK(mode)) {
        return Kind::Link;
    }
    if (S_ISFIFO(mode)) {
        return Kind::Fifo;
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return Kind::Device;
    }
    if (S_ISSOCK(mode)) {
        return Kind::Socket;
    }
    if (S_ISDIR(mode)) {
        return Kind::Folder;
    }
    return Kind::Other;
}

std::string kindText(SetupStore::Kind kind) {
    using Kind = SetupStore::Kind;
    switch (kind) {
    case Kind::Regular:
        return "a regular file";
    case Kind::Link:
        return "a symbolic link";
    case Kind::Fifo:
        return "a FIFO (named pipe)";
    case Kind::Device:
        return "a device";
    case Kind::Socket:
        return "a socket";
    case Kind::Folder:
        return "a folder";
    case Kind::Other:
        break;
    }
    return "not a regular file";
}

std::string kindReason(SetupStore::Kind kind) {
    return kindText(kind) +
           ", not a setup file: the setups folder holds regular files only, and a link in it is "
           "never followed";
}

std::string errnoText(int error) {
    return std::strerror(error);
}

} // namespace

std::vector<SetupStore::Entry> SetupStore::entries() const {
    std::vector<Entry> out;
    const Descriptor folder = openFolder(folder_);
    if (!folder) {
        return out;
    }
    const int listed = ::fcntl(folder.get(), F_DUPFD_CLOEXEC, 0);
    DIR* const dir = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (dir == nullptr) {
        if (listed >= 0) {
            ::close(listed);
        }
        return out;
    }
    const std::string_view suffix(kSetupSuffix);
    while (const dirent* const e = ::readdir(dir)) {
        const std::string_view file(e->d_name);
        // Hidden files (a save's own temporary file among them) are not setups.
        if (file.starts_with('.') || file.size() <= suffix.size() || !file.ends_with(suffix)) {
            continue;
        }
        struct stat st {};
        if (::fstatat(folder.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // gone since it was listed
        }
        const QString fileName = QFile::decodeName(e->d_name);
        out.push_back({.fileName = fileName,
                       .name = fileName.chopped(static_cast<qsizetype>(suffix.size())),
                       .bytes = std::string(file),
                       .kind = kindOf(st.st_mode)});
    }
    ::closedir(dir);
    // In code-point order, whatever the locale, so that listings are stable.
    std::sort(out.begin(), out.end(),
              [](const Entry& a, const Entry& b) { return a.fileName < b.fileName; });
    return out;
}

std::vector<SetupStore::Entry> SetupStore::claimants(const QString& name) const {
    const QString key = setupNameKey(name);
    std::vector<Entry> out;
    for (Entry& e : entries()) {
        if (setupNameKey(e.name) == key) {
            out.push_back(std::move(e));
        }
    }
    return out;
}

StoreError SetupStore::clash(const QString& name, const std::vector<Entry>& claim) const {
    std::string files;
    for (std::size_t i = 0; i < claim.size(); ++i) {
        files += (i == 0                  ? ""
                  : i + 1 == claim.size() ? " and "
                                          : ", ") +
                 quotedName(claim[i].fileName);
    }
    return failure(StoreFailure::Unreadable,
                   "The setup name " + quotedName(name) + " is claimed by " +
                       std::to_string(claim.size()) + " files of " + shown(folder_) + ", " + files +
                       ", whose names differ only in case; rename or delete all but one of them.");
}

std::optional<StoreError> SetupStore::notAFile(const Entry& entry) const {
    if (entry.kind == Kind::Regular) {
        return std::nullopt;
    }
    return failure(StoreFailure::Unreadable,
                   shown(folder_ + QLatin1Char('/') + entry.fileName) + " is " +
                       kindText(entry.kind) +
                       ", not a setup file, and the setups folder is never written through one; "
                       "delete or rename it first.");
}

StoreResult<SetupRecord> SetupStore::read(const Entry& entry) const {
    if (const auto problem = setupNameProblem(entry.name)) {
        return std::unexpected(
            failure(StoreFailure::Unreadable, "The file name is not a setup name. " + *problem));
    }
    if (entry.kind != Kind::Regular) {
        return std::unexpected(failure(StoreFailure::Unreadable, kindReason(entry.kind)));
    }
    const std::string path = shown(folder_ + QLatin1Char('/') + entry.fileName);
    const Descriptor folder = openFolder(folder_);
    if (!folder) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot read " + path + ": " + errnoText(errno)));
    }
    // Non-blocking, so that a FIFO swapped in since the listing cannot stall
    // the open; not following, so that a link swapped in is refused.
    const Descriptor file(::openat(folder.get(), entry.bytes.c_str(),
                                   O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!file) {
        if (errno == ELOOP) {
            return std::unexpected(failure(StoreFailure::Unreadable, kindReason(Kind::Link)));
        }
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot read " + path + ": " + errnoText(errno)));
    }
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot read " + path + ": " + errnoText(errno)));
    }
    if (!S_ISREG(st.st_mode)) {
        return std::unexpected(failure(StoreFailure::Unreadable, kindReason(kindOf(st.st_mode))));
    }
    std::string bytes;
    char chunk[16 * 1024];
    while (bytes.size() <= static_cast<std::size_t>(kMaxSetupFileBytes)) {
        const ssize_t got = ::read(file.get(), chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return std::unexpected(
                failure(StoreFailure::Io, "Cannot read " + path + ": " + errnoText(errno)));
        }
        if (got == 0) {
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(got));
    }
    if (bytes.size() > static_cast<std::size_t>(kMaxSetupFileBytes)) {
        return std::unexpected(failure(StoreFailure::Unreadable,
                                       "larger than " + std::to_string(kMaxSetupFileBytes / 1024) +
                                           " KiB, so not a setup file"));
    }
    auto record = parseSetupText(bytes);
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
    const std::vector<Entry> all = entries();
    std::vector<QString> keys;
    keys.reserve(all.size());
    for (const Entry& e : all) {
        keys.push_back(setupNameKey(e.name));
    }
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Entry& e = all[i];
        // A name that two files claim is neither's: which one a command took
        // would hang on how the name was typed.
        std::string others;
        for (std::size_t j = 0; j < all.size(); ++j) {
            if (j != i && keys[j] == keys[i]) {
                others += (others.empty() ? "" : ", ") + quotedName(all[j].fileName);
            }
        }
        if (!others.empty()) {
            listing.unreadable.push_back(
                {e.fileName, "claims the same setup name as " + others +
                                 ", apart from case; rename or delete all but one of them"});
            continue;
        }
        auto record = read(e);
        if (!record) {
            listing.unreadable.push_back({e.fileName, record.error().message});
            continue;
        }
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
    std::vector<Entry> claim = claimants(name);
    if (claim.empty()) {
        return std::unexpected(
            failure(StoreFailure::NotFound,
                    "No setup is named " + quotedName(name) + " in " + shown(folder_) + "."));
    }
    if (claim.size() > 1) {
        return std::unexpected(clash(name, claim));
    }
    return std::move(claim.front());
}

StoreResult<StoredSetup> SetupStore::find(const QString& name) const {
    const auto entry = savedEntry(name);
    if (!entry) {
        return std::unexpected(entry.error());
    }
    auto record = read(*entry);
    if (!record) {
        return std::unexpected(failure(record.error().failure,
                                       "The setup " + quotedName(entry->name) + " (" +
                                           shown(folder_ + QLatin1Char('/') + entry->fileName) +
                                           ") cannot be read: " + record.error().message));
    }
    return StoredSetup{std::move(*record), entry->fileName};
}

StoreResult<void> SetupStore::write(const QString& fileName, const SetupRecord& record) const {
    if (!QDir().mkpath(folder_)) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot create the folder " + shown(folder_) + "."));
    }
    const std::string path = shown(folder_ + QLatin1Char('/') + fileName);
    const Descriptor folder = openFolder(folder_);
    if (!folder) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot write " + path + ": " + errnoText(errno)));
    }
    // A new file of our own, renamed over the name at the end: the rename
    // replaces whatever entry holds the name (a link included) instead of
    // writing through it, and a reader sees the old setup or the new, whole.
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temporary = ".lmxsetup-" + std::to_string(QRandomGenerator::global()->generate()) + ".tmp";
        fd = ::openat(folder.get(), temporary.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) {
            break;
        }
    }
    if (fd < 0) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot write " + path + ": " + errnoText(errno)));
    }
    const Descriptor file(fd);
    const std::string text = setupText(record);
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t put = ::write(file.get(), rest.data(), rest.size());
        if (put < 0 && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            const int error = put < 0 ? errno : ENOSPC;
            ::unlinkat(folder.get(), temporary.c_str(), 0);
            return std::unexpected(
                failure(StoreFailure::Io, "Cannot write " + path + ": " + errnoText(error)));
        }
        rest.remove_prefix(static_cast<std::size_t>(put));
    }
    if (::fsync(file.get()) != 0 || ::renameat(folder.get(), temporary.c_str(), folder.get(),
                                               QFile::encodeName(fileName).constData()) != 0) {
        const int error = errno;
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot write " + path + ": " + errnoText(error)));
    }
    return {};
}

StoreResult<void> SetupStore::unlink(const Entry& entry) const {
    const Descriptor folder = openFolder(folder_);
    if (!folder || ::unlinkat(folder.get(), entry.bytes.c_str(), 0) != 0) {
        return std::unexpected(
            failure(StoreFailure::Io, "Cannot delete " +
                                          shown(folder_ + QLatin1Char('/') + entry.fileName) +
                                          ": " + errnoText(errno)));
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
    const std::vector<Entry> claim = claimants(name);
    if (claim.size() > 1) {
        return std::unexpected(clash(name, claim));
    }
    const std::optional<Entry> existing =
        claim.empty() ? std::nullopt : std::optional(claim.front());
    if (existing) {
        if (auto refused = notAFile(*existing)) {
            return std::unexpected(std::move(*refused));
        }
        if (!replace) {
            return std::unexpected(
                failure(StoreFailure::Exists,
                        "A setup named " + quotedName(existing->name) + " is already saved"));
        }
    }
    const QString fileName = fileNameOf(name);
    if (auto written = write(fileName, record); !written) {
        return std::unexpected(written.error());
    }
    if (existing && existing->fileName != fileName) {
        (void)unlink(*existing);
    }
    return StoredSetup{std::move(record), fileName};
}

StoreResult<void> SetupStore::remove(const QString& name) const {
    if (const auto problem = setupNameProblem(name)) {
        return std::unexpected(failure(StoreFailure::BadName, *problem));
    }
    std::vector<Entry> claim = claimants(name);
    // Of files that clash, the one named exactly as typed can go: that is how
    // the clash is ended.
    if (claim.size() > 1) {
        const auto exact = std::find_if(claim.begin(), claim.end(),
                                        [&name](const Entry& e) { return e.name == name; });
        if (exact == claim.end()) {
            return std::unexpected(clash(name, claim));
        }
        claim = {*exact};
    }
    if (claim.empty()) {
        return std::unexpected(
            failure(StoreFailure::NotFound,
                    "No setup is named " + quotedName(name) + " in " + shown(folder_) + "."));
    }
    // A link goes itself; what it points at stays.
    return unlink(claim.front());
}

StoreResult<StoredSetup> SetupStore::rename(const QString& from, const QString& to,
                                            bool replace) const {
    const auto sourceEntry = savedEntry(from);
    if (!sourceEntry) {
        return std::unexpected(sourceEntry.error());
    }
    const auto source = find(from);
    if (!source) {
        return std::unexpected(source.error());
    }
    const QString newName = to.normalized(QString::NormalizationForm_C);
    if (const auto problem = setupNameProblem(newName)) {
        return std::unexpected(failure(StoreFailure::BadName, *problem));
    }
    // A change of case alone finds the source itself among the claimants.
    std::vector<Entry> claim = claimants(newName);
    std::erase_if(claim,
                  [&sourceEntry](const Entry& e) { return e.fileName == sourceEntry->fileName; });
    if (claim.size() > 1) {
        return std::unexpected(clash(newName, claim));
    }
    const std::optional<Entry> target = claim.empty() ? std::nullopt : std::optional(claim.front());
    if (target) {
        if (auto refused = notAFile(*target)) {
            return std::unexpected(std::move(*refused));
        }
        if (!replace) {
            return std::unexpected(
                failure(StoreFailure::Exists,
                        "A setup named " + quotedName(target->name) + " is already saved"));
        }
    }
    SetupRecord record = source->record;
    record.name = newName.toStdString();
    const QString fileName = fileNameOf(newName);
    if (auto written = write(fileName, record); !written) {
        return std::unexpected(written.error());
    }
    if (sourceEntry->fileName != fileName) {
        (void)unlink(*sourceEntry);
    }
    if (target && target->fileName != fileName) {
        (void)unlink(*target);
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

// SPDX-License-Identifier: MIT
#pragma once

// The store of named setups that the panel and lmx23x6ctl share: one small
// file per setup in $XDG_CONFIG_HOME/lmx23x6/setups/ (~/.config/lmx23x6/setups/
// when that is unset or relative), in the setup's own text form
// (registers/setup.h), written atomically.
//
// A setup's name is its file name without ".lmxsetup": a file dropped into the
// folder by hand, or renamed there, is found under that name. Names are
// checked before they ever reach a path, so none can point outside the folder,
// and two names that differ only in case (or only in Unicode normalisation) are
// one setup: a name that two files claim is refused rather than guessed at.
// Files that cannot be read as a setup are listed with their reason and never
// handed out as a setup.
//
// The folder holds regular files only. A symbolic link, FIFO, device, socket
// or folder named like a setup is listed as not a setup, never opened for
// reading and never written through: every file is reached relative to the
// folder's own descriptor with O_NOFOLLOW and O_NONBLOCK, so a link cannot
// lead a write outside the folder and a FIFO cannot stall a reader. The folder
// itself may be a link (the user put it there); it is followed.

#include "registers/setup.h"

#include <QString>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace lmx {

// Why a store operation failed, so that each face can say it its own way
// (lmx23x6ctl maps these to exit codes).
enum class StoreFailure {
    BadName,    // the name breaks the naming rules
    Exists,     // a setup of that name is there and replacing was not asked for
    NotFound,   // no setup of that name
    Unreadable, // the file or text is not a setup this program reads
    Io,         // the folder or file could not be read or written
};

struct StoreError {
    StoreFailure failure;
    std::string message;
};

template <class T> using StoreResult = std::expected<T, StoreError>;

// The file name suffix of a stored setup.
inline constexpr char kSetupSuffix[] = ".lmxsetup";
inline constexpr int kMaxSetupNameLength = 64;

// What a name is allowed to be, for messages.
[[nodiscard]] std::string setupNameRules();

// Nothing when the name is acceptable; otherwise why not, ending with the rules.
[[nodiscard]] std::optional<std::string> setupNameProblem(const QString& name);

// The key under which names are compared: case-folded, NFC.
[[nodiscard]] QString setupNameKey(const QString& name);

// $XDG_CONFIG_HOME/lmx23x6/setups, or ~/.config/lmx23x6/setups.
[[nodiscard]] QString defaultSetupsFolder();

struct StoredSetup {
    SetupRecord record;
    QString fileName; // without the folder
};

struct UnreadableSetup {
    QString fileName; // without the folder
    std::string reason;
};

struct SetupListing {
    std::vector<StoredSetup> setups;         // sorted by name, case-blind
    std::vector<UnreadableSetup> unreadable; // sorted by file name
};

class SetupStore {
public:
    explicit SetupStore(QString folder = defaultSetupsFolder());

    [[nodiscard]] const QString& folder() const { return folder_; }

    // Every *.lmxsetup file of the folder; an absent folder lists nothing.
    [[nodiscard]] SetupListing list() const;

    // The setup of that name, whatever case it was saved in.
    [[nodiscard]] StoreResult<StoredSetup> find(const QString& name) const;

    // Writes the setup under record.name. An existing setup of that name (in
    // any case) stays unless replace is set; with it, the old file goes.
    [[nodiscard]] StoreResult<StoredSetup> save(const SetupRecord& record, bool replace) const;

    [[nodiscard]] StoreResult<void> remove(const QString& name) const;

    // A change of case alone is allowed without replace.
    [[nodiscard]] StoreResult<StoredSetup> rename(const QString& from, const QString& to,
                                                  bool replace) const;

    // Reads a setup's text (a file's contents, stdin) and saves it, under
    // newName when given. The error of a bad text names the line and field.
    [[nodiscard]] StoreResult<StoredSetup>
    importText(std::string_view text, const std::optional<QString>& newName, bool replace) const;

    // The setup's text form, for a file or stdout.
    [[nodiscard]] StoreResult<std::string> exportText(const QString& name) const;

    // What a directory entry is, from lstat: only Regular can be a setup.
    enum class Kind { Regular, Link, Fifo, Device, Socket, Folder, Other };

private:
    struct Entry {
        QString fileName;
        QString name;
        std::string bytes; // the file name as the folder holds it
        Kind kind = Kind::Other;
    };
    [[nodiscard]] std::vector<Entry> entries() const;
    // Every entry whose name is the given one apart from case and normalisation.
    [[nodiscard]] std::vector<Entry> claimants(const QString& name) const;
    [[nodiscard]] StoreError clash(const QString& name, const std::vector<Entry>& claim) const;
    // Refuses a claimant that is no regular file; a write never goes through it.
    [[nodiscard]] std::optional<StoreError> notAFile(const Entry& entry) const;
    // The entry of a saved setup; an error for a bad name or none saved.
    [[nodiscard]] StoreResult<Entry> savedEntry(const QString& name) const;
    [[nodiscard]] StoreResult<SetupRecord> read(const Entry& entry) const;
    [[nodiscard]] StoreResult<void> write(const QString& fileName, const SetupRecord& record) const;
    // Removes the entry itself: a link goes, what it points at stays.
    [[nodiscard]] StoreResult<void> unlink(const Entry& entry) const;

    QString folder_;
};

} // namespace lmx

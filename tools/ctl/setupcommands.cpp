// SPDX-License-Identifier: MIT
#include "setupcommands.h"

#include "arguments.h"
#include "commands.h"
#include "console.h"
#include "registers/texts.h"
#include "setups/store.h"

#include <QFile>
#include <QJsonArray>
#include <algorithm>
#include <cstdio>
#include <iostream>

namespace lmx::ctl {

namespace {

// Works on the saved setups through SetupStore and fills an Invocation from one of them for other
// commands. Each command makes its own SetupStore, so nothing is carried from one to the next.
// Store errors get their exit status from statusOf() and their hint from advised(); failedWith()
// prints them, while withSetup() returns them as an Exit for its caller to report. runImport()
// words an unreadable source itself. Saving first puts the values through setResult(), as set
// does, whereas withSetup() checks no values and leaves that to the command it fills.
int statusOf(StoreFailure failure) {
    switch (failure) {
    case StoreFailure::BadName:
        return kExitUsage;
    case StoreFailure::Exists:
        return kExitCantCreate;
    case StoreFailure::NotFound:
        return kExitNoInput;
    case StoreFailure::Unreadable:
        return kExitDataErr;
    case StoreFailure::Io:
        return kExitIoErr;
    }
    // Reached only by a value that is none of the enumerators, which then counts as an I/O error.
    return kExitIoErr;
}

// What to do about a name that no setup has.
const char* const kListHint = "; lmx23x6ctl setup list shows the saved setups";

// The store's message, with what to do about it.
std::string advised(const StoreError& error, std::string_view hint = {}) {
    // An empty hint means the caller has nothing to add, not that none is wanted: NotFound still
    // gets kListHint, while Exists with an empty hint gives the store's message alone.
    if (hint.empty() && error.failure == StoreFailure::NotFound) {
        hint = kListHint;
    }
    return error.message + std::string(hint);
}

int failedWith(const StoreError& error, std::string_view hint = {}) {
    console().complain(advised(error, hint));
    return statusOf(error.failure);
}

QString fromUtf8(const std::string& text) {
    return QString::fromStdString(text);
}

QJsonObject jsonOf(const StoredSetup& stored) {
    const Setup& s = stored.record.setup;
    // A reference or output that the record lacks is written as 0, so these fields are numbers in
    // every object.
    return {{"name", fromUtf8(stored.record.name)},
            {"file", stored.fileName},
            {"fref_mhz", s.frefMHz.value_or(0)},
            {"fcomp_khz", s.fcompKHz},
            {"fout_mhz", s.foutMHz.value_or(0)},
            {"chip", fromUtf8(std::string(chipName(s.chip)))},
            {"charge_pump", s.chargePump},
            {"ld_pin", fromUtf8(std::string(ldPinName(s.ldPin)))},
            {"negative_pd", s.negativePhaseDetector}};
}

const char* const kReplaceHint = "; add --replace to replace it";

int runList(const Invocation& inv) {
    const SetupListing listing = SetupStore().list();
    if (inv.json) {
        QJsonArray setups;
        for (const StoredSetup& s : listing.setups) {
            setups.append(jsonOf(s));
        }
        QJsonArray unreadable;
        for (const UnreadableSetup& u : listing.unreadable) {
            unreadable.append(QJsonObject{{"file", u.fileName}, {"reason", fromUtf8(u.reason)}});
        }
        // Both arrays are present even when empty, so a script can read them without testing for
        // the keys.
        console().json(QJsonObject{{"setups", setups}, {"unreadable", unreadable}});
        return kExitOk;
    }
    for (const StoredSetup& stored : listing.setups) {
        const Setup& s = stored.record.setup;
        console().out(stored.record.name + "\t" + decimalText(s.frefMHz.value_or(0)) + "\t" +
                      decimalText(s.fcompKHz) + "\t" + decimalText(s.foutMHz.value_or(0)) + "\t" +
                      std::string(chipName(s.chip)));
    }
    // Files that are no setups are reported beside the list but do not change the exit status,
    // which stays 0 here as in the JSON form.
    for (const UnreadableSetup& u : listing.unreadable) {
        console().complain(escaped(u.fileName.toStdString()) + " is not a setup: " + u.reason);
    }
    return kExitOk;
}

int runShow(const Invocation& inv) {
    // The command's row asks for NAME, so words has an entry; were it missing, at() would throw
    // instead of reading past the end.
    const auto stored = SetupStore().find(fromUtf8(inv.words.at(0)));
    if (!stored) {
        return failedWith(stored.error());
    }
    if (inv.json) {
        console().json(jsonOf(*stored));
        return kExitOk;
    }
    std::fputs(setupText(stored->record).c_str(), stdout);
    return kExitOk;
}

int runSave(const Invocation& inv) {
    // Refused as set refuses the same values, so that no saved setup is one
    // that set would not send.
    const auto checked = setResult(inv);
    // With --force a broken rule does not end the command here: it comes back in
    // setting.check.broken and is told after the save.
    if (!checked) {
        console().complain(checked.error().message);
        return checked.error().status;
    }
    const SetupRecord record{.name = inv.words.at(0), .setup = inv.setup};
    const SetupStore store;
    const auto saved = store.save(record, inv.replace);
    // Exists is the one failure that --replace cures, so only it gets that hint; the empty one
    // leaves the choice to advised().
    if (!saved) {
        return failedWith(saved.error(),
                          saved.error().failure == StoreFailure::Exists ? kReplaceHint : "");
    }
    // Said once it is saved: a save refused after all did not go through.
    for (const BrokenRule& rule : checked->setting.check.broken) {
        console().complain("warning: saved anyway (--force); nothing was sent: " + rule.text);
    }
    console().complain("saved " + saved->record.name + " in " +
                       (store.folder() + QLatin1Char('/') + saved->fileName).toStdString());
    return kExitOk;
}

int runDelete(const Invocation& inv) {
    const auto removed = SetupStore().remove(fromUtf8(inv.words.at(0)));
    return removed ? kExitOk : failedWith(removed.error());
}

int runExport(const Invocation& inv) {
    // The text is fetched before the target is opened, so an unknown name cannot empty a file that
    // is already there.
    const auto text = SetupStore().exportText(fromUtf8(inv.words.at(0)));
    if (!text) {
        return failedWith(text.error());
    }
    const std::string& target = inv.words.at(1);
    if (target == "-") {
        std::fputs(text->c_str(), stdout);
        // stdout is buffered, so a write error such as a full disk may show only when it is
        // flushed.
        return std::fflush(stdout) == 0 ? kExitOk : kExitIoErr;
    }
    // The path is in the system's encoding, as the shell passed it, unlike setup names, which are
    // read as UTF-8.
    QFile file(QString::fromLocal8Bit(target.data(), qsizetype(target.size())));
    // The conditions run in order and stop at the first failure. The byte count catches a short
    // write, and flush() brings out errors that QFile's own buffer would hold back until the file
    // closes.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(text->data(), qint64(text->size())) != qint64(text->size()) || !file.flush()) {
        console().complain("cannot write " + escaped(target) + ": " +
                           file.errorString().toStdString());
        return kExitCantCreate;
    }
    return kExitOk;
}

// More than this is no setup file; reading stops there.
constexpr std::size_t kMaxImportBytes = 64 * 1024;

int runImport(const Invocation& inv) {
    const std::string& source = inv.words.at(0);
    std::string text;
    if (source == "-") {
        // No more than one byte past the bound: a stream of any length costs
        // that much memory at most.
        text.resize(kMaxImportBytes + 1);
        std::cin.read(text.data(), std::streamsize(text.size()));
        // Cut to what was really read: for 300 bytes of input the buffer is 65537 long, and
        // without this the text would end in 65237 zero bytes.
        text.resize(std::size_t(std::cin.gcount()));
    } else {
        QFile file(QString::fromLocal8Bit(source.data(), qsizetype(source.size())));
        if (!file.open(QIODevice::ReadOnly)) {
            console().complain("cannot read " + escaped(source) + ": " +
                               file.errorString().toStdString());
            return kExitNoInput;
        }
        text = file.read(qint64(kMaxImportBytes) + 1).toStdString();
    }
    // The extra byte read is what makes this test work: a source of exactly 65536 bytes passes,
    // while any longer one yields 65537 and is refused instead of being imported cut short.
    if (text.size() > kMaxImportBytes) {
        console().complain(escaped(source) + " is larger than 64 KiB, so not a setup file");
        return kExitDataErr;
    }
    const std::optional<QString> name =
        inv.newName ? std::optional(fromUtf8(*inv.newName)) : std::nullopt;
    const auto imported = SetupStore().importText(text, name, inv.replace);
    if (!imported) {
        // Handled apart from the other failures so that the message can name the source, which is
        // a file or stdin and not a setup in the store.
        if (imported.error().failure == StoreFailure::Unreadable) {
            console().complain((source == "-" ? std::string("stdin") : escaped(source)) +
                               " is not a setup: " + imported.error().message);
            return kExitDataErr;
        }
        return failedWith(imported.error(), imported.error().failure == StoreFailure::Exists
                                                ? "; add --replace to replace it, or --name "
                                                  "to save it under another name"
                                                : "");
    }
    console().complain("imported as " + imported->record.name);
    return kExitOk;
}

} // namespace

// Fills in from the saved setup what the command line did not give, so a given option wins. With
// 10 MHz, 200 kHz and 1000 MHz saved and only an output of 900 MHz given, the result is 10 MHz,
// 200 kHz and 900 MHz. Without a setup name the invocation comes back unchanged. It is taken by
// value, so the caller's own stays as it was.
OrExit<Invocation> withSetup(Invocation inv) {
    if (!inv.setupName) {
        return inv;
    }
    const auto stored = SetupStore().find(fromUtf8(*inv.setupName));
    if (!stored) {
        // Returned and not printed, because only the caller knows how to report it; runSet, for
        // one, passes it to failed() together with its JSON flag.
        return fail(statusOf(stored.error().failure), advised(stored.error()));
    }
    const Setup& saved = stored->record.setup;
    Setup& setup = inv.setup;
    // The test is whether the option was given, not whether the value differs from a default, so a
    // default typed out on purpose still overrides the saved value.
    if (!inv.gave(Option::Fref)) {
        setup.frefMHz = saved.frefMHz;
    }
    if (!inv.gave(Option::Fcomp)) {
        setup.fcompKHz = saved.fcompKHz;
        // The comparison frequency is held twice, alone in setup and as a list here. Both must
        // change together, or a command reading the list would work with a value other than the
        // saved one.
        inv.fcompsKHz = {saved.fcompKHz};
    }
    if (!inv.gave(Option::Fout)) {
        setup.foutMHz = saved.foutMHz;
    }
    if (!inv.gave(Option::Chip)) {
        setup.chip = saved.chip;
    }
    if (!inv.gave(Option::ChargePump)) {
        setup.chargePump = saved.chargePump;
    }
    if (!inv.gave(Option::LdPin)) {
        setup.ldPin = saved.ldPin;
    }
    if (!inv.gave(Option::NegativePd)) {
        setup.negativePhaseDetector = saved.negativePhaseDetector;
    }
    // Only the setup's own values have been replaced; how to run, such as force, dry run, JSON or
    // the wait, still comes from the command line.
    return inv;
}

namespace {

// The commands' rows (options.h), beside their runs.
std::vector<CommandRow> rows() {
    using enum Option;
    // No row here sets needsPort, as set's does: these commands work on the store alone and open
    // no port. Save requires all three frequencies, since it takes no saved setup to supply them.
    return {
        {.verb = Verb::SetupList,
         .name = "setup list",
         .allowed = {Json},
         .help = "the saved setups: name, reference MHz, comparison kHz, output MHz, chip, "
                 "tab-separated; files that are not setups on stderr with their reason",
         .run = runList},
        {.verb = Verb::SetupShow,
         .name = "setup show",
         .words = {{.name = "NAME"}},
         .allowed = {Json},
         .help = "the saved setup NAME in the text form of its file, as setup export writes it",
         .run = runShow},
        {.verb = Verb::SetupSave,
         .name = "setup save",
         .words = {{.name = "NAME"}},
         .allowed = {Fref, Fcomp, Fout, Chip, Force, ChargePump, LdPin, NegativePd, Replace},
         .required = {Fref, Fcomp, Fout},
         .help = "save a setup as NAME; refused (65) as set refuses, unless --force, and (73) "
                 "when NAME is saved already, unless --replace",
         .run = runSave},
        {.verb = Verb::SetupDelete,
         .name = "setup delete",
         .words = {{.name = "NAME"}},
         .help = "delete the saved setup NAME",
         .run = runDelete},
        {.verb = Verb::SetupExport,
         .name = "setup export",
         .words = {{.name = "NAME"}, {.name = "FILE|-"}},
         .help = "write the saved setup NAME to FILE, or to stdout for -",
         .run = runExport},
        {.verb = Verb::SetupImport,
         .name = "setup import",
         .words = {{.name = "FILE|-"}},
         .allowed = {Name, Replace},
         .help = "save the setup in FILE (stdin for -); a file that is no setup is refused (65) "
                 "naming the line and field",
         .run = runImport},
    };
}

// Built during static initialisation, whose order across source files is not fixed, so rows()
// should not depend on objects that another file constructs at start-up.
const RegisteredCommands registered(rows());

} // namespace

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#include "setups/store.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace lmx {
namespace {

class Store : public ::testing::Test {
protected:
    QTemporaryDir root;
    // A folder below the temporary one, so that a name that escaped it would
    // land in `root` where the tests can see it.
    SetupStore store{root.path() + QStringLiteral("/setups")};

    static SetupRecord named(std::string name, double foutMHz = 1000.1) {
        return {.name = std::move(name),
                .setup = {.frefMHz = 10.0, .fcompKHz = 250, .foutMHz = foutMHz}};
    }

    void drop(const QString& fileName, const QByteArray& bytes) const {
        QDir().mkpath(store.folder());
        QFile f(store.folder() + QLatin1Char('/') + fileName);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    [[nodiscard]] QStringList filesAnywhere() const {
        QStringList out;
        QDir dir(root.path());
        for (const QString& f :
             dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::AllDirs)) {
            out << f;
        }
        QDir sub(store.folder());
        for (const QString& f : sub.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot)) {
            out << QStringLiteral("setups/") + f;
        }
        return out;
    }
};

TEST_F(Store, NamesAreCheckedBeforeTheyReachAPath) {
    struct Row {
        const char* why;
        QString name;
        bool allowed;
    };
    const Row rows[] = {
        {.why = "plain words", .name = QStringLiteral("Band edge low"), .allowed = true},
        {.why = "digits dots dashes underscores",
         .name = QStringLiteral("ch_7-2.5"),
         .allowed = true},
        {.why = "letters of other scripts",
         .name = QStringLiteral("Ölfilter Канал 7 频道 चैनल"),
         .allowed = true},
        {.why = "dots inside", .name = QStringLiteral("a..b"), .allowed = true},
        {.why = "64 characters", .name = QString(64, QLatin1Char('x')), .allowed = true},
        {.why = "empty", .name = QString(), .allowed = false},
        {.why = "65 characters", .name = QString(65, QLatin1Char('x')), .allowed = false},
        {.why = "climbs out", .name = QStringLiteral("../x"), .allowed = false},
        {.why = "absolute path", .name = QStringLiteral("/etc/passwd"), .allowed = false},
        {.why = "a folder", .name = QStringLiteral("a/b"), .allowed = false},
        {.why = "a backslash", .name = QStringLiteral("a\\b"), .allowed = false},
        {.why = "the parent", .name = QStringLiteral(".."), .allowed = false},
        {.why = "hidden file", .name = QStringLiteral(".x"), .allowed = false},
        {.why = "control characters", .name = QStringLiteral("\x01\x02\x1b[2J"), .allowed = false},
        {.why = "a NUL", .name = QString(QChar(0)) + QStringLiteral("x"), .allowed = false},
        {.why = "a line break", .name = QStringLiteral("a\nb"), .allowed = false},
        {.why = "a tab", .name = QStringLiteral("a\tb"), .allowed = false},
        {.why = "only spaces", .name = QStringLiteral("   "), .allowed = false},
        {.why = "a glob", .name = QStringLiteral("*"), .allowed = false},
        {.why = "a right-to-left override",
         .name = QStringLiteral("a") + QChar(0x202E) + QStringLiteral("b"),
         .allowed = false},
        {.why = "the replacement for broken UTF-8",
         .name = QString::fromUtf8("a\xff"),
         .allowed = false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const auto problem = setupNameProblem(row.name);
        EXPECT_EQ(!problem.has_value(), row.allowed) << problem.value_or("");
        const auto saved =
            store.save({.name = row.name.toStdString(), .setup = named("x").setup}, false);
        EXPECT_EQ(saved.has_value(), row.allowed);
        if (!row.allowed) {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().failure, StoreFailure::BadName);
            // The message says what is allowed, and no control byte reaches it.
            EXPECT_NE(saved.error().message.find("letters"), std::string::npos)
                << saved.error().message;
            for (const char c : saved.error().message) {
                EXPECT_GE(static_cast<unsigned char>(c), 0x20) << saved.error().message;
            }
            EXPECT_FALSE(store.find(row.name).has_value());
            EXPECT_FALSE(store.remove(row.name).has_value());
        }
    }
    // Nothing was written outside the folder, and only the allowed names in it.
    const QStringList files = filesAnywhere();
    EXPECT_EQ(files.filter(QStringLiteral("setups/")).size(), files.size() - 1)
        << files.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(store.list().setups.size(), 5u);
    EXPECT_FALSE(QFile::exists(root.path() + QStringLiteral("/x.lmxsetup")));
}

TEST_F(Store, ASavedSetupReadsBackUnderAnyCaseAndIsNotOverwrittenUnasked) {
    ASSERT_TRUE(store.save(named("Filter Edge", 1000.1), false).has_value());
    const auto found = store.find(QStringLiteral("fILTER eDGE"));
    ASSERT_TRUE(found.has_value()) << found.error().message;
    EXPECT_EQ(found->record, named("Filter Edge", 1000.1));
    EXPECT_EQ(found->fileName, QStringLiteral("Filter Edge.lmxsetup"));

    const auto again = store.save(named("FILTER EDGE", 900), false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().failure, StoreFailure::Exists);
    EXPECT_EQ(store.find(QStringLiteral("filter edge"))->record.setup.foutMHz, 1000.1);

    // Replacing under another case leaves one file, in the new case.
    ASSERT_TRUE(store.save(named("FILTER EDGE", 900), true).has_value());
    const auto listing = store.list();
    ASSERT_EQ(listing.setups.size(), 1u);
    EXPECT_EQ(listing.setups[0].record, named("FILTER EDGE", 900));
    EXPECT_TRUE(listing.unreadable.empty());
}

TEST_F(Store, TheSameNameInAnotherNormalisationIsTheSameSetup) {
    // "é" as one code point and as e + combining acute.
    ASSERT_TRUE(store.save(named("Caf\u00e9"), false).has_value());
    const auto again = store.save(named("Cafe\u0301"), false);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().failure, StoreFailure::Exists);
    EXPECT_TRUE(store.find(QStringLiteral("CAFE\u0301")).has_value());
}

TEST_F(Store, RenameDeleteImportAndExport) {
    ASSERT_TRUE(store.save(named("a"), false).has_value());
    ASSERT_TRUE(store.save(named("b", 900), false).has_value());

    const auto taken = store.rename(QStringLiteral("a"), QStringLiteral("B"), false);
    ASSERT_FALSE(taken.has_value());
    EXPECT_EQ(taken.error().failure, StoreFailure::Exists);

    // A change of case alone needs no replace.
    ASSERT_TRUE(store.rename(QStringLiteral("a"), QStringLiteral("A"), false).has_value());
    ASSERT_TRUE(store.rename(QStringLiteral("A"), QStringLiteral("c"), false).has_value());
    EXPECT_FALSE(store.find(QStringLiteral("a")).has_value());
    EXPECT_EQ(store.find(QStringLiteral("c"))->record, named("c"));

    const auto text = store.exportText(QStringLiteral("C"));
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(parseSetupText(*text)->setup, named("c").setup);

    const auto clash = store.importText(*text, std::nullopt, false);
    ASSERT_FALSE(clash.has_value());
    EXPECT_EQ(clash.error().failure, StoreFailure::Exists);
    const auto copy = store.importText(*text, QStringLiteral("copy of c"), false);
    ASSERT_TRUE(copy.has_value()) << copy.error().message;
    EXPECT_EQ(store.find(QStringLiteral("Copy of C"))->record.setup, named("c").setup);

    ASSERT_TRUE(store.remove(QStringLiteral("COPY OF C")).has_value());
    const auto gone = store.remove(QStringLiteral("copy of c"));
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().failure, StoreFailure::NotFound);
    EXPECT_EQ(store.list().setups.size(), 2u);
}

TEST_F(Store, BadFilesAreListedWithTheirReasonAndNeverHandedOut) {
    const std::string good = setupText(named("good"));
    const auto with = [&good](const std::string& from, const std::string& to) {
        std::string t = good;
        t.replace(t.find(from), from.size(), to);
        return QByteArray::fromStdString(t);
    };
    struct Row {
        const char* why;
        QString file;
        QByteArray bytes;
        std::string reason; // a part of the reason given
    };
    const Row rows[] = {
        {.why = "not a setup at all",
         .file = QStringLiteral("junk.lmxsetup"),
         .bytes = "\x7f"
                  "ELF\x02\x01\x01",
         .reason = "line 1"},
        {.why = "an unknown format number",
         .file = QStringLiteral("future.lmxsetup"),
         .bytes = with("format = 1", "format = 2"),
         .reason = "format"},
        {.why = "a reference out of range",
         .file = QStringLiteral("negative.lmxsetup"),
         .bytes = with("reference-mhz = 10", "reference-mhz = -10"),
         .reason = "reference-mhz"},
        {.why = "an unknown chip",
         .file = QStringLiteral("chip.lmxsetup"),
         .bytes = with("chip = any", "chip = lmx9999"),
         .reason = "chip"},
        {.why = "a missing field",
         .file = QStringLiteral("short.lmxsetup"),
         .bytes = with("ld-pin = none\n", ""),
         .reason = "ld-pin"},
        {.why = "empty",
         .file = QStringLiteral("empty.lmxsetup"),
         .bytes = "",
         .reason = "missing"},
        {.why = "too large",
         .file = QStringLiteral("huge.lmxsetup"),
         .bytes = QByteArray(70000, '#'),
         .reason = "KiB"},
        {.why = "a file name that is no setup name",
         .file = QStringLiteral("a\x01.lmxsetup"),
         .bytes = QByteArray::fromStdString(good),
         .reason = "name"},
        {.why = "the same name as another apart from case",
         .file = QStringLiteral("good.lmxsetup"),
         .bytes = QByteArray::fromStdString(good),
         .reason = "case"},
    };
    // "Good" and "good" claim one name, so neither is the setup.
    drop(QStringLiteral("Good.lmxsetup"), QByteArray::fromStdString(good));
    drop(QStringLiteral("fine.lmxsetup"), QByteArray::fromStdString(good));
    drop(QStringLiteral("notes.txt"), "not listed");
    for (const Row& row : rows) {
        drop(row.file, row.bytes);
    }
    const SetupListing listing = store.list();
    ASSERT_EQ(listing.setups.size(), 1u);
    EXPECT_EQ(listing.setups[0].record.name, "fine");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const auto it =
            std::find_if(listing.unreadable.begin(), listing.unreadable.end(),
                         [&row](const UnreadableSetup& u) { return u.fileName == row.file; });
        ASSERT_NE(it, listing.unreadable.end());
        EXPECT_NE(it->reason.find(row.reason), std::string::npos) << it->reason;
        const QString name = row.file.chopped(9);
        if (setupNameKey(name) != setupNameKey(QStringLiteral("good"))) {
            const auto found = store.find(name);
            ASSERT_FALSE(found.has_value());
            EXPECT_NE(found.error().failure, StoreFailure::NotFound);
        }
        // Importing it is refused and names the same field; nothing is saved.
        const auto imported =
            store.importText(row.bytes.toStdString(), QStringLiteral("imported"), false);
        if (row.reason != "name" && row.reason != "case") {
            ASSERT_FALSE(imported.has_value());
            EXPECT_EQ(imported.error().failure, StoreFailure::Unreadable);
        }
    }
    // The rows and the "Good" that "good" clashes with.
    EXPECT_EQ(listing.unreadable.size(), std::size(rows) + 1);
}

TEST_F(Store, ASetupThatCannotReadBackIsNotSaved) {
    SetupRecord noOutput = named("half");
    noOutput.setup.foutMHz.reset();
    const auto saved = store.save(noOutput, false);
    ASSERT_FALSE(saved.has_value());
    EXPECT_EQ(saved.error().failure, StoreFailure::Unreadable);
    EXPECT_NE(saved.error().message.find("output-mhz"), std::string::npos) << saved.error().message;
    EXPECT_TRUE(store.list().setups.empty());
}

// Watches FIFOs for a reader: a non-blocking open for writing succeeds only
// while someone has the FIFO open for reading. Each such open is counted and
// closed at once, which also lets a reader stuck in open() go, so that a store
// that opens a FIFO fails the test instead of hanging it.
class FifoWatch {
public:
    explicit FifoWatch(std::vector<QByteArray> paths)
        : m_paths(std::move(paths))
        , m_thread([this] { watch(); }) {}
    ~FifoWatch() {
        m_stop = true;
        m_thread.join();
    }
    FifoWatch(const FifoWatch&) = delete;
    FifoWatch& operator=(const FifoWatch&) = delete;
    [[nodiscard]] int readers() const { return m_readers; }

private:
    void watch() {
        while (!m_stop) {
            for (const QByteArray& path : m_paths) {
                const int fd = ::open(path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++m_readers;
                    ::close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    std::vector<QByteArray> m_paths;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readers{0};
    std::thread m_thread;
};

mode_t lmode(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}

QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

TEST_F(Store, LinksFifosAndFoldersAreNotSetupsAndAreNeverOpenedOrWrittenThrough) {
    const QString outside = root.path() + QStringLiteral("/outside");
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QDir().mkpath(store.folder()));
    const QString in = store.folder() + QLatin1Char('/');
    // A good setup and a secret outside the folder, each reachable by a link.
    const QByteArray shared = QByteArray::fromStdString(setupText(named("shared")));
    const QByteArray secret = "SECRET first line\nsecond\n";
    {
        QFile f(outside + QStringLiteral("/shared.lmxsetup"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(shared);
        QFile g(outside + QStringLiteral("/secret.txt"));
        ASSERT_TRUE(g.open(QIODevice::WriteOnly));
        g.write(secret);
    }
    const QByteArray pipe = QFile::encodeName(outside + QStringLiteral("/pipe"));
    const QByteArray fifo = QFile::encodeName(in + QStringLiteral("fifo.lmxsetup"));
    ASSERT_EQ(::mkfifo(pipe.constData(), 0600), 0);
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);
    ASSERT_TRUE(QDir().mkpath(in + QStringLiteral("folder.lmxsetup")));
    ASSERT_TRUE(store.save(named("real"), false).has_value());

    struct Row {
        const char* why;
        QString name;
        QString target; // for a link
        std::string kind;
    };
    const Row rows[] = {
        {"a link to a good setup outside", QStringLiteral("linked"),
         outside + QStringLiteral("/shared.lmxsetup"), "symbolic link"},
        {"a link to a secret", QStringLiteral("secret"), outside + QStringLiteral("/secret.txt"),
         "symbolic link"},
        {"a dangling link", QStringLiteral("dangling"),
         outside + QStringLiteral("/created.lmxsetup"), "symbolic link"},
        {"a link to a FIFO", QStringLiteral("topipe"), QFile::decodeName(pipe), "symbolic link"},
        {"a link to a device", QStringLiteral("null"), QStringLiteral("/dev/null"),
         "symbolic link"},
        {"a relative link inside the folder", QStringLiteral("alias"),
         QStringLiteral("real.lmxsetup"), "symbolic link"},
        {"a FIFO", QStringLiteral("fifo"), QString(), "FIFO"},
        {"a folder", QStringLiteral("folder"), QString(), "folder"},
    };
    for (const Row& row : rows) {
        if (!row.target.isEmpty()) {
            ASSERT_TRUE(QFile::link(row.target, in + row.name + QStringLiteral(".lmxsetup")));
        }
    }
    const FifoWatch watch({pipe, fifo});

    const SetupListing listing = store.list();
    ASSERT_EQ(listing.setups.size(), 1u);
    EXPECT_EQ(listing.setups[0].record.name, "real");
    EXPECT_EQ(listing.unreadable.size(), std::size(rows));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.why);
        const QString file = row.name + QStringLiteral(".lmxsetup");
        const auto it =
            std::find_if(listing.unreadable.begin(), listing.unreadable.end(),
                         [&file](const UnreadableSetup& u) { return u.fileName == file; });
        ASSERT_NE(it, listing.unreadable.end());
        EXPECT_NE(it->reason.find(row.kind), std::string::npos) << it->reason;

        const auto found = store.find(row.name);
        ASSERT_FALSE(found.has_value());
        EXPECT_EQ(found.error().failure, StoreFailure::Unreadable);
        EXPECT_NE(found.error().message.find(row.kind), std::string::npos) << found.error().message;
        EXPECT_EQ(found.error().message.find("SECRET"), std::string::npos) << found.error().message;
        EXPECT_FALSE(store.exportText(row.name).has_value());

        // Refused whether replacing or not, naming the file; nothing is
        // written through it.
        for (const bool replace : {false, true}) {
            const auto saved = store.save(named(row.name.toStdString(), 900), replace);
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error().failure, StoreFailure::Unreadable);
            EXPECT_NE(saved.error().message.find(file.toStdString()), std::string::npos)
                << saved.error().message;
            EXPECT_NE(saved.error().message.find(row.kind), std::string::npos)
                << saved.error().message;
        }
        EXPECT_FALSE(store.importText(setupText(named("any")), row.name, true).has_value());
        EXPECT_FALSE(store.rename(QStringLiteral("real"), row.name, true).has_value());
        EXPECT_EQ(S_ISLNK(lmode(in + file)), !row.target.isEmpty());
    }
    EXPECT_EQ(contents(outside + QStringLiteral("/shared.lmxsetup")), shared);
    EXPECT_EQ(contents(outside + QStringLiteral("/secret.txt")), secret);
    EXPECT_FALSE(QFile::exists(outside + QStringLiteral("/created.lmxsetup")));
    EXPECT_TRUE(S_ISFIFO(lmode(QFile::decodeName(pipe))));
    EXPECT_TRUE(S_ISFIFO(lmode(QFile::decodeName(fifo))));
    EXPECT_EQ(store.find(QStringLiteral("real"))->record, named("real"));
    EXPECT_EQ(watch.readers(), 0) << "a FIFO was opened for reading";

    // Deleting a link takes the link, never what it points at.
    ASSERT_TRUE(store.remove(QStringLiteral("LINKED")).has_value());
    EXPECT_EQ(lmode(in + QStringLiteral("linked.lmxsetup")), 0u);
    EXPECT_EQ(contents(outside + QStringLiteral("/shared.lmxsetup")), shared);
    // With the link gone, the name is free again and saves a file of its own.
    ASSERT_TRUE(store.save(named("linked", 900), false).has_value());
    EXPECT_TRUE(S_ISREG(lmode(in + QStringLiteral("linked.lmxsetup"))));
    EXPECT_EQ(contents(outside + QStringLiteral("/shared.lmxsetup")), shared);
}

TEST_F(Store, AFolderThatIsItselfALinkIsFollowed) {
    const QString real = root.path() + QStringLiteral("/kept-in-git");
    ASSERT_TRUE(QDir().mkpath(real));
    ASSERT_TRUE(QFile::link(real, root.path() + QStringLiteral("/setups")));
    ASSERT_TRUE(store.save(named("Bench"), false).has_value());
    EXPECT_TRUE(QFile::exists(real + QStringLiteral("/Bench.lmxsetup")));
    EXPECT_EQ(store.find(QStringLiteral("bench"))->record, named("Bench"));
    ASSERT_EQ(store.list().setups.size(), 1u);
    ASSERT_TRUE(store.save(named("Bench", 900), true).has_value());
    EXPECT_EQ(store.find(QStringLiteral("bench"))->record.setup.foutMHz, 900);
}

TEST_F(Store, ANameThatTwoFilesClaimIsRefusedNamingBoth) {
    drop(QStringLiteral("band edge.lmxsetup"),
         QByteArray::fromStdString(setupText(named("band edge", 1000.1))));
    drop(QStringLiteral("BAND EDGE.lmxsetup"),
         QByteArray::fromStdString(setupText(named("BAND EDGE", 1234))));
    ASSERT_TRUE(store.save(named("other"), false).has_value());

    const SetupListing listing = store.list();
    ASSERT_EQ(listing.setups.size(), 1u);
    ASSERT_EQ(listing.unreadable.size(), 2u);
    EXPECT_NE(listing.unreadable[0].reason.find("band edge.lmxsetup"), std::string::npos)
        << listing.unreadable[0].reason;
    EXPECT_NE(listing.unreadable[1].reason.find("BAND EDGE.lmxsetup"), std::string::npos)
        << listing.unreadable[1].reason;

    const auto namesBoth = [](const StoreError& e) {
        return e.failure == StoreFailure::Unreadable &&
               e.message.find("\"band edge.lmxsetup\"") != std::string::npos &&
               e.message.find("\"BAND EDGE.lmxsetup\"") != std::string::npos;
    };
    for (const QString& typed :
         {QStringLiteral("band edge"), QStringLiteral("BAND EDGE"), QStringLiteral("Band Edge")}) {
        SCOPED_TRACE(typed.toStdString());
        const auto found = store.find(typed);
        ASSERT_FALSE(found.has_value());
        EXPECT_TRUE(namesBoth(found.error())) << found.error().message;
        EXPECT_FALSE(store.exportText(typed).has_value());
        const auto saved = store.save(named(typed.toStdString(), 900), true);
        ASSERT_FALSE(saved.has_value());
        EXPECT_TRUE(namesBoth(saved.error())) << saved.error().message;
        const auto renamed = store.rename(QStringLiteral("other"), typed, true);
        ASSERT_FALSE(renamed.has_value());
        EXPECT_TRUE(namesBoth(renamed.error())) << renamed.error().message;
    }
    // Deleting needs the exact name of one of them: that ends the clash.
    const auto vague = store.remove(QStringLiteral("Band Edge"));
    ASSERT_FALSE(vague.has_value());
    EXPECT_TRUE(namesBoth(vague.error())) << vague.error().message;
    ASSERT_TRUE(store.remove(QStringLiteral("BAND EDGE")).has_value());
    EXPECT_EQ(store.find(QStringLiteral("BAND EDGE"))->record.setup.foutMHz, 1000.1);
    EXPECT_EQ(store.list().setups.size(), 2u);
}

TEST(SetupsFolder, FollowsXdgConfigHomeAndIgnoresARelativeOne) {
    const QByteArray before = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", "/somewhere/config");
    EXPECT_EQ(defaultSetupsFolder(), QStringLiteral("/somewhere/config/lmx23x6/setups"));
    qputenv("XDG_CONFIG_HOME", "relative/config");
    EXPECT_EQ(defaultSetupsFolder(), QDir::homePath() + QStringLiteral("/.config/lmx23x6/setups"));
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultSetupsFolder(), QDir::homePath() + QStringLiteral("/.config/lmx23x6/setups"));
    if (!before.isNull()) {
        qputenv("XDG_CONFIG_HOME", before);
    }
}

} // namespace
} // namespace lmx

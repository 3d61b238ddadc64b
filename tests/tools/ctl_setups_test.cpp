// SPDX-License-Identifier: MIT
// lmx23x6ctl's saved setups, run as a script runs the tool: each test on a
// setups folder of its own (XDG_CONFIG_HOME), the module a pseudo-terminal
// whose bytes are compared with what the same values typed as options send.

#include "setups/store.h"
#include "support/child.h"
#include "support/ctlhome.h"
#include "support/pty.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

using support::FakeModule;

using support::Finished;

class CtlSetups : public support::CtlHome {
protected:
    CtlSetups()
        : CtlHome(QStringLiteral(CTL_PATH)) {}

    [[nodiscard]] QString folder() const {
        return home.filePath(QStringLiteral("config/lmx23x6/setups"));
    }
    [[nodiscard]] lmx::SetupStore store() const { return lmx::SetupStore(folder()); }
};

const QStringList kTypical{"--fref", "10", "--fcomp", "250", "--fout", "1000.1"};

TEST_F(CtlSetups, ANameThatCannotBeASetupIsRefusedWithWhatIsAllowed) {
    const struct {
        const char* why;
        QString name;
    } rows[] = {
        {"climbs out", "../x"},
        {"absolute", "/etc/passwd"},
        {"a folder", "a/b"},
        {"empty", ""},
        {"control characters", QString::fromLatin1("\x01\x1b[2J")},
        {"hidden", ".x"},
        {"65 characters", QString(65, QLatin1Char('n'))},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const Finished saved = run(QStringList{"setup", "save", row.name} + kTypical);
        EXPECT_EQ(saved.status, 64) << saved.err.toStdString();
        EXPECT_TRUE(saved.err.contains("letters")) << saved.err.toStdString();
        EXPECT_FALSE(saved.err.contains('\x1b')) << "a control byte reaches the terminal";
        EXPECT_EQ(run({"setup", "show", row.name}).status, 64);
    }
    // Nothing anywhere under the home, not even the folder's parent.
    EXPECT_TRUE(store().list().setups.empty());
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("config/lmx23x6/x.lmxsetup"))));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("x.lmxsetup"))));
}

TEST_F(CtlSetups, SaveListShowExportImportAndDelete) {
    ASSERT_EQ(run(QStringList{"setup", "save", "Band edge"} + kTypical).status, 0);
    Finished list = run({"setup", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "Band edge\t10\t250\t1000.1\tany\n");

    // Not replaced unasked, under any case.
    const Finished again =
        run({"setup", "save", "BAND EDGE", "--fref", "10", "--fcomp", "250", "--fout", "900"});
    EXPECT_EQ(again.status, 73);
    EXPECT_TRUE(again.err.contains("--replace")) << again.err.toStdString();
    EXPECT_EQ(store().find(QStringLiteral("band edge"))->record.setup.foutMHz, 1000.1);
    EXPECT_EQ(run({"setup", "save", "band edge", "--replace", "--fref", "10", "--fcomp", "250",
                   "--fout", "900"})
                  .status,
              0);
    EXPECT_EQ(store().find(QStringLiteral("band edge"))->record.setup.foutMHz, 900);

    const Finished shown = run({"setup", "show", "BAND EDGE"});
    EXPECT_EQ(shown.status, 0);
    const auto read = lmx::parseSetupText(shown.out.toStdString());
    ASSERT_TRUE(read.has_value()) << shown.out.toStdString();
    EXPECT_EQ(read->name, "band edge");

    const Finished exported = run({"setup", "export", "band edge", "-"});
    EXPECT_EQ(exported.out, shown.out);
    const Finished clash = run({"setup", "import", "-"}, exported.out);
    EXPECT_EQ(clash.status, 73);
    EXPECT_EQ(run({"setup", "import", "-", "--name", "copy"}, exported.out).status, 0);
    list = run({"setup", "list"});
    EXPECT_EQ(list.out, "band edge\t10\t250\t900\tany\ncopy\t10\t250\t900\tany\n");

    EXPECT_EQ(run({"setup", "delete", "COPY"}).status, 0);
    EXPECT_EQ(run({"setup", "show", "copy"}).status, 66);
    EXPECT_EQ(run({"setup", "delete", "copy"}).status, 66);
}

TEST_F(CtlSetups, ABadFileIsRefusedWith65NamingTheFieldAndListedOnStderr) {
    const std::string good =
        lmx::setupText({.name = "x", .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000}});
    const struct {
        const char* why;
        std::string from, to, field;
    } rows[] = {
        {"unknown format number", "format = 1", "format = 7", "format"},
        {"reference out of range", "reference-mhz = 10", "reference-mhz = 0", "reference-mhz"},
        {"not a number", "output-mhz = 1000", "output-mhz = 1 GHz", "output-mhz"},
        {"unknown pin", "ld-pin = none", "ld-pin = lock", "ld-pin"},
    };
    QDir().mkpath(folder());
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        std::string text = good;
        text.replace(text.find(row.from), row.from.size(), row.to);
        const Finished imported = run({"setup", "import", "-"}, QByteArray::fromStdString(text));
        EXPECT_EQ(imported.status, 65);
        EXPECT_TRUE(imported.err.contains(QByteArray::fromStdString(row.field)))
            << imported.err.toStdString();

        QFile dropped(folder() + QStringLiteral("/dropped.lmxsetup"));
        ASSERT_TRUE(dropped.open(QIODevice::WriteOnly));
        dropped.write(QByteArray::fromStdString(text));
        dropped.close();
        const Finished list = run({"setup", "list"});
        EXPECT_EQ(list.status, 0);
        EXPECT_TRUE(list.out.isEmpty()) << list.out.toStdString();
        EXPECT_TRUE(list.err.contains("dropped.lmxsetup")) << list.err.toStdString();
        EXPECT_TRUE(list.err.contains(QByteArray::fromStdString(row.field)));
        // Never used by set either.
        const Finished set = run({"--dry-run", "set", "--setup", "dropped"});
        EXPECT_EQ(set.status, 65) << set.err.toStdString();
        EXPECT_TRUE(set.out.isEmpty());
    }
}

// A FIFO reached by a link would hang any reader: every command ends at once
// (run() fails the test on a hang and kills the child), says what the file is
// and never quotes what a link leads to.
TEST_F(CtlSetups, LinksAndFifosInTheFolderAreRefusedAtOnceAndNeverWrittenThrough) {
    ASSERT_TRUE(QDir().mkpath(folder()));
    const QString pipe = home.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const QString secret = home.filePath(QStringLiteral("secret.txt"));
    {
        QFile f(secret);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("SECRET first line\n");
    }
    ASSERT_TRUE(QFile::link(pipe, folder() + QStringLiteral("/stall.lmxsetup")));
    ASSERT_TRUE(QFile::link(secret, folder() + QStringLiteral("/leak.lmxsetup")));
    ASSERT_TRUE(QFile::link(home.filePath(QStringLiteral("made.lmxsetup")),
                            folder() + QStringLiteral("/dangling.lmxsetup")));
    ASSERT_EQ(run(QStringList{"setup", "save", "kept"} + kTypical).status, 0);

    const Finished list = run({"setup", "list"});
    EXPECT_EQ(list.status, 0);
    EXPECT_EQ(list.out, "kept\t10\t250\t1000.1\tany\n");
    for (const char* file : {"stall.lmxsetup", "leak.lmxsetup", "dangling.lmxsetup"}) {
        EXPECT_TRUE(list.err.contains(QByteArray(file) + " is not a setup: a symbolic link"))
            << list.err.toStdString();
    }
    for (const QString& name :
         {QStringLiteral("stall"), QStringLiteral("leak"), QStringLiteral("dangling")}) {
        SCOPED_TRACE(name.toStdString());
        for (const QStringList& args :
             {QStringList{"setup", "show", name}, QStringList{"setup", "export", name, "-"},
              QStringList{"--dry-run", "set", "--setup", name},
              QStringList{"setup", "save", name, "--replace"} + kTypical,
              QStringList{"setup", "import", "-", "--name", name, "--replace"}}) {
            const Finished done = run(args, run({"setup", "export", "kept", "-"}).out);
            EXPECT_EQ(done.status, 65)
                << args.join(' ').toStdString() << ": " << done.err.toStdString();
            EXPECT_TRUE(done.err.contains("symbolic link")) << done.err.toStdString();
            EXPECT_FALSE(done.err.contains("SECRET")) << done.err.toStdString();
            EXPECT_TRUE(done.out.isEmpty());
        }
    }
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(pipe).constData(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_FALSE(QFile::exists(home.filePath(QStringLiteral("made.lmxsetup"))));
    QFile kept(secret);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), "SECRET first line\n");
}

TEST_F(CtlSetups, ANameThatTwoFilesClaimIsRefusedWith65NamingBoth) {
    ASSERT_EQ(run(QStringList{"setup", "save", "band edge"} + kTypical).status, 0);
    QFile::copy(folder() + QStringLiteral("/band edge.lmxsetup"),
                folder() + QStringLiteral("/BAND EDGE.lmxsetup"));
    for (const QStringList& args :
         {QStringList{"--dry-run", "set", "--setup", "band edge"},
          QStringList{"--dry-run", "set", "--setup", "BAND EDGE"},
          QStringList{"setup", "show", "Band Edge"},
          QStringList{"setup", "export", "band edge", "-"},
          QStringList{"setup", "save", "band edge", "--replace"} + kTypical}) {
        const Finished done = run(args);
        EXPECT_EQ(done.status, 65) << args.join(' ').toStdString();
        EXPECT_TRUE(done.err.contains("\"band edge.lmxsetup\"") &&
                    done.err.contains("\"BAND EDGE.lmxsetup\""))
            << done.err.toStdString();
        EXPECT_TRUE(done.out.isEmpty()) << done.out.toStdString();
    }
    const Finished list = run({"setup", "list"});
    EXPECT_TRUE(list.out.isEmpty()) << list.out.toStdString();
    EXPECT_EQ(list.err.count("is not a setup"), 2) << list.err.toStdString();
    // Deleting one by its exact name ends the clash.
    EXPECT_EQ(run({"setup", "delete", "BAND EDGE"}).status, 0);
    EXPECT_EQ(run({"--dry-run", "set", "--setup", "BAND EDGE"}).status, 0);
}

// An endless stream: the import stops one byte past its bound.
TEST_F(CtlSetups, ImportFromAnEndlessStdinStopsAtItsBound) {
    // One that reads on without end is killed at the bound, and fails.
    const Finished imported =
        support::run(QStringLiteral(CTL_PATH), {"setup", "import", "-"}, env,
                     support::kChildGiveUpMs, support::Channels{.input = "/dev/zero"});
    EXPECT_EQ(imported.status, 65);
    EXPECT_TRUE(imported.err.contains("larger than 64 KiB"));
}

// A setup file whose number has more digits than a double holds is refused
// as no number, not read as 0 or as endless.
TEST_F(CtlSetups, AFileWithDigitsPastADoubleIsRefusedForThat) {
    const std::string good =
        lmx::setupText({.name = "x", .setup = {.frefMHz = 10, .fcompKHz = 250, .foutMHz = 1000}});
    for (const std::string& digits : {std::string(400, '9'), "0." + std::string(400, '0') + "1"}) {
        std::string text = good;
        text.replace(text.find("output-mhz = 1000"), 17, "output-mhz = " + digits);
        const Finished imported = run({"setup", "import", "-"}, QByteArray::fromStdString(text));
        EXPECT_EQ(imported.status, 65);
        EXPECT_TRUE(imported.err.contains("output-mhz") && imported.err.contains("double"))
            << imported.err.toStdString();
    }
}

TEST_F(CtlSetups, SaveRefusesWhatSetRefusesUnlessForced) {
    const QStringList refused{"--chip",  "lmx2316", "--fref", "10",
                              "--fcomp", "2000",    "--fout", "1000"};
    const Finished set = run(QStringList{"--dry-run", "set"} + refused);
    ASSERT_EQ(set.status, 65);
    const Finished save = run(QStringList{"setup", "save", "trap"} + refused);
    EXPECT_EQ(save.status, 65);
    EXPECT_EQ(save.err, set.err);
    EXPECT_FALSE(store().find(QStringLiteral("trap")).has_value());
    // What --force did is said as it is: saved, nothing sent.
    const Finished forced = run(QStringList{"setup", "save", "trap", "--force"} + refused);
    EXPECT_EQ(forced.status, 0);
    EXPECT_TRUE(forced.err.contains("lmx23x6ctl: warning: saved anyway (--force); nothing was "
                                    "sent: N = 500 gives B = 15 < A = 20"))
        << forced.err.toStdString();
    EXPECT_FALSE(forced.err.contains("sent anyway")) << forced.err.toStdString();
    EXPECT_EQ(store().find(QStringLiteral("trap"))->record.setup.chip, lmx::Chip::Lmx2316);
    // Not saved after all: no "saved anyway".
    const Finished taken = run(QStringList{"setup", "save", "trap", "--force"} + refused);
    EXPECT_EQ(taken.status, 73);
    EXPECT_FALSE(taken.err.contains("anyway")) << taken.err.toStdString();
}

// A status other than 0 says what to do.
TEST_F(CtlSetups, ANameNoSetupHasSaysHowToSeeTheSetups) {
    for (const QStringList& args :
         {QStringList{"setup", "show", "nope"}, QStringList{"setup", "delete", "nope"},
          QStringList{"setup", "export", "nope", "-"},
          QStringList{"--dry-run", "set", "--setup", "nope"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const Finished f = run(args);
        EXPECT_EQ(f.status, 66);
        EXPECT_TRUE(f.err.endsWith("; lmx23x6ctl setup list shows the saved setups\n"))
            << f.err.toStdString();
    }
}

TEST_F(CtlSetups, SetAndSweepWithASetupSendWhatTheSameOptionsSend) {
    FakeModule module;
    ASSERT_TRUE(module.ok()) << "no pseudo-terminal on this machine";
    ASSERT_EQ(run({"setup", "save", "bench", "--fref", "12.8", "--fcomp", "300", "--fout", "915.3",
                   "--chip", "lmx2316", "--charge-pump", "off", "--ld-pin", "dld", "--negative-pd"})
                  .status,
              0);
    const QStringList port{"--device", module.device(), "--wait", "0"};
    const struct {
        const char* why;
        QStringList bySetup;
        QStringList byHand;
    } rows[] = {
        {"the setup alone",
         {"set", "--setup", "bench"},
         {"set", "--fref", "12.8", "--fcomp", "300", "--fout", "915.3", "--chip", "lmx2316",
          "--charge-pump", "off", "--ld-pin", "dld", "--negative-pd"}},
        {"options on the line win",
         {"set", "--setup", "bench", "--fout", "900", "--charge-pump", "on", "--ld-pin", "rdiv"},
         {"set", "--fref", "12.8", "--fcomp", "300", "--fout", "900", "--chip", "lmx2316",
          "--ld-pin", "rdiv", "--negative-pd"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const Finished hand = run(port + row.byHand);
        ASSERT_EQ(hand.status, 0) << hand.err.toStdString();
        // The R, N and F lines: 7 + 8 + 8 bytes, all out once the tool ended.
        const QByteArray typed = module.wire(23);
        const Finished saved = run(port + row.bySetup);
        ASSERT_EQ(saved.status, 0) << saved.err.toStdString();
        EXPECT_EQ(module.wire(23), typed);
        EXPECT_FALSE(typed.isEmpty());
    }
    const Finished handSweep = run({"--dry-run", "sweep", "--fref", "12.8", "--fcomp", "300",
                                    "--chip", "lmx2316", "--charge-pump", "off", "--from", "900",
                                    "--to", "901", "--step", "0.3", "--dwell", "20"});
    ASSERT_EQ(handSweep.status, 0) << handSweep.err.toStdString();
    const Finished setupSweep = run({"--dry-run", "sweep", "--setup", "bench", "--from", "900",
                                     "--to", "901", "--step", "0.3", "--dwell", "20"});
    EXPECT_EQ(setupSweep.status, 0) << setupSweep.err.toStdString();
    EXPECT_EQ(setupSweep.out, handSweep.out);
    // A sweep still needs its own range.
    EXPECT_EQ(run({"--dry-run", "sweep", "--setup", "bench"}).status, 64);
}

} // namespace

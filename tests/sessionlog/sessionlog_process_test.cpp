// SPDX-License-Identifier: MIT
// The session log as the programs leave it: lmx23x6ctl against the stand-in
// module (or a bare pseudo-terminal) with the log in a scratch folder, read
// back entry by entry.

#include "sessionlog/entry.h"
#include "support/child.h"
#include "support/logentries.h"
#include "support/pty.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <csignal>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace lmx {
namespace {

// Upper limit in milliseconds for the waits it is passed to. They return as soon as their
// condition holds, so a passing run does not take the 20 seconds.
constexpr int kGiveUpMs = 20000;

// The stand-in module on a pseudo-terminal of its own.
class Standin {
public:
    Standin()
        : m_child(QStringLiteral(STANDIN_PATH), {QStringLiteral("--fref"), "10"},
                  QProcessEnvironment::systemEnvironment(),
                  support::Channels{.errorsInOutput = true})
        , m_device(support::offeredDevice(m_child, kGiveUpMs)) {
        // EXPECT, because an ASSERT returns from its function and cannot be used in a constructor.
        // The test is marked as failed but goes on, with an empty device name.
        EXPECT_FALSE(m_device.isEmpty()) << m_child.out().toStdString();
    }

    [[nodiscard]] const QString& device() const { return m_device; }

private:
    // Must stay declared above m_device: members are initialised in order of declaration, and the
    // device name is asked of the child that is already running.
    support::Child m_child;
    QString m_device;
};

// What a finished run leaves behind. A status of -1 stands for a program that did not exit
// normally, so a crash cannot pass for exit code 0. The pid is kept here because QProcess gives 0
// once the program is over.
struct Ended {
    int status = -1;
    qint64 pid = 0;
    QByteArray err;
};

// gtest makes a new fixture object for each test, so each test starts with a scratch state folder
// of its own and reads no entries of another test.
class SessionLogProcess : public ::testing::Test {
protected:
    // A failed ASSERT here keeps the test body from running. An invalid QTemporaryDir has an empty
    // path, and folder() would then point to /lmx23x6/log at the root of the disk.
    void SetUp() override { ASSERT_TRUE(m_state.isValid()); }

    [[nodiscard]] QString folder() const { return m_state.path() + "/lmx23x6/log"; }

    [[nodiscard]] QProcessEnvironment env() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Sends the log to the scratch folder, away from the state folder of whoever runs the
        // tests.
        env.insert("XDG_STATE_HOME", m_state.path());
        // A value set on the machine, such as "off", would otherwise decide whether these tests
        // find a log. A test that wants the variable puts it back itself.
        env.remove("LMX23X6_LOG");
        return env;
    }

    // Starts lmx23x6ctl with the arguments given.
    [[nodiscard]] std::unique_ptr<QProcess> start(const QStringList& args,
                                                  const QProcessEnvironment& environment) const {
        // QProcess can be neither copied nor moved, hence the pointer. The caller owns the
        // process, and destroying it while the program runs kills the program.
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->start(QStringLiteral(CTL_PATH), args);
        EXPECT_TRUE(process->waitForStarted());
        return process;
    }

    static Ended finish(QProcess& process) {
        // Read before the wait: once the process has ended, processId() gives 0 and the entries
        // could not be matched to the run.
        const qint64 pid = process.processId();
        // qWaitFor handles events while it waits, which lets QProcess notice the exit and collect
        // the output.
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kGiveUpMs));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, pid,
                process.readAllStandardError()};
    }

    [[nodiscard]] Ended run(const QStringList& args) const { return run(args, env()); }
    [[nodiscard]] Ended run(const QStringList& args, const QProcessEnvironment& environment) const {
        // The temporary pointer lives until the end of this full expression, so the process
        // outlasts the reference that finish() works on.
        return finish(*start(args, environment));
    }

    // Reads the folder anew at each call, so a test can poll with it while the program is still
    // writing.
    [[nodiscard]] std::vector<LogEntry> entries() const {
        return support::logEntries(folder().toStdString());
    }

    QTemporaryDir m_state;
};

// The texts of the entries with this mark, in order.
std::vector<std::string> textsMarked(const std::vector<LogEntry>& entries, LogMark mark) {
    std::vector<std::string> texts;
    for (const LogEntry& e : entries) {
        if (e.mark == mark) {
            texts.push_back(e.text);
        }
    }
    return texts;
}

// Where the entry with this mark and text first is.
std::ptrdiff_t indexOf(const std::vector<LogEntry>& entries, LogMark mark,
                       const std::string& text) {
    const auto found = std::ranges::find_if(
        entries, [&](const LogEntry& e) { return e.mark == mark && e.text == text; });
    // Without a match this is entries.size(), past the last valid index. Just the first match
    // counts, so the order check below needs texts that differ within a row.
    return found - entries.begin();
}

TEST_F(SessionLogProcess, ASessionOnTheStandInLeavesEveryLineAndReplyInOrder) {
    // sent[i] is answered by replies[i], so both lists need the same length and order. Lines carry
    // hexadecimal, replies decimal: 10 MHz over 250 kHz is 40, or 0x28. 1000.1 MHz over 250 kHz is
    // 4000.4, which goes out as 4000, or 0xFA0, so the module reports 1000 MHz. The sweep's steps
    // of 0.25 MHz give 4000, 4001 and 4002.
    const struct {
        const char* why;
        QStringList command;
        std::vector<std::string> sent;
        std::vector<std::string> replies;
    } rows[] = {
        {.why = "set with update and store",
         .command = {"--wait", "1000", "set", "--fref", "10", "--fcomp", "250", "--fout", "1000.1",
                     "--update", "--store"},
         .sent = {"R0028\r\n", "N40FA0\r\n", "F00020\r\n", "U\r\n", "W\r\n"},
         .replies = {"OK R 40\r\n", "OK N 4000 pump on\r\n", "OK F 32\r\n",
                     "OK U Fout 1000 MHz\r\n", "OK W\r\n"}},
        {.why = "a sweep of three outputs",
         .command = {"sweep", "--fref", "10", "--fcomp", "250", "--from", "1000", "--to", "1000.5",
                     "--step", "0.25", "--dwell", "300"},
         .sent = {"R0028\r\n", "N40FA0\r\n", "N40FA1\r\n", "N40FA2\r\n"},
         .replies = {"OK R 40\r\n", "OK N 4000 pump on\r\n", "OK N 4001 pump on\r\n",
                     "OK N 4002 pump on\r\n"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // The rows share the fixture's folder; without this the second row would also read the
        // entries of the first.
        QDir(folder()).removeRecursively();
        const Standin module;
        const Ended done = run(QStringList{"--device", module.device()} + row.command);
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        // A log that cannot be written is reported on standard error, so silence here also rules
        // that out.
        EXPECT_TRUE(done.err.isEmpty()) << done.err.toStdString();

        const auto all = entries();
        // Guards front() and back(), which are undefined on an empty vector.
        ASSERT_GE(all.size(), 2u);
        EXPECT_EQ(all.front().mark, LogMark::Port);
        EXPECT_EQ(all.front().text, "opened");
        EXPECT_EQ(all.back().text, "closed");
        EXPECT_EQ(textsMarked(all, LogMark::Sent), row.sent);
        EXPECT_EQ(textsMarked(all, LogMark::Reply), row.replies);
        // The two comparisons above show the order within each mark. Pairing the lists shows that
        // no reply is logged ahead of the line it answers.
        for (std::size_t i = 0; i < row.sent.size(); ++i) {
            EXPECT_LT(indexOf(all, LogMark::Sent, row.sent[i]),
                      indexOf(all, LogMark::Reply, row.replies[i]))
                << "the reply " << row.replies[i] << " comes after the line it answers";
        }
        for (const LogEntry& e : all) {
            EXPECT_EQ(e.program, "lmx23x6ctl");
            EXPECT_EQ(e.pid, done.pid);
            EXPECT_EQ(e.device, module.device().toStdString());
        }
    }
}

TEST_F(SessionLogProcess, MonitorLogsRepliesAndTheLineLeftOpenAtCtrlC) {
    support::FakeModule module;
    ASSERT_TRUE(module.ok());
    const auto ctl = start({"--device", module.device(), "monitor"}, env());
    // The first entry shows that the program has the port open; bytes written before that might
    // not reach it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !entries().empty(); }, kGiveUpMs));
    module.reply("LOCK\r\nhalf a li");
    // Two entries are enough here, "opened" and the LOCK line. The unfinished tail may be written
    // after a quiet time or when the port closes, and the list expected is the same either way.
    ASSERT_TRUE(QTest::qWaitFor([&] { return entries().size() >= 2; }, kGiveUpMs));
    ASSERT_EQ(::kill(pid_t(ctl->processId()), SIGINT), 0);
    // The program must catch SIGINT and exit by itself: ended by the signal, it would give -1
    // here.
    EXPECT_EQ(finish(*ctl).status, 0);
    const auto all = entries();
    std::vector<std::string> shown;
    for (const LogEntry& e : all) {
        // The value of a mark is the character that stands for it in the log line, such as '<' for
        // a reply.
        shown.push_back(std::string(1, char(e.mark)) + " " + e.text);
    }
    EXPECT_EQ(shown,
              (std::vector<std::string>{"! opened", "< LOCK\r\n", "< half a li", "! closed"}));
}

TEST_F(SessionLogProcess, TwoProgramsAtOnceLeaveWholeEntries) {
    const Standin first;
    const Standin second;
    // From 1000 to 1049.75 in steps of 0.25 is 49.75 / 0.25 + 1 = 200 outputs, enough for the
    // writes of the two programs to overlap.
    const QStringList sweep = {"sweep", "--fref",  "10",     "--fcomp", "250",     "--from", "1000",
                               "--to",  "1049.75", "--step", "0.25",    "--dwell", "9"};
    const auto a = start(QStringList{"--device", first.device()} + sweep, env());
    // Both programs are started before either is waited for; otherwise they would run one after
    // the other and not compete for the log.
    const auto b = start(QStringList{"--device", second.device()} + sweep, env());
    const Ended doneA = finish(*a);
    const Ended doneB = finish(*b);
    ASSERT_EQ(doneA.status, 0) << doneA.err.toStdString();
    ASSERT_EQ(doneB.status, 0) << doneB.err.toStdString();

    // The entries of both programs are mixed in one folder. Sorting them by pid keeps the order
    // within each program, which is what can be checked.
    std::map<qint64, std::vector<std::string>> sentBy;
    for (const LogEntry& e : entries()) {
        if (e.mark == LogMark::Sent) {
            sentBy[e.pid].push_back(e.text);
        }
    }
    ASSERT_EQ(sentBy.size(), 2u);
    for (const auto& [pid, sent] : sentBy) {
        SCOPED_TRACE(pid);
        ASSERT_EQ(sent.size(), 201u) << "R, then 200 outputs";
        EXPECT_EQ(sent[1], "N40FA0\r\n");
        // The last output is 1049.75 / 0.25 = 4199, or 0x1067. Index 0 holds the R line, so output
        // number 200 is at index 200.
        EXPECT_EQ(sent[200], "N41067\r\n");
    }
}

// The log is secondary to the tool's work: the exit code stays 0, the registers still reach the
// module, and standard error gets a single line.
TEST_F(SessionLogProcess, ALogThatCannotBeWrittenIsSaidOnceAndTheToolCarriesOn) {
    const QString day = QDate::currentDate().toString(Qt::ISODate);
    // Tomorrow's file is spoiled too, so a run that passes midnight still meets a full disk.
    const QString tomorrow = QDate::currentDate().addDays(1).toString(Qt::ISODate);
    const struct {
        const char* why;
        // Makes the log under the given state folder unwritable and returns whether that worked,
        // so a failed preparation is not taken for a failed test.
        std::function<bool(const QString& state)> spoil;
        const char* says;
    } rows[] = {
        {.why = "a full disk",
         .spoil =
             [&](const QString& state) {
                 // On Linux, writing to /dev/full fails with ENOSPC although opening it works. The
                 // folder has to exist before links can be put in it.
                 const QString log = state + "/lmx23x6/log/";
                 return QDir().mkpath(log) &&
                        QFile::link(QStringLiteral("/dev/full"), log + day + ".log") &&
                        QFile::link(QStringLiteral("/dev/full"), log + tomorrow + ".log");
             },
         .says = "No space left on device"},
        {.why = "a state folder that is a file",
         .spoil =
             [](const QString& state) {
                 // An empty file takes the name of the folder, so making lmx23x6/log below it
                 // fails.
                 QFile file(state + "/lmx23x6");
                 return file.open(QIODevice::WriteOnly);
             },
         .says = "Not a directory"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        // A folder for each row instead of m_state, since what one row spoils would get in the way
        // of the next.
        QTemporaryDir state;
        ASSERT_TRUE(row.spoil(state.path()));
        QProcessEnvironment environment = env();
        environment.insert("XDG_STATE_HOME", state.path());
        support::FakeModule module;
        const Ended done = run({"--device", module.device(), "--wait", "300", "set", "--fref", "10",
                                "--fcomp", "250", "--fout", "1000"},
                               environment);
        EXPECT_EQ(done.status, 0);
        EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
        // The piece after the last LF is empty and dropped, so the size is the number of messages.
        const QStringList said = QString::fromLocal8Bit(done.err).split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(said.size(), 1) << done.err.toStdString();
        EXPECT_TRUE(said[0].startsWith("lmx23x6ctl: the session log cannot be written"))
            << said[0].toStdString();
        EXPECT_TRUE(said[0].contains(row.says)) << said[0].toStdString();
    }
}

TEST_F(SessionLogProcess, OffLeavesNoLog) {
    support::FakeModule module;
    QProcessEnvironment environment = env();
    environment.insert("LMX23X6_LOG", "off");
    const Ended done = run({"--device", module.device(), "--wait", "0", "set", "--fref", "10",
                            "--fcomp", "250", "--fout", "1000"},
                           environment);
    EXPECT_EQ(done.status, 0) << done.err.toStdString();
    EXPECT_TRUE(module.sent("R0028\r\nN40FA0\r\nF00020\r\n"));
    // Looks at the parent of the log folder, so an empty folder made too early is found as well.
    EXPECT_FALSE(QDir(m_state.path() + "/lmx23x6").exists());
}

// Day files written by hand, as other programs on other days left them.
class LogCommand : public SessionLogProcess {
protected:
    void SetUp() override {
        // gtest calls just the overriding SetUp, so the check of the scratch folder has to be
        // called by hand. The folder is then made here because QFile does not create folders.
        SessionLogProcess::SetUp();
        ASSERT_TRUE(QDir().mkpath(folder()));
        write("2026-12-15.log", {kEarly});
        // The middle line has no time, program or mark and holds a raw ESC, to show what the
        // command does with a line it cannot parse.
        write("2026-12-16.log", {kMorning, "not an entry \x1b[2J", kNoon});
    }

    void write(const QString& name, const QList<QByteArray>& lines) const {
        // The file is closed on return, so the lines are on their way to readers before the caller
        // goes on. Append mode creates a day that is not there yet and adds to one that is.
        QFile file(folder() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::Append));
        for (const QByteArray& line : lines) {
            file.write(line + "\n");
        }
    }

    // Local time is UTC, so that the dates given read as the entries do.
    [[nodiscard]] QProcessEnvironment utcEnv() const {
        QProcessEnvironment environment = env();
        environment.insert("TZ", "UTC0");
        return environment;
    }

    [[nodiscard]] QByteArray out(const QStringList& args) const {
        const auto ctl = start(args, utcEnv());
        EXPECT_TRUE(ctl->waitForFinished(kGiveUpMs));
        EXPECT_EQ(ctl->exitCode(), 0) << ctl->readAllStandardError().toStdString();
        return ctl->readAllStandardOutput();
    }

    // The doubled backslashes put the escaped form in the file, a backslash and a letter, not a
    // real CR or LF. The time is the last millisecond before the next day file begins.
    static constexpr const char* kEarly =
        "2026-12-15T23:59:59.999+00:00 lmx23x6ctl[7] /dev/pts/3 > R0028\\r\\n";
    static constexpr const char* kMorning =
        "2026-12-16T09:00:00.000+00:00 lmx23x6[8] /dev/ttyUSB0 < OK\\x00\\r\\n";
    static constexpr const char* kNoon =
        "2026-12-16T12:00:00.000+00:00 lmx23x6[8] /dev/ttyUSB0 ! lost: gone";
};

TEST_F(LogCommand, PrintsEveryDayInOrderFromTheTimeAsked) {
    // The raw ESC of the file is expected as the four characters \x1b.
    const QByteArray noise = QByteArray("not an entry \\x1b[2J");
    // An entry at exactly the time asked is printed. The unparsable line has no time of its own
    // and goes with the entry before it: asking from 09:00:00.001 drops the entry of 09:00:00.000
    // and that line with it.
    const struct {
        QStringList args;
        QList<QByteArray> printed;
    } rows[] = {
        {.args = {"log"}, .printed = {kEarly, kMorning, noise, kNoon}},
        {.args = {"log", "--since", "2026-12-16"}, .printed = {kMorning, noise, kNoon}},
        {.args = {"log", "--since", "2026-12-16 09:00:00.001"}, .printed = {kNoon}},
        {.args = {"log", "--since", "2026-12-16T12:00:00.000+00:00"}, .printed = {kNoon}},
        {.args = {"log", "--since", "2026-12-17"}, .printed = {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.args.join(' ').toStdString());
        QByteArray expected;
        for (const QByteArray& line : row.printed) {
            expected += line + "\n";
        }
        EXPECT_EQ(out(row.args), expected);
    }
}

TEST_F(LogCommand, JsonGivesEachEntryAsAnObjectWithItsBytes) {
    const QList<QByteArray> lines = out({"log", "--json"}).split('\n');
    // Splitting at LF gives one more piece than there are lines, the empty one after the last LF.
    ASSERT_EQ(lines.size(), 5) << "four lines and the last LF";
    const QJsonObject morning = QJsonDocument::fromJson(lines[1]).object();
    EXPECT_EQ(morning.value("time").toString(), "2026-12-16T09:00:00.000+00:00");
    EXPECT_EQ(morning.value("program").toString(), "lmx23x6");
    EXPECT_EQ(morning.value("pid").toInteger(), 8);
    EXPECT_EQ(morning.value("device").toString(), "/dev/ttyUSB0");
    EXPECT_EQ(morning.value("mark").toString(), "<");
    // The length is given because the text holds a NUL, at which a plain literal would end after
    // "OK". JSON carries the bytes themselves, not the log's escapes.
    EXPECT_EQ(morning.value("text").toString(), QString::fromLatin1("OK\0\r\n", 5));
    const QJsonObject noise = QJsonDocument::fromJson(lines[2]).object();
    EXPECT_EQ(noise.value("unreadable").toString(), "not an entry \x1b[2J");
    // The parser stops at the first field that fails, and "not" is no time.
    EXPECT_TRUE(noise.value("why").toString().contains("time"));
}

// A hostile or broken file: raw control bytes, DEL and Latin-1 C1 controls in
// the fields of lines that otherwise read as entries. Nothing printed drives
// the terminal, in text or in JSON.
TEST_F(LogCommand, ControlBytesInTheFileArePrintedAsEscapes) {
    // The second piece needs its length, since it begins with a NUL and would otherwise be empty.
    // ESC ]0; sets a terminal's title and ESC [2J clears its screen, so either would be noticed if
    // it came through raw.
    const QByteArray raw = QByteArray("2026-12-17T01:00:00.000+00:00 lmx\x1b]0;x\x07[9] /dev/tty") +
                           QByteArray("\0\x7f\x9b", 3) + " > U\\r\\n\x1b[2J";
    write("2026-12-17.log", {raw});
    for (const QStringList& args : {QStringList{"log"}, QStringList{"log", "--json"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const QByteArray printed = out(args);
        EXPECT_FALSE(printed.isEmpty());
        for (const char c : printed) {
            // Where char is signed, 0x9b is negative and the comparisons below would go wrong.
            const auto u = static_cast<unsigned char>(c);
            // LF may stand raw; the other C0 controls, DEL and 0x80 to 0x9f may not. 0xc2 is
            // refused too, because it leads the UTF-8 form of the C1 controls: 0x9b recoded would
            // come out as C2 9B.
            EXPECT_TRUE(c == '\n' ||
                        (u >= 0x20 && u != 0x7f && (u < 0x80 || u >= 0xa0) && u != 0xc2))
                << "a raw byte 0x" << std::hex << int(u) << " in " << printed.toStdString();
        }
    }
    const QList<QByteArray> json = out({"log", "--json"}).split('\n');
    ASSERT_EQ(json.size(), 6);
    // Stops before the sixth piece, the empty one after the last LF, which is not JSON.
    for (int i = 0; i < 5; ++i) {
        QJsonParseError error{};
        QJsonDocument::fromJson(json[i], &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError) << json[i].toStdString();
    }
}

TEST_F(LogCommand, FollowPrintsNewEntriesIntoTheNextDayUntilCtrlC) {
    // 10:00 lies between the two entries of that day, so the output has to begin with the one at
    // noon.
    const auto ctl = start({"log", "--follow", "--since", "2026-12-16T10:00"}, utcEnv());
    QByteArray seen;
    const auto waitFor = [&](const QByteArray& wanted) {
        return QTest::qWaitFor(
            [&] {
                // Reading takes the bytes out of the process, and a line may arrive in parts, so
                // they are gathered in one place. The final comparison needs them as well.
                seen += ctl->readAllStandardOutput();
                return seen.contains(wanted);
            },
            kGiveUpMs);
    };
    ASSERT_TRUE(waitFor(QByteArray(kNoon) + "\n"));
    const QByteArray later = "2026-12-16T23:59:59.999+00:00 lmx23x6[8] /dev/ttyUSB0 > U\\r\\n";
    // An entry written in two pieces is printed once whole.
    QFile day(folder() + "/2026-12-16.log");
    // Without Unbuffered, QFile would keep the first piece back and write both together, and the
    // follower would not meet half a line.
    ASSERT_TRUE(day.open(QIODevice::Append | QIODevice::Unbuffered));
    day.write(later.left(20));
    // Nothing tells when the follower has looked at the half line, so it is given a fixed time to
    // do so.
    QTest::qWait(500);
    day.write(later.mid(20) + "\n");
    ASSERT_TRUE(waitFor(later + "\n"));
    const QByteArray tomorrow =
        "2026-12-17T00:00:00.000+00:00 lmx23x6[8] /dev/ttyUSB0 < OK U\\r\\n";
    write("2026-12-17.log", {tomorrow});
    ASSERT_TRUE(waitFor(tomorrow + "\n"));
    ASSERT_EQ(::kill(pid_t(ctl->processId()), SIGINT), 0);
    EXPECT_EQ(finish(*ctl).status, 0);
    // Picks up what was printed on the way out. The exact comparison then rules out a repeated
    // entry, a printed half line and anything from before the time asked.
    seen += ctl->readAllStandardOutput();
    EXPECT_EQ(seen, QByteArray(kNoon) + "\n" + later + "\n" + tomorrow + "\n");
}

} // namespace
} // namespace lmx

// SPDX-License-Identifier: MIT
// The session log's pieces on their own: the escaping, an entry's line, the
// day files with their age, several writers at once, a log that cannot be
// written, and the logger that turns a session's signals into entries.

#include "registers/texts.h"
#include "sessionlog/entry.h"
#include "sessionlog/reader.h"
#include "sessionlog/sessionlogger.h"
#include "sessionlog/writer.h"
#include "support/logentries.h"
#include "support/unprivileged.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace lmx {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

// Runs with the zone given in TZ, then puts the old one back.
class Zone {
public:
    explicit Zone(const char* tz) {
        if (const char* old = std::getenv("TZ")) {
            // A copy, since the setenv below may change or free the text that getenv points to.
            m_old = old;
        }
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (m_old) {
            ::setenv("TZ", m_old->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    Zone(const Zone&) = delete;
    Zone& operator=(const Zone&) = delete;

private:
    // Empty when TZ was not set. The destructor then removes the variable, because a TZ with an
    // empty value is not the same as none.
    std::optional<std::string> m_old;
};

// Counts from the calendar date without a time zone, so the result does not depend on TZ.
system_clock::time_point utc(int y, unsigned m, unsigned d, int h, int min, int s, int ms = 0) {
    return sys_days(year_month_day{year(y), month(m), day(d)}) + hours(h) + minutes(min) +
           seconds(s) + milliseconds(ms);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The empty braces are the end-of-stream iterator. A file that cannot be opened gives an empty
    // string, so the comparison in the test fails and shows it.
    return {std::istreambuf_iterator<char>(in), {}};
}

using support::marked;

TEST(LogEntry, ReadsBackWhatItWroteOnOneLine) {
    // The text with the NUL is given its length of 9 bytes, as a plain literal would end after the
    // A. An empty device and one named "-" must come back as different devices.
    const struct {
        const char* why;
        std::string program;
        std::string device;
        LogMark mark;
        std::string text;
    } rows[] = {
        {.why = "a line sent, CR LF included",
         .program = "lmx23x6ctl",
         .device = "/dev/ttyUSB0",
         .mark = LogMark::Sent,
         .text = "N40FA0\r\n"},
        {.why = "control bytes, a NUL and a backslash in a reply",
         .program = "lmx23x6",
         .device = "/dev/pts/3",
         .mark = LogMark::Reply,
         .text = std::string("A\0B\x1b[2J\\\n", 9)},
        {.why = "spaces in the device and the program",
         .program = "my panel",
         .device = "/tmp/a port",
         .mark = LogMark::Port,
         .text = "opened"},
        {.why = "no device known",
         .program = "lmx23x6ctl",
         .device = "",
         .mark = LogMark::Port,
         .text = "refused: Port 7 has no device"},
        {.why = "a device named like the empty one",
         .program = "lmx23x6ctl",
         .device = "-",
         .mark = LogMark::Port,
         .text = "closed"},
        {.why = "a message of several lines",
         .program = "lmx23x6",
         .device = "/dev/ttyACM0",
         .mark = LogMark::Port,
         .text = "lost: gone\nNot sent: \"N40FA0\""},
    };
    const std::string time = "2026-12-17T14:03:07.123+01:00";
    for (const auto& row : rows) {
        SCOPED_TRACE(row.why);
        const std::string line = entryLine(time, row.program, 4242, row.device, row.mark, row.text);
        ASSERT_TRUE(line.ends_with('\n'));
        // The first CR or LF found must be the last byte. This shows that line ends inside the
        // text are escaped and an entry keeps to one line.
        EXPECT_EQ(line.find_first_of("\r\n"), line.size() - 1) << line;
        // The parser takes the line without its LF, as a reader hands it out.
        const auto entry = parseEntryLine(std::string_view(line).substr(0, line.size() - 1));
        ASSERT_TRUE(entry) << entry.error();
        EXPECT_EQ(entry->time, time);
        EXPECT_EQ(entry->program, row.program);
        EXPECT_EQ(entry->pid, 4242);
        EXPECT_EQ(entry->device, row.device);
        EXPECT_EQ(entry->mark, row.mark);
        EXPECT_EQ(entry->text, row.text);
    }
    // Pins the format itself: the round trip above would also pass if writing and parsing shared
    // the same mistake.
    EXPECT_EQ(entryLine(time, "lmx23x6ctl", 7, "/dev/pts/3", LogMark::Sent, "R0028\r\n"),
              "2026-12-17T14:03:07.123+01:00 lmx23x6ctl[7] /dev/pts/3 > R0028\\r\\n\n");
}

TEST(LogEntry, NamesTheFieldOfALineThatIsNoEntry) {
    // The fields before the broken one are right in each row, so the error has to name the field
    // at fault. The second row lacks the UTC offset, the fourth has a pid that is no number and
    // counts as part of the program, and the last has an unknown escape.
    const struct {
        const char* line;
        const char* names;
    } rows[] = {
        {.line = "yesterday lmx23x6ctl[7] /dev/pts/3 > R0028", .names = "time"},
        {.line = "2026-12-17T14:03:07.123 lmx23x6ctl[7] /dev/pts/3 > R0028", .names = "time"},
        {.line = "2026-12-17T14:03:07.123+01:00 lmx23x6ctl /dev/pts/3 > R0028", .names = "program"},
        {.line = "2026-12-17T14:03:07.123+01:00 lmx23x6ctl[x] /dev/pts/3 > R0028",
         .names = "program"},
        {.line = "2026-12-17T14:03:07.123+01:00 lmx23x6ctl[7] /dev/pts/3 ? R0028", .names = "mark"},
        {.line = "2026-12-17T14:03:07.123+01:00 lmx23x6ctl[7] /dev/pts/3 > R\\q", .names = "text"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        const auto entry = parseEntryLine(row.line);
        ASSERT_FALSE(entry);
        EXPECT_NE(entry.error().find(row.names), std::string::npos) << entry.error();
    }
}

TEST(LogTime, IsLocalWithMillisecondsAndTheOffset) {
    // Early enough in the UTC day that a zone eight hours behind is still on the day before: 03:25
    // becomes 19:25 on the 16th. The day must follow local time.
    const auto when = utc(2026, 12, 17, 3, 25, 22, 123);
    // POSIX counts TZ offsets westwards, so the signs are reversed: "XST-5:30" is +05:30 and
    // "YST8" is -08:00.
    const struct {
        const char* tz;
        const char* time;
        const char* day;
    } rows[] = {
        {.tz = "UTC0", .time = "2026-12-17T03:25:22.123+00:00", .day = "2026-12-17"},
        {.tz = "XST-5:30", .time = "2026-12-17T08:55:22.123+05:30", .day = "2026-12-17"},
        {.tz = "YST8", .time = "2026-12-16T19:25:22.123-08:00", .day = "2026-12-16"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.tz);
        // Has to live until the end of the row, as the calls below depend on TZ; the old zone is
        // back before the next row.
        const Zone zone(row.tz);
        EXPECT_EQ(logTime(when), row.time);
        EXPECT_EQ(logDay(when), row.day);
        // Although the texts differ, each must lead back to the same moment, so the offset written
        // in the text has to be taken into account.
        EXPECT_EQ(logTimeMs(row.time),
                  duration_cast<milliseconds>(when.time_since_epoch()).count());
    }
}

class LogFolder : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_dir.isValid()); }

    // The path is not created here. Tests that need files in it first make it themselves; the
    // others leave that to the writer.
    [[nodiscard]] std::string folder() const { return (m_dir.path() + "/log").toStdString(); }

    // A writer whose clock reads `now`.
    [[nodiscard]] std::unique_ptr<LogWriter> writer(std::vector<std::string>* reports = nullptr) {
        return std::make_unique<LogWriter>(
            folder(), "lmx23x6ctl",
            [reports](const std::string& message) {
                // Without a vector the messages are dropped. One that is given must outlive the
                // writer, which keeps a pointer to it through this lambda.
                if (reports) {
                    reports->push_back(message);
                }
            },
            [this] { return now; });
    }

    // The writer's clock reads this member at each call, so a test moves time by changing it. It
    // starts one millisecond before midnight UTC.
    system_clock::time_point now = utc(2026, 12, 17, 23, 59, 59, 999);
    QTemporaryDir m_dir;
};

TEST_F(LogFolder, OneFileForEachLocalDay) {
    // File names follow the local day, so without a fixed zone they would depend on the machine.
    const Zone zone("UTC0");
    auto log = writer();
    log->write("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    // Enough to pass midnight, so the next entry belongs in a new file although the writer is the
    // same.
    now += milliseconds(1);
    log->write("/dev/pts/3", LogMark::Reply, "OK R 40\r\n");
    log.reset();
    EXPECT_EQ(logDayFiles(folder()),
              (std::vector<std::string>{"2026-12-17.log", "2026-12-18.log"}));
    const std::string pid = std::to_string(::getpid());
    EXPECT_EQ(readFile(folder() + "/2026-12-17.log"),
              "2026-12-17T23:59:59.999+00:00 lmx23x6ctl[" + pid + "] /dev/pts/3 > R0028\\r\\n\n");
    EXPECT_EQ(readFile(folder() + "/2026-12-18.log"),
              "2026-12-18T00:00:00.000+00:00 lmx23x6ctl[" + pid + "] /dev/pts/3 < OK R 40\\r\\n\n");
}

TEST_F(LogFolder, ALongTextBecomesShortEntriesThatReadBackWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        // 7 and 256 share no factor, so the text runs through all 256 byte values, NUL, LF and
        // backslash among them.
        text += char(i * 7 % 256);
    }
    writer()->write("/dev/pts/3", LogMark::Reply, text);
    const auto entries = support::logEntries(folder());
    // Division rounded up, so a last piece that is not full still counts: with a limit of 512,
    // 5000 bytes make 10 entries.
    ASSERT_EQ(entries.size(), (text.size() + kLogTextLimit - 1) / kLogTextLimit);
    std::string joined;
    for (const LogEntry& e : entries) {
        // Measured on the text as read back, so before escaping; the line in the file can be
        // longer than the limit.
        EXPECT_LE(e.text.size(), kLogTextLimit);
        joined += e.text;
    }
    EXPECT_EQ(joined, text);
}

TEST_F(LogFolder, DeletesOnlyDayFilesOlderThanThirtyDaysAtStart) {
    const Zone zone("UTC0");
    ASSERT_TRUE(fs::create_directories(folder()));
    // Day files go by the 30-day limit, and exactly 30 days is still kept. The last three names
    // are no valid day files, by suffix, form or a month 13, and must stay however old they look.
    const struct {
        const char* name;
        bool kept;
    } files[] = {
        {.name = "2026-11-16.log", .kept = false}, // 31 days before 2026-12-17
        {.name = "2025-06-01.log", .kept = false},
        {.name = "2026-11-17.log", .kept = true}, // 30 days before
        {.name = "2026-12-16.log", .kept = true},
        {.name = "2026-12-17.log", .kept = true},
        {.name = "2025-06-01.log.old", .kept = true},
        {.name = "notes.txt", .kept = true},
        {.name = "2025-13-01.log", .kept = true},
    };
    for (const auto& file : files) {
        // The files are all created now, so an age can come from the name alone and not from the
        // time of the file.
        std::ofstream(folder() + "/" + file.name) << "x\n";
    }
    now = utc(2026, 12, 17, 12, 0, 0);
    // Nothing is written through it: making the writer is what deletes the old files.
    auto log = writer();
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        EXPECT_EQ(fs::exists(folder() + "/" + file.name), file.kept);
    }
}

TEST_F(LogFolder, TwoProcessesWritingAtOnceLeaveWholeEntries) {
    constexpr int kEntries = 3000;
    pid_t children[2];
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        if (children[child] == 0) {
            // Two entries to a write, some texts several entries long.
            LogWriter log(folder(), "writer" + std::to_string(child), {});
            for (int i = 0; i < kEntries; i += 2) {
                for (int j = i; j < i + 2; ++j) {
                    // Lengths run from 0 to 1399 bytes, so with the number in front a text takes
                    // one to three entries. The letter, a or b, shows whose text it is.
                    const std::string fill(std::size_t(j * 37 % 1400), char('a' + child));
                    log.add("/dev/pts/" + std::to_string(child), LogMark::Reply,
                            std::to_string(j) + " " + fill);
                }
                // add() gathers and flush() writes. The child leaves through _Exit, which runs no
                // destructors, so what was not flushed would be lost.
                log.flush();
            }
            // Leaves at once, so that the child does not go on with the remaining tests or remove
            // the scratch folder that the parent still needs.
            std::_Exit(0);
        }
    }
    for (const pid_t child : children) {
        // Both writers must have ended before the folder is read, or the count of entries would be
        // short.
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // Each writer's entries, rejoined where a text took several.
    std::vector<std::string> texts[2];
    for (const LogEntry& e : support::logEntries(folder())) {
        const int child = e.program == "writer1" ? 1 : 0;
        ASSERT_EQ(e.device, "/dev/pts/" + std::to_string(child));
        // A text begins with its number and later pieces hold letters alone. A piece is joined if
        // what came before ends on a full entry and it does not begin with a digit: 1000 bytes
        // come as 512 and 488. After a text of exactly 512 bytes the digit shows that a new one
        // begins.
        const bool continues = !texts[child].empty() &&
                               texts[child].back().size() % kLogTextLimit == 0 &&
                               !(e.text[0] >= '0' && e.text[0] <= '9');
        if (continues) {
            texts[child].back() += e.text;
        } else {
            texts[child].push_back(e.text);
        }
    }
    for (int child = 0; child < 2; ++child) {
        SCOPED_TRACE(child);
        // Checked first, as the loop below indexes up to this count.
        ASSERT_EQ(texts[child].size(), std::size_t(kEntries));
        for (int j = 0; j < kEntries; ++j) {
            const std::string fill(std::size_t(j * 37 % 1400), char('a' + child));
            ASSERT_EQ(texts[child][std::size_t(j)], std::to_string(j) + " " + fill);
        }
    }
}

TEST_F(LogFolder, AReadOnlyFolderIsReportedOnceAndWritingGoesOn) {
    // Permission bits do not hold root back, so the refusal expected here needs an ordinary user.
    LMX_RUN_UNPRIVILEGED();
    ASSERT_TRUE(fs::create_directories(folder()));
    // Mode 0500 lets the folder be listed and entered, but no file can be created in it.
    ASSERT_EQ(::chmod(folder().c_str(), 0500), 0);
    std::vector<std::string> reports;
    auto log = writer(&reports);
    for (int i = 0; i < 3; ++i) {
        log->write("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find(folder() + "/2026-12-17.log: Permission denied"), std::string::npos)
        << reports[0];
    EXPECT_NE(reports[0].find("LMX23X6_LOG=off"), std::string::npos) << reports[0];
    ::chmod(folder().c_str(), 0700);
}

TEST_F(LogFolder, AFullDiskIsReportedOnce) {
    const Zone zone("UTC0");
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine has no /dev/full";
    }
    ASSERT_TRUE(fs::create_directories(folder()));
    // Opening the link works and the write fails, unlike the read-only folder, where the file
    // cannot even be opened.
    fs::create_symlink("/dev/full", folder() + "/2026-12-17.log");
    std::vector<std::string> reports;
    auto log = writer(&reports);
    for (int i = 0; i < 3; ++i) {
        log->write("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("No space left on device"), std::string::npos) << reports[0];
}

// A disk that takes `room` more bytes, then none (ENOSPC); unbounded by
// default. `after` runs after each write, as another writer would.
struct FillingDisk {
    // SIZE_MAX stands for no limit and is not counted down.
    std::size_t room = SIZE_MAX;
    std::function<void()> after;
    // The function returned holds a pointer to this object, so the disk must outlive the writer.
    // In return, room and after can be changed between writes.
    LogWriter::Sink sink() {
        return [this](int fd, const char* bytes, std::size_t size) -> ssize_t {
            // Takes what still fits and returns that smaller count, as write() does on a nearly
            // full disk. The error itself comes with the next call, when nothing fits.
            const std::size_t take = std::min(size, room);
            if (room != SIZE_MAX) {
                room -= take;
            }
            // With no room left, the comma expression sets errno and then gives -1, the way a
            // failed write() reports.
            const ssize_t put = take == 0 ? (errno = ENOSPC, -1) : ::write(fd, bytes, take);
            if (after) {
                after();
            }
            return put;
        };
    }
};

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline also returns a last line without LF, so an entry cut off at the end of the file
    // counts here and cannot go unnoticed.
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST_F(LogFolder, AFullDiskNeverGluesEntriesAndTheLostAreCountedOnceItWritesAgain) {
    const Zone zone("UTC0");
    // Declared before the writer, like the reports, since the writer refers to both until it is
    // destroyed.
    FillingDisk disk;
    std::vector<std::string> reports;
    LogWriter log(
        folder(), "lmx23x6ctl", [&reports](const std::string& m) { reports.push_back(m); },
        [this] { return now; }, disk.sink());
    // Serves for its length: with the clock standing still, the writer's R0028 entries are exactly
    // this long.
    const std::string entry =
        entryLine(logTime(now), "lmx23x6ctl", ::getpid(), "/dev/pts/3", LogMark::Sent, "R0028\r\n");
    log.write("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    // Room for part of one entry, then none, then one and a half.
    disk.room = 10;
    // The first of these gets 10 bytes onto the disk and the other two none, so three are lost.
    // The F line after them finds no room either and makes four.
    for (int i = 0; i < 3; ++i) {
        log.add("/dev/pts/3", LogMark::Sent, "N40FA0\r\n");
    }
    log.flush();
    log.write("/dev/pts/3", LogMark::Sent, "F00020\r\n");
    // The R entry fits whole, then five bytes of the N entry, which is the fifth one lost.
    disk.room = entry.size() + 5;
    log.add("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    log.add("/dev/pts/3", LogMark::Sent, "N40FA0\r\n");
    log.flush();
    // One entry got through in between, but others were still being lost, so the disk does not yet
    // count as writable and the first report stands alone.
    EXPECT_EQ(reports.size(), 1u);
    disk.room = SIZE_MAX;
    log.write("/dev/pts/3", LogMark::Sent, "U\r\n");
    log.write("/dev/pts/3", LogMark::Sent, "W\r\n");

    const std::vector<std::string> lines = linesOf(readFile(folder() + "/2026-12-17.log"));
    // Left are the first R, the R from the short room, U and W. A piece of a cut entry left behind
    // would show up as a further line or spoil one of these.
    ASSERT_EQ(lines.size(), 4u) << readFile(folder() + "/2026-12-17.log");
    for (const std::string& line : lines) {
        EXPECT_TRUE(parseEntryLine(line).has_value()) << line;
    }
    EXPECT_EQ(parseEntryLine(lines[1])->text, "R0028\r\n");
    EXPECT_EQ(parseEntryLine(lines[2])->text, "U\r\n");
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("No space left on device"), std::string::npos) << reports[0];
    EXPECT_NE(reports[1].find("can be written again; 5 entries were lost"), std::string::npos)
        << reports[1];
}

TEST_F(LogFolder, ACutEntryThatCannotBeTakenBackIsEndedBeforeTheNext) {
    const Zone zone("UTC0");
    FillingDisk disk;
    LogWriter log(
        folder(), "lmx23x6ctl", {}, [this] { return now; }, disk.sink());
    log.write("/dev/pts/3", LogMark::Sent, "R0028\r\n");
    // Another writer appends after the cut, so it cannot be taken back.
    const std::string other =
        entryLine(logTime(now), "lmx23x6", 7, "/dev/pts/4", LogMark::Sent, "U\r\n");
    // Twelve bytes of the next entry go in, then the hook puts the other writer's line right
    // behind them. Cutting the file back now would take that line away as well.
    disk.room = 12;
    disk.after = [this, &other, &disk] {
        std::ofstream(folder() + "/2026-12-17.log", std::ios::app) << other;
        // Makes the hook run once. It has to be the last statement, as the assignment destroys the
        // lambda it stands in along with its captures.
        disk.after = nullptr;
    };
    log.write("/dev/pts/3", LogMark::Sent, "N40FA0\r\n");
    disk.room = SIZE_MAX;
    log.write("/dev/pts/3", LogMark::Sent, "F00020\r\n");
    const std::vector<std::string> lines = linesOf(readFile(folder() + "/2026-12-17.log"));
    // The second line holds the twelve bytes and the other entry together. The third has to be the
    // F entry on a line of its own, with no empty line before it.
    ASSERT_EQ(lines.size(), 3u) << readFile(folder() + "/2026-12-17.log");
    EXPECT_EQ(parseEntryLine(lines[2])->text, "F00020\r\n");
}

TEST_F(LogFolder, AReaderFollowsIntoTheNextDayAndWaitsForWholeLines) {
    ASSERT_TRUE(fs::create_directories(folder()));
    std::ofstream(folder() + "/2026-12-15.log") << "old\n";
    std::ofstream(folder() + "/2026-12-16.log") << "one\ntw";
    // The day given is the first one read, so "old" from the 15th does not appear.
    LogReader reader(folder(), "2026-12-16");
    // "tw" has no LF yet and is held back; the next read joins it with the "o" that follows.
    EXPECT_EQ(reader.read(), std::vector<std::string>{"one"});
    std::ofstream(folder() + "/2026-12-16.log", std::ios::app) << "o\nthr";
    EXPECT_EQ(reader.read(), std::vector<std::string>{"two"});
    std::ofstream(folder() + "/2026-12-17.log") << "four\n";
    // A new day: the cut-off line before it is all there will be of it.
    EXPECT_EQ(reader.read(), (std::vector<std::string>{"thr", "four"}));
    // An empty result means nothing new for now, and the same reader goes on after it.
    EXPECT_EQ(reader.read(), std::vector<std::string>{});
    std::ofstream(folder() + "/2026-12-17.log", std::ios::app) << "five";
    // readToEnd() also gives the last line without its LF, where read() would go on waiting for
    // the rest.
    EXPECT_EQ(reader.readToEnd(), std::vector<std::string>{"five"});
}

TEST_F(LogFolder, AFollowerSeesYesterdaysLateEntriesAndATruncatedFile) {
    ASSERT_TRUE(fs::create_directories(folder()));
    std::ofstream(folder() + "/2026-12-16.log") << "one\n";
    LogReader reader(folder());
    EXPECT_EQ(reader.read(), std::vector<std::string>{"one"});
    std::ofstream(folder() + "/2026-12-17.log") << "two\n";
    EXPECT_EQ(reader.read(), std::vector<std::string>{"two"});
    // A writer still on yesterday's file after today's appeared.
    std::ofstream(folder() + "/2026-12-16.log", std::ios::app) << "late\n";
    std::ofstream(folder() + "/2026-12-17.log", std::ios::app) << "three\n";
    // The file of the day before is still looked at after a newer one has appeared, and its lines
    // come first.
    EXPECT_EQ(reader.read(), (std::vector<std::string>{"late", "three"}));
    // Today's file truncated and written anew, shorter than before.
    std::ofstream(folder() + "/2026-12-17.log", std::ios::trunc) << "new\n";
    // The reader had reached byte 10, after "two" and "three", and the file now has 4 bytes. A
    // file shorter than the place reached is read from its start.
    EXPECT_EQ(reader.read(), std::vector<std::string>{"new"});
    // Replaced by another file under the name, longer than the old one.
    const std::string longer(50, 'x');
    // At 57 bytes it is longer than the 4 already read, so the size gives nothing away. Going on
    // from byte 4 would yield "n", the tail of "again". The rename puts the finished file in place
    // in one step.
    std::ofstream(folder() + "/2026-12-17.log.tmp") << "again\n" << longer << "\n";
    fs::rename(folder() + "/2026-12-17.log.tmp", folder() + "/2026-12-17.log");
    EXPECT_EQ(reader.read(), (std::vector<std::string>{"again", longer}));
    EXPECT_EQ(reader.read(), std::vector<std::string>{});
}

TEST_F(LogFolder, OneReadTakesABoundedPieceAndCutsALineLongerThanAnyEntry) {
    ASSERT_TRUE(fs::create_directories(folder()));
    // With its LF an entry takes 100 bytes, so the loop below fills about three read chunks.
    const std::string entry(99, 'e');
    {
        // The inner block closes the file, so its content is complete before the reader starts.
        std::ofstream file(folder() + "/2026-12-17.log");
        for (std::size_t i = 0; i < 3 * kLogReadChunk / 100; ++i) {
            file << entry << '\n';
        }
        // Two full longest lines and 10 bytes more, without an LF between them, so the reader has
        // to cut it into three.
        file << std::string(kLogLongestLine * 2 + 10, 'z') << "\nlast\n";
    }
    LogReader reader(folder());
    std::vector<std::string> all;
    int pieces = 0;
    // Reads until a call returns nothing; pieces counts the calls that returned lines.
    for (std::vector<std::string> lines; !(lines = reader.read()).empty(); ++pieces) {
        std::size_t bytes = 0;
        for (const std::string& line : lines) {
            bytes += line.size() + 1;
        }
        // A read may pass the chunk size by the line it is in the middle of, and so by no more
        // than the longest line.
        EXPECT_LE(bytes, kLogReadChunk + kLogLongestLine);
        all.insert(all.end(), lines.begin(), lines.end());
    }
    EXPECT_GE(pieces, 3);
    // The entries, plus three parts of the long line, plus "last".
    ASSERT_EQ(all.size(), 3 * kLogReadChunk / 100 + 4);
    EXPECT_EQ(all.front(), entry);
    EXPECT_EQ(all[all.size() - 4], std::string(kLogLongestLine, 'z'));
    EXPECT_EQ(all[all.size() - 3], std::string(kLogLongestLine, 'z'));
    EXPECT_EQ(all[all.size() - 2], std::string(10, 'z'));
    EXPECT_EQ(all.back(), "last");
}

// The tests call the logger's on-methods themselves, which lets them choose the order of events
// and where the received bytes are split.
class Logger : public LogFolder {
protected:
    [[nodiscard]] std::unique_ptr<SessionLogger> logger() {
        return std::make_unique<SessionLogger>(nullptr, QStringLiteral("lmx23x6"), folder(),
                                               [this] { return now; });
    }
};

TEST_F(Logger, RepliesAreLinesAndAnOpenLineIsWrittenAfterAQuietTime) {
    auto log = logger();
    log->onOpened(QStringLiteral("/dev/pts/3"));
    log->onSent("R0028\r\n");
    log->onReceived("OK R");
    // Completes the "OK R" of the call before, brings a whole second line and leaves "Prog" open,
    // so two replies are in the log and not three.
    log->onReceived(" 40\r\nOK N 4000\r\nProg");
    EXPECT_EQ(
        marked(support::logEntries(folder())),
        (std::vector<std::string>{"! opened", "> R0028\r\n", "< OK R 40\r\n", "< OK N 4000\r\n"}));
    // A CR alone does not end a line; this one is still open and waits for the quiet time.
    log->onReceived("ress 50%\r");
    // Waiting handles events, which the delayed write needs. The test's clock stands still
    // meanwhile, so the quiet time is not measured with it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return support::logEntries(folder()).size() == 5; }));
    EXPECT_EQ(marked(support::logEntries(folder())).back(), "< Progress 50%\r");
    // Reply bytes that came before a line sent are written before it.
    log->onReceived("LOCK");
    log->onSent("U\r\n");
    log->onLost(QStringLiteral("Port 1 (/dev/pts/3) was lost"));
    log->onBack(QStringLiteral("/dev/pts/4"));
    // Destroying the logger writes "closed", the tenth entry.
    log.reset();
    const auto entries = support::logEntries(folder());
    const auto shown = marked(entries);
    ASSERT_EQ(shown.size(), 10u);
    // Skips the five entries already compared above.
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 5, shown.end()),
              (std::vector<std::string>{"< LOCK", "> U\r\n", "! lost: Port 1 (/dev/pts/3) was lost",
                                        "! back", "! closed"}));
    // Entry 7 is the loss and still names the old device. After onBack the new one is used, down
    // to the closing entry.
    EXPECT_EQ(entries[7].device, "/dev/pts/3");
    EXPECT_EQ(entries.back().device, "/dev/pts/4");
    for (const LogEntry& e : entries) {
        EXPECT_EQ(e.program, "lmx23x6");
        EXPECT_EQ(e.pid, ::getpid());
    }
}

TEST_F(Logger, ALineWithoutEndIsWrittenOnceItIsLong) {
    auto log = logger();
    log->onOpened(QStringLiteral("/dev/pts/3"));
    const QByteArray stream(1500, 'x');
    log->onReceived(stream);
    const auto entries = support::logEntries(folder());
    // Nothing handles events between the call and this read, so the long line was written at once,
    // as 512, 512 and 476 bytes, without waiting for a quiet time.
    ASSERT_EQ(entries.size(), 4u) << "opened, then 1500 bytes in entries of at most 512";
    EXPECT_EQ(entries[1].text + entries[2].text + entries[3].text, stream.toStdString());
}

TEST_F(Logger, OffWritesNothingAndMakesNoFolder) {
    qputenv("LMX23X6_LOG", "off");
    auto log = logger();
    // The setting is read when the logger is made, so it can go right away. Left in place, it
    // would turn off the log for later tests in this process.
    qunsetenv("LMX23X6_LOG");
    EXPECT_FALSE(log->isOn());
    log->onOpened(QStringLiteral("/dev/pts/3"));
    log->onSent("R0028\r\n");
    log->onReceived("OK\r\n");
    // Destroyed before the check, so that a "closed" entry written at the end would be found too.
    log.reset();
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(Logger, ALogThatCannotBeWrittenSaysSoOnceAsASignal) {
    // Keeps the local day at the 17th, so that the logger opens the linked file.
    const Zone zone("UTC0");
    if (!fs::exists("/dev/full")) {
        GTEST_SKIP() << "SKIPPED LOUDLY: this machine has no /dev/full";
    }
    ASSERT_TRUE(fs::create_directories(folder()));
    fs::create_symlink("/dev/full", folder() + "/2026-12-17.log");
    auto log = logger();
    // Connected before the first event, as a signal sent earlier would not be counted.
    QSignalSpy said(log.get(), &SessionLogger::unwritable);
    log->onOpened(QStringLiteral("/dev/pts/3"));
    log->onSent("R0028\r\n");
    log->onReceived("OK\r\n");
    // Three events fail to be written and give one signal; the check also guards said[0] below.
    ASSERT_EQ(said.size(), 1);
    EXPECT_TRUE(said[0][0].toString().contains(QStringLiteral("cannot be written")));
}

} // namespace
} // namespace lmx

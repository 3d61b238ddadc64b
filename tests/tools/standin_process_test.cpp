// SPDX-License-Identifier: MIT
// Runs the built stand-in as its own process and plays the panel on the
// slave side of its pseudo-terminal.

#include "support/child.h"

#include <QProcessEnvironment>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Bounds a wait for output that should come at once; only a fault reaches it.
constexpr int kGiveUpMs = 10000;

// Reads fd into `seen` until it contains `wanted`; false on timeout or EOF.
bool readUntil(int fd, std::string& seen, const std::string& wanted) {
    while (seen.find(wanted) == std::string::npos) {
        pollfd pfd{fd, POLLIN, 0};
        if (poll(&pfd, 1, kGiveUpMs) <= 0) {
            return false;
        }
        char buf[256];
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) {
            return false;
        }
        seen.append(buf, std::size_t(n));
    }
    return true;
}

void writeAll(int fd, const std::string& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
}

class Standin : public ::testing::Test {
protected:
    // Starts the stand-in with --fref 10 and `extra`, and reads the device it
    // offers the panel (the link, when it was given one). With `input` (a
    // terminal's path), that is its stdin, and its stderr joins its stdout.
    void start(const QStringList& extra = {}, const QString& input = {}) {
        m_child.emplace(STANDIN_PATH, QStringList{"--fref", "10"} + extra,
                        QProcessEnvironment::systemEnvironment(),
                        support::Channels{.input = input, .errorsInOutput = !input.isEmpty()});
        m_device = support::offeredDevice(*m_child, kGiveUpMs).toStdString();
        ASSERT_FALSE(m_device.empty()) << said();
    }

    // Whether `wanted` came on its output.
    bool says(const std::string& wanted) {
        return m_child->waitForOut(QByteArray::fromStdString(wanted), kGiveUpMs);
    }
    // Its output so far, for failure messages.
    [[nodiscard]] std::string said() const { return m_child->out().toStdString(); }

    // Sends the signal, then waits for the stand-in to end.
    support::Finished stop(int signal) {
        EXPECT_EQ(kill(pid_t(m_child->pid()), signal), 0);
        return m_child->finish(kGiveUpMs);
    }

    // Opens the device as the panel would; the stand-in has made it raw.
    int openPort() {
        const int fd = open(m_device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        EXPECT_GE(fd, 0) << m_device << ": " << strerror(errno);
        return fd;
    }

    std::optional<support::Child> m_child;
    std::string m_device;
};

TEST_F(Standin, AnswersLinesThatArriveInPiecesAndPrintsTheirValues) {
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(m_device.rfind("/dev/pts/", 0), 0u) << said();
    const int port = openPort();
    ASSERT_GE(port, 0);
    std::string replies;
    writeAll(port, "R0028\r\nN40F");
    ASSERT_TRUE(readUntil(port, replies, "OK R 40\r\n")) << replies;
    writeAll(port, "A0\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK N 4000 pump on\r\n")) << replies;
    EXPECT_EQ(replies, "OK R 40\r\nOK N 4000 pump on\r\n");

    EXPECT_TRUE(says("\"R0028\\r\\n\"  R = 40\n")) << said();
    EXPECT_TRUE(says("\"N40FA0\\r\\n\"  N word = 266144: N = 4000, charge pump on")) << said();
    EXPECT_TRUE(says("Fout = 10 / 40 * 4000 = 1000 MHz\n")) << said();

    replies.clear();
    writeAll(port, "r0028\r\nN40FA\r\nR0028\n");
    ASSERT_TRUE(readUntil(port, replies, "ERR line must end in CR LF\r\n")) << replies;
    EXPECT_EQ(replies, "ERR lower-case command r\r\nERR N needs 5 hex digits, got 4\r\n"
                       "ERR line must end in CR LF\r\n");
    EXPECT_TRUE(says("\"r0028\\r\\n\"  rejected: lower-case command r\n")) << said();
    close(port);
}

TEST_F(Standin, KeepsServingAfterThePanelClosesOrDiesAndStopsOnCtrlC) {
    ASSERT_NO_FATAL_FAILURE(start());
    int port = openPort();
    ASSERT_GE(port, 0);
    std::string replies;
    writeAll(port, "U\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK U\r\n")) << replies;
    close(port);

    port = openPort();
    ASSERT_GE(port, 0);
    replies.clear();
    writeAll(port, "W\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK W\r\n")) << replies;
    close(port);

    // A panel killed while it held the port leaves it exclusive, which would
    // lock out a restarted panel run by an ordinary user.
    port = openPort();
    ASSERT_GE(port, 0);
    ASSERT_EQ(ioctl(port, TIOCEXCL), 0);
    int exclusive = 1;
    for (int tries = 0; exclusive != 0 && tries < kGiveUpMs / 50; ++tries) {
        ASSERT_EQ(ioctl(port, TIOCGEXCL, &exclusive), 0);
        if (exclusive != 0) {
            usleep(50 * 1000);
        }
    }
    EXPECT_EQ(exclusive, 0) << "the stand-in left the port exclusive";
    close(port);

    const support::Finished stopped = stop(SIGINT);
    EXPECT_EQ(stopped.status, 0) << "ended by itself, and well";
    EXPECT_TRUE(stopped.out.contains("Stopped.\n")) << said();
}

// Started from a terminal, Ctrl-D (end of input) takes the keys away and
// nothing else: the stand-in goes on answering, and SIGUSR1 still unplugs.
TEST_F(Standin, EndOfInputOnATerminalLeavesItRunningWithoutKeys) {
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    ASSERT_NO_FATAL_FAILURE(start({"--away", "100"}, QString::fromLocal8Bit(ptsname(terminal))));
    ASSERT_TRUE(says("Enter or SIGUSR1")) << "stdin is a terminal";

    // The terminal's own end-of-input character, as Ctrl-D types it.
    termios settings{};
    ASSERT_EQ(tcgetattr(terminal, &settings), 0);
    writeAll(terminal, std::string(1, char(settings.c_cc[VEOF])));
    ASSERT_TRUE(says("input closed; SIGUSR1 still unplugs\n")) << said();
    usleep(200 * 1000);
    ASSERT_TRUE(m_child->running()) << "the stand-in ended at end of input";

    const int port = openPort();
    ASSERT_GE(port, 0);
    std::string replies;
    writeAll(port, "R0028\r\n");
    EXPECT_TRUE(readUntil(port, replies, "OK R 40\r\n")) << replies;
    close(port);
    ASSERT_EQ(kill(pid_t(m_child->pid()), SIGUSR1), 0);
    EXPECT_TRUE(says("plugged back in: ")) << said();
    // Enter no longer counts once the input has ended.
    writeAll(terminal, "\n");
    usleep(300 * 1000);
    ASSERT_EQ(kill(pid_t(m_child->pid()), SIGTERM), 0);
    ASSERT_TRUE(says("Stopped.\n")) << said();
    std::size_t unplugs = 0;
    const std::string all = said();
    for (auto at = all.find("unplugged:"); at != std::string::npos;
         at = all.find("unplugged:", at + 1)) {
        ++unplugs;
    }
    EXPECT_EQ(unplugs, 1u) << all;
    close(terminal);
}

// Unplugging closes the pty under an open port and removes the link; after
// --away a new pty answers behind the same link, with a module that forgot
// the registers it was sent.
TEST_F(Standin, UnplugHangsUpThePortAndAFreshPtyComesBackBehindTheLink) {
    char folder[] = "/tmp/standin-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string link = std::string(folder) + "/module";
    ASSERT_NO_FATAL_FAILURE(start({"--link", QString::fromStdString(link), "--away", "300"}));
    ASSERT_EQ(m_device, link) << said();
    const std::string first = std::filesystem::read_symlink(link).string();
    ASSERT_EQ(first.rfind("/dev/pts/", 0), 0u) << first;

    int port = openPort();
    ASSERT_GE(port, 0);
    std::string replies;
    writeAll(port, "R0028\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK R 40\r\n")) << replies;

    ASSERT_EQ(kill(pid_t(m_child->pid()), SIGUSR1), 0);
    ASSERT_TRUE(says("unplugged: " + first + " closed, link " + link + " removed\n")) << said();
    // The open port sees the far end hang up.
    pollfd pfd{port, POLLIN, 0};
    ASSERT_EQ(poll(&pfd, 1, kGiveUpMs), 1);
    EXPECT_TRUE(pfd.revents & POLLHUP) << pfd.revents;
    close(port);

    ASSERT_TRUE(says("plugged back in: ")) << said();
    ASSERT_TRUE(says(" behind " + link + "\n")) << said();
    std::error_code ec;
    ASSERT_TRUE(std::filesystem::is_symlink(link, ec)) << said();

    port = openPort();
    ASSERT_GE(port, 0);
    replies.clear();
    writeAll(port, "N40FA0\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK N 4000 pump on\r\n")) << replies;
    // The restarted module no longer knows R, so it names no output frequency.
    writeAll(port, "U\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK U\r\n")) << replies;
    const auto afterReplug = said().rfind("plugged back in");
    ASSERT_TRUE(says("\"U\\r\\n\"")) << said();
    EXPECT_EQ(said().find("Fout", afterReplug), std::string::npos) << said();
    close(port);

    // The link goes with the stand-in.
    stop(SIGTERM);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(link, ec)));
    std::filesystem::remove_all(folder, ec);
}

// --chip lmx2326 shows the 2000 kHz trap: the panel's R0005 and N401F4 give
// N = 500, which the 32/33 prescaler cannot split.
TEST_F(Standin, AsAModelOfAPartShowsTheTrap) {
    ASSERT_NO_FATAL_FAILURE(start({"--chip", "lmx2326"}));
    EXPECT_TRUE(says("Modelling an LMX2326: 32/33 prescaler, highest input "
                     "2800 MHz\n"))
        << said();
    const int port = openPort();
    ASSERT_GE(port, 0);
    std::string replies;
    writeAll(port, "R0005\r\nN401F4\r\n");
    ASSERT_TRUE(readUntil(port, replies, "OK N 500 pump on\r\n")) << replies;
    EXPECT_TRUE(says("LMX2326: B = 15, A = 20 on the 32/33 prescaler; cannot follow: N = 500 "
                     "gives B = 15 < A = 20"))
        << said();
    close(port);
}

TEST(StandinChip, TakesOnlyANamedPart) {
    for (const char* chip : {"any", "lmx2300"}) {
        SCOPED_TRACE(chip);
        const support::Finished refused = support::run(STANDIN_PATH, {"--chip", chip});
        EXPECT_EQ(refused.status, 2) << refused.err.toStdString();
    }
}

// Every refusal of its command line exits 2, and the manual page and --help
// say what each status means.
TEST(StandinExit, ABadCommandLineIsTwoAsItsPageSays) {
    const struct {
        const char* why;
        const char* args;
        int status;
    } cases[] = {
        {.why = "help", .args = "--help", .status = 0},
        {.why = "an unknown option", .args = "--bogus", .status = 2},
        {.why = "a value missing", .args = "--fref", .status = 2},
        {.why = "a unit on a number", .args = "--fref 10MHz", .status = 2},
        {.why = "a fractional wait", .args = "--away 2.5", .status = 2},
        {.why = "a word that is no option", .args = "now", .status = 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const support::Finished done =
            support::run(STANDIN_PATH, QString::fromUtf8(c.args).split(QLatin1Char(' ')));
        EXPECT_EQ(done.status, c.status) << done.err.toStdString();
    }

    std::ifstream in(STANDIN_PAGE);
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto section = page.find(".SH EXIT STATUS");
    ASSERT_NE(section, std::string::npos) << "the page has an EXIT STATUS section";
    const std::string statuses = page.substr(section, page.find(".SH", section + 1) - section);
    for (const char* status : {".B 0\n", ".B 1\n", ".B 2\nA bad option"}) {
        EXPECT_NE(statuses.find(status), std::string::npos) << status;
    }
}

// A path that is not a link is never replaced.
TEST(StandinLink, RefusesToReplaceAFile) {
    char folder[] = "/tmp/standin-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string file = std::string(folder) + "/keep";
    { std::ofstream(file) << "kept"; }
    const support::Finished refused =
        support::run(STANDIN_PATH, {"--link", QString::fromStdString(file)});
    EXPECT_EQ(refused.status, 1) << refused.err.toStdString();
    std::ifstream in(file);
    std::string kept;
    in >> kept;
    EXPECT_EQ(kept, "kept");
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

// A relative link is made in the folder the stand-in starts in, and offered
// to the panel by its whole path, which holds from any folder.
TEST(StandinLink, ARelativeLinkIsOfferedByItsWholePath) {
    char folder[] = "/tmp/standin-link-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string whole = std::filesystem::canonical(folder).string() + "/mod1";
    {
        support::Child standin(STANDIN_PATH, {"--fref", "10", "--link", "mod1"},
                               QProcessEnvironment::systemEnvironment(),
                               support::Channels{.folder = folder});
        EXPECT_TRUE(
            standin.waitForOut(QByteArray::fromStdString("LMX23X6_COM1=" + whole + " "), kGiveUpMs))
            << standin.out().toStdString();
        EXPECT_TRUE(std::filesystem::is_symlink(whole));
        EXPECT_EQ(kill(pid_t(standin.pid()), SIGINT), 0);
        EXPECT_EQ(standin.finish(kGiveUpMs).status, 0);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(whole)))
        << "the link goes when the stand-in ends";
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

} // namespace

// SPDX-License-Identifier: MIT
// lmx23x6-standin: a stand-in synthesizer module on a pseudo-terminal, for
// trying the panel without hardware.
//
// It holds both ends of the pty: the master to read the panel's command lines
// and answer them, and one slave descriptor of its own so that the panel can
// close and reopen the port without the master reporting a hang-up (EIO) in
// between. Signals are blocked except inside ppoll(), so Ctrl-C ends the loop
// at a known point.
//
// With --link PATH it keeps a symbolic link at PATH to its pty, as udev keeps
// a /dev/serial/by-id name for an adapter. It can be unplugged (SIGUSR1, or
// Enter when its input is a terminal): both ends of the pty close, so that the
// panel sees a hang-up, the link goes, and after a while (--away) a new pty
// appears behind the same link, as an adapter plugged back in.
//
// The serial layer marks the port exclusive (TIOCEXCL) while it holds it and
// clears that on close; a panel that dies without closing leaves the flag set,
// and the kernel then refuses every later open by a non-root user. So the
// stand-in clears the flag once a second: a second panel could then open the
// same pty, which matters less than a stand-in that must be restarted.

#include "common/escaped.h"
#include "common/numbers.h"
#include "lmx_version.h"
#include "protocol.h"
#include "registers/texts.h"

#include <QCommandLineParser>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

using lmx::tools::escaped;

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_unplug = 0;

void onStopSignal(int) {
    g_stop = 1;
}

void onUnplugSignal(int) {
    g_unplug = 1;
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "lmx23x6-standin: %s\n", text.c_str());
}

// "19:09:27.123", local time.
std::string localTime() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(floor<std::chrono::seconds>(now));
    tm local{};
    localtime_r(&seconds, &local);
    std::array<char, 32> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%H:%M:%S", &local);
    const auto ms = (floor<milliseconds>(now) - floor<std::chrono::seconds>(now)).count();
    const char fraction[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10),
                             char('0' + ms % 10)};
    return std::string(buf.data(), n) + std::string(fraction, sizeof fraction);
}

// A wait for ppoll().
timespec timespecOf(std::chrono::nanoseconds wait) {
    const auto whole = std::chrono::floor<std::chrono::seconds>(wait);
    return {time_t(whole.count()), long((wait - whole).count())};
}

void usage(std::FILE* to) {
    std::fputs("Usage: lmx23x6-standin [--fref MHz] [--no-reply] [--link PATH] [--away MS]\n"
               "                       [--chip CHIP]\n"
               "\n"
               "Stands in for an LMX23x6 synthesizer module: opens a pseudo-terminal,\n"
               "prints the command that starts the panel on it, then prints each command\n"
               "line received with the time and the value it carries, and answers it\n"
               "with a short OK or ERR text.\n"
               "\n"
               "  --fref MHz   reference frequency; with it the output frequency that the\n"
               "               received R and N give (Fref / R * N) is printed\n"
               "  --no-reply   answer nothing, like a module that stays silent\n"
               "  --link PATH  keep a symbolic link to the pseudo-terminal at PATH, as\n"
               "               udev keeps /dev/serial/by-id names; the panel is then\n"
               "               started on PATH\n"
               "  --away MS    how long an unplugged stand-in stays away (default 1500)\n"
               "  --chip CHIP  model the part: lmx2306, lmx2316 or lmx2326; for each R\n"
               "               and N line, print B and A and the output it locks to, or\n"
               "               every rule of the part that the setting breaks\n"
               "  --help       this text\n"
               "  --version    the version\n"
               "\n"
               "SIGUSR1, or Enter when the input is a terminal, unplugs it: the\n"
               "pseudo-terminal closes and, after --away milliseconds, a new one appears\n"
               "(behind the same link). End of input (Ctrl-D) leaves SIGUSR1 alone to\n"
               "unplug it. Ctrl-C ends it.\n",
               to);
}

// The command that starts the panel: the panel installed next to this program
// (by its bare name when that directory is on PATH), else the one in the build
// tree, else the bare name.
std::string panelCommand() {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::optional<fs::path> panel;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && fs::exists(self.parent_path() / "lmx23x6", ec)) {
        panel = self.parent_path() / "lmx23x6";
    }
#ifdef LMX_PANEL_BUILD_PATH
    if (!panel && fs::exists(LMX_PANEL_BUILD_PATH, ec)) {
        panel = fs::path(LMX_PANEL_BUILD_PATH);
    }
#endif
    if (!panel) {
        return "lmx23x6";
    }
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path dir(dirs.substr(0, colon));
        if (!dir.empty() && fs::equivalent(dir, panel->parent_path(), ec)) {
            return "lmx23x6";
        }
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return panel->string();
}

struct Options {
    std::optional<double> m_frefMHz;
    bool m_reply = true;
    std::string m_link;
    std::chrono::milliseconds m_awayMs{1500};
    std::optional<lmx::Chip> m_chip;
};

// nullopt after printing why the arguments are unusable. Qt cuts the line
// into options (--x v, --x=v); the numbers are read as strictly as
// lmx23x6ctl reads its own.
std::optional<Options> parseOptions(int argc, char** argv, bool& printedAndDone) {
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")}, QString());
    const QCommandLineOption version(QStringLiteral("version"), QString());
    const QCommandLineOption noReply(QStringLiteral("no-reply"), QString());
    const QCommandLineOption fref(QStringLiteral("fref"), QString(), QStringLiteral("MHz"));
    const QCommandLineOption link(QStringLiteral("link"), QString(), QStringLiteral("PATH"));
    const QCommandLineOption away(QStringLiteral("away"), QString(), QStringLiteral("MS"));
    const QCommandLineOption chip(QStringLiteral("chip"), QString(), QStringLiteral("CHIP"));
    parser.addOptions({help, version, noReply, fref, link, away, chip});
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args.append(QString::fromLocal8Bit(argv[i]));
    }
    const bool parsed = parser.parse(args);
    if (parser.isSet(help)) {
        usage(stdout);
        printedAndDone = true;
        return std::nullopt;
    }
    if (parser.isSet(version)) {
        std::puts("lmx23x6-standin " LMX_VERSION);
        printedAndDone = true;
        return std::nullopt;
    }
    if (!parsed) {
        // In the words the stand-in has always used; Qt's own is the fallback.
        const QStringList unknown = parser.unknownOptionNames();
        const QString last = args.back();
        if (!unknown.isEmpty()) {
            complain("unknown option \"--" + unknown.front().toStdString() + "\" (see --help)");
        } else if (last == "--fref" || last == "--link" || last == "--away" || last == "--chip") {
            complain(last.toStdString() + " needs a value");
        } else {
            complain(parser.errorText().toStdString() + " (see --help)");
        }
        return std::nullopt;
    }
    if (!parser.positionalArguments().isEmpty()) {
        complain("unexpected argument \"" + parser.positionalArguments().front().toStdString() +
                 "\" (see --help)");
        return std::nullopt;
    }
    for (const QCommandLineOption* once : {&fref, &link, &away, &chip}) {
        if (parser.values(*once).size() > 1) {
            complain("--" + once->names().front().toStdString() +
                     " is given more than once: give it once");
            return std::nullopt;
        }
    }

    Options options;
    options.m_reply = !parser.isSet(noReply);
    if (parser.isSet(fref)) {
        const auto mhz = lmx::tools::strictNumber("fref", parser.value(fref).toStdString());
        if (!mhz) {
            complain(mhz.error().message);
            return std::nullopt;
        }
        if (*mhz <= 0) {
            complain("--fref needs a positive number of MHz, not \"" +
                     parser.value(fref).toStdString() + "\"");
            return std::nullopt;
        }
        options.m_frefMHz = *mhz;
    }
    if (parser.isSet(link)) {
        options.m_link = parser.value(link).toLocal8Bit().toStdString();
        if (options.m_link.empty()) {
            complain("--link needs a path");
            return std::nullopt;
        }
    }
    if (parser.isSet(away)) {
        const auto ms = lmx::tools::strictWhole("away", parser.value(away).toStdString(), 0,
                                                86400000, "milliseconds");
        if (!ms) {
            complain(ms.error().message);
            return std::nullopt;
        }
        options.m_awayMs = std::chrono::milliseconds(*ms);
    }
    if (parser.isSet(chip)) {
        const std::string name = parser.value(chip).toStdString();
        const auto part = lmx::chipByName(name);
        // A module carries one part; "any" is a choice for the panel and the tool.
        if (!part || *part == lmx::Chip::Any) {
            complain("--chip takes lmx2306, lmx2316 or lmx2326, not \"" + name + "\"");
            return std::nullopt;
        }
        options.m_chip = *part;
    }
    return options;
}

// Both ends of one pseudo-terminal, closed with the object.
class Pty {
public:
    Pty() = default;
    Pty(Pty&& other) noexcept
        : m_master(std::exchange(other.m_master, -1))
        , m_slave(std::exchange(other.m_slave, -1))
        , m_device(std::move(other.m_device)) {}
    Pty& operator=(Pty&& other) noexcept {
        if (this != &other) {
            close();
            m_master = std::exchange(other.m_master, -1);
            m_slave = std::exchange(other.m_slave, -1);
            m_device = std::move(other.m_device);
        }
        return *this;
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;
    ~Pty() { close(); }

    // A raw pty at 9600 baud whose master does not block; nullopt after
    // complaining.
    [[nodiscard]] static std::optional<Pty> open();

    [[nodiscard]] bool isOpen() const { return m_master >= 0; }
    [[nodiscard]] int master() const { return m_master; }
    [[nodiscard]] int slave() const { return m_slave; }
    [[nodiscard]] const std::string& device() const { return m_device; }

    // The far end hangs up: the panel's reads end and its node goes once it
    // lets go.
    void close() {
        for (int* fd : {&m_slave, &m_master}) {
            if (*fd >= 0) {
                ::close(*fd);
            }
            *fd = -1;
        }
    }

private:
    int m_master = -1;
    int m_slave = -1;
    std::string m_device;
};

std::optional<Pty> Pty::open() {
    Pty pty;
    pty.m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.m_master < 0 || grantpt(pty.m_master) != 0 || unlockpt(pty.m_master) != 0) {
        complain(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::array<char, 128> name{};
    if (ptsname_r(pty.m_master, name.data(), name.size()) != 0) {
        complain(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    pty.m_device = name.data();
    pty.m_slave = ::open(pty.m_device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (pty.m_slave < 0 || tcgetattr(pty.m_slave, &raw) != 0) {
        complain("cannot open " + pty.m_device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Raw, so that CR and LF pass unchanged and nothing is echoed back to us.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (tcsetattr(pty.m_slave, TCSANOW, &raw) != 0) {
        complain("cannot set raw mode on " + pty.m_device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const int flags = fcntl(pty.m_master, F_GETFL);
    fcntl(pty.m_master, F_SETFL, flags | O_NONBLOCK);
    return pty;
}

// Points the link at the device in one step (a new link renamed over the old
// one), so that a watcher never sees a link to the wrong place. Refuses to
// replace anything that is not a symbolic link.
bool placeLink(const std::string& link, const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const auto status = fs::symlink_status(link, ec);
    if (!ec && fs::exists(status) && !fs::is_symlink(status)) {
        complain(link + " exists and is not a symbolic link; not replacing it");
        return false;
    }
    const std::string temporary = link + ".new";
    fs::remove(temporary, ec);
    fs::create_symlink(device, temporary, ec);
    if (!ec) {
        fs::rename(temporary, link, ec);
    }
    if (ec) {
        complain("cannot make the link " + link + ": " + ec.message());
        fs::remove(temporary, ec);
        return false;
    }
    return true;
}

// Removes the link if it is one; anything else at that path stays.
void removeLink(const std::string& link) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::is_symlink(fs::symlink_status(link, ec))) {
        fs::remove(link, ec);
    }
}

void answer(int master, const std::string& reply) {
    const std::string bytes = reply + "\r\n";
    const ssize_t n = write(master, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
        complain("reply not sent in full: " +
                 std::string(n < 0 ? std::strerror(errno) : "the panel is not reading"));
    }
}

} // namespace

int main(int argc, char** argv) {
    bool printedAndDone = false;
    const auto options = parseOptions(argc, argv, printedAndDone);
    if (!options) {
        return printedAndDone ? 0 : 2;
    }

    sigset_t handled;
    sigemptyset(&handled);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
        sigaddset(&handled, sig);
    }
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &handled, &waitMask);
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = onStopSignal;
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(sig, &action, nullptr);
    }
    action.sa_handler = onUnplugSignal;
    sigaction(SIGUSR1, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    auto opened = Pty::open();
    if (!opened) {
        return 1;
    }
    Pty pty = std::move(*opened);
    const std::string& link = options->m_link;
    if (!link.empty() && !placeLink(link, pty.device())) {
        return 1;
    }
    const std::string port = link.empty() ? pty.device() : link;

    say("Stand-in LMX23x6 module on " + pty.device() +
        (link.empty() ? "" : " (link " + link + ")"));
    say("Start the panel on it with:");
    say("  LMX23X6_COM1=" + port + " " + panelCommand());
    say("and choose port 1. Ctrl-C ends the stand-in.");
    // Enter unplugs only when a person can press it.
    bool keys = isatty(STDIN_FILENO) != 0;
    say(std::string(keys ? "Enter or SIGUSR1" : "SIGUSR1") + " (kill -USR1 " +
        std::to_string(getpid()) + ") unplugs it for " + std::to_string(options->m_awayMs.count()) +
        " ms.");
    if (options->m_frefMHz) {
        say("Fref = " + lmx::shortMhzText(*options->m_frefMHz) + " MHz");
    }
    if (options->m_chip) {
        const lmx::ChipPart& part = *lmx::chipPart(*options->m_chip);
        say("Modelling an " + std::string(part.title) + ": " + std::to_string(part.prescaler) +
            "/" + std::to_string(part.prescaler + 1) + " prescaler, highest input " +
            lmx::shortMhzText(part.maxOutputMHz) + " MHz");
    }

    lmx::standin::LineSplitter splitter;
    lmx::standin::Module module(options->m_frefMHz, options->m_chip);
    std::array<char, 512> buf{};
    // While unplugged: when to come back.
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> backAt;
    while (!g_stop) {
        if (g_unplug) {
            g_unplug = 0;
            if (pty.isOpen()) {
                say(localTime() + "  unplugged: " + pty.device() + " closed" +
                    (link.empty() ? "" : ", link " + link + " removed"));
                pty.close();
                if (!link.empty()) {
                    removeLink(link);
                }
                backAt = Clock::now() + options->m_awayMs;
            }
        }
        if (backAt && Clock::now() >= *backAt) {
            backAt.reset();
            auto fresh = Pty::open();
            if (!fresh) {
                return 1;
            }
            pty = std::move(*fresh);
            if (!link.empty() && !placeLink(link, pty.device())) {
                return 1;
            }
            // A module that restarts forgets what it was told.
            splitter = lmx::standin::LineSplitter();
            module = lmx::standin::Module(options->m_frefMHz, options->m_chip);
            say(localTime() + "  plugged back in: " + pty.device() +
                (link.empty() ? "" : " behind " + link));
        }

        std::array<pollfd, 2> pfds{};
        nfds_t count = 0;
        if (pty.isOpen()) {
            pfds[count++] = {pty.master(), POLLIN, 0};
        }
        if (keys) {
            pfds[count++] = {STDIN_FILENO, POLLIN, 0};
        }
        // Once a second the exclusive flag is cleared; while away, the wait
        // ends when the stand-in is due back.
        timespec timeout = timespecOf(std::chrono::seconds(1));
        if (backAt) {
            timeout = timespecOf(std::max(Clock::duration::zero(), *backAt - Clock::now()));
        }
        const int ready = ppoll(pfds.data(), count, &timeout, &waitMask);
        if (ready == 0) {
            if (pty.isOpen()) {
                ioctl(pty.slave(), TIOCNXCL);
            }
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            complain(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (pfds[i].revents == 0) {
                continue;
            }
            if (pfds[i].fd == STDIN_FILENO) {
                const ssize_t n = read(STDIN_FILENO, buf.data(), buf.size());
                if (n <= 0) {
                    // Ctrl-D, or the terminal went away: carry on without keys.
                    complain("input closed; SIGUSR1 still unplugs");
                    keys = false;
                    continue;
                }
                if (std::memchr(buf.data(), '\n', std::size_t(n)) != nullptr) {
                    g_unplug = 1;
                }
                continue;
            }
            const ssize_t n = read(pty.master(), buf.data(), buf.size());
            if (n < 0) {
                if (errno == EAGAIN || errno == EINTR) {
                    continue;
                }
                complain(std::string("read failed: ") + std::strerror(errno));
                return 1;
            }
            for (const auto& line : splitter.feed(std::string_view(buf.data(), std::size_t(n)))) {
                const auto outcome = module.handle(line);
                // The line as it came over the wire, its LF included.
                const std::string shown =
                    "\"" + escaped(line.bytes) + (line.tooLong ? "...\"" : "\\n\"");
                const std::string time = localTime();
                const std::string indent(time.size(), ' ');
                for (std::size_t j = 0; j < outcome.log.size(); ++j) {
                    say((j == 0 ? time + "  " + shown + "  " : indent + "  ") + outcome.log[j]);
                }
                if (options->m_reply) {
                    answer(pty.master(), outcome.reply);
                }
            }
        }
    }
    say("Stopped.");
    pty.close();
    if (!link.empty()) {
        removeLink(link);
    }
    return 0;
}

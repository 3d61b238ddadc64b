// lmx23x6-standin: a stand-in synthesizer module on a pseudo-terminal, for
// trying the panel without hardware.
//
// It holds both ends of the pty: the master to read the panel's command lines
// and answer them, and one slave descriptor of its own so that the panel can
// close and reopen the port without the master reporting a hang-up (EIO) in
// between. Signals are blocked except inside ppoll(), so Ctrl-C ends the loop
// at a known point.
//
// The serial layer marks the port exclusive (TIOCEXCL) while it holds it and
// clears that on close; a panel that dies without closing leaves the flag set,
// and the kernel then refuses every later open by a non-root user. So the
// stand-in clears the flag once a second: a second panel could then open the
// same pty, which matters less than a stand-in that must be restarted.

#include "protocol.h"

#include <array>
#include <cerrno>
#include <charconv>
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

namespace {

using lmx::standin::escaped;

volatile std::sig_atomic_t g_stop = 0;

void onStopSignal(int) {
    g_stop = 1;
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "lmx23x6-standin: %s\n", text.c_str());
}

std::string localTime() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::array<char, 32> buf{};
    const std::size_t n = std::strftime(buf.data(), buf.size(), "%H:%M:%S", &local);
    const int ms = static_cast<int>(now.tv_nsec / 1000000 % 1000);
    const char fraction[] = {'.', char('0' + ms / 100), char('0' + ms / 10 % 10),
                             char('0' + ms % 10)};
    return std::string(buf.data(), n) + std::string(fraction, sizeof fraction);
}

void usage(std::FILE* to) {
    std::fputs("Usage: lmx23x6-standin [--fref MHz] [--no-reply]\n"
               "\n"
               "Stands in for an LMX23x6 synthesizer module: opens a pseudo-terminal,\n"
               "prints the command that starts the panel on it, then prints each command\n"
               "line received with the time and the value it carries, and answers it\n"
               "with a short OK or ERR text.\n"
               "\n"
               "  --fref MHz   reference frequency; with it the output frequency that the\n"
               "               received R and N give (Fref / R * N) is printed\n"
               "  --no-reply   answer nothing, like a module that stays silent\n"
               "  --help       this text\n"
               "\n"
               "Ctrl-C ends it.\n",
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
    if (!ec && fs::exists(self.parent_path() / "lmx23x6", ec))
        panel = self.parent_path() / "lmx23x6";
#ifdef LMX_PANEL_BUILD_PATH
    if (!panel && fs::exists(LMX_PANEL_BUILD_PATH, ec))
        panel = fs::path(LMX_PANEL_BUILD_PATH);
#endif
    if (!panel)
        return "lmx23x6";
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path dir(dirs.substr(0, colon));
        if (!dir.empty() && fs::equivalent(dir, panel->parent_path(), ec))
            return "lmx23x6";
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return panel->string();
}

struct Options {
    std::optional<double> frefMHz;
    bool reply = true;
};

// nullopt after printing why the arguments are unusable.
std::optional<Options> parseOptions(int argc, char** argv, bool& helpShown) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            usage(stdout);
            helpShown = true;
            return std::nullopt;
        }
        if (arg == "--no-reply") {
            options.reply = false;
        } else if (arg == "--fref" || arg.starts_with("--fref=")) {
            std::string_view value;
            if (arg == "--fref") {
                if (i + 1 == argc) {
                    complain("--fref needs a value in MHz");
                    return std::nullopt;
                }
                value = argv[++i];
            } else {
                value = arg.substr(7);
            }
            double mhz = 0;
            const auto [end, err] = std::from_chars(value.data(), value.data() + value.size(), mhz);
            if (err != std::errc{} || end != value.data() + value.size() || !std::isfinite(mhz) ||
                mhz <= 0) {
                complain("--fref needs a positive number of MHz, not \"" + std::string(value) +
                         "\"");
                return std::nullopt;
            }
            options.frefMHz = mhz;
        } else {
            complain("unknown option \"" + std::string(arg) + "\" (see --help)");
            return std::nullopt;
        }
    }
    return options;
}

struct Pty {
    int master = -1;
    int slave = -1;
    std::string device;
};

std::optional<Pty> openPty() {
    Pty pty;
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0 || grantpt(pty.master) != 0 || unlockpt(pty.master) != 0) {
        complain(std::string("cannot make a pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    std::array<char, 128> name{};
    if (ptsname_r(pty.master, name.data(), name.size()) != 0) {
        complain(std::string("cannot name the pseudo-terminal: ") + std::strerror(errno));
        return std::nullopt;
    }
    pty.device = name.data();
    pty.slave = open(pty.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios raw{};
    if (pty.slave < 0 || tcgetattr(pty.slave, &raw) != 0) {
        complain("cannot open " + pty.device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    // Raw, so that CR and LF pass unchanged and nothing is echoed back to us.
    cfmakeraw(&raw);
    cfsetispeed(&raw, B9600);
    cfsetospeed(&raw, B9600);
    if (tcsetattr(pty.slave, TCSANOW, &raw) != 0) {
        complain("cannot set raw mode on " + pty.device + ": " + std::strerror(errno));
        return std::nullopt;
    }
    const int flags = fcntl(pty.master, F_GETFL);
    fcntl(pty.master, F_SETFL, flags | O_NONBLOCK);
    return pty;
}

void answer(int master, const std::string& reply) {
    const std::string bytes = reply + "\r\n";
    const ssize_t n = write(master, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size()))
        complain("reply not sent in full: " +
                 std::string(n < 0 ? std::strerror(errno) : "the panel is not reading"));
}

} // namespace

int main(int argc, char** argv) {
    bool helpShown = false;
    const auto options = parseOptions(argc, argv, helpShown);
    if (!options)
        return helpShown ? 0 : 2;

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    sigset_t waitMask;
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaction(sig, &action, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    const auto pty = openPty();
    if (!pty)
        return 1;

    say("Stand-in LMX23x6 module on " + pty->device);
    say("Start the panel on it with:");
    say("  LMX23X6_COM1=" + pty->device + " " + panelCommand());
    say("and choose port 1. Ctrl-C ends the stand-in.");
    if (options->frefMHz)
        say("Fref = " + lmx::standin::mhzText(*options->frefMHz) + " MHz");

    lmx::standin::LineSplitter splitter;
    lmx::standin::Module module(options->frefMHz);
    std::array<char, 512> buf{};
    while (!g_stop) {
        pollfd pfd{pty->master, POLLIN, 0};
        const timespec exclusiveCheck{1, 0};
        const int ready = ppoll(&pfd, 1, &exclusiveCheck, &waitMask);
        if (ready == 0) {
            ioctl(pty->slave, TIOCNXCL);
            continue;
        }
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            complain(std::string("poll failed: ") + std::strerror(errno));
            return 1;
        }
        const ssize_t n = read(pty->master, buf.data(), buf.size());
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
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
            for (std::size_t i = 0; i < outcome.log.size(); ++i)
                say((i == 0 ? time + "  " + shown + "  " : indent + "  ") + outcome.log[i]);
            if (options->reply)
                answer(pty->master, outcome.reply);
        }
    }
    say("Stopped.");
    close(pty->slave);
    close(pty->master);
    return 0;
}

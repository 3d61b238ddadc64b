// SPDX-License-Identifier: MIT
#include "loop.h"

#include "protocol.h"
#include "pty.h"
#include "registers/texts.h"
#include "registers/wire.h"
#include "say.h"
#include "sdr/published.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <poll.h>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>

namespace lmx::standin {

namespace {

volatile std::sig_atomic_t g_stop = 0;
volatile std::sig_atomic_t g_unplug = 0;

void onStopSignal(int) {
    g_stop = 1;
}

void onUnplugSignal(int) {
    g_unplug = 1;
}

// Blocks the signals the loop handles and installs their handlers; gives the
// mask that ppoll() lets them through with.
sigset_t catchSignals() {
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
    return waitMask;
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

void greet(const Options& options, const Pty& pty, bool keys) {
    const std::string& link = options.link;
    say("Stand-in LMX23x6 module on " + pty.device() +
        (link.empty() ? "" : " (link " + link + ")"));
    say("Start the panel on it with:");
    say("  LMX23X6_COM1=" + (link.empty() ? pty.device() : link) + " " + panelCommand());
    say("and choose port 1. Ctrl-C ends the stand-in.");
    say(std::string(keys ? "Enter or SIGUSR1" : "SIGUSR1") + " (kill -USR1 " +
        std::to_string(getpid()) + ") unplugs it for " + std::to_string(options.away.count()) +
        " ms.");
    if (options.frefMHz) {
        say("Fref = " + shortMhzText(*options.frefMHz) + " MHz");
    }
    if (options.chip) {
        const ChipPart& part = *chipPart(*options.chip);
        say("Modelling an " + std::string(part.title) + ": " + std::to_string(part.prescaler) +
            "/" + std::to_string(part.prescaler + 1) + " prescaler, highest input " +
            shortMhzText(part.maxOutputMHz) + " MHz");
    }
}

void answer(int master, const std::string& reply) {
    const std::string bytes = reply + std::string(kLineEnd);
    const ssize_t n = write(master, bytes.data(), bytes.size());
    if (n != static_cast<ssize_t>(bytes.size())) {
        complain("reply not sent in full: " +
                 std::string(n < 0 ? std::strerror(errno) : "the panel is not reading"));
    }
}

// Prints each line as it came over the wire with what the module made of it.
void show(const RawLine& line, const LineReply& handled) {
    // The line as it came over the wire, its LF included.
    const std::string shown = "\"" + escaped(line.bytes) + (line.tooLong ? "...\"" : "\\n\"");
    const std::string time = localTime();
    const std::string indent(time.size(), ' ');
    for (std::size_t j = 0; j < handled.log.size(); ++j) {
        say((j == 0 ? time + "  " + shown + "  " : indent + "  ") + handled.log[j]);
    }
}

} // namespace

int run(const Options& options) {
    const sigset_t waitMask = catchSignals();

    auto opened = Pty::open();
    if (!opened) {
        return kExitFailed;
    }
    Pty pty = std::move(*opened);
    const std::string& link = options.link;
    if (!link.empty() && !placeLink(link, pty.device())) {
        return kExitFailed;
    }
    // Enter unplugs only when a person can press it.
    bool keys = isatty(STDIN_FILENO) != 0;
    greet(options, pty, keys);

    LineSplitter splitter;
    Module module(options.frefMHz, options.chip);
    // --publish: the output it locks to, written whole whenever it changes,
    // for the synthetic SDR to play; no file while it locks to nothing (a
    // part that cannot follow, unplugged, stopped), as a dead loop gives no
    // carrier.
    std::optional<double> published;
    const auto publishLock = [&](std::optional<double> mhz) {
        const std::optional<double> hz = mhz ? std::optional<double>(*mhz * 1e6) : std::nullopt;
        if (!options.publish || published == hz) {
            return;
        }
        published = hz;
        const auto done = hz ? sdr::publish(*options.publish, hz) : sdr::withdraw(*options.publish);
        if (!done) {
            complain(done.error());
        }
    };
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
                publishLock(std::nullopt);
                backAt = Clock::now() + options.away;
            }
        }
        if (backAt && Clock::now() >= *backAt) {
            backAt.reset();
            auto fresh = Pty::open();
            if (!fresh) {
                return kExitFailed;
            }
            pty = std::move(*fresh);
            if (!link.empty() && !placeLink(link, pty.device())) {
                return kExitFailed;
            }
            // A module that restarts forgets what it was told.
            splitter = LineSplitter();
            module = Module(options.frefMHz, options.chip);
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
            return kExitFailed;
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
                return kExitFailed;
            }
            for (const auto& line : splitter.feed(std::string_view(buf.data(), std::size_t(n)))) {
                const auto handled = module.handle(line);
                publishLock(module.lockedMHz());
                show(line, handled);
                if (options.reply) {
                    answer(pty.master(), handled.reply);
                }
            }
        }
    }
    say("Stopped.");
    publishLock(std::nullopt);
    pty.close();
    if (!link.empty()) {
        removeLink(link);
    }
    return kExitOk;
}

} // namespace lmx::standin

// SPDX-License-Identifier: MIT
// Watches a program from outside, through the X server, the way a person sees
// it. Two modes:
//
//   xprobe startup SETTLE_MS PROGRAM [ARGS...]
//     Selects SubstructureNotify on the root window, spawns PROGRAM, waits for
//     the MapNotify of its first top-level window (not override-redirect),
//     then reads that window's pixels (XGetImage) until they are no longer all
//     one colour: painted. SETTLE_MS later it reads VmRSS from /proc. Prints
//     "map_ms=… paint_ms=… rss_kib=…", times counted from just before the
//     spawn. Run it on a server started with -br, so that an unpainted window
//     shows the plain black root.
//
//   xprobe clicks COUNT WARMUP PROGRAM
//     Maps port 1 of the panel to a fresh pseudo-terminal (LMX23X6_COM1),
//     starts it, clicks "Fout", types 1000.1, clicks "COM Port", then clicks
//     "Set N" WARMUP + COUNT times with XTest. Each click is timed from just
//     before its events are flushed to the X server until all of "N40FA0" CR
//     LF can be read from the master side of the pseudo-terminal. Prints the
//     COUNT latencies after the warm-up, in microseconds, one per line.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void die(const std::string& why) {
    std::fprintf(stderr, "xprobe: %s\n", why.c_str());
    std::exit(2);
}

// A window may vanish between the event and the request about it; that is
// not fatal here.
int lastXError = 0;
int onXError(Display*, XErrorEvent* event) {
    lastXError = event->error_code;
    return 0;
}

pid_t spawn(char** argv) {
    pid_t pid = 0;
    if (const int err = posix_spawnp(&pid, argv[0], nullptr, nullptr, argv, environ); err != 0) {
        die(std::string("cannot start ") + argv[0] + ": " + std::strerror(err));
    }
    return pid;
}

void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
}

// The next X event, or nothing once the deadline has passed.
std::optional<XEvent> nextEvent(Display* display, Clock::time_point deadline) {
    while (true) {
        if (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            return event;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return std::nullopt;
        }
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        ::poll(&fd, 1, int(left));
    }
}

Window awaitTopLevelMap(Display* display, Window root, Clock::time_point deadline) {
    while (const auto event = nextEvent(display, deadline)) {
        if (event->type != MapNotify || event->xmap.event != root ||
            event->xmap.override_redirect) {
            continue;
        }
        XWindowAttributes attributes;
        lastXError = 0;
        if (XGetWindowAttributes(display, event->xmap.window, &attributes) && lastXError == 0 &&
            attributes.width >= 32 && attributes.height >= 32) {
            return event->xmap.window;
        }
    }
    die("no top-level window was mapped in time");
}

// Painted: the window's pixels are not all one colour.
bool painted(Display* display, Window window) {
    XWindowAttributes attributes;
    lastXError = 0;
    if (!XGetWindowAttributes(display, window, &attributes) || lastXError != 0) {
        return false;
    }
    XImage* image = XGetImage(display, window, 0, 0, unsigned(attributes.width),
                              unsigned(attributes.height), AllPlanes, ZPixmap);
    if (!image) {
        return false;
    }
    bool varied = false;
    if (image->bits_per_pixel == 32) {
        const auto first = *reinterpret_cast<const std::uint32_t*>(image->data) & 0xFFFFFFu;
        for (int y = 0; y < image->height && !varied; ++y) {
            const auto* row =
                reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
            for (int x = 0; x < image->width; ++x) {
                if ((row[x] & 0xFFFFFFu) != first) {
                    varied = true;
                    break;
                }
            }
        }
    } else {
        const unsigned long first = XGetPixel(image, 0, 0);
        for (int y = 0; y < image->height && !varied; ++y) {
            for (int x = 0; x < image->width; ++x) {
                if (XGetPixel(image, x, y) != first) {
                    varied = true;
                    break;
                }
            }
        }
    }
    XDestroyImage(image);
    return varied;
}

void awaitPainted(Display* display, Window window, Clock::time_point deadline) {
    while (!painted(display, window)) {
        if (Clock::now() > deadline) {
            die("the window was not painted in time");
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
}

long rssKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    die("no VmRSS for the program");
}

struct XSession {
    Display* display;
    Window root;

    XSession() {
        display = XOpenDisplay(nullptr);
        if (!display) {
            die("cannot open the X display");
        }
        XSetErrorHandler(onXError);
        root = DefaultRootWindow(display);
        XSelectInput(display, root, SubstructureNotifyMask);
        XSync(display, False);
    }
    ~XSession() { XCloseDisplay(display); }
};

int startup(int settleMs, char** argv) {
    XSession x;
    const auto start = Clock::now();
    const pid_t pid = spawn(argv);
    const Window window = awaitTopLevelMap(x.display, x.root, start + std::chrono::seconds(30));
    const double mapMs = msSince(start);
    awaitPainted(x.display, window, start + std::chrono::seconds(30));
    const double paintMs = msSince(start);
    std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
    const long rss = rssKiB(pid);
    stop(pid);
    std::printf("map_ms=%.3f paint_ms=%.3f rss_kib=%ld\n", mapMs, paintMs, rss);
    return 0;
}

// The panel's layout is in twips, 15 to a pixel; these are the centres of the
// controls the clicks need.
struct Place {
    int left, top, width, height;
};
int px(int twips) {
    return (twips + 7) / 15;
}
constexpr Place kFout{1560, 1680, 1095, 270};
constexpr Place kSetCP{2880, 3960, 855, 255};
constexpr Place kSetN{2760, 1680, 735, 255};

struct Pty {
    int master = -1;
    int slave = -1;
    std::string path;

    Pty() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            die("no pseudo-terminal");
        }
        path = ::ptsname(master);
        // Held open so that the line never hangs up between the panel's reads.
        slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
        termios raw{};
        ::tcgetattr(slave, &raw);
        ::cfmakeraw(&raw);
        ::tcsetattr(slave, TCSANOW, &raw);
    }

    // Whatever waits on the master side now, read without blocking.
    std::string drain() {
        std::string got;
        char buffer[256];
        pollfd fd{master, POLLIN, 0};
        while (::poll(&fd, 1, 0) > 0 && (fd.revents & POLLIN)) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            got.append(buffer, size_t(n));
        }
        return got;
    }
};

void moveTo(Display* display, int x, int y) {
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void click(Display* display) {
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
}

void typeText(Display* display, std::string_view text) {
    for (const char c : text) {
        const KeySym sym = c == '.' ? XK_period : KeySym(XK_0 + (c - '0'));
        const KeyCode code = XKeysymToKeycode(display, sym);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

int clicks(int count, int warmup, char** argv) {
    XSession x;
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(x.display, &eventBase, &errorBase, &major, &minor)) {
        die("the X server has no XTest");
    }
    Pty pty;
    ::setenv("LMX23X6_COM1", pty.path.c_str(), 1);
    const auto start = Clock::now();
    const pid_t pid = spawn(argv);
    const Window window = awaitTopLevelMap(x.display, x.root, start + std::chrono::seconds(30));
    awaitPainted(x.display, window, start + std::chrono::seconds(30));
    int originX = 0, originY = 0;
    Window child = 0;
    XTranslateCoordinates(x.display, window, x.root, 0, 0, &originX, &originY, &child);
    const auto centre = [&](const Place& p) {
        return std::pair{originX + px(p.left) + px(p.width) / 2,
                         originY + px(p.top) + px(p.height) / 2};
    };
    const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(300)); };

    const auto [foutX, foutY] = centre(kFout);
    moveTo(x.display, foutX, foutY);
    click(x.display);
    settle();
    typeText(x.display, "1000.1");
    const auto [cpX, cpY] = centre(kSetCP);
    moveTo(x.display, cpX, cpY);
    click(x.display);
    settle();
    const auto [nX, nY] = centre(kSetN);
    moveTo(x.display, nX, nY);
    settle();
    if (const std::string early = pty.drain(); !early.empty()) {
        die("unexpected bytes before the first click: " + early);
    }

    const std::string_view expected = "N40FA0\r\n";
    for (int i = 0; i < warmup + count; ++i) {
        XTestFakeButtonEvent(x.display, 1, True, CurrentTime);
        XTestFakeButtonEvent(x.display, 1, False, CurrentTime);
        const auto sent = Clock::now();
        XFlush(x.display);
        std::string got;
        while (got.size() < expected.size()) {
            pollfd fd{pty.master, POLLIN, 0};
            if (::poll(&fd, 1, 5000) <= 0) {
                stop(pid);
                die("click " + std::to_string(i) + ": the command line did not arrive (got \"" +
                    got + "\")");
            }
            char buffer[64];
            const ssize_t n = ::read(pty.master, buffer, sizeof buffer);
            if (n > 0) {
                got.append(buffer, size_t(n));
            }
        }
        const auto arrived = Clock::now();
        if (got != expected) {
            stop(pid);
            die("click " + std::to_string(i) + ": unexpected line \"" + got + "\"");
        }
        if (i >= warmup) {
            std::printf(
                "%lld\n",
                static_cast<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(arrived - sent).count()));
        }
        // A person's clicks are far apart; the pause also lets the panel
        // finish repainting, so each click starts from rest.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (const std::string extra = pty.drain(); !extra.empty()) {
            stop(pid);
            die("unexpected bytes after a click: " + extra);
        }
    }
    stop(pid);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string_view usage = "usage: xprobe startup SETTLE_MS PROGRAM [ARGS...]\n"
                                   "       xprobe clicks COUNT WARMUP PROGRAM [ARGS...]";
    if (argc >= 4 && std::string_view(argv[1]) == "startup") {
        return startup(std::atoi(argv[2]), argv + 3);
    }
    if (argc >= 5 && std::string_view(argv[1]) == "clicks") {
        return clicks(std::atoi(argv[2]), std::atoi(argv[3]), argv + 4);
    }
    std::fprintf(stderr, "%s\n", usage.data());
    return 2;
}

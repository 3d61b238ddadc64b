// SPDX-License-Identifier: MIT
// Replies in bulk: the real panel window, its port 1 on a pseudo-terminal,
// and SIZE bytes of module replies pushed into the master side by a thread as
// fast as the line takes them. Timed from the first write until the reply box
// Text1 holds all of it; meanwhile a 1 ms timer on the window's thread records
// the longest gap between its ticks, the longest stall of the event loop.
//
//   bulk_replies SIZE_BYTES
//
// Prints "bytes=… ms=… max_stall_ms=… stall_cpu_ms=… cpu_ms=… pieces=…
// rss_before_kib=… rss_kib=…": stall_cpu_ms is the CPU the window's thread
// used within the longest stall (the rest of it the thread waited for a core),
// cpu_ms its CPU over the whole run, figures that a busy machine disturbs far
// less than wall times; then the process's resident memory with the port open
// and the replies made, before the first write, and once Text1 holds
// everything. Then checks that Text1 reads exactly as sent (CR LF and lone CR
// each one line break) and exits non-zero if it does not.

#include "panel/lmx23x6.h"
#include "replies.h"
#include "rss.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// CPU time of the calling thread.
qint64 threadCpuNs() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

[[noreturn]] void die(const char* why) {
    std::fprintf(stderr, "bulk_replies: %s\n", why);
    std::exit(2);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        die("usage: bulk_replies SIZE_BYTES");
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10);
    const std::string sent = bench::replies(size);
    const std::string expected = bench::shown(sent);

    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        die("no pseudo-terminal");
    }
    const std::string slavePath = ::ptsname(master);
    // Held open so that the line never hangs up between the panel's reads.
    const int slave = ::open(slavePath.c_str(), O_RDWR | O_NOCTTY);
    termios raw{};
    ::tcgetattr(slave, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave, TCSANOW, &raw);
    qputenv("LMX23X6_COM1", QByteArray::fromStdString(slavePath));

    lmx::LMX23x6 panel;
    panel.show();
    if (!QTest::qWaitForWindowExposed(&panel)) {
        die("the panel was not shown");
    }
    auto* setCP = panel.findChild<QPushButton*>(QStringLiteral("SetCP"));
    auto* text1 = panel.findChild<QPlainTextEdit*>(QStringLiteral("Text1"));
    if (!setCP || !text1) {
        die("controls not found");
    }
    // "COM Port" with its prefilled 1 opens port 1.
    QTest::mouseClick(setCP, Qt::LeftButton);
    if (panel.port() != 1 || !text1->isVisible()) {
        die("port 1 did not open");
    }
    QTest::qWait(200);

    const int target = int(expected.size()) + 1; // and the document's final separator
    QTextDocument* document = text1->document();
    QElapsedTimer clock;
    qint64 doneNs = -1;
    qint64 lastTickNs = 0;
    qint64 maxGapNs = 0;
    qint64 startCpuNs = 0;
    qint64 lastTickCpuNs = 0;
    qint64 maxGapCpuNs = 0;
    qint64 doneCpuNs = 0;
    const auto tick = [&](qint64 now) {
        const qint64 cpu = threadCpuNs();
        if (now - lastTickNs > maxGapNs) {
            maxGapNs = now - lastTickNs;
            maxGapCpuNs = cpu - lastTickCpuNs;
        }
        lastTickNs = now;
        lastTickCpuNs = cpu;
        return cpu;
    };
    int pieces = 0;

    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] { tick(clock.nsecsElapsed()); });
    QObject::connect(document, &QTextDocument::contentsChanged, &ticker, [&] {
        ++pieces;
        if (doneNs < 0 && document->characterCount() >= target) {
            doneNs = clock.nsecsElapsed();
            doneCpuNs = tick(doneNs);
            app.quit();
        }
    });
    QTimer timeout;
    timeout.setSingleShot(true);
    QObject::connect(&timeout, &QTimer::timeout, &app, [&] { app.exit(3); });
    timeout.start(std::chrono::minutes(3));

    std::atomic<bool> writeFailed = false;
    const long rssBefore = bench::selfRssKiB();
    clock.start();
    startCpuNs = threadCpuNs();
    lastTickCpuNs = startCpuNs;
    ticker.start();
    std::thread writer([&] {
        std::size_t at = 0;
        while (at < sent.size()) {
            const std::size_t chunk = std::min<std::size_t>(4096, sent.size() - at);
            const ssize_t n = ::write(master, sent.data() + at, chunk);
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                writeFailed = true;
                return;
            }
            at += std::size_t(n);
        }
    });
    const int rc = app.exec();
    ticker.stop();
    writer.join();
    if (rc != 0 || writeFailed || doneNs < 0) {
        std::fprintf(stderr, "bulk_replies: not all replies arrived: %d of %d characters\n",
                     document->characterCount(), target);
        return 1;
    }
    std::printf("bytes=%zu ms=%.3f max_stall_ms=%.3f stall_cpu_ms=%.3f cpu_ms=%.3f pieces=%d "
                "rss_before_kib=%ld rss_kib=%ld\n",
                size, double(doneNs) / 1e6, double(maxGapNs) / 1e6, double(maxGapCpuNs) / 1e6,
                double(doneCpuNs - startCpuNs) / 1e6, pieces, rssBefore, bench::selfRssKiB());
    if (text1->toPlainText().toStdString() != expected) {
        std::fprintf(stderr, "bulk_replies: Text1 does not read as sent\n");
        return 1;
    }
    ::close(slave);
    ::close(master);
    return 0;
}

// SPDX-License-Identifier: MIT
// The session log's cost of a reply: SIZE bytes of module replies handed to
// a SessionLogger one byte at a time, as a port read at 9600 baud gives them
// in the worst case, each completed line written to the log in FOLDER.
// Timed from the first byte until the last line is written.
//
//   logged_replies SIZE_BYTES FOLDER
//
// Prints "bytes=… lines=… ms=… cpu_ms=… us_per_line=…" (ms the wall time,
// cpu_ms the thread's own) and exits non-zero unless the log holds every byte.

#include "cpu.h"
#include "replies.h"
#include "sessionlog/entry.h"
#include "sessionlog/reader.h"
#include "sessionlog/sessionlogger.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: logged_replies SIZE_BYTES FOLDER\n");
        return 2;
    }
    const std::size_t size = std::strtoull(argv[1], nullptr, 10);
    const std::string folder = argv[2];
    const std::string sent = bench::replies(size);

    qint64 ns = 0;
    double cpuMs = 0;
    using bench::threadCpuMs;
    {
        lmx::SessionLogger log(nullptr, QStringLiteral("logged_replies"), folder);
        log.onOpened(QStringLiteral("/dev/pts/bench"));
        QElapsedTimer clock;
        const double cpuStart = threadCpuMs();
        clock.start();
        for (const char c : sent) {
            log.onReceived(QByteArray(1, c));
        }
        log.flushReply();
        ns = clock.nsecsElapsed();
        cpuMs = threadCpuMs() - cpuStart;
    }

    std::string logged;
    std::size_t lines = 0;
    lmx::LogReader reader(folder);
    for (const std::string& line : reader.readToEnd()) {
        const auto entry = lmx::parseEntryLine(line);
        if (entry && entry->mark == lmx::LogMark::Reply) {
            logged += entry->text;
            ++lines;
        }
    }
    if (logged != sent) {
        std::fprintf(stderr, "logged_replies: the log does not hold the replies as sent\n");
        return 1;
    }
    std::printf("bytes=%zu lines=%zu ms=%.3f cpu_ms=%.3f us_per_line=%.3f\n", sent.size(), lines,
                double(ns) / 1e6, cpuMs,
                double(ns) / 1e3 / double(std::max<std::size_t>(lines, 1)));
    return 0;
}

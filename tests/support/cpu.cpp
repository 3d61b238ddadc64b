// SPDX-License-Identifier: MIT
#include "support/cpu.h"

#include <QTest>
#include <ctime>

namespace support {

double processCpuSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

double cpuSecondsOfEventLoop(int milliseconds) {
    const double before = processCpuSeconds();
    QTest::qWait(milliseconds);
    return processCpuSeconds() - before;
}

} // namespace support

// SPDX-License-Identifier: MIT
#pragma once

// The CPU time that the calling thread has used, for figures that tell work
// from waiting.

#include <ctime>

namespace bench {

inline double threadCpuMs() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

} // namespace bench

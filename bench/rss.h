// SPDX-License-Identifier: MIT
#pragma once

// This process's resident memory, as /proc reports it.

#include <fstream>
#include <string>

namespace bench {

// VmRSS in KiB, or -1 when /proc does not tell.
inline long selfRssKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

} // namespace bench

// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl log: prints the session log (sessionlog/), every day's file in
// order, as the entries were written or as one JSON object a line; with
// --since only the entries from that time on; with --follow it goes on
// printing what any program writes, into the next day's file, until Ctrl-C.

#include <cstdint>
#include <optional>

namespace lmx::ctl {

struct LogRequest {
    // Milliseconds since the epoch; none for the whole log.
    std::optional<std::int64_t> sinceMs;
    bool follow = false;
    bool json = false;
};

// Prints the log; the exit status.
[[nodiscard]] int runLog(const LogRequest& request);

} // namespace lmx::ctl

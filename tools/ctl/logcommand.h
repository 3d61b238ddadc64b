// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl log: prints the session log (sessionlog/), every day's file in
// order, as the entries were written or as one JSON object a line; with
// --since only the entries from that time on; with --follow it goes on
// printing what any program writes, into the next day's file, until Ctrl-C.

#include "common/numbers.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

namespace lmx::ctl {

struct LogRequest {
    // Milliseconds since the epoch; none for the whole log.
    std::optional<std::int64_t> sinceMs;
    bool follow = false;
    bool json = false;
};

// --since: a local date ("2026-12-17", from its start), a local date and time
// ("2026-12-17T14:03", "2026-12-17 14:03:07.5"), or a time with its offset
// as the entries carry it ("2026-12-17T14:03:07.123+01:00").
[[nodiscard]] std::expected<std::int64_t, tools::UsageError> sinceTime(std::string_view text);

// Prints the log; the exit status.
[[nodiscard]] int runLog(const LogRequest& request);

} // namespace lmx::ctl

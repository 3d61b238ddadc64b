// SPDX-License-Identifier: MIT
#pragma once

// The arithmetic of a sweep: which outputs it visits, and the shortest dwell
// that the line settings allow at each.

#include "common/numbers.h"

#include <cstdint>
#include <expected>

namespace lmx::ctl {

// The outputs of a sweep: from + i * step for i = 0, 1, ... up to the last one
// that does not pass `to`. When `to` is reached within rounding it is the last
// output, exactly. Only the count is worked out here; sweepOutput() gives each.
struct SweepSteps {
    double fromMHz = 0;
    double toMHz = 0;
    double stepMHz = 0;
    std::int64_t count = 0;
    bool endsOnTo = false;
};
[[nodiscard]] std::expected<SweepSteps, tools::UsageError> sweepSteps(double fromMHz, double toMHz,
                                                                      double stepMHz);
[[nodiscard]] double sweepOutput(const SweepSteps& steps, std::int64_t i);

// The time one N line takes on the wire at the module's line settings, in
// milliseconds, and that rounded up: the shortest dwell. A shorter one would
// queue lines in the driver while their stamps claim they had been sent.
[[nodiscard]] double nLineMs();
[[nodiscard]] int leastDwellMs();

} // namespace lmx::ctl

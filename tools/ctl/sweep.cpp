// SPDX-License-Identifier: MIT
#include "sweep.h"

#include "registers/wire.h"

#include <algorithm>
#include <cmath>

namespace lmx::ctl {

namespace {

std::unexpected<tools::UsageError> usage(std::string message) {
    return std::unexpected(tools::UsageError{std::move(message)});
}

} // namespace

std::expected<SweepSteps, tools::UsageError> sweepSteps(double fromMHz, double toMHz,
                                                        double stepMHz) {
    using tools::numberText;
    if (stepMHz == 0) {
        return usage("--step must not be 0: give the distance between outputs, negative to sweep "
                     "downwards");
    }
    const double span = (toMHz - fromMHz) / stepMHz;
    if (!std::isfinite(span)) {
        return usage("--from, --to and --step give no finite number of steps");
    }
    // Each output is from + i * step; a `to` that this reaches within rounding
    // counts as reached.
    const double nearest = std::nearbyint(span);
    const bool endsOnTo = std::fabs(span - nearest) <= 1e-9 * std::max(1.0, std::fabs(span));
    const double last = endsOnTo ? nearest : std::floor(span);
    if (last < 0) {
        return usage("--step " + numberText(stepMHz) + " goes away from --to: from " +
                     numberText(fromMHz) + " MHz its steps never reach " + numberText(toMHz) +
                     " MHz; turn the sign of --step");
    }
    // Beyond this, from + i * step stops telling one output from the next.
    if (last >= 9.0e15) {
        return usage("--from, --to and --step give too many steps; use a larger --step");
    }
    return SweepSteps{fromMHz, toMHz, stepMHz, static_cast<std::int64_t>(last) + 1, endsOnTo};
}

double sweepOutput(const SweepSteps& steps, std::int64_t i) {
    if (steps.endsOnTo && i == steps.count - 1) {
        return steps.toMHz;
    }
    return steps.fromMHz + static_cast<double>(i) * steps.stepMHz;
}

double nLineMs() {
    const std::string line =
        commandLine(Command::N, std::string(std::size_t(payloadWidth(Command::N)), '0'));
    return lineSeconds(line.size()) * 1000;
}

int leastDwellMs() {
    return static_cast<int>(std::ceil(nLineMs()));
}

} // namespace lmx::ctl

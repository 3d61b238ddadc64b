// SPDX-License-Identifier: MIT
#pragma once

// What a check of the module's output is measured against (the plan's real
// output and comparison frequency) and what it reports: the judgement of the
// captures, printed as text, as a one-line verdict beside a sweep's step, or
// as JSON.

#include "sdr/analysis.h"
#include "sdr/verdict.h"

#include <QJsonObject>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace lmx::ctl {

// 2^18 samples at 2.048 MS/s: 128 ms a capture, 7.8 Hz bins.
inline constexpr std::size_t kCaptureLength = std::size_t(1) << 18;

// What is measured against: the output the plan really gives and the
// comparison frequency the phase detector really runs at (for the spurs).
struct CheckPlan {
    double outputMHz = 0;
    std::optional<double> fcompKHz;
};

struct CheckSettings {
    double sdrPpm = 0; // the receiver reads frequencies this many ppm high
    double tolerancePpm = 10;
    int captures = 3;
};

// Everything that check prints.
struct CheckReport {
    sdr::Judgement judgement;
    std::string source; // "driver=rtlsdr", or the recording's path
    double centerHz = 0;
    double sampleRateHz = 0;
    std::size_t captureLength = 0;

    [[nodiscard]] std::vector<std::string> text() const;
    // The one-line verdict beside a sweep's step.
    [[nodiscard]] std::string brief() const;
    [[nodiscard]] QJsonObject json() const;
    // 0 at plan, 1 for any other verdict.
    [[nodiscard]] int status() const;
};

// What the analysis looks for: the carrier, corrected by the SDR's own error,
// and the spurs at the comparison frequency's multiples.
[[nodiscard]] sdr::Target checkTarget(const CheckPlan& plan, const CheckSettings& settings);

} // namespace lmx::ctl

// SPDX-License-Identifier: MIT
#pragma once

// Several captures' measurements judged against the plan: at plan, off plan,
// no carrier, or unstable. A locked loop sits still, so its captures agree to
// within the estimate's own scatter; an unlocked VCO wanders, and a carrier
// that shows in some captures and not in others is no better.

#include "sdr/analysis.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace lmx::sdr {

enum class Verdict { AtPlan, OffPlan, NoCarrier, Unstable };

// "at plan", "off plan", "no carrier", "unstable"
[[nodiscard]] std::string_view verdictText(Verdict verdict);

struct TimedMeasurement {
    Measurement measurement;
    double seconds = 0; // when the capture started, on the SDR's sample clock
};

struct Judgement {
    Verdict verdict = Verdict::NoCarrier;
    double expectedHz = 0;
    double tolerancePpm = 0;
    int captures = 0;
    int withCarrier = 0;
    // From the captures that held a carrier: the mean frequency, and its
    // offset from the plan.
    std::optional<double> frequencyHz;
    std::optional<double> offsetHz;
    std::optional<double> offsetPpm;
    // Least-squares slope of frequency over time, and max - min, when two or
    // more captures held a carrier.
    std::optional<double> driftHzPerS;
    std::optional<double> spreadHz;
    // Level, SNR, noise and spurs: the last capture that held a carrier (or
    // the last capture, for its noise, when none did).
    Measurement last;
};

// The captures in the order taken; tolerancePpm is the at-plan window.
// Unstable: a carrier in some captures only, carrier frequencies that spread
// by more than half the window (across captures or within one), or a drift
// that would cross half the window within a second.
[[nodiscard]] Judgement judge(std::span<const TimedMeasurement> captures, double expectedHz,
                              double tolerancePpm);

} // namespace lmx::sdr

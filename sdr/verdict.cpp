// SPDX-License-Identifier: MIT
// The verdict over several captures: see verdict.h.

#include "sdr/verdict.h"

#include <algorithm>
#include <cmath>

namespace lmx::sdr {

std::string_view verdictText(Verdict verdict) {
    switch (verdict) {
    case Verdict::AtPlan:
        return "at plan";
    case Verdict::OffPlan:
        return "off plan";
    case Verdict::NoCarrier:
        return "no carrier";
    case Verdict::Unstable:
        return "unstable";
    }
    return "no carrier";
}

Judgement judge(std::span<const TimedMeasurement> captures, double expectedHz,
                double tolerancePpm) {
    Judgement judgement;
    judgement.expectedHz = expectedHz;
    judgement.tolerancePpm = tolerancePpm;
    judgement.captures = int(captures.size());
    if (captures.empty()) {
        return judgement;
    }
    judgement.last = captures.back().measurement;

    double sumT = 0, sumF = 0, lowest = 0, highest = 0, widestBin = 0;
    for (const TimedMeasurement& capture : captures) {
        const Measurement& m = capture.measurement;
        if (!m.carrier) {
            continue;
        }
        const double f = m.frequencyHz;
        if (judgement.withCarrier == 0) {
            lowest = highest = f;
        }
        lowest = std::min(lowest, f);
        highest = std::max(highest, f);
        widestBin = std::max(widestBin, m.binHz);
        sumT += capture.seconds;
        sumF += f;
        ++judgement.withCarrier;
        judgement.last = m;
    }
    const int count = judgement.withCarrier;
    if (count == 0) {
        judgement.verdict = Verdict::NoCarrier;
        return judgement;
    }
    const double meanT = sumT / count;
    const double meanF = sumF / count;
    judgement.frequencyHz = meanF;
    judgement.offsetHz = meanF - expectedHz;
    judgement.offsetPpm = *judgement.offsetHz / expectedHz * 1e6;

    if (count >= 2) {
        double sxx = 0, sxy = 0;
        for (const TimedMeasurement& capture : captures) {
            if (capture.measurement.carrier) {
                const double dt = capture.seconds - meanT;
                sxx += dt * dt;
                sxy += dt * (capture.measurement.frequencyHz - meanF);
            }
        }
        if (sxx > 0) {
            judgement.driftHzPerS = sxy / sxx;
        }
        judgement.spreadHz = highest - lowest;
    }

    const double toleranceHz = tolerancePpm * 1e-6 * expectedHz;
    // A locked carrier's estimates scatter by far less than a bin; half the
    // tolerance, but never less than two bins, is movement that a locked loop
    // does not make.
    const double stillHz = std::max(toleranceHz / 2, 2 * widestBin);
    // A carrier smeared within one capture moved during it, by its width.
    const bool smeared = std::any_of(captures.begin(), captures.end(), [&](const auto& capture) {
        return capture.measurement.carrier && capture.measurement.spreadHz &&
               *capture.measurement.spreadHz > stillHz;
    });
    // A short look sees little of a slow drift: a rate that would move the
    // carrier by half the tolerance within a second is no locked loop either
    // (a reference crystal drifts by parts in 10^9 a second).
    const bool drifting =
        judgement.driftHzPerS && std::abs(*judgement.driftHzPerS) > toleranceHz / 2;
    if (count < judgement.captures || smeared || drifting ||
        (judgement.spreadHz && *judgement.spreadHz > stillHz)) {
        judgement.verdict = Verdict::Unstable;
    } else if (std::abs(*judgement.offsetHz) > toleranceHz) {
        judgement.verdict = Verdict::OffPlan;
    } else {
        judgement.verdict = Verdict::AtPlan;
    }
    return judgement;
}

} // namespace lmx::sdr

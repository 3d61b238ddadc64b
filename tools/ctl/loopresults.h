// SPDX-License-Identifier: MIT
#pragma once

// lmx23x6ctl's loop (registers/loop.h): which description a command works
// with, and what `loop`, `loop design` and `loop show` print. The description
// is --loop FILE, or else the module's loop saved beside the setups
// (setups/loopfile.h), with each value given on the command line over it.
// plan and sweep use the same description for their loop columns and their
// least dwell.

#include "registers/loop.h"
#include "results.h"

#include <QJsonObject>
#include <optional>
#include <string>
#include <vector>

namespace lmx::ctl {

struct SavedLoop {
    LoopDescription loop;
    std::string path;
};

// The loop of --loop FILE, or the module's saved loop; nothing when --loop is
// not given and no loop is saved. A file that cannot be read is a failure.
[[nodiscard]] OrExit<std::optional<SavedLoop>> savedLoop(const Invocation& inv);

// The saved loop with the values given on the line over it; a failure (64)
// naming the options still missing when the description is not whole.
[[nodiscard]] OrExit<LoopDescription> loopFromLine(const Invocation& inv);

// The comparison frequency the phase detector really runs at, Fref / R, in Hz.
[[nodiscard]] OrExit<double> realComparisonHz(double frefMHz, double fcompKHz);

// The hop a sweep's lock is worked out for: its step, to within 1 kHz.
inline constexpr double kSweepLockToleranceHz = 1000;

// `loop`: the analysis of one setting.
struct LoopResult {
    LoopAnalysis analysis;
    bool chargePump = true;

    [[nodiscard]] std::vector<std::string> text() const;
    [[nodiscard]] QJsonObject json() const;
};
[[nodiscard]] OrExit<LoopResult> loopResult(const Invocation& inv);

// `loop design`: the exact and the rounded filter.
struct LoopDesignResult {
    DesignRequest request;
    LoopDesign design;

    [[nodiscard]] std::vector<std::string> text() const;
    [[nodiscard]] QJsonObject json() const;
};
[[nodiscard]] OrExit<LoopDesignResult> loopDesignResult(const Invocation& inv);

// `loop show`: the description as its file holds it.
struct LoopShowResult {
    SavedLoop saved;

    [[nodiscard]] std::vector<std::string> text() const;
    [[nodiscard]] QJsonObject json() const;
};
[[nodiscard]] OrExit<LoopShowResult> loopShowResult(const Invocation& inv);

// "12.35 kHz", "231.4 µs": figures as the loop's faces print them.
[[nodiscard]] std::string loopFrequencyText(double hz);
[[nodiscard]] std::string loopTimeText(double seconds);

} // namespace lmx::ctl

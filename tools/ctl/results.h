// SPDX-License-Identifier: MIT
#pragma once

// What each command works out before any port is opened, as one value that
// prints itself: text() for a person, json() for a script. A command that
// cannot be carried out gives an Exit instead: the exit status with the one
// line that says what to do.
//
// set and sweep check every setting against the chip's rules (registers/chip.h)
// before anything is sent: a register text that would be cut, or a setting the
// chip cannot execute, is refused with the plan's best usable comparison
// frequency. With --force they go ahead as the panel would, and the broken
// rules become warnings.

#include "arguments.h"
#include "registers/chip.h"
#include "registers/loop.h"
#include "registers/planner.h"
#include "registers/registers.h"
#include "registers/setup.h"
#include "sweep.h"

#include <QByteArray>
#include <QJsonObject>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lmx::ctl {

// How a command that cannot go on ends: the status to exit with, and the one
// line that says what to do.
struct Exit {
    int status = kExitDataErr;
    std::string message;
};

// A command's result, or the Exit that takes its place.
template <class T> using OrExit = std::expected<T, Exit>;

// The Exit to return from a command.
[[nodiscard]] std::unexpected<Exit> fail(int status, std::string message);

// The panel's text on one line for a person or a script that reads lines:
// each line break becomes "; ", and no control character is left.
[[nodiscard]] std::string oneLine(std::string_view panelText);

// The three registers of `set` (computeSetting()), and the commands that carry
// them with U and W when asked for.
struct SetResult {
    // Registers, lines, the panel's warning, the real output that the texts
    // give, and the chip's word: B and A for a named part, and the rules
    // broken, which only --force lets through.
    Setting setting;
    Chip chip = kDefaultChip;
    std::vector<CommandText> commands; // R, N, F, then U and W when asked for
    bool dryRun = false;               // nothing goes out, and the warnings say so

    // The broken rules that --force lets through, one line each.
    [[nodiscard]] std::vector<std::string> warnings() const;

    // The registers as they are printed before the lines go out.
    [[nodiscard]] std::vector<std::string> text(bool chargePump) const;
    // Registers, lines and real output, with the warning on one line and the
    // panel's own text beside it; the caller adds the replies.
    [[nodiscard]] QJsonObject json() const;
};
[[nodiscard]] OrExit<SetResult> setResult(const Invocation& inv);

// The ranked rows of `plan` and the nearest exact outputs; when a loop is
// described, each row's loop at the box's state as well (none where the row
// gives no setting to analyse, with the reason once in loopProblem).
struct PlanResult {
    Plan plan;
    double chosenKHz = 0;
    std::optional<LoopDescription> loop;
    bool chargePump = true;
    std::vector<std::optional<LoopAnalysis>> loopRows;
    std::optional<std::string> loopProblem;

    [[nodiscard]] std::vector<std::string> text() const;
    [[nodiscard]] QJsonObject json() const;
};
[[nodiscard]] OrExit<PlanResult> planResult(const Invocation& inv);

// The R line of a sweep and its steps, each checked before the first is sent.
// The refusal names the first output, in sweep order, that breaks a rule.
struct SweepResult {
    // The setup without its output, which each step gives.
    Setup setup;
    SweepSteps steps;
    bool update = false;
    CommandText r;
    // With --force: the first output the chip refuses and why, and how many do.
    std::vector<std::string> forced;

    [[nodiscard]] double output(std::int64_t i) const { return sweepOutput(steps, i); }
    // The setup at step i, with its output.
    [[nodiscard]] Setup setupAt(std::int64_t i) const;
    // The setting at step i, and its N command.
    [[nodiscard]] Result<Setting> setting(std::int64_t i) const;
    [[nodiscard]] CommandText n(std::int64_t i) const;
    // "1000 MHz": the output step i really gives, by the texts it sends.
    [[nodiscard]] std::string realOutputText(std::int64_t i) const;
    // Step i as its stamped line shows it: the real output, then, when that
    // is not the one asked for, the output asked for and the warning that
    // set gives for the same entries ("1000 MHz (1000.1 MHz asked; Non-integer
    // division needed; Freq error-100000Hz)").
    [[nodiscard]] std::string stepText(std::int64_t i) const;
    // Step i as its JSON line holds it: both outputs, N's error, the warning
    // and the lines of the step; the caller adds the time and the replies.
    [[nodiscard]] QJsonObject stepJson(std::int64_t i) const;
    // The lines a dry run prints, R, then each N (and U), one at a time: a
    // sweep may have more steps than are worth holding.
    void text(const std::function<void(const std::string&)>& out) const;
};
[[nodiscard]] OrExit<SweepResult> sweepResult(const Invocation& inv);

} // namespace lmx::ctl

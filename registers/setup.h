// SPDX-License-Identifier: MIT
#pragma once

// The module's setup, written once for every face: what the operator asks for
// (reference, comparison and output frequencies, the chip, the charge pump,
// the lock-detect pin, the phase-detector sense), and the one function that
// turns it into everything a face shows or sends: the R, N and F registers and
// their texts, the commands that carry them, the panel's warning, the output the texts
// really give and the chip's rules it breaks with their way out.
//
// Beside it, the setup's text form: "key = value" lines with a format number,
// which reads back to the same setup. Saved setups are files of it.

#include "registers/chip.h"
#include "registers/registers.h"
#include "registers/wire.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace lmx {

struct Setup {
    std::optional<double> frefMHz{}; // none until given
    double fcompKHz = 250;
    std::optional<double> foutMHz{}; // none until given
    Chip chip = kDefaultChip;
    bool chargePump = true;
    LdPin ldPin = LdPin::None;
    bool negativePhaseDetector = false;

    friend bool operator==(const Setup&, const Setup&) = default;
};

struct Setting {
    Register r;
    NDivision n;
    Register nWord;
    Register f;
    // The panel's warning text (CR LF inside), when N is not exact.
    std::optional<std::string> warning;
    // Fref * N / R as the register texts carry them, cut or not; nothing when
    // that R is 0.
    std::optional<double> realOutputMHz;
    // B and A for a named part, and every rule of the chip the setting breaks.
    ChipCheck check;
    // The comparison frequency the phase detector really runs at: Fref over R
    // as the R text carries it; nothing when that R is 0.
    std::optional<double> realComparisonKHz;

    // R, N and F as they go out, in that order (kRegisterCommands).
    [[nodiscard]] std::array<CommandText, kRegisterCommands.size()> words() const;
    [[nodiscard]] CommandText word(Command command) const;
};

// Everything for a setup whose reference and output are given. An Error when
// one is missing or the arithmetic cannot carry the numbers.
[[nodiscard]] Result<Setting> computeSetting(const Setup& setup);

// Each register alone, as one Set button of the panel needs it; computeSetting()
// is the three together. R needs the reference and the comparison frequency,
// N the output and the comparison frequency, F no frequency at all.
[[nodiscard]] Result<Register> rSetting(const Setup& setup);

struct NSetting {
    NDivision n;
    // N with the charge-pump flag, as the register text carries it.
    Register word;
    // The panel's warning text (CR LF inside), when N is not exact.
    std::optional<std::string> warning;
};
[[nodiscard]] Result<NSetting> nSetting(const Setup& setup);

[[nodiscard]] Register fSetting(const Setup& setup);

// " The plan's best usable comparison frequency for … is …": the way out that
// a refused setting is given, from the plan for this reference and output on
// this chip; empty when the plan cannot be made.
[[nodiscard]] std::string bestUsableAdvice(double frefMHz, double foutMHz, Chip chip);

// "none", "rdiv", "ndiv", "dld": the names scripts and files use.
[[nodiscard]] std::string_view ldPinName(LdPin pin);
[[nodiscard]] std::optional<LdPin> ldPinByName(std::string_view name);
// "on" or "off".
[[nodiscard]] std::string_view chargePumpName(bool on);

// The text form's format number; a file of another number is refused.
inline constexpr int kSetupFormat = 1;

struct SetupRecord {
    std::string name;
    Setup setup;

    friend bool operator==(const SetupRecord&, const SetupRecord&) = default;
};

// The text form, LF line ends. Numbers are written as the shortest plain
// decimal that reads back to the same double. A setup without a reference or
// an output leaves that key out, and does not read back.
[[nodiscard]] std::string setupText(const SetupRecord& record);

// Reads the text form: blank lines and lines starting with '#' are skipped,
// every other line is "key = value". Every key must be there once, with a
// value in range (frequencies plain decimals above 0). The error names the
// line and the field, and says what is allowed.
[[nodiscard]] Result<SetupRecord> parseSetupText(std::string_view text);

} // namespace lmx
